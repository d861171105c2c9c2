#include "usb/SmallPageWords.h"

#include "usb/PageBlockSums.h"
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
