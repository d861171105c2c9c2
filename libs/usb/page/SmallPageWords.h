#pragma once
// The CRC and the data syndrome of a small page with 512 data bytes, in one pass over the
// data: every block is loaded once and feeds both the carry-less multiply fold of the CRC
// and the exclusive-or sums of the syndrome. The one-pass forms need AVX2 with VPCLMULQDQ
// (32-byte blocks), or AVX-512 with VPCLMULQDQ and the vector population count (64-byte
// blocks); elsewhere Compute() makes the two passes (PageCrc, then ecc::Syndrome), which
// give the same values.

#include <cstddef>
#include <cstdint>
#include <span>

#include "usb/page/PageCrc.h"
#include "usb/page/PageForms.h"

namespace usb::small_page {

inline constexpr std::size_t kDataSize = 512;
// The CRC region: the data area and at most this many spare bytes.
inline constexpr std::size_t kMaxSpareHead = 16;

struct Words {
    // PageCrc over the data area followed by the spare head.
    std::uint16_t crc;
    // ecc::Syndrome of the data area and of the spare head, each region at its own base;
    // not yet masked to a width.
    std::uint32_t syndrome;
};

// The spare bytes before the CRC, little-endian in two words, with their number (at most
// 16) beside them; the words' bytes past that number do not count. Handed over in
// registers rather than read back from the page, whose spare area the encoder has only
// just written: a load that spans several fresh stores waits for them to leave the core,
// which would chain every page's work to the page before.
struct SpareHead {
    std::uint64_t low;
    std::uint64_t high;
};

// The addresses of the two regions: the data area's first address (a multiple of kDataSize)
// and the spare area's (a multiple of 64).
struct Bases {
    std::uint32_t data;
    std::uint32_t spare;
};

Words Compute(const std::uint8_t* data, SpareHead head, std::size_t headBytes, Bases bases,
              std::uint16_t crc = kPageCrcInit);

// The forms by instruction set (usb/page/PageForms.h): two passes, then one pass on AVX2 and on
// AVX-512. Compute() uses the best this processor runs.
using WordsFn = Words (*)(const std::uint8_t* data, SpareHead head, std::size_t headBytes,
                          Bases bases, std::uint16_t crc);
std::span<const page_forms::Form_t<WordsFn>> Forms();

}  // namespace usb::small_page
