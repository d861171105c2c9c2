#pragma once
// The bad block table record, stored from the first byte of a block's table area (the rest
// of the area is zero). All multi-byte values little-endian. docs/bad-block-table.md draws
// the same layout for maintainers.

#include <cstdint>

namespace usb::bbt_layout {

// Offset 0, 5 bytes: the ASCII letters "XBLKS".
inline constexpr std::uint32_t kMagicOffset = 0;
inline constexpr char kMagic[] = "XBLKS";
inline constexpr std::uint32_t kMagicSize = 5;
// Offset 5, 1 byte: makes the byte sum of offsets 0 .. 7 + 2n - 1 zero modulo 256.
inline constexpr std::uint32_t kChecksumOffset = 5;
// Offset 6, 2 bytes: the number n of bad blocks, 0 to kMaxEntries.
inline constexpr std::uint32_t kCountOffset = 6;
// Offset 8, 2n bytes: the bad block numbers, unsigned 16-bit, ascending.
inline constexpr std::uint32_t kEntriesOffset = 8;
inline constexpr std::uint32_t kEntrySize = 2;
// After the entries, not covered by the checksum:
//   +0, 1 byte: creator code (0, 1 or 2; 0 when absent)
//   +1, 1 byte: reserve byte (0 when absent)
//   +2, 4 bytes: extra word (0 when absent)
inline constexpr std::uint32_t kCreatorAfter = 0;
inline constexpr std::uint32_t kReserveAfter = 1;
inline constexpr std::uint32_t kExtraAfter = 2;
inline constexpr std::uint32_t kTrailerSize = 6;

inline constexpr std::uint32_t kMaxEntries = 160;
// 8 + 2 * 160 + 6: the longest record, and the least image length Parse and Serialize take.
inline constexpr std::uint32_t kMaxRecordSize =
    kEntriesOffset + kEntrySize * kMaxEntries + kTrailerSize;
static_assert(kMaxRecordSize == 334);

// Copies of the table are looked for in blocks 1 to this when block 0 lacks it.
inline constexpr std::uint32_t kLastCopyBlock = 40;

}  // namespace usb::bbt_layout
