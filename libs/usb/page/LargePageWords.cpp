#include "usb/page/LargePageWords.h"

#include <cstring>

#include "bin/Byte.h"
#include "usb/page/PageBlockSums.h"
#include "usb/page/PageEcc.h"
#include "usb/page/PageFormChoice.h"
#include "usb/page/PageLayout.h"

namespace usb::large_page {

namespace {

std::uint32_t SyndromeTwoPasses(const std::uint8_t* raw, std::size_t covered, Bases bases) {
    return ecc::Syndrome(raw, kDataSize, bases.data) ^
           ecc::Syndrome(raw + kDataSize, covered, bases.spare);
}

std::uint32_t EncodeTwoPasses(std::uint8_t* raw, std::uint32_t head, std::size_t covered,
                              Bases bases) {
    std::uint8_t spare[kMaxCovered] = {};
    bin::StoreLE<std::uint32_t>(spare, head);
    ecc::ChunkParity(raw, kDataSize, spare + page_layout::kChunkParityOffset);
    std::memcpy(raw + kDataSize + page_layout::kChunkParityOffset,
                spare + page_layout::kChunkParityOffset, kChunkBytes);
    return ecc::Syndrome(raw, kDataSize, bases.data) ^ ecc::Syndrome(spare, covered, bases.spare);
}

#ifdef CW_HAVE_BLOCK_SUMS

using namespace block_sums;

__attribute__((target(CW_BLOCK_SUMS_TARGET))) inline __m512i Xor3(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

// Eight blocks: their total and the sums of the blocks whose number has bit 0, 1 or 2 set.
struct Eight {
    __m512i total, bit0, bit1, bit2;
};

__attribute__((target(CW_BLOCK_SUMS_TARGET))) inline Eight Combine8(const __m512i* v) {
    const __m512i odd = _mm512_xor_si512(Xor3(v[1], v[3], v[5]), v[7]);
    const __m512i v67 = _mm512_xor_si512(v[6], v[7]);
    const __m512i two = Xor3(v[2], v[3], v67);
    const __m512i four = Xor3(v[4], v[5], v67);
    const __m512i total = Xor3(Xor3(v[0], v[2], v[4]), v[6], odd);
    return {total, odd, two, four};
}

// Chunk parity of two blocks (eight chunks of sixteen bytes): each chunk's two words
// folded into one, whose population count gives the parity bit straight into a mask.
__attribute__((target(CW_BLOCK_SUMS_TARGET))) inline __mmask8 ChunkBits(__m512i a, __m512i b) {
    const __m512i firstHalves = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i secondHalves = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    return static_cast<__mmask8>(
        WordParities(_mm512_xor_si512(_mm512_permutex2var_epi64(a, firstHalves, b),
                                      _mm512_permutex2var_epi64(a, secondHalves, b))));
}

// The data area's sums: the exclusive-or of its 32 blocks, and the parities of the words of
// the sums over the blocks whose number has bit 0..4 set, one byte each from byte 1 up.
struct DataSums {
    __m512i all;
    std::uint64_t blockWords;
};

// Four groups of eight blocks; with kChunks also the chunk parity, 32 bits a group.
template <bool kChunks>
__attribute__((target(CW_BLOCK_SUMS_TARGET))) inline DataSums SumData(const std::uint8_t* data,
                                                                      std::uint32_t* chunks) {
    __m512i totals[4];
    __m512i bits[3] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    for (unsigned g = 0; g < 4; ++g) {
        __m512i v[8];
        for (unsigned i = 0; i < 8; ++i) {
            v[i] = _mm512_loadu_si512(data + 512 * g + 64 * i);
        }
        const Eight e = Combine8(v);
        totals[g] = e.total;
        bits[0] = _mm512_xor_si512(bits[0], e.bit0);
        bits[1] = _mm512_xor_si512(bits[1], e.bit1);
        bits[2] = _mm512_xor_si512(bits[2], e.bit2);
        if constexpr (kChunks) {
            const __mmask16 low = _mm512_kunpackb(ChunkBits(v[2], v[3]), ChunkBits(v[0], v[1]));
            const __mmask16 high = _mm512_kunpackb(ChunkBits(v[6], v[7]), ChunkBits(v[4], v[5]));
            chunks[g] = _cvtmask32_u32(_mm512_kunpackw(high, low));
        }
    }
    // Groups 1 and 3 have block-number bit 3 set, groups 2 and 3 bit 4.
    const __m512i bit3 = _mm512_xor_si512(totals[1], totals[3]);
    const __m512i bit4 = _mm512_xor_si512(totals[2], totals[3]);
    const std::uint64_t blockWords = (WordParities(bits[0]) << 8) | (WordParities(bits[1]) << 16) |
                                     (WordParities(bits[2]) << 24) |
                                     (std::uint64_t{WordParities(bit3)} << 32) |
                                     (std::uint64_t{WordParities(bit4)} << 40);
    return {_mm512_xor_si512(Xor3(totals[0], totals[1], totals[2]), totals[3]), blockWords};
}

// The syndrome of the data area and the spare bytes s (at their places within a block).
__attribute__((target(CW_BLOCK_SUMS_TARGET))) inline std::uint32_t Finish(const DataSums& data,
                                                                          __m512i s, Bases bases) {
    const __m512i all = _mm512_xor_si512(data.all, s);
    return Combine(LowBits(all), HighBits(data.blockWords | WordParities(all), 5),
                   Parity(WordParities(s)), bases.data, bases.spare);
}

__attribute__((target(CW_BLOCK_SUMS_TARGET))) inline __m512i LoadSpare(const std::uint8_t* raw,
                                                                       std::size_t covered) {
    const __mmask64 mask = covered >= 64 ? ~__mmask64{0} : (__mmask64{1} << covered) - 1;
    return _mm512_maskz_loadu_epi8(mask, raw + kDataSize);
}

constexpr std::size_t kChunkAt = page_layout::kChunkParityOffset;
static_assert(kChunkAt % 4 == 0 && kChunkAt + kChunkBytes <= kMaxCovered);

__attribute__((target(CW_BLOCK_SUMS_TARGET))) std::uint32_t SyndromeOnePass(const std::uint8_t* raw,
                                                                            std::size_t covered,
                                                                            Bases bases) {
    return Finish(SumData<false>(raw, nullptr), LoadSpare(raw, covered), bases);
}

__attribute__((target(CW_BLOCK_SUMS_TARGET))) std::uint32_t EncodeOnePass(std::uint8_t* raw,
                                                                          std::uint32_t head,
                                                                          std::size_t covered,
                                                                          Bases bases) {
    std::uint32_t chunks[4];
    const DataSums data = SumData<true>(raw, chunks);
    const __m128i parity = _mm_set_epi32(static_cast<int>(chunks[3]), static_cast<int>(chunks[2]),
                                         static_cast<int>(chunks[1]), static_cast<int>(chunks[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(raw + kDataSize + kChunkAt), parity);
    // The spare area from registers: the head, then the chunk parity moved up kChunkAt bytes.
    const __m512i placed = _mm512_maskz_alignr_epi32(0xFFFF, _mm512_zextsi128_si512(parity),
                                                     _mm512_setzero_si512(), 16 - kChunkAt / 4);
    const __mmask64 inCovered = covered >= 64 ? ~__mmask64{0} : (__mmask64{1} << covered) - 1;
    const __m512i spare = _mm512_maskz_mov_epi8(
        inCovered,
        _mm512_or_si512(placed, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(head)))));
    return Finish(data, spare, bases);
}

// The same on 256-bit registers (AVX2). Checking: the data area's 64 units of 32 bytes, in
// eight groups of eight, give the sums of the units whose number has bit 0..5 set.
// Encoding: the chunk parity, from each 512 bytes by halving as in ecc::ChunkParity, also
// gives those sums (see EncodeOnePass256).
#define CW_ONE_PASS256 CW_UNIT_SUMS_TARGET

struct UnitDataSums {
    __m256i all;
    __m256i bits[6];  // units whose number has bit k set
};

// Halving, for two registers a and b: each 128-bit lane of the result holds the lane of a
// folded to 64 bits in its low half and that of b in its high half; PackDwords does the same
// with 64-bit words, PackHalfwords with 32-bit and PackBytes with 16-bit ones.
__attribute__((target(CW_ONE_PASS256))) inline __m256i PackWords(__m256i a, __m256i b) {
    return _mm256_xor_si256(_mm256_unpacklo_epi64(a, b), _mm256_unpackhi_epi64(a, b));
}
__attribute__((target(CW_ONE_PASS256))) inline __m256i PackDwords(__m256i a, __m256i b) {
    const __m256i crossed = _mm256_shuffle_epi32(_mm256_blend_epi32(b, a, 0xAA), 0xB1);
    return _mm256_xor_si256(_mm256_blend_epi32(a, b, 0xAA), crossed);
}
__attribute__((target(CW_ONE_PASS256))) inline __m256i PackHalfwords(__m256i a, __m256i b) {
    const __m256i swap = _mm256_set_epi8(13, 12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2, 13,
                                         12, 15, 14, 9, 8, 11, 10, 5, 4, 7, 6, 1, 0, 3, 2);
    const __m256i crossed = _mm256_shuffle_epi8(_mm256_blend_epi16(b, a, 0xAA), swap);
    return _mm256_xor_si256(_mm256_blend_epi16(a, b, 0xAA), crossed);
}
__attribute__((target(CW_ONE_PASS256))) inline __m256i PackBytes(__m256i a, __m256i b) {
    return _mm256_blendv_epi8(_mm256_xor_si256(a, _mm256_srli_epi16(a, 8)),
                              _mm256_xor_si256(b, _mm256_slli_epi16(b, 8)),
                              _mm256_set1_epi16(static_cast<short>(0xFF00)));
}

// The parities of the 32 chunks of the 512 bytes at p, chunk i in bit i; adds the sixteen
// units of 32 bytes to `all`. Chunk c sits in lane c & 1 of unit c >> 1; pairing the units
// 8, 4, 2 and 1 apart leaves its fold in byte c >> 1 of lane c & 1.
__attribute__((target(CW_ONE_PASS256))) inline std::uint32_t ChunkBits256(const std::uint8_t* p,
                                                                          __m256i& all) {
    __m256i x[8];
    __m256i sum = all;
#pragma GCC unroll 8
    for (unsigned i = 0; i < 8; ++i) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * i + 256));
        sum = _mm256_xor_si256(sum, _mm256_xor_si256(a, b));
        x[i] = PackWords(a, b);
    }
    all = sum;
    __m256i y[4];
#pragma GCC unroll 4
    for (unsigned i = 0; i < 4; ++i) {
        y[i] = PackDwords(x[i], x[i + 4]);
    }
    __m256i w = PackBytes(PackHalfwords(y[0], y[2]), PackHalfwords(y[1], y[3]));
    // The parity of each byte into its top bit.
    w = _mm256_xor_si256(w, _mm256_slli_epi16(w, 4));
    w = _mm256_xor_si256(w, _mm256_slli_epi16(w, 2));
    w = _mm256_xor_si256(w, _mm256_slli_epi16(w, 1));
    // Lane 0 holds the even chunks, lane 1 the odd ones: interleave them.
    const __m256i halves = _mm256_permute4x64_epi64(w, 0xD8);
    const __m256i interleave =
        _mm256_set_epi8(15, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 0, 15, 7, 14, 6, 13, 5,
                        12, 4, 11, 3, 10, 2, 9, 1, 8, 0);
    return static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_shuffle_epi8(halves, interleave)));
}

