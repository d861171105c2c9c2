/*
 * Tests for thr::Event_t and its wait helpers. They cover manual against auto-reset behaviour,
 * timeouts, and Duplicate giving a second handle to the same event. They also cover setting an
 * event from a signal handler through a SignalSetter_t, errors from an empty holder, the order and
 * consumption of WaitForAny, stop events that end each kind of blocking wait with Terminate_t, and
 * tick differences across a 32-bit wrap. As the tests use it, the constructor takes (manual reset,
 * initially set).
 */
#include "thr/Event.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "glo/Exception.h"
#include "thr/Tick.h"

namespace {

using namespace std::chrono_literals;

TEST(Event, ManualResetStaysSignalledUntilReset) {
    thr::Event_t event(true, false);
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    // A signalled manual event returns at once even for an infinite wait.
    EXPECT_TRUE(event.Wait(thr::kInfinite));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
    EXPECT_TRUE(thr::Event_t(true, true).Wait(0));
}

TEST(Event, AutoResetWaitConsumesAllPendingSets) {
    thr::Event_t event(false, true);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
    // Two Sets before a wait leave one signal: the first Wait takes it and the next finds none.
    event.Set();
    event.Set();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
}

TEST(Event, WaitTimesOutAfterAboutTheTimeGiven) {
    thr::Event_t event(true, false);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.Wait(50));
    // Only a lower bound, so a slow machine cannot fail the test.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
}

TEST(Event, DuplicateSharesTheEventButNotTheHandle) {
    for (const bool manual : {true, false}) {
        thr::Event_t copy;
        {
            thr::Event_t original(manual, false);
            original.Duplicate(copy);
            EXPECT_NE(copy.Handle(), original.Handle());
            EXPECT_EQ(copy.IsManualReset(), manual);
            // Set just before the original is destroyed; the copy must still see it. An auto-reset
            // copy loses the signal on its first Wait.
            original.Set();
        }
        EXPECT_TRUE(copy.Wait(0));
        EXPECT_EQ(copy.Wait(0), manual);
    }
}

// Global, because the signal handler cannot reach local state; each loop pass assigns it.
thr::Event_t::SignalSetter_t signalSetter;

extern "C" void SetFromSignal(int) {
    signalSetter.Set();
}

// A check without waiting trusts a hint kept beside the kernel counter: every way of setting
// the event (Set on any holder, a signal handler) must reach it, and a wait in another thread
// must see the kernel counter as before.
TEST(Event, EveryWayOfSettingIsSeenByACheckWithoutWaiting) {
    for (const bool manual : {true, false}) {
        thr::Event_t event(manual, false);
        thr::Event_t copy;
        event.Duplicate(copy);
        EXPECT_FALSE(event.Wait(0));
        EXPECT_FALSE(copy.TryAcquire());

        copy.Set();
        EXPECT_TRUE(event.Wait(0));
        event.Reset();
        EXPECT_FALSE(copy.Wait(0));

        signalSetter = event.SignalSetter();
        struct sigaction action {
        }, former{};
        action.sa_handler = &SetFromSignal;
        sigemptyset(&action.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &action, &former), 0);
        ASSERT_EQ(raise(SIGUSR1), 0);
        sigaction(SIGUSR1, &former, nullptr);
        // Both handles name one event, so whichever index WaitForAny returns, an auto-reset signal
        // is consumed for both.
        EXPECT_TRUE(thr::WaitForAny({&copy, &event}, 0) != thr::kWaitTimeout);
        EXPECT_EQ(copy.Wait(0), manual);  // an auto-reset signal was taken by the wait above

        event.Reset();
        // The waiter blocks in the kernel on the copy's handle; a Set through the other handle 20
        // ms later must wake it.
        auto waiter = std::async(std::launch::async, [&] { return copy.Wait(5000); });
        std::this_thread::sleep_for(20ms);
        event.Set();
        EXPECT_TRUE(waiter.get());
    }
}

// A default-constructed holder has no event behind it.
TEST(Event, UseOfAnEmptyHolderRaisesError) {
    thr::Event_t empty;
    EXPECT_THROW(empty.Set(), glo::Exception_t);
    EXPECT_THROW(static_cast<void>(empty.Wait(0)), glo::Exception_t);
    thr::Event_t target;
    EXPECT_THROW(empty.Duplicate(target), glo::Exception_t);
}

