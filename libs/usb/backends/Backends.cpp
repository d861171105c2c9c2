/*
 * Holds the table of backend factories and builds a driver by name. MakeDriver wraps the chosen
 * backend in FaultDriver_t when fault options are set.
 */
#include "usb/backends/Backends.h"

#include <algorithm>
#include <array>

#include "glo/Exception.h"
#include "usb/device/FaultDriver.h"
#include "usb/posix/libusb/LibusbDriver.h"
#include "usb/sim/SimBackend.h"

namespace usb {

namespace {

std::shared_ptr<Driver_t> MakeSim(const BackendOptions_t& options) {
    return sim::MakeSimBackend(options.BenchFolder);
}

std::shared_ptr<Driver_t> MakeLibusb(const BackendOptions_t& options) {
    return std::make_shared<LibusbDriver_t>(options);
}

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

std::string BackendList() {
    std::string text;
    for (const Backend_t& backend : kBackends) {
        std::string name = backend.Name;
        // The name is padded to ten columns and always gets at least one blank. "sim" becomes ten
        // characters; a name of ten or more characters gets exactly one blank.
        name.resize(std::max<std::size_t>(name.size() + 1, 10), ' ');
        text += "  " + name + backend.Description + "\n";
    }
    return text;
}

std::shared_ptr<Driver_t> MakeDriver(const BackendOptions_t& options) {
    // An empty name selects the table's first entry.
    const std::string chosen = options.Backend.empty() ? kBackends.front().Name : options.Backend;
    for (const Backend_t& backend : kBackends) {
        if (chosen == backend.Name) {
            auto driver = backend.Make(options);
            if (options.Faults) {
                // The fault layer takes ownership of the backend's driver and wraps whichever
                // backend was chosen.
                return std::make_shared<FaultDriver_t>(std::move(driver), *options.Faults);
            }
            return driver;
        }
    }
    std::string known = BackendList();
    // The table is not empty, so the list always ends with a line feed and pop_back has a
    // character to remove.
    known.pop_back();  // the last line feed
    throw glo::Exception_t(GLO_HERE, "Unknown programmer driver '" + chosen +
                                         "'. The programmer drivers are:\n" + known);
}

}  // namespace usb
