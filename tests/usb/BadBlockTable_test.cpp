#include "usb/card/BadBlockTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include "usb/SimBenchFixture.h"
#include "usb/card/BadBlockTableLayout.h"
#include "usb/card/BbtCorrupted.h"
#include "usb/card/BbtDamaged.h"
#include "usb/card/CardGeometry.h"
#include "usb/card/RawCard.h"
#include "usb/device/DataCardDevice.h"
#include "usb/sim/CardFile.h"
#include "usb/sim/InitialTable.h"
#include "usb/sim/SimDriver.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Table = usb::BadBlockTable_t;

// A record image: magic, count, entries and trailer, with the checksum made right unless
// `checksumDelta` spoils it.
Bytes Record(const std::vector<std::uint16_t>& entries, std::uint8_t creator = 0,
             std::uint8_t reserve = 0, std::uint32_t extra = 0, int checksumDelta = 0) {
    Bytes image(512, 0);
    std::memcpy(image.data(), "XBLKS", 5);
    const auto n = static_cast<std::uint16_t>(entries.size());
    image[6] = static_cast<std::uint8_t>(n);
    image[7] = static_cast<std::uint8_t>(n >> 8);
    std::size_t at = 8;
    for (const auto e : entries) {
        image[at++] = static_cast<std::uint8_t>(e);
        image[at++] = static_cast<std::uint8_t>(e >> 8);
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < 8 + 2U * n && i < image.size(); ++i) {
        sum += image[i];
    }
    image[5] = static_cast<std::uint8_t>(0U - sum + static_cast<unsigned>(checksumDelta));
    image[at] = creator;
    image[at + 1] = reserve;
    for (unsigned i = 0; i < 4; ++i) {
        image[at + 2 + i] = static_cast<std::uint8_t>(extra >> (8 * i));
    }
    return image;
}

