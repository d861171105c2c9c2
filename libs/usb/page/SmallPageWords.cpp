#include "usb/page/SmallPageWords.h"

#include "bin/Byte.h"
#include "usb/page/PageBlockSums.h"
#include "usb/page/PageCrcFold.h"
#include "usb/page/PageEcc.h"
#include "usb/page/PageFormChoice.h"

namespace usb::small_page {

namespace fold = crc16::fold;

namespace {

Words TwoPasses(const std::uint8_t* data, SpareHead head, std::size_t headBytes, Bases bases,
                std::uint16_t crc) {
    std::uint8_t bytes[kMaxSpareHead];
    bin::StoreLE<std::uint64_t>(bytes, head.low);
    bin::StoreLE<std::uint64_t>(bytes + 8, head.high);
    return {
        PageCrc(bytes, headBytes, PageCrc(data, kDataSize, crc)),
        ecc::Syndrome(data, kDataSize, bases.data) ^ ecc::Syndrome(bytes, headBytes, bases.spare)};
}

#ifdef CW_HAVE_X86

// The data area's eight blocks v[0..7] and the spare bytes s, placed at the start of a block.
__attribute__((target(CW_REDUCE_TARGET))) inline std::uint32_t PageSyndrome(const __m512i* v,
                                                                            __m512i s,
                                                                            Bases bases) {
    using namespace block_sums;
    const __m512i t23 = _mm512_xor_si512(v[2], v[3]);
    const __m512i t45 = _mm512_xor_si512(v[4], v[5]);
    const __m512i t67 = _mm512_xor_si512(v[6], v[7]);
    const __m512i all = _mm512_xor_si512(fold::Xor3(v[0], v[1], s), fold::Xor3(t23, t45, t67));
    const __m512i block1 = _mm512_xor_si512(fold::Xor3(v[1], v[3], v[5]), v[7]);
    const __m512i block2 = _mm512_xor_si512(t23, t67);
    const __m512i block4 = _mm512_xor_si512(t45, t67);
    const std::uint64_t words = WordParities(all) | (WordParities(block1) << 8) |
                                (WordParities(block2) << 16) | (WordParities(block4) << 24);
    return Combine(LowBits(all), HighBits(words, 3), Parity(WordParities(s)), bases.data,
                   bases.spare);
}

__attribute__((target(CW_REDUCE_TARGET))) Words OnePass(const std::uint8_t* data, SpareHead head,
                                                        std::size_t headBytes, Bases bases,
                                                        std::uint16_t crc) {
    using fold::Load;
    __m512i v[8];
    for (unsigned i = 0; i < 8; ++i) {
        v[i] = _mm512_loadu_si512(data + 64 * i);
    }
    // The head's r bytes, the rest of the register zero.
    const std::size_t r = headBytes;
    const __m128i spare =
        _mm_andnot_si128(Load(fold::kUpperMask + 16 - r),
                         // Moved from the general registers one word each; a pair of
                         // words built in memory and loaded as one would wait for both stores.
                         _mm_insert_epi64(_mm_cvtsi64_si128(static_cast<long long>(head.low)),
                                          static_cast<long long>(head.high), 1));
    const std::uint32_t syndrome = PageSyndrome(v, _mm512_zextsi128_si512(spare), bases);
    // The register enters as an exclusive-or into the first two bytes.
    v[0] = _mm512_xor_si512(v[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128(crc)));
    // The head moved up to the end of the last sixteen bytes, beside the area folded onto
    // them.
    const __m128i tail = _mm_shuffle_epi8(spare, Load(fold::kShuffle + r));
    const __m128i last = _mm_xor_si128(fold::FoldArea512(v, r), tail);
    return {fold::MaskReduce(last), syndrome};
}

// The same on 256-bit registers (AVX2 with VPCLMULQDQ), four 32-byte units at a time: the
// syndrome from the sums of the units whose number has bit 0..3 set, the CRC from
// FoldFourUnits and the last step by carry-less multiplies.
#define CW_ONE_PASS256 CW_FOLD256_TARGET ",popcnt"

__attribute__((target(CW_ONE_PASS256))) Words OnePass256(const std::uint8_t* data, SpareHead head,
                                                         std::size_t headBytes, Bases bases,
                                                         std::uint16_t crc) {
    using fold::Load;
    using namespace block_sums;
    const std::size_t r = headBytes;
    const __m128i spare =
        _mm_andnot_si128(Load(fold::kUpperMask + 16 - r),
                         _mm_insert_epi64(_mm_cvtsi64_si128(static_cast<long long>(head.low)),
                                          static_cast<long long>(head.high), 1));
    // The spare bytes count in the total at their places within a unit.
    __m256i all = _mm256_zextsi128_si256(spare);
    __m256i units[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                        _mm256_setzero_si256()};
    __m256i folded = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (unsigned q = 0; q < 4; ++q) {
        const auto* p = reinterpret_cast<const __m256i*>(data) + 4 * q;
        const __m256i a = _mm256_loadu_si256(p);
        const __m256i b = _mm256_loadu_si256(p + 1);
        const __m256i c = _mm256_loadu_si256(p + 2);
        const __m256i d = _mm256_loadu_si256(p + 3);
        const __m256i cd = _mm256_xor_si256(c, d);
        const __m256i four = _mm256_xor_si256(_mm256_xor_si256(a, b), cd);
        units[0] = _mm256_xor_si256(units[0], _mm256_xor_si256(b, d));
        units[1] = _mm256_xor_si256(units[1], cd);
        if ((q & 1U) != 0) {
            units[2] = _mm256_xor_si256(units[2], four);
        }
        if ((q & 2U) != 0) {
            units[3] = _mm256_xor_si256(units[3], four);
        }
        all = _mm256_xor_si256(all, four);
        // The register enters as an exclusive-or into the first two bytes.
        const __m256i first =
            q == 0 ? _mm256_xor_si256(a, _mm256_zextsi128_si256(_mm_cvtsi32_si128(crc))) : a;
        folded = fold::FoldFourUnits(folded, q, first, b, c, d, r);
    }
    std::uint32_t high = 0;
    for (unsigned k = 0; k < 4; ++k) {
        high |= UnitParity(units[k]) << (9 + k);
    }
    const std::uint32_t spareOdd = Parity(static_cast<std::uint64_t>(_mm_cvtsi128_si64(spare)) ^
                                          static_cast<std::uint64_t>(_mm_extract_epi64(spare, 1)));
    const std::uint32_t syndrome =
        Combine(UnitLowBits(all), high, spareOdd, bases.data, bases.spare);
    // The head moved up to the end of the last sixteen bytes, beside the area folded onto
    // them.
    const __m128i tail = _mm_shuffle_epi8(spare, Load(fold::kShuffle + r));
    const __m128i last = _mm_xor_si128(fold::FoldedLanes(folded), tail);
    return {fold::BarrettReduce(last), syndrome};
}

#else
Words OnePass(const std::uint8_t* data, SpareHead head, std::size_t headBytes, Bases bases,
              std::uint16_t crc) {
    return TwoPasses(data, head, headBytes, bases, crc);
}
Words OnePass256(const std::uint8_t* data, SpareHead head, std::size_t headBytes, Bases bases,
                 std::uint16_t crc) {
    return TwoPasses(data, head, headBytes, bases, crc);
}
#endif

namespace forms = page_forms;

constexpr std::uint32_t kOnePass256 =
    forms::kPopcnt | forms::kClmul | forms::kAvx2 | forms::kVclmul;

constexpr std::array<forms::Form_t<WordsFn>, 3> kWordsForms = {{
    {"two-passes", 0, &TwoPasses},
    {"avx2", kOnePass256, &OnePass256},
    {"avx512", kOnePass256 | forms::kAvx512 | forms::kAvx512Popcnt, &OnePass},
}};

constinit forms::Choice_t<WordsFn> words("small-page", kWordsForms);

}  // namespace

void ChooseForms(std::uint32_t features) {
    words.Choose(features);
}

std::string ChosenForms() {
    return words.Describe();
}

namespace {
// Chosen when the program starts.
[[maybe_unused]] const bool kChosen = (ChooseForms(page_forms::Allowed()), true);
}  // namespace

std::span<const page_forms::Form_t<WordsFn>> Forms() {
    return kWordsForms;
}

Words Compute(const std::uint8_t* data, SpareHead head, std::size_t headBytes, Bases bases,
              std::uint16_t crc) {
    return words.Get()(data, head, headBytes, bases, crc);
}

}  // namespace usb::small_page
