#pragma once
// The unit the binary streams move, and the little-endian coding of fixed-width numbers.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace bin {

using byte = std::uint8_t;

// Decodes an unsigned integer of sizeof(T) bytes stored least significant byte first.
template <typename T>
constexpr T LoadLE(const byte* p) noexcept {
    static_assert(std::is_unsigned_v<T>);
    T v = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) {
        v = static_cast<T>((v << 8) | p[i]);
    }
    return v;
}

// Encodes an unsigned integer as sizeof(T) bytes, least significant byte first.
template <typename T>
constexpr void StoreLE(byte* p, T v) noexcept {
    static_assert(std::is_unsigned_v<T>);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        p[i] = static_cast<byte>(v >> (8 * i));
    }
}

}  // namespace bin
