/*
 * Holds the single process-wide driver for the card programmer. It is created on first use from
 * the CARDWRIGHT_USB_DRIVER environment variable, unless SetDriver installed one first. Both entry
 * points serialize on one mutex.
 */
#include "usb/Driver.h"

#include <cstdlib>
#include <mutex>

#include "glo/Exception.h"
#include "usb/UsbIds.h"
#include "usb/posix/LibusbDriver.h"
#include "usb/sim/SimDriver.h"

namespace usb {

namespace {

// Function-local statics are built on first call, so these work even when called from other files'
// static initializers.
std::mutex& DriverLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<Driver_t>& Installed() {
    static std::shared_ptr<Driver_t> driver;
    return driver;
}

}  // namespace

std::shared_ptr<Driver_t> MakeDriver(const std::string& name) {
    // An unset or empty variable selects the simulator.
    if (name.empty() || name == "sim") {
        return std::make_shared<sim::SimDriver_t>(sim::DefaultBenchFolder());
    }
    if (name == "libusb") {
        return std::make_shared<LibusbDriver_t>(ConfiguredProgrammerIds());
    }
    // An unknown name gives null, which GetDriver turns into an error that names it.
    return nullptr;
}

std::shared_ptr<Driver_t> GetDriver() {
    std::lock_guard<std::mutex> guard(DriverLock());
    auto& driver = Installed();
    if (!driver) {
        const char* configured = std::getenv("CARDWRIGHT_USB_DRIVER");
        const std::string name = configured ? configured : "";
        driver = MakeDriver(name);
        if (!driver) {
            throw glo::Exception_t(GLO_HERE, "Unknown programmer driver '" + name +
                                                 "' in CARDWRIGHT_USB_DRIVER (known: sim, libusb)");
        }
    }
    return driver;
}

void SetDriver(std::shared_ptr<Driver_t> driver) {
    std::lock_guard<std::mutex> guard(DriverLock());
    // Installing null makes the next GetDriver read the environment again. Callers still holding
    // the old driver keep it alive through their shared pointer.
    Installed() = std::move(driver);
}

}  // namespace usb
