#pragma once
// One call in flight between a worker and the UI thread. Both sides share it, so neither
// ever touches memory the other has released: the worker's own stack stays with the
// worker, the UI side works on the copy held here. A worker that stops while its call
// waits marks it abandoned; the UI side then drops it unserved, or, if it is already
// serving it, finishes on this copy and signals nobody.

#include <mutex>

#include "dio/Stack.h"
#include "thr/Event.h"

namespace dio {

class PendingCall_t {
public:
    enum class State_t { Queued, Serving, Done, Failed, Undelivered, Abandoned };

    // Takes the caller's stack; the call gets a completion event of its own (auto-reset),
    // so a late signal of one call can never complete another.
    explicit PendingCall_t(Stack_t stack);

    // UI side. BeginServing is false for an abandoned call, which must then be dropped.
    bool BeginServing();
    Stack_t& ServedStack() noexcept { return stack_; }
    thr::Event_t& CompletionEvent() noexcept { return completion_; }
    // The call ran (Done) or raised on the UI side (Failed), both after BeginServing; or
    // it never reached a server (Undelivered, only before BeginServing, else ignored).
    // The waiting worker is woken unless it has abandoned the call.
    void Finish(State_t outcome);

    // Worker side, after its wait: Abandon when the stop event ended it; otherwise
    // TakeResult moves the results into `out` and tells the outcome.
    void Abandon();
    State_t TakeResult(Stack_t& out);

private:
    std::mutex mutex_;
    State_t state_ = State_t::Queued;
    Stack_t stack_;
    thr::Event_t completion_;
};

}  // namespace dio
