/*
 * Tests reading and writing the 64-byte image header and the 67-byte boot record that follows it
 * at offset 64, using sectors laid out by the fixture. ReadHeader parses the first 64 bytes and
 * checks that exactly that many were consumed. The tests then edit single bytes at known offsets
 * to cover the flags, the packed part number, creation-time conversion, field rejection and
 * version limits. Round trips through Write check the written bytes against the read ones.
 */
#include "dsk/ImageHeader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bin/imemstream.h"
#include "bin/omemstream.h"
#include "dsk/BadStream.h"
#include "dsk/BootRecord.h"
#include "dsk/support/SectorFixture.h"

namespace {

using dsk::ImageHeader_t;
using dsk::test::MakeSector;
using dsk::test::PutU16;
using dsk::test::Sector_t;

ImageHeader_t ReadHeader(const Sector_t& s) {
    bin::imemstream in(s.data(), 64);
    ImageHeader_t h = ImageHeader_t::Read(in);
    EXPECT_EQ(in.tellg(), 64);
    return h;
}

std::string Unit(const glo::Exception_t& e) {
    std::string f = e.SourceFile();
    return f.substr(f.rfind('/') + 1);
}

// The packed bytes of the default part number, which PackPartNumber must produce and
// UnpackPartNumber must accept.
const std::uint8_t kDefaultPartBytes[9] = {0x10, 0xD4, 0x40, 0x10, 0x04, 0x41, 0x0D, 0x04, 0x41};

TEST(ImageHeaderTest, ReadsEveryField) {
    const ImageHeader_t h = ReadHeader(MakeSector());
    EXPECT_EQ(h.version, 105);
    EXPECT_EQ(h.imageFlags, 1);
    EXPECT_EQ(h.checksumByte, 0x5A);
    EXPECT_FALSE(h.isDemo);
    EXPECT_EQ(h.partNumber, "000-00000-00");
    EXPECT_EQ(h.created.Seconds(), 1173884966);  // 2007-03-14 15:09:26 UTC
    EXPECT_EQ(h.geometry, dsk::Geometry_t(63, 16, 100));
}

TEST(ImageHeaderTest, FlagsDecidePreprogrammed) {
    const struct {
        std::uint8_t flags;
        bool preprogrammed;
    } cases[] = {{0x00, true}, {0x01, false}, {0xFF, false}, {0xFE, true}};
    for (const auto& c : cases) {
        Sector_t s = MakeSector();
        // Offset 14 holds the flags byte; even values read as preprogrammed.
        s[14] = c.flags;
        const ImageHeader_t h = ReadHeader(s);
        EXPECT_EQ(h.IsPreprogrammed(), c.preprogrammed) << int{c.flags};
        EXPECT_EQ(h.imageFlags, c.flags);
    }
}

TEST(ImageHeaderTest, PartNumberPacking) {
    // Twelve six-bit characters fill exactly 9 bytes.
    std::uint8_t packed[9];
    ImageHeader_t::PackPartNumber("000-00000-00", packed);
    EXPECT_EQ(0, std::memcmp(packed, kDefaultPartBytes, 9));
    EXPECT_EQ(ImageHeader_t::UnpackPartNumber(kDefaultPartBytes), "000-00000-00");

    // The first character lands in the top six bits of the last byte, the last character
    // in the low six bits of the first byte.
    ImageHeader_t::PackPartNumber("_          !", packed);
    // So '_' packs to all six bits set, '!' to 1 and a space to 0.
    const std::uint8_t edges[9] = {0x01, 0, 0, 0, 0, 0, 0, 0, 0xFC};
    EXPECT_EQ(0, std::memcmp(packed, edges, 9));

    // Strings covering letters, digits, space and punctuation come back unchanged.
    for (const std::string pn : {"ABC-12345-XY", "Z9 _@?!#$%&/"}) {
        ImageHeader_t::PackPartNumber(pn, packed);
        EXPECT_EQ(ImageHeader_t::UnpackPartNumber(packed), pn);
    }
    // Texts that do not fit: padded, cut, upper-cased, unknown characters as spaces.
    const std::pair<std::string, std::string> fixes[] = {
        {"AB", "AB          "}, {"123-45678-901", "123-45678-90"}, {"abc~", "ABC         "}};
    for (const auto& [in, out] : fixes) {
        ImageHeader_t::PackPartNumber(in, packed);
        EXPECT_EQ(ImageHeader_t::UnpackPartNumber(packed), out) << in;
    }
}

TEST(ImageHeaderTest, CreationTimeCarriesLikeTheCalendarConversion) {
    const struct {
        std::uint16_t year;
        std::uint8_t month, day, hour, minute, second;
        std::int32_t expected;
    } cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {2006, 13, 1, 0, 0, 0, 1167609600},    // month 13 = January 2007
        {2007, 1, 0, 0, 0, 0, 1167523200},     // day 0 = 31 December 2006
        {2007, 1, 1, 24, 60, 60, 1167699660},  // 2007-01-02 01:01:00
        {2038, 1, 19, 3, 14, 7, 2147483647},   // the last second of the time type
        {1901, 12, 13, 20, 45, 52, -2147483647 - 1},
    };
    // The year sits at offsets 57 and 58, then one byte each for month, day, hour, minute and
    // second; out-of-range parts carry into the next unit instead of being rejected.
    for (const auto& c : cases) {
        Sector_t s = MakeSector();
        PutU16(s, 57, c.year);
        s[59] = c.month;
        s[60] = c.day;
        s[61] = c.hour;
        s[62] = c.minute;
        s[63] = c.second;
        EXPECT_EQ(ReadHeader(s).created.Seconds(), c.expected) << c.year << "-" << int{c.month};
    }
    // With month 6, year 2038 lies past the last second of the signed 32-bit time type shown
    // above, so it throws, as do 2100, 0 and 65535.
    for (std::uint16_t year : {2038, 2100, 0, 65535}) {
        Sector_t s = MakeSector();
        PutU16(s, 57, year);
        s[59] = 6;
        EXPECT_THROW(ReadHeader(s), glo::OutOfRange_t) << year;
    }
}

