/*
 * Tests opening and closing a Disk_t over SpyMedia_t, a fixture medium that records reads, writes,
 * size queries and its reference count, and can be made to fail. Sector 0 comes from the fixture,
 * plain or scrambled, with filler bytes after it. The opening tests check classification and the
 * exact reads made. They also check that the medium's count is back to one both after the disk is
 * destroyed and after its constructor throws. The closing tests mark changes through DiskImpl_t's
 * partition slots and check what is written back.
 */
#include "dsk/Disk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dsk/BadStream.h"
#include "dsk/FirstImageSector.h"
#include "dsk/MemoryMedia.h"
#include "dsk/impl/DiskImpl.h"
#include "dsk/support/SectorFixture.h"
#include "glo/SmartPtr.h"

namespace {

using dsk::test::MakeSector;
using dsk::test::Sector_t;
using dsk::test::SpyMedia_t;

// Keeps only the part of the raising source file after the last slash; with no slash, rfind gives
// npos, which plus one wraps to 0 and keeps the whole name.
std::string Unit(const glo::Exception_t& e) {
    std::string f = e.SourceFile();
    return f.substr(f.rfind('/') + 1);
}

// A card-sized medium: sector 0 followed by more data.
std::vector<std::uint8_t> Image(const Sector_t& sector0, std::size_t size = 4096) {
    // The 0x77 filler marks every byte past sector 0, so a later check can tell whether closing
    // wrote beyond the first 512 bytes.
    std::vector<std::uint8_t> bytes(size, 0x77);
    std::copy(sector0.begin(), sector0.end(), bytes.begin());
    return bytes;
}

TEST(DiskTest, ClassifiesPlainAndScrambledImages) {
    const struct {
        std::uint8_t flags;
        bool demo;
        bool preprogrammed;
    } cases[] = {
        {0x00, false, true}, {0x01, true, false}, {0xFE, true, true}, {0xFF, false, false}};
    // The four flag bytes pair even values with preprogrammed images and odd ones with not, while
    // the demo bit is set separately in the design; each case runs plain (key 0) and under three
    // scramble keys.
    for (const auto& c : cases) {
        dsk::test::SectorDesign_t design;
        design.imageFlags = c.flags;
        design.demo = c.demo;
        for (std::uint8_t key : {0x00, 0x01, 0x80, 0xFF}) {
            auto medium =
                glo::MakeSmart<SpyMedia_t>(Image(dsk::test::Scramble(MakeSector(design), key)), true);
            const dsk::Disk_t disk(medium, 8);
            EXPECT_EQ(disk.IsPreprogrammed(), c.preprogrammed) << int{c.flags} << "/" << int{key};
            EXPECT_EQ(disk.IsDemo(), c.demo) << int{c.flags} << "/" << int{key};
            EXPECT_EQ(disk.FirstSector().scrambleKey, key);
            // Two references: the test's pointer and the one the open disk holds.
            EXPECT_EQ(medium->RefCount(), 2u);
        }
    }
}

TEST(DiskTest, OpeningReadsSignatureThenSectorAndNeverWritesOrSizes) {
    auto medium = glo::MakeSmart<SpyMedia_t>(Image(MakeSector()), true);
    {
        dsk::Disk_t disk(medium, 8);
        EXPECT_FALSE(disk.IsDemo());
    }
    using Read = std::pair<std::uint32_t, std::uint32_t>;
    // Opening first reads the 6 bytes at offset 16 and only then the whole 512-byte sector, with
    // no other reads.
    EXPECT_EQ(medium->reads, (std::vector<Read>{{16, 6}, {0, 512}}));
    EXPECT_EQ(medium->writeCalls, 0);
    EXPECT_EQ(medium->sizeCalls, 0);
    EXPECT_EQ(medium->RefCount(), 1u);
}

TEST(DiskTest, FailedOpeningReleasesTheMedium) {
    Sector_t headerAndBoot = MakeSector();
    headerAndBoot.resize(200);  // the table and end mark are missing and read as zeros
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        const char* unit;
    } cases[] = {
        {"all 0xFF", std::vector<std::uint8_t>(65536, 0xFF), "Signature.cpp"},
        {"all zero", std::vector<std::uint8_t>(4096, 0x00), "Signature.cpp"},
        {"empty", {}, "Signature.cpp"},
        {"200 bytes", headerAndBoot, "PartitionRecord.cpp"},
    };
    for (const auto& c : cases) {
        auto medium = glo::MakeSmart<SpyMedia_t>(c.bytes, true);
        try {
            dsk::Disk_t disk(medium, 8);
            FAIL() << c.what;
        } catch (const dsk::BadStream_t& e) {
            EXPECT_EQ(Unit(e), c.unit) << c.what;
            EXPECT_STREQ(e.what(), "");
        }
        // Although the constructor threw, the count is back to one, so a failed open keeps no
        // reference to the medium.
        EXPECT_EQ(medium->RefCount(), 1u) << c.what;
        EXPECT_EQ(medium->writeCalls, 0);
    }
}

