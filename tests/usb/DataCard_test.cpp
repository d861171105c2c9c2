/*
 * Drives DataCard_t through the simulated programmer of DataCardFixture and checks both what it
 * returns and which device requests it sends, recorded in tap->commands and filtered with
 * CommandsOf. Most tests build a card image with MakeCard (maker, device, chip count, card-wide
 * bad block numbers, optionally a reserve byte), open it, clear the recorded commands, act, then
 * destroy the card and require ViolationsOf to report nothing. Erases turns recorded erase
 * requests into chip, block and count triples so expected runs can be compared whole. A
 * parameterised suite repeats one round trip over many device codes.
 */
#include "usb/card/DataCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "DataCardFixture.h"
#include "bin/imemstream.h"
#include "glo/Exception.h"
#include "usb/card/BadBlockTable.h"
#include "usb/card/DataCardBadTable.h"
#include "usb/device/DataCardDevice.h"
#include "usb/page/PageCorrupted.h"

namespace {

using usbtest::Command_t;
using usbtest::DataCardFixture;

// 32 pages of 512 bytes, so a 32 MiB chip holds 2048 blocks and the two-chip card 4096; page index
// 6 * 32 below is the first page of block 6.
constexpr std::uint32_t kBlock = 16384;  // device 0x75: 32 MiB chips, 512-byte pages

// One erase request decoded: the chip it went to, its first block counted within that chip, and
// its block count.
struct Erase_t {
    unsigned chip;
    std::uint32_t firstBlock;  // in the chip
    std::uint32_t count;
    // The defaulted equality lets EXPECT_EQ compare single requests and whole vectors of them.
    friend bool operator==(const Erase_t&, const Erase_t&) = default;
};

// Does not look at the request type: callers pass CommandsOf(usb::kCmdEraseBlocks). Word 2 holds
// the start as a byte address within the chip, so dividing by the block size gives the block, e.g.
// 6 * 16384 becomes block 6; word 6 is taken as the block count as it stands.
std::vector<Erase_t> Erases(const std::vector<Command_t>& commands, std::uint32_t blockSize) {
    std::vector<Erase_t> out;
    for (const auto& c : commands) {
        out.push_back({c.Chip(), c.Word(2) / blockSize, c.Word(6)});
    }
    return out;
}

// Starts with no card; each test calls MakeCard with its own geometry.
class DataCardTest : public DataCardFixture {};

// Two 32 MiB chips with bad blocks 5 and 3000 (block 3000 is block 952 of chip 1).
class TwoChipCardTest : public DataCardFixture {
protected:
    void SetUp() override {
        DataCardFixture::SetUp();
        // The trailing argument is the reserve byte, read back later as 7 through
        // Table().ReserveByteOrZero() and subtracted from the capacity.
        MakeCard(0x98, 0x75, 2, {5, 3000}, std::uint8_t{7});
        card = Open();
        // Drops the requests sent while opening, so each test sees only its own.
        tap->commands.clear();
    }
    std::unique_ptr<usb::DataCard_t> card;
};

TEST_F(TwoChipCardTest, CapacityLeavesOutBadBlocksAndTheReserveByte) {
    // 64 MiB less two bad 16 KiB blocks less the 7-byte reserve: 67108864 - 32768 - 7 = 67076089;
    // good blocks are 4096 - 2 = 4094.
    EXPECT_EQ(card->Capacity(), 64u * 1024 * 1024 - 2 * kBlock - 7);
    EXPECT_EQ(card->BadBlocks(), (std::vector<std::uint32_t>{5, 3000}));
    EXPECT_EQ(card->GoodBlocks(), 4094u);
}

TEST_F(TwoChipCardTest, ReadCardAndWriteCardStopAtTheSameCapacity) {
    // The reserve byte cuts the last logical block: its last page lies beyond the capacity.
    const std::uint64_t lastBlock = 4093ull * kBlock;
    // 31 of the block's 32 pages: they end 15872 bytes in, inside the 16377 bytes the capacity
    // leaves for this block.
    const std::uint32_t wholePages = kBlock - 512;
    ASSERT_EQ(card->Capacity64(), lastBlock + kBlock - 7);
    const auto data = Image(kBlock, card->Geometry(), 4);
    thr::Progress_t plain;
    plain.SetTotal(kBlock);
    card->WriteCard(lastBlock, data.data(), wholePages, plain);
    std::vector<std::uint8_t> back(kBlock);
    card->ReadCard(lastBlock, back.data(), wholePages);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + wholePages, back.begin()));
    // A whole block runs 7 bytes past the capacity, and writing and reading refuse it alike.
    EXPECT_THROW(card->WriteCard(lastBlock, data.data(), kBlock, plain), glo::Assert_t);
    EXPECT_THROW(card->ReadCard(lastBlock, back.data(), kBlock), glo::Assert_t);
}