__attribute__((target(CW_ONE_PASS256))) inline UnitDataSums SumUnits(const std::uint8_t* data) {
    __m256i totals[8];
    __m256i bits[3] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256()};
#pragma GCC unroll 8
    for (unsigned g = 0; g < 8; ++g) {
        __m256i v[8];
#pragma GCC unroll 8
        for (unsigned i = 0; i < 8; ++i) {
            v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 256 * g + 32 * i));
        }
        const EightUnits e = CombineUnits(v);
        totals[g] = e.total;
        bits[0] = _mm256_xor_si256(bits[0], e.bit0);
        bits[1] = _mm256_xor_si256(bits[1], e.bit1);
        bits[2] = _mm256_xor_si256(bits[2], e.bit2);
    }
    const EightUnits groups = CombineUnits(totals);
    return {groups.total, {bits[0], bits[1], bits[2], groups.bit0, groups.bit1, groups.bit2}};
}

// The syndrome of the data area and the spare bytes s0, s1 (offsets 0..31 and 32..63).
__attribute__((target(CW_ONE_PASS256))) inline std::uint32_t Finish256(const UnitDataSums& data,
                                                                       __m256i s0, __m256i s1,
                                                                       Bases bases) {
    const __m256i spare = _mm256_xor_si256(s0, s1);
    // The spare's second unit counts in the sum of the units with bit 0 set, at its own base.
    std::uint32_t high = UnitParity(_mm256_xor_si256(data.bits[0], s1)) << 9;
    for (unsigned k = 1; k < 6; ++k) {
        high |= UnitParity(data.bits[k]) << (9 + k);
    }
    return Combine(UnitLowBits(_mm256_xor_si256(data.all, spare)), high, UnitParity(spare),
                   bases.data, bases.spare);
}

