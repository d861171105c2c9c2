#pragma once
// The pieces the CRC-16 forms share: byte tables and carry-less multiply folding. Only the
// CRC sources include this header.

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CW_HAVE_X86 1
#endif

namespace usb::crc16::fold {

inline constexpr std::uint16_t kReflectedPoly = 0x8408;

// Register after shifting the byte value x through eight reflected steps from zero.
constexpr std::uint16_t ByteStep(std::uint32_t x) {
    std::uint32_t r = x;
    for (int k = 0; k < 8; ++k) {
        r = (r & 1U) != 0 ? (r >> 1) ^ kReflectedPoly : r >> 1;
    }
    return static_cast<std::uint16_t>(r);
}

constexpr std::array<std::uint16_t, 16> MakeNibbleTable(unsigned shift) {
    std::array<std::uint16_t, 16> t{};
    for (std::uint32_t i = 0; i < 16; ++i) {
        t[i] = ByteStep(i << shift);
    }
    return t;
}

inline constexpr std::array<std::uint16_t, 16> kLow = MakeNibbleTable(0);
inline constexpr std::array<std::uint16_t, 16> kHigh = MakeNibbleTable(4);

// kSlice[k][b]: the register contribution of byte b followed by k zero bytes.
using SliceTables = std::array<std::array<std::uint16_t, 256>, 16>;
constexpr SliceTables MakeSliceTables() {
    SliceTables t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        t[0][b] = ByteStep(b);
    }
    for (std::size_t k = 1; k < 16; ++k) {
        for (std::uint32_t b = 0; b < 256; ++b) {
            const std::uint16_t prev = t[k - 1][b];
            t[k][b] = static_cast<std::uint16_t>(t[0][prev & 0xFFU] ^ (prev >> 8));
        }
    }
    return t;
}

inline constexpr SliceTables kSlice = MakeSliceTables();

inline std::uint16_t ByteTable(const std::uint8_t* p, std::size_t n, std::uint16_t crc) {
    for (std::size_t i = 0; i < n; ++i) {
        crc = static_cast<std::uint16_t>(kSlice[0][(crc ^ p[i]) & 0xFFU] ^ (crc >> 8));
    }
    return crc;
}

// One sixteen-byte step: the register only reaches the first two bytes.
inline std::uint16_t Slice16(const std::uint8_t* p, std::uint16_t crc) {
    const std::uint32_t b0 = p[0] ^ (crc & 0xFFU);
    const std::uint32_t b1 = p[1] ^ (crc >> 8);
    std::uint32_t r = kSlice[15][b0] ^ kSlice[14][b1];
    for (std::size_t k = 2; k < 16; ++k) {
        r ^= kSlice[15 - k][p[k]];
    }
    return static_cast<std::uint16_t>(r);
}

#ifdef CW_HAVE_X86
// x^n mod P for P = x^16 + x^12 + x^5 + 1, coefficient d at bit d.
constexpr std::uint32_t XPowMod(unsigned n) {
    std::uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if ((r & 0x10000U) != 0) {
            r ^= 0x11021U;
        }
    }
    return r;
}

// A remainder placed for a 64-bit reflected operand: coefficient d at bit 63 - d.
constexpr std::uint64_t Reflect64(std::uint32_t poly) {
    std::uint64_t r = 0;
    for (unsigned d = 0; d < 16; ++d) {
        if (((poly >> d) & 1U) != 0) {
            r |= std::uint64_t{1} << (63 - d);
        }
    }
    return r;
}

// A 128-bit register R (byte 0 bit 0 the highest power) moved D bits further from the end of
// the message: its low half takes x^(D+63) mod P, its high half x^(D-1) mod P (the one-bit
// offset of reflected carry-less products is folded into the constants).
constexpr long long FoldLow(unsigned distance) {
    return static_cast<long long>(Reflect64(XPowMod(distance + 63)));
}
constexpr long long FoldHigh(unsigned distance) {
    return static_cast<long long>(Reflect64(XPowMod(distance - 1)));
}

