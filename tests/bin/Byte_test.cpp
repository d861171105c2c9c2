/*
 * Checks the load and store helpers in bin for both byte orders, at compile time for loads and at
 * run time for stores. It covers full-width values and the N-byte forms, which read or write only
 * the N low-order bytes of the value.
 */
#include "bin/Byte.h"

#include <gtest/gtest.h>

#include <array>

namespace {

using bin::byte;

constexpr std::array<byte, 4> kBytes = {0x12, 0x34, 0x56, 0x78};

// Both byte orders of one value, and the short (N-byte) forms keep the low bytes only.
static_assert(bin::LoadLE<std::uint32_t>(kBytes.data()) == 0x78563412u);
static_assert(bin::LoadBE<std::uint32_t>(kBytes.data()) == 0x12345678u);
static_assert(bin::LoadLE<std::uint16_t>(kBytes.data()) == 0x3412u);
static_assert(bin::LoadBE<std::uint16_t>(kBytes.data()) == 0x1234u);
// Only the first three bytes 12 34 56 are read, so the 0x78 in the fourth byte never appears in
// the result.
static_assert(bin::LoadLE<std::uint32_t, 3>(kBytes.data()) == 0x563412u);
static_assert(bin::LoadBE<std::uint32_t, 3>(kBytes.data()) == 0x123456u);

TEST(ByteCoding, StoresRoundTripInBothOrdersAndTouchOnlyTheirBytes) {
    std::array<byte, 9> out{};
    // The 0xEE fill marks bytes a store must not touch: out[8] after an 8-byte store and out[3]
    // after a 3-byte store.
    out.fill(0xEE);
    bin::StoreBE<std::uint64_t>(out.data(), 0x0102030405060708ull);
    EXPECT_EQ(out, (std::array<byte, 9>{1, 2, 3, 4, 5, 6, 7, 8, 0xEE}));
    EXPECT_EQ(bin::LoadBE<std::uint64_t>(out.data()), 0x0102030405060708ull);
    bin::StoreLE<std::uint64_t>(out.data(), 0x0102030405060708ull);
    EXPECT_EQ(out, (std::array<byte, 9>{8, 7, 6, 5, 4, 3, 2, 1, 0xEE}));

    out.fill(0xEE);
    // For 0xAABBCCDD the 3-byte little-endian store writes DD CC BB and the big-endian one writes
    // BB CC DD. AA is dropped in both orders.
    bin::StoreLE<std::uint32_t, 3>(out.data(), 0xAABBCCDDu);
    EXPECT_EQ(out[0], 0xDD);
    EXPECT_EQ(out[2], 0xBB);
    EXPECT_EQ(out[3], 0xEE);
    bin::StoreBE<std::uint32_t, 3>(out.data(), 0xAABBCCDDu);
    EXPECT_EQ(out[0], 0xBB);
    EXPECT_EQ(out[2], 0xDD);
    EXPECT_EQ(out[3], 0xEE);
}

}  // namespace
