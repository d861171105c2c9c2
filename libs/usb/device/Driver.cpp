#include "usb/device/Driver.h"

#include "glo/Exception.h"

namespace usb {

void Driver_t::LoadFirmware(const std::string& port, const std::string& file) {
    static_cast<void>(file);
    throw glo::Exception_t(
        GLO_HERE, "This programmer driver cannot load firmware (into the board at " + port +
                      "); use the libusb driver.");
}

}  // namespace usb
