#pragma once
// The walk of the whole-card runs: a card's physical bytes in ascending order, cut into
// extents. An extent to move lies within one chip and between bad blocks, so one start
// request covers it; the extents between them are skipped: each listed bad block and, when
// asked, the table area of block 0.

#include <cstdint>
#include <vector>

#include "usb/card/CardGeometry.h"

namespace usb {

struct CardExtent_t {
    enum class Kind_t { Move, BadBlock, TableArea };

    Kind_t Kind = Kind_t::Move;
    std::uint64_t Start = 0;   // physical byte address
    std::uint64_t Length = 0;  // bytes, a whole number of pages

    friend bool operator==(const CardExtent_t&, const CardExtent_t&) = default;
};

// Every byte of a card of chipCount chips exactly once, in order. badBlocks: card-wide block
// numbers, ascending, not block 0. With aroundTable, block 0's table area is an extent of
// its own (a run that writes never touches it); without, it lies inside the first extent
// to move.
std::vector<CardExtent_t> CardExtents(const CardGeometry_t& geometry, std::uint32_t chipCount,
                                      const std::vector<std::uint32_t>& badBlocks,
                                      bool aroundTable);

}  // namespace usb
