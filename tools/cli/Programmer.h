#pragma once
// The "-p PROGRAMMER" option the card commands share, and the operator's texts for
// programmer failures.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "usb/Driver.h"

namespace cli {

// The device name for a programmer argument: a number 0 to 31 or a full device name
// ("\\.\vlmr1200-N"). Empty, with why set, when the text is neither.
std::string ProgrammerFromArg(const std::string& text, std::string& why);

// Takes "-p PROGRAMMER" (or "--programmer PROGRAMMER") out of args. Returns false with why
// set when it is missing, repeated or bad; rest receives the other arguments in order.
bool TakeProgrammerOption(const Args_t& args, std::string& deviceName, Args_t& rest,
                          std::string& why);

// Takes "--driver NAME" (or "--driver=NAME") out of args: the programmer backend to use
// (usb/Backends.h). driverName stays empty without it. Returns false with why set when NAME is
// missing, repeated or not in the backend table; rest receives the other arguments in order.
// Each "--usb VID:PID" is taken out as well: one more vendor:product pair that marks a USB
// programmer, for this process (added to $CARDWRIGHT_USB_IDS); it selects the libusb backend
// unless --driver or CARDWRIGHT_USB_DRIVER names one.
bool TakeDriverOption(const Args_t& args, std::string& driverName, Args_t& rest, std::string& why);

// "--usb"'s value: false with why set when it is not a vendor:product pair.
bool AddUsbId(const std::string& text, std::string& why);

// TakeDriverOption, TakeProgrammerOption, and "--json" taken out of the rest as well (json
// tells whether it was there); rest receives what is left, in order.
bool TakeProgrammerAndJson(const Args_t& args, std::string& driverName, std::string& deviceName,
                           bool& json, Args_t& rest, std::string& why);

// The driver of the backend named by --driver (empty: CARDWRIGHT_USB_DRIVER, else the
// default). Raises glo::Exception_t, listing the backends, for an unknown name.
std::shared_ptr<usb::Driver_t> MakeDriver(const std::string& driverName);

// What the operator reads for a failure of the programmer or its card: the card's own
// messages, "The USB device could not be found..." for a missing programmer, else
// "There is a problem with the USB device." and the details.
std::string ProgrammerFailureText(const std::exception& e);

// The programmers as the list shows them: the free ones and those in use by another process,
// in number order (unusable ones are left out).
std::vector<usb::ProgrammerInfo_t> ListedProgrammers(usb::Driver_t& driver);

// Control and non-ASCII bytes of a programmer's text shown as '?'.
std::string PrintableText(const std::string& text);

}  // namespace cli
