#pragma once
// Which USB devices are programmers: vendor:product pairs from the programmer lists
// (/etc/cardwright/programmers.conf, then $XDG_CONFIG_HOME/cardwright/programmers.conf, or
// ~/.config/... when that variable is unset) and from $CARDWRIGHT_USB_IDS.
//
// A list file has one pair a line, four hexadecimal digits each ("04b4:8613"); blank lines
// and everything after '#' are ignored; the file must be a regular file of at most 1 MiB
// (bin/ConfigFile.h). The variable holds pairs separated by commas or blanks.

#include <cstdint>
#include <string>
#include <vector>

namespace usb {

struct UsbId_t {
    std::uint16_t Vendor = 0;
    std::uint16_t Product = 0;

    friend bool operator==(const UsbId_t&, const UsbId_t&) = default;
};

// "VVVV:PPPP" in hexadecimal (one to four digits each, no prefix); false when it is not.
bool ParseUsbId(const std::string& text, UsbId_t& id);

// The pairs of a list file's text; raises glo::Exception_t naming origin and the line for a
// line that is not a pair.
std::vector<UsbId_t> ParseProgrammerList(const std::string& text, const std::string& origin);

// Every configured pair, without repeats, in the order met. A list file that does not exist
// adds nothing; one that is not a regular file of at most 1 MiB, cannot be read or holds a
// bad line raises glo::Exception_t naming it.
std::vector<UsbId_t> ConfiguredProgrammerIds();

// The user's list file ($XDG_CONFIG_HOME/cardwright/programmers.conf or the ~/.config one).
std::string UserProgrammerList();

inline constexpr char kSystemProgrammerList[] = "/etc/cardwright/programmers.conf";
inline constexpr char kUsbIdsVariable[] = "CARDWRIGHT_USB_IDS";

}  // namespace usb
