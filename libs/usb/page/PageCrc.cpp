/*
 * Computes the page CRC-16 through one of several interchangeable forms: nibble tables,
 * slice-by-16 tables, carry-less-multiply folding on 128-, 256- and 512-bit registers, and two
 * forms tuned for a page-sized area. Each form takes the running register crc, so calls can be
 * chained, and hands lengths outside its range to a narrower form. A Choice_t picks one form from
 * the allowed CPU features when the program starts, and PageCrc calls whichever form is chosen. In
 * a build without x86, every vector form name falls back to Sliced.
 */
#include "usb/page/PageCrc.h"

#include "usb/page/PageCrcFold.h"
#include "usb/page/PageFormChoice.h"

namespace usb {
namespace crc16 {

using namespace fold;

// Works one byte at a time: the low byte of the register meets the data byte, and two 16-entry
// tables, one per nibble, take the place of a 256-entry table while the register shifts down a
// byte.
std::uint16_t Nibble(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t x = (data[i] ^ crc) & 0xFFU;
        crc = static_cast<std::uint16_t>(kLow[x & 15U] ^ kHigh[x >> 4] ^ (crc >> 8));
    }
    return crc;
}

// Processes sixteen bytes a step and the rest through the byte table. For n = 40, two Slice16
// steps cover bytes 0..31 and ByteTable covers the last eight.
std::uint16_t Sliced(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        crc = Slice16(data + i, crc);
    }
    return ByteTable(data + i, n - i, crc);
}

namespace {

#ifdef CW_HAVE_X86

// The wide forms fold every 128-bit lane of a register the same way, with the constants
// repeated in each lane.
#define CW_VCLMUL256 "pclmul,ssse3,sse4.1,avx2,vpclmulqdq"
#define CW_VCLMUL512 "pclmul,ssse3,sse4.1,avx2,avx512f,avx512vl,avx512bw,vpclmulqdq"

// Multiplies each lane's low and high halves carry-lessly by the two constants and exclusive-ors
// the products, which moves the lane forward by the distance the constants encode.
__attribute__((target(CW_VCLMUL256))) inline __m256i Fold256(__m256i r, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(r, k, 0x00),
                            _mm256_clmulepi64_epi128(r, k, 0x11));
}
__attribute__((target(CW_VCLMUL256))) inline __m256i Load256(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
__attribute__((target(CW_VCLMUL256))) inline __m256i Constant256(FoldPair k) {
    return _mm256_set_epi64x(k.high, k.low, k.high, k.low);
}

// Fold and add in one instruction: (r folded) ^ next.
__attribute__((target(CW_VCLMUL512))) inline __m512i Fold512(__m512i r, __m512i k, __m512i next) {
    // Opcode 0x96 is a three-way exclusive-or.
    return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(r, k, 0x00),
                                     _mm512_clmulepi64_epi128(r, k, 0x11), next, 0x96);
}
__attribute__((target(CW_VCLMUL512))) inline __m512i Load512(const std::uint8_t* p) {
    return _mm512_loadu_si512(p);
}
__attribute__((target(CW_VCLMUL512))) inline __m512i Constant512(FoldPair k) {
    return _mm512_set_epi64(k.high, k.low, k.high, k.low, k.high, k.low, k.high, k.low);
}

