#pragma once
// What the fault layer (usb/device/FaultDriver.h) does to one programmer, and what it has done so
// far. Counts of 0 switch a fault off.

#include <cstdint>

namespace usb {

struct FaultPlan_t {
    double ReadDisturbRate = 0;       // chance per page read that one bit of it arrives flipped
    std::uint64_t Seed = 1;           // of the disturbances
    std::uint64_t HangAfter = 0;      // the Nth bulk transfer blocks until its pipe is aborted
    std::uint64_t VanishAfter = 0;    // after N requests the programmer is gone (error 2)
    std::uint64_t PowerCutAfter = 0;  // after N block erases or page programs the power fails
    // How much of the operation the power fails in gets done, 0..1 (0: none of it): a page
    // program clears that share of its bits, a block erase sets that share of its zero bits.
    // Only a backend with a power gate can do part of an operation.
    double PowerCutPoint = 0;
    std::uint64_t FailRequest = 0;  // request number N (counting from 1) fails, once
    std::uint32_t FailError = 31;   // with this error (31: the device does not work)
    std::uint64_t GarbleAck = 0;    // acknowledgement number N (from 1) arrives garbled, once

    friend bool operator==(const FaultPlan_t&, const FaultPlan_t&) = default;
};

// One counter per fault kind, for one programmer, since the fault layer first opened it with
// its current plan.
struct FaultCounts_t {
    std::uint64_t Requests = 0;   // requests that reached the fault layer
    std::uint64_t BitFlips = 0;   // page reads that arrived with a flipped bit
    std::uint64_t Hangs = 0;      // transfers held until their pipe was aborted
    std::uint64_t Vanishes = 0;   // 1 once the programmer has vanished
    std::uint64_t PowerCuts = 0;  // 1 once the power has failed
    std::uint64_t Scripted = 0;   // scripted request failures
    std::uint64_t Garbled = 0;    // acknowledgements that arrived garbled

    friend bool operator==(const FaultCounts_t&, const FaultCounts_t&) = default;
};

}  // namespace usb
