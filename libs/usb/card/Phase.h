#pragma once
// The phases of a card-making run, as kept in its phased progress record. Each phase counts
// in its own unit from 0 to its own total.

#include <cstdint>

namespace usb {

enum class Phase_t : std::uint32_t {
    Initializing = 0,       // no unit (total 0)
    BuildingUpdate = 4,     // input files
    ErasingCard = 5,        // blocks
    TransferringData = 10,  // bytes
    ReadingCard = 11,       // bytes
    CheckingBlank = 12,     // bytes
    VerifyingCard = 13,     // bytes
    Finished = 15,          // no unit (total 0)
};

}  // namespace usb
