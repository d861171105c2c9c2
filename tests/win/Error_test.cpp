/*
 * Checks win::Error_t and its derived errors. The message shape is "Windows Error Code: N", a line
 * feed, then the system text. Tests also cover the signed sub-identifier, system texts by
 * language, the errno-to-code mapping and the per-thread last error with its errno. Derived types
 * append a path or a registry name, and a thrown copy keeps its source location and dynamic type.
 */
#include "win/Error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

#include "win/LastError.h"

namespace {

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

TEST(WinError, DescriptionAndSubIdForCodes) {
    struct Case {
        std::uint32_t code;
        const char* firstLine;
        const char* subId;
        const char* systemText;
    };
    // 0x80070005 prints as 2147942405 unsigned and reads as -2147024891 when taken as a signed
    // 32-bit value.
    const Case cases[] = {
        {2, "Windows Error Code: 2", "2", "The file cannot be found.\r\n"},
        {5, "Windows Error Code: 5", "5", "Access is denied.\r\n"},
        {995, "Windows Error Code: 995", "995", "The I/O operation has been aborted.\r\n"},
        // Printed unsigned in the message, signed in the sub-identifier.
        {0x80070005u, "Windows Error Code: 2147942405", "-2147024891", "Access is denied.\r\n"},
        {0xFFFFFFFFu, "Windows Error Code: 4294967295", "-1", ""},
        // No text: the description ends with the line feed after the code.
        {12345, "Windows Error Code: 12345", "12345", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const win::Error_t e(GLO_HERE, c.code);
        // For a code with no text, the message is the first line plus "\n" and nothing after it.
        EXPECT_EQ(std::string(c.firstLine) + "\n" + c.systemText, e.what());
        EXPECT_EQ(c.subId, e.SubId());
        EXPECT_EQ(c.code, e.ErrorCode());
        EXPECT_EQ(e.what(), win::DescribeErrorCode(c.code));
    }
}

TEST(WinError, SystemMessageLanguages) {
    EXPECT_EQ("The file cannot be found.\r\n", win::GetSystemMessage(2, 1033));
    // Language 0 gives the same text as 1033, 1031 gives none, and an unknown code gives an empty
    // text.
    EXPECT_EQ("The file cannot be found.\r\n", win::GetSystemMessage(2, 0));
    EXPECT_EQ("", win::GetSystemMessage(2, 1031));
    EXPECT_EQ("", win::GetSystemMessage(0x12345, 1033));
}

TEST(WinError, EveryMappedErrnoHasAText) {
    // Every errno from 0 to 139 must map to a code whose text is at least one character followed
    // by CRLF.
    for (int err = 0; err < 140; ++err) {
        SCOPED_TRACE(err);
        const std::uint32_t code = win::ErrorCodeFromErrno(err);
        const std::string text = win::GetSystemMessage(code);
        ASSERT_GE(text.size(), 3u);
        EXPECT_EQ("\r\n", text.substr(text.size() - 2));
    }
}

TEST(WinError, ErrnoMapping) {
    const std::pair<int, std::uint32_t> cases[] = {
        {ENOENT, 2},   {ENOTDIR, 3},
        {EACCES, 5},   {EPERM, 5},
        {ENODEV, 21},  {ECANCELED, 995},
        {ENOSPC, 112}, {EEXIST, 80},
        {EINVAL, 87},  {EBADF, 6},
        {EBUSY, 32},   {ENOMEM, 8},
        {EIO, 1117},   {ECHILD, 0x20000000u | ECHILD},
    };
    for (const auto& [err, code] : cases) {
        SCOPED_TRACE(err);
        EXPECT_EQ(code, win::ErrorCodeFromErrno(err));
    }
    EXPECT_EQ("No child processes\r\n", win::GetSystemMessage(win::ErrorCodeFromErrno(ECHILD)));
}

TEST(WinError, LastErrorIsPerThreadAndReadAtConstruction) {
    // The call returns the code it set.
    EXPECT_EQ(2u, win::SetLastErrorFromErrno(ENOENT));
    std::uint32_t seenInOtherThread = 1;
    // A new thread sees 0, so the last error is per thread.
    std::thread([&] { seenInOtherThread = win::GetLastError(); }).join();
    EXPECT_EQ(0u, seenInOtherThread);

    // Built without a code, an error takes the last error at construction; the later
    // SetLastError(5) does not change it.
    const win::Error_t fromLast(GLO_HERE);
    win::SetLastError(5);
    EXPECT_EQ(2u, fromLast.ErrorCode());
    EXPECT_EQ("2", fromLast.SubId());
    EXPECT_EQ("Windows Error Code: 2", FirstLine(fromLast.what()));

    // These are built after SetLastError(5), so they take code 5.
    const win::MappedFileError_t mapped(GLO_HERE);
    EXPECT_EQ(5u, mapped.ErrorCode());
    const win::FileError_t file(GLO_HERE, "/tmp/x");
    // A file error adds "Path: " and the path after the system text's CRLF.
    EXPECT_EQ("Windows Error Code: 5\nAccess is denied.\r\nPath: /tmp/x", std::string(file.what()));
    EXPECT_EQ("5", file.SubId());
}

TEST(WinError, KeepsTheErrnoOnlyOfItsOwnCode) {
    // EISDIR and EACCES share code 5; the errno tells them apart.
    win::SetLastErrorFromErrno(EISDIR);
    EXPECT_EQ(EISDIR, win::FileError_t(GLO_HERE, "d").SystemErrno());
    // An error given the same code as the last error picks up the stored errno.
    EXPECT_EQ(EISDIR, win::Error_t(GLO_HERE, win::kErrorAccessDenied).SystemErrno());
    // A code that is not the last error's, or a last error set without an errno, has none.
    EXPECT_EQ(0, win::Error_t(GLO_HERE, win::kErrorInvalidParameter).SystemErrno());
    // Setting the last error directly clears the stored errno.
    win::SetLastError(win::kErrorAccessDenied);
    EXPECT_EQ(0, win::GetLastErrno());
    EXPECT_EQ(0, win::FileError_t(GLO_HERE, "d").SystemErrno());
}

TEST(WinError, DerivedMessageShapes) {
    const win::FileError_t file(GLO_HERE, 3, "/a b/c");
    EXPECT_STREQ("Windows Error Code: 3\nThe path cannot be found.\r\nPath: /a b/c", file.what());

    const win::DeviceNotReadyError_t dev(GLO_HERE, "card0", 21);
    EXPECT_STREQ("Windows Error Code: 21\nThe device is not ready.\r\nPath: card0", dev.what());
    EXPECT_EQ("card0", dev.Path());
    EXPECT_EQ("21", dev.SubId());

    const win::RegException_t reg(GLO_HERE, "InstallDir");
    // A registry exception without a code has only the name prefix as its message and an empty
    // sub-identifier.
    EXPECT_STREQ("Reg name: 'InstallDir'; ", reg.what());
    EXPECT_EQ("", reg.SubId());

    // With a code, the usual code message follows the registry name prefix.
    const win::RegError_t regErr(GLO_HERE, "InstallDir", 2);
    EXPECT_STREQ("Reg name: 'InstallDir'; Windows Error Code: 2\nThe file cannot be found.\r\n",
                 regErr.what());
    EXPECT_EQ("2", regErr.SubId());
    EXPECT_EQ(2u, regErr.ErrorCode());

    const win::NoCodePageSpecified_t noCp(GLO_HERE);
    // This error carries an empty message.
    EXPECT_STREQ("", noCp.what());
}

TEST(WinError, ThrownCopyKeepsEveryField) {
    const char* const file = __FILE__;
    try {
        // This overload takes the source file, line, code and path.
        throw win::FileError_t(file, 42, 2, "p");
    } catch (const glo::Exception_t& e) {
        EXPECT_EQ(file, e.SourceFile());
        EXPECT_EQ(42, e.SourceLine());
        EXPECT_EQ("2", e.SubId());
        EXPECT_STREQ("Windows Error Code: 2\nThe file cannot be found.\r\nPath: p", e.what());
        // Caught as glo::Exception_t, the object is still a win::Error_t.
        ASSERT_NE(nullptr, dynamic_cast<const win::Error_t*>(&e));
    }
}

}  // namespace