TEST(ImageHeaderTest, RejectsBadFieldsWithTheirOwnUnit) {
    const struct {
        const char* what;
        std::size_t at;
        std::uint16_t value;
        const char* unit;
    } cases[] = {
        {"sector size 1024", 22, 1024, "ImageHeader.cpp"},
        {"sectors per track 0", 24, 0, "ImageHeader.cpp"},
        {"heads 0", 26, 0, "ImageHeader.cpp"},
        {"cylinders 0", 28, 0, "ImageHeader.cpp"},
        {"signature", 16, 0x5858, "Signature.cpp"},
    };
    // Sector size, sectors per track, heads and cylinders sit at offsets 22, 24, 26 and 28;
    // writing 0x5858 at 16 spoils the signature, which Signature.cpp rejects even when read
    // through the header.
    for (const auto& c : cases) {
        Sector_t s = MakeSector();
        PutU16(s, c.at, c.value);
        try {
            ReadHeader(s);
            FAIL() << c.what;
        } catch (const dsk::BadStream_t& e) {
            EXPECT_EQ(Unit(e), c.unit) << c.what;
        }
    }
    // A scrambled signature is valid, but not inside a header that is already descrambled.
    Sector_t s = MakeSector();
    // Bytes 16 to 21 are the six signature bytes.
    for (int i = 16; i < 22; ++i) {
        s[i] ^= 0x21;
    }
    EXPECT_THROW(ReadHeader(s), dsk::BadStream_t);
    // More than 255 sectors per track is a range failure, not a format failure.
    s = MakeSector();
    // 256 is the first value over 255, and it raises OutOfRange_t rather than BadStream_t.
    PutU16(s, 24, 256);
    EXPECT_THROW(ReadHeader(s), glo::OutOfRange_t);
}

TEST(ImageHeaderTest, WriteProducesTheHandLaidBytes) {
    const Sector_t golden = MakeSector();
    const ImageHeader_t h = ReadHeader(golden);
    std::uint8_t out[64];
    // The 0xEE fill shows any byte that Write skips.
    std::memset(out, 0xEE, sizeof out);
    bin::omemstream os(out);
    h.Write(os);
    EXPECT_EQ(os.tellp(), 64);
    EXPECT_EQ(0, std::memcmp(out, golden.data(), 64));
}

