#pragma once
// The sizes of a card's NAND chips, looked up from the maker and device codes the programmer
// reports for the inserted card.

#include <cstdint>

#include "glo/Optional.h"

namespace usb {

// The four bytes GetCardId returns, in this order.
struct CardId_t {
    std::uint8_t Maker = 0;      // NAND maker code
    std::uint8_t Device = 0;     // NAND device code
    std::uint8_t ChipCount = 0;  // identical chips on the card
    std::uint8_t Present = 0;    // 0: the programmer holds no card

    // The bytes as one value, Maker in the low byte.
    std::uint32_t Packed() const noexcept {
        return static_cast<std::uint32_t>(Maker) | (static_cast<std::uint32_t>(Device) << 8) |
               (static_cast<std::uint32_t>(ChipCount) << 16) |
               (static_cast<std::uint32_t>(Present) << 24);
    }
    friend bool operator==(const CardId_t&, const CardId_t&) = default;
};

// Key of the geometry table: a maker code, or none for "any maker", and a device code.
struct GeometryKey_t {
    glo::Optional_t<std::uint8_t> Maker;
    std::uint8_t Device = 0;
};

// A 16-byte record of plain values (multi-byte values little-endian when stored).
struct CardGeometry_t {
    std::uint16_t ChipShift = 0;    // log2 of the bytes per chip
    std::uint8_t BlockShift = 0;    // log2 of the bytes per erase block
    std::uint8_t PageShift = 0;     // log2 of the data bytes per page
    std::uint8_t SpareSize = 0;     // spare bytes per page
    std::uint8_t EraseCycles = 0;   // address cycles sent with EraseBlocks
    std::uint8_t AccessCycles = 0;  // address cycles sent with StartRead and StartWrite
    std::uint8_t ReadMode = 0;      // default read flag for StartRead (nonzero = true)
    std::uint32_t TableOffset = 0;  // bad block table area: offset within a block
    std::uint32_t TableLength = 0;  // and its length, a whole number of pages

    std::uint32_t DataSize() const noexcept { return 1u << PageShift; }
    std::uint32_t RawPageSize() const noexcept { return DataSize() + SpareSize; }
    std::uint32_t BlockSize() const noexcept { return 1u << BlockShift; }
    std::uint32_t ChipSize() const noexcept { return 1u << ChipShift; }
    std::uint32_t PagesPerBlock() const noexcept { return 1u << (BlockShift - PageShift); }
    std::uint32_t BlocksPerChip() const noexcept { return 1u << (ChipShift - BlockShift); }
    std::uint64_t CardSize(std::uint8_t chipCount) const noexcept {
        return static_cast<std::uint64_t>(chipCount) << ChipShift;
    }

    friend bool operator==(const CardGeometry_t&, const CardGeometry_t&) = default;
};

// The entry of the built-in table for exactly this key; empty when there is none.
glo::Optional_t<CardGeometry_t> LookupGeometry(const GeometryKey_t& key);

// The maker's own entry for the device, else the entry for any maker; empty when neither.
glo::Optional_t<CardGeometry_t> FindGeometry(std::uint8_t maker, std::uint8_t device);

}  // namespace usb
