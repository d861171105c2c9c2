/*
 * Tests LogFile_t, which keeps the error report XML file. Each opening reads any existing report,
 * and AddError appends one Error, so errors build up across openings in order in a file with mode
 * 0600. Empty or foreign content counts as no report and is replaced, and a read-only file is made
 * writable. A file left with no errors is removed, and a symbolic link at the path is replaced by
 * a regular file while its target is untouched. A second opener is refused while the first is
 * open, and ReportFilePath must lie in a 0700 folder under the runtime folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "err/ClientError.h"
#include "err/LogFile.h"
#include "err/support/Scratch.h"
#include "win/Error.h"

namespace {

err::ClientError_t MakeError(const std::string& message) {
    return err::ClientError_t("app/UsbXferThrd.cpp", 77, message, "", {}, {});
}

// Overlapping matches also count, since each search restarts one character after the last hit.
std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class LogFileTest : public ::testing::Test {
protected:
    // Each test gets a fresh folder, so no report exists at the start.
    void SetUp() override { path = errtest::MakeScratchFolder("log") + "ErrorReport.xml"; }
    std::string path;
};

TEST_F(LogFileTest, AppendsErrorsInOrderAcrossOpenings) {
    {
        err::LogFile_t log(path);
        EXPECT_FALSE(log.HasReport());
        EXPECT_EQ(log.GetReportText(), "");
        log.AddError(MakeError("first"));
    }
    {
        err::LogFile_t log(path);
        ASSERT_TRUE(log.HasReport());
        log.AddError(MakeError("second"));
        EXPECT_EQ(log.GetReportText(), errtest::ReadFile(path));
    }
    const std::string text = errtest::ReadFile(path);
    EXPECT_EQ(Count(text, "<Error>"), 2u);
    EXPECT_LT(text.find("first"), text.find("second"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(LogFileTest, ZeroByteOrForeignContentCountsAsNoReport) {
    const std::string ns = "<ErrorReport xmlns='urn:someone-else'><Error/></ErrorReport>";
    for (const std::string& content :
         {std::string(), std::string("this is not a report"), ns,
          std::string("<?xml version='1.0'?><ErrorReport"), std::string(1, '\0')}) {
        errtest::WriteFile(path, content);
        {
            err::LogFile_t log(path);
            EXPECT_FALSE(log.HasReport());
            log.AddError(MakeError("only"));
        }
        const std::string text = errtest::ReadFile(path);
        EXPECT_EQ(Count(text, "<Error>"), 1u) << content;
        // The foreign report is dropped, not merged.
        EXPECT_EQ(text.find("someone-else"), std::string::npos);
    }
}

TEST_F(LogFileTest, ReadOnlyFileIsMadeWritableAndUpdated) {
    { err::LogFile_t(path).AddError(MakeError("one")); }
    ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
    { err::LogFile_t(path).AddError(MakeError("two")); }
    EXPECT_EQ(Count(errtest::ReadFile(path), "<Error>"), 2u);
}

TEST_F(LogFileTest, EmptyFileIsDeletedAndLinksAreNotFollowed) {
    { err::LogFile_t log(path); }
    struct stat st {};
    // lstat does not follow links, so a dangling link left at the path would still count as
    // present.
    EXPECT_NE(::lstat(path.c_str(), &st), 0) << "an empty report file is removed";

    const std::string target = path + ".elsewhere";
    errtest::WriteFile(target, "keep me");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    { err::LogFile_t(path).AddError(MakeError("x")); }
    EXPECT_EQ(errtest::ReadFile(target), "keep me");
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(LogFileTest, SecondOpenerIsRefused) {
    err::LogFile_t first(path);
    EXPECT_THROW(err::LogFile_t second(path), win::FileError_t);
}

TEST(ReportFilePath, IsInThePrivateReportFolder) {
    const std::string path = err::ReportFilePath();
    EXPECT_EQ(path, errtest::RuntimeFolder() + "/Velmor Error Reporting/ErrorReport.xml");
    struct stat st {};
    ASSERT_EQ(::stat((errtest::RuntimeFolder() + "/Velmor Error Reporting").c_str(), &st), 0);
    // The report folder must be private to the owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
