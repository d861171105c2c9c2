/*
 * Reads the programmer and driver options out of a raw argument list, moving every other argument
 * into `rest` and putting the reason for any failure in `why`. TakeProgrammerAndJson chains these
 * steps: driver options first, then -p, then --json, each one working on what the one before it
 * left. --usb adds IDs to an environment variable that later driver creation reads. The file also
 * lists the programmers that are not Unusable and makes their texts printable.
 */
#include "Programmer.h"

#include <cstdlib>

#include "usb/Backends.h"
#include "usb/EzUsbDevice.h"
#include "usb/EzUsbDeviceError.h"
#include "usb/Programmers.h"
#include "usb/UsbIds.h"
#include "win/Error.h"

namespace cli {

// A text that ProgrammerNumber accepts is returned unchanged; otherwise one or two digits below
// kMaxProgrammers become a device name, so "7" gives ProgrammerDeviceName(7), while "007" has
// three characters and fails. An empty return with `why` set means failure.
std::string ProgrammerFromArg(const std::string& text, std::string& why) {
    if (usb::ProgrammerNumber(text).IsSet()) {
        return text;
    }
    const bool digits = !text.empty() && text.size() <= 2 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        const unsigned n = static_cast<unsigned>(std::stoul(text));
        if (n < usb::kMaxProgrammers) {
            return usb::ProgrammerDeviceName(n);
        }
    }
    why = "PROGRAMMER is a number from 0 to 31 or a device name such as \\\\.\\vlmr1200-0, not '" +
          text + "'";
    return {};
}

bool TakeProgrammerOption(const Args_t& args, std::string& deviceName, Args_t& rest,
                          std::string& why) {
    // Both outputs are cleared first, so nothing from an earlier call is left in them when this
    // one fails.
    deviceName.clear();
    rest.clear();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "-p" && args[i] != "--programmer") {
            rest.push_back(args[i]);
            continue;
        }
        // A second -p is rejected even when it names the same programmer.
        if (!deviceName.empty()) {
            why = "-p PROGRAMMER given twice";
            return false;
        }
        if (i + 1 >= args.size()) {
            why = "-p needs a PROGRAMMER";
            return false;
        }
        deviceName = ProgrammerFromArg(args[++i], why);
        if (deviceName.empty()) {
            return false;
        }
    }
    if (deviceName.empty()) {
        why = "-p PROGRAMMER is required";
        return false;
    }
    return true;
}

bool AddUsbId(const std::string& text, std::string& why) {
    usb::UsbId_t id;
    if (!usb::ParseUsbId(text, id)) {
        why = "--usb takes VID:PID in hexadecimal, such as 04b4:8613, not '" + text + "'";
        return false;
    }
    // Each ID is appended, comma-separated, to whatever the variable already holds, so "04b4:8613"
    // followed by "1234:5678" gives "04b4:8613,1234:5678"; the environment belongs to the whole
    // process.
    const char* before = std::getenv(usb::kUsbIdsVariable);
    const std::string ids = before && *before ? std::string(before) + "," + text : text;
    ::setenv(usb::kUsbIdsVariable, ids.c_str(), 1);
    return true;
}

bool TakeDriverOption(const Args_t& args, std::string& driverName, Args_t& rest, std::string& why) {
    driverName.clear();
    rest.clear();
    const std::string option = "--driver";
    bool usbIds = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name;
        // --usb is handled before --driver and may repeat; --driver is accepted both as "--driver
        // NAME" and as "--driver=NAME".
        if (args[i] == "--usb") {
            if (i + 1 >= args.size()) {
                why = "--usb needs VID:PID";
                return false;
            }
            if (!AddUsbId(args[++i], why)) {
                return false;
            }
            usbIds = true;
            continue;
        }
        if (args[i] == option) {
            if (i + 1 >= args.size()) {
                why = "--driver needs a NAME";
                return false;
            }
            name = args[++i];
        } else if (args[i].rfind(option + "=", 0) == 0) {
            name = args[i].substr(option.size() + 1);
        } else {
            rest.push_back(args[i]);
            continue;
        }
        if (!driverName.empty()) {
            why = "--driver NAME given twice";
            return false;
        }
        bool known = false;
        // The name must equal one backend's Name exactly; otherwise the message lists every
        // backend.
        for (const auto& backend : usb::Backends()) {
            known = known || name == backend.Name;
        }
        if (!known) {
            why = "unknown programmer driver '" + name + "'; the programmer drivers are:\n" +
                  usb::BackendList();
            return false;
        }
        driverName = name;
    }
    // Naming a USB programmer means using the USB backend, unless a backend is named.
    if (usbIds && driverName.empty()) {
        ::setenv("CARDWRIGHT_USB_DRIVER", "libusb", 0);
    }
    return true;
}

std::shared_ptr<usb::Driver_t> MakeDriver(const std::string& driverName) {
    return usb::MakeDriver(driverName);
}

bool TakeProgrammerAndJson(const Args_t& args, std::string& driverName, std::string& deviceName,
                           bool& json, Args_t& rest, std::string& why) {
    // Each stage's leftover arguments feed the next, so -p and --json are never mistaken for a
    // driver's name.
    Args_t withoutDriver;
    if (!TakeDriverOption(args, driverName, withoutDriver, why)) {
        return false;
    }
    Args_t other;
    if (!TakeProgrammerOption(withoutDriver, deviceName, other, why)) {
        return false;
    }
    json = false;
    rest.clear();
    for (auto& a : other) {
        if (a == "--json") {
            json = true;
        } else {
            rest.push_back(std::move(a));
        }
    }
    return true;
}

std::string ProgrammerFailureText(const std::exception& e) {
    // A device error that means file-not-found gets a hint to connect the device, any other device
    // error gets a prefix before its own text, and other exceptions give their text alone.
    if (const auto* device = dynamic_cast<const usb::EzUsbDeviceError_t*>(&e)) {
        if (device->ErrorCode() == win::kErrorFileNotFound) {
            return "The USB device could not be found.\nPlease connect the device and try again.";
        }
        return std::string("There is a problem with the USB device.\n\n") + e.what();
    }
    return e.what();
}

std::vector<usb::ProgrammerInfo_t> ListedProgrammers(usb::Driver_t& driver) {
    std::vector<usb::ProgrammerInfo_t> listed;
    for (auto& p : usb::DescribeProgrammers(driver)) {
        // Unusable entries are dropped, so an index into this list can differ from its position in
        // DescribeProgrammers.
        if (p.State != usb::ProgrammerInfo_t::State_t::Unusable) {
            listed.push_back(std::move(p));
        }
    }
    return listed;
}

std::string PrintableText(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return out;
}

}  // namespace cli
