#include "usb/page/PageEcc.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "usb/page/PageFormChoice.h"
#include "usb/page/PageLayout.h"

namespace usb::ecc {
namespace {

inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

inline std::uint32_t Parity(std::uint64_t w) {
    return std::popcount(w) & 1U;
}

// Masks over one little-endian 64-bit word: the bits whose bit index within their byte
// (kBitInByte) or whose byte index within the word (kByteInWord) has the given bit set.
constexpr std::uint64_t kBitInByte[3] = {0xAAAAAAAAAAAAAAAAULL, 0xCCCCCCCCCCCCCCCCULL,
                                         0xF0F0F0F0F0F0F0F0ULL};
constexpr std::uint64_t kByteInWord[3] = {0xFF00FF00FF00FF00ULL, 0xFFFF0000FFFF0000ULL,
                                          0xFFFFFFFF00000000ULL};

}  // namespace

std::uint32_t SyndromeTable(const std::uint8_t* data, std::size_t n, std::uint32_t base) {
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t t = kParityPosition[data[i]];
        s ^= t;
        if ((t & 1U) != 0) {
            s ^= (base + static_cast<std::uint32_t>(i)) * 16U;
        }
    }
    return s;
}

// The syndrome is linear in the bits, so it splits into sums that whole words give at once:
//  - bit 0: the parity of all bits;
//  - bits 1..3: the exclusive-or of the bit indexes j, from the parities of the bits whose
//    j has bit 0, 1 or 2 set;
//  - bits 4..: the exclusive-or of the addresses of the odd-parity bytes. With the base
//    aligned above every index, address = base | index, so this is the base (when the
//    number of odd-parity bytes is odd, that is when all bits have odd parity) and, for
//    each bit k of the index, the parity of the bits of the bytes whose index has bit k set.
// The index sums are built in a hierarchy of units (a 64-bit word, or a vector of four):
// a group of eight units gives its total and the sums over unit bits 0..2 with shared
// partial sums; group totals give the sums over the group bits; block totals (eight
// groups) give the sums over the remaining bits. That is about two exclusive-ors a unit.
namespace {

typedef std::uint64_t Vec4 __attribute__((vector_size(32)));

struct Sums {
    std::uint64_t all;    // every unit, folded to one word
    std::uint32_t index;  // index bits 3 and up, as parities
};

struct WordUnit {
    using V = std::uint64_t;
    static constexpr unsigned kShift = 3;  // log2 of the unit's bytes
    __attribute__((always_inline)) static std::uint64_t Fold(const V& v) { return v; }
    __attribute__((always_inline)) static std::uint32_t Lanes(const V&) { return 0; }
};

struct VectorUnit {
    using V = Vec4;
    static constexpr unsigned kShift = 5;
    __attribute__((always_inline)) static std::uint64_t Fold(const V& v) {
        return (v[0] ^ v[1]) ^ (v[2] ^ v[3]);
    }
    // Byte-index bits 3 and 4 come from the lane a word sits in.
    __attribute__((always_inline)) static std::uint32_t Lanes(const V& v) {
        return (Parity(v[1] ^ v[3]) << 3) | (Parity(v[2] ^ v[3]) << 4);
    }
};

// Eight items v[0..7] give their total and the sums of the items whose index has bit 0,
// bit 1 or bit 2 set, with shared partial sums (twelve exclusive-ors).
template <typename V>
struct Eight {
    V total, bit0, bit1, bit2;
};

template <typename V>
__attribute__((always_inline)) inline Eight<V> Combine(const V* v) {
    const V odd = (v[1] ^ v[3]) ^ (v[5] ^ v[7]);
    const V v67 = v[6] ^ v[7];
    const V two = (v[2] ^ v[3]) ^ v67;
    const V four = (v[4] ^ v[5]) ^ v67;
    const V total = ((v[0] ^ v[2]) ^ (v[4] ^ v[6])) ^ odd;
    return {total, odd, two, four};
}

// At most one block (a page's data area): the same sums without the block level, whose
// bookkeeping costs more than the rest of a small region.
template <typename Unit>
__attribute__((always_inline)) inline Sums OneBlock(const std::uint8_t* data, std::size_t n) {
    using V = typename Unit::V;
    constexpr std::size_t kUnitBytes = std::size_t{1} << Unit::kShift;
    constexpr std::size_t kGroupBytes = kUnitBytes * 8;
    const V zero = {};
    V unitBits[3] = {zero, zero, zero};
    V totals[8] = {zero, zero, zero, zero, zero, zero, zero, zero};
    const std::size_t groups = n / kGroupBytes;
    const std::uint8_t* p = data;
#pragma GCC unroll 8
    for (std::size_t g = 0; g < 8; ++g, p += kGroupBytes) {
        if (g < groups) {
            V v[8];
#pragma GCC unroll 8
            for (std::size_t i = 0; i < 8; ++i) {
                std::memcpy(&v[i], p + i * kUnitBytes, kUnitBytes);
            }
            const Eight<V> e = Combine(v);
            totals[g] = e.total;
            unitBits[0] ^= e.bit0;
            unitBits[1] ^= e.bit1;
            unitBits[2] ^= e.bit2;
        }
    }
    const Eight<V> b = Combine(totals);
    std::uint32_t index = Unit::Lanes(b.total);
    const V groupBits[3] = {b.bit0, b.bit1, b.bit2};
    for (unsigned k = 0; k < 3; ++k) {
        index |= Parity(Unit::Fold(unitBits[k])) << (Unit::kShift + k);
        index |= Parity(Unit::Fold(groupBits[k])) << (Unit::kShift + 3 + k);
    }
    return {Unit::Fold(b.total), index};
}

// n: a whole number of groups (eight units).
template <typename Unit>
__attribute__((always_inline)) inline Sums Hierarchy(const std::uint8_t* data, std::size_t n) {
    using V = typename Unit::V;
    constexpr std::size_t kUnitBytes = std::size_t{1} << Unit::kShift;
    if (n <= kUnitBytes * 64) {
        return OneBlock<Unit>(data, n);
    }
    constexpr std::size_t kGroupBytes = kUnitBytes * 8;
    constexpr std::size_t kBlockBytes = kGroupBytes * 8;
    const V zero = {};
    V all = zero;
    V unitBits[3] = {zero, zero, zero};
    V groupBits[3] = {zero, zero, zero};
    std::uint64_t blockBits[20] = {};
    std::size_t blockNo = 0;
    for (std::size_t offset = 0; offset < n; offset += kBlockBytes, ++blockNo) {
        V totals[8] = {zero, zero, zero, zero, zero, zero, zero, zero};
        const std::size_t groups = std::min<std::size_t>(8, (n - offset) / kGroupBytes);
        const std::uint8_t* p = data + offset;
#pragma GCC unroll 8
        for (std::size_t g = 0; g < 8; ++g, p += kGroupBytes) {
            if (g < groups) {
                V v[8];
#pragma GCC unroll 8
                for (std::size_t i = 0; i < 8; ++i) {
                    std::memcpy(&v[i], p + i * kUnitBytes, kUnitBytes);
                }
                const Eight<V> e = Combine(v);
                totals[g] = e.total;
                unitBits[0] ^= e.bit0;
                unitBits[1] ^= e.bit1;
                unitBits[2] ^= e.bit2;
            }
        }
        const Eight<V> b = Combine(totals);
        groupBits[0] ^= b.bit0;
        groupBits[1] ^= b.bit1;
        groupBits[2] ^= b.bit2;
        all ^= b.total;
        if (blockNo != 0) {
            const std::uint64_t folded = Unit::Fold(b.total);
            for (std::size_t k = 0, bn = blockNo; bn != 0 && k < 20; bn >>= 1, ++k) {
                blockBits[k] ^= folded & (std::uint64_t{0} - (bn & 1U));
            }
        }
    }
    std::uint32_t index = Unit::Lanes(all);
    for (unsigned k = 0; k < 3; ++k) {
        index |= Parity(Unit::Fold(unitBits[k])) << (Unit::kShift + k);
        index |= Parity(Unit::Fold(groupBits[k])) << (Unit::kShift + 3 + k);
    }
    // Only the bits of the block numbers that occurred.
    for (unsigned k = 0; k < 20 && (std::size_t{1} << k) < blockNo; ++k) {
        index |= Parity(blockBits[k]) << (Unit::kShift + 6 + k);
    }
    return {Unit::Fold(all), index};
}

__attribute__((always_inline)) inline std::uint32_t Finish(const Sums& sums, std::uint32_t base) {
    const std::uint32_t parity = Parity(sums.all);
    std::uint32_t bitIndexes = 0;
    std::uint32_t index = sums.index;
    for (unsigned k = 0; k < 3; ++k) {
        bitIndexes |= Parity(sums.all & kBitInByte[k]) << k;
        index |= Parity(sums.all & kByteInWord[k]) << k;
    }
    const std::uint32_t addresses = (parity != 0 ? base : 0) ^ index;
    return (addresses * 16U) ^ (bitIndexes * 2U) ^ parity;
}

constexpr std::size_t kWideGroup = 256;  // eight 32-byte units
constexpr std::size_t kWordGroup = 64;   // eight 64-bit words

// A region of at most one group (the spare regions): its words straight into one group,
// the last partial word read as the end of a whole one where the region allows it.
__attribute__((always_inline)) inline Sums SmallSums(const std::uint8_t* data, std::size_t n) {
    // Word by word under a condition each, so that the compiler keeps plain loads rather
    // than a block copy, whose start-up alone costs more than the whole region.
    std::uint64_t w[8];
    const std::size_t whole = n / 8;
#pragma GCC unroll 8
    for (std::size_t i = 0; i < 8; ++i) {
        w[i] = i < whole ? Load64(data + 8 * i) : 0;
    }
    if (const std::size_t rest = n % 8; rest != 0) {
        if (n >= 8) {
            w[whole] = Load64(data + n - 8) >> (8 * (8 - rest));
        } else {
            std::memcpy(&w[0], data, rest);
        }
    }
    const Eight<std::uint64_t> e = Combine(w);
    const std::uint32_t index =
        (Parity(e.bit0) << 3) | (Parity(e.bit1) << 4) | (Parity(e.bit2) << 5);
    return {e.total, index};
}

// The whole syndrome; compiled once per instruction set below, so that the
// parities of the final sums use the population-count instruction where there is one.
__attribute__((always_inline)) inline std::uint32_t SyndromeOf(const std::uint8_t* data,
                                                               std::size_t n, std::uint32_t base) {
    if constexpr (std::endian::native != std::endian::little) {
        return SyndromeTable(data, n, base);
    }
    if (n == 0 || n > (std::size_t{1} << 24)) {
        return SyndromeTable(data, n, base);
    }
    const std::size_t span = std::bit_ceil(std::max(n, kWordGroup));
    if ((base & (span - 1)) != 0) {
        return SyndromeTable(data, n, base);
    }
    if (n % kWideGroup == 0) {
        return Finish(Hierarchy<VectorUnit>(data, n), base);
    }
    if (n <= kWordGroup) {
        // Zero bytes add nothing, so a short region counts as one group of words.
        return Finish(SmallSums(data, n), base);
    }
    const std::size_t whole = n - n % kWordGroup;
    std::uint32_t s = Finish(Hierarchy<WordUnit>(data, whole), base);
    if (whole < n) {
        s ^= SyndromeTable(data + whole, n - whole, base + static_cast<std::uint32_t>(whole));
    }
    return s;
}

std::uint32_t SyndromePortable(const std::uint8_t* data, std::size_t n, std::uint32_t base) {
    return SyndromeOf(data, n, base);
}

}  // namespace

