/*
 * Tests dio::Thread_t, which runs a worker function on its own thread. The worker gets a start
 * record holding the user value, an access point with its stop event, the worker event and the
 * creating thread's id. The checks cover a stop request reaching a worker blocked in a wait, a
 * destructor stopping a running worker, a worker started suspended and resumed, and a worker that
 * ignores the stop and is abandoned after a bounded wait. Most tests also pass their user object
 * as the last, shared argument, which keeps it alive while the worker runs. dio::WindowsError_t is
 * checked for carrying the last error code and its system text.
 */
#include "dio/Thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <vector>

#include "dio/ExitThread.h"
#include "dio/WindowsError.h"
#include "glo/Exception.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits for the stop request the way worker code does and reports that it saw it.
struct StopProbe {
    std::atomic<bool> terminated{false};
    std::atomic<bool> ran{false};
};

// The event waited on is never set, so only the stop event can end the wait, and WaitOrStop
// reports the stop by throwing glo::Terminate_t.
std::uint32_t WaitForStop(dio::StartRecord_t* start) {
    auto* probe = static_cast<StopProbe*>(start->UserValue);
    probe->ran = true;
    const thr::Event_t never(false, false);
    try {
        thr::WaitOrStop(never, start->AccessPoint.StopEvent(), thr::kInfinite);
    } catch (const glo::Terminate_t&) {
        probe->terminated = true;
    }
    return 0;
}

TEST(Thread, StopRequestReachesABlockedWorkerAtOnce) {
    auto probe = std::make_shared<StopProbe>();
    // Compare the true in the resume test, which starts the worker suspended. The shared probe
    // keeps the flags alive for the worker.
    dio::Thread_t thread(&WaitForStop, nullptr, dio::kCallMessage, probe.get(), false, probe);
    EXPECT_TRUE(thread.IsRunning());
    thread.RequestStop();
    // WaitForEnd returns false on timeout, so ASSERT stops the test instead of checking a thread
    // still running.
    ASSERT_TRUE(thread.WaitForEnd(5000));
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(probe->terminated);
}

TEST(Thread, DestroyingARunningWorkerStopsItWithoutTheFullWait) {
    auto probe = std::make_shared<StopProbe>();
    const auto start = Clock::now();
    {
        dio::Thread_t thread(&WaitForStop, nullptr, dio::kCallMessage, probe.get(), false, probe);
        // Spin until the worker is inside its function, so the destructor meets a running thread
        // rather than one not yet started.
        while (!probe->ran) {
            std::this_thread::yield();
        }
    }
    // This is far below the roughly three seconds the destructor gives a worker that ignores the
    // stop, so the stop took effect at once.
    EXPECT_LT(Clock::now() - start, 2000ms);
    EXPECT_TRUE(probe->terminated);
}

struct StartSeen {
    std::atomic<std::uint32_t> creator{0};
    std::atomic<bool> workerEventClear{false};
    std::atomic<std::uint32_t> message{0};
};

std::uint32_t RecordStart(dio::StartRecord_t* start) {
    auto* seen = static_cast<StartSeen*>(start->UserValue);
    // Records whether the worker event exists and is clear at start.
    seen->workerEventClear = start->WorkerEvent.IsValid() && !start->WorkerEvent.Wait(0);
    seen->message = start->AccessPoint.Message();
    // creator stays zero until the function runs, which the resume test checks before calling
    // Resume.
    seen->creator = start->CreatorThreadId;
    return 0;
}

TEST(Thread, SuspendedWorkerRunsOnResumeWithItsStartRecord) {
    auto seen = std::make_shared<StartSeen>();
    dio::Thread_t thread(&RecordStart, nullptr, dio::kCallMessage, seen.get(), true, seen);
    // The pause gives a worker that started too early time to write creator before the check.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(seen->creator.load(), 0u);
    thread.Resume();
    ASSERT_TRUE(thread.WaitForEnd(5000));
    // CreatorThreadId matches gettid on the creating thread.
    EXPECT_EQ(seen->creator.load(), static_cast<std::uint32_t>(::gettid()));
    EXPECT_EQ(seen->message.load(), dio::kCallMessage);
    EXPECT_TRUE(seen->workerEventClear);
}

TEST(Thread, DestroyingAnEndedWorkerNeitherStopsNorWaits) {
    auto seen = std::make_shared<StartSeen>();
    thr::Event_t stopCopy;
    {
        dio::Thread_t thread(&RecordStart, nullptr, dio::kCallMessage, seen.get(), false, seen);
        // The duplicate outlives the Thread_t, so the test can see afterwards whether the
        // destructor set the stop event.
        thread.StopEvent().Duplicate(stopCopy);
        ASSERT_TRUE(thread.WaitForEnd(5000));
    }
    // The worker had already ended, so the destructor did not set the stop event.
    EXPECT_FALSE(stopCopy.Wait(0));
}