TEST_F(TwoChipCardTest, EraseCardErasesRunsOfGoodBlocksAndKeepsTheTable) {
    card->EraseCard(progress);
    // The table's own protocol first (spare block 1 gets the copy, block 0 is erased and
    // rewritten), then one request per run of good blocks.
    const auto erases = Erases(CommandsOf(usb::kCmdEraseBlocks), kBlock);
    ASSERT_EQ(erases.size(), 6u);
    // Entries 0 and 1 are the table's own steps; the runs that follow start at block 1, so block 0
    // with the rewritten table is not erased again.
    EXPECT_EQ(erases[0], (Erase_t{0, 1, 1}));
    EXPECT_EQ(erases[1], (Erase_t{0, 0, 1}));
    // Chip 0 splits at bad block 5 into 1..4 and 6..2047 (2042 blocks); chip 1 splits at its block
    // 952 into 0..951 and 953..2047 (2048 - 953 = 1095 blocks).
    EXPECT_EQ(erases[2], (Erase_t{0, 1, 4}));
    EXPECT_EQ(erases[3], (Erase_t{0, 6, 2042}));
    EXPECT_EQ(erases[4], (Erase_t{1, 0, 952}));
    EXPECT_EQ(erases[5], (Erase_t{1, 953, 1095}));
    const auto snap = progress.Read();
    EXPECT_EQ(snap.phase, usb::Phase_t::ErasingCard);
    // Progress counts every physical block, bad ones included: 2 chips x 2048 = 4096.
    EXPECT_EQ(snap.total, 4096u);
    EXPECT_EQ(snap.current, 4096u);
    EXPECT_TRUE(card->IsCardBlank(progress));
    card.reset();
    // Reopening reads the table from the card alone, so this shows it survived the erase.
    EXPECT_EQ(Open()->BadBlocks(), (std::vector<std::uint32_t>{5, 3000}));
    EXPECT_TRUE(ViolationsOf("card").empty());
}

// Physical block 5 is bad, so logical blocks from 5 on shift up by one within chip 0.
TEST_F(TwoChipCardTest, LogicalBlockFiveLandsOnPhysicalBlockSix) {
    const auto data = Image(kBlock, card->Geometry(), 5);
    thr::Progress_t plain;
    plain.SetTotal(kBlock);
    card->WriteCard(5 * kBlock, data.data(), kBlock, plain);
    EXPECT_EQ(plain.Current(), kBlock);
    std::vector<std::uint8_t> back(kBlock);
    tap->commands.clear();
    card->ReadCard(5 * kBlock, back.data(), kBlock);
    EXPECT_EQ(back, data);
    const auto starts = CommandsOf(usb::kCmdStartRead);
    ASSERT_EQ(starts.size(), 1u);
    // Word 2 of the read start is the physical byte address in the chip: 6 x 16384.
    EXPECT_EQ(starts[0].Word(2), 6 * kBlock);
    card.reset();
    const auto file = InspectCard("card");
    // Page 192 opens block 6 and is programmed, page 224 opens block 7 and is not, so the write
    // stayed in one block.
    EXPECT_TRUE(file->IsProgrammed(6 * 32));
    EXPECT_FALSE(file->IsProgrammed(7 * 32));
    EXPECT_TRUE(ViolationsOf("card").empty());
}