// 64 bytes 0xFF, then 64 zero bytes: read from 64 - n, the first n bytes selected.
alignas(64) constexpr std::array<std::uint8_t, 128> kFirstBytes = [] {
    std::array<std::uint8_t, 128> t{};
    for (std::size_t i = 0; i < 64; ++i) {
        t[i] = 0xFF;
    }
    return t;
}();

__attribute__((target(CW_ONE_PASS256))) inline __m256i FirstBytes(std::size_t n, unsigned half) {
    return _mm256_loadu_si256(
        reinterpret_cast<const __m256i*>(kFirstBytes.data() + 64 - n + 32 * half));
}

__attribute__((target(CW_ONE_PASS256))) std::uint32_t SyndromeOnePass256(const std::uint8_t* raw,
                                                                         std::size_t covered,
                                                                         Bases bases) {
    // The whole 32-bit words that hold the covered bytes, then the covered bytes of them.
    const std::size_t words = (covered + 3) / 4 * 4;
    const auto* spare = reinterpret_cast<const int*>(raw + kDataSize);
    const __m256i s0 = _mm256_and_si256(_mm256_maskload_epi32(spare, FirstBytes(words, 0)),
                                        FirstBytes(covered, 0));
    const __m256i s1 = _mm256_and_si256(_mm256_maskload_epi32(spare + 8, FirstBytes(words, 1)),
                                        FirstBytes(covered, 1));
    return Finish256(SumUnits(raw), s0, s1, bases);
}

