#pragma once
// Pieces the one-pass page forms share: the syndrome's sums over 64-byte blocks held in
// 512-bit registers (see PageEcc.cpp for how the syndrome splits into sums). With `all`
// the exclusive-or of every block of a region (its bytes at their positions within a
// block):
//  - bit 0, the parity of all bits, and bits 1..3, the bit-index sums, come from `all`
//    folded to one 64-bit word and masked by the bits whose index within their byte has
//    bit 0, 1 or 2 set;
//  - byte-index bits 0..2 (the byte within a 64-bit word) from the same word under masks
//    of the bytes whose index has that bit set;
//  - byte-index bits 3..5 (the word within a block) from the parities of `all`'s words;
//  - the higher byte-index bits (the block number) from the parities of the exclusive-ors
//    of the blocks whose number has that bit set;
//  - each region's base, once for a region with an odd number of 1 bits.
// Only the one-pass sources include this header.

#include <bit>
#include <cstdint>

#include "usb/page/PageEcc.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define CW_HAVE_BLOCK_SUMS 1
#endif

namespace usb::block_sums {

inline std::uint32_t Parity(std::uint64_t bits) {
    return static_cast<std::uint32_t>(std::popcount(bits)) & 1U;
}

#ifdef CW_HAVE_BLOCK_SUMS
#define CW_BLOCK_SUMS_TARGET "avx2,avx512f,avx512vl,avx512bw,avx512vpopcntdq"

// The seven masks of the folded word, in the order of the syndrome bits they give.
alignas(64) inline constexpr unsigned long long kWordMasks[8] = {
    ~0ULL,                  // every bit: the parity
    0xAAAAAAAAAAAAAAAAULL,  // bit index within the byte has bit 0 set
    0xCCCCCCCCCCCCCCCCULL,  // bit 1
    0xF0F0F0F0F0F0F0F0ULL,  // bit 2
    0xFF00FF00FF00FF00ULL,  // byte index within the word has bit 0 set
    0xFFFF0000FFFF0000ULL,  // bit 1
    0xFFFFFFFF00000000ULL,  // bit 2
    0};

// Bit w: the parity of 64-bit word w of x.
__attribute__((target(CW_BLOCK_SUMS_TARGET))) inline std::uint32_t WordParities(__m512i x) {
    return _mm512_test_epi64_mask(_mm512_popcnt_epi64(x), _mm512_set1_epi64(1));
}

// Syndrome bits 0..6 from `all`: one population count of a register that holds the folded
// word under the seven masks, each parity landing in the mask bit that is its syndrome bit.
__attribute__((target(CW_BLOCK_SUMS_TARGET))) inline std::uint32_t LowBits(__m512i all) {
    const __m256i half = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, all, 0),
                                          _mm512_maskz_extracti64x4_epi64(0xF, all, 1));
    const __m128i quarter =
        _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    const __m128i word = _mm_xor_si128(quarter, _mm_unpackhi_epi64(quarter, quarter));
    return WordParities(
        _mm512_and_si512(_mm512_maskz_broadcastq_epi64(0xFF, word), _mm512_load_si512(kWordMasks)));
}

// Syndrome bits 7 and up from the word parities of `all` (bits 0..7 of `words`) and of the
// block sums (one byte each after it): the parities of words 1, 3, 5, 7; of 2, 3, 6, 7; of
// 4..7; then of each block sum's byte in turn.
inline std::uint32_t HighBits(std::uint64_t words, unsigned blockBits) {
    std::uint32_t high =
        (Parity(words & 0xAAU) << 7) | (Parity(words & 0xCCU) << 8) | (Parity(words & 0xF0U) << 9);
    for (unsigned k = 0; k < blockBits; ++k) {
        high |= Parity(words & (0xFF00ULL << (8 * k))) << (10 + k);
    }
    return high;
}

// The same sums over 32-byte units in 256-bit registers (AVX2): the byte index's bits 3 and
// 4 (the word within a unit) come from the words of `all`, the bits from 5 up from the sums
// of the units whose number has that bit set.
#define CW_UNIT_SUMS_TARGET "popcnt,avx2"

