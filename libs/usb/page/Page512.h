#pragma once
// The codec of cards with 256- or 512-byte pages: page number, CRC-16 and a 16-bit
// error-correction word in an 8- or 16-byte spare area.

#include "usb/page/Page.h"

namespace usb {

class Page512_t : public Page_t {
public:
    Page512_t(unsigned pageShift, std::uint32_t spareSize, std::uint32_t tableOffset,
              std::uint32_t tableLength);

    void WriteSpare(std::uint8_t* raw) const override;
    // The CRC over the data area and spare bytes 0..S-3 (the stored CRC included) is not 0.
    bool IsDamaged(const std::uint8_t* raw) const override;
    void Correct(std::uint8_t* raw) const override;

    // The stored form of the 16-bit word over the data area and spare bytes 0..S-3.
    std::uint16_t ComputeEccWord(const std::uint8_t* raw) const;
};

}  // namespace usb