__attribute__((target("pclmul,ssse3,sse4.1"))) std::uint16_t Clmul(const std::uint8_t* data,
                                                                   std::size_t n,
                                                                   std::uint16_t crc) {
    // Under 32 bytes there is too little for a register plus folding, so the table form is used.
    if (n < 32) {
        return Sliced(data, n, crc);
    }
    // The register enters as an exclusive-or into the first two message bytes.
    const __m128i init = _mm_cvtsi32_si128(crc);
    // For 32 to 127 bytes, one register starts from the first 16 bytes and FinishFold takes the
    // rest from offset 16.
    if (n < 128) {
        return FinishFold(_mm_xor_si128(Load(data), init), data, 16, n);
    }
    const __m128i k128 = _mm_set_epi64x(kFold128.high, kFold128.low);
    const __m128i k512 = _mm_set_epi64x(kFold512.high, kFold512.low);
    __m128i x0 = _mm_xor_si128(Load(data), init);
    __m128i x1 = Load(data + 16);
    __m128i x2 = Load(data + 32);
    __m128i x3 = Load(data + 48);
    std::size_t i = 64;
    // Each of the four registers moves 64 bytes forward and takes in the next 64. For n = 200 the
    // loop runs at i = 64 and i = 128 and stops with i = 192, so FinishFold handles bytes 192..199
    // after the registers merge.
    for (; i + 64 <= n; i += 64) {
        x0 = _mm_xor_si128(Fold(x0, k512), Load(data + i));
        x1 = _mm_xor_si128(Fold(x1, k512), Load(data + i + 16));
        x2 = _mm_xor_si128(Fold(x2, k512), Load(data + i + 32));
        x3 = _mm_xor_si128(Fold(x3, k512), Load(data + i + 48));
    }
    // The registers merge in order, each folded 16 bytes on to the next, leaving one register that
    // holds all bytes up to i.
    __m128i x = _mm_xor_si128(Fold(x0, k128), x1);
    x = _mm_xor_si128(Fold(x, k128), x2);
    x = _mm_xor_si128(Fold(x, k128), x3);
    return FinishFold(x, data, i, n);
}

// Four 256-bit registers, 128 bytes a step.
__attribute__((target(CW_VCLMUL256))) std::uint16_t Vclmul256(const std::uint8_t* data,
                                                              std::size_t n, std::uint16_t crc) {
    if (n < 256) {
        return Clmul(data, n, crc);
    }
    // The register goes into the lowest 128-bit lane only, as in Clmul.
    const __m256i init = _mm256_zextsi128_si256(_mm_cvtsi32_si128(crc));
    const __m256i k1024 = Constant256(kFold1024);
    const __m256i k256 = Constant256(kFold256);
    __m256i x0 = _mm256_xor_si256(Load256(data), init);
    __m256i x1 = Load256(data + 32);
    __m256i x2 = Load256(data + 64);
    __m256i x3 = Load256(data + 96);
    std::size_t i = 128;
    for (; i + 128 <= n; i += 128) {
        x0 = _mm256_xor_si256(Fold256(x0, k1024), Load256(data + i));
        x1 = _mm256_xor_si256(Fold256(x1, k1024), Load256(data + i + 32));
        x2 = _mm256_xor_si256(Fold256(x2, k1024), Load256(data + i + 64));
        x3 = _mm256_xor_si256(Fold256(x3, k1024), Load256(data + i + 96));
    }
    // Side by side, as in the 512-bit form: 96, 64 and 32 bytes on to the last register.
    __m256i x = _mm256_xor_si256(
        _mm256_xor_si256(Fold256(x0, Constant256(kFold768)), Fold256(x1, Constant256(kFold512))),
        _mm256_xor_si256(Fold256(x2, k256), x3));
    // These are the whole 32-byte units left after the 128-byte loop; FinishFold takes any bytes
    // remaining after them.
    for (; i + 32 <= n; i += 32) {
        x = _mm256_xor_si256(Fold256(x, k256), Load256(data + i));
    }
    // The first lane moves one lane's width on to the second.
    const __m128i k128 = _mm_set_epi64x(kFold128.high, kFold128.low);
    const __m128i lane =
        _mm_xor_si128(Fold(_mm256_castsi256_si128(x), k128), _mm256_extracti128_si256(x, 1));
    return FinishFold(lane, data, i, n);
}

