#pragma once
// Which USB devices are programmers, and which boards get firmware loaded: the programmer
// lists (/etc/cardwright/programmers.conf, then the user's; usb/device/BackendOptions.h says where)
// and extra pairs ($CARDWRIGHT_USB_IDS, --usb).
//
// A list file has one entry a line: a programmer's pair, four hexadecimal digits each
// ("1209:4357"), or "load VID:PID FILE": a board with that pair runs no firmware yet and
// becomes a programmer once FILE (an Intel HEX image) is loaded into it. Blank lines and
// everything after '#' are ignored; the file must be a regular file of at most 1 MiB
// (bin/ConfigFile.h). Extra pairs are separated by commas or blanks.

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

// "VVVV:PPPP", four lower-case hexadecimal digits each.
std::string UsbIdText(const UsbId_t& id);

// A "load" line: boards with Id get File loaded (Origin: "FILE:LINE" of the line).
struct FirmwareRule_t {
    UsbId_t Id;
    std::string File;
    std::string Origin;
};

struct ProgrammerConfig_t {
    std::vector<UsbId_t> Ids;           // without repeats, in the order met
    std::vector<FirmwareRule_t> Rules;  // one per pair; a later line replaces an earlier one
};

// The entries of a list file's text; raises glo::Exception_t naming origin and the line for a
// line that is neither a pair nor a load line.
ProgrammerConfig_t ParseProgrammerConfig(const std::string& text, const std::string& origin);
// Only the programmers' pairs of a list file's text.
std::vector<UsbId_t> ParseProgrammerList(const std::string& text, const std::string& origin);

// The entries of the list files in order (a file that does not exist adds nothing; one that
// is not a regular file of at most 1 MiB, cannot be read or holds a bad line raises
// glo::Exception_t naming it), then the pairs of extraIds (named extraOrigin in errors).
ProgrammerConfig_t ReadProgrammerConfig(const std::vector<std::string>& files,
                                        const std::string& extraIds = {},
                                        const std::string& extraOrigin = {});

// The rule for a board's pair; null when no rule names it.
const FirmwareRule_t* RuleFor(const std::vector<FirmwareRule_t>& rules, const UsbId_t& id);

// The system's programmer list; $CARDWRIGHT_SYSTEM_PROGRAMMERS, an absolute path, names
// another (tests keep the machine's own list out of their runs with it).
inline constexpr char kSystemProgrammerList[] = "/etc/cardwright/programmers.conf";
inline constexpr char kSystemProgrammerListVariable[] = "CARDWRIGHT_SYSTEM_PROGRAMMERS";

}  // namespace usb