// The bits whose index within a 64-bit word has bit k set, k = 0..5.
constexpr std::uint64_t kIndexBit[6] = {0xAAAAAAAAAAAAAAAAULL, 0xCCCCCCCCCCCCCCCCULL,
                                        0xF0F0F0F0F0F0F0F0ULL, 0xFF00FF00FF00FF00ULL,
                                        0xFFFF0000FFFF0000ULL, 0xFFFFFFFF00000000ULL};

// The exclusive-or of the indexes of the 1 bits of a 64-bit mask.
inline std::uint32_t IndexSum(std::uint64_t mask) {
    std::uint32_t sum = 0;
    for (unsigned k = 0; k < 6; ++k) {
        sum |= Parity(mask & kIndexBit[k]) << k;
    }
    return sum;
}

// The parities of the bytes of x, bit i for byte i.
__attribute__((target(CW_ONE_PASS256))) inline std::uint32_t ByteParityMask(__m256i x) {
    x = _mm256_xor_si256(x, _mm256_slli_epi16(x, 4));
    x = _mm256_xor_si256(x, _mm256_slli_epi16(x, 2));
    x = _mm256_xor_si256(x, _mm256_slli_epi16(x, 1));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(x));
}

// Encoding knows the chunk parity, and with it the sums the syndrome needs beyond the 16
// bytes of a chunk: a byte index is 16 c + j, so the exclusive-or of the indexes of the
// odd-parity bytes is 16 times that of the odd-parity chunks (the 1 bits of the chunk
// parity) and that of the bytes j of the chunks' exclusive-or with odd parity.
__attribute__((target(CW_ONE_PASS256))) std::uint32_t EncodeOnePass256(std::uint8_t* raw,
                                                                       std::uint32_t head,
                                                                       std::size_t covered,
                                                                       Bases bases) {
    __m256i all = _mm256_setzero_si256();
    std::uint32_t chunks[4];
#pragma GCC unroll 4
    for (unsigned h = 0; h < 4; ++h) {
        chunks[h] = ChunkBits256(raw + 512 * h, all);
        // Keeps the compiler from interleaving the four steps, which then no longer fit the
        // registers.
        asm("" : "+x"(all));
    }
    const __m128i parity = _mm_set_epi32(static_cast<int>(chunks[3]), static_cast<int>(chunks[2]),
                                         static_cast<int>(chunks[1]), static_cast<int>(chunks[0]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(raw + kDataSize + kChunkAt), parity);
    const __m256i placed =
        _mm256_or_si256(_mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(head))),
                        _mm256_permutevar8x32_epi32(_mm256_zextsi128_si256(parity),
                                                    _mm256_set_epi32(7, 7, 7, 3, 2, 1, 0, 7)));
    const __m256i spare = _mm256_and_si256(placed, FirstBytes(covered, 0));
    // The data area's chunks folded onto one, beside the spare bytes.
    const __m128i chunk =
        _mm_xor_si128(_mm256_castsi256_si128(all), _mm256_extracti128_si256(all, 1));
    const std::uint32_t spareBytes = ByteParityMask(spare);
    const std::uint32_t chunkBytes = ByteParityMask(_mm256_zextsi128_si256(chunk));
    // All bytes of both regions folded onto one: the parity and the bit-index sums.
    const __m128i both = _mm_xor_si128(
        chunk, _mm_xor_si128(_mm256_castsi256_si128(spare), _mm256_extracti128_si256(spare, 1)));
    std::uint64_t word = static_cast<std::uint64_t>(_mm_cvtsi128_si64(both)) ^
                         static_cast<std::uint64_t>(_mm_extract_epi64(both, 1));
    word ^= word >> 32;
    word ^= word >> 16;
    word ^= word >> 8;
    const std::uint32_t low = ecc::kParityPosition[word & 0xFFU];
    const std::uint64_t odd = chunks[0] | (std::uint64_t{chunks[1]} << 32);
    const std::uint64_t oddHigh = chunks[2] | (std::uint64_t{chunks[3]} << 32);
    const std::uint32_t chunkIndex = IndexSum(odd ^ oddHigh) | (Parity(oddHigh) << 6);
    const std::uint32_t spareOdd = Parity(spareBytes);
    const std::uint32_t dataOdd = (low & 1U) ^ spareOdd;
    const std::uint32_t index = IndexSum(spareBytes ^ chunkBytes) ^ (chunkIndex << 4) ^
                                (dataOdd != 0 ? bases.data : 0) ^ (spareOdd != 0 ? bases.spare : 0);
    return low ^ (index * 16U);
}

