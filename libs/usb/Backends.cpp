/*
 * Holds the fixed backend table and resolves a driver from it. The chosen name comes from the
 * argument, else the environment, else the first entry, and the matching entry's factory builds a
 * new driver.
 */
#include "usb/Backends.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "glo/Exception.h"
#include "usb/UsbIds.h"
#include "usb/posix/LibusbDriver.h"
#include "usb/sim/Bench.h"
#include "usb/sim/SimBackend.h"

namespace usb {

namespace {

std::shared_ptr<Driver_t> MakeSim() {
    return sim::MakeSimBackend(sim::DefaultBenchFolder());
}

std::shared_ptr<Driver_t> MakeLibusb() {
    return std::make_shared<LibusbDriver_t>(ConfiguredProgrammerIds());
}

// The first entry is the default, and this order is the order in which BackendList prints the
// entries.
constexpr std::array<Backend_t, 2> kBackends = {{
    {"sim", "simulated programmers in the bench folder ($CARDWRIGHT_BENCH), with their faults",
     &MakeSim},
    {"libusb", "USB programmers through libusb, by the ids in programmers.conf and --usb",
     &MakeLibusb},
}};

}  // namespace

std::span<const Backend_t> Backends() {
    return kBackends;
}

std::string ConfiguredBackendName(const std::string& name) {
    if (!name.empty()) {
        return name;
    }
    // A variable that is set but empty counts as unset.
    if (const char* configured = std::getenv("CARDWRIGHT_USB_DRIVER");
        configured != nullptr && *configured != '\0') {
        return configured;
    }
    return kBackends.front().Name;
}

std::string BackendList() {
    std::string text;
    for (const Backend_t& backend : kBackends) {
        std::string name = backend.Name;
        // Pads to at least ten columns and always at least one blank past the name. "sim" gets
        // seven blanks; a 12-letter name gets one.
        name.resize(std::max<std::size_t>(name.size() + 1, 10), ' ');
        text += "  " + name + backend.Description + "\n";
    }
    return text;
}

std::shared_ptr<Driver_t> MakeDriver(const std::string& name) {
    const std::string chosen = ConfiguredBackendName(name);
    for (const Backend_t& backend : kBackends) {
        if (chosen == backend.Name) {
            return backend.Make();
        }
    }
    std::string known = BackendList();
    // Drops the final line feed so the message does not end with one; the list always has lines
    // here, because the table has two entries.
    known.pop_back();  // the last line feed
    throw glo::Exception_t(GLO_HERE, "Unknown programmer driver '" + chosen +
                                         "'. The programmer drivers are:\n" + known);
}

}  // namespace usb