// Chunk parity, 512 bytes (32 chunks) a step, by halving: pairs of 32-byte units give the
// 64-bit folds of four chunks; two such vectors fold to 32 bits and pack into one; and so
// on down to one byte a chunk, whose bit parity lands in its top bit. The packing leaves
// the chunks in a fixed order, which kSpread undoes.
namespace {

// The folds of the four chunks in two 32-byte units: the exclusive-or of each chunk's two
// words, the chunks in the order 0, 2, 1, 3. The compilers spell a two-vector shuffle
// differently.
#if defined(__clang__)
__attribute__((always_inline)) inline void ChunkFolds(const Vec4& u, const Vec4& w, Vec4& out) {
    out = __builtin_shufflevector(u, w, 0, 4, 2, 6) ^ __builtin_shufflevector(u, w, 1, 5, 3, 7);
}
#else
typedef std::int64_t Vec4Index __attribute__((vector_size(32)));
__attribute__((always_inline)) inline void ChunkFolds(const Vec4& u, const Vec4& w, Vec4& out) {
    out = __builtin_shuffle(u, w, Vec4Index{0, 4, 2, 6}) ^
          __builtin_shuffle(u, w, Vec4Index{1, 5, 3, 7});
}
#endif

constexpr unsigned Reverse3(unsigned k) {
    return ((k & 1U) << 2) | (k & 2U) | ((k >> 2) & 1U);
}

// Byte k of lane L of the packed vector holds chunk 4 * Reverse3(k) + kLaneChunk[L].
constexpr unsigned kLaneChunk[4] = {0, 2, 1, 3};

constexpr std::array<std::uint32_t, 256> MakeSpread() {
    std::array<std::uint32_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) {
        for (unsigned k = 0; k < 8; ++k) {
            if (((m >> k) & 1U) != 0) {
                t[m] |= std::uint32_t{1} << (4 * Reverse3(k));
            }
        }
    }
    return t;
}
constexpr std::array<std::uint32_t, 256> kSpread = MakeSpread();

