/*
 * Tests the fatal-error path. With no reporter key, it writes the report file and shows that
 * report in the old error dialog. With an install folder in the key store, it starts the reporter
 * program with mode and application-name arguments. When the reporter cannot start, it shows a
 * message and falls back to a dialog with no report. The fixture clears the reporter key and the
 * report file before each test and captures both displays into Shown_t. Further tests cover
 * finding and starting the reporter, the error-information text and its time format, and the
 * dialog texts.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "err/ErrorReporter.h"
#include "err/ErrorReporterLaunchFailureException.h"
#include "err/FatalErrorPath.h"
#include "err/LogFile.h"
#include "err/OldErrDlg.h"
#include "err/support/Scratch.h"

namespace {

using namespace std::chrono_literals;

// A reporter that records its arguments, one per line.
std::string MakeReporter(const std::string& dir) {
    // The script writes its arguments one per line to a temporary file and then renames it, so
    // WaitForArgs never sees a partly written args.txt.
    const std::string path = dir + "ErrorReporter";
    errtest::WriteFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + dir + "args.tmp\" && mv \"" +
                                 dir + "args.tmp\" \"" + dir + "args.txt\"\n");
    ::chmod(path.c_str(), 0700);
    return path;
}

std::string WaitForArgs(const std::string& dir) {
    // Polls up to 500 times at 10 ms, about five seconds, because the reporter runs as a separate
    // process.
    for (int i = 0; i < 500; ++i) {
        const std::string args = errtest::ReadFile(dir + "args.txt");
        if (!args.empty()) {
            return args;
        }
        std::this_thread::sleep_for(10ms);
    }
    // This text can never equal an expected argument list, so the comparison fails and shows why.
    return "(reporter did not run)";
}

struct Shown_t {
    std::vector<std::string> messages;
    std::vector<std::string> information;
    std::vector<std::string> reports;
};

class FatalPathTest : public ::testing::Test {
protected:
    // Removing the key and any old report gives each test the same starting state.
    void SetUp() override {
        errtest::RemoveReporterKey();
        ::unlink(err::ReportFilePath().c_str());
        err::SetErrorMessageDisplay([this](const std::string& t) { shown.messages.push_back(t); });
        err::SetOldErrDlgDisplay([this](const err::OldErrDlg_t& d) {
            shown.information.push_back(d.ErrorInformation());
            shown.reports.push_back(d.ReportText());
        });
    }
    void TearDown() override {
        // Empty functions replace the capturing displays, which refer to this fixture.
        err::SetErrorMessageDisplay({});
        err::SetOldErrDlgDisplay({});
        errtest::RemoveReporterKey();
    }
    Shown_t shown;
};

TEST_F(FatalPathTest, WithoutReporterTheDialogShowsTheWrittenReport) {
    // With no key there is no reporter, so the path must write the report and show it in the
    // dialog.
    EXPECT_FALSE(ERR_ErrorReporterSupported());
    EXPECT_TRUE(
        err::RunFatalErrorPath("libs/usb/card/DataCard.cpp", 12, "Card gone", "1167", {}, {}));
    ASSERT_EQ(shown.reports.size(), 1u);
    EXPECT_EQ(shown.reports[0], errtest::ReadFile(err::ReportFilePath()));
    // The line holds the file name without its folder, then the line number, then the version.
    EXPECT_NE(shown.information[0].find("\nDataCard.cpp-12-2.2.0.0"), std::string::npos)
        << shown.information[0];
    EXPECT_NE(shown.information[0].find("\nCard gone"), std::string::npos);
    EXPECT_TRUE(shown.messages.empty());
}

TEST_F(FatalPathTest, ReporterFromTheKeyStoreGetsItsArguments) {
    const std::string dir = errtest::MakeScratchFolder("reporter");
    MakeReporter(dir);
    errtest::SetReporterInstallDir(dir);
    EXPECT_TRUE(ERR_ErrorReporterSupported());
    EXPECT_TRUE(err::RunFatalErrorPath("a.cpp", 1, "m", "", {}, {}));
    // The reporter receives mode 0 and the application name as four separate arguments.
    EXPECT_EQ(WaitForArgs(dir), "/Mode\n0\n/AppName\nCardwright\n");
    // Once the reporter starts, no dialog is shown.
    EXPECT_TRUE(shown.information.empty());
}

TEST_F(FatalPathTest, ReporterThatCannotStartGives5602ThenTheFallbackDialog) {
    errtest::SetReporterInstallDir(errtest::MakeScratchFolder("empty"));
    EXPECT_TRUE(ERR_ErrorReporterSupported());
    // The key points at an empty folder, so the launch fails and the path returns false.
    EXPECT_FALSE(err::RunFatalErrorPath("x/y.cpp", 5, "", "", 0x401000u, {7, 8}));
    ASSERT_EQ(shown.messages.size(), 1u);
    EXPECT_EQ(shown.messages[0],
              "Cardwright cannot start the error reporting application.  Please reinstall "
              "Cardwright.");
    ASSERT_EQ(shown.information.size(), 1u);
    EXPECT_EQ(shown.reports[0], "") << "the fallback has no report";
    const std::string& text = shown.information[0];
    EXPECT_NE(text.find("\ny.cpp-5-2.2.0.0\nLanguage ID: 1033\nPart Number: "), std::string::npos)
        << text;
    // The address 0x401000 appears in decimal as 4198400, with each trace entry on its own line.
    EXPECT_NE(text.find("\nProgram Address: 4198400\nStack Trace: \n7\n8"), std::string::npos);
    // An empty message leaves out the Extra line.
    EXPECT_EQ(text.find("Extra: "), std::string::npos);
}

TEST(ErrorReporter, FoundBesideTheProgramAndArgumentsStayWhole) {
    errtest::RemoveReporterKey();
    const std::string dir = errtest::MakeScratchFolder("beside");
    // Nothing is found before the script exists; with the key removed, the search looks in the
    // given folder.
    EXPECT_FALSE(err::FindErrorReporter("Cardwright", dir).IsSet());
    const std::string reporter = MakeReporter(dir);
    EXPECT_EQ(err::FindErrorReporter("Cardwright", dir).Get(), reporter);
    // Searching under another application name finds nothing, even though the file exists.
    EXPECT_FALSE(err::FindErrorReporter("ErrorReporter", dir).IsSet());

    // The name carries quotes, a semicolon and a dollar sign; the expected output shows it arrives
    // as one argument with nothing split or expanded.
    err::StartErrorReporter(reporter, 3, "My \"Odd\" App; rm -rf $HOME");
    EXPECT_EQ(WaitForArgs(dir), "/Mode\n3\n/AppName\nMy \"Odd\" App; rm -rf $HOME\n");
    try {
        err::StartErrorReporter(dir + "missing", 0, "x");
        FAIL() << "no exception";
    } catch (const err::ErrorReporterLaunchFailureException_t& e) {
        EXPECT_EQ(e.Value(), 2u);
        EXPECT_STREQ(e.what(), "");
    }
}

TEST(ErrorInformation, TextsFollowTheBuildAndTheParts) {
    const err::ClientError_t withMessage("src/a.cpp", 9, "boom", "sub", 5u, {1});
    const std::string t = withMessage.ErrorInformationText();
    // rfind from position 0 is true only when the text begins with this newline and the App line.
    EXPECT_EQ(t.rfind("\nApp: Cardwright\nAt: ", 0), 0u) << t;
    EXPECT_NE(t.find(" (UTC)\nOS: "), std::string::npos);
    EXPECT_NE(t.find("\nProcessor: "), std::string::npos);
    EXPECT_NE(t.find(", RAM: "), std::string::npos);
    // A release build shows all four version numbers and no build time.
    EXPECT_NE(t.find("\na.cpp-9-2.2.0.0\nboom"), std::string::npos) << t;
    // The sub id is not part of this text.
    EXPECT_EQ(t.find("sub"), std::string::npos);
    // Empty message and parts leave no blank line behind.
    EXPECT_EQ(err::ClientError_t("a.cpp", 9, "", "", {}, {}).ErrorInformationText().find("\n\n"),
              std::string::npos);
    // Uses a 12-hour clock with no leading zeros: 0 gives midnight as 12:00:00 AM, and adding
    // 43200 seconds to the first time turns AM into PM.
    EXPECT_EQ(err::FormatReportTime(glo::Time_t(1170230709)), "1/31/2007 8:05:09 AM (UTC)");
    EXPECT_EQ(err::FormatReportTime(glo::Time_t(0)), "1/1/1970 12:00:00 AM (UTC)");
    EXPECT_EQ(err::FormatReportTime(glo::Time_t(1170273909)), "1/31/2007 8:05:09 PM (UTC)");
}

TEST(ErrorDialog, EditTextAndClipboard) {
    const err::ClientError_t error("a.cpp", 1, "line1\nline2", "", {}, {});
    const err::OldErrDlg_t withReport(error, "<report/>");
    EXPECT_EQ(withReport.EditText().rfind("Error Information:\r\n\r\nApp: Cardwright", 0), 0u);
    // Newlines become CRLF in the edit text, and the message ends it: "line1\r\nline2" is 12
    // characters.
    EXPECT_EQ(withReport.EditText().find("line1\r\nline2"), withReport.EditText().size() - 12);
    EXPECT_EQ(withReport.ClipboardText(), "<report/>");
    EXPECT_EQ(withReport.Caption(), "Cardwright");
    EXPECT_EQ(withReport.StaticText().rfind("There is a problem with this VELMOR application.", 0),
              0u);
    const err::OldErrDlg_t fallback("a.cpp", 1, "m", "", {}, {});
    // Without a report, the clipboard gets the error information instead.
    EXPECT_EQ(fallback.ClipboardText(), fallback.ErrorInformation());
}

}  // namespace