// Eight units: their total and the sums of the units whose number has bit 0, 1 or 2 set.
struct EightUnits {
    __m256i total, bit0, bit1, bit2;
};

__attribute__((target(CW_UNIT_SUMS_TARGET))) inline EightUnits CombineUnits(const __m256i* v) {
    const __m256i odd =
        _mm256_xor_si256(_mm256_xor_si256(v[1], v[3]), _mm256_xor_si256(v[5], v[7]));
    const __m256i v67 = _mm256_xor_si256(v[6], v[7]);
    const __m256i two = _mm256_xor_si256(_mm256_xor_si256(v[2], v[3]), v67);
    const __m256i four = _mm256_xor_si256(_mm256_xor_si256(v[4], v[5]), v67);
    const __m256i total = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_xor_si256(v[0], v[2]), _mm256_xor_si256(v[4], v[6])), odd);
    return {total, odd, two, four};
}

// The parity of all bits of x.
__attribute__((target(CW_UNIT_SUMS_TARGET))) inline std::uint32_t UnitParity(__m256i x) {
    const __m128i half = _mm_xor_si128(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
    return Parity(static_cast<std::uint64_t>(_mm_cvtsi128_si64(half)) ^
                  static_cast<std::uint64_t>(_mm_extract_epi64(half, 1)));
}

// Syndrome bits 0..8 from `all`: bit 0, the parity, and bits 1..3, the bit-index sums, and
// the byte index's bits 0..2 (bits 4..6) from `all` folded to one word; the byte index's
// bits 3 and 4 (bits 7 and 8) from words 1 and 3, and 2 and 3. The word's seven bits come
// from two lookups in the byte table of parity and bit-index sum (usb/page/PageEcc.h) rather
// than seven masked population counts, which measured slower in the page benchmark.
__attribute__((target(CW_UNIT_SUMS_TARGET))) inline std::uint32_t UnitLowBits(__m256i all) {
    const __m128i high = _mm256_extracti128_si256(all, 1);
    const __m128i half = _mm_xor_si128(_mm256_castsi256_si128(all), high);
    const auto odd = static_cast<std::uint64_t>(_mm_extract_epi64(half, 1));
    const std::uint64_t word = static_cast<std::uint64_t>(_mm_cvtsi128_si64(half)) ^ odd;
    const std::uint64_t upper = static_cast<std::uint64_t>(_mm_cvtsi128_si64(high)) ^
                                static_cast<std::uint64_t>(_mm_extract_epi64(high, 1));
    // Bits 0..3 are the table entry of the word's eight bytes folded into one; bits 4..6
    // the entry's bits 1..3 for the byte whose bit i is the parity of the word's byte i.
    std::uint64_t folded = word ^ (word >> 32);
    folded ^= folded >> 16;
    folded ^= folded >> 8;
    std::uint64_t odd8 = word ^ (word >> 4);
    odd8 ^= odd8 >> 2;
    odd8 ^= odd8 >> 1;
    // The multiply moves bit 0 of byte i to bit 56 + i.
    const std::uint64_t gathered = ((odd8 & 0x0101010101010101ULL) * 0x0102040810204080ULL) >> 56;
    return (Parity(odd) << 7) | (Parity(upper) << 8) | ecc::kParityPosition[folded & 0xFFU] |
           ((ecc::kParityPosition[gathered] & 0xEU) << 3);
}

// The whole syndrome from LowBits of the regions' `all` (the data and the spare bytes
// together), their high bits, and the parity of the spare region alone.
inline std::uint32_t Combine(std::uint32_t low, std::uint32_t high, std::uint32_t spareOdd,
                             std::uint32_t dataBase, std::uint32_t spareBase) {
    const std::uint32_t dataOdd = (low & 1U) ^ spareOdd;
    return low ^ high ^ (dataOdd != 0 ? dataBase * 16U : 0) ^ (spareOdd != 0 ? spareBase * 16U : 0);
}
#endif

}  // namespace usb::block_sums
