#pragma once
// Plain, bit-at-a-time forms of the page format, written straight from its definition.
// The codec's table-driven and word-parallel forms are checked against these.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pageref {

// CRC-16, polynomial 0x8408 reflected, one bit at a time.
std::uint16_t Crc(const std::uint8_t* data, std::size_t n, std::uint16_t crc = 0xFFFF);

// Exclusive-or of (A*16 + j*2 + 1) over every 1 bit j of every byte at address base + i.
std::uint32_t Syndrome(const std::uint8_t* data, std::size_t n, std::uint32_t base);

// The syndrome masked to `width` bits with bit 0 replaced by the parity of those bits.
std::uint32_t Stored(std::uint32_t syndrome, unsigned width);

// Bit i: parity of data bytes 16i..16i+15.
std::vector<std::uint8_t> ChunkParity(const std::uint8_t* data, std::size_t n);

// Fills the spare area of a raw page (data then spare) as the format lays it out.
void EncodeSmall(std::uint8_t* raw, std::uint32_t dataSize, std::uint32_t spareSize,
                 std::uint32_t page);
void EncodeLarge(std::uint8_t* raw, std::uint32_t dataSize, std::uint32_t spareSize,
                 std::uint32_t page);

}  // namespace pageref
