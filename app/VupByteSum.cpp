/*
 * Computes the byte sum of a range. A wide path adds 64-byte and then 16-byte blocks, and a
 * byte-at-a-time tail handles the rest. The tail also covers the whole range when SSE2 is absent
 * or fewer than 16 bytes are given.
 */
#include "app/VupByteSum.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace app::vup {

std::uint8_t ByteSum(const std::uint8_t* data, std::size_t size) noexcept {
    std::uint64_t total = 0;
#if defined(__SSE2__)
    // psadbw against zero adds 8 bytes into each 64-bit lane; two accumulators keep the
    // adds independent. A 64-bit lane cannot overflow for any size that fits in memory.
    if (size >= 16) {
        const __m128i zero = _mm_setzero_si128();
        __m128i acc0 = zero;
        __m128i acc1 = zero;
        while (size >= 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 48));
            acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(a, zero));
            acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(b, zero));
            acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(c, zero));
            acc1 = _mm_add_epi64(acc1, _mm_sad_epu8(d, zero));
            data += 64;
            size -= 64;
        }
        while (size >= 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
            acc0 = _mm_add_epi64(acc0, _mm_sad_epu8(a, zero));
            data += 16;
            size -= 16;
        }
        // Each accumulator holds two 64-bit partial sums, so adding the two accumulators and then
        // their low and high lanes gives the full total.
        const __m128i acc = _mm_add_epi64(acc0, acc1);
        total = static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
                static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
    }
#endif
    // Handles the fewer than 16 bytes left over, or every byte when there is no SSE2.
    for (; size != 0; --size) {
        total += *data++;
    }
    // Truncating takes the sum modulo 256: bytes 200 and 100 total 300, which returns 44.
    return static_cast<std::uint8_t>(total);
}

}  // namespace app::vup
