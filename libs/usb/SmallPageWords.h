#pragma once
// The CRC and the data syndrome of a small page with 512 data bytes, in one pass over the
// data: every 64-byte block is loaded once and feeds both the carry-less multiply fold of
// the CRC and the exclusive-or sums of the syndrome. The one-pass form needs AVX-512 with
// VPCLMULQDQ and the vector population count; elsewhere Compute() makes the two passes
// (PageCrc, then ecc::Syndrome), which give the same values.

#include <cstddef>
#include <cstdint>

#include "usb/PageCrc.h"

namespace usb::small_page {

inline constexpr std::size_t kDataSize = 512;
// The CRC region: the data area and at most sixteen spare bytes.
inline constexpr std::size_t kMaxCrcLength = kDataSize + 16;

struct Words {
    // PageCrc over the first n bytes of the raw page.
    std::uint16_t crc;
    // ecc::Syndrome of the data area and of the spare bytes the CRC covers, each region at
    // its own base; not yet masked to a width.
    std::uint32_t syndrome;
};

// The addresses of the two regions: the data area's first address (a multiple of kDataSize)
// and the spare area's (a multiple of 64).
struct Bases {
    std::uint32_t data;
    std::uint32_t spare;
};

// raw: the 512 data bytes followed by the spare bytes; n: the CRC region's length,
// kDataSize..kMaxCrcLength (checked by the caller).
Words Compute(const std::uint8_t* raw, std::size_t n, Bases bases,
              std::uint16_t crc = kPageCrcInit);

// The two forms, for tests and benchmarks. OnePass only when HasOnePass() is true.
bool HasOnePass();
Words OnePass(const std::uint8_t* raw, std::size_t n, Bases bases, std::uint16_t crc);
Words TwoPasses(const std::uint8_t* raw, std::size_t n, Bases bases, std::uint16_t crc);

}  // namespace usb::small_page
