#pragma once
// How a failure of a card-making run ends it: one place turns what was raised into the
// run's result, the message the operator reads and the facts behind that message, for the
// front ends that say more than the message (the terminal): the system's failure behind
// "Unable to open the data file", or the sizes behind "does not have sufficient space".

#include <cstdint>
#include <exception>
#include <string>

#include "app/Result.h"

namespace app {

struct RunFailure_t {
    std::exception_ptr systemError;  // a failure of the win::Error_t family, or null
    std::uint64_t needed = 0;        // an update too large for the card: its size in bytes
    std::uint64_t available = 0;     // and what the card holds, in bytes
    bool unreadable = false;         // the card could not be read: re-writing it mends it
};

// A failure as the run reports it.
struct ClassifiedFailure_t {
    Result_t result = Result_t::Failed;
    std::string message;
    RunFailure_t facts;
    // Set for a Fatal result: the failure, for the error report.
    std::exception_ptr unexpected;
};

// Classifies `failure` (not null): a cancel (glo::Terminate_t, dio::ExitThread_t, an aborted
// transfer while `cancelled` is set) is Cancelled; a missing or unknown card, a programmer
// that cannot be found or fails, a card that cannot be read or whose bad block table is
// damaged, and a system failure (win::Error_t) or another card failure (usb::Exception_t)
// are Failed, with the run's message for each; anything else is Fatal ("unexpected
// failure", what it says and where it was raised).
ClassifiedFailure_t ClassifyFailure(const std::exception_ptr& failure, bool cancelled);

}  // namespace app
