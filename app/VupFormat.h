#pragma once
// Byte layout of update data files (the Vup record format) and of the leading block that
// repackaging writes. All numbers are little-endian; there is no alignment and no padding.
// docs/vup-format.md has the same layout in prose.

#include <cstddef>
#include <cstdint>

namespace app::vup {

// --- File header -------------------------------------------------------------------------
// Offset 0, 6 bytes: the magic letters, no terminating zero.
inline constexpr char kMagic[] = "VELMOR";
inline constexpr std::size_t kMagicSize = 6;
// Offset 6, 2 bytes: the format version.
inline constexpr std::uint16_t kFormatVersion = 100;
// Size of one number field (version, record type, record length).
inline constexpr std::size_t kFieldSize = 2;
// Magic plus version.
inline constexpr std::size_t kHeaderSize = kMagicSize + kFieldSize;

// --- Records (back to back after the header) ---------------------------------------------
// +0, 2 bytes: type; +2, 2 bytes: length of the data; +4, `length` bytes: data.
inline constexpr std::size_t kRecordHeaderSize = 2 * kFieldSize;
inline constexpr std::size_t kMaxRecordData = 0xFFFF;

// Record types.
inline constexpr std::uint16_t kTypeEndZero = 0;     // end record (read side only)
inline constexpr std::uint16_t kTypeChecksum = 1;    // 1 data byte: brings the sum to 0
inline constexpr std::uint16_t kTypePadding = 2;     // data not summed; written as zeros
inline constexpr std::uint16_t kTypeIdentifier = 3;  // fixed build identifier; dropped on input
inline constexpr std::uint16_t kTypeDropped = 4;     // summed, never copied
inline constexpr std::uint16_t kTypeCopyright = 5;   // ASCII copyright text; copied
inline constexpr std::uint16_t kTypeEnd = 0xFFFF;    // end record as written
// Types 6 to 65534 are content records, opaque to this program.

// Data length of a checksum record.
inline constexpr std::uint16_t kChecksumLength = 1;

// --- Leading block of a repackaged file --------------------------------------------------
// 0     6  magic            8   5  checksum record      13  25  padding record (21 zeros)
// 38   13  identifier (3)   51 59  copyright text (5)   110  5  checksum record
// 115 3981 padding record up to 4096                    4096 5  checksum record
inline constexpr std::uint16_t kFirstPaddingLength = 21;
inline constexpr std::size_t kIdentifierSize = 9;
inline constexpr std::size_t kCopyrightSize = 55;
// The second padding record is sized so that the block through it is this long.
inline constexpr std::size_t kPaddedBlockSize = 4096;
// Offset just past the checksum record that closes the leading block.
inline constexpr std::size_t kLeadingBlockSize = kPaddedBlockSize + kRecordHeaderSize + 1;
// Size of the end record (FF FF 00 00).
inline constexpr std::size_t kEndRecordSize = kRecordHeaderSize;

}  // namespace app::vup
