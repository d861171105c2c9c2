/*
 * Computes the error-check syndrome of a large page, covering its data area and the covered bytes
 * of its spare area. For encoding, it also writes the data area's chunk parity into the spare
 * area. Each job has a portable two-pass form built on the ecc routines. When block sums are
 * compiled in, each also has an AVX-512 form that gets the same result from one sweep over the
 * data in 64-byte blocks. At start-up each job picks its form from the allowed CPU features, and
 * Syndrome and EncodeSyndrome call through the chosen one.
 */
#include "usb/LargePageWords.h"

#include <cstring>

#include "bin/Byte.h"
#include "usb/PageBlockSums.h"
#include "usb/PageEcc.h"
#include "usb/PageFormChoice.h"
#include "usb/PageLayout.h"

namespace usb::large_page {

namespace {

// The two areas are summed with their own bases and the results exclusive-ored, so the page
// syndrome combines the two parts.
std::uint32_t SyndromeTwoPasses(const std::uint8_t* raw, std::size_t covered, Bases bases) {
    return ecc::Syndrome(raw, kDataSize, bases.data) ^
           ecc::Syndrome(raw + kDataSize, covered, bases.spare);
}

std::uint32_t EncodeTwoPasses(std::uint8_t* raw, std::uint32_t head, std::size_t covered,
                              Bases bases) {
    // The spare area is built in a zeroed buffer rather than read from raw: the head goes in its
    // first four bytes little-endian, the chunk parity at its offset, and zeros elsewhere. Only
    // the chunk parity is copied back into raw; the head enters the syndrome only. covered must
    // not exceed kMaxCovered.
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

// bit0 comes from v[1], v[3], v[5] and v[7]; bit1 from v[2], v[3], v[6] and v[7]; bit2 from v[4]
// through v[7]; total from all eight. Sharing odd and v67 between them saves operations.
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
    // Indices 0-7 take from a and 8-15 from b, so these pick the first and the second eight-byte
    // word of each sixteen-byte chunk, a's chunks before b's. Chunk k of the pair lands in bit k.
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
            // Block i of group g starts at byte 512g + 64i, so the four groups read 2048 bytes of
            // data.
            v[i] = _mm512_loadu_si512(data + 512 * g + 64 * i);
        }
        const Eight e = Combine8(v);
        totals[g] = e.total;
        bits[0] = _mm512_xor_si512(bits[0], e.bit0);
        bits[1] = _mm512_xor_si512(bits[1], e.bit1);
        bits[2] = _mm512_xor_si512(bits[2], e.bit2);
        if constexpr (kChunks) {
            // kunpack places its first mask above its second, so chunk bits run in address order:
            // bits 0-7 come from blocks 0-1, up to bits 24-31 from blocks 6-7.
            const __mmask16 low = _mm512_kunpackb(ChunkBits(v[2], v[3]), ChunkBits(v[0], v[1]));
            const __mmask16 high = _mm512_kunpackb(ChunkBits(v[6], v[7]), ChunkBits(v[4], v[5]));
            chunks[g] = _cvtmask32_u32(_mm512_kunpackw(high, low));
        }
    }
    // Groups 1 and 3 have block-number bit 3 set, groups 2 and 3 bit 4.
    const __m512i bit3 = _mm512_xor_si512(totals[1], totals[3]);
    const __m512i bit4 = _mm512_xor_si512(totals[2], totals[3]);
    // Byte 0 is left clear for the word parities of the overall sum, which Finish ORs in.
    const std::uint64_t blockWords = (WordParities(bits[0]) << 8) | (WordParities(bits[1]) << 16) |
                                     (WordParities(bits[2]) << 24) |
                                     (std::uint64_t{WordParities(bit3)} << 32) |
                                     (std::uint64_t{WordParities(bit4)} << 40);
    return {_mm512_xor_si512(Xor3(totals[0], totals[1], totals[2]), totals[3]), blockWords};
}

