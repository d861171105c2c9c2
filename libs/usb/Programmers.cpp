/*
 * Builds a programmer's device name from its number, parses a name back to its number, and finds
 * which numbers can be opened. ListProgrammers tries each number below kMaxProgrammers and keeps
 * only the names it can open.
 */
#include "usb/Programmers.h"

#include "usb/EzUsbDevice.h"
#include "usb/EzUsbDeviceError.h"

namespace usb {

std::string ProgrammerDeviceName(unsigned number) {
    return kDeviceNamePrefix + std::to_string(number);
}

glo::Optional_t<unsigned> ProgrammerNumber(const std::string& deviceName) {
    const std::string prefix = kDeviceNamePrefix;
    if (deviceName.size() <= prefix.size() || deviceName.size() > prefix.size() + 2 ||
        deviceName.compare(0, prefix.size(), prefix) != 0) {
        return {};
    }
    const std::string digits = deviceName.substr(prefix.size());
    // Leading zeros are refused so that each number has exactly one name. With the prefix "P",
    // "P07" is rejected while "P7" and "P0" are accepted.
    if (digits.size() > 1 && digits[0] == '0') {
        return {};
    }
    unsigned number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return {};
        }
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number >= kMaxProgrammers) {
        return {};
    }
    return number;
}

std::vector<std::string> ListProgrammers(const thr::Event_t& cancelEvent) {
    std::vector<std::string> names;
    for (unsigned n = 0; n < kMaxProgrammers; ++n) {
        std::string name = ProgrammerDeviceName(n);
        try {
            // The device is opened only as a test and goes out of scope at once. Only
            // EzUsbDeviceError_t skips the number; any other exception leaves the scan.
            EzUsbDevice_t device(cancelEvent, name);
        } catch (const EzUsbDeviceError_t&) {
            continue;
        }
        names.push_back(std::move(name));
    }
    return names;
}

}  // namespace usb
