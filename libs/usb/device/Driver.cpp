/*
 * Default bodies for driver operations a backend may leave out: firmware loading raises, and
 * started-ahead bulk transfers do nothing and then fail.
 */
#include "usb/device/Driver.h"

#include "glo/Exception.h"
#include "win/Error.h"
#include "win/LastError.h"

namespace usb {

void Driver_t::LoadFirmware(const std::string& port, const std::string& file) {
    static_cast<void>(file);
    throw glo::Exception_t(
        GLO_HERE, "This programmer driver cannot load firmware (into the board at " + port +
                      "); use the libusb driver.");
}

std::uint64_t DriverHandle_t::BeginBulk(std::uint32_t code, std::uint32_t pipe, void* buffer,
                                        std::uint32_t length) {
    static_cast<void>(code);
    static_cast<void>(pipe);
    static_cast<void>(buffer);
    static_cast<void>(length);
    // Token 0 is returned without starting anything; FinishBulk below then reports the failure.
    return 0;
}

bool DriverHandle_t::FinishBulk(std::uint64_t token, std::uint32_t& returned) {
    // Reached only for a backend that answers StartsBulkAhead() without implementing these.
    static_cast<void>(token);
    returned = 0;
    // The invalid-function error marks the request as unsupported.
    win::SetLastError(win::kErrorInvalidFunction);
    return false;
}

}  // namespace usb
