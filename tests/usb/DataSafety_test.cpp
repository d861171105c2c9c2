// The card's data through damage: the bad block table is never lost, a card whose pages
// cannot be read can always be erased and written again, and bit flips in erased pages
// read as what they are.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "DataCardFixture.h"
#include "bin/imemstream.h"
#include "usb/card/BadBlockTable.h"
#include "usb/card/BbtNoSpare.h"
#include "usb/card/DataCard.h"
#include "usb/device/DataCardDevice.h"
#include "usb/page/Page.h"
#include "usb/page/PageCorrupted.h"
#include "usb/sim/CardFile.h"

namespace {

using usbtest::Command_t;
using usbtest::DataCardFixture;

class DataSafetyTest : public DataCardFixture {
protected:
    // Two bits of a raw page flipped, as stored: beyond what the code can repair.
    void SpoilPage(std::uint64_t page) {
        usb::sim::CardFile_t file(bench->CardPath("card"), true);
        file.FlipBit(page, 800);
        file.FlipBit(page, 1601);
    }
    std::uint32_t ReadsOf(std::uint32_t block) {
        return InspectCard("card")->Counters(block).Reads;
    }
    std::vector<std::uint32_t> Reopened() { return Open()->BadBlocks(); }
};

// Block 0's table page fails its check when the erase reads it again: the table loaded at
// opening still goes back into block 0, and with it every marked block.
TEST_F(DataSafetyTest, FailedReReadOfBlockZeroDuringEraseKeepsEveryMarkedBlock) {
    MakeCard(0x98, 0x75, 1, {5, 9, 300});
    auto card = Open();
    const std::uint32_t tablePage = card->Geometry().TableOffset;
    // Every read of the table page before the first erase fails its check.
    tap->afterBulkRead = [&](std::uint8_t* data, std::uint32_t n, const Command_t& start) {
        if (CommandsOf(usb::kCmdEraseBlocks).empty() && start.Chip() == 0 &&
            start.Word(2) == tablePage && n >= 512) {
            data[10] ^= 0x01;
            data[200] ^= 0x10;
        }
    };
    card->EraseCard(progress);
    tap->afterBulkRead = nullptr;
    card.reset();
    EXPECT_EQ(Reopened(), (std::vector<std::uint32_t>{5, 9, 300}));
    EXPECT_TRUE(ViolationsOf("card").empty());
}

// The copy is parked only where a card opened later looks for it (blocks 1 to 40), and
// only in a good block; a card with none refuses the erase before anything is erased. Bad
// blocks are not read for it.
TEST_F(DataSafetyTest, TableIsParkedOnlyInAGoodBlockOfOneToForty) {
    std::vector<std::uint32_t> first40(40);
    std::iota(first40.begin(), first40.end(), 1u);
    MakeCard(0x98, 0x75, 1, first40);
    auto card = Open();
    try {
        card->EraseCard(progress);
        ADD_FAILURE() << "the erase went ahead";
    } catch (const usb::BbtNoSpare_t& e) {
        EXPECT_STREQ(e.what(),
                     "No good block among blocks 1 to 40 can hold a copy of the bad block table");
    }
    EXPECT_TRUE(CommandsOf(usb::kCmdEraseBlocks).empty());
    card.reset();
    EXPECT_EQ(Reopened(), first40);

    TearDown();
    SetUp();
    MakeCard(0x98, 0x75, 1, {1, 2});
    card = Open();
    const std::uint32_t reads1 = ReadsOf(1);
    const std::uint32_t reads2 = ReadsOf(2);
    card->EraseCard(progress);
    card.reset();
    EXPECT_EQ(ReadsOf(1), reads1);
    EXPECT_EQ(ReadsOf(2), reads2);
    EXPECT_GT(InspectCard("card")->Counters(3).Erases, 1u) << "parked in block 3";
    EXPECT_EQ(Reopened(), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(ViolationsOf("card").empty());
}

// Pages beyond repair in block 0 and in the block that takes the parked copy: reading
// reports the damage, while erasing and writing the card work and keep the table.
// Device 0xEA: 256-byte pages, 16 a block; the table area is pages 2 and 3.
TEST_F(DataSafetyTest, CardWithUnreadablePagesIsErasedAndWrittenAgain) {
    struct Case_t {
        const char* name;
        std::vector<std::uint64_t> pages;
        bool readerSeesDamage;
    };
    const Case_t cases[] = {
        {"data pages of block 0 and of the parking block", {4, 0x14}, true},
        // The record is intact behind the damage: opening puts it back into block 0.
        {"the table's own page", {2}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        MakeCard(0x98, 0xEA, 1, {5});
        auto card = Open();
        const auto image = Image(card->Capacity64(), card->Geometry(), 3);
        card->EraseCard(progress);
        {
            bin::imemstream in(image.data(), image.size());
            card->WriteFromStream(in, image.size(), progress);
        }
        card.reset();
        for (const auto page : c.pages) {
            SpoilPage(page);
        }

        card = Open();
        EXPECT_EQ(card->BadBlocks(), (std::vector<std::uint32_t>{5}));
        bin::imemstream before(image.data(), image.size());
        if (c.readerSeesDamage) {
            EXPECT_THROW(card->VerifyWithStream(before, image.size(), progress),
                         usb::PageCorrupted_t);
        } else {
            EXPECT_TRUE(card->VerifyWithStream(before, image.size(), progress));
        }

        const auto again = Image(card->Capacity64(), card->Geometry(), 4);
        card->EraseCard(progress);
        EXPECT_TRUE(card->IsCardBlank(progress));
        bin::imemstream in(again.data(), again.size());
        card->WriteFromStream(in, again.size(), progress);
        bin::imemstream verify(again.data(), again.size());
        EXPECT_TRUE(card->VerifyWithStream(verify, again.size(), progress));
        card.reset();
        EXPECT_EQ(Reopened(), (std::vector<std::uint32_t>{5}));
        EXPECT_TRUE(ViolationsOf("card").empty());
    }
}

// One zero bit in an erased page is a bit flip, not data: the page reads as erased, counts
// as blank and as a correction. Two zero bits are beyond the code.
TEST(ErasedPageTest, OneZeroBitIsErasedTwoAreNot) {
    for (const unsigned shift : {8u, 9u, 11u}) {
        SCOPED_TRACE(shift);
        const std::uint32_t spare = shift == 8 ? 8 : shift == 9 ? 16 : 64;
        const std::uint32_t table = std::max(512u, 1u << shift);
        auto codec = usb::Page_t::Create(shift, spare, table, table);
        const std::uint32_t raw = codec->RawPageSize();
        for (const std::uint32_t bit : {0u, 77u, raw * 8 - 1}) {
            std::vector<std::uint8_t> page(raw, 0xFF);
            page[bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
            codec->SetPageNumber(40);
            const std::uint64_t before = codec->Corrections();
            std::vector<std::uint8_t> data(codec->DataSize());
            EXPECT_EQ(codec->DecodeToMemory(data.data(), codec->DataSize(), 0, page.data()),
                      codec->DataSize());
            EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](auto b) { return b == 0xFF; }));
            EXPECT_EQ(codec->Corrections(), before + 1);

            page.assign(raw, 0xFF);
            page[bit / 8] &= static_cast<std::uint8_t>(~(1u << (bit % 8)));
            bool blank = false;
            codec->IsBlank(page.data(), blank);
            EXPECT_TRUE(blank);
            EXPECT_EQ(codec->Corrections(), before + 2);

            page[(bit / 8 + 5) % raw] &= 0x7F;
            codec->IsBlank(page.data(), blank);
            EXPECT_FALSE(blank);
            codec->SetPageNumber(40);
            EXPECT_THROW(codec->CheckPage(page.data()), usb::PageCorrupted_t);
        }
    }
}

// A freshly erased card whose every page shows one flipped bit is blank and reads as erased.
TEST_F(DataSafetyTest, ErasedCardWithOneFlippedBitPerPageIsBlankAndReadsAsErased) {
    MakeCard(0x98, 0xEA, 1, {9});
    auto card = Open();
    card->EraseCard(progress);
    const auto g = card->Geometry();
    const std::uint32_t pages = card->TotalBlocks() * g.PagesPerBlock();
    card.reset();
    {
        std::mt19937 random(5);
        usb::sim::CardFile_t file(bench->CardPath("card"), true);
        for (std::uint32_t page = 0; page < pages; ++page) {
            if (!file.IsBadBlock(file.BlockOfPage(page))) {
                file.FlipBit(page, random() % (g.RawPageSize() * 8));
            }
        }
    }
    card = Open();
    EXPECT_EQ(card->BadBlocks(), (std::vector<std::uint32_t>{9}));
    EXPECT_TRUE(card->IsCardBlank(progress));
    usbtest::VectorOut_t out;
    card->ReadAllToStream(out, progress);
    ASSERT_EQ(out.bytes.size(), card->CardSize() - g.BlockSize());
    const auto tableEnd = static_cast<std::ptrdiff_t>(g.TableOffset + g.TableLength);
    EXPECT_TRUE(std::all_of(out.bytes.begin(), out.bytes.begin() + g.TableOffset,
                            [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(out.bytes.begin() + tableEnd, out.bytes.end(),
                            [](auto b) { return b == 0xFF; }));
}

}  // namespace
