#pragma once
// The error-correction word of a page and the chunk parity of large pages.
//
// Every byte of a covered region has an address: the region's base plus the byte's index.
// A 1 bit at bit index j of the byte at address A has the code A*16 + j*2 + 1; the syndrome
// of a page is the exclusive-or of the codes of all its 1 bits, kept to the word's width.
// The stored word is the syndrome with bit 0 replaced by the parity of all its bits, so a
// single flipped bit changes the stored form by a word of odd weight that names the bit.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "usb/page/PageForms.h"

namespace usb::ecc {

// T[b] = parity of b + 2 * (exclusive-or of the indexes of the 1 bits of b).
constexpr std::array<std::uint8_t, 256> MakeParityPositionTable() {
    std::array<std::uint8_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned p = 0;
        unsigned x = 0;
        for (unsigned j = 0; j < 8; ++j) {
            if (((b >> j) & 1U) != 0) {
                p ^= 1U;
                x ^= j;
            }
        }
        t[b] = static_cast<std::uint8_t>(p + 2 * x);
    }
    return t;
}

inline constexpr std::array<std::uint8_t, 256> kParityPosition = MakeParityPositionTable();

// The syndrome of the single byte b at address `address`.
// Without a branch: the byte is random data, so a branch on its parity would be mispredicted
// half the time.
constexpr std::uint32_t ByteCode(std::uint8_t b, std::uint32_t address) {
    const std::uint32_t t = kParityPosition[b];
    return t ^ ((0U - (t & 1U)) & (address * 16U));
}

// The syndrome of one region (not yet masked to a width), table-driven: one lookup a byte.
std::uint32_t SyndromeTable(const std::uint8_t* data, std::size_t n, std::uint32_t base);

// The same value, 64 bits at a time. Bit-identical to SyndromeTable for every input.
std::uint32_t Syndrome(const std::uint8_t* data, std::size_t n, std::uint32_t base);

// The stored form of a syndrome of the given width (16 or 32).
constexpr std::uint32_t StoredWord(std::uint32_t syndrome, unsigned width) {
    const std::uint32_t mask = width >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << width) - 1;
    const std::uint32_t s = syndrome & mask;
    std::uint32_t parity = s;
    parity ^= parity >> 16;
    parity ^= parity >> 8;
    parity ^= parity >> 4;
    parity ^= parity >> 2;
    parity ^= parity >> 1;
    return (s & ~std::uint32_t{1}) | (parity & 1U);
}

// Where a difference word of odd weight points: the byte address and the bit index.
struct BitLocation {
    std::uint32_t address;
    unsigned bit;
};
constexpr BitLocation Locate(std::uint32_t difference) {
    return {difference / 16, (difference / 2) % 8};
}

constexpr bool HasOddWeight(std::uint32_t word) {
    word ^= word >> 16;
    word ^= word >> 8;
    word ^= word >> 4;
    word ^= word >> 2;
    word ^= word >> 1;
    return (word & 1U) != 0;
}

// The word-parallel forms by instruction set (usb/page/PageForms.h), from the portable one up.
// Syndrome() and ChunkParity() use the best this processor runs; tests and benchmarks can
// call each form.
using SyndromeFn = std::uint32_t (*)(const std::uint8_t* data, std::size_t n, std::uint32_t base);
using ChunkParityFn = void (*)(const std::uint8_t* data, std::size_t n, std::uint8_t* out);
std::span<const page_forms::Form_t<SyndromeFn>> SyndromeForms();
std::span<const page_forms::Form_t<ChunkParityFn>> ChunkParityForms();

// Chunk parity of a data area: bit i (byte i/8, bit i%8) is the parity of bytes 16i..16i+15.
// `out` receives ((n + 15) / 16 + 7) / 8 bytes.
void ChunkParity(const std::uint8_t* data, std::size_t n, std::uint8_t* out);

}  // namespace usb::ecc
