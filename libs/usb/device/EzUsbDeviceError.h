#pragma once
// A failed programmer driver request: a Windows error whose code is the driver's last error.

#include <cstdint>
#include <string>
#include <utility>

#include "win/Error.h"

namespace usb {

class EzUsbDeviceError_t : public win::Error_t {
public:
    // From the calling thread's last error.
    EzUsbDeviceError_t(const char* file, int line);
    // The description of code, then report (may be empty) appended.
    EzUsbDeviceError_t(const char* file, int line, std::uint32_t code, const std::string& report);

    // What the driver told about a programmer it could not open ("There is no programmer at
    // usb:1-4: ..."); empty when it told nothing or the failure came later.
    const std::string& OpenDetail() const noexcept { return openDetail_; }
    void SetOpenDetail(std::string detail) { openDetail_ = std::move(detail); }

private:
    std::string openDetail_;
};

}  // namespace usb
