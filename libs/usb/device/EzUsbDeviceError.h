#pragma once
// A failed programmer driver request: a Windows error whose code is the driver's last error.

#include <cstdint>
#include <string>

#include "win/Error.h"

namespace usb {

class EzUsbDeviceError_t : public win::Error_t {
public:
    // From the calling thread's last error.
    EzUsbDeviceError_t(const char* file, int line);
    // The description of code, then report (may be empty) appended.
    EzUsbDeviceError_t(const char* file, int line, std::uint32_t code, const std::string& report);
};

}  // namespace usb
