#pragma once
// Raised by UsbMedia_t::Flush when changed card blocks were dropped from memory earlier
// and could not be put back on the card: their changes are gone.

#include <cstdint>
#include <string>

#include "glo/Exception.h"

namespace app {

class UsbMediaLost_t : public glo::Exception_t {
public:
    // count blocks lost, the first at a logical byte address, for the given reason.
    UsbMediaLost_t(const char* file, int line, std::uint32_t count, std::uint32_t firstAddress,
                   const std::string& reason);

    std::uint32_t Count() const noexcept { return count_; }
    std::uint32_t FirstAddress() const noexcept { return firstAddress_; }

private:
    std::uint32_t count_;
    std::uint32_t firstAddress_;
};

}  // namespace app
