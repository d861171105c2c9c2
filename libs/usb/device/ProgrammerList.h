#pragma once
// The programmers attached to the computer.

#include <string>
#include <vector>

#include "glo/Optional.h"
#include "usb/device/Driver.h"

namespace usb {

// "\\.\vlmr1200-" followed by number (0 to 31).
std::string ProgrammerDeviceName(unsigned number);

// The number of a well-formed device name (no leading zeros, 0 to 31); empty otherwise.
glo::Optional_t<unsigned> ProgrammerNumber(const std::string& deviceName);

// The attached programmers in number order, found and described by the driver without
// opening any of them (so that looking never disturbs another process's run).
std::vector<ProgrammerInfo_t> DescribeProgrammers(Driver_t& driver);

// The device names, in number order, of the programmers this process can open; those in use
// by another process or unusable are skipped.
std::vector<std::string> ListProgrammers(Driver_t& driver);

// The entry of programmers that deviceName names, as a device name or as a port path; null
// when none does.
const ProgrammerInfo_t* FindProgrammer(const std::vector<ProgrammerInfo_t>& programmers,
                                       const std::string& deviceName);

// The list texts (usb/device/ListText.h) of the given programmers' descriptions, in order.
std::vector<std::string> ListTextsOf(const std::vector<ProgrammerInfo_t>& programmers);

}  // namespace usb
