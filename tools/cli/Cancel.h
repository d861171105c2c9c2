#pragma once
// Ctrl-C (SIGINT), SIGTERM and SIGHUP as a cancel request: while an object of this class lives, the
// signals only set the given event (a write to its eventfd, which is safe in a signal
// handler); the running card operation sees the event after its next programmer request
// and ends as cancelled. The former handlers come back when the object goes.

#include "thr/Event.h"

namespace cli {

class CancelOnSignal_t {
public:
    explicit CancelOnSignal_t(const thr::Event_t& cancel);
    ~CancelOnSignal_t();
    CancelOnSignal_t(const CancelOnSignal_t&) = delete;
    CancelOnSignal_t& operator=(const CancelOnSignal_t&) = delete;

    // True when a signal arrived.
    static bool Interrupted() noexcept;
};

}  // namespace cli