// Four 512-bit registers, 256 bytes a step.
__attribute__((target(CW_VCLMUL512))) std::uint16_t Vclmul512(const std::uint8_t* data,
                                                              std::size_t n, std::uint16_t crc) {
    if (n < 256) {
        return Clmul(data, n, crc);
    }
    const __m512i init = _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, crc);
    const __m512i k2048 = Constant512(kFold2048);
    const __m512i k512 = Constant512(kFold512);
    __m512i x0 = _mm512_xor_si512(Load512(data), init);
    __m512i x1 = Load512(data + 64);
    __m512i x2 = Load512(data + 128);
    __m512i x3 = Load512(data + 192);
    std::size_t i = 256;
    for (; i + 256 <= n; i += 256) {
        x0 = Fold512(x0, k2048, Load512(data + i));
        x1 = Fold512(x1, k2048, Load512(data + i + 64));
        x2 = Fold512(x2, k2048, Load512(data + i + 128));
        x3 = Fold512(x3, k2048, Load512(data + i + 192));
    }
    // The registers move 192, 128 and 64 bytes on to the last one side by side rather than
    // one after the other: short inputs (a page) wait on one multiply here, not three.
    const __m512i near = Fold512(x2, k512, x3);
    // x0 lies farthest from the last register, 192 bytes away. It is folded with a zero addend so
    // that it can join near in the next fold.
    const __m512i far = Fold512(x0, Constant512(kFold1536), _mm512_setzero_si512());
    __m512i x = Fold512(x1, Constant512(kFold1024), _mm512_xor_si512(near, far));
    for (; i + 64 <= n; i += 64) {
        x = Fold512(x, k512, Load512(data + i));
    }
    // Lanes 0, 1 and 2 move 48, 32 and 16 bytes on to lane 3, all in one step; lane 3 stays
    // as it is (its constants are zero, so it takes x's lane 3 in whole).
    const __m512i k = _mm512_set_epi64(0, 0, kFold128.high, kFold128.low, kFold256.high,
                                       kFold256.low, kFold384.high, kFold384.low);
    // Mask 0xC0 keeps elements 6 and 7, which form lane 3, as the third operand. The three-way
    // exclusive-or thus gathers all four lanes' shares before the halves are combined.
    const __m512i moved = _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(x, k, 0x00),
                                                    _mm512_clmulepi64_epi128(x, k, 0x11),
                                                    _mm512_maskz_mov_epi64(0xC0, x), 0x96);
    const __m256i halves = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, moved, 0),
                                            _mm512_maskz_extracti64x4_epi64(0xF, moved, 1));
    const __m128i lane =
        _mm_xor_si128(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1));
    return FinishFold(lane, data, i, n);
}

// The same on 256-bit registers, with the last step done by carry-less multiplies
// (BarrettReduce): no population count of vectors needed.
__attribute__((target(CW_FOLD256_TARGET))) std::uint16_t SmallPage256(const std::uint8_t* data,
                                                                      std::size_t n,
                                                                      std::uint16_t crc) {
    // Only lengths from kAreaBytes to kAreaBytes + kMaxAreaTail take this form, because its loop
    // always reads four 128-byte quarters, the first 512 bytes. Other lengths go to Vclmul256.
    if (n < kAreaBytes || n > kAreaBytes + kMaxAreaTail) {
        return Vclmul256(data, n, crc);
    }
    const std::size_t tail = n - kAreaBytes;
    __m256i folded = _mm256_setzero_si256();
#pragma GCC unroll 4
    for (unsigned q = 0; q < 4; ++q) {
        const std::uint8_t* p = data + 128 * q;
        __m256i first = Load256(p);
        // The incoming register joins the first unit only.
        if (q == 0) {
            first = _mm256_xor_si256(first, _mm256_zextsi128_si256(_mm_cvtsi32_si128(crc)));
        }
        folded = FoldFourUnits(folded, q, first, Load256(p + 32), Load256(p + 64), Load256(p + 96),
                               tail);
    }
    // Loads the last 16 message bytes, masked so that only the tail bytes after the area remain,
    // each in its own position. The bytes inside the area were already folded and must not count
    // twice.
    const __m128i last = _mm_and_si128(Load(data + n - 16), Load(kUpperMask + tail));
    return BarrettReduce(_mm_xor_si128(FoldedLanes(folded), last));
}

