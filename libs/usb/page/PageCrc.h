#pragma once
// PageCrc: the 16-bit CRC that guards the data of small pages. Polynomial 0x1021 processed
// bit-reflected (0x8408), initial register 0xFFFF, reflected input and output, no final
// exclusive-or; "123456789" gives 0x6F91. Running it over a region followed by the region's
// CRC stored little-endian gives 0.
//
// PageCrc() uses the fastest form the processor supports, chosen when the program starts. The
// forms are exposed so that tests and benchmarks can hold them against one another.

#include <cstddef>
#include <cstdint>
#include <span>

#include "usb/page/PageForms.h"

namespace usb {

inline constexpr std::uint16_t kPageCrcInit = 0xFFFF;

// Continues the register `crc` over n bytes and returns the new register.
std::uint16_t PageCrc(const std::uint8_t* data, std::size_t n, std::uint16_t crc = kPageCrcInit);

namespace crc16 {

// The literal form: two 16-entry tables indexed by the low and the high nibble.
std::uint16_t Nibble(const std::uint8_t* data, std::size_t n, std::uint16_t crc);
// Portable fast form: sixteen 256-entry tables, sixteen bytes a step.
std::uint16_t Sliced(const std::uint8_t* data, std::size_t n, std::uint16_t crc);
// The forms by instruction set (usb/page/PageForms.h), from the portable one up: Sliced, then
// carry-less multiply folding on 128-bit registers, then on 256-bit ones (VPCLMULQDQ), the
// same with regions of 512 to 528 bytes (a small page's data area and spare bytes) folded in
// one step rather than along a chain and the last step done by carry-less multiplies, then
// folding on 512-bit registers, and the one-step form with the last step done by population
// counts. PageCrc() uses the best this processor runs.
using CrcFn = std::uint16_t (*)(const std::uint8_t* data, std::size_t n, std::uint16_t crc);
std::span<const page_forms::Form_t<CrcFn>> Forms();

}  // namespace crc16
}  // namespace usb
