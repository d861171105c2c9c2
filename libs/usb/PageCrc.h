#pragma once
// PageCrc: the 16-bit CRC that guards the data of small pages. Polynomial 0x1021 processed
// bit-reflected (0x8408), initial register 0xFFFF, reflected input and output, no final
// exclusive-or; "123456789" gives 0x6F91. Running it over a region followed by the region's
// CRC stored little-endian gives 0.
//
// PageCrc() picks the fastest form the processor supports once, when the program starts. The other
// forms are exposed so that tests and benchmarks can hold them against one another.

#include <cstddef>
#include <cstdint>

namespace usb {

inline constexpr std::uint16_t kPageCrcInit = 0xFFFF;

// Continues the register `crc` over n bytes and returns the new register.
std::uint16_t PageCrc(const std::uint8_t* data, std::size_t n, std::uint16_t crc = kPageCrcInit);

namespace crc16 {

// The literal form: two 16-entry tables indexed by the low and the high nibble.
std::uint16_t Nibble(const std::uint8_t* data, std::size_t n, std::uint16_t crc);
// Portable fast form: sixteen 256-entry tables, sixteen bytes a step.
std::uint16_t Sliced(const std::uint8_t* data, std::size_t n, std::uint16_t crc);
// Carry-less multiply folding on 128-bit registers; only call it when HasClmul() is true.
std::uint16_t Clmul(const std::uint8_t* data, std::size_t n, std::uint16_t crc);
bool HasClmul();
// The same on 256-bit and on 512-bit registers (VPCLMULQDQ), for HasVclmul256() and
// HasVclmul512(). Short inputs go to the narrower forms.
std::uint16_t Vclmul256(const std::uint8_t* data, std::size_t n, std::uint16_t crc);
bool HasVclmul256();
std::uint16_t Vclmul512(const std::uint8_t* data, std::size_t n, std::uint16_t crc);
bool HasVclmul512();
// Regions of 512 to 528 bytes (a small page's data area and spare bytes) with the 512 bytes
// folded in one step rather than along a chain and the last step done by population counts,
// for HasSmallPage() (AVX-512 with VPCLMULQDQ and VPOPCNTDQ); other lengths go to Vclmul512.
std::uint16_t SmallPage(const std::uint8_t* data, std::size_t n, std::uint16_t crc);
bool HasSmallPage();

}  // namespace crc16
}  // namespace usb
