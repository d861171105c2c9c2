#pragma once
// Layout of a simulated card file (all numbers little-endian). The file holds a header, the
// violation records, per-block counters, a bitmap of programmed pages, a bitmap of kept pages
// and then every raw page of every chip in physical order (chip 0 page 0 first, data area then
// spare area). A new file is sparse: a 4 GiB card costs only what has been written to it.
//
// A page whose kept bit is clear is erased (reads 0xFF) whatever its stored bytes say: erasing
// a block clears bits and leaves the raw bytes alone, and the next program of the page
// overwrites the stale bytes. Kept pages hold their bytes as they are.
//
// Files of version 1 have no kept bitmap: their raw bytes are stored complemented so that the
// holes of the sparse file read as erased, every stored byte counts, and an erase punches holes.

#include <cstdint>

namespace usb::sim {

inline constexpr char kCardMagic[8] = {'C', 'W', 'S', 'I', 'M', 'C', 'R', 'D'};
inline constexpr std::uint32_t kCardVersion = 2;
inline constexpr std::uint32_t kCardVersionWithoutKept = 1;  // still read and written

// Header, 4096 bytes at offset 0.
inline constexpr std::uint64_t kHeaderSize = 4096;
inline constexpr std::uint32_t kOffMagic = 0;           // 8 bytes "CWSIMCRD"
inline constexpr std::uint32_t kOffVersion = 8;         // u32, kCardVersion
inline constexpr std::uint32_t kOffMaker = 12;          // u8, NAND maker code
inline constexpr std::uint32_t kOffDevice = 13;         // u8, NAND device code
inline constexpr std::uint32_t kOffChips = 14;          // u8, number of chips (1..255)
inline constexpr std::uint32_t kOffReserved = 15;       // u8, 0
inline constexpr std::uint32_t kOffDataSize = 16;       // u32, data bytes per page
inline constexpr std::uint32_t kOffSpareSize = 20;      // u32, spare bytes per page
inline constexpr std::uint32_t kOffPagesPerBlock = 24;  // u32
inline constexpr std::uint32_t kOffBlocksPerChip = 28;  // u32
inline constexpr std::uint32_t kOffViolations = 32;  // u32, violations seen (all, not only stored)
inline constexpr std::uint32_t kOffBadCount = 36;    // u32, number of factory bad blocks
inline constexpr std::uint32_t kOffBadList = 256;    // u32 each, card-wide block numbers, ascending
inline constexpr std::uint32_t kMaxBadBlocks = (kHeaderSize - kOffBadList) / 4;  // 960

// Violation records at kHeaderSize: the first kMaxViolations are kept.
inline constexpr std::uint64_t kViolationsOffset = kHeaderSize;
inline constexpr std::uint32_t kViolationSize =
    16;  // kind u32, chip u32, in-chip address u32, value u32
inline constexpr std::uint32_t kMaxViolations = 4096;

// Block counters after the violations: per card-wide block erases u32, programs u32 (pages),
// reads u32 (pages).
inline constexpr std::uint64_t kCountersOffset =
    kViolationsOffset + kViolationSize * kMaxViolations;
inline constexpr std::uint32_t kCounterSize = 12;

// Then, 4096-aligned, one bit per card-wide page (bit set: programmed since its last erase),
// then, 4096-aligned, one bit per card-wide page (bit set: the stored bytes of the page count;
// version 2 on), then, 4096-aligned, the raw pages.
inline constexpr std::uint64_t kRegionAlign = 4096;

// What the simulator records as misuse of the card or the programmer.
enum class Violation_t : std::uint32_t {
    ProgramTwice = 1,     // a page programmed again without an erase in between
    EraseBadBlock = 2,    // an erase of a factory bad block
    ProgramBadBlock = 3,  // a page of a factory bad block programmed
    Misaligned = 4,       // an address or size that does not fit the card's pages or blocks
    OutOfRange = 5,       // a chip, page or block beyond the card
    PartialPage = 6,      // a write request closed with part of a raw page pending
    WrongCycles = 7,      // address cycles that differ from what the chips take
    Protocol = 8,         // a bulk transfer with no request open to serve it
};

const char* ViolationText(Violation_t kind);

}  // namespace usb::sim