TEST(WaitForAny, ReturnsLowestSignalledIndexAndConsumesOnlyThatOne) {
    // a is unset while b and c are set. Each call takes only the lowest signalled one, so c is
    // still set for the second call.
    thr::Event_t a(false, false), b(false, true), c(false, true);
    EXPECT_EQ(thr::WaitForAny({&a, &b, &c}, 0), 1u);
    EXPECT_EQ(thr::WaitForAny({&a, &b, &c}, 0), 2u);
    EXPECT_EQ(thr::WaitForAny({&a, &b, &c}, 0), thr::kWaitTimeout);
    a.Set();
    EXPECT_EQ(thr::WaitForAny({&a, &b}, 10), 0u);
}

TEST(WaitForAny, OneAutoResetSignalWakesExactlyOneOfTwoWaiters) {
    thr::Event_t event(false, false);
    std::atomic<int> woken{0};
    auto waiter = [&] {
        // The 400 ms limit lets the waiter left unwoken return false, so both threads can be
        // joined.
        if (event.Wait(400)) {
            ++woken;
        }
    };
    std::thread t1(waiter), t2(waiter);
    std::this_thread::sleep_for(50ms);
    event.Set();
    t1.join();
    t2.join();
    EXPECT_EQ(woken.load(), 1);
}

TEST(WaitOrStop, StopWinsOverASignalledEvent) {
    thr::Event_t stop(true, true), ready(true, true);
    // Stop is checked first, so it throws even though ready is signalled.
    EXPECT_THROW(static_cast<void>(thr::WaitOrStop(ready, stop, 0)), glo::Terminate_t);
    stop.Reset();
    EXPECT_TRUE(thr::WaitOrStop(ready, stop, 0));
    // Stop, now reset, is index 0 and not signalled, so ready at index 1 is returned.
    EXPECT_EQ(thr::WaitForAnyOrStop(stop, {&stop, &ready}, 0), 1u);
    ready.Reset();
    EXPECT_EQ(thr::WaitForAnyOrStop(stop, {&ready}, 10), thr::kWaitTimeout);
}

// Every kind of blocking wait a worker makes must end with Terminate_t as soon as its stop
// event is set, however long it was asked to wait.
TEST(WaitOrStop, StopRequestReachesAWorkerBlockedInAnyWait) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    thr::Event_t never(false, false);
    const std::function<void(const thr::Event_t&)> waits[] = {
        [&](const thr::Event_t& stop) { thr::WaitOrStop(never, stop, thr::kInfinite); },
        [&](const thr::Event_t& stop) {
            thr::WaitForAnyOrStop(stop, {&never, &never}, 600000);
        },
        [&](const thr::Event_t& stop) { thr::SleepOrStop(stop, thr::kInfinite); },
        [&](const thr::Event_t& stop) {
            thr::WaitForDescriptorOrStop(pipeFds[0], POLLIN, stop, thr::kInfinite);
        },
    };
    for (const auto& wait : waits) {
        thr::Event_t stop(true, false);
        std::atomic<bool> entered{false};
        auto result = std::async(std::launch::async, [&] {
            entered = true;
            try {
                wait(stop);
            } catch (const glo::Terminate_t&) {
                return true;
            }
            return false;
        });
        // Waits until the thread has started, and the 20 ms sleep lets it get into the wait, so
        // the stop reaches a wait that is already blocked.
        while (!entered) {
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(20ms);
        const auto start = std::chrono::steady_clock::now();
        stop.Set();
        ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(result.get());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(WaitForDescriptorOrStop, ReportsReadinessOrTimeOut) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    thr::Event_t stop(true, false);
    // Returns 0 when the time runs out with nothing to read; after the write it returns the ready
    // events, POLLIN among them.
    EXPECT_EQ(thr::WaitForDescriptorOrStop(pipeFds[0], POLLIN, stop, 10), 0);
    ASSERT_EQ(::write(pipeFds[1], "x", 1), 1);
    EXPECT_TRUE(thr::WaitForDescriptorOrStop(pipeFds[0], POLLIN, stop, 10) & POLLIN);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(Tick, DifferencesAreRightAcrossAWrap) {
    struct Case {
        std::uint32_t earlier, later, span;
    };
    const Case cases[] = {
        {1000u, 1500u, 500u},
        {0xFFFFFF00u, 0x00000100u, 0x200u},
        {0xFFFFFFFFu, 0u, 1u},
        {5u, 5u, 0u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(thr::TicksBetween(c.earlier, c.later), c.span) << c.earlier << " " << c.later;
    }
    const std::uint32_t before = thr::GetTickCount();
    thr::Sleep(20);
    EXPECT_GE(thr::TicksBetween(before, thr::GetTickCount()), 20u);
}

}  // namespace