TEST(DiskTest, MediumErrorsPassThroughAndReleaseTheMedium) {
    auto medium = glo::MakeSmart<SpyMedia_t>(Image(MakeSector()), true);
    medium->failReads = true;
    // The spy's own read error reaches the caller unchanged rather than as a BadStream_t.
    EXPECT_THROW(dsk::Disk_t(medium, 8), dsk::test::SpyReadError_t);
    EXPECT_EQ(medium->RefCount(), 1u);
}

// Closing folds the checksum differences of changed partitions into the header and writes
// sector 0 back, in the image's own scrambling.
TEST(DiskTest, ClosingAfterChangedPartitionsRewritesSectorZero) {
    for (std::uint8_t key : {0x00, 0x5C}) {
        auto medium =
            glo::MakeSmart<SpyMedia_t>(Image(dsk::test::Scramble(MakeSector(), key)), false);
        {
            dsk::DiskImpl_t impl(medium, 8);
            const std::uint8_t oldBlock[4] = {1, 2, 3, 4};
            const std::uint8_t newBlock[4] = {1, 2, 3, 14};  // sum grew by 10
            impl.Slot(0) = std::make_unique<dsk::Partition_t>();
            impl.Slot(0)->NoteWriteBack(oldBlock, newBlock, 4);
            impl.Slot(1) = std::make_unique<dsk::Partition_t>();  // opened, unchanged
            impl.Slot(3) = std::make_unique<dsk::Partition_t>();
            impl.Slot(3)->NoteWriteBack(newBlock, oldBlock, 4);
            impl.Slot(3)->NoteWriteBack(newBlock, oldBlock, 4);  // sum shrank by 20
        }
        EXPECT_EQ(medium->writeCalls, 1);
        const auto reopened = dsk::FirstImageSector_t::FromBytes(medium->data.data());
        EXPECT_EQ(reopened.scrambleKey, key);
        // The net sum change is +10 from slot 0 and -20 from slot 3, that is -10, and the checksum
        // byte moves the other way: 0x5A - 10 + 20 = 0x64.
        EXPECT_EQ(reopened.header.checksumByte, static_cast<std::uint8_t>(0x5A - 10 + 20));
        Sector_t expected = MakeSector();
        // Offset 15 of the plain sector holds the checksum byte; scrambling the stored bytes again
        // with the same key must give back this plain sector.
        expected[15] = static_cast<std::uint8_t>(0x5A + 10);
        EXPECT_TRUE(std::equal(
            expected.begin(), expected.end(),
            dsk::test::Scramble(Sector_t(medium->data.begin(), medium->data.begin() + 512), key)
                .begin()));
        EXPECT_EQ(medium->data[512], 0x77) << "nothing past sector 0 is written";
    }
}

TEST(DiskTest, ClosingIgnoresAFailedWriteAndWritesNothingWhenUnchanged) {
    auto medium = glo::MakeSmart<SpyMedia_t>(Image(MakeSector()), false);
    medium->failWrites = true;
    {
        dsk::DiskImpl_t impl(medium, 8);
        EXPECT_EQ(impl.CacheBlocks(), 8u);
        impl.Slot(2) = std::make_unique<dsk::Partition_t>();
        const std::uint8_t b[1] = {9};
        const std::uint8_t z[1] = {0};
        impl.Slot(2)->NoteWriteBack(b, z, 1);
    }  // must not raise
    // The write was tried once, its failure was swallowed during destruction, and the medium was
    // still released.
    EXPECT_EQ(medium->writeCalls, 1);
    EXPECT_EQ(medium->RefCount(), 1u);

    medium->writeCalls = 0;
    {
        dsk::DiskImpl_t impl(medium, 8);
        impl.Slot(0) = std::make_unique<dsk::Partition_t>();
        // Only slots 0 to 3 exist; index 4 fails an assertion.
        EXPECT_THROW(impl.Slot(4), glo::Assert_t);
    }
    // Slot 0 was opened but never noted a write-back, so closing writes nothing.
    EXPECT_EQ(medium->writeCalls, 0);
}

}  // namespace