__attribute__((always_inline)) inline void PackHalves(Vec4& low, const Vec4& high, unsigned shift,
                                                      std::uint64_t mask) {
    low = ((low ^ (low >> shift)) & mask) | ((high ^ (high << shift)) & ~mask);
}

__attribute__((always_inline)) inline std::uint32_t ChunkBits512(const std::uint8_t* p) {
    Vec4 x[8];
    for (unsigned i = 0; i < 8; ++i) {
        Vec4 u, w;
        std::memcpy(&u, p + 64 * i, 32);
        std::memcpy(&w, p + 64 * i + 32, 32);
        ChunkFolds(u, w, x[i]);
    }
    for (unsigned i = 0; i < 4; ++i) {
        PackHalves(x[2 * i], x[2 * i + 1], 32, 0x00000000FFFFFFFFULL);
    }
    PackHalves(x[0], x[2], 16, 0x0000FFFF0000FFFFULL);
    PackHalves(x[4], x[6], 16, 0x0000FFFF0000FFFFULL);
    PackHalves(x[0], x[4], 8, 0x00FF00FF00FF00FFULL);
    Vec4 q = x[0];
    q ^= q << 4;
    q ^= q << 2;
    q ^= q << 1;
    std::uint32_t bits = 0;
    for (unsigned lane = 0; lane < 4; ++lane) {
        // The top bit of each byte, gathered into one byte (bit k from byte k).
        const std::uint64_t tops = static_cast<std::uint64_t>(q[lane]) & 0x8080808080808080ULL;
        const auto m = static_cast<unsigned>((tops * 0x0002040810204081ULL) >> 56);
        bits |= kSpread[m] << kLaneChunk[lane];
    }
    return bits;
}

