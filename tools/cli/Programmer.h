#pragma once
// The "-p PROGRAMMER" option the card commands share, and the operator's texts for
// programmer failures.

#include <CLI/CLI.hpp>
#include <exception>
#include <string>

#include "Command.h"

namespace cli {

// The device name for a programmer argument: a number 0 to 31 or a full device name
// ("\\.\vlmr1200-N"). Empty, with why set, when the text is neither.
std::string ProgrammerFromArg(const std::string& text, std::string& why);

// Adds "-p, --programmer PROGRAMMER" to a command; the value given is checked and turned
// into the device name in `deviceName`.
CLI::Option* AddProgrammerOption(CLI::App& command, std::string& deviceName);

// What the operator reads for a failure of the programmer or its card: the card's own
// messages, "The USB device could not be found..." for a missing programmer, else
// "There is a problem with the USB device." and the details.
std::string ProgrammerFailureText(const std::exception& e);

// Control and non-ASCII bytes of a programmer's text shown as '?'.
std::string PrintableText(const std::string& text);

}  // namespace cli
