#pragma once
// The codec of cards with 2048-byte pages: page number, marker, chunk parity and a 32-bit
// error-correction word in a 64-byte spare area.

#include "usb/page/Page.h"

namespace usb {

class Page2048_t : public Page_t {
public:
    Page2048_t(unsigned pageShift, std::uint32_t spareSize, std::uint32_t tableOffset,
               std::uint32_t tableLength);

    void WriteSpare(std::uint8_t* raw) const override;
    // The computed 32-bit word differs from the stored one.
    bool IsDamaged(const std::uint8_t* raw) const override;
    void Correct(std::uint8_t* raw) const override;

    // The stored form of the 32-bit word over the data area and spare bytes 0..S-5.
    std::uint32_t ComputeEccWord(const std::uint8_t* raw) const;
};

}  // namespace usb
