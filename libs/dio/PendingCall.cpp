/*
 * A mutex guards the state: the UI side moves it from Queued through Serving to Done or Failed,
 * the worker reads it after waking, and Abandon stops any signal.
 */
#include "dio/PendingCall.h"

#include <utility>

namespace dio {

PendingCall_t::PendingCall_t(Stack_t stack) : stack_(std::move(stack)), completion_(false, false) {
    // Points the call's stack at this call's own event, so the served method signals this call.
    stack_.SetCompletion(&completion_);
}

bool PendingCall_t::BeginServing() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State_t::Queued) {
        return false;
    }
    state_ = State_t::Serving;
    return true;
}

void PendingCall_t::Finish(State_t outcome) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Undelivered only ends a call nobody started; the others end the serving.
        const State_t from = outcome == State_t::Undelivered ? State_t::Queued : State_t::Serving;
        if (state_ != from) {
            return;
        }
        state_ = outcome;
    }
    completion_.Set();
}

// Overwrites any state, so a later Finish matches neither Queued nor Serving and sets no event.
void PendingCall_t::Abandon() {
    std::lock_guard<std::mutex> lock(mutex_);
    state_ = State_t::Abandoned;
}

PendingCall_t::State_t PendingCall_t::TakeResult(Stack_t& out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State_t::Done) {
        const bool oneWay = out.OneWay();
        out = std::move(stack_);
        out.SetOneWay(oneWay);
        out.SetCompletion(nullptr);
    }
    return state_;
}

}  // namespace dio