__attribute__((target(CW_REDUCE_TARGET))) std::uint16_t SmallPage(const std::uint8_t* data,
                                                                  std::size_t n,
                                                                  std::uint16_t crc) {
    // This form accepts at most 16 bytes past the area, because its tail comes from a single
    // 16-byte load. Shorter or longer messages go to Vclmul512.
    if (n < kAreaBytes || n > kAreaBytes + 16) {
        return Vclmul512(data, n, crc);
    }
    // Eight 64-byte loads cover the first 512 bytes of the message.
    __m512i v[8];
    for (unsigned i = 0; i < 8; ++i) {
        v[i] = Load512(data + 64 * i);
    }
    v[0] = _mm512_xor_si512(v[0], _mm512_zextsi128_si512(_mm_cvtsi32_si128(crc)));
    // The message's last sixteen bytes, only those after the area: the tail in its place.
    const std::size_t tail = n - kAreaBytes;
    const __m128i last = _mm_and_si128(Load(data + n - 16), Load(kUpperMask + tail));
    return MaskReduce(_mm_xor_si128(FoldArea512(v, tail), last));
}

#else
// Without x86, every form name still has a function, each of them the sliced form, so the form
// table below stays the same.
std::uint16_t Clmul(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
    return Sliced(data, n, crc);
}
std::uint16_t Vclmul256(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
    return Sliced(data, n, crc);
}
std::uint16_t Vclmul512(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
    return Sliced(data, n, crc);
}
std::uint16_t SmallPage(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
    return Sliced(data, n, crc);
}
std::uint16_t SmallPage256(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
    return Sliced(data, n, crc);
}
#endif

}  // namespace
}  // namespace crc16

namespace {

namespace forms = page_forms;

// These are the feature bits a form needs; the 512-bit forms need the 256-bit ones as well.
constexpr std::uint32_t kVclmul256 = forms::kClmul | forms::kAvx2 | forms::kVclmul;
constexpr std::uint32_t kVclmul512 = kVclmul256 | forms::kAvx512;

// Each entry holds a name, its required feature bits and its function. Sliced requires no feature
// bits.
constexpr std::array<forms::Form_t<crc16::CrcFn>, 6> kCrcForms = {{
    {"sliced", 0, &crc16::Sliced},
    {"clmul", forms::kClmul, &crc16::Clmul},
    {"vclmul256", kVclmul256, &crc16::Vclmul256},
    {"smallpage256", kVclmul256, &crc16::SmallPage256},
    {"vclmul512", kVclmul512, &crc16::Vclmul512},
    {"smallpage512", kVclmul512 | forms::kAvx512Popcnt, &crc16::SmallPage},
}};

// constinit makes the choice constant-initialized, so it exists before any dynamic initializer
// runs, including kChosen below, which first fills it.
constinit forms::Choice_t<crc16::CrcFn> crcChoice("crc", kCrcForms);

}  // namespace

namespace crc16 {

// Picks the form again from a feature mask; PageCrc then uses the form chosen last.
void ChooseForms(std::uint32_t features) {
    crcChoice.Choose(features);
}

std::string ChosenForms() {
    return crcChoice.Describe();
}

// Returns every form, whatever the CPU supports, so a caller can list or run each one.
std::span<const page_forms::Form_t<CrcFn>> Forms() {
    return kCrcForms;
}

}  // namespace crc16

namespace {
// Chosen when the program starts.
[[maybe_unused]] const bool kChosen = (crc16::ChooseForms(page_forms::Allowed()), true);
}  // namespace

// Calls the chosen form with the caller's starting register.
std::uint16_t PageCrc(const std::uint8_t* data, std::size_t n, std::uint16_t crc) {
    return crcChoice.Get()(data, n, crc);
}

}  // namespace usb
