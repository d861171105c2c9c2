#pragma once
// The "-p PROGRAMMER" option the card commands share, and the operator's texts for
// programmer failures.

#include <CLI/CLI.hpp>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "usb/device/BackendOptions.h"
#include "usb/device/Driver.h"

namespace cli {

// The device name for a programmer argument: a number 0 to 31, a full device name
// ("\\.\vlmr1200-N") or a USB port path ("usb:1-4.2", given back as usb::UsbPort_t writes
// it; the backend looks it up when it opens the programmer). Empty, with why set, when the
// text is none of them.
std::string ProgrammerFromArg(const std::string& text, std::string& why);

// Adds "-p, --programmer PROGRAMMER" to a command; the value given is checked and turned
// into the device name in `deviceName`.
CLI::Option* AddProgrammerOption(CLI::App& command, std::string& deviceName);

// Adds "--driver NAME" to a command: the programmer backend to use (usb/backends/Backends.h); the
// name must be in the backend table. driverName stays empty without it. It adds "--usb
// VID:PID" too, repeatable: one more vendor:product pair that marks a USB programmer, for
// this process (beside $CARDWRIGHT_USB_IDS); it selects the libusb backend unless --driver
// or CARDWRIGHT_USB_DRIVER names one. And "--firmware FILE": the firmware to load into the
// boards that wait for it, in place of the files the load lines name (usb/device/UsbIds.h).
CLI::Option* AddDriverOption(CLI::App& command, std::string& driverName);

// "--usb"'s value: false with why set when it is not a vendor:product pair.
bool AddUsbId(const std::string& text, std::string& why);

// The backend options: the environment's (usb/device/BackendOptions.h), the --usb pairs, and the
// backend named by --driver (empty: CARDWRIGHT_USB_DRIVER, else libusb after --usb, else the
// default).
usb::BackendOptions_t DriverOptions(const std::string& driverName);

// The driver DriverOptions describe. Raises glo::Exception_t, listing the backends, for an
// unknown name.
std::shared_ptr<usb::Driver_t> MakeDriver(const std::string& driverName);
// The same, with fallback in place of the table's default when no backend is named.
std::shared_ptr<usb::Driver_t> DriverFor(const std::string& driverName,
                                         const std::string& fallback);

// The programmers as the list shows them: the free ones and those in use by another process,
// in number order (unusable ones are left out).
std::vector<usb::ProgrammerInfo_t> ListedProgrammers(usb::Driver_t& driver);

// What the operator reads for a failure of the programmer or its card: the card's own
// messages, "The USB device could not be found..." for a missing programmer, else
// "There is a problem with the USB device." and the details.
std::string ProgrammerFailureText(const std::exception& e);

// Control and non-ASCII bytes of a programmer's text shown as '?'.
std::string PrintableText(const std::string& text);

}  // namespace cli
