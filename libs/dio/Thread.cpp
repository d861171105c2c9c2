/*
 * Runs a worker procedure on a std::thread that shares a Shared_t with its owner: the worker
 * records its end and exit code under the mutex, and the owner's waits block on that flag. The
 * destructor joins a worker that has ended or, after a stop request and a bounded wait, detaches
 * it.
 */
#include "dio/Thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

#include "dio/ExitThread.h"
#include "glo/Exception.h"
#include "thr/ThreadId.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace dio {

// Owned jointly by the Thread_t and its running worker.
struct Thread_t::Shared_t {
    Shared_t(ThreadProc_t proc_, StartRecord_t record_) : proc(proc_), record(std::move(record_)) {}

    // glo::Terminate_t and ExitThread_t end the worker quietly with exit code 0; any other
    // exception leaves the thread function, which ends the process through std::terminate.
    void Run() {
        std::uint32_t code = 0;
        try {
            code = proc(&record);
        } catch (const glo::Terminate_t&) {
        } catch (const ExitThread_t&) {
        }
        {
            // The flag is set under the lock before notifying, so a waiter's predicate cannot miss
            // it.
            const std::lock_guard guard(lock);
            ended = true;
            exitCode = code;
        }
        endedChanged.notify_all();
    }

    bool WaitForEnd(std::uint32_t milliseconds) {
        std::unique_lock guard(lock);
        // thr::kInfinite waits with no limit; any other value is a time-out in milliseconds, and 0
        // only polls.
        if (milliseconds == thr::kInfinite) {
            endedChanged.wait(guard, [this] { return ended; });
            return true;
        }
        return endedChanged.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                     [this] { return ended; });
    }

    ThreadProc_t proc;
    StartRecord_t record;
    std::mutex lock;
    std::condition_variable endedChanged;
    bool ended = false;
    std::uint32_t exitCode = 0;
};

namespace {

StartRecord_t MakeStartRecord(const thr::Event_t& workerEvent, const thr::Event_t& stopEvent,
                              UIWindowPtr_t window, std::uint32_t message, void* userValue,
                              std::shared_ptr<void> keepAlive) {
    // The worker gets its own duplicate of the second event, not a reference to the owner's.
    thr::Event_t workerCopy;
    workerEvent.Duplicate(workerCopy);
    return StartRecord_t{std::move(workerCopy), thr::GetCurrentThreadId(), userValue,
                         UIAccessPoint_t(std::move(window), message, stopEvent),
                         std::move(keepAlive)};
}

}  // namespace

Thread_t::Thread_t(ThreadProc_t proc, UIWindowPtr_t window, std::uint32_t message, void* userValue,
                   bool startSuspended, std::shared_ptr<void> keepAlive)
    : stopEvent_(true, false), secondEvent_(true, false) {
    GLO_ASSERT(proc != nullptr);
    shared_ = std::make_shared<Shared_t>(
        proc, MakeStartRecord(secondEvent_, stopEvent_, std::move(window), message, userValue,
                              std::move(keepAlive)));
    if (!startSuspended) {
        Resume();
    }
}

Thread_t::~Thread_t() {
    try {
        if (!thread_.joinable()) {
            // Never resumed: let the worker see the stop at once and clean up after itself.
            stopEvent_.Set();
            Resume();
        }
        // A zero wait only asks whether the worker has already returned.
        if (shared_->WaitForEnd(0)) {
            thread_.join();
        } else {
            stopEvent_.Set();
            if (shared_->WaitForEnd(kStopWaitMs)) {
                thread_.join();
            }
        }
    } catch (...) {
        // Destruction never fails; a worker we could not reclaim is left to end on its own.
    }
    if (thread_.joinable()) {
        // It keeps its start record and keep-alive value through its own reference.
        thread_.detach();
    }
}

void Thread_t::Resume() {
    // A joinable thread was already started, even if it has since ended, so a worker never runs
    // twice.
    if (thread_.joinable()) {
        return;
    }
    try {
        // The lambda holds its own reference to Shared_t, which keeps the record alive after a
        // detach.
        thread_ = std::thread([shared = shared_] { shared->Run(); });
    } catch (const std::system_error& e) {
        // The std::system_error code is passed on as the last error before raising win::Error_t.
        win::SetLastErrorFromErrno(e.code().value());
        throw win::Error_t(GLO_HERE);
    }
}

bool Thread_t::IsRunning() const {
    return !shared_->WaitForEnd(0);
}

void Thread_t::RequestStop() {
    stopEvent_.Set();
}

bool Thread_t::WaitForEnd(std::uint32_t milliseconds) const {
    return shared_->WaitForEnd(milliseconds);
}

}  // namespace dio
