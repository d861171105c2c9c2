#include "usb/SmallPageWords.h"

#include "bin/Byte.h"
#include "usb/PageBlockSums.h"
#include "usb/PageCrcFold.h"
#include "usb/PageEcc.h"
#include "usb/PageFormChoice.h"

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

#else
Words OnePass(const std::uint8_t* data, SpareHead head, std::size_t headBytes, Bases bases,
              std::uint16_t crc) {
    return TwoPasses(data, head, headBytes, bases, crc);
}
#endif

namespace forms = page_forms;

constexpr std::array<forms::Form_t<WordsFn>, 2> kWordsForms = {{
    {"two-passes", 0, &TwoPasses},
    {"avx512",
     forms::kClmul | forms::kAvx2 | forms::kVclmul | forms::kAvx512 | forms::kAvx512Popcnt,
     &OnePass},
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