// The syndrome of the data area and the spare bytes s (at their places within a block).
__attribute__((target(CW_BLOCK_SUMS_TARGET))) inline std::uint32_t Finish(const DataSums& data,
                                                                          __m512i s, Bases bases) {
    // The spare bytes join the sum as if they sat in block 0, so they add to the total but to no
    // block-number bit. Their own parity is passed separately.
    const __m512i all = _mm512_xor_si512(data.all, s);
    return Combine(LowBits(all), HighBits(data.blockWords | WordParities(all), 5),
                   Parity(WordParities(s)), bases.data, bases.spare);
}

__attribute__((target(CW_BLOCK_SUMS_TARGET))) inline __m512i LoadSpare(const std::uint8_t* raw,
                                                                       std::size_t covered) {
    // Shifting a 64-bit value by 64 is undefined, so full coverage takes the all-ones mask.
    // Covered 16 gives 0xFFFF, which loads 16 bytes and zeroes the rest.
    const __mmask64 mask = covered >= 64 ? ~__mmask64{0} : (__mmask64{1} << covered) - 1;
    return _mm512_maskz_loadu_epi8(mask, raw + kDataSize);
}

constexpr std::size_t kChunkAt = page_layout::kChunkParityOffset;
// The parity is moved in four-byte steps, so the offset must be a multiple of four, and the parity
// must fit within the spare buffer.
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
    // As in EncodeTwoPasses, only the chunk parity is written into raw.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(raw + kDataSize + kChunkAt), parity);
    // The spare area from registers: the head, then the chunk parity moved up kChunkAt bytes.
    const __m512i placed = _mm512_maskz_alignr_epi32(0xFFFF, _mm512_zextsi128_si512(parity),
                                                     _mm512_setzero_si512(), 16 - kChunkAt / 4);
    const __mmask64 inCovered = covered >= 64 ? ~__mmask64{0} : (__mmask64{1} << covered) - 1;
    // Bytes beyond covered are cleared so the result matches the two-pass form, which sums only
    // the covered bytes.
    const __m512i spare = _mm512_maskz_mov_epi8(
        inCovered,
        _mm512_or_si512(placed, _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(head)))));
    return Finish(data, spare, bases);
}

#else
// Without block sums, the one-pass entries forward to the two-pass code, so both form tables keep
// the same two entries.
std::uint32_t SyndromeOnePass(const std::uint8_t* raw, std::size_t covered, Bases bases) {
    return SyndromeTwoPasses(raw, covered, bases);
}
std::uint32_t EncodeOnePass(std::uint8_t* raw, std::uint32_t head, std::size_t covered,
                            Bases bases) {
    return EncodeTwoPasses(raw, head, covered, bases);
}
#endif

namespace forms = page_forms;

// The two-pass forms require no features, while the one-pass forms require all three of these.
constexpr std::uint32_t kAvx512OnePass = forms::kAvx2 | forms::kAvx512 | forms::kAvx512Popcnt;

constexpr std::array<forms::Form_t<SyndromeFn>, 2> kSyndromeForms = {{
    {"two-passes", 0, &SyndromeTwoPasses},
    {"avx512", kAvx512OnePass, &SyndromeOnePass},
}};

constexpr std::array<forms::Form_t<EncodeFn>, 2> kEncodeForms = {{
    {"two-passes", 0, &EncodeTwoPasses},
    {"avx512", kAvx512OnePass, &EncodeOnePass},
}};

// constinit makes these ready before any dynamic initializer runs, so the start-up call to
// ChooseForms can use them.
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

// Calls through the form chosen at start-up or by the latest ChooseForms.
std::uint32_t Syndrome(const std::uint8_t* raw, std::size_t covered, Bases bases) {
    return syndrome.Get()(raw, covered, bases);
}

std::uint32_t EncodeSyndrome(std::uint8_t* raw, std::uint32_t head, std::size_t covered,
                             Bases bases) {
    return encode.Get()(raw, head, covered, bases);
}

}  // namespace usb::large_page
