#pragma once
// The simulator as the "sim" backend: the programmers of a bench folder (SimDriver_t) behind
// the fault layer, whose plan for each programmer is its fault settings in the bench and
// whose counts are written back to the bench (programmer-N.faults) when the programmer's
// last handle closes, for `cardsim show`.

#include <memory>
#include <string>

#include "usb/device/FaultDriver.h"

namespace usb::sim {

std::shared_ptr<FaultDriver_t> MakeSimBackend(const std::string& benchFolder);

}  // namespace usb::sim