// The reader takes any minor byte, so a major byte of 255 or less with a minor byte of 100
// or more gives versions the two-byte split cannot hold again: major 254, minor 250 is
// 25650, whose major part 256 does not fit its byte. The writer refuses such a version.
TEST(ImageHeaderTest, VersionTheBytesCannotHoldIsRefusedByTheWriter) {
    Sector_t s = MakeSector();
    s[8] = 254;
    s[9] = 250;
    ImageHeader_t h = ReadHeader(s);
    EXPECT_EQ(h.version, 25650);
    std::uint8_t out[64];
    for (const std::uint16_t version : {25650, 25600, 25599}) {
        h.version = version;
        bin::omemstream os(out);
        // 25599 = 255 * 100 + 99 is the largest version the split holds; 25600 would need major
        // 256.
        if (version > 25599) {
            EXPECT_THROW(h.Write(os), glo::OutOfRange_t) << version;
        } else {
            h.Write(os);
            EXPECT_EQ(out[8], 255);
            EXPECT_EQ(out[9], 99);
        }
    }
}

TEST(ImageHeaderTest, NewHeaderDefaults) {
    // A new header built from a geometry and the demo flag, with version 0 and the creation time
    // taken when it is made.
    const ImageHeader_t h(dsk::Geometry_t(32, 4, 8), true);
    EXPECT_EQ(h.version, 0);
    EXPECT_EQ(h.imageFlags, 1);
    EXPECT_EQ(h.checksumByte, 0);
    EXPECT_TRUE(h.isDemo);
    EXPECT_EQ(h.partNumber, "000-00000-00");
    // Any current clock is past this count, so the check only shows that the time was set.
    EXPECT_GT(h.created.Seconds(), 1600000000);
    std::uint8_t out[64];
    bin::omemstream os(out);
    h.Write(os);
    bin::imemstream in(out, 64);
    const ImageHeader_t back = ImageHeader_t::Read(in);
    // The round trip keeps the creation time exactly, along with the geometry and the demo flag.
    EXPECT_EQ(back.created, h.created);
    EXPECT_EQ(back.geometry, h.geometry);
    EXPECT_TRUE(back.isDemo);
}

TEST(BootRecordTest, DescriptionSplitsAroundTheNumbersAndLosesTrailingSpaces) {
    const struct {
        std::string stored;  // the 50 stored characters (padded by the fixture)
        std::string read;
    } cases[] = {
        {"", ""},
        {"ABC", "ABC"},
        {"Map data  of Europe", "Map data  of Europe"},
        {std::string(20, 'x') + "y", std::string(20, 'x') + "y"},
        {std::string(50, 'z'), std::string(50, 'z')},
    };
    for (const auto& c : cases) {
        dsk::test::SectorDesign_t design;
        design.description = c.stored;
        const Sector_t s = MakeSector(design);
        // The boot record is the 67 bytes after the header.
        bin::imemstream in(s.data() + 64, 67);
        const dsk::BootRecord_t r = dsk::BootRecord_t::Read(in);
        EXPECT_EQ(r.description, c.read);
        EXPECT_EQ(r.heads, 16);
        EXPECT_EQ(r.sectorsPerTrack, 63);
        EXPECT_EQ(r.blockShift, 3);
        // 4096 is 512 times 2 to the block shift of 3.
        EXPECT_EQ(r.blockSize, 4096u);
        EXPECT_EQ(r.blockCount, 125);
        std::uint8_t out[67];
        bin::omemstream os(out);
        r.Write(os);
        // Writing the record back reproduces the stored 67 bytes, including the padding after the
        // description.
        EXPECT_EQ(0, std::memcmp(out, s.data() + 64, 67)) << c.stored;
    }
    dsk::BootRecord_t r;
    // 60 characters exceed the 50 stored ones, so the write keeps the first 50 and still emits
    // exactly 67 bytes.
    r.description = std::string(60, 'q');
    std::uint8_t out[67];
    bin::omemstream os(out);
    r.Write(os);
    EXPECT_EQ(os.tellp(), 67);
    bin::imemstream in(out, 67);
    EXPECT_EQ(dsk::BootRecord_t::Read(in).description, std::string(50, 'q'));
}

}  // namespace
