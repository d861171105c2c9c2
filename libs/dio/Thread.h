#pragma once
// A worker thread with a stop request and an access point for calls into the UI thread.
//
// The worker's start record, the duplicated events in it and the keep-alive value are held
// by shared ownership between this object and the running worker. When the owner is
// destroyed it sets the stop event and waits up to kStopWaitMs for the worker to end; a
// worker that does not end in time is detached and keeps all of that alive until its
// procedure returns. Anything else a worker touches must reach it through the keep-alive
// value (or be owned by the worker), never as a pointer into its owner.

#include <cstdint>
#include <memory>
#include <thread>

#include "dio/UIAccessPoint.h"
#include "dio/UIWindow.h"
#include "glo/NonCopyable.h"
#include "thr/Event.h"

namespace dio {

// What the thread procedure receives, by address. It stays valid until the procedure
// returns, even after the owning Thread_t is gone.
struct StartRecord_t {
    // A duplicate of the owner's second event (manual-reset, initially clear).
    thr::Event_t WorkerEvent;
    // The kernel thread id of the thread that created the worker.
    std::uint32_t CreatorThreadId;
    // The caller's value, typically a heap record that the worker frees.
    void* UserValue;
    // The UI server window and message; its stop event duplicates the owner's StopEvent.
    UIAccessPoint_t AccessPoint;
    // Shared data the worker uses; released only when the worker has returned.
    std::shared_ptr<void> KeepAlive;
};

// Returns the worker's exit code (the tool's workers return 0). It must catch its own
// failures: glo::Terminate_t and dio::ExitThread_t that escape end the worker quietly, any
// other exception ends the process.
using ThreadProc_t = std::uint32_t (*)(StartRecord_t* start);

class Thread_t : public glo::NonCopyable_t {
public:
    // How long destruction waits for a stopped worker before it leaves it running.
    static constexpr std::uint32_t kStopWaitMs = 3000;

    // Creates both events and the start record and, unless startSuspended, starts the
    // worker. Throws win::Error_t when an event or the thread cannot be created.
    Thread_t(ThreadProc_t proc, UIWindowPtr_t window, std::uint32_t message, void* userValue,
             bool startSuspended = false, std::shared_ptr<void> keepAlive = {});
    // If the worker has ended: reclaims it. Otherwise sets StopEvent and waits up to
    // kStopWaitMs, then leaves a worker that is still running to end on its own. A worker
    // that was never resumed is started with StopEvent already set, so that it can free its
    // user value. Never throws.
    virtual ~Thread_t();

    // Starts a worker created suspended; does nothing once it runs. Throws win::Error_t.
    void Resume();
    // True until the thread procedure has returned (a suspended worker is running).
    bool IsRunning() const;
    // Sets StopEvent; it never returns to clear.
    void RequestStop();
    // True when the worker has ended within the time given (thr::kInfinite waits for ever).
    bool WaitForEnd(std::uint32_t milliseconds) const;

    const thr::Event_t& StopEvent() const noexcept { return stopEvent_; }

private:
    struct Shared_t;

    thr::Event_t stopEvent_;
    thr::Event_t secondEvent_;
    std::shared_ptr<Shared_t> shared_;
    std::thread thread_;
};

}  // namespace dio