// The fold constants in use, evaluated by the compiler.
struct FoldPair {
    long long low, high;
};
constexpr FoldPair MakeFold(unsigned distance) {
    return {FoldLow(distance), FoldHigh(distance)};
}
inline constexpr FoldPair kFold128 = MakeFold(128);
inline constexpr FoldPair kFold256 = MakeFold(256);
inline constexpr FoldPair kFold384 = MakeFold(384);
inline constexpr FoldPair kFold512 = MakeFold(512);
inline constexpr FoldPair kFold768 = MakeFold(768);
inline constexpr FoldPair kFold1024 = MakeFold(1024);
inline constexpr FoldPair kFold1536 = MakeFold(1536);
inline constexpr FoldPair kFold2048 = MakeFold(2048);

__attribute__((target("pclmul,ssse3,sse4.1"))) inline __m128i Fold(__m128i r, __m128i k) {
    const __m128i lo = _mm_clmulepi64_si128(r, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(r, k, 0x11);
    return _mm_xor_si128(lo, hi);
}

__attribute__((target("pclmul,ssse3,sse4.1"))) inline __m128i Load(const std::uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Byte-shuffle indexes: 16 "zero" entries, 0..15, 16 "zero" entries. Sixteen of them read
// from offset 16 - s move a register s bytes up; read from 16 + s they move it s bytes down.
alignas(16) inline constexpr std::uint8_t kShuffle[48] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0,    1,    2,    3,    4,    5,    6,    7,    8,    9,    10,   11,   12,   13,   14,   15,
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80};
// Sixteen of these read from offset 16 - s select the bytes from s up.
alignas(16) inline constexpr std::uint8_t kUpperMask[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Folds the 16-byte blocks from offset i on into x (which holds the message before i, at
// least sixteen bytes of it), then the last partial block. The result is congruent to the
// whole message.
__attribute__((target("pclmul,ssse3,sse4.1"))) inline __m128i FoldTail(__m128i x,
                                                                       const std::uint8_t* data,
                                                                       std::size_t i,
                                                                       std::size_t n) {
    const __m128i k128 = _mm_set_epi64x(kFold128.high, kFold128.low);
    for (; i + 16 <= n; i += 16) {
        x = _mm_xor_si128(Fold(x, k128), Load(data + i));
    }
    // A tail of r bytes: the register's first r bytes, moved to its end, fold over sixteen
    // bytes; its other 16 - r bytes followed by the tail make up the next block.
    const std::size_t r = n - i;
    if (r != 0) {
        const std::size_t s = 16 - r;
        const __m128i top = _mm_shuffle_epi8(x, Load(kShuffle + 16 - s));
        const __m128i rest = _mm_shuffle_epi8(x, Load(kShuffle + 16 + r));
        const __m128i tail = _mm_and_si128(Load(data + n - 16), Load(kUpperMask + 16 - s));
        x = _mm_xor_si128(Fold(top, k128), _mm_or_si128(rest, tail));
    }
    return x;
}

// The register of a message congruent to x: one table step over x's sixteen bytes
// multiplies by x^16 and reduces. The bytes come out of two 64-bit halves by shifts, which
// run side by side, rather than one extract each.
__attribute__((target("pclmul,ssse3,sse4.1"))) inline std::uint16_t TableReduce(__m128i x) {
    const auto lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(x));
    const auto hi = static_cast<std::uint64_t>(_mm_extract_epi64(x, 1));
    std::uint32_t sum = 0;
    for (unsigned k = 0; k < 8; ++k) {
        sum ^= kSlice[15 - k][(lo >> (8 * k)) & 0xFFU] ^ kSlice[7 - k][(hi >> (8 * k)) & 0xFFU];
    }
    return static_cast<std::uint16_t>(sum);
}

__attribute__((target("pclmul,ssse3,sse4.1"))) inline std::uint16_t FinishFold(
    __m128i x, const std::uint8_t* data, std::size_t i, std::size_t n) {
    return TableReduce(FoldTail(x, data, i, n));
}

// The same register by carry-less multiplies rather than sixteen table lookups: x (the
// message's last sixteen bytes, H then L, eight bytes each) times x^16 is H x^80 + L x^16.
// H x^80 folds onto L x^16 and the upper sixteen of the result's 80 bits fold onto its lower
// 64; the 64-bit remainder u is reduced by Barrett's method: the quotient q = u mu / x^64
// with mu = x^64 / P (both rounded down), and u - qP is the register.
constexpr std::uint64_t XPowDiv(unsigned n) {
    // x^n / P rounded down, for n in 16..79: coefficient d at bit d. The remainder's nonzero
    // powers stay within the seventeen below the current one, bit 16 the current one.
    std::uint64_t quotient = 0;
    std::uint32_t window = 0x10000U;
    for (unsigned d = n; d >= 16; --d) {
        if ((window & 0x10000U) != 0) {
            quotient |= std::uint64_t{1} << (d - 16);
            window ^= 0x11021U;
        }
        window <<= 1;
    }
    return quotient;
}
// A polynomial placed for a reflected operand whose bit 0 stands for x^top.
constexpr long long ReflectFrom(std::uint64_t poly, unsigned top) {
    std::uint64_t r = 0;
    for (unsigned d = 0; d <= top; ++d) {
        if (((poly >> d) & 1U) != 0) {
            r |= std::uint64_t{1} << (top - d);
        }
    }
    return static_cast<long long>(r);
}
// x^79 and x^63 fold the halves (a reflected product is one power short, see FoldLow); mu
// placed so that q lands in the quotient's place, P so that qP lines up with u one bit up.
inline constexpr FoldPair kBarrettFolds = {FoldHigh(80), FoldHigh(64)};
inline constexpr FoldPair kBarrett = {ReflectFrom(XPowDiv(64), 48), ReflectFrom(0x11021U, 63)};

__attribute__((target("pclmul,ssse3,sse4.1"))) inline std::uint16_t BarrettReduce(__m128i x) {
    const __m128i folds = _mm_set_epi64x(kBarrettFolds.high, kBarrettFolds.low);
    const __m128i barrett = _mm_set_epi64x(kBarrett.high, kBarrett.low);
    // H x^80 beside L x^16 (L moved to bytes 6..13): the powers x^79..x^0 in bytes 6..15.
    const __m128i t = _mm_xor_si128(_mm_clmulepi64_si128(x, folds, 0x00),
                                    _mm_slli_si128(_mm_srli_si128(x, 8), 6));
    // Bytes 6 and 7 (x^79..x^64) times x^64 onto the upper half: u, x^63..x^0.
    const __m128i u = _mm_xor_si128(_mm_clmulepi64_si128(t, folds, 0x10), t);
    // q: u mu's powers from x^64 up, in the low half from bit 16.
    const __m128i q = _mm_slli_epi64(_mm_clmulepi64_si128(u, barrett, 0x01), 16);
    // qP, moved one bit up to line up with u.
    const __m128i qp = _mm_slli_epi64(_mm_clmulepi64_si128(q, barrett, 0x10), 1);
    return static_cast<std::uint16_t>(_mm_extract_epi16(_mm_xor_si128(u, qp), 7));
}

// A 512-byte area followed by a tail of r = 0..16 bytes, folded in one step rather than
// along a chain: each of the area's 32 lanes of sixteen bytes is multiplied by its own power
// of x, the one that moves it onto the last sixteen bytes of the message, and the products
// are added; the caller adds the tail at its place there. Nothing waits on an earlier fold,
// so the latency is one multiply and an addition tree, not one multiply per 64 bytes.
#define CW_FOLD512_TARGET "pclmul,ssse3,sse4.1,avx2,avx512f,avx512vl,avx512bw,vpclmulqdq"

inline constexpr std::size_t kAreaBytes = 512;
inline constexpr std::size_t kMaxAreaTail = 16;

// For each tail length r, the constants of the eight 64-byte blocks, lane by lane in
// register order: lane L of block i lies 16 * (31 - 4i - L) + r bytes before the end of the
// message. With no tail the last lane moves by nothing; its entries stay zero and the fold
// takes it over unchanged. The powers of x are made once, in order, for all of them.
using AreaLanes = std::array<std::array<long long, 64>, kMaxAreaTail + 1>;
constexpr AreaLanes MakeAreaLanes() {
    constexpr unsigned kMaxPower = 128 * 31 + 8 * kMaxAreaTail + 63;
    std::array<std::uint32_t, kMaxPower + 1> power{};
    power[0] = 1;
    for (unsigned n = 1; n <= kMaxPower; ++n) {
        const std::uint32_t r = power[n - 1] << 1;
        power[n] = (r & 0x10000U) != 0 ? r ^ 0x11021U : r;
    }
    AreaLanes k{};
    for (unsigned tail = 0; tail <= kMaxAreaTail; ++tail) {
        for (unsigned lane = 0; lane < 32; ++lane) {
            const unsigned distance = 128 * (31 - lane) + 8 * tail;
            if (distance != 0) {
                k[tail][2 * lane] = static_cast<long long>(Reflect64(power[distance + 63]));
                k[tail][2 * lane + 1] = static_cast<long long>(Reflect64(power[distance - 1]));
            }
        }
    }
    return k;
}
alignas(64) inline constexpr AreaLanes kAreaLanes = MakeAreaLanes();

__attribute__((target(CW_FOLD512_TARGET))) inline __m512i Xor3(__m512i a, __m512i b, __m512i c) {
    return _mm512_ternarylogic_epi64(a, b, c, 0x96);
}

// v: the area's eight 64-byte blocks, the register already added into the first two bytes;
// tail: the number of message bytes after the area (at most kMaxAreaTail). Returns a
// 128-bit register congruent to the area, placed as the last sixteen bytes of the message.
__attribute__((target(CW_FOLD512_TARGET))) inline __m128i FoldArea512(const __m512i* v,
                                                                      std::size_t tail) {
    const long long* lanes = kAreaLanes[tail].data();
    __m512i g[8];
    for (unsigned i = 0; i < 8; ++i) {
        const __m512i k = _mm512_load_si512(lanes + 8 * i);
        // The last lane as it is, when it needs no move.
        const __m512i keep =
            i == 7 ? _mm512_maskz_mov_epi64(tail == 0 ? 0xC0 : 0, v[7]) : _mm512_setzero_si512();
        g[i] = Xor3(_mm512_clmulepi64_epi128(v[i], k, 0x00),
                    _mm512_clmulepi64_epi128(v[i], k, 0x11), keep);
    }
    const __m512i x =
        Xor3(Xor3(g[0], g[1], g[2]), Xor3(g[3], g[4], g[5]), _mm512_xor_si512(g[6], g[7]));
    const __m256i y = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xF, x, 0),
                                       _mm512_maskz_extracti64x4_epi64(0xF, x, 1));
    return _mm_xor_si128(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1));
}

