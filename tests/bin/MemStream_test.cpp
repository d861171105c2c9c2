/*
 * Tests the memory streams: omemstream writes fixed-width values little-endian into a caller's
 * buffer, and imemstream reads them back. The round-trip test writes every type through omemstream
 * and decodes the same buffer, so each writer is checked against its matching reader. An
 * imemstream built from a buffer alone has no end: remaining reports kNoEnd and readSome copies
 * everything asked for. One given a size behaves at its end like the file stream, and both kinds
 * follow the shared istream flag rules.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bin/imemstream.h"
#include "bin/omemstream.h"

namespace {

using bin::byte;

TEST(OMemStreamTest, WritesNumbersLittleEndianFieldByField) {
    byte buf[64] = {};
    bin::omemstream out(buf);
    // Each write returns the stream, so calls chain. Signed values go out as two's complement.
    out.writeU16(0xAA55).writeU32(0x01020304).writeI8(-2).writeI16(-3).writeU64(0x1122334455667788);
    // writeCString adds a zero byte, and writeFill repeats one byte the given number of times. The
    // expected table lists the bytes in write order, low byte first: 2+4+1+2+8+4+3+3 makes 27.
    out.writeF32(1.0f).writeCString("ab").writeFill(3, 0x7E);
    const std::vector<byte> expected = {0x55, 0xAA, 0x04, 0x03, 0x02, 0x01, 0xFE, 0xFD, 0xFF,
                                        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00,
                                        0x00, 0x80, 0x3F, 'a',  'b',  0x00, 0x7E, 0x7E, 0x7E};
    EXPECT_EQ(out.tellp(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(std::vector<byte>(buf, buf + expected.size()), expected);

    // seekp moves back into data already written. The next write overwrites one byte and advances
    // the position by one.
    out.seekp(1);
    out.writeU8(0x12);
    EXPECT_EQ(buf[1], 0x12);
    EXPECT_EQ(out.tellp(), 2);
}

TEST(IMemStreamTest, ReadsBackWhatWasWritten) {
    byte buf[64] = {};
    bin::omemstream out(buf);
    out.writeU8(0xFE).writeI8(-5).writeU16(0xBEEF).writeI16(-1234).writeU32(0xDEADBEEF);
    out.writeI32(-7).writeU64(0x0102030405060708).writeI64(-9).writeF32(2.5f).writeF64(-0.25);
    // The byte 3 is read back below with readBool, so this nonzero byte must come back as true.
    out.writeU8(3).writeCString("hello").writeU8(0x42);

    bin::imemstream in(buf);
    std::uint8_t u8 = 0;
    std::int8_t i8 = 0;
    std::uint16_t u16 = 0;
    std::int16_t i16 = 0;
    std::uint32_t u32 = 0;
    std::int32_t i32 = 0;
    std::uint64_t u64 = 0;
    std::int64_t i64 = 0;
    float f32 = 0;
    double f64 = 0;
    bool flag = false;
    std::string text;
    in.readU8(u8).readI8(i8).readU16(u16).readI16(i16).readU32(u32).readI32(i32);
    in.readU64(u64).readI64(i64).readF32(f32).readF64(f64).readBool(flag).readCString(text);
    // peek sees the byte after the string's zero byte without consuming it.
    EXPECT_EQ(in.peek(), 0x42);
    EXPECT_EQ(in.readByte(), 0x42);
    ASSERT_TRUE(in.good());
    EXPECT_EQ(u8, 0xFE);
    EXPECT_EQ(i8, -5);
    EXPECT_EQ(u16, 0xBEEF);
    EXPECT_EQ(i16, -1234);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(i32, -7);
    EXPECT_EQ(u64, 0x0102030405060708u);
    EXPECT_EQ(i64, -9);
    EXPECT_EQ(f32, 2.5f);
    EXPECT_EQ(f64, -0.25);
    EXPECT_TRUE(flag);
    EXPECT_EQ(text, "hello");
    // eof stays clear even after the last written byte is read, because this stream has no end.
    EXPECT_FALSE(in.eof());
}

TEST(IMemStreamTest, HasNoEndAndReadSomeTransfersEverything) {
    const byte buf[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    bin::imemstream in(buf);
    // Built from a buffer alone, the stream has no size, so remaining reports the kNoEnd marker.
    EXPECT_EQ(in.remaining(), bin::istream::kNoEnd);
    byte out[6] = {};
    in.readSome(out, 6);
    EXPECT_EQ(in.gcount(), 6u);
    EXPECT_EQ(out[5], 6);
    // ignore also returns the stream, so a seek can chain after it.
    in.ignore(2).seekg(1);
    EXPECT_EQ(in.tellg(), 1);
    EXPECT_FALSE(in.eof());
}

TEST(IMemStreamTest, FlagsReplaceEachOtherAndFreezeTheStream) {
    const byte buf[4] = {9, 8, 7, 6};
    bin::imemstream in(buf);
    // While failbit is set, reads leave their targets untouched and peek gives -1, yet tellg still
    // reports the position.
    in.setstate(bin::istream::failbit);
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.good());
    std::uint16_t v = 0x1111;
    in.readU16(v);
    EXPECT_EQ(v, 0x1111) << "target untouched while failed";
    EXPECT_EQ(in.peek(), -1);
    EXPECT_EQ(in.tellg(), 0) << "not bad: position still reported";
    byte out[2] = {};
    in.readSome(out, 2);
    EXPECT_EQ(in.gcount(), 0u);

    // Setting badbit alone clears failbit. While bad, tellg returns -1, but unlike the file
    // stream, clearing the flags makes this stream readable again.
    in.setstate(bin::istream::badbit);
    EXPECT_FALSE(in.fail()) << "flags replace the old ones";
    EXPECT_TRUE(in.bad());
    EXPECT_EQ(in.tellg(), -1);

    in.setstate(0);
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.readByte(), 9);
}

TEST(IMemStreamTest, BoundedStreamStopsAtItsEnd) {
    const byte buf[5] = {'a', 'b', 0, 'c', 'd'};
    // With a size of 5, the stream stops at the end of the array.
    bin::imemstream in(buf, sizeof buf);
    std::string s;
    // The zero at index 2 ends the first string and leaves two bytes.
    in.readCString(s);
    EXPECT_EQ(s, "ab");
    EXPECT_EQ(in.remaining(), 2u);

    std::string unterminated = "keep";
    // With no zero byte before the end, the read fails and the old value stays.
    in.readCString(unterminated);
    EXPECT_TRUE(in.fail());
    EXPECT_EQ(unterminated, "keep") << "a string without its zero byte is not assigned";

    in.setstate(0);
    in.seekg(3);
    std::uint32_t wide = 0;
    // A read that needs more bytes than are left fails whole, and the position stays at 3.
    in.readU32(wide);
    EXPECT_TRUE(in.fail()) << "four bytes do not fit in the two that are left";
    EXPECT_EQ(in.tellg(), 3);

    in.setstate(0);
    byte out[4] = {};
    // readSome copies the two bytes that are left, sets eof and stays good.
    in.readSome(out, 4);
    EXPECT_EQ(in.gcount(), 2u);
    EXPECT_TRUE(in.eof());
    EXPECT_TRUE(in.good());
    EXPECT_EQ(in.peek(), -1);
    // Offset 6 is one past the size of 5, so the seek fails.
    in.seekg(6);
    EXPECT_TRUE(in.fail());
}

}  // namespace
