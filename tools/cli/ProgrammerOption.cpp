/*
 * Parses and checks the programmer, --usb, --firmware and --driver options for the card commands,
 * and builds the USB driver from them. The --usb and --firmware callbacks store their values in
 * file-scope state, and DriverOptions reads that state later. Command-line parsing must therefore
 * finish before DriverOptions, MakeDriver or DriverFor is called. It also lists the usable
 * programmers and turns programmer exceptions and device text into what the operator reads.
 */
#include "ProgrammerOption.h"

#include "app/RunTexts.h"
#include "usb/backends/Backends.h"
#include "usb/device/EzUsbDevice.h"
#include "usb/device/EzUsbDeviceError.h"
#include "usb/device/ProgrammerList.h"
#include "usb/device/UsbIds.h"
#include "usb/device/UsbPort.h"
#include "win/Error.h"

namespace cli {

// Checks the forms in a fixed order: text that usb::ProgrammerNumber accepts, then a USB port
// path, then a bare number. A port path is given back as usb::UsbPort_t writes it. A number
// becomes usb::ProgrammerDeviceName(n); for example, "7" becomes ProgrammerDeviceName(7).
std::string ProgrammerFromArg(const std::string& text, std::string& why) {
    if (usb::ProgrammerNumber(text).IsSet()) {
        return text;
    }
    if (usb::IsPortPathName(text)) {
        usb::UsbPort_t port;
        if (!usb::ParseUsbPort(text, port)) {
            why = "'" + text + "' is not a USB port path such as usb:1-4 or usb:1-4.2";
            return {};
        }
        return port.Text();
    }
    // At most two digits, so std::stoul below cannot throw or overflow. "123" and "-1" fall
    // straight through to the error text.
    const bool digits = !text.empty() && text.size() <= 2 &&
                        text.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        const unsigned n = static_cast<unsigned>(std::stoul(text));
        if (n < usb::kMaxProgrammers) {
            return usb::ProgrammerDeviceName(n);
        }
    }
    why =
        "PROGRAMMER is a number from 0 to 31, a USB port path such as usb:1-4.2 (as list shows "
        "it) or a device name such as \\\\.\\vlmr1200-0, not '" +
        text + "'";
    return {};
}

CLI::Option* AddProgrammerOption(CLI::App& command, std::string& deviceName) {
    // As a CLI11 transform, a non-empty returned string fails the parse with that text. An empty
    // string accepts the value, and the rewritten `text` is what lands in deviceName.
    const CLI::Validator programmer(
        [](std::string& text) {
            std::string why;
            std::string name = ProgrammerFromArg(text, why);
            if (name.empty()) {
                return why;
            }
            text = std::move(name);
            return std::string();
        },
        "PROGRAMMER", "programmer");
    return command
        .add_option(
            "-p,--programmer", deviceName,
            "The programmer: a number from 0 to 31, its USB port path (usb:BUS-PORT[.PORT...], "
            "as list shows it; it stays with the socket when other programmers are "
            "unplugged) or its device name")
        ->option_text("PROGRAMMER")
        ->transform(programmer);
}

namespace {

// The --usb pairs given: naming a USB programmer means using the USB backend, unless a
// backend is named.
std::vector<usb::UsbId_t> usbIdsGiven;
// --firmware FILE: the firmware for boards that wait for it, in place of the configured files.
std::string firmwareGiven;

}  // namespace

// Appends without checking for repeats, so giving the same pair twice keeps it twice.
bool AddUsbId(const std::string& text, std::string& why) {
    usb::UsbId_t id;
    if (!usb::ParseUsbId(text, id)) {
        why = "--usb takes VID:PID in hexadecimal, such as 04b4:8613, not '" + text + "'";
        return false;
    }
    usbIdsGiven.push_back(id);
    return true;
}

