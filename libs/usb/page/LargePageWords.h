#pragma once
// The syndrome and the chunk parity of a large page (2048 data bytes), in one pass over the
// data on AVX2 or on AVX-512 with the vector population count: every block is loaded once
// and feeds both. Elsewhere the same values come from ecc::Syndrome and ecc::ChunkParity,
// one pass each.

#include <cstddef>
#include <cstdint>
#include <span>

#include "usb/page/PageForms.h"

namespace usb::large_page {

inline constexpr std::size_t kDataSize = 2048;
// At most one block of spare bytes is covered.
inline constexpr std::size_t kMaxCovered = 64;
// Chunk parity: one bit for each 16 bytes of data.
inline constexpr std::size_t kChunkBytes = kDataSize / 16 / 8;

// The addresses of the two regions: the data area's first address (a multiple of
// kDataSize) and the spare area's (a multiple of 64).
struct Bases {
    std::uint32_t data;
    std::uint32_t spare;
};

// The syndrome of the data area and of the first `covered` (at most kMaxCovered) spare
// bytes of the raw page, each region at its own base; not yet masked to a width. The forms
// may read the covered bytes rounded up to whole 32-bit words (a raw page's 32-bit
// error-correction word follows them).
std::uint32_t Syndrome(const std::uint8_t* raw, std::size_t covered, Bases bases);
// Writes the data area's chunk parity to its place in the spare area and returns the
// syndrome of the data area and of `covered` spare bytes that hold `head` (page number and
// marker, little-endian) in bytes 0..3, the chunk parity, and zeros after it: the spare area
// as the encoder lays it out. The spare area is not read: the encoder has only just written
// it, and a load that spans several fresh stores waits for them to leave the core, which
// would chain every page's work to the page before.
std::uint32_t EncodeSyndrome(std::uint8_t* raw, std::uint32_t head, std::size_t covered,
                             Bases bases);

// The forms by instruction set (usb/page/PageForms.h): two passes, then one pass on AVX2 and on
// AVX-512. Syndrome() and EncodeSyndrome() use the best this processor runs.
using SyndromeFn = std::uint32_t (*)(const std::uint8_t* raw, std::size_t covered, Bases bases);
using EncodeFn = std::uint32_t (*)(std::uint8_t* raw, std::uint32_t head, std::size_t covered,
                                   Bases bases);
std::span<const page_forms::Form_t<SyndromeFn>> SyndromeForms();
std::span<const page_forms::Form_t<EncodeFn>> EncodeForms();

}  // namespace usb::large_page