// The same fold on 256-bit registers, four 32-byte units (two lanes each) at a time: adds
// units 4q..4q+3 of the area (a, b, c, d; the register already added into the first two
// bytes of unit 0), each multiplied by its constants, to `folded`. FoldedLanes() then gives
// the 128-bit register.
#define CW_FOLD256_TARGET "pclmul,ssse3,sse4.1,avx2,vpclmulqdq"

__attribute__((target(CW_FOLD256_TARGET))) inline __m256i FoldUnit(__m256i v, const long long* k) {
    const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(k));
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(v, c, 0x00),
                            _mm256_clmulepi64_epi128(v, c, 0x11));
}

__attribute__((target(CW_FOLD256_TARGET))) inline __m256i FoldFourUnits(__m256i folded, unsigned q,
                                                                        __m256i a, __m256i b,
                                                                        __m256i c, __m256i d,
                                                                        std::size_t tail) {
    const long long* k = kAreaLanes[tail].data() + 16 * q;
    __m256i last = FoldUnit(d, k + 12);
    if (q == 3) {
        // The last lane as it is, when it needs no move.
        const long long keep = tail == 0 ? -1 : 0;
        last = _mm256_xor_si256(last, _mm256_and_si256(d, _mm256_set_epi64x(keep, keep, 0, 0)));
    }
    folded = _mm256_xor_si256(folded,
                              _mm256_xor_si256(_mm256_xor_si256(FoldUnit(a, k), FoldUnit(b, k + 4)),
                                               _mm256_xor_si256(FoldUnit(c, k + 8), last)));
    // Keeps the compiler from moving all 32 multiplies of the area ahead of the additions,
    // whose products then no longer fit the registers.
    asm("" : "+x"(folded));
    return folded;
}