TEST_F(TwoChipCardTest, ReadAndWriteSplitAroundBadBlocksAndAcrossChips) {
    // Logical blocks 2045..2050 hold physical 2046, 2047, 2048, 2049... across the chips.
    const std::uint32_t length = 6 * kBlock;
    const auto data = Image(length, card->Geometry(), 9);
    thr::Progress_t plain;
    plain.SetTotal(length);
    card->WriteCard(2045ull * kBlock, data.data(), length, plain);
    std::vector<std::uint8_t> back(length);
    card->ReadCard(2045ull * kBlock, back.data(), length);
    EXPECT_EQ(back, data);
    // Logical 2045 and 2046 fall on physical 2046 and 2047 of chip 0; logical 2047 is physical
    // 2048, block 0 of chip 1, so each chip gets one contiguous write and there are exactly two
    // starts.
    const auto starts = CommandsOf(usb::kCmdStartWrite);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].Chip(), 0);
    EXPECT_EQ(starts[0].Word(2), 2046 * kBlock);
    EXPECT_EQ(starts[1].Chip(), 1);
    EXPECT_EQ(starts[1].Word(2), 0u);
    card.reset();
    EXPECT_TRUE(ViolationsOf("card").empty());
}

TEST_F(TwoChipCardTest, WriteCardAtZeroSkipsTheTableAreaAndEraseBytesRestoresBlockZero) {
    auto data = Image(2 * kBlock, card->Geometry(), 3);
    std::fill(data.begin() + 512, data.begin() + 1024, 0x5A);  // must not reach the card
    thr::Progress_t plain;
    plain.SetTotal(2 * kBlock);
    // Clears block 0's prepared pages and block 1 first; progress advances by the two whole
    // blocks.
    card->EraseBytes(0, 2 * kBlock, plain);
    EXPECT_EQ(plain.Current(), 2 * kBlock);
    plain.SetCurrent(0);
    card->WriteCard(0, data.data(), 2 * kBlock, plain);
    EXPECT_EQ(plain.Current(), 2 * kBlock);
    std::vector<std::uint8_t> back(2 * kBlock);
    card->ReadCard(0, back.data(), 2 * kBlock);
    // Bytes 512 to 1023, the table area for this geometry, are left out of both comparisons.
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 512, back.begin()));
    EXPECT_TRUE(std::equal(data.begin() + 1024, data.end(), back.begin() + 1024));
    EXPECT_NE(back[512], 0x5A);  // the table record starts there

    // Erasing the first two blocks: block 0 through the table's backup, block 1 directly.
    tap->commands.clear();
    plain.SetCurrent(0);
    card->EraseBytes(0, 2 * kBlock, plain);
    const auto erases = Erases(CommandsOf(usb::kCmdEraseBlocks), kBlock);
    ASSERT_FALSE(erases.empty());
    // The direct erase of block 1 is the last request, after block 0 has been erased and its table
    // rewritten.
    EXPECT_EQ(erases.back(), (Erase_t{0, 1, 1}));
    // Block 1 reads back as erased, 0xFF throughout.
    card->ReadCard(kBlock, back.data(), kBlock);
    EXPECT_TRUE(
        std::all_of(back.begin(), back.begin() + kBlock, [](std::uint8_t b) { return b == 0xFF; }));
    card.reset();
    auto again = Open();
    // A fresh open still finds both bad blocks and the reserve byte 7.
    EXPECT_EQ(again->BadBlocks(), (std::vector<std::uint32_t>{5, 3000}));
    EXPECT_EQ(again->Table().ReserveByteOrZero(), 7);
    again.reset();
    EXPECT_TRUE(ViolationsOf("card").empty());
}