#else
std::uint32_t SyndromeOnePass(const std::uint8_t* raw, std::size_t covered, Bases bases) {
    return SyndromeTwoPasses(raw, covered, bases);
}
std::uint32_t SyndromeOnePass256(const std::uint8_t* raw, std::size_t covered, Bases bases) {
    return SyndromeTwoPasses(raw, covered, bases);
}
std::uint32_t EncodeOnePass256(std::uint8_t* raw, std::uint32_t head, std::size_t covered,
                               Bases bases) {
    return EncodeTwoPasses(raw, head, covered, bases);
}

std::uint32_t EncodeOnePass(std::uint8_t* raw, std::uint32_t head, std::size_t covered,
                            Bases bases) {
    return EncodeTwoPasses(raw, head, covered, bases);
}
#endif

namespace forms = page_forms;

constexpr std::uint32_t kAvx2OnePass = forms::kAvx2 | forms::kPopcnt;
constexpr std::uint32_t kAvx512OnePass = forms::kAvx2 | forms::kAvx512 | forms::kAvx512Popcnt;

constexpr std::array<forms::Form_t<SyndromeFn>, 3> kSyndromeForms = {{
    {"two-passes", 0, &SyndromeTwoPasses},
    {"avx2", kAvx2OnePass, &SyndromeOnePass256},
    {"avx512", kAvx512OnePass, &SyndromeOnePass},
}};

constexpr std::array<forms::Form_t<EncodeFn>, 3> kEncodeForms = {{
    {"two-passes", 0, &EncodeTwoPasses},
    {"avx2", kAvx2OnePass, &EncodeOnePass256},
    {"avx512", kAvx512OnePass, &EncodeOnePass},
}};

constinit forms::Choice_t<SyndromeFn> syndrome("large-page-syndrome", kSyndromeForms);
constinit forms::Choice_t<EncodeFn> encode("large-page-encode", kEncodeForms);

}  // namespace

void ChooseForms(std::uint32_t features) {
    syndrome.Choose(features);
    encode.Choose(features);
}

std::string ChosenForms() {
    return syndrome.Describe() + " " + encode.Describe();
}

namespace {
// Chosen when the program starts.
[[maybe_unused]] const bool kChosen = (ChooseForms(page_forms::Allowed()), true);
}  // namespace

std::span<const page_forms::Form_t<SyndromeFn>> SyndromeForms() {
    return kSyndromeForms;
}

std::span<const page_forms::Form_t<EncodeFn>> EncodeForms() {
    return kEncodeForms;
}

std::uint32_t Syndrome(const std::uint8_t* raw, std::size_t covered, Bases bases) {
    return syndrome.Get()(raw, covered, bases);
}

std::uint32_t EncodeSyndrome(std::uint8_t* raw, std::uint32_t head, std::size_t covered,
                             Bases bases) {
    return encode.Get()(raw, head, covered, bases);
}

}  // namespace usb::large_page