__attribute__((target(CW_FOLD256_TARGET))) inline __m128i FoldedLanes(__m256i folded) {
    return _mm_xor_si128(_mm256_castsi256_si128(folded), _mm256_extracti128_si256(folded, 1));
}

// The table step as a linear map: register bit i is the parity of x under a 128-bit mask,
// the bits of x whose table entries have bit i set. Two registers hold the masks of bits
// 0..7 and 8..15, one per 64-bit word, in the low and the high half of x; a population
// count and a test give the sixteen parities straight as a bit mask.
#define CW_REDUCE_TARGET CW_FOLD512_TARGET ",avx512vpopcntdq"

// Masks in the order: low halves for bits 0..7, high halves for bits 0..7, then the same
// for bits 8..15.
constexpr std::array<unsigned long long, 32> MakeReduceMasks() {
    std::array<unsigned long long, 32> m{};
    for (unsigned bit = 0; bit < 16; ++bit) {
        const unsigned at = (bit / 8) * 16 + bit % 8;
        for (unsigned k = 0; k < 64; ++k) {
            const unsigned byte = k / 8;
            const std::uint16_t low = kSlice[15 - byte][1U << (k % 8)];
            const std::uint16_t high = kSlice[7 - byte][1U << (k % 8)];
            m[at] |= static_cast<unsigned long long>((low >> bit) & 1U) << k;
            m[at + 8] |= static_cast<unsigned long long>((high >> bit) & 1U) << k;
        }
    }
    return m;
}
alignas(64) inline constexpr std::array<unsigned long long, 32> kReduceMasks = MakeReduceMasks();

// The parities of (lo & masks[0..7]) ^ (hi & masks[8..15]), one bit a 64-bit word.
__attribute__((target(CW_REDUCE_TARGET))) inline unsigned MaskedParities(
    __m512i lo, __m512i hi, const unsigned long long* masks) {
    const __m512i masked =
        _mm512_ternarylogic_epi64(_mm512_and_si512(lo, _mm512_load_si512(masks)), hi,
                                  _mm512_load_si512(masks + 8), 0x78);  // a ^ (b & c)
    return _mm512_test_epi64_mask(_mm512_popcnt_epi64(masked), _mm512_set1_epi64(1));
}

__attribute__((target(CW_REDUCE_TARGET))) inline std::uint16_t MaskReduce(__m128i x) {
    const __m512i lo = _mm512_maskz_broadcastq_epi64(0xFF, x);
    const __m512i hi = _mm512_maskz_broadcastq_epi64(0xFF, _mm_unpackhi_epi64(x, x));
    return static_cast<std::uint16_t>(MaskedParities(lo, hi, kReduceMasks.data()) |
                                      (MaskedParities(lo, hi, kReduceMasks.data() + 16) << 8));
}
#endif

}  // namespace usb::crc16::fold
