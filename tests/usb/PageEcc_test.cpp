/*
 * Checks the page error-correction code. Each set bit b of the byte at address A (region base plus
 * index) has the code A × 16 + 2b + 1, and Syndrome XORs those codes over a region. StoredWord
 * maps a syndrome to the 16- or 32-bit word kept in a page, and Locate turns a difference word
 * back into an address and a bit. Table, fast and bit-by-bit forms must agree on every region size
 * the codecs use.
 */
#include "usb/page/PageEcc.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "usb/page/PageLayout.h"
#include "usb/support/PageForms.h"
#include "usb/support/PageReference.h"

namespace {

using namespace usb;

TEST(PageEcc, ParityPositionTable) {
    // Each entry is the XOR of 2b + 1 over the byte's set bits b: 0x03 gives 1 ^ 3 = 2, and 0x80
    // gives 7 × 2 + 1 = 15.
    EXPECT_EQ(ecc::kParityPosition[0x00], 0);
    EXPECT_EQ(ecc::kParityPosition[0x01], 1);
    EXPECT_EQ(ecc::kParityPosition[0x02], 3);
    EXPECT_EQ(ecc::kParityPosition[0x03], 2);
    EXPECT_EQ(ecc::kParityPosition[0x80], 15);
    EXPECT_EQ(ecc::kParityPosition[0xFF], 0);  // even parity, 0^1^...^7 = 0
}

// The only 1 bit of both regions is bit 7 of data byte 1.
TEST(PageEcc, WorkedExamples) {
    std::vector<std::uint8_t> data(2048, 0);
    std::vector<std::uint8_t> spare(60, 0);
    data[1] = 0x80;
    // The one bit is bit 7 of byte 1, so its code is (base + 1) × 16 + 15. The expected words
    // 0xC01F and 0xC000001F fit data bases of 0xC00 and 0xC000000.
    const std::uint32_t small = ecc::Syndrome(data.data(), 512, page_layout::kSmallDataBase) ^
                                ecc::Syndrome(spare.data(), 14, page_layout::kSmallSpareBase);
    EXPECT_EQ(ecc::StoredWord(small, 16), 0xC01FU);
    const std::uint32_t large = ecc::Syndrome(data.data(), 2048, page_layout::kLargeDataBase) ^
                                ecc::Syndrome(spare.data(), 60, page_layout::kLargeSpareBase);
    EXPECT_EQ(ecc::StoredWord(large, 32), 0xC000001FU);
}

// Region sizes the codecs use, and odd ones that exercise every tail and group path.
TEST(PageEcc, FastAndTableFormsMatchTheBitwiseForm) {
    std::mt19937 rng(11);
    struct Region {
        std::size_t size;
        std::uint32_t base;
    };
    // Sizes 6, 14 and 60 are covered spare areas and 256, 512 and 2048 are data areas. 0, 1, 7, 8,
    // 9, 57, 63, 64 and 65 sit around the tail and group boundaries, and 0x1234567 is a base
    // unlike any layout's.
    const std::vector<Region> regions = {
        {256, 0xC00},      {512, 0xC00},     {6, 0x600},       {14, 0x600},     {60, 0x6000000},
        {2048, 0xC000000}, {1, 0x600},       {63, 0x6000000},  {65, 0xC000000}, {130, 0xC00},
        {1000, 0xC000000}, {520, 0xC000000}, {100, 0x1234567}, {0, 0xC00},      {7, 0x600},
        {8, 0x600},        {9, 0x600},       {12, 0x600},      {16, 0x600},     {57, 0x6000000},
        {64, 0x6000000}};
    const auto forms = pageforms::RunnableForms("syndrome", ecc::SyndromeForms());
    std::vector<std::uint8_t> data(2048);
    for (const Region& r : regions) {
        for (int round = 0; round < 40; ++round) {
            // Dense random bytes in even rounds, sparse bits in odd ones.
            for (std::size_t i = 0; i < r.size; ++i) {
                data[i] =
                    round % 2 == 0
                        ? static_cast<std::uint8_t>(rng())
                        : (rng() % 97 == 0 ? static_cast<std::uint8_t>(1U << (rng() % 8)) : 0);
            }
            const std::uint32_t want = pageref::Syndrome(data.data(), r.size, r.base);
            ASSERT_EQ(ecc::SyndromeTable(data.data(), r.size, r.base), want) << r.size;
            ASSERT_EQ(ecc::Syndrome(data.data(), r.size, r.base), want) << r.size;
            for (const auto& form : forms) {
                ASSERT_EQ(form.Function(data.data(), r.size, r.base), want)
                    << r.size << " form " << form.Name;
            }
            for (unsigned width : {16U, 32U}) {
                // Both stored widths of each syndrome must match the reference mapping.
                ASSERT_EQ(ecc::StoredWord(want, width), pageref::Stored(want, width));
            }
        }
    }
}

TEST(PageEcc, ChunkParityMatchesTheBitwiseForm) {
    std::mt19937 rng(5);
    const auto forms = pageforms::RunnableForms("chunk-parity", ecc::ChunkParityForms());
    std::vector<std::uint8_t> data(2048);
    // Sizes run from a full large page down to 15 bytes, and the reference's output length must
    // match ChunkParityBytes for each.
    for (std::size_t size : {2048U, 512U, 200U, 15U}) {
        for (int round = 0; round < 20; ++round) {
            for (auto& b : data) {
                b = static_cast<std::uint8_t>(rng());
            }
            const auto want = pageref::ChunkParity(data.data(), size);
            ASSERT_EQ(want.size(), page_layout::ChunkParityBytes(static_cast<std::uint32_t>(size)));
            // Prefilled with 0xAA, so any byte a form fails to write shows up as a mismatch.
            std::vector<std::uint8_t> got(want.size(), 0xAA);
            ecc::ChunkParity(data.data(), size, got.data());
            ASSERT_EQ(got, want) << size;
            for (const auto& form : forms) {
                std::fill(got.begin(), got.end(), 0xAA);
                form.Function(data.data(), size, got.data());
                ASSERT_EQ(got, want) << size << " form " << form.Name;
            }
        }
    }
}

TEST(PageEcc, DifferenceWordNamesTheBit) {
    // Code of bit 5 of the byte at address 0xC07: 0xC07*16 + 11.
    const std::uint32_t code = 0xC07U * 16U + 5U * 2U + 1U;
    // For a single flipped bit the difference word is its stored code, and Locate must recover
    // address 0xC07 and bit 5 from it.
    const std::uint32_t difference = ecc::StoredWord(code, 16);
    EXPECT_TRUE(ecc::HasOddWeight(difference));
    EXPECT_EQ(ecc::Locate(difference).address, 0xC07U);
    EXPECT_EQ(ecc::Locate(difference).bit, 5U);
}

}  // namespace
