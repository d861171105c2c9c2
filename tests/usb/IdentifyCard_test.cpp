/*
 * Checks that IdentifyCard turns a four-byte card id (maker, device, chip count, presence) into
 * the card's geometry. A row keyed by maker and device wins, else the device's any-maker row. A
 * zero presence byte raises DataCardMissing_t whatever the codes, and unknown codes raise
 * DataCardUnknown_t naming them in hex.
 */
#include "usb/card/IdentifyCard.h"

#include <gtest/gtest.h>

#include "usb/Exception.h"

namespace {

// Takes ints so the rows can be written as plain literals; each value is narrowed to a byte, in
// maker, device, chips, present order.
usb::CardId_t Id(int maker, int device, int chips, int present) {
    return {static_cast<std::uint8_t>(maker), static_cast<std::uint8_t>(device),
            static_cast<std::uint8_t>(chips), static_cast<std::uint8_t>(present)};
}

TEST(IdentifyCard, PicksTheMakersRowElseTheAnyRow) {
    struct Case_t {
        usb::CardId_t id;
        int chipShift, pageShift, readMode, tableOffset;
        std::uint64_t cardSize;
    } cases[] = {
        {Id(0x98, 0x75, 2, 1), 25, 9, 1, 512, 64ull << 20},
        {Id(0x20, 0x75, 1, 1), 25, 9, 0, 512, 32ull << 20},
        {Id(0x20, 0xE6, 1, 1), 23, 9, 1, 512, 8ull << 20},
        {Id(0xEC, 0xEA, 1, 1), 21, 8, 1, 512, 2ull << 20},
        {Id(0xAD, 0xD3, 4, 1), 30, 11, 0, 2048, 4ull << 30},
    };
    // Card size is the chip count times 2^ChipShift: 2 × 2^25 = 64 MiB, 1 × 2^23 = 8 MiB, 4 × 2^30
    // = 4 GiB. Maker 0x20 with device 0xE6 has no row of its own and takes the any-maker row.
    for (const auto& c : cases) {
        const auto card = usb::IdentifyCard(c.id);
        EXPECT_EQ(card.Id, c.id);
        EXPECT_EQ(card.Geometry.ChipShift, c.chipShift);
        EXPECT_EQ(card.Geometry.PageShift, c.pageShift);
        EXPECT_EQ(card.Geometry.ReadMode, c.readMode);
        EXPECT_EQ(card.Geometry.TableOffset, static_cast<std::uint32_t>(c.tableOffset));
        EXPECT_EQ(card.Geometry.CardSize(c.id.ChipCount), c.cardSize);
    }
}

TEST(IdentifyCard, FullRowOfThe32MiBChip) {
    const auto g = usb::IdentifyCard(Id(0x98, 0x75, 2, 1)).Geometry;
    // The derived sizes follow from the row: 528 = 512 data + 16 spare bytes, 32 = 2^(14−9) pages
    // per block, and 2048 = 2^(25−14) blocks per chip.
    const usb::CardGeometry_t expected{25, 14, 9, 16, 2, 3, 1, 512, 512};
    EXPECT_EQ(g, expected);
    EXPECT_EQ(g.RawPageSize(), 528u);
    EXPECT_EQ(g.PagesPerBlock(), 32u);
    EXPECT_EQ(g.BlocksPerChip(), 2048u);
}

TEST(IdentifyCard, NoCardIsMissingWhateverTheOtherBytes) {
    // A zero presence byte wins over known, all-zero and unknown codes alike.
    for (const auto& id : {Id(0x98, 0x75, 2, 0), Id(0, 0, 0, 0), Id(0xEC, 0x78, 1, 0)}) {
        try {
            usb::IdentifyCard(id);
            FAIL() << "no error";
        } catch (const usb::DataCardMissing_t& e) {
            EXPECT_STREQ(e.what(), "Data card is missing");
        }
    }
}

TEST(IdentifyCard, UnknownCardNamesItsCodes) {
    struct Case_t {
        usb::CardId_t id;
        const char* text;
    } cases[] = {
        {Id(0xEC, 0x78, 1, 1), "Unknown data card (Mfr=0xEC Dev=0x78)"},
        {Id(0x98, 0x77, 1, 1), "Unknown data card (Mfr=0x98 Dev=0x77)"},
        {Id(0x01, 0x0A, 3, 1), "Unknown data card (Mfr=0x1 Dev=0xA)"},
    };
    // Codes print in hex without padding (0x1, 0xA). A known maker with an unknown device is still
    // unknown, and the packed id keeps the maker in its low byte.
    for (const auto& c : cases) {
        try {
            usb::IdentifyCard(c.id);
            FAIL() << "no error";
        } catch (const usb::DataCardUnknown_t& e) {
            EXPECT_STREQ(e.what(), c.text);
            EXPECT_EQ(e.CardId(), c.id.Packed());
            EXPECT_EQ(e.CardId() & 0xFFu, c.id.Maker);
        }
    }
}

TEST(CardGeometry, ExactKeyLookupDoesNotFallBack) {
    // A key with an explicit maker never falls back; only the empty maker key finds the any-maker
    // row for device 0xE6.
    EXPECT_FALSE(usb::LookupGeometry({std::uint8_t{0x20}, 0xE6}).IsSet());
    EXPECT_TRUE(usb::LookupGeometry({{}, 0xE6}).IsSet());
    EXPECT_EQ(usb::LookupGeometry({std::uint8_t{0x20}, 0x76})->ReadMode, 0);
}

}  // namespace
