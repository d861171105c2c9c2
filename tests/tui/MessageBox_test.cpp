/*
 * Tests how a worker thread's message box reaches the UI thread and how its answer or a stop comes
 * back. The worker shows the box through ProxyMessageBox_t over a UI access point. The call waits
 * in a ManualLoop_t queue until the test runs it with RunOne, and then ProgressDlgServer_t hands
 * it to the scripted front end. A hook in that front end runs while the box is shown, so a test
 * can inspect or stop the worker at that moment.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "dio/Exception.h"
#include "dio/UIAccessPoint.h"
#include "dio/support/ManualLoop.h"
#include "thr/Event.h"
#include "tui/MessageBox.h"
#include "tui/ProgressDlgModel.h"
#include "tui/ProgressDlgServer.h"
#include "tui/ProxyMessageBox.h"

namespace {

using namespace std::chrono_literals;

// The front end's box: answers with a fixed code and runs a hook while "modal".
class ScriptedBoxes_t : public tui::MessageBoxFrontEndIntf_t {
public:
    std::int32_t answer = tui::kIdNo;
    std::function<void()> whileShown;
    std::string text;
    std::uint32_t type = 0;
    std::uint32_t helpId = 0;
    std::int32_t ShowMessageBox(const std::string& t, std::uint32_t ty, std::uint32_t h) override {
        text = t;
        type = ty;
        helpId = h;
        if (whileShown) {
            whileShown();
        }
        return answer;
    }
};

// Stands in for the server's fatal-error reference; each call throws.
class NoFatal_t : public dio::ReferenceIntf_t {
public:
    void Call(dio::Stack_t&) override { throw dio::Exception_t(GLO_HERE); }
    void CallSecondary(dio::Stack_t&) override { throw dio::Exception_t(GLO_HERE); }
};

struct Ui {
    std::shared_ptr<testing_support::ManualLoop_t> loop =
        std::make_shared<testing_support::ManualLoop_t>();
    tui::ProgressDlgModel_t dlg{false};
    ScriptedBoxes_t boxes;
    NoFatal_t fatal;
    tui::ProgressDlgServer_t server{loop, dlg, boxes, fatal};
};

enum class Outcome { Answered, Continued, Terminated, Failed };

// A worker that asks one question (or shows one box without waiting).
class Asker {
public:
    Asker(const dio::UIWindowPtr_t& window, bool wait)
        : stop_(true, false), result_(promise_.get_future().share()) {
        auto ap = std::make_unique<dio::UIAccessPoint_t>(window, dio::kCallMessage, stop_);
        // The access point is moved into the thread, which is started only after every member is
        // built.
        thread_ = std::thread([this, ap = std::move(ap), wait] {
            Outcome o = Outcome::Failed;
            try {
                tui::ProxyMessageBox_t box(*ap);
                if (wait) {
                    answer = box.Show("Erase the map data?", tui::kMbWarningYesNo, 77);
                    o = Outcome::Answered;
                } else {
                    box.ShowAndContinue("Note", tui::kMbWarning, 0);
                    o = Outcome::Continued;
                }
            } catch (const glo::Terminate_t&) {
                o = Outcome::Terminated;
            } catch (...) {
            }
            promise_.set_value(o);
        });
    }
    ~Asker() { thread_.join(); }
    void Stop() { stop_.Set(); }
    // Returns nothing if the worker has not finished within the wait.
    std::optional<Outcome> Result(std::chrono::milliseconds wait = 5000ms) {
        if (result_.wait_for(wait) != std::future_status::ready) {
            return std::nullopt;
        }
        return result_.get();
    }
    std::int32_t answer = 0;

private:
    thr::Event_t stop_;
    std::promise<Outcome> promise_;
    std::shared_future<Outcome> result_;
    std::thread thread_;
};

TEST(MessageBoxTest, WorkerGetsTheOperatorsAnswer) {
    Ui ui;
    ui.boxes.answer = tui::kIdYes;
    Asker a(ui.server.Window(), true);
    // The worker's call sits in the loop's queue until RunOne delivers it; only then is the box
    // shown.
    ASSERT_TRUE(ui.loop->RunOne());
    EXPECT_EQ(a.Result(), Outcome::Answered);
    EXPECT_EQ(a.answer, tui::kIdYes);
    EXPECT_EQ(ui.boxes.text, "Erase the map data?");
    EXPECT_EQ(ui.boxes.type, 308u);
    EXPECT_EQ(ui.boxes.helpId, 77u);
}

TEST(MessageBoxTest, ShowAndContinueDoesNotWaitForTheBox) {
    Ui ui;
    std::optional<Asker> a;
    std::optional<Outcome> seenWhileShown;
    // The hook runs while the box is still shown, so a Continued result seen here proves the
    // worker did not wait for it.
    ui.boxes.whileShown = [&] { seenWhileShown = a->Result(); };
    a.emplace(ui.server.Window(), false);
    ASSERT_TRUE(ui.loop->RunOne());
    EXPECT_EQ(seenWhileShown, Outcome::Continued);
}

TEST(MessageBoxTest, StopWhileTheBoxIsShownTerminatesTheWorkerAtOnce) {
    Ui ui;
    std::optional<Asker> a;
    std::optional<Outcome> seenWhileShown;
    ui.boxes.whileShown = [&] {
        // Stopping while the box is shown must end the worker with Terminate_t before the box
        // returns, so answer keeps its initial 0.
        a->Stop();
        seenWhileShown = a->Result();
    };
    a.emplace(ui.server.Window(), true);
    ASSERT_TRUE(ui.loop->RunOne());
    EXPECT_EQ(seenWhileShown, Outcome::Terminated);
    EXPECT_EQ(a->answer, 0);
}

TEST(MessageBoxTest, RefRefusesOtherMethods) {
    ScriptedBoxes_t boxes;
    tui::MessageBox_t box(boxes);
    tui::MessageBoxRef_t ref(box);
    dio::Stack_t s;
    s.PushString("x");
    s.PushValue<std::uint32_t>(0);
    s.PushValue<std::uint32_t>(0);
    // The last word pushed selects the method; method 2 is refused before any box is shown.
    s.PushValue<std::uint32_t>(2);
    EXPECT_THROW(ref.Call(s), dio::Exception_t);
    EXPECT_TRUE(boxes.text.empty());
}

}  // namespace
