// The progress watcher on its own: texts, refresh, completion and a phase it cannot show.

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "RunFixture.h"
#include "app/RunTexts.h"
#include "app/UsbProgThrd.h"
#include "dio/Thread.h"
#include "err/FatalDialog.h"
#include "err/FatalDialogRef.h"
#include "tui/ProgressDlgServer.h"
#include "usb/sim/SimDriver.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;

// Each row is traced through both calls: 0.4 rounds to 0, while 0.5, 49.5 and -0.5 round away from
// zero to 1, 50 and -1. The remaining-time clause appears in the expected text only for the rows
// that round to 1 or more, so 0 and -1 give the bare percentage.
TEST(RunTextsTest, PercentageRoundsHalfAwayFromZeroAndNamesTheTimeLeft) {
    const struct {
        double percent;
        std::int32_t rounded;
        const char* text;
    } cases[] = {
        {0.0, 0, "0% complete"},
        {0.4, 0, "0% complete"},
        {0.5, 1, "1% complete, 42 second(s) remaining"},
        {49.5, 50, "50% complete, 42 second(s) remaining"},
        {100.0, 100, "100% complete, 42 second(s) remaining"},
        {-0.5, -1, "-1% complete"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        const std::int32_t n = app::RoundPercent(c.percent);
        EXPECT_EQ(n, c.rounded);
        // The same 42-second span is passed for every row, so whether "remaining" appears depends
        // only on the rounded value.
        EXPECT_EQ(app::PercentageText(n, glo::TimeSpan_t(42)), c.text);
    }
}

// A watcher started on a progress record the test drives, served by a test front end.
class WatcherTest : public ::testing::Test {
protected:
    // The fatal display hook is installed before the server and watcher exist, so a report raised
    // as soon as the watcher starts is already captured. The lambda holds its own shared pointers
    // to the lock and the list, and tests take the same lock before reading the list.
    void SetUp() override {
        fatalList = std::make_shared<std::vector<err::FatalValues_t>>();
        err::SetFatalDialogDisplay(
            [lock = fatalLock, list = fatalList](const err::FatalValues_t& v, const std::string&) {
                const std::lock_guard guard(*lock);
                list->push_back(v);
            });
        // The server joins the test loop, the recording dialog and the scripted boxes. Its Window
        // is where the watcher sends its calls.
        server = std::make_unique<tui::ProgressDlgServer_t>(loop, dialog, boxes, fatalRef);
        auto params = std::make_unique<app::UsbProgParams_t>();
        params->programmer = "\\\\.\\vlmr1200-9";
        // Nothing here aborts, so the programmer is never opened.
        params->driver = std::make_shared<usb::sim::SimDriver_t>("/nonexistent/bench");
        // The test and the watcher share one progress record: the test calls Begin and Advance on
        // it, and the watcher turns what it reads into dialog texts.
        params->progress = progress;
        cancel.Duplicate(params->runCancel);
        // The raw pointer is handed over first and released only afterwards, so a constructor that
        // throws still leaves the parameters freed by the unique_ptr. After that the test no
        // longer deletes them.
        watcher = std::make_unique<dio::Thread_t>(app::UsbProgThrd, server->Window(),
                                                  dio::kCallMessage, params.get(), false, progress);
        params.release();
    }
    // The watcher is released before the loop is closed. Close then refuses later posts and drops
    // queued ones. The display hook is cleared last, so no later test writes into this fixture's
    // list.
    void TearDown() override {
        watcher.reset();
        loop->Close();
        server.reset();
        err::SetFatalDialogDisplay({});
    }
    // Runs the test loop until the bottom line starts with `prefix`; rfind with position 0 tries
    // only the start of the string.
    bool ShowsBottom(const std::string& prefix, std::chrono::milliseconds bound) {
        return loop->RunUntil(
            [&] { return dialog.ItemText(tui::kBottomLine).rfind(prefix, 0) == 0; }, bound);
    }

    std::shared_ptr<TestLoop_t> loop = std::make_shared<TestLoop_t>();
    TestDialog_t dialog;
    ScriptedBoxes_t boxes;
    err::FatalDialog_t fatalDialog;
    err::FatalDialogRef_t fatalRef{fatalDialog};
    std::shared_ptr<std::mutex> fatalLock = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<err::FatalValues_t>> fatalList;
    std::unique_ptr<tui::ProgressDlgServer_t> server;
    std::shared_ptr<app::RunProgress_t> progress = std::make_shared<app::RunProgress_t>();
    thr::Event_t cancel{true, false};
    std::unique_ptr<dio::Thread_t> watcher;
};

// Begin with a total of 1000 must show the phase text within 500 ms. Advance(500) brings no phase
// change, so 500/1000 = 50% can only appear through the periodic refresh, and the 2500 ms bound
// covers more than one one-second tick.
TEST_F(WatcherTest, PhaseChangeShowsAtOnceAndTheTextRefreshesEverySecond) {
    progress->Begin(usb::Phase_t::TransferringData, 1000);
    ASSERT_TRUE(loop->RunUntil(
        [&] { return dialog.ItemText(tui::kMiddleLine) == "Transferring data..."; }, 500ms));
    ASSERT_TRUE(ShowsBottom("0% complete", 500ms));
    EXPECT_EQ(dialog.Position(), 0u);
    // No phase change from here on: the one-second refresh shows the progress.
    progress->Advance(500);
    ASSERT_TRUE(ShowsBottom("50% complete, ", 2500ms)) << dialog.ItemText(tui::kBottomLine);
    EXPECT_EQ(dialog.Position(), 50u);
    EXPECT_NE(dialog.ItemText(tui::kBottomLine).find(" remaining"), std::string::npos);
}

// The Finished phase writes the completion texts, hides the bar, marks the dialog done and ends
// the watcher, but leaves the result at None.
TEST_F(WatcherTest, FinishedShowsTheCompletionTextsAndEnds) {
    progress->Begin(usb::Phase_t::Finished, 0);
    ASSERT_TRUE(loop->RunUntil([&] { return !watcher->IsRunning(); }, 3s));
    EXPECT_TRUE(dialog.Done());
    EXPECT_EQ(dialog.Caption(), "Transfer Complete");
    EXPECT_EQ(dialog.ItemText(tui::kMiddleLine), "The card was successully programmed.");
    EXPECT_EQ(dialog.ItemText(tui::kBottomLine), "");
    EXPECT_FALSE(dialog.IsBarVisible());
    EXPECT_EQ(dialog.Result(), tui::DialogResult_t::None) << "the watcher never closes it";
}

// The watcher has no text for ReadingCard, so it reports exactly once through the fatal display,
// naming its own unit, and it ends without closing the dialog.
TEST_F(WatcherTest, PhaseWithoutATextEndsTheWatcherWithTheFatalDialog) {
    progress->Begin(usb::Phase_t::ReadingCard, 10);
    ASSERT_TRUE(loop->RunUntil([&] { return !watcher->IsRunning(); }, 3s));
    const std::lock_guard guard(*fatalLock);
    ASSERT_EQ(fatalList->size(), 1u);
    EXPECT_EQ(fatalList->front().file, "app/UsbProgThrd.cpp");
    EXPECT_EQ(dialog.Result(), tui::DialogResult_t::None);
}

// A stop request during a phase the watcher can show ends it with no fatal report.
TEST_F(WatcherTest, StopRequestEndsTheWatcherQuietly) {
    progress->Begin(usb::Phase_t::ErasingCard, 10);
    watcher->RequestStop();
    ASSERT_TRUE(loop->RunUntil([&] { return !watcher->IsRunning(); }, 3s));
    const std::lock_guard guard(*fatalLock);
    EXPECT_TRUE(fatalList->empty());
}

}  // namespace
}  // namespace apptest
