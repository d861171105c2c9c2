/*
 * Checks that usb::CardExtents splits a card into plain moves, bad blocks and, when asked, the
 * table area, cutting at chip ends and at each bad block. For every case the loop also checks that
 * each extent starts where the previous one ended and that together they cover all chips exactly.
 */
#include "usb/card/CardExtents.h"

#include <gtest/gtest.h>

#include <numeric>

namespace {

using usb::CardExtent_t;
using Kind_t = CardExtent_t::Kind_t;

// Device 0x75: 32 MiB chips of 16 KiB blocks (2048 a chip), table area 512..1023.
usb::CardGeometry_t Small() {
    usb::CardGeometry_t g;
    g.ChipShift = 25;
    g.BlockShift = 14;
    g.PageShift = 9;
    g.SpareSize = 16;
    g.TableOffset = 512;
    g.TableLength = 512;
    return g;
}

constexpr std::uint64_t kBlock = 16384;
constexpr std::uint64_t kChip = 32ull << 20;

struct Case_t {
    const char* name;
    std::uint32_t chips;
    std::vector<std::uint32_t> bad;
    bool aroundTable;
    std::vector<CardExtent_t> expected;
};

TEST(CardExtents, CutsAtChipEndsBadBlocksAndTheTableArea) {
    // Passing false for aroundTable leaves bytes 512..1023 inside an ordinary move, as the first
    // case shows.
    const std::vector<Case_t> cases = {
        {"one clean chip, reading", 1, {}, false, {{Kind_t::Move, 0, kChip}}},
        {"one clean chip, writing",
         1,
         {},
         true,
         {{Kind_t::Move, 0, 512},
          {Kind_t::TableArea, 512, 512},
          {Kind_t::Move, 1024, kChip - 1024}}},
        {"bad block 1 right behind the table area",
         1,
         {1},
         true,
         {{Kind_t::Move, 0, 512},
          {Kind_t::TableArea, 512, 512},
          {Kind_t::Move, 1024, kBlock - 1024},
          {Kind_t::BadBlock, kBlock, kBlock},
          {Kind_t::Move, 2 * kBlock, kChip - 2 * kBlock}}},
        {"bad blocks at a chip's end, at the next one's start and in a row",
         3,
         {2047, 2048, 3000, 3001},
         false,
         {{Kind_t::Move, 0, kChip - kBlock},
          {Kind_t::BadBlock, kChip - kBlock, kBlock},
          {Kind_t::BadBlock, kChip, kBlock},
          {Kind_t::Move, kChip + kBlock, 3000 * kBlock - kChip - kBlock},
          {Kind_t::BadBlock, 3000 * kBlock, kBlock},
          {Kind_t::BadBlock, 3001 * kBlock, kBlock},
          {Kind_t::Move, 3002 * kBlock, 2 * kChip - 3002 * kBlock},
          {Kind_t::Move, 2 * kChip, kChip}}},
    };
    for (const auto& c : cases) {
        // In the last case, blocks 2047 and 2048 sit on either side of the chip 0/1 boundary. The
        // adjacent blocks 3000 and 3001 each get their own extent, and chip 2, with no bad block,
        // is one whole-chip move.
        const auto got = usb::CardExtents(Small(), c.chips, c.bad, c.aroundTable);
        EXPECT_EQ(got, c.expected) << c.name;
        // Every byte once, in order.
        std::uint64_t at = 0;
        for (const auto& e : got) {
            EXPECT_EQ(e.Start, at) << c.name;
            at += e.Length;
        }
        EXPECT_EQ(at, c.chips * kChip) << c.name;
    }
}

}  // namespace
