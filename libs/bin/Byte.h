#pragma once
// The unit the binary streams move, and the coding of fixed-width numbers in byte buffers:
// little-endian (the streams' and the file formats' order) and big-endian (the programmer's
// request payloads). N, when given, is the count of bytes stored; it may be less than the
// type's size (a 24-bit field in a 32-bit value).

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace bin {

using byte = std::uint8_t;

namespace detail {

// Byte k of the value (k = 0 the least significant) is stored at p[k] little-endian and at
// p[N - 1 - k] big-endian.
template <typename T, std::size_t N, bool BigEndian>
constexpr T Load(const byte* p) noexcept {
    static_assert(std::is_unsigned_v<T> && N > 0 && N <= sizeof(T));
    T v = 0;
    for (std::size_t k = 0; k < N; ++k) {
        v = static_cast<T>(v |
                           static_cast<T>(static_cast<T>(p[BigEndian ? N - 1 - k : k]) << (8 * k)));
    }
    return v;
}

template <typename T, std::size_t N, bool BigEndian>
constexpr void Store(byte* p, T v) noexcept {
    static_assert(std::is_unsigned_v<T> && N > 0 && N <= sizeof(T));
    for (std::size_t k = 0; k < N; ++k) {
        p[BigEndian ? N - 1 - k : k] = static_cast<byte>(v >> (8 * k));
    }
}

}  // namespace detail

// Decodes an unsigned integer of N bytes stored least significant byte first.
template <typename T, std::size_t N = sizeof(T)>
constexpr T LoadLE(const byte* p) noexcept {
    return detail::Load<T, N, false>(p);
}

// Encodes the low N bytes of an unsigned integer, least significant byte first.
template <typename T, std::size_t N = sizeof(T)>
constexpr void StoreLE(byte* p, T v) noexcept {
    detail::Store<T, N, false>(p, v);
}

// Decodes an unsigned integer of N bytes stored most significant byte first.
template <typename T, std::size_t N = sizeof(T)>
constexpr T LoadBE(const byte* p) noexcept {
    return detail::Load<T, N, true>(p);
}

// Encodes the low N bytes of an unsigned integer, most significant byte first.
template <typename T, std::size_t N = sizeof(T)>
constexpr void StoreBE(byte* p, T v) noexcept {
    detail::Store<T, N, true>(p, v);
}

}  // namespace bin
