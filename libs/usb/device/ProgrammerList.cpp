/*
 * Names and finds attached programmers. Device names are built from a number and parsed back to
 * it, the driver's list is filtered to the free ones, an entry is looked up by device name or port
 * path, and descriptions become list texts.
 */
#include "usb/device/ProgrammerList.h"

#include "usb/device/EzUsbDevice.h"
#include "usb/device/ListText.h"

namespace usb {

std::string ProgrammerDeviceName(unsigned number) {
    return kDeviceNamePrefix + std::to_string(number);
}

glo::Optional_t<unsigned> ProgrammerNumber(const std::string& deviceName) {
    const std::string prefix = kDeviceNamePrefix;
    // Only the prefix followed by one or two digits passes, with no leading zero: prefix + "7"
    // gives 7, while prefix + "07" and prefix + "100" give empty.
    if (deviceName.size() <= prefix.size() || deviceName.size() > prefix.size() + 2 ||
        deviceName.compare(0, prefix.size(), prefix) != 0) {
        return {};
    }
    const std::string digits = deviceName.substr(prefix.size());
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

std::vector<ProgrammerInfo_t> DescribeProgrammers(Driver_t& driver) {
    return driver.Enumerate();
}

std::vector<std::string> ListProgrammers(Driver_t& driver) {
    std::vector<std::string> names;
    for (auto& info : DescribeProgrammers(driver)) {
        if (info.State == ProgrammerInfo_t::State_t::Free) {
            // Moving is fine here: the entries belong to the temporary vector that
            // DescribeProgrammers returned.
            names.push_back(std::move(info.DeviceName));
        }
    }
    return names;
}

const ProgrammerInfo_t* FindProgrammer(const std::vector<ProgrammerInfo_t>& programmers,
                                       const std::string& deviceName) {
    for (const auto& info : programmers) {
        // An entry without a port never matches by port. The pointer stays valid only while
        // programmers is unchanged.
        if (info.DeviceName == deviceName || (!info.Port.empty() && info.Port == deviceName)) {
            return &info;
        }
    }
    return nullptr;
}

std::vector<std::string> ListTextsOf(const std::vector<ProgrammerInfo_t>& programmers) {
    std::vector<std::string> descriptions;
    descriptions.reserve(programmers.size());
    for (const auto& info : programmers) {
        descriptions.push_back(info.Description);
    }
    return MakeListTexts(descriptions);
}

}  // namespace usb
