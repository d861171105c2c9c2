#pragma once
// What a card-making run knows of its failure beyond the message it shows the operator, for
// a front end that says more than that message (the terminal): the system's failure behind
// "Unable to open the data file", or the sizes behind "does not have sufficient space".

#include <cstdint>
#include <exception>

namespace app {

struct RunFailure_t {
    std::exception_ptr systemError;  // a failure of the win::Error_t family, or null
    std::uint64_t needed = 0;        // an update too large for the card: its size in bytes
    std::uint64_t available = 0;     // and what the card holds, in bytes
};

}  // namespace app