void ChunkBlocks(const std::uint8_t* data, std::size_t blocks, std::uint8_t* out) {
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint32_t bits = ChunkBits512(data + 512 * b);
        for (unsigned i = 0; i < 4; ++i) {
            out[4 * b + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
    }
}

// The whole chunk parity around a form's whole 512-byte blocks: the rest one chunk at a time.
template <void (*kBlocks)(const std::uint8_t*, std::size_t, std::uint8_t*)>
void ChunkParityOf(const std::uint8_t* data, std::size_t n, std::uint8_t* out) {
    const std::size_t chunks = (n + page_layout::kChunkSize - 1) / page_layout::kChunkSize;
    std::memset(out, 0, (chunks + 7) / 8);
    std::size_t c = 0;
    if constexpr (std::endian::native == std::endian::little) {
        const std::size_t blocks = n / 512;
        kBlocks(data, blocks, out);
        c = blocks * 32;
    }
    for (; c < chunks; ++c) {
        unsigned parity = 0;
        for (std::size_t i = c * 16; i < n && i < c * 16 + 16; ++i) {
            parity ^= kParityPosition[data[i]] & 1U;
        }
        out[c / 8] = static_cast<std::uint8_t>(out[c / 8] | (parity << (c % 8)));
    }
}

}  // namespace

