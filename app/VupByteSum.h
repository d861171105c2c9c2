#pragma once
// The running checksum of update data files: an unsigned 8-bit sum of bytes.

#include <cstddef>
#include <cstdint>

namespace app::vup {

// Sum of `size` bytes modulo 256. Vectorised where the processor allows; the result is
// identical to adding the bytes one by one.
std::uint8_t ByteSum(const std::uint8_t* data, std::size_t size) noexcept;

}  // namespace app::vup
