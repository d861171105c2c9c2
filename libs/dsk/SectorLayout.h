#pragma once
// Byte layout of sector 0 of a disk image: image header, boot record of partition 0 and the
// partition table. Every number is little-endian. docs/disk-image.md draws the same layout.

#include <cstddef>
#include <cstdint>

namespace dsk::layout {

// The sector unit: 512 bytes, sector n starts at byte n << 9.
inline constexpr std::uint32_t kSectorShift = 9;
inline constexpr std::uint32_t kSectorSize = 1u << kSectorShift;

// ---- Sector 0 ------------------------------------------------------------------------------
inline constexpr std::size_t kHeaderOffset = 0;  // 64: image header
inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kBootRecordOffset = 64;  // 67: boot record of partition 0
inline constexpr std::size_t kBootRecordSize = 67;
inline constexpr std::size_t kUnusedOffset = 131;  // 315: not interpreted, written as zero
inline constexpr std::size_t kUnusedSize = 315;
inline constexpr std::size_t kTableOffset = 446;  // 64: four partition entries
inline constexpr std::size_t kEntrySize = 16;     // one partition entry
inline constexpr std::size_t kEntryCount = 4;
inline constexpr std::size_t kEndMarkOffset = 510;  // 2: end mark
inline constexpr std::uint16_t kEndMark = 0xAA55;   // byte 510 = 0x55, byte 511 = 0xAA

static_assert(kBootRecordOffset == kHeaderOffset + kHeaderSize);
static_assert(kUnusedOffset == kBootRecordOffset + kBootRecordSize);
static_assert(kTableOffset == kUnusedOffset + kUnusedSize);
static_assert(kEndMarkOffset == kTableOffset + kEntryCount * kEntrySize);
static_assert(kEndMarkOffset + 2 == kSectorSize);

// ---- Image header (offsets within sector 0) ------------------------------------------------
inline constexpr std::size_t kHdrReservedSize = 8;      // 0, 8: zero
inline constexpr std::size_t kHdrVersionMajor = 8;      // 1: version / 100
inline constexpr std::size_t kHdrVersionMinor = 9;      // 1: version % 100
inline constexpr std::size_t kHdrShortMonth = 10;       // 1: month of creation 1..12
inline constexpr std::size_t kHdrShortYear = 11;        // 1: year of creation - 1900, low 8 bits
inline constexpr std::size_t kHdrZero12Size = 2;        // 12, 2: zero
inline constexpr std::size_t kHdrImageFlags = 14;       // 1: bit 0 set = made by the disk layer
inline constexpr std::size_t kHdrChecksumByte = 15;     // 1: checksum adjustment byte
inline constexpr std::size_t kHdrSignature = 16;        // 6: "DSKIMG" or "DSDIMG"
inline constexpr std::size_t kHdrSectorSize = 22;       // 2: 512
inline constexpr std::size_t kHdrSectorsPerTrack = 24;  // 2: 1..255
inline constexpr std::size_t kHdrHeads = 26;            // 2: nonzero
inline constexpr std::size_t kHdrCylinders = 28;        // 2: nonzero
inline constexpr std::size_t kHdrZero30Size = 2;        // 30, 2: zero
inline constexpr std::size_t kHdrZero32Size = 16;       // 32, 16: zero
inline constexpr std::size_t kHdrPartNumber = 48;       // 9: twelve 6-bit characters
inline constexpr std::size_t kHdrYear = 57;             // 2: full year of creation
inline constexpr std::size_t kHdrMonth = 59;            // 1: 1..12
inline constexpr std::size_t kHdrDay = 60;              // 1: 1..31
inline constexpr std::size_t kHdrHour = 61;             // 1: 0..23
inline constexpr std::size_t kHdrMinute = 62;           // 1: 0..59
inline constexpr std::size_t kHdrSecond = 63;           // 1: 0..59

inline constexpr std::size_t kSignatureSize = 6;
inline constexpr char kSignatureImage[] = "DSKIMG";        // an ordinary image
inline constexpr char kSignatureDemo[] = "DSDIMG";         // a demo image
inline constexpr std::uint8_t kSignatureFirstChar = 0x44;  // 'D': derives a scramble key
inline constexpr std::uint16_t kHeaderSectorSize = 512;
inline constexpr std::uint8_t kImageFlagMadeByLayer = 0x01;  // clear = pre-programmed

inline constexpr std::size_t kPartNumberBytes = 9;
inline constexpr std::size_t kPartNumberChars = 12;
inline constexpr std::uint8_t kPartNumberCharBase = 0x20;  // each char stores code - 0x20
inline constexpr std::uint8_t kPartNumberCharMax = 0x5F;
inline constexpr char kDefaultPartNumber[] = "000-00000-00";

static_assert(kHdrSecond + 1 == kHeaderSize);
static_assert(kPartNumberChars * 6 == kPartNumberBytes * 8);

// ---- Boot record (offsets within the record; it sits at byte 64 of its sector) -------------
inline constexpr std::size_t kBrFormatByte = 0;        // 1: written as 8
inline constexpr std::size_t kBrMark = 1;              // 6: "VELMOR"
inline constexpr std::size_t kBrZero7Size = 2;         // 7, 2: zero
inline constexpr std::size_t kBrText1 = 9;             // 20: description characters 1..20
inline constexpr std::size_t kBrHeads = 29;            // 2: equals the header's heads
inline constexpr std::size_t kBrSectorsPerTrack = 31;  // 2: equals the header's value
inline constexpr std::size_t kBrSectorShift = 33;      // 1: 9
inline constexpr std::size_t kBrBlockShift = 34;       // 1: block = 2^(9 + shift) bytes
inline constexpr std::size_t kBrBlockCount = 35;       // 2: blocks in the partition
inline constexpr std::size_t kBrText2 = 37;            // 30: description characters 21..50

inline constexpr std::uint8_t kBootFormatByte = 8;
inline constexpr char kBootMark[] = "VELMOR";
inline constexpr std::size_t kBootMarkSize = 6;
inline constexpr std::size_t kText1Size = 20;
inline constexpr std::size_t kText2Size = 30;
inline constexpr std::size_t kDescriptionSize = kText1Size + kText2Size;
inline constexpr std::uint8_t kBootSectorShift = 9;
inline constexpr std::uint8_t kMaxBlockShift = 22;  // blocks of at most 2^31 bytes

static_assert(kBrText2 + kText2Size == kBootRecordSize);

// ---- Partition table entry (offsets within the 16-byte entry) ------------------------------
inline constexpr std::size_t kPeBootByte = 0;      // 1: must be 0
inline constexpr std::size_t kPeFirstChs = 1;      // 3: first sector, stored CHS form
inline constexpr std::size_t kPeTypeByte = 4;      // 1: must be 0
inline constexpr std::size_t kPeLastChs = 5;       // 3: last sector, stored CHS form
inline constexpr std::size_t kPeStartSector = 8;   // 4: first sector, linear
inline constexpr std::size_t kPeSectorCount = 12;  // 4: sectors; 0 marks an empty entry
inline constexpr std::size_t kChsSize = 3;

static_assert(kPeSectorCount + 4 == kEntrySize);

// ---- Limits of the CHS conversions ----------------------------------------------------------
inline constexpr std::uint32_t kMaxChsSectorsExclusive = 1u << 23;  // 4 GiB of sectors
inline constexpr std::uint8_t kMaxChsSectorExclusive = 64;          // sectors are 1..63
inline constexpr std::uint32_t kMaxChsCylinderExclusive = 1024;     // ten bits of cylinder

}  // namespace dsk::layout