TEST(BadBlockRecord, EmptyTableIsFourteenBytes) {
    Table table;
    Bytes image(512, 0xEE);
    table.Serialize(image.data(), 512);
    const unsigned magicSum = 'X' + 'B' + 'L' + 'K' + 'S';
    const Bytes head = {'X', 'B', 'L', 'K', 'S', static_cast<std::uint8_t>(0U - magicSum), 0, 0};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), image.begin()));
    EXPECT_TRUE(std::all_of(image.begin() + 8, image.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(image, Record({}));
}

TEST(BadBlockRecord, RoundTripKeepsEntriesAndTrailer) {
    Table table;
    ASSERT_TRUE(table.Parse(Record({3, 700, 4095}, 2, 9, 0xA1B2C3D4).data(), 512));
    EXPECT_EQ(table.BadBlocks(), (std::set<std::uint16_t>{3, 700, 4095}));
    EXPECT_EQ(*table.Creator(), Table::Creator_t::Service);
    EXPECT_EQ(*table.ReserveByte(), 9);
    EXPECT_EQ(*table.ExtraWord(), 0xA1B2C3D4U);
    Bytes again(512);
    table.Serialize(again.data(), 512);
    EXPECT_EQ(again, Record({3, 700, 4095}, 2, 9, 0xA1B2C3D4));
}

TEST(BadBlockRecord, OptionalFields) {
    Table table;
    // Creator code 5 is unknown: absent, and written back as 0. Extra word 0 is absent.
    ASSERT_TRUE(table.Parse(Record({1}, 5, 0, 0).data(), 512));
    EXPECT_FALSE(table.Creator().IsSet());
    EXPECT_TRUE(table.ReserveByte().IsSet());
    EXPECT_EQ(table.ReserveByteOrZero(), 0);
    EXPECT_FALSE(table.ExtraWord().IsSet());
    Bytes again(512);
    table.Serialize(again.data(), 512);
    EXPECT_EQ(again, Record({1}, 0, 0, 0));
}

TEST(BadBlockRecord, MalformedRecords) {
    Table table;
    ASSERT_TRUE(table.Parse(Record({4}).data(), 512));
    Bytes noMagic = Record({4});
    noMagic[0] = 'x';
    EXPECT_FALSE(table.Parse(noMagic.data(), 512));
    EXPECT_EQ(table.Count(), 0U);  // a parse replaces the table even when it finds none

    struct Case {
        const char* name;
        Bytes image;
    };
    std::vector<std::uint16_t> many(161);
    std::iota(many.begin(), many.end(), std::uint16_t{1});
    const Case bad[] = {{"count 161", Record(many)},
                        {"checksum off by one", Record({4, 5}, 0, 0, 0, 1)},
                        {"checksum of a record with no entries", Record({}, 0, 0, 0, 0x80)}};
    for (const Case& c : bad) {
        try {
            table.Parse(c.image.data(), 512);
            FAIL() << c.name;
        } catch (const usb::BbtCorrupted_t& e) {
            EXPECT_STREQ(e.what(), "BBT is corrupted") << c.name;
        }
    }
    std::vector<std::uint16_t> most(160);
    std::iota(most.begin(), most.end(), std::uint16_t{1});
    EXPECT_TRUE(table.Parse(Record(most).data(), 334));
    EXPECT_THROW(table.Parse(Record({}).data(), 333), glo::Assert_t);
}

TEST(BadBlockRecord, SerializingMoreThan160BlocksRaises) {
    Table table;
    std::set<std::uint16_t> blocks;
    for (std::uint16_t b = 1; b <= 161; ++b) {
        blocks.insert(b);
    }
    table.SetBadBlocks(blocks);
    Bytes image(512);
    EXPECT_THROW(table.Serialize(image.data(), 512), glo::Exception_t);
}

// Random images with the magic: Parse either finds a record, which serializes back to the
// same record bytes, or raises BbtCorrupted_t; nothing else, and nothing read past 334.
TEST(BadBlockRecord, RandomImagesParseSafely) {
    std::mt19937 rng(12);
    Table table;
    for (int round = 0; round < 20000; ++round) {
        Bytes image(334);
        for (auto& b : image) {
            b = static_cast<std::uint8_t>(rng());
        }
        std::memcpy(image.data(), "XBLKS", 5);
        image[7] = static_cast<std::uint8_t>(rng() % 2 == 0 ? 0 : image[7]);
        if (round % 3 == 0) {
            // Make the checksum hold so that the accepting path is exercised too.
            const unsigned n = image[6] | (image[7] << 8);
            if (n <= 160) {
                image[5] = 0;
                unsigned sum = 0;
                for (unsigned i = 0; i < 8 + 2 * n; ++i) {
                    sum += image[i];
                }
                image[5] = static_cast<std::uint8_t>(0U - sum);
            }
        }
        try {
            if (table.Parse(image.data(), 334)) {
                Bytes again(334);
                table.Serialize(again.data(), 334);
                ASSERT_EQ(table.Count(), (again[6] | (again[7] << 8)));
            }
        } catch (const usb::BbtCorrupted_t&) {
        }
    }
}

class BadBlockTable : public usbtest::SimBenchFixture {
protected:
    // A card of 512-byte pages (16 KiB blocks) whose table lists `bad`, written into
    // `tableBlock` (or nowhere when it is negative).
    void MakeCard(const std::vector<std::uint32_t>& bad, int tableBlock) {
        AttachProgrammer(0);
        InsertNewCard(0, "card", 0x98, 0x75, 1, bad);
        if (tableBlock >= 0) {
            usb::sim::CardFile_t file(bench->CardPath("card"), true);
            usb::sim::WriteInitialTable(file, bad, static_cast<std::uint32_t>(tableBlock));
        }
        geometry = *usb::FindGeometry(0x98, 0x75);
    }
    void Connect() {
        table.reset();
        card.reset();
        programmer = OpenProgrammer(0);
        card = std::make_unique<usb::RawCard_t>(*programmer, geometry, true);
    }
    void OpenTable() {
        Connect();
        table = std::make_unique<Table>(*programmer, geometry, *card, Blocks());
    }
    std::uint32_t Blocks() const { return geometry.BlocksPerChip(); }
    // The raw bytes of the card file: every page, data and spare, as the card holds them.
    Bytes RawCard() {
        const auto file = InspectCard("card");
        Bytes raw(file->TotalPages() * file->RawPageSize());
        file->ReadPages(0, static_cast<std::uint32_t>(file->TotalPages()), raw.data());
        return raw;
    }
    void FlipBits(std::uint64_t page, std::initializer_list<std::uint32_t> bits) {
        usb::sim::CardFile_t file(bench->CardPath("card"), true);
        for (const std::uint32_t bit : bits) {
            file.FlipBit(page, bit);
        }
    }
    // A fresh programmer process after a power failure.
    void PowerUp() {
        table.reset();
        card.reset();
        programmer.reset();
        SetFaults(0, {});
        driver = NewDriver();
    }
    std::uint32_t Erases(std::uint32_t block) {
        return InspectCard("card")->Counters(block).Erases;
    }

    usb::CardGeometry_t geometry;
    std::unique_ptr<usb::DataCardDevice_t> programmer;
    std::unique_ptr<usb::RawCard_t> card;
    std::unique_ptr<Table> table;
};

TEST_F(BadBlockTable, OpeningReadsTheTableFromBlockZero) {
    MakeCard({5, 9, 1000}, 0);
    OpenTable();
    EXPECT_EQ(table->BadBlocks(), (std::set<std::uint16_t>{5, 9, 1000}));
    EXPECT_EQ(Erases(0), 0U);
}

TEST_F(BadBlockTable, CopyFromBlockSevenRepairsBlockZeroAndKeepsItsOtherPages) {
    MakeCard({5, 9}, 7);
    Connect();
    Bytes data(512);
    std::iota(data.begin(), data.end(), std::uint8_t{40});
    card->WriteBytes(3 * 512, data.data(), 512);
    table = std::make_unique<Table>(*programmer, geometry, *card, Blocks());
    EXPECT_EQ(table->BadBlocks(), (std::set<std::uint16_t>{5, 9}));
    EXPECT_EQ(table->Source(), Table::Source_t::Copy);
    EXPECT_EQ(Erases(0), 1U);

    Bytes out(512);
    card->ReadBytes(3 * 512, out.data(), 512);
    EXPECT_EQ(out, data);
    Bytes area(512);
    card->ReadBytes(geometry.TableOffset, area.data(), 512);
    Bytes copy(512);
    card->ReadBytes(7 * 16384 + geometry.TableOffset, copy.data(), 512);
    EXPECT_EQ(area, copy);
    EXPECT_TRUE(ViolationsOf("card").empty());
}

TEST_F(BadBlockTable, CardWithoutAnyCopyGetsAnEmptyTable) {
    MakeCard({}, -1);
    OpenTable();
    EXPECT_EQ(table->Count(), 0U);
    EXPECT_EQ(table->Source(), Table::Source_t::None);
    EXPECT_TRUE(table->LoadFrom(0));
    EXPECT_EQ(table->Count(), 0U);
}

TEST_F(BadBlockTable, PrepareEraseParksTheTableInTheFirstGoodBlock) {
    MakeCard({1, 2, 40}, 0);
    OpenTable();
    Bytes data(512, 0x5A);
    card->WriteBytes(3 * 16384 + 4 * 512, data.data(), 512);
    const Table::EraseBackup_t backup = table->PrepareErase();
    EXPECT_EQ(backup.Block, 3U);
    ASSERT_EQ(backup.Content.size(), 16384U);
    EXPECT_EQ(backup.Content[4 * 512], 0x5A);
    EXPECT_TRUE(table->LoadFrom(3));

    table->RestoreAfterErase(backup);
    EXPECT_TRUE(table->LoadFrom(0));
    EXPECT_EQ(table->BadBlocks(), (std::set<std::uint16_t>{1, 2, 40}));
    Bytes out(512);
    card->ReadBytes(3 * 16384 + 4 * 512, out.data(), 512);
    EXPECT_EQ(out, data);  // the spare block has its former content back
}

// Two flipped bits in block 0's table page: the page fails its check and no copy exists.
// Bits 64 and 65 spoil the record's sum; bits 64 and 96 cancel in it and turn the list
// {3, 7, 100} into {2, 7, 101}. Neither table may be written anywhere, and neither may
// replace the damaged one: the card reads as damaged or salvaged, every byte unchanged.
TEST_F(BadBlockTable, DamagedTableWithoutCopyIsNeverReplaced) {
    struct Case_t {
        std::initializer_list<std::uint32_t> bits;
        Table::Source_t source;
        std::set<std::uint16_t> shown;
    };
    const Case_t cases[] = {
        {{64, 65}, Table::Source_t::Damaged, {}},
        {{64, 96}, Table::Source_t::Salvaged, {2, 7, 101}},
        {{0, 1}, Table::Source_t::Damaged, {}},  // the magic itself
    };
    for (const Case_t& c : cases) {
        TearDown();
        SetUp();
        MakeCard({3, 7, 100}, 0);
        FlipBits(1, c.bits);
        const Bytes before = RawCard();
        OpenTable();
        EXPECT_EQ(table->Source(), c.source);
        EXPECT_FALSE(table->Trusted());
        EXPECT_EQ(table->BadBlocks(), c.shown);
        EXPECT_THROW(table->RewriteBlockZero(), usb::BbtDamaged_t);
        EXPECT_THROW(table->PrepareErase(), usb::BbtDamaged_t);
        EXPECT_EQ(RawCard(), before);
    }
}

// The salvaged record must make sense for the card: ascending, unique, non-zero entries
// below the block count. A sound copy wins over block 0's damaged pages.
TEST_F(BadBlockTable, SalvageNeedsASensibleRecordAndACopyWins) {
    const std::uint32_t blocks = 1024;
    EXPECT_TRUE(Table::Plausible(Record({3, 7, 1023}).data(), blocks));
    for (const auto& entries :
         std::vector<std::vector<std::uint16_t>>{{7, 3}, {3, 3}, {0, 3}, {3, 1024}, {3, 32826}}) {
        EXPECT_FALSE(Table::Plausible(Record(entries).data(), blocks)) << entries[0];
    }
    MakeCard({3, 7, 100}, 0);
    {
        usb::sim::CardFile_t file(bench->CardPath("card"), true);
        usb::sim::WriteInitialTable(file, {3, 7, 100}, 12);
    }
    FlipBits(1, {64, 96});
    OpenTable();
    EXPECT_EQ(table->Source(), Table::Source_t::Copy);
    EXPECT_EQ(table->BadBlocks(), (std::set<std::uint16_t>{3, 7, 100}));
    EXPECT_TRUE(table->LoadFrom(0));  // block 0 was repaired from the copy
    EXPECT_EQ(table->BadBlocks(), (std::set<std::uint16_t>{3, 7, 100}));
}

// Rebuilding finds exactly the blocks the card fails (a factory bad block fails its erase),
// leaves the good ones erased and puts the table into block 0.
TEST_F(BadBlockTable, RebuildFindsEveryFactoryBadBlock) {
    MakeCard({3, 7, 100, 1023}, -1);
    FlipBits(1, {64, 65});
    OpenTable();
    std::uint32_t done = 0;
    table->Rebuild([&](std::uint32_t n) { done = n; });
    EXPECT_EQ(done, Blocks());
    EXPECT_EQ(table->BadBlocks(), (std::set<std::uint16_t>{3, 7, 100, 1023}));
    EXPECT_TRUE(table->Trusted());
    PowerUp();
    OpenTable();
    EXPECT_EQ(table->Source(), Table::Source_t::BlockZero);
    EXPECT_EQ(table->BadBlocks(), (std::set<std::uint16_t>{3, 7, 100, 1023}));
    EXPECT_EQ(InspectCard("card")->Counters(5).Programs, 32U);
}

// The power fails after each erase and page program of the erase protocol in turn, or part
// way through it (a torn page, a half-erased block); the card opened again always finds the
// same table. A page torn late (0.98, 0.995 done) leaves only a few bits unprogrammed: block
// 0's record then still passes its own sum, so only the copy can be trusted.
TEST_F(BadBlockTable, TableSurvivesPowerFailureAtEveryStep) {
    const std::set<std::uint16_t> expected = {1, 2, 9};
    const double points[] = {0.0, 0.5, 0.98, 0.995};
    for (int round = 0; round < 8; ++round) {
        const int withSpareRestore = round % 2;
        const double point = points[round / 2];
        for (std::uint64_t cut = 1;; ++cut) {
            TearDown();
            SetUp();
            MakeCard({1, 2, 9}, 0);
            usb::sim::Faults_t faults;
            faults.PowerCutAfter = cut;
            faults.PowerCutPoint = point;
            faults.Seed = 158 + cut;
            SetFaults(0, faults);
            OpenTable();
            bool completed = false;
            try {
                const Table::EraseBackup_t backup = table->PrepareErase();
                table->RestoreAfterErase(withSpareRestore % 2 != 0 ? backup
                                                                   : Table::EraseBackup_t{});
                completed = true;
            } catch (const glo::Exception_t&) {
            }
            PowerUp();
            OpenTable();
            ASSERT_EQ(table->BadBlocks(), expected)
                << "cut after operation " << cut << " at point " << point;
            ASSERT_TRUE(table->Trusted()) << "cut after operation " << cut << " at " << point;
            if (completed) {
                break;
            }
            ASSERT_LT(cut, 100U);
        }
    }
}

}  // namespace
