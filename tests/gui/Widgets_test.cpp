// The progress dialog widgets, the indefinite bar and the call server.

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <memory>

#include "GuiFixture.h"
#include "app/gui/CallServer.h"
#include "app/gui/IndefiniteProgressCtrl.h"
#include "app/gui/ProgressDlg.h"
#include "tui/StripeFrames.h"

namespace {

using guitest::Control;
using guitest::WaitFor;

// A progress dialog with no task behind it; records when its owner's hook runs.
class TestProgressDlg : public tui::ProgressDlg_t {
public:
    // The two null arguments leave the dialog without a task or owner behind it. `delay` is passed
    // to the base dialog unchanged. `indefinite` picks the bar kind, which decides whether the
    // delayed show waits on the position (see DelayedShowDependsOnTheBar).
    TestProgressDlg(bool indefinite, std::uint32_t delay, int templateId = tui::kTemplateProgress)
        : tui::ProgressDlg_t(indefinite, delay, templateId, nullptr, nullptr) {}
    // Counts OnFinish calls. The tests expect 0 while the dialog is still open, and exactly 1 once
    // it has ended by OK, Escape or the close box.
    int finished = 0;

protected:
    void OnFinish() override { ++finished; }
};

// Runs the dialog modally while `during` acts on it from the event loop; returns the result.
int RunWith(QDialog& dialog, std::function<void()> during) {
    // The zero-delay timer fires only after exec() has entered its event loop, so `during` acts on
    // a shown, modal dialog. Both timers are children of the dialog, so they go with it. The 10 s
    // guard is armed inside, so it counts from the start of the loop. It ends the dialog with 99,
    // a result no test expects.
    QTimer::singleShot(0, &dialog, [&dialog, during] {
        // A test that does not end the dialog has it ended later, so nothing hangs.
        QTimer::singleShot(10000, &dialog, [&dialog] { dialog.done(99); });
        during();
    });
    // exec() returns only when something in `during`, or the guard, ends the dialog.
    return dialog.exec();
}

TEST(StripeFramesTest, PatternGeometryAndRepeat) {
    // 60 pixels wide: 60 / 26 + 2 = 4 stripes of 13 lines, the first at left + frame - 26.
    const auto lines = tui::StripeLines(10, 2, 60, 8, 3);
    // The arguments read as left 10, top 2, width 60, height 8, frame 3. That gives 60 / 26 + 2 =
    // 4 stripes of 13 lines each, 52 lines in all.
    ASSERT_EQ(lines.size(), 4u * 13u);
    // The first line runs from x = 10 + 3 - 26 = -13 at the top down to x = -5 at y = 2 + 8 = 10:
    // a diagonal as wide as the bar is high.
    EXPECT_EQ(lines.front(), (tui::StripeLine_t{10 + 3 - 26, 2, 10 + 3 - 26 + 8, 10}));
    EXPECT_EQ(lines[12], (tui::StripeLine_t{-13 + 12, 2, -13 + 12 + 8, 10}));
    // The next stripe starts one period, 26 pixels, after the first.
    EXPECT_EQ(lines[13].x1, lines[0].x1 + 26);
    // A zero width draws nothing, not the two stripes that 0 / 26 + 2 would give.
    EXPECT_TRUE(tui::StripeLines(0, 0, 0, 8, 0).empty());

    // 26 ticks bring the counter back: the pattern repeats every 650 ms.
    int frame = 0;
    // The frame counter must reach 0 on the 26th tick and on no earlier one.
    for (int tick = 0; tick < tui::kStripeFrames; ++tick) {
        frame = tui::NextStripeFrame(frame);
        EXPECT_EQ(frame == 0, tick == tui::kStripeFrames - 1);
    }
    // 26 frames of 25 ms each make the 650 ms period.
    EXPECT_EQ(tui::kStripeFrames * static_cast<int>(tui::kStripeTickMs), 650);
}

TEST(IndefiniteProgressCtrlTest, TicksOnlyWhileRunningAndPaints) {
    tui::IndefiniteProgressCtrl_t bar;
    bar.resize(120, 14);
    EXPECT_TRUE(bar.IsRunning());
    // A running bar advances one frame per Tick, here from 0 to 1.
    bar.Tick();
    EXPECT_EQ(bar.Frame(), 1);
    bar.SetRunning(false);
    // A stopped bar ignores Tick, so the frame stays at 1.
    bar.Tick();
    EXPECT_EQ(bar.Frame(), 1);
    bar.SetRunning(true);
    // The timer drives it on its own.
    EXPECT_TRUE(WaitFor([&] { return bar.Frame() > 3; }));
    const QImage picture = bar.grab().toImage();
    EXPECT_FALSE(picture.isNull());
    // Stripes in the highlight colour are drawn.
    const QRgb highlight = bar.palette().color(QPalette::Highlight).rgb();
    bool striped = false;
    // The scan stops at the first pixel in the highlight colour. It covers row 7, the middle of
    // the 14-pixel bar, and leaves out the first and last columns.
    for (int x = 1; x < picture.width() - 1 && !striped; ++x) {
        striped = picture.pixel(x, 7) == highlight;
    }
    EXPECT_TRUE(striped);
}

TEST(ProgressDlgTest, TemplatesAndStartTexts) {
    const struct {
        int templateId;
        bool button;
    } cases[] = {{tui::kTemplateProgress, true},
                 {tui::kTemplateProgressNoButton, false},
                 {tui::kTemplateProgressCompact, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.templateId);
        // Only the compact template is built with an indefinite bar. A delay of 0 shows each
        // dialog at once.
        TestProgressDlg dlg(c.templateId == tui::kTemplateProgressCompact, 0, c.templateId);
        RunWith(dlg, [&] {
            EXPECT_EQ(Control<QLabel>(dlg, 5883)->text(), QStringLiteral("Initializing..."));
            EXPECT_TRUE(Control<QLabel>(dlg, 5882)->text().isEmpty());
            EXPECT_TRUE(Control<QLabel>(dlg, 5881)->text().isEmpty());
            // At start, focus rests on the empty label, not on a button.
            EXPECT_EQ(dlg.focusWidget(), Control<QLabel>(dlg, 5881));
            EXPECT_NE(Control<QProgressBar>(dlg, 5880), nullptr);
            // Only the full template has the button with ID 2.
            EXPECT_EQ(Control<QPushButton>(dlg, 2) != nullptr, c.button);
            // Closing a dialog that was never marked done gives the Cancel result checked below.
            dlg.Close();
        });
        EXPECT_EQ(dlg.Result(), tui::DialogResult_t::Cancel);
    }
}

TEST(ProgressDlgTest, DelayedShowDependsOnTheBar) {
    const struct {
        bool indefinite;
        std::uint32_t position;
        bool shows;
    } cases[] = {{false, 60, false}, {false, 10, true}, {true, 80, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        TestProgressDlg dlg(c.indefinite, 300);
        // Starting at true makes the check below fail if `during` never ran.
        bool shownEarly = true;
        bool shownLater = false;
        RunWith(dlg, [&] {
            shownEarly = dlg.IsOnScreen();
            dlg.SetPosition(c.position);
            // qWait keeps the event loop running, so the 300 ms show delay can fire.
            QTest::qWait(600);
            shownLater = dlg.IsOnScreen();
            dlg.Close();
        });
        EXPECT_FALSE(shownEarly);
        EXPECT_EQ(shownLater, c.shows);
        EXPECT_EQ(dlg.Result(), tui::DialogResult_t::Cancel);
    }
}

TEST(ProgressDlgTest, CancelButtonLockHideAndDone) {
    TestProgressDlg dlg(false, 0);
    const int result = RunWith(dlg, [&] {
        auto* button = Control<QPushButton>(dlg, 2);
        dlg.HideCancel();
        // A second HideCancel must be harmless.
        dlg.HideCancel();
        EXPECT_FALSE(button->isVisible());
        // With the button hidden, Escape is ignored and the dialog stays open.
        QTest::keyClick(&dlg, Qt::Key_Escape);  // locked: ignored
        EXPECT_TRUE(dlg.isVisible());
        dlg.ShowCancel();
        EXPECT_TRUE(button->isVisible());
        // Locking disables the button, so the Escape that follows is ignored as well.
        dlg.LockCancel();
        EXPECT_FALSE(button->isEnabled());
        QTest::keyClick(&dlg, Qt::Key_Escape);
        dlg.UnlockCancel();
        // Before MarkDone, Return neither ends the dialog nor runs OnFinish.
        QTest::keyClick(&dlg, Qt::Key_Return);  // not done: Enter does nothing
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.finished, 0);
        // MarkDone relabels the button as OK and moves focus to it. Clicking it then accepts the
        // dialog and runs OnFinish once.
        dlg.MarkDone();
        EXPECT_EQ(button->text(), QStringLiteral("OK"));
        EXPECT_EQ(dlg.focusWidget(), button);
        QTest::mouseClick(button, Qt::LeftButton);
    });
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(dlg.finished, 1);
    EXPECT_EQ(dlg.Result(), tui::DialogResult_t::Ok);
}

TEST(ProgressDlgTest, EscapeAndCloseBoxCancel) {
    // Escape and the window's close event must both reject the dialog and run OnFinish exactly
    // once.
    for (const bool escape : {true, false}) {
        TestProgressDlg dlg(false, 0);
        const int result = RunWith(dlg, [&] {
            if (escape) {
                QTest::keyClick(&dlg, Qt::Key_Escape);
            } else {
                dlg.close();
            }
        });
        EXPECT_EQ(result, QDialog::Rejected);
        EXPECT_EQ(dlg.finished, 1);
    }
}

TEST(CallServerTest, TasksRunInOrderAndAreDroppedWithTheServer) {
    // A non-copyable value whose destructor bumps a shared counter. That shows when the last
    // reference held by a posted task is destroyed.
    struct Flag {
        explicit Flag(std::shared_ptr<std::atomic<int>> d) : dropped(std::move(d)) {}
        Flag(const Flag&) = delete;
        Flag& operator=(const Flag&) = delete;
        ~Flag() { ++*dropped; }
        std::shared_ptr<std::atomic<int>> dropped;
    };
    auto server = std::make_unique<gui::CallServer_t>();
    // The thread handle is used after the server is gone, below.
    const auto thread = server->Thread();
    std::vector<int> ran;
    ASSERT_TRUE(thread->Post([&] { ran.push_back(1); }));
    ASSERT_TRUE(thread->Post([&] { ran.push_back(2); }));
    // Tasks run away from the test thread, so the test waits for both and then checks they ran in
    // posting order.
    EXPECT_TRUE(WaitFor([&] { return ran.size() == 2; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    // Queued when the server goes: deleted unrun; afterwards nothing is taken.
    auto dropped = std::make_shared<std::atomic<int>>(0);
    auto flag = std::make_shared<Flag>(dropped);
    ASSERT_TRUE(thread->Post([&ran, flag] { ran.push_back(3); }));
    // Dropping the local reference leaves the queued task holding the only one. Its deletion
    // therefore shows in `dropped`.
    flag.reset();
    server.reset();
    // One destruction by the time reset returns means the queued task was deleted with the server.
    EXPECT_EQ(*dropped, 1);
    // Once the server is gone, Post returns false and takes no task.
    EXPECT_FALSE(thread->Post([&] { ran.push_back(4); }));
    // Handling pending events lets a task that slipped through show in `ran` before the size
    // check.
    QCoreApplication::processEvents();
    EXPECT_EQ(ran.size(), 2u);
}

}  // namespace