TEST_F(TwoChipCardTest, EraseBytesMapsLogicalBlocksPastBadOnes) {
    thr::Progress_t plain;
    plain.SetTotal(4 * kBlock);
    card->EraseBytes(3ull * kBlock, 4 * kBlock + 100, plain);  // logical 3..6: physical 3, 4, 6, 7
    // Logical 3..6 give two runs, {3, 4} and {6, 7}; the extra 100 bytes do not make a whole block
    // and are not erased, so progress stops at 4 blocks.
    EXPECT_EQ(Erases(CommandsOf(usb::kCmdEraseBlocks), kBlock),
              (std::vector<Erase_t>{{0, 3, 2}, {0, 6, 2}}));
    EXPECT_EQ(plain.Current(), 4 * kBlock);
    tap->commands.clear();
    card->EraseBytes(5ull * kBlock, kBlock - 1, plain);  // less than a block: nothing
    EXPECT_TRUE(tap->commands.empty());
}

TEST_F(TwoChipCardTest, ImageWithBytesInTheTableAreaIsNotWrittenThereAndDoesNotVerify) {
    card->EraseCard(progress);
    // Three blocks of image; byte 700 lies in the table area, bytes 512 to 1023.
    auto image = Image(3 * kBlock, card->Geometry(), 4);
    image[700] = 1;
    bin::imemstream in(image.data(), image.size());
    card->WriteFromStream(in, image.size(), progress);
    card.reset();
    card = Open();  // the table is still found in block 0
    EXPECT_EQ(card->BadBlocks(), (std::vector<std::uint32_t>{5, 3000}));
    bin::imemstream again(image.data(), image.size());
    // Verification fails with 1 at byte 700 and passes once it is 0: an image must hold zeros over
    // the table area to verify.
    EXPECT_FALSE(card->VerifyWithStream(again, image.size(), progress));
    image[700] = 0;
    bin::imemstream zeroed(image.data(), image.size());
    EXPECT_TRUE(card->VerifyWithStream(zeroed, image.size(), progress));
    card.reset();
    EXPECT_TRUE(ViolationsOf("card").empty());
}

TEST_F(DataCardTest, TableListingBlockZeroIsRefusedWhenOpening) {
    // Block 0 is where the table lives, so a table naming it bad is refused with
    // usb::DataCardBadTable_t.
    MakeCard(0x98, 0x75, 1, {0, 9});
    EXPECT_THROW(Open(), usb::DataCardBadTable_t);
    // The second open checks the message; the handler names usb::CardCorrupted_t, so the thrown
    // type must be caught through it or the exception escapes and fails the test.
    try {
        Open();
    } catch (const usb::CardCorrupted_t& e) {
        EXPECT_STREQ(e.what(), "The bad block table lists block 0");
    }
}

// Round trips on every geometry of the table: write, verify, read back, zero violations.
struct Geometry_t {
    // Maker and device codes and chip count as passed to MakeCard; bad lists card-wide block
    // numbers.
    std::uint8_t maker;
    std::uint8_t device;
    std::uint8_t chips;
    std::vector<std::uint32_t> bad;
    bool wholeCard;  // small enough to write and read every byte
};

class GeometryRoundTripTest : public DataCardFixture,
                              public ::testing::WithParamInterface<Geometry_t> {};

