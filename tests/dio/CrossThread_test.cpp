#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "dio/Exception.h"
#include "dio/LocalAccessPoint.h"
#include "dio/RemoteReference.h"
#include "dio/ServerWindow.h"
#include "dio/UIAccessPoint.h"
#include "dio/UIServer.h"
#include "dio/WindowsError.h"
#include "dio/support/ManualLoop.h"
#include "thr/Event.h"

namespace {

using namespace std::chrono_literals;
using testing_support::ManualLoop_t;

// What ended a worker's call.
enum class Outcome { Returned, Terminated, DioError, WindowsError, Other };

// Runs `body` on the UI thread when called; echoes like a served object (method 0).
class ProbeRef_t : public dio::ReferenceIntf_t {
public:
    std::function<void(dio::Stack_t&)> body;
    std::atomic<int> calls{0};

    void Call(dio::Stack_t& s) override {
        ++calls;
        const auto method = s.PopValue<std::uint32_t>();
        if (body) {
            body(s);
        }
        if (!s.OneWay()) {
            s.PushValue<std::uint32_t>(method);
        }
    }
    void CallSecondary(dio::Stack_t& s) override { Call(s); }
};

// The UI side: one served object at kProgressDlgId behind a server window.
struct UiSide {
    std::shared_ptr<ManualLoop_t> loop = std::make_shared<ManualLoop_t>();
    ProbeRef_t probe;
    dio::LocalAccessPoint_t local;
    std::optional<dio::UIServer_t> server;
    std::shared_ptr<dio::ServerWindow_t> window;

    UiSide() {
        local.Register(dio::kProgressDlgId, probe);
        server.emplace(local);
        window = std::make_shared<dio::ServerWindow_t>(loop, *server);
    }
};

// A worker that makes one call to `id` and records how it ended.
class Worker {
public:
    Worker(const dio::UIWindowPtr_t& window, dio::ObjectId id, bool oneWay = false)
        : stop_(true, false), result_(outcome_.get_future().share()) {
        auto ap = std::make_unique<dio::UIAccessPoint_t>(window, dio::kCallMessage, stop_);
        thread_ = std::thread([this, ap = std::move(ap), id, oneWay] {
            Outcome o = Outcome::Other;
            try {
                dio::RemoteReference_t ref(id, *ap);
                dio::Stack_t s;
                s.SetOneWay(oneWay);
                s.PushValue<std::uint32_t>(0);
                ref.Call(s);
                o = Outcome::Returned;
            } catch (const glo::Terminate_t&) {
                o = Outcome::Terminated;
            } catch (const dio::WindowsError_t&) {
                o = Outcome::WindowsError;
            } catch (const dio::Exception_t&) {
                o = Outcome::DioError;
            } catch (...) {
            }
            outcome_.set_value(o);
        });
    }
    ~Worker() { Join(); }

    void Stop() { stop_.Set(); }
    // The outcome, or nullopt when the worker has not ended within `wait`.
    std::optional<Outcome> Result(std::chrono::milliseconds wait = 5000ms) {
        if (result_.wait_for(wait) != std::future_status::ready) {
            return std::nullopt;
        }
        return result_.get();
    }
    void Join() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    thr::Event_t stop_;
    std::promise<Outcome> outcome_;
    std::shared_future<Outcome> result_;
    std::thread thread_;
};

TEST(CrossThreadTest, CallRunsOnTheUiThreadAndReturnsResults) {
    UiSide ui;
    const auto uiThread = std::this_thread::get_id();
    std::thread::id servedOn;
    ui.probe.body = [&](dio::Stack_t& s) {
        servedOn = std::this_thread::get_id();
        EXPECT_TRUE(s.IsEmpty());
    };
    Worker w(ui.window, dio::kProgressDlgId);
    ASSERT_TRUE(ui.loop->RunOne());
    EXPECT_EQ(w.Result(), Outcome::Returned);
    EXPECT_EQ(servedOn, uiThread);
}

TEST(CrossThreadTest, UnregisteredObjectIdRaisesOnTheServingSide) {
    UiSide ui;
    Worker w(ui.window, {9, 1});
    EXPECT_THROW(ui.loop->RunOne(), dio::Exception_t);
    // The worker is told too instead of waiting for ever.
    EXPECT_EQ(w.Result(), Outcome::DioError);
}

TEST(CrossThreadTest, StopWhileTheUiThreadIsInsideAModalBoxTerminatesAtOnce) {
    UiSide ui;
    std::optional<Worker> w;
    std::optional<Outcome> seenInside;
    ui.probe.body = [&](dio::Stack_t& s) {
        // Modal on the UI thread: the operator aborts, the worker must not wait for us.
        w->Stop();
        seenInside = w->Result();
        s.PushValue<std::uint32_t>(6);  // a result nobody will read
    };
    w.emplace(ui.window, dio::kProgressDlgId);
    ASSERT_TRUE(ui.loop->RunOne());
    EXPECT_EQ(seenInside, Outcome::Terminated);
}

TEST(CrossThreadTest, CallOfAStoppedWorkerIsDroppedUnserved) {
    UiSide ui;
    {
        Worker w(ui.window, dio::kProgressDlgId);
        while (ui.loop->Pending() == 0) {
            std::this_thread::sleep_for(1ms);
        }
        w.Stop();
        EXPECT_EQ(w.Result(), Outcome::Terminated);
    }  // the worker, its stack and access point are gone
    ASSERT_TRUE(ui.loop->RunOne());
    EXPECT_EQ(ui.probe.calls.load(), 0);
}

TEST(CrossThreadTest, CallQueuedForAServerThatIsGoneFailsTheWorker) {
    UiSide ui;
    Worker w(ui.window, dio::kProgressDlgId);
    while (ui.loop->Pending() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    ui.server.reset();
    ASSERT_TRUE(ui.loop->RunOne());
    EXPECT_EQ(w.Result(), Outcome::WindowsError);

    // A fresh server: a call the loop drops unrun when it closes fails its worker too,
    // and so does a call posted to a closed loop.
    ui.server.emplace(ui.local);
    ui.window = std::make_shared<dio::ServerWindow_t>(ui.loop, *ui.server);
    Worker dropped(ui.window, dio::kProgressDlgId);
    while (ui.loop->Pending() == 0) {
        std::this_thread::sleep_for(1ms);
    }
    ui.loop->Close();
    EXPECT_EQ(dropped.Result(), Outcome::WindowsError);
    Worker late(ui.window, dio::kProgressDlgId);
    EXPECT_EQ(late.Result(), Outcome::WindowsError);
    EXPECT_EQ(ui.probe.calls.load(), 0);
}

TEST(CrossThreadTest, OneWayCallLetsTheWorkerGoOnBeforeTheWorkIsDone) {
    UiSide ui;
    std::optional<Worker> w;
    std::optional<Outcome> seenInside;
    ui.probe.body = [&](dio::Stack_t& s) {
        EXPECT_TRUE(s.IsEmpty());
        s.Completion()->Set();
        seenInside = w->Result();
    };
    w.emplace(ui.window, dio::kProgressDlgId, /*oneWay=*/true);
    ASSERT_TRUE(ui.loop->RunOne());
    EXPECT_EQ(seenInside, Outcome::Returned);
}

}  // namespace
