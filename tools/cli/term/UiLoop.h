#pragma once
// The UI loop of cardwright-cli: runs on the main thread and executes, in order, the
// tasks workers post to it (their cross-thread calls). Ctrl-C (and SIGTERM, SIGHUP) becomes an
// interrupt the loop hands to its interrupt handler (the progress display's cancel request).

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "dio/UIWindow.h"
#include "thr/Event.h"

namespace term {

class UiLoop_t : public dio::UIThreadIntf_t {
public:
    UiLoop_t();
    ~UiLoop_t() override;
    UiLoop_t(const UiLoop_t&) = delete;
    UiLoop_t& operator=(const UiLoop_t&) = delete;

    // From any thread. False once the loop is closed.
    bool Post(std::function<void()> task) override;

    // Runs tasks on the calling thread until Quit. Exceptions of a task go to the
    // caller; the loop can be run again afterwards.
    void Run();
    // From any thread: Run returns after the task it is running.
    void Quit();
    // Takes no more tasks; the ones still queued are dropped, which completes their
    // calls as undelivered.
    void Close();

    // Called on the loop's thread when SIGINT, SIGTERM or SIGHUP arrived while Run was
    // running (installs their handler for the length of Run). Without a handler the interrupt is
    // ignored.
    void SetInterruptHandler(std::function<void()> handler);
    // Set (and left set) when SIGINT, SIGTERM or SIGHUP arrived while Run was running: what
    // a task that waits, such as a question on the terminal, waits for beside its input.
    const thr::Event_t& Interrupt() const noexcept { return interrupt_; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    bool closed_ = false;
    std::function<void()> onInterrupt_;
    thr::Event_t interrupt_{true, false};
};

}  // namespace term
