/*
 * Builds the programmer error as a win::Error_t whose code is either given or taken from the
 * thread's last error, with the report appended.
 */
#include "usb/device/EzUsbDeviceError.h"

#include "win/LastError.h"

namespace usb {

EzUsbDeviceError_t::EzUsbDeviceError_t(const char* file, int line)
    : EzUsbDeviceError_t(file, line, win::GetLastError(), std::string()) {}

EzUsbDeviceError_t::EzUsbDeviceError_t(const char* file, int line, std::uint32_t code,
                                       const std::string& report)
    : win::Error_t(file, line, code, std::string(), report) {}

}  // namespace usb
