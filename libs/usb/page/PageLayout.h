#pragma once
// On-card layout of one raw NAND page as this tool writes it: DataSize data bytes followed
// by SpareSize spare bytes. All multi-byte values in the spare area are little-endian.
// docs/nand-page.md draws the same layout for maintainers.

#include <cstdint>

namespace usb::page_layout {

// --- Both codecs -------------------------------------------------------------------------
// Spare bytes 0..2: the card-wide page number, bits 0-7, 8-15, 16-23.
inline constexpr std::uint32_t kNumberOffset = 0;
inline constexpr std::uint32_t kNumberSize = 3;
// Pages with a spare area smaller than this carry no spare data and are never checked.
inline constexpr std::uint32_t kMinSpareSize = 8;

// --- Small pages (256 or 512 data bytes, spare S = 8 or 16) ----------------------------------
// Spare bytes 3..S-5: zero.
// Spare bytes S-4, S-3: PageCrc over the data area and spare bytes 0..S-5.
inline constexpr std::uint32_t kSmallCrcFromEnd = 4;
// Spare bytes S-2, S-1: the 16-bit EccWord over the data area and spare bytes 0..S-3.
inline constexpr std::uint32_t kSmallEccFromEnd = 2;
// EccWord byte addresses: spare byte k has address kSmallSpareBase + k, data byte k
// kSmallDataBase + k.
inline constexpr std::uint32_t kSmallSpareBase = 0x600;
inline constexpr std::uint32_t kSmallDataBase = 0xC00;

// --- Large pages (2048 data bytes, spare 64) -------------------------------------------------
// Spare byte 3: the marker value 1.
inline constexpr std::uint32_t kLargeMarkerOffset = 3;
inline constexpr std::uint8_t kLargeMarker = 1;
// Spare bytes 4..19: ChunkParity, bit i = parity of data bytes 16i..16i+15.
inline constexpr std::uint32_t kChunkParityOffset = 4;
inline constexpr std::uint32_t kChunkSize = 16;
// Spare bytes 20..59: zero.
// Spare bytes 60..63: the 32-bit EccWord over the data area and spare bytes 0..59.
inline constexpr std::uint32_t kLargeEccFromEnd = 4;
inline constexpr std::uint32_t kLargeSpareBase = 0x6000000;
inline constexpr std::uint32_t kLargeDataBase = 0xC000000;

// Bytes of ChunkParity for a data area of the given size.
constexpr std::uint32_t ChunkParityBytes(std::uint32_t dataSize) {
    return ((dataSize + kChunkSize - 1) / kChunkSize + 7) / 8;
}

// Every byte of an erased page reads as this value.
inline constexpr std::uint8_t kErasedByte = 0xFF;

}  // namespace usb::page_layout
