#pragma once
// The programmers attached to the computer.

#include <string>
#include <vector>

#include "glo/Optional.h"

namespace thr {
class Event_t;
}

namespace usb {

// "\\.\vlmr1200-" followed by number (0 to 31).
std::string ProgrammerDeviceName(unsigned number);

// The number of a well-formed device name (no leading zeros, 0 to 31); empty otherwise.
glo::Optional_t<unsigned> ProgrammerNumber(const std::string& deviceName);

// The device names, in number order, of the programmers that open; the others are skipped.
std::vector<std::string> ListProgrammers(const thr::Event_t& cancelEvent);

}  // namespace usb