// The validators run before the option callbacks. A malformed --usb value is therefore rejected
// with usbId's text before AddUsbId is reached.
CLI::Option* AddDriverOption(CLI::App& command, std::string& driverName) {
    const CLI::Validator known(
        [](std::string& name) {
            for (const auto& backend : usb::Backends()) {
                if (name == backend.Name) {
                    return std::string();
                }
            }
            return "unknown programmer driver '" + name + "'; the programmer drivers are:\n" +
                   usb::BackendList();
        },
        "NAME", "driver");
    const CLI::Validator usbId(
        [](std::string& text) {
            usb::UsbId_t id;
            return usb::ParseUsbId(text, id)
                       ? std::string()
                       : "--usb takes VID:PID in hexadecimal, such as 04b4:8613, not '" + text +
                             "'";
        },
        "VID:PID", "usb id");
    command
        .add_option_function<std::vector<std::string>>(
            "--usb",
            [](const std::vector<std::string>& ids) {
                std::string why;
                for (const auto& id : ids) {
                    AddUsbId(id, why);
                }
            },
            "One more vendor:product pair that marks a USB programmer (selects the libusb "
            "driver unless --driver names one)")
        ->option_text("VID:PID")
        ->check(usbId);
    // Only records the file name here; DriverOptions copies it into the backend options later.
    command
        .add_option_function<std::string>(
            "--firmware", [](const std::string& file) { firmwareGiven = file; },
            "The firmware (Intel HEX) to load into boards that wait for it, in place of the "
            "files the load lines of programmers.conf name; it is loaded only into boards "
            "whose vendor:product pair a load line names")
        ->option_text("FILE");
    return command.add_option("--driver", driverName, "The programmer driver (backend) to use")
        ->option_text("NAME")
        ->check(known);
}

// The backend is chosen in this order: --driver, then the environment's backend, then "libusb"
// when any --usb pair was given, else empty (the table's default). For example, "--usb 04b4:8613"
// with no driver in the environment selects "libusb". The --usb pairs are added after the
// environment's pairs.
usb::BackendOptions_t DriverOptions(const std::string& driverName) {
    usb::BackendOptions_t options = usb::OptionsFromEnvironment();
    options.UsbIds.insert(options.UsbIds.end(), usbIdsGiven.begin(), usbIdsGiven.end());
    options.FirmwareFile = firmwareGiven;
    if (!driverName.empty()) {
        options.Backend = driverName;
    } else if (!usbIdsGiven.empty() && options.Backend.empty()) {
        options.Backend = "libusb";
    }
    return options;
}

std::shared_ptr<usb::Driver_t> MakeDriver(const std::string& driverName) {
    return usb::MakeDriver(DriverOptions(driverName));
}

// The fallback applies only when neither --driver, the environment nor --usb chose a backend.
std::shared_ptr<usb::Driver_t> DriverFor(const std::string& driverName,
                                         const std::string& fallback) {
    usb::BackendOptions_t options = DriverOptions(driverName);
    if (options.Backend.empty()) {
        options.Backend = fallback;
    }
    return usb::MakeDriver(options);
}

// Keeps the order usb::DescribeProgrammers gives and drops only the Unusable entries.
std::vector<usb::ProgrammerInfo_t> ListedProgrammers(usb::Driver_t& driver) {
    std::vector<usb::ProgrammerInfo_t> listed;
    for (auto& p : usb::DescribeProgrammers(driver)) {
        if (p.State != usb::ProgrammerInfo_t::State_t::Unusable) {
            listed.push_back(std::move(p));
        }
    }
    return listed;
}

// Only usb::EzUsbDeviceError_t gets the device texts. A file-not-found code reads as a missing
// programmer, with the open detail. Any other exception gives just its reason text.
std::string ProgrammerFailureText(const std::exception& e) {
    if (const auto* device = dynamic_cast<const usb::EzUsbDeviceError_t*>(&e)) {
        if (device->ErrorCode() == win::kErrorFileNotFound) {
            return app::NoDeviceText(device->OpenDetail());
        }
        return app::kDeviceProblem + app::ReasonText(e);
    }
    return app::ReasonText(e);
}

// Keeps only bytes 0x20 to 0x7E. For example, "A\tB" followed by a byte above 0x7F becomes "A?B?".
std::string PrintableText(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    return out;
}

}  // namespace cli