// The forms for other instruction sets: the same code compiled for each, and where it
// pays, code of its own.
#if defined(__x86_64__)
namespace {

__attribute__((target("avx2,popcnt"))) std::uint32_t SyndromeAvx2(const std::uint8_t* data,
                                                                  std::size_t n,
                                                                  std::uint32_t base) {
    return SyndromeOf(data, n, base);
}
// Three-way exclusive-ors in one instruction.
__attribute__((target("avx2,avx512f,avx512vl,popcnt"))) std::uint32_t SyndromeAvx512(
    const std::uint8_t* data, std::size_t n, std::uint32_t base) {
    return SyndromeOf(data, n, base);
}

__attribute__((target("avx2"))) void ChunkBlocksAvx2(const std::uint8_t* data, std::size_t blocks,
                                                     std::uint8_t* out) {
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint32_t bits = ChunkBits512(data + 512 * b);
        for (unsigned i = 0; i < 4; ++i) {
            out[4 * b + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
    }
}
__attribute__((target("avx2,avx512f,avx512vl"))) void ChunkBlocksAvx512(const std::uint8_t* data,
                                                                        std::size_t blocks,
                                                                        std::uint8_t* out) {
    for (std::size_t b = 0; b < blocks; ++b) {
        const std::uint32_t bits = ChunkBits512(data + 512 * b);
        for (unsigned i = 0; i < 4; ++i) {
            out[4 * b + i] = static_cast<std::uint8_t>(bits >> (8 * i));
        }
    }
}

// Eight chunks at a time: the two halves of each chunk exclusive-or'ed into one word, whose
// population count gives the parity bit straight into a mask.
__attribute__((target("avx512f,avx512vl,avx512vpopcntdq"))) void ChunkBlocksPopcount(
    const std::uint8_t* data, std::size_t blocks, std::uint8_t* out) {
    const __m512i firstHalves = _mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0);
    const __m512i secondHalves = _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1);
    const __m512i one = _mm512_set1_epi64(1);
    for (std::size_t g = 0; g < 4 * blocks; ++g) {
        const __m512i a = _mm512_loadu_si512(data + 128 * g);
        const __m512i b = _mm512_loadu_si512(data + 128 * g + 64);
        const __m512i folds = _mm512_xor_si512(_mm512_permutex2var_epi64(a, firstHalves, b),
                                               _mm512_permutex2var_epi64(a, secondHalves, b));
        out[g] = static_cast<std::uint8_t>(_mm512_test_epi64_mask(_mm512_popcnt_epi64(folds), one));
    }
}

}  // namespace
#else
namespace {
std::uint32_t SyndromeAvx2(const std::uint8_t* data, std::size_t n, std::uint32_t base) {
    return SyndromeOf(data, n, base);
}
std::uint32_t SyndromeAvx512(const std::uint8_t* data, std::size_t n, std::uint32_t base) {
    return SyndromeOf(data, n, base);
}
void ChunkBlocksAvx2(const std::uint8_t* data, std::size_t blocks, std::uint8_t* out) {
    ChunkBlocks(data, blocks, out);
}
void ChunkBlocksAvx512(const std::uint8_t* data, std::size_t blocks, std::uint8_t* out) {
    ChunkBlocks(data, blocks, out);
}
void ChunkBlocksPopcount(const std::uint8_t* data, std::size_t blocks, std::uint8_t* out) {
    ChunkBlocks(data, blocks, out);
}
}  // namespace
#endif

namespace {

namespace forms = page_forms;

constexpr std::array<forms::Form_t<SyndromeFn>, 3> kSyndromeForms = {{
    {"portable", 0, &SyndromePortable},
    {"avx2", forms::kAvx2 | forms::kPopcnt, &SyndromeAvx2},
    {"avx512", forms::kAvx2 | forms::kAvx512 | forms::kPopcnt, &SyndromeAvx512},
}};

constexpr std::array<forms::Form_t<ChunkParityFn>, 4> kChunkParityForms = {{
    {"portable", 0, &ChunkParityOf<&ChunkBlocks>},
    {"avx2", forms::kAvx2, &ChunkParityOf<&ChunkBlocksAvx2>},
    {"avx512", forms::kAvx2 | forms::kAvx512, &ChunkParityOf<&ChunkBlocksAvx512>},
    {"avx512-popcount", forms::kAvx512 | forms::kAvx512Popcnt,
     &ChunkParityOf<&ChunkBlocksPopcount>},
}};

constinit forms::Choice_t<SyndromeFn> syndrome("syndrome", kSyndromeForms);
constinit forms::Choice_t<ChunkParityFn> chunkParity("chunk-parity", kChunkParityForms);

}  // namespace

void ChooseForms(std::uint32_t features) {
    syndrome.Choose(features);
    chunkParity.Choose(features);
}

std::string ChosenForms() {
    return syndrome.Describe() + " " + chunkParity.Describe();
}

namespace {
// Chosen when the program starts.
[[maybe_unused]] const bool kChosen = (ChooseForms(page_forms::Allowed()), true);
}  // namespace

std::span<const page_forms::Form_t<SyndromeFn>> SyndromeForms() {
    return kSyndromeForms;
}

std::span<const page_forms::Form_t<ChunkParityFn>> ChunkParityForms() {
    return kChunkParityForms;
}

std::uint32_t Syndrome(const std::uint8_t* data, std::size_t n, std::uint32_t base) {
    return syndrome.Get()(data, n, base);
}

void ChunkParity(const std::uint8_t* data, std::size_t n, std::uint8_t* out) {
    chunkParity.Get()(data, n, out);
}

}  // namespace usb::ecc
