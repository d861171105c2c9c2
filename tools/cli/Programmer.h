#pragma once
// The "-p PROGRAMMER" option the card commands share, and the operator's texts for
// programmer failures.

#include <exception>
#include <string>

#include "Command.h"

namespace cli {

// The device name for a programmer argument: a number 0 to 31 or a full device name
// ("\\.\vlmr1200-N"). Empty, with why set, when the text is neither.
std::string ProgrammerFromArg(const std::string& text, std::string& why);

// "--usb VID:PID": one more vendor:product pair that marks a programmer, for this process
// (added to $CARDWRIGHT_USB_IDS); it also selects the libusb backend unless
// CARDWRIGHT_USB_DRIVER names one. False with why set for a bad pair.
bool AddUsbId(const std::string& text, std::string& why);

// Takes every "--usb VID:PID" out of args (AddUsbId); rest receives the other arguments.
bool TakeUsbOptions(const Args_t& args, Args_t& rest, std::string& why);

// Takes "-p PROGRAMMER" (or "--programmer PROGRAMMER") and any "--usb VID:PID" out of args. Returns
// false with why set when it is missing, repeated or bad; rest receives the other arguments in
// order.
bool TakeProgrammerOption(const Args_t& args, std::string& deviceName, Args_t& rest,
                          std::string& why);

// TakeProgrammerOption, and "--json" taken out of the rest as well (json tells whether it was
// there); rest receives what is left, in order.
bool TakeProgrammerAndJson(const Args_t& args, std::string& deviceName, bool& json, Args_t& rest,
                           std::string& why);

// What the operator reads for a failure of the programmer or its card: the card's own
// messages, "The USB device could not be found..." for a missing programmer, else
// "There is a problem with the USB device." and the details.
std::string ProgrammerFailureText(const std::exception& e);

// Control and non-ASCII bytes of a programmer's text shown as '?'.
std::string PrintableText(const std::string& text);

}  // namespace cli
