/*
 * Checks win::File_t in a scratch folder: reading, writing, seeking and truncation. It checks how
 * open and write failures report code, errno, path, role and whether the failure came at open. It
 * also covers UTF-16 paths, assertions on writes to a read-only handle, share modes between
 * openers, and refusal to create through a symbolic link.
 */
#include "win/File.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "FileFixture.h"
#include "glo/Exception.h"
#include "win/Error.h"

namespace {

using FileTest = cwtest::ScratchDirTest;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST_F(FileTest, WritesReadsSeeksAndTruncates) {
    const std::string path = Path("data.bin");
    win::File_t f(path, win::kGenericRead | win::kGenericWrite, win::kCreateNew);
    EXPECT_EQ(f.Write("hello world", 11), 11u);
    EXPECT_EQ(f.Size(), 11u);
    EXPECT_EQ(f.Position(), 11u);
    // From position 11, moving back 5 gives 6.
    EXPECT_EQ(f.Seek(-5, win::kFileCurrent), 6u);
    char buf[16] = {};
    // Sixteen bytes are asked for, but only 5 remain after position 6.
    EXPECT_EQ(f.Read(buf, sizeof buf), 5u) << "short read at the end";
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(f.Seek(6, win::kFileBegin), 6u);
    // This overwrites the 'w' at 6 with 'W', so the size stays 11.
    f.Write("W", 1);
    EXPECT_EQ(f.Seek(0, win::kFileEnd), 11u);
    const auto now = static_cast<std::int32_t>(std::time(nullptr));
    // The last write time must be within five seconds of now.
    EXPECT_NEAR(f.LastWriteTime().Seconds(), now, 5);
    f.Close();
    EXPECT_FALSE(f.IsOpen());
    EXPECT_EQ(ReadAll(path), "hello World");

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Mode 0600 means only the owner may read or write the created file.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "created files are private";

    f.Open(path, win::kGenericWrite, win::kOpenExisting);
    f.Seek(3, win::kFileBegin);
    // Truncating at position 3 leaves both size and position at 0 here.
    f.Truncate();
    EXPECT_EQ(f.Position(), 0u);
    EXPECT_EQ(f.Size(), 0u);
}

TEST_F(FileTest, OpenFailuresNameTheCodeAndThePath) {
    MakeFile("exists", "x");
    using win::FileRole_t;
    struct Case {
        std::string path;
        std::uint32_t access;
        win::CreationDisposition_t creation;
        std::uint32_t code;
        int err;  // the errno the failure keeps; 0 for none
        FileRole_t role;
    };
    // Open with OpenExisting on a missing file, or create in a missing folder: file not found
    // (ENOENT). CreateNew on an existing file: file exists. Open the folder itself: access denied
    // with EISDIR. TruncateExisting with read access only: invalid parameter, no errno. In these
    // cases the role is Output wherever writing or creating is asked for.
    const Case cases[] = {
        {Path("missing"), win::kGenericRead, win::kOpenExisting, win::kErrorFileNotFound, ENOENT,
         FileRole_t::Input},
        {Path("no/such/dir"), win::kGenericRead, win::kCreateAlways, win::kErrorFileNotFound,
         ENOENT, FileRole_t::Output},
        {Path("exists"), win::kGenericWrite, win::kCreateNew, win::kErrorFileExists, EEXIST,
         FileRole_t::Output},
        {dir, win::kGenericRead, win::kOpenExisting, win::kErrorAccessDenied, EISDIR,
         FileRole_t::Input},
        {dir, win::kGenericWrite, win::kOpenExisting, win::kErrorAccessDenied, EISDIR,
         FileRole_t::Output},
        {Path("exists"), win::kGenericRead, win::kTruncateExisting, win::kErrorInvalidParameter, 0,
         FileRole_t::Input},
    };
    for (const Case& c : cases) {
        win::File_t f;
        try {
            f.Open(c.path, c.access, c.creation);
            ADD_FAILURE() << "opened " << c.path;
        } catch (const win::FileError_t& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << c.path;
            const std::string message = e.what();
            // rfind at position 0 tests that the message starts with the code line.
            EXPECT_EQ(message.rfind("Windows Error Code: " + std::to_string(c.code), 0), 0u);
            EXPECT_NE(message.find("Path: " + c.path), std::string::npos) << message;
            EXPECT_EQ(e.SystemErrno(), c.err) << c.path;
            EXPECT_EQ(e.Path(), c.path);
            EXPECT_EQ(e.Role(), c.role) << c.path;
            EXPECT_TRUE(e.AtOpen());
        }
        // A failed Open leaves the File closed.
        EXPECT_FALSE(f.IsOpen());
    }
    // The refused CreateNew left the existing file's contents alone.
    EXPECT_EQ(ReadAll(Path("exists")), "x");
}

TEST_F(FileTest, AWriteFailureNamesTheOpenFile) {
    // /dev/full refuses every write with ENOSPC.
    win::File_t f;
    try {
        f.Open("/dev/full", win::kGenericWrite, win::kOpenExisting);
    } catch (const win::FileError_t&) {
        // The test is skipped where /dev/full cannot be opened.
        GTEST_SKIP() << "no /dev/full";
    }
    const char byte = 'x';
    try {
        f.Write(&byte, 1);
        FAIL() << "wrote to /dev/full";
    } catch (const win::FileError_t& e) {
        EXPECT_EQ(e.ErrorCode(), win::kErrorDiskFull);
        EXPECT_EQ(e.SystemErrno(), ENOSPC);
        EXPECT_EQ(e.Path(), "/dev/full");
        EXPECT_EQ(e.Role(), win::FileRole_t::Output);
        // The failure came from the write, not the open.
        EXPECT_FALSE(e.AtOpen());
    }
}

TEST_F(FileTest, Utf16PathIsOpenedAndReportedNarrow) {
    // These are the UTF-8 bytes of the same name that the wide literal below spells.
    const std::string name = "caf\xC3\xA9-\xF0\x9F\x92\xBE";
    MakeFile(name, "abc");
    // The folder path is widened byte by byte, which matches only while it is ASCII.
    const std::u16string wide = std::u16string(dir.begin(), dir.end()) + u"/caf\u00e9-\U0001F4BE";
    win::File_t f;
    f.Open(wide, win::kGenericRead, win::kOpenExisting);
    EXPECT_EQ(f.Size(), 3u);
    f.Close();
    try {
        f.Open(wide + u"x", win::kGenericRead, win::kOpenExisting);
        FAIL();
    } catch (const win::FileError_t& e) {
        // The error text reports the UTF-16 path converted to UTF-8.
        EXPECT_NE(std::string(e.what()).find(Path(name) + "x"), std::string::npos);
    }
    // A lone surrogate becomes the UTF-8 replacement character.
    EXPECT_EQ(win::NarrowPath(u"a\xD800"
                              u"b"),
              "a\xEF\xBF\xBD"
              "b");
}

TEST_F(FileTest, WriteOnAReadOnlyFileFailsAnAssertionAndChangesNothing) {
    const std::string path = MakeFile("ro", "keep");
    win::File_t f(path, win::kGenericRead, win::kOpenExisting);
    // Writing or flushing through a read-only handle throws glo::Assert_t and writes nothing;
    // LastWriteTime on a write-only handle also asserts.
    EXPECT_THROW(f.Write("oops", 4), glo::Assert_t);
    EXPECT_THROW(f.Flush(), glo::Assert_t);
    f.Close();
    EXPECT_EQ(ReadAll(path), "keep");
    win::File_t w(path, win::kGenericWrite, win::kOpenExisting);
    EXPECT_THROW(w.LastWriteTime(), glo::Assert_t);
}

TEST_F(FileTest, NoSharingExcludesOtherOpeners) {
    const std::string path = MakeFile("shared", "x");
    {
        // Two readers that both allow shared reading can be open together.
        win::File_t a(path, win::kGenericRead, win::kOpenExisting, win::kAttributeNormal,
                      win::kShareRead);
        win::File_t b(path, win::kGenericRead, win::kOpenExisting, win::kAttributeNormal,
                      win::kShareRead);
        win::File_t c;
        try {
            // Exclusive read-write access fails with a sharing violation while the two readers are
            // open.
            c.Open(path, win::kGenericRead | win::kGenericWrite, win::kOpenExisting,
                   win::kAttributeNormal, win::kShareNone);
            FAIL();
        } catch (const win::FileError_t& e) {
            EXPECT_EQ(e.ErrorCode(), win::kErrorSharingViolation);
        }
    }
    // Once a and b close at the end of the scope, an exclusive open succeeds, and then even a
    // plain reader is refused.
    win::File_t only(path, win::kGenericRead | win::kGenericWrite, win::kOpenExisting,
                     win::kAttributeNormal, win::kShareNone);
    EXPECT_THROW(win::File_t(path, win::kGenericRead, win::kOpenExisting), win::FileError_t);
}

TEST_F(FileTest, CreatingOverASymbolicLinkLeavesItsTargetAlone) {
    const std::string target = MakeFile("target", "precious");
    ASSERT_EQ(::symlink(target.c_str(), Path("link").c_str()), 0);
    // Each disposition that may create a file throws when the path is a symbolic link.
    for (auto creation : {win::kCreateAlways, win::kOpenAlways, win::kCreateNew}) {
        EXPECT_THROW(win::File_t(Path("link"), win::kGenericWrite, creation), win::FileError_t);
    }
    EXPECT_EQ(ReadAll(target), "precious");
    // Opening an existing file through a link is fine.
    win::File_t f(Path("link"), win::kGenericRead, win::kOpenExisting);
    EXPECT_EQ(f.Size(), 8u);
}

}  // namespace