TEST_P(GeometryRoundTripTest, WriteVerifyAndReadBack) {
    const auto& param = GetParam();
    MakeCard(param.maker, param.device, param.chips, param.bad);
    auto card = Open();
    const auto& g = card->Geometry();
    // Small cards: every usable byte; large ones: a few blocks and an odd tail, running past
    // the table area and the first bad block.
    const std::uint64_t size =
        param.wholeCard ? card->Capacity64() : 5ull * g.BlockSize() + g.DataSize() + 123;
    // For device 0x75 the large case is 5 x 16384 + 512 + 123 = 82555 bytes, spread over six
    // logical blocks.
    const auto image = Image(size, g, param.device);
    if (param.wholeCard) {
        card->EraseCard(progress);
        ASSERT_TRUE(card->IsCardBlank(progress));
    } else {
        // Only the blocks the image needs (block 0 holds the preparer's table pages).
        thr::Progress_t plain;
        // Eight logical blocks are more than the six the image spans.
        card->EraseBytes(0, 8ull * g.BlockSize(), plain);
    }
    bin::imemstream in(image.data(), image.size());
    card->WriteFromStream(in, image.size(), progress);
    // Progress of a stream write counts image bytes and ends at size.
    EXPECT_EQ(progress.Read().current, size);
    if (param.wholeCard) {
        // Only erased-card cases can check blankness before and after the write.
        EXPECT_FALSE(card->IsCardBlank(progress));
    }
    bin::imemstream verify(image.data(), image.size());
    EXPECT_TRUE(card->VerifyWithStream(verify, image.size(), progress));
    EXPECT_EQ(progress.Read().phase, usb::Phase_t::VerifyingCard);

    // Rounded down to whole pages of data: 82555 bytes with 512-byte pages gives 161 pages, 82432
    // bytes.
    const std::uint64_t whole = size / g.DataSize() * g.DataSize();
    std::vector<std::uint8_t> back(whole);
    card->ReadCard(0, back.data(), static_cast<std::uint32_t>(whole));
    // Random access reads the table record where the image has zeros.
    const auto tableEnd = static_cast<std::ptrdiff_t>(g.TableOffset + g.TableLength);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + g.TableOffset, image.begin()));
    EXPECT_TRUE(std::equal(back.begin() + tableEnd, back.end(), image.begin() + tableEnd));
    // The record's first byte, at TableOffset, reads back as 'X'.
    EXPECT_EQ(back[g.TableOffset], 'X');
    if (param.wholeCard) {
        usbtest::VectorOut_t out;
        card->ReadAllToStream(out, progress);
        // Progress counts the whole card, bad blocks included, while the stream leaves out the bad
        // blocks' bytes.
        EXPECT_EQ(progress.Read().current, card->CardSize());
        ASSERT_EQ(out.bytes.size(), card->CardSize() - card->BadBlocks().size() * g.BlockSize());
        // Unlike ReadCard, the stream matches the image over the table area too; everything past
        // the image reads as erased.
        EXPECT_TRUE(std::equal(image.begin(), image.end(), out.bytes.begin()));
        EXPECT_TRUE(std::all_of(out.bytes.begin() + static_cast<std::ptrdiff_t>(image.size()),
                                out.bytes.end(), [](std::uint8_t b) { return b == 0xFF; }));
    }
    card.reset();
    EXPECT_TRUE(ViolationsOf("card").empty());
}

// Small devices write the whole card, large ones only the first blocks; some lists put a bad block
// at the end of a chip or right after block 0.
INSTANTIATE_TEST_SUITE_P(
    EveryGeometry, GeometryRoundTripTest,
    ::testing::Values(
        Geometry_t{0x98, 0xEA, 1, {}, true}, Geometry_t{0x98, 0xEA, 2, {3, 511}, true},
        Geometry_t{0x98, 0xE5, 3, {1, 1200}, true}, Geometry_t{0x98, 0xE3, 1, {7}, true},
        Geometry_t{0x98, 0xE6, 1, {}, true}, Geometry_t{0x98, 0x73, 1, {2}, false},
        Geometry_t{0x20, 0x73, 2, {1024}, false}, Geometry_t{0x98, 0x75, 2, {2, 4095}, false},
        Geometry_t{0x20, 0x75, 1, {}, false}, Geometry_t{0x98, 0x76, 1, {3}, false},
        Geometry_t{0x20, 0x76, 1, {}, false}, Geometry_t{0x98, 0x79, 2, {4}, false},
        Geometry_t{0xEC, 0xF1, 1, {1}, false}, Geometry_t{0xEC, 0xDA, 1, {}, false},
        Geometry_t{0xEC, 0xDC, 2, {2}, false}, Geometry_t{0xEC, 0xD3, 1, {3, 8191}, false}));

