#include "dsk/FirstImageSector.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "dsk/BadStream.h"
#include "dsk/MemoryMedia.h"
#include "dsk/support/SectorFixture.h"
#include "glo/SmartPtr.h"

namespace {

using dsk::FirstImageSector_t;
using dsk::test::MakeSector;
using dsk::test::PutChs;
using dsk::test::PutU16;
using dsk::test::PutU32;
using dsk::test::Sector_t;

// Where a failure was raised: the file name and line of the check.
struct Site {
    std::string unit;
    int line = 0;
    bool outOfRange = false;
    bool operator<(const Site& o) const {
        return std::tie(unit, line, outOfRange) < std::tie(o.unit, o.line, o.outOfRange);
    }
    bool operator==(const Site& o) const = default;
};

Site SiteOf(const glo::Exception_t& e, bool outOfRange) {
    std::string f = e.SourceFile();
    return {f.substr(f.rfind('/') + 1), e.SourceLine(), outOfRange};
}

// Opens the sector through a medium; the site of the failure, or an empty site on success.
Site OpenSite(const Sector_t& s) {
    dsk::MemoryMedia_t medium(s, true);
    try {
        FirstImageSector_t::Open(medium);
        return {};
    } catch (const dsk::BadStream_t& e) {
        return SiteOf(e, false);
    } catch (const glo::OutOfRange_t& e) {
        return SiteOf(e, true);
    }
}

// The checks of sector 0 in the order they run; each breaks one thing in a valid sector.
// The base sector has partitions of 1000 sectors in entries 0 and 1 (geometry 63/16/100).
struct Check {
    const char* name;
    const char* unit;
    bool outOfRange;
    std::function<void(Sector_t&)> breakIt;
};

const Check kChecks[] = {
    {"signature", "Signature.cpp", false, [](Sector_t& s) { s[17] = 'Q'; }},
    {"sector size", "ImageHeader.cpp", false, [](Sector_t& s) { PutU16(s, 22, 1024); }},
    {"sectors per track zero", "ImageHeader.cpp", false, [](Sector_t& s) { PutU16(s, 24, 0); }},
    {"heads zero", "ImageHeader.cpp", false, [](Sector_t& s) { PutU16(s, 26, 0); }},
    {"cylinders zero", "ImageHeader.cpp", false, [](Sector_t& s) { PutU16(s, 28, 0); }},
    {"sectors per track above 255", "ImageHeader.cpp", true,
     [](Sector_t& s) { PutU16(s, 24, 300); }},
    {"creation time", "Time.cpp", true, [](Sector_t& s) { PutU16(s, 57, 2200); }},
    {"boot mark", "BootRecord.cpp", false, [](Sector_t& s) { s[64 + 6] = 'r'; }},
    {"sector shift", "BootRecord.cpp", false, [](Sector_t& s) { s[64 + 33] = 10; }},
    {"block shift", "BootRecord.cpp", false, [](Sector_t& s) { s[64 + 34] = 23; }},
    {"entry byte 0", "PartitionDescriptor.cpp", false, [](Sector_t& s) { s[446] = 0x80; }},
    {"entry byte 4", "PartitionDescriptor.cpp", false, [](Sector_t& s) { s[446 + 4] = 0x06; }},
    {"first address", "PartitionDescriptor.cpp", false,
     [](Sector_t& s) { PutChs(&s[462 + 1], 1001, 63, 16); }},
    {"last address", "PartitionDescriptor.cpp", false,
     [](Sector_t& s) { PutChs(&s[462 + 5], 1998, 63, 16); }},
    {"gap between partitions", "PartitionRecord.cpp", false,
     [](Sector_t& s) {
         PutChs(&s[478 + 1], 2500, 63, 16);
         PutChs(&s[478 + 5], 2509, 63, 16);
         PutU32(s, 478 + 8, 2500);
         PutU32(s, 478 + 12, 10);
     }},
    {"end mark", "PartitionRecord.cpp", false,
     [](Sector_t& s) {
         s[510] = 0xAA;
         s[511] = 0x55;
     }},
    {"geometry agreement", "FirstImageSector.cpp", false,
     [](Sector_t& s) { PutU16(s, 64 + 29, 15); }},
};

class SectorZeroChecks : public ::testing::TestWithParam<std::uint8_t> {
protected:
    // The sector as stored: scrambled with the parameter as key, or plain for key 0.
    static Sector_t Stored(Sector_t s) { return dsk::test::Scramble(std::move(s), GetParam()); }
};

TEST_P(SectorZeroChecks, ValidSectorOpensWithSameAnswers) {
    dsk::MemoryMedia_t medium(Stored(MakeSector()), true);
    const FirstImageSector_t s = FirstImageSector_t::Open(medium);
    EXPECT_EQ(s.scrambleKey, GetParam());
    EXPECT_EQ(s.header.version, 105);
    EXPECT_EQ(s.header.geometry, dsk::Geometry_t(63, 16, 100));
    EXPECT_EQ(s.bootRecord.description, "Test image");
    ASSERT_EQ(s.partitions.Entries().size(), 2u);
    EXPECT_EQ(s.partitions.Entries()[1].startSector, 1000u);
    EXPECT_EQ(s.partitions.Entries()[1].sectorCount, 1000u);
}

// Each check fails from its own site, and it still fails there when every later check
// would fail too: the checks run in exactly this order.
TEST_P(SectorZeroChecks, EachRejectionComesFromItsCheckInOrder) {
    std::vector<Site> sites;
    for (const Check& c : kChecks) {
        Sector_t s = MakeSector();
        c.breakIt(s);
        const Site site = OpenSite(Stored(s));
        EXPECT_EQ(site.unit, c.unit) << c.name;
        EXPECT_EQ(site.outOfRange, c.outOfRange) << c.name;
        sites.push_back(site);
    }
    EXPECT_EQ(std::set<Site>(sites.begin(), sites.end()).size(), sites.size())
        << "two checks share a raise site";

    const std::size_t n = std::size(kChecks);
    for (std::size_t i = 0; i < n; ++i) {
        Sector_t s = MakeSector();
        for (std::size_t j = n; j-- > i;) {  // later faults first, so check i's wins its field
            kChecks[j].breakIt(s);
        }
        EXPECT_EQ(OpenSite(Stored(s)), sites[i]) << kChecks[i].name;
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndScrambled, SectorZeroChecks,
                         ::testing::Values(std::uint8_t{0}, std::uint8_t{0x01}, std::uint8_t{0xA5},
                                           std::uint8_t{0xFF}));

TEST(FirstImageSectorTest, TableEdgeCases) {
    // An empty entry may carry address bytes; empty entries may sit between used ones.
    Sector_t s = MakeSector();
    std::memmove(&s[478], &s[462], 16);  // move partition 1 to entry 2
    std::memset(&s[462], 0, 16);
    s[462 + 1] = 0x12;
    s[462 + 7] = 0x34;
    dsk::MemoryMedia_t medium(s, true);
    const auto opened = FirstImageSector_t::Open(medium);
    ASSERT_EQ(opened.partitions.Entries().size(), 2u);
    EXPECT_EQ(opened.partitions.Entries()[1].startSector, 1000u);

    // A first used entry that starts at sector 1 is rejected.
    dsk::test::SectorDesign_t one;
    one.partitionSectors = {};
    s = MakeSector(one);
    PutChs(&s[446 + 1], 1, 63, 16);
    PutChs(&s[446 + 5], 1000, 63, 16);
    PutU32(s, 446 + 8, 1);
    PutU32(s, 446 + 12, 1000);
    EXPECT_EQ(OpenSite(s).unit, "PartitionRecord.cpp");

    // No partitions at all is a valid table.
    EXPECT_EQ(OpenSite(MakeSector(one)), Site{});
}

TEST(FirstImageSectorTest, WriterReproducesTheHandLaidSector) {
    for (std::uint8_t key : {0, 0x3C}) {
        const Sector_t stored = dsk::test::Scramble(MakeSector(), key);
        const FirstImageSector_t s = FirstImageSector_t::FromBytes(stored.data());
        Sector_t out(512, 0xEE);
        s.ToBytes(out.data());
        EXPECT_EQ(out, stored) << int{key};

        dsk::MemoryMedia_t medium(std::vector<std::uint8_t>(2048, 0));
        medium.Seek(700);
        s.Write(medium);
        EXPECT_TRUE(std::equal(stored.begin(), stored.end(), medium.Bytes().begin()));
    }
}

// The reader takes a used entry whose stored addresses agree with its numbers in 32-bit
// arithmetic even when the partition runs past the geometry; such an image still opens and
// classifies, and writing it back is refused with a range error that names the partition
// (never an assertion, never a sector that would read back differently).
TEST(FirstImageSectorTest, WriterRefusesAPartitionPastTheGeometry) {
    struct Case {
        const char* name;
        std::uint16_t spt, heads, cylinders;
        std::uint32_t sectors;
        std::uint8_t lastChs[3];
    };
    const Case cases[] = {
        // 576 sectors; the last address names cylinder 28 of 16.
        {"past the cylinders", 18, 2, 16, 1024, {0, 16, 28}},
        // 2000 cylinders of one sector; head 255 sector 63 of cylinder 1023 is sector 1340,
        // whose own address needs a cylinder the stored form cannot hold.
        {"past the stored form", 1, 1, 2000, 1341, {255, 63 | 0xC0, 0xFF}},
    };
    for (const Case& c : cases) {
        dsk::test::SectorDesign_t d;
        d.sectorsPerTrack = c.spt;
        d.heads = c.heads;
        d.cylinders = c.cylinders;
        d.partitionSectors = {};
        Sector_t s = MakeSector(d);
        PutChs(&s[446 + 1], 0, c.spt, c.heads);
        std::memcpy(&s[446 + 5], c.lastChs, 3);
        PutU32(s, 446 + 8, 0);
        PutU32(s, 446 + 12, c.sectors);

        const FirstImageSector_t opened = FirstImageSector_t::FromBytes(s.data());
        ASSERT_EQ(opened.partitions.Entries().size(), 1u) << c.name;
        EXPECT_EQ(opened.partitions.Entries()[0].sectorCount, c.sectors) << c.name;

        Sector_t out(512, 0xEE);
        try {
            opened.ToBytes(out.data());
            ADD_FAILURE() << c.name << ": written";
        } catch (const glo::Assert_t&) {
            ADD_FAILURE() << c.name << ": assertion";
        } catch (const glo::OutOfRange_t& e) {
            EXPECT_NE(std::string(e.what()).find("Partition 1 (start sector 0, " +
                                                 std::to_string(c.sectors) + " sectors)"),
                      std::string::npos)
                << e.what();
        }
    }
}

// The partition table the layer writes is read the same way by an MBR reader that knows
// nothing of this layer (partx from util-linux). The system's own entries carry type 0,
// which such readers treat as unused, so the copy given to the reader has a nonzero type.
// The stored CHS bytes are checked against the hand-laid sector above.
TEST(FirstImageSectorTest, IndependentMbrReaderSeesTheSamePartitions) {
    if (std::system("command -v partx >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "partx (util-linux) is not installed";
    }
    FirstImageSector_t s;
    s.header.geometry = dsk::Geometry_t(63, 255, 600);
    s.bootRecord.heads = 255;
    s.bootRecord.sectorsPerTrack = 63;
    s.partitions.Append(20000, s.header.geometry);
    s.partitions.Append(16065 * 3 + 7, s.header.geometry);
    s.partitions.Append(1, s.header.geometry);
    Sector_t bytes(512);
    s.ToBytes(bytes.data());
    const FirstImageSector_t back = FirstImageSector_t::FromBytes(bytes.data());
    EXPECT_EQ(back.partitions.Entries(), s.partitions.Entries());
    for (int i = 0; i < 3; ++i) {
        bytes[446 + 16 * i + 4] = 0x83;
    }

    const char* tmp = std::getenv("CW_TEST_TMP");
    const std::string path = std::string(tmp ? tmp : "/tmp") + "/dsk-mbr-check.img";
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()), 512);
    }
    // The reader ignores partitions that run past the end of the file: size it (sparse).
    std::filesystem::resize_file(path, std::uint64_t{68203} * 512);
    std::string report;
    if (FILE* p = ::popen(
            ("partx --show --noheadings -o NR,START,SECTORS,TYPE '" + path + "' 2>&1").c_str(),
            "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) {
            report += buf;
        }
        ::pclose(p);
    }
    std::filesystem::remove(path);
    // Collapse runs of spaces so the columns' widths do not matter.
    std::string lines;
    for (char c : report) {
        if (!(c == ' ' && (lines.empty() || lines.back() == ' ' || lines.back() == '\n'))) {
            lines += c;
        }
    }
    EXPECT_EQ(lines,
              "1 0 20000 0x83\n"
              "2 20000 48202 0x83\n"
              "3 68202 1 0x83\n");
}

}  // namespace
