#include "usb/SmallPageWords.h"

#include <bit>

#include "usb/PageCrcFold.h"
#include "usb/PageEcc.h"

namespace usb::small_page {

namespace fold = crc16::fold;

Words TwoPasses(const std::uint8_t* raw, std::size_t n, Bases bases, std::uint16_t crc) {
    return {PageCrc(raw, n, crc), ecc::Syndrome(raw, kDataSize, bases.data) ^
                                      ecc::Syndrome(raw + kDataSize, n - kDataSize, bases.spare)};
}

#ifdef CW_HAVE_X86
namespace {

// The syndrome's sums (see PageEcc.cpp for the split) over the eight 64-byte blocks v[0..7]
// of the data area and the spare bytes s, which sit at the positions of a block's first
// bytes. With `all` the exclusive-or of the blocks and s:
//  - bit 0, the parity of all bits, and bits 1..3, the bit-index sums, come from `all`
//    folded to one 64-bit word and masked by the bits whose index within their byte has
//    bit 0, 1 or 2 set;
//  - byte-index bits 0..2 (the byte within a 64-bit word) from the same word under masks
//    of the bytes whose index has that bit set;
//  - byte-index bits 3..5 (the word within a block) from the parities of the eight words
//    of `all`;
//  - byte-index bits 6..8 (the block; zero for the spare bytes) from the parities of the
//    exclusive-ors of the blocks whose number has bit 0, 1 or 2 set;
//  - each region's base, once for a region with an odd number of 1 bits.
// The seven masked parities of the folded word come from one population count of a
// register that holds the word under seven masks, each parity landing in a mask bit that
// is already its bit of the syndrome.
alignas(64) constexpr unsigned long long kWordMasks[8] = {
    ~0ULL,                  // every bit: the parity
    0xAAAAAAAAAAAAAAAAULL,  // bit index within the byte has bit 0 set
    0xCCCCCCCCCCCCCCCCULL,  // bit 1
    0xF0F0F0F0F0F0F0F0ULL,  // bit 2
    0xFF00FF00FF00FF00ULL,  // byte index within the word has bit 0 set
    0xFFFF0000FFFF0000ULL,  // bit 1
    0xFFFFFFFF00000000ULL,  // bit 2
    0};

__attribute__((target(CW_REDUCE_TARGET))) inline std::uint32_t WordParities(__m512i x) {
    return _mm512_test_epi64_mask(_mm512_popcnt_epi64(x), _mm512_set1_epi64(1));
}

inline std::uint32_t Parity(std::uint32_t bits) {
    return static_cast<std::uint32_t>(std::popcount(bits)) & 1U;
}

__attribute__((target(CW_REDUCE_TARGET))) inline std::uint32_t PageSyndrome(const __m512i* v,
                                                                            __m512i s,
                                                                            Bases bases) {
    const __m512i t23 = _mm512_xor_si512(v[2], v[3]);
    const __m512i t45 = _mm512_xor_si512(v[4], v[5]);
    const __m512i t67 = _mm512_xor_si512(v[6], v[7]);
    const __m512i all =
        fold::Xor3(fold::Xor3(v[0], v[1], s), fold::Xor3(t23, t45, t67), _mm512_setzero_si512());
    const __m512i block1 = _mm512_xor_si512(fold::Xor3(v[1], v[3], v[5]), v[7]);
    const __m512i block2 = _mm512_xor_si512(t23, t67);
    const __m512i block4 = _mm512_xor_si512(t45, t67);

    const __m256i half = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, all, 0),
                                          _mm512_maskz_extracti64x4_epi64(0xF, all, 1));
    const __m128i quarter =
        _mm_xor_si128(_mm256_castsi256_si128(half), _mm256_extracti128_si256(half, 1));
    const __m128i word = _mm_xor_si128(quarter, _mm_unpackhi_epi64(quarter, quarter));
    const std::uint32_t low = WordParities(
        _mm512_and_si512(_mm512_maskz_broadcastq_epi64(0xFF, word), _mm512_load_si512(kWordMasks)));

    // Byte-index bits 3..8, syndrome bits 7..12, from the parities of 8-bit word masks.
    const std::uint32_t words = WordParities(all) | (WordParities(block1) << 8) |
                                (WordParities(block2) << 16) | (WordParities(block4) << 24);
    const std::uint32_t high = (Parity(words & 0xAAU) << 7) | (Parity(words & 0xCCU) << 8) |
                               (Parity(words & 0xF0U) << 9) | (Parity(words & 0xFF00U) << 10) |
                               (Parity(words & 0xFF0000U) << 11) |
                               (Parity(words & 0xFF000000U) << 12);
    const std::uint32_t spareOdd = Parity(WordParities(s));
    const std::uint32_t dataOdd = (low & 1U) ^ spareOdd;
    return low ^ high ^ (dataOdd != 0 ? bases.data * 16U : 0) ^
           (spareOdd != 0 ? bases.spare * 16U : 0);
}

}  // namespace

__attribute__((target(CW_REDUCE_TARGET))) Words OnePass(const std::uint8_t* raw, std::size_t n,
                                                        Bases bases, std::uint16_t crc) {
    __m512i v[8];
    for (unsigned i = 0; i < 8; ++i) {
        v[i] = _mm512_loadu_si512(raw + 64 * i);
    }
    // The spare bytes alone, the rest of the register zero (masked bytes are not read).
    const __m512i spare =
        _mm512_maskz_loadu_epi8((std::uint64_t{1} << (n - kDataSize)) - 1, raw + kDataSize);
    const std::uint32_t syndrome = PageSyndrome(v, spare, bases);
    // The register enters as an exclusive-or into the first two bytes.
    v[0] = _mm512_xor_si512(v[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128(crc)));
    const __m128i folded = fold::FoldTail(fold::FoldArea512(v), raw, kDataSize, n);
    return {fold::MaskReduce(folded), syndrome};
}

bool HasOnePass() {
    return crc16::HasSmallPage();
}
#else
Words OnePass(const std::uint8_t* raw, std::size_t n, Bases bases, std::uint16_t crc) {
    return TwoPasses(raw, n, bases, crc);
}
bool HasOnePass() {
    return false;
}
#endif

namespace {
using WordsFn = Words (*)(const std::uint8_t*, std::size_t, Bases, std::uint16_t);
// Chosen once, when the program starts.
const WordsFn kCompute = HasOnePass() ? &OnePass : &TwoPasses;
}  // namespace

Words Compute(const std::uint8_t* raw, std::size_t n, Bases bases, std::uint16_t crc) {
    return kCompute(raw, n, bases, crc);
}

}  // namespace usb::small_page