TEST_F(DataCardTest, BadLastBlockOfChipZeroClosesTheWriteAndChipOneStartsAfterIt) {
    // 2 MiB chips of 256-byte pages, 16 pages a block, 512 blocks a chip.
    MakeCard(0x98, 0xEA, 2, {511});
    auto card = Open();
    // Capacity64 is 2 x 2 MiB less one block, 4190208; less 100000 this still runs past chip 0's
    // 511 good blocks (2093056 bytes) onto chip 1.
    const auto image = Image(card->Capacity64() - 100000, card->Geometry(), 2);
    card->EraseCard(progress);
    tap->commands.clear();
    bin::imemstream in(image.data(), image.size());
    card->WriteFromStream(in, image.size(), progress);
    const auto starts = CommandsOf(usb::kCmdStartWrite);
    ASSERT_EQ(starts.size(), 3u);  // chip 0, behind the table area, chip 1
    // The second run resumes at byte 1024 of chip 0, behind the table area of pages 2 and 3.
    EXPECT_EQ(starts[1].Word(2), 1024u);
    EXPECT_EQ(starts[2].Chip(), 1);
    EXPECT_EQ(starts[2].Word(2), 0u);
    // The last request closes the write after the chip 1 run.
    EXPECT_EQ(tap->commands.back().request, usb::kCmdEndWrite);
    // Chip 1's pages carry numbers from 512 x 16 on: they verify.
    bin::imemstream verify(image.data(), image.size());
    EXPECT_TRUE(card->VerifyWithStream(verify, image.size(), progress));
    card.reset();
    EXPECT_TRUE(ViolationsOf("card").empty());
}

TEST_F(DataCardTest, StreamLongerThanTheCardDoesNotVerify) {
    MakeCard(0x98, 0xEA, 1, {});
    auto card = Open();
    // One byte more than the card can hold; writing it must not throw.
    const auto image = Image(card->Capacity64() + 1, card->Geometry(), 6);
    card->EraseCard(progress);
    bin::imemstream in(image.data(), image.size());
    card->WriteFromStream(in, image.size(), progress);
    bin::imemstream verify(image.data(), image.size());
    // The extra byte makes verification fail; the same data without it verifies.
    EXPECT_FALSE(card->VerifyWithStream(verify, image.size(), progress));
    bin::imemstream fits(image.data(), image.size() - 1);
    EXPECT_TRUE(card->VerifyWithStream(fits, image.size() - 1, progress));
}

TEST_F(DataCardTest, OneFlippedBitPerPageVerifiesTwoInOnePageDoNot) {
    MakeCard(0x98, 0xEA, 1, {9});
    auto card = Open();
    const auto image = Image(card->Capacity64(), card->Geometry(), 8);
    // Bits of a whole raw page, spare bytes included, so a flip can land in any stored byte.
    const std::uint32_t rawBits = card->Geometry().RawPageSize() * 8;
    // Every physical page, bad block 9 included; the loop below skips that block's pages.
    const std::uint32_t pages = card->TotalBlocks() * card->Geometry().PagesPerBlock();
    card->EraseCard(progress);
    {
        bin::imemstream in(image.data(), image.size());
        card->WriteFromStream(in, image.size(), progress);
    }
    card.reset();
    // A fixed seed gives the same flipped bits on each run.
    std::mt19937 random(11);
    {
        usb::sim::CardFile_t file(bench->CardPath("card"), true);
        for (std::uint32_t page = 0; page < pages; ++page) {
            if (!file.IsBadBlock(file.BlockOfPage(page))) {
                file.FlipBit(page, random() % rawBits);
            }
        }
    }
    card = Open();
    bin::imemstream in(image.data(), image.size());
    // One flipped bit in each page still verifies.
    EXPECT_TRUE(card->VerifyWithStream(in, image.size(), progress));
    card.reset();
    {
        usb::sim::CardFile_t file(bench->CardPath("card"), true);
        // Page 1000 lies in block 62 (1000 / 16), a good block; two flips in that one page are
        // beyond repair and raise usb::PageCorrupted_t.
        file.FlipBit(1000, 3);
        file.FlipBit(1000, 1500);
    }
    card = Open();
    bin::imemstream again(image.data(), image.size());
    EXPECT_THROW(card->VerifyWithStream(again, image.size(), progress), usb::PageCorrupted_t);
}