// A worker never resumed still gets to free its heap record: it starts with the stop set.
std::uint32_t FreeRecordOnStop(dio::StartRecord_t* start) {
    // Takes ownership of the heap record at once, so it is freed whether the function returns or
    // unwinds.
    std::unique_ptr<std::vector<int>> record(static_cast<std::vector<int>*>(start->UserValue));
    thr::SleepOrStop(start->AccessPoint.StopEvent(), thr::kInfinite);
    return 0;
}

TEST(Thread, NeverResumedWorkerEndsOnDestruction) {
    const auto start = Clock::now();
    {
        dio::Thread_t thread(&FreeRecordOnStop, nullptr, dio::kCallMessage,
                             new std::vector<int>(100), true);
    }
    // The quick end shows the never-resumed worker found the stop set and returned.
    EXPECT_LT(Clock::now() - start, 2000ms);
}

// A worker that ignores the stop request. Everything it touches after its owner is gone
// comes from its start record or the keep-alive value; the test drops its own references
// before releasing it, so a premature free shows up under AddressSanitizer.
struct Stubborn {
    thr::Event_t release;
    thr::Event_t done;
    std::vector<int> data = std::vector<int>(4096, 1);
};

std::atomic<int> stubbornResult{-1};

std::uint32_t IgnoreStop(dio::StartRecord_t* start) {
    auto* stubborn = static_cast<Stubborn*>(start->UserValue);
    // Waits only on release and ignores the stop event. On timeout it returns 1 and leaves
    // stubbornResult at -1.
    if (!stubborn->release.Wait(30000)) {
        return 1;
    }
    // After release, the worker checks that the stop was requested and that the worker event is
    // still clear.
    const bool stopSeen = start->AccessPoint.StopEvent().Wait(0);
    const bool workerEventClear = !start->WorkerEvent.Wait(0);
    const int sum = std::accumulate(stubborn->data.begin(), stubborn->data.end(), 0);
    // -2 means the events were not as expected. Otherwise the sum of the 4096 ones shows that data
    // is still readable.
    stubbornResult = (stopSeen && workerEventClear) ? sum : -2;
    stubborn->done.Set();
    return 0;
}

TEST(Thread, WorkerIgnoringStopIsLeftRunningAfterTheStopWait) {
    thr::Event_t release(true, false);
    thr::Event_t done(true, false);
    const auto start = Clock::now();
    {
        auto stubborn = std::make_shared<Stubborn>();
        // The test keeps its own duplicates of both events, so it can still signal and wait after
        // the Stubborn object's other owners are gone.
        release.Duplicate(stubborn->release);
        done.Duplicate(stubborn->done);
        dio::Thread_t thread(&IgnoreStop, nullptr, dio::kCallMessage, stubborn.get(), false,
                             stubborn);
    }
    const auto waited = Clock::now() - start;
    // The lower bound shows the destructor waited about three seconds before giving up; the upper
    // bound keeps a hang from passing.
    EXPECT_GE(waited, 2900ms);
    EXPECT_LT(waited, 6000ms);
    // The abandoned worker is still blocked on release.
    EXPECT_FALSE(done.Wait(0));

    release.Set();
    ASSERT_TRUE(done.Wait(10000));
    // 4096 shows the data vector was still alive when the abandoned worker read it, held by the
    // keep-alive value alone.
    EXPECT_EQ(stubbornResult.load(), 4096);
}

std::uint32_t ExitQuietly(dio::StartRecord_t*) {
    // Throwing ExitThread_t still ends the thread, and WaitForEnd sees it end.
    throw dio::ExitThread_t();
}

TEST(Thread, QuietExitsEndTheWorker) {
    dio::Thread_t thread(&ExitQuietly, nullptr, dio::kCallMessage, nullptr);
    EXPECT_TRUE(thread.WaitForEnd(5000));
}

TEST(WindowsError, CarriesTheLastErrorAndItsText) {
    win::SetLastError(win::kErrorAccessDenied);
    // Built from a location alone, the error takes the last error set just above.
    const dio::WindowsError_t error(GLO_HERE);
    EXPECT_EQ(error.ErrorCode(), 5u);
    // SubId is the error code as decimal text.
    EXPECT_EQ(error.SubId(), "5");
    // what() equals the system message that GetSystemMessage gives for the code.
    EXPECT_EQ(std::string(error.what()), win::GetSystemMessage(5, 1033));
    EXPECT_FALSE(std::string(error.what()).empty());
    // An explicit code is used instead of the last error.
    EXPECT_EQ(dio::WindowsError_t(GLO_HERE, 995).SubId(), "995");
}

}  // namespace
