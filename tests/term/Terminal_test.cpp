/*
 * Tests for the terminal front end: message boxes answered by an option, by typed input or
 * refused; progress shown as plain lines or as a status line redrawn in place; fitting a bar line
 * to a width; live status rows; and a frontend whose modal loop serves a worker thread's proxy
 * dialogs. Scratch streams take the place of input and output, so each test can feed typed text
 * and compare exactly what was written. In the frontend tests the worker reaches the frontend
 * through a UIAccessPoint_t on its window, and closing the progress dialog ends RunModal: Ok after
 * a normal run, Cancel after a fatal report.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dio/RemoteReference.h"
#include "dio/UIAccessPoint.h"
#include "err/FatalDialog.h"
#include "err/OldErrDlg.h"
#include "err/ProxyFatalDialog.h"
#include "term/ErrorDisplay.h"
#include "term/Frontend.h"
#include "term/StatusRows.h"
#include "term/TerminalMessageBoxes.h"
#include "term/TerminalProgress.h"
#include "thr/Event.h"
#include "tui/MessageBoxIntf.h"
#include "tui/ProxyMessageBox.h"
#include "tui/ProxyProgressDlg.h"

namespace {

// A scratch stream whose text can be read back.
class Scratch {
public:
    // The content is written and the stream rewound, so a reader of get() starts at the first
    // typed character.
    explicit Scratch(const std::string& content = {}) : f_(std::tmpfile()) {
        std::fputs(content.c_str(), f_);
        std::rewind(f_);
    }
    ~Scratch() { std::fclose(f_); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    std::FILE* get() const { return f_; }
    // Flushes pending writes and reads the whole file from its start, so the result holds
    // everything written so far, not just what follows the last read.
    std::string Text() const {
        std::fflush(f_);
        std::rewind(f_);
        std::string s;
        for (int c = 0; (c = std::fgetc(f_)) != EOF;) {
            s.push_back(static_cast<char>(c));
        }
        return s;
    }

private:
    std::FILE* f_;
};

// Each case gives the answer option, whether input is a terminal, the typed input, the box type,
// the code expected back, whether the box counts as refused, and a text the output must contain.
TEST(TerminalMessageBoxesTest, AnswersByOptionTerminalOrRefusal) {
    const struct {
        const char* name;
        term::Answer_t answer;
        bool interactive;
        const char* input;
        std::uint32_t type;
        std::int32_t code;
        bool refused;
        const char* shows;
    } cases[] = {
        {"--yes", term::Answer_t::Yes, false, "", tui::kMbWarningYesNo, tui::kIdYes, false,
         "Yes (--yes)"},
        {"--no", term::Answer_t::No, true, "y\n", tui::kMbWarningYesNo, tui::kIdNo, false,
         "No (--no)"},
        {"enter takes No for 308", term::Answer_t::Ask, true, "\n", tui::kMbWarningYesNo,
         tui::kIdNo, false, "[y/N]"},
        {"typed yes", term::Answer_t::Ask, true, " YES \n", tui::kMbWarningYesNo, tui::kIdYes,
         false, "[y/N]"},
        {"asks again", term::Answer_t::Ask, true, "maybe\ny\n", tui::kMbWarningYesNo, tui::kIdYes,
         false, "Please answer yes or no."},
        {"end of input is No", term::Answer_t::Ask, true, "", tui::kMbWarningYesNo, tui::kIdNo,
         false, "[y/N]"},
        {"default Yes without 0x100", term::Answer_t::Ask, true, "\n", tui::kMbYesNo, tui::kIdYes,
         false, "[Y/n]"},
        {"no terminal, no option", term::Answer_t::Ask, false, "y\n", tui::kMbWarningYesNo,
         tui::kIdNo, true, "Run again with --yes or --no"},
        {"OK box is just shown", term::Answer_t::Ask, false, "", tui::kMbWarning, tui::kIdOk, false,
         "Card removed."},
    };
    // For example, "asks again" types "maybe" first: it is rejected with "Please answer yes or
    // no.", and the following "y" gives Yes. In "--no", the typed "y" is never read because the
    // option answers. A warning yes/no box defaults to No, shown as [y/N], while a plain yes/no
    // box defaults to Yes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scratch in(c.input);
        Scratch out;
        // The interactive flag is passed in rather than probed, so each case can act as a terminal
        // or not.
        term::TerminalMessageBoxes_t boxes(c.answer, in.get(), out.get(), c.interactive);
        EXPECT_EQ(boxes.ShowMessageBox("Card removed.", c.type, 0), c.code);
        EXPECT_EQ(boxes.Refused(), c.refused);
        EXPECT_NE(out.Text().find(c.shows), std::string::npos) << out.Text();
    }
}

// A question that waits on a terminal with nothing typed: the cancel event ends it at once,
// answered No and told as cancelled; later questions end the same way without waiting, and
// what was typed ahead stays for the question it answers.
TEST(TerminalMessageBoxesTest, CancelEndsAWaitingQuestion) {
    // A pipe rather than a scratch file: with nothing written, a read blocks instead of meeting
    // end of input at once.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    std::FILE* in = ::fdopen(pipeFds[0], "r");
    ASSERT_NE(in, nullptr);
    Scratch out;
    // Manual reset, so once set it stays set and the later question sees it too.
    thr::Event_t cancel(true, false);
    term::TerminalMessageBoxes_t boxes(term::Answer_t::Ask, in, out.get(), true);
    boxes.SetCancel(&cancel);

    // Both answers are written ahead; each question takes only its own line, so the second gets
    // "n".
    ASSERT_EQ(::write(pipeFds[1], "y\nn\n", 4), 4);
    EXPECT_EQ(boxes.ShowMessageBox("First?", tui::kMbWarningYesNo, 0), tui::kIdYes);
    EXPECT_EQ(boxes.ShowMessageBox("Second?", tui::kMbWarningYesNo, 0), tui::kIdNo);
    EXPECT_FALSE(boxes.Cancelled());

    // Sets the cancel event while the third question is blocked on the empty pipe.
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel.Set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(boxes.ShowMessageBox("Waiting?", tui::kMbWarningYesNo, 0), tui::kIdNo);
    setter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(boxes.Cancelled());
    EXPECT_EQ(boxes.ShowMessageBox("Again?", tui::kMbYesNo, 0), tui::kIdNo);
    // Once cancelled, a question is answered No without even being printed.
    EXPECT_EQ(out.Text().find("Again?"), std::string::npos) << out.Text();

    ::close(pipeFds[1]);
    std::fclose(in);
}

TEST(TerminalProgressTest, PlainLinesWithoutATerminal) {
    Scratch out;
    {
        // Not a terminal: each change is written as a line of its own. The expected text shows
        // that a repeated middle text writes nothing, that 3% and 5% give no line while 0%, 12%
        // and 100% do, and that the caption comes last. The inner scope destroys the object before
        // the text is read.
        term::TerminalProgress_t p(out.get(), false);
        p.SetItemText(tui::kMiddleLine, "Erasing card...");
        p.SetItemText(tui::kMiddleLine, "Erasing card...");  // unchanged: no line
        for (std::uint32_t pos : {0u, 3u, 5u, 12u, 100u}) {
            p.SetPosition(pos);
            p.SetItemText(tui::kBottomLine, std::to_string(pos) + "% complete");
        }
        p.SetCaption("Transfer Complete");
    }
    EXPECT_EQ(out.Text(),
              "Erasing card...\n0% complete\n12% complete\n100% complete\nTransfer Complete\n");
}

TEST(TerminalProgressTest, StatusLineOnATerminal) {
    Scratch out;
    {
        // On a terminal, the middle and bottom texts share one status line, drawn from \r and
        // ended with erase-to-end-of-line.
        term::TerminalProgress_t p(out.get(), true);
        p.SetItemText(tui::kMiddleLine, "Verifying card...");
        p.SetPosition(50);
        p.SetItemText(tui::kBottomLine, "50% complete, 1 minute(s) remaining");
        p.SetItemText(tui::kTopLine, "Card 0");
    }
    const std::string text = out.Text();
    // A scratch file tells no width: the line keeps to 79 columns, the bar taking what is left.
    const std::string status = "\rVerifying card... [" + std::string(11, '#') +
                               std::string(12, ' ') + "] 50% complete, 1 minute(s) remaining\x1b[K";
    // 18 columns of "Verifying card... ", 25 for the brackets and 23 bar cells, and 36 for the
    // tail make 79. Half of 23 cells, rounded down, gives 11 '#'.
    EXPECT_NE(text.find(status), std::string::npos) << text;
    EXPECT_NE(text.find("\rCard 0\x1b[K\n"), std::string::npos) << text;
}

// The cases trace how a line shrinks. At 60 columns, 20 of head and 26 of tail leave 14, of which
// 3 go to the space and brackets, so the bar gets 11. At 58 a 9-cell bar is never drawn: the last
// tail part goes, and the bar grows to 58-20-15-3 = 20. At 33 only one part is left, so the bar
// goes instead. At 12 the tail goes too.
TEST(FitBarTest, KeepsToTheWidth) {
    const std::string head = "Transferring data...";
    const std::vector<std::string> tail = {" 50%", ", 1:05 left", ", 12.3 MB/s"};
    const struct {
        std::size_t width;
        std::size_t bar;       // cells of the bar; 0: none
        std::size_t tailKept;  // parts of the tail shown
    } cases[] = {
        {119, 30, 3}, {79, 30, 3}, {60, 11, 3}, {59, 10, 3}, {58, 20, 2},
        {49, 11, 2},  {38, 11, 1}, {37, 10, 1}, {33, 0, 1},  {12, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // The first value is the filled fraction; the check below expects half the cells to be
        // '#'.
        const std::string line = term::FitBar(head, {0.5, -1}, tail, c.width);
        EXPECT_LE(term::TextColumns(line), c.width) << line;
        const auto open = line.find('[');
        EXPECT_EQ(open == std::string::npos ? 0 : line.find(']') - open - 1, c.bar) << line;
        if (c.bar != 0) {
            EXPECT_EQ(line.substr(open + 1, c.bar / 2), std::string(c.bar / 2, '#')) << line;
        }
        std::size_t kept = 0;
        while (kept < tail.size() && line.find(tail[kept]) != std::string::npos) {
            ++kept;
        }
        EXPECT_EQ(kept, c.tailKept) << line;
    }
    // Cut inside neither a UTF-8 character nor past the width.
    EXPECT_EQ(term::FitText("Prüfung", 3), "Prü");
    EXPECT_EQ(term::TextColumns("Prüfung"), 7u);
}

TEST(StatusRowsTest, RedrawsInPlaceAndCommitsAbove) {
    Scratch out;
    term::StatusRows_t rows(out.get());
    // A scratch file reports no width, so the rows keep to 79 columns: 14 + 65 'x' for the long
    // row.
    ASSERT_EQ(rows.Width(), 79u);
    rows.Show({"programmer 0  Erasing card...", "programmer 1  " + std::string(100, 'x')});
    rows.Show({"programmer 0  Transferring...", "programmer 1  ok"});
    rows.Commit("programmer 0  Erasing card... 100%");
    rows.Show({"a", "b"});
    rows.End();
    // The second End adds nothing; only the first writes the closing newline.
    rows.End();
    const std::string cut = "programmer 1  " + std::string(65, 'x');
    EXPECT_EQ(out.Text(),
              "\rprogrammer 0  Erasing card...\x1b[K\n\r" + cut +
                  "\x1b[K\x1b[J"
                  // Back to the first row, both redrawn.
                  "\r\x1b[1A\rprogrammer 0  Transferring...\x1b[K\n\rprogrammer 1  ok\x1b[K\x1b[J"
                  // The committed line takes the first row; the live rows follow below it.
                  "\r\x1b[1A\rprogrammer 0  Erasing card... 100%\x1b[K\n\x1b[J"
                  "\ra\x1b[K\n\rb\x1b[K\x1b[J\n");
}

TEST(FrontendTest, WorkerDrivesTheTerminalUntilClose) {
    Scratch in;
    Scratch out;
    // Plain output; the Yes option answers the box without reading input.
    const bool terminal = false;
    term::FrontendOptions_t options;
    options.answer = term::Answer_t::Yes;
    options.in = in.get();
    options.out = out.get();
    options.terminal = &terminal;
    term::Frontend_t fe(options);

    thr::Event_t stop(true, false);
    std::int32_t answer = 0;
    std::thread worker([&] {
        dio::UIAccessPoint_t ap(fe.Window(), dio::kCallMessage, stop);
        tui::ProxyProgressDlg_t dlg(ap);
        tui::ProxyMessageBox_t box(ap);
        dlg.SetItemText(tui::kMiddleLine, "Transferring data...");
        answer = box.Show("Erase?", tui::kMbWarningYesNo, 0);
        // MarkDone then Close ends RunModal with Ok.
        dlg.MarkDone();
        dlg.Close();
    });
    EXPECT_EQ(fe.RunModal(), tui::DialogResult_t::Ok);
    worker.join();
    EXPECT_EQ(answer, tui::kIdYes);
    EXPECT_EQ(out.Text(), "Transferring data...\nErase?\nYes (--yes)\n");
}

TEST(FrontendTest, FatalErrorFromAWorkerReachesThePlainDisplay) {
    Scratch out;
    Scratch errors;
    const bool terminal = false;
    term::FrontendOptions_t options;
    options.out = out.get();
    options.terminal = &terminal;
    term::Frontend_t fe(options);
    // Errors go to their own stream, apart from the progress output.
    term::InstallErrorDisplay(errors.get());

    thr::Event_t stop(true, false);
    std::thread worker([&] {
        dio::UIAccessPoint_t ap(fe.Window(), dio::kCallMessage, stop);
        dio::RemoteReference_t remote(dio::kFatalDialogId, ap);
        // 70000 is 0x11170; its low 16 bits are 0x1170 = 4464, the number the location line must
        // show.
        const err::ProxyFatalDialog_t report(remote, "app/UsbXferThrd.cpp", 70000,
                                             std::string("Unknown error."));
        tui::ProxyProgressDlg_t(ap).Close();
    });
    EXPECT_EQ(fe.RunModal(), tui::DialogResult_t::Cancel);
    worker.join();
    // Clears the installed displays so nothing later writes to the errors stream, which closes
    // when this test ends.
    err::SetOldErrDlgDisplay({});
    err::SetErrorMessageDisplay({});
    const std::string text = errors.Text();
    EXPECT_EQ(text.rfind("cardwright-cli: unexpected error\nCardwright\n", 0), 0u) << text;
    EXPECT_NE(text.find("Error Information:"), std::string::npos) << text;
    EXPECT_NE(text.find("Unknown error."), std::string::npos) << text;
    // The location line: source file name, the line's low 16 bits, the version.
    EXPECT_NE(text.find("UsbXferThrd.cpp-4464-"), std::string::npos) << text;
    EXPECT_NE(text.find("Report file: "), std::string::npos) << text;
}

}  // namespace