TEST_F(DataCardTest, FourGibibyteCardKeepsSizesAndAddressesInSixtyFourBits) {
    // Four 1 GiB chips of 128 KiB blocks: 32768 blocks.
    constexpr std::uint64_t kBig = 128 * 1024;
    // The bad block is block 5 of chip 3.
    MakeCard(0xEC, 0xD3, 4, {3 * 8192 + 5});
    auto card = Open();
    EXPECT_EQ(card->CardSize(), 4ull << 30);
    // Capacity64 loses the one bad block; 4 GiB - 131072 = 4294836224 still fits the 32-bit
    // Capacity exactly.
    EXPECT_EQ(card->Capacity64(), (4ull << 30) - kBig);
    EXPECT_EQ(card->Capacity(), static_cast<std::uint32_t>((4ull << 30) - kBig));
    card->EraseCard(progress);
    // Progress counts blocks: 4 x 8192 = 32768.
    EXPECT_EQ(progress.Read().total, 32768u);
    EXPECT_EQ(progress.Read().current, 32768u);

    // Logical block 3 x 8192 + 5 is physical block 3 x 8192 + 6, beyond 4 GiB - 1 byte.
    const auto data = Image(kBig, card->Geometry(), 12);
    thr::Progress_t plain;
    plain.SetTotal(kBig);
    tap->commands.clear();
    // Multiplying by the 64-bit kBig keeps the card address in 64 bits: logical block 24581 times
    // 131072.
    card->WriteCard((3 * 8192 + 5) * kBig, data.data(), kBig, plain);
    const auto starts = CommandsOf(usb::kCmdStartWrite);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].Chip(), 3);
    // Physical 24582 is chip 3's block 6, so the chip-relative start is 6 x 131072 = 786432.
    EXPECT_EQ(starts[0].Word(2), 6 * kBig);
    std::vector<std::uint8_t> back(kBig);
    card->ReadCard((3 * 8192 + 5) * kBig, back.data(), kBig);
    EXPECT_EQ(back, data);
    card.reset();
    EXPECT_TRUE(ViolationsOf("card").empty());
}

TEST_F(DataCardTest, CapacityOfACardBeyondThirtyTwoBitsIsClamped) {
    // Five 1 GiB chips and no bad blocks: Capacity64 is the whole 5 GiB.
    MakeCard(0xEC, 0xD3, 5, {});
    auto card = Open();
    EXPECT_EQ(card->Capacity64(), 5ull << 30);
    // Capacity saturates at the largest 32-bit value instead of wrapping.
    EXPECT_EQ(card->Capacity(), 0xFFFFFFFFu);
}

TEST_F(DataCardTest, CancelDuringWriteEndsTheRunAndFreesTheProgrammer) {
    MakeCard(0x98, 0xEA, 1, {});
    auto card = Open();
    const auto image = Image(card->Capacity64(), card->Geometry(), 13);
    card->EraseCard(progress);
    tap->bulkWrites = 0;
    // Sets the cancel event once the hook reports n == 3, well before the image is written.
    tap->afterBulkWrite = [this](std::uint64_t n) {
        if (n == 3) {
            cancel.Set();
        }
    };
    bin::imemstream in(image.data(), image.size());
    // The write ends with glo::Terminate_t short of the end of the image.
    EXPECT_THROW(card->WriteFromStream(in, image.size(), progress), glo::Terminate_t);
    EXPECT_LT(progress.Read().current, image.size());
    // The hook and the event are cleared after the card is destroyed; a fresh Open must then
    // succeed, so the cancelled write left the programmer usable.
    card.reset();
    tap->afterBulkWrite = nullptr;
    cancel.Reset();
    EXPECT_NO_THROW(Open());
}

TEST(ChipNumberTest, AboveTwoHundredFiftyFiveIsOutOfRange) {
    // 255 is the largest accepted chip number; 256 raises glo::OutOfRange_t.
    EXPECT_EQ(usb::ChipNumber(255), 255);
    EXPECT_THROW(usb::ChipNumber(256), glo::OutOfRange_t);
}

}  // namespace
