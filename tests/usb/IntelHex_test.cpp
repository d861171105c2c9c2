/*
 * Tests ReadIntelHex, which parses Intel HEX text into segments ordered by address and merges
 * adjacent data records into runs of at most 1023 bytes. It also tests ReadIntelHexFile, which
 * reads such a file from disk. Records must lie inside the loadable RAM ranges. Every refusal is a
 * HexError_t that carries the path, the line and a reason, and its what() starts with "path:line:
 * ".
 */
#include "usb/firmware/IntelHex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using usb::firmware::HexError_t;
using usb::firmware::ReadIntelHex;
using usb::firmware::Segment_t;

// One record line with its checksum made right (or off by `spoil`).
std::string Record(std::uint8_t type, std::uint16_t address, const std::vector<std::uint8_t>& data,
                   int spoil = 0) {
    // Byte count, big-endian address and record type come first, the order the format lays a
    // record out in.
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()),
                                       static_cast<std::uint8_t>(address >> 8),
                                       static_cast<std::uint8_t>(address), type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (const auto b : bytes) {
        sum += b;
    }
    // The checksum is the two's complement of the byte sum, so the whole record sums to zero;
    // spoil moves it off by that much. For Record(0, 0, Count(4)) the sum is 4 + 0 + 1 + 2 + 3 =
    // 0x0A and the checksum is 0xF6.
    bytes.push_back(static_cast<std::uint8_t>(0U - sum + static_cast<unsigned>(spoil)));
    std::string line = ":";
    // Room for two hex digits and the terminating null.
    char hex[3];
    for (const auto b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X", b);
        line += hex;
    }
    return line + "\n";
}

const std::string kEnd = ":00000001FF\n";

std::vector<std::uint8_t> Count(std::size_t n, std::uint8_t from = 0) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Values wrap past 0xFF; in the merge test each record therefore starts with its own
        // index.
        v[i] = static_cast<std::uint8_t>(from + i);
    }
    return v;
}

TEST(IntelHex, KnownRecordsAndTheEndOfFileRecord) {
    // The end-of-file record every HEX writer ends with, and a data record checked by hand:
    // 03 + 00 + 30 + 00 + 02 + 33 + 7A = 0xE2, two's complement 0x1E.
    const auto segments = ReadIntelHex(":0300300002337A1E\r\n" + kEnd, "a.hex");
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].Address, 0x30);
    EXPECT_EQ(segments[0].Bytes, (std::vector<std::uint8_t>{0x02, 0x33, 0x7A}));
}

TEST(IntelHex, AdjacentRecordsMergeIntoSegmentsOfAtMost1023Bytes) {
    std::string text;
    // 2,084 bytes from 0x0100 in 16-byte records, given out of order; then a gap; then the
    // scratch RAM, which never merges with the main RAM.
    for (int i = 130; i >= 0; --i) {
        // 130 full records plus one of 4 bytes make 130 × 16 + 4 = 2,084 bytes, ending at 0x924.
        // They must split as 1023 + 1023 + 38.
        text += Record(0, static_cast<std::uint16_t>(0x100 + 16 * i),
                       Count(i == 130 ? 4 : 16, static_cast<std::uint8_t>(i)));
    }
    // Ends exactly at 0x4000, so its last byte 0x3FFF is accepted; the refused case that starts at
    // 0x3FFE runs two bytes past it.
    text += Record(0, 0x3FFC, Count(4));
    text += Record(0, 0xE000, Count(8));
    text += kEnd;
    const auto segments = ReadIntelHex(text, "big.hex");
    std::vector<std::pair<unsigned, std::size_t>> shape;
    for (const Segment_t& s : segments) {
        shape.emplace_back(s.Address, s.Bytes.size());
    }
    EXPECT_EQ(
        shape,
        (std::vector<std::pair<unsigned, std::size_t>>{
            {0x100, 1023}, {0x100 + 1023, 1023}, {0x100 + 2046, 38}, {0x3FFC, 4}, {0xE000, 8}}));
    EXPECT_EQ(segments[0].Bytes[16], 1);  // the second record's first byte
}

// Every refusal names the file, the line and the reason.
TEST(IntelHex, BadFilesAreRefusedWithFileLineAndReason) {
    // Nineteen characters before the newline: the colon and nine bytes written as 18 digits.
    const std::string good = Record(0, 0, Count(4));
    struct Case_t {
        const char* name;
        std::string text;
        std::uint32_t line;
        const char* reason;
    } cases[] = {
        {"checksum", good + Record(0, 4, Count(4), 1) + kEnd, 2, "checksum mismatch"},
        {"record type", good + Record(4, 0, {0, 0}) + kEnd, 2, "record type 4 is not supported"},
        {"outside RAM", Record(0, 0x3FFE, Count(4)) + kEnd, 1, "outside the chip's loadable RAM"},
        {"between the RAMs", Record(0, 0xE1FF, Count(2)) + kEnd, 1, "outside"},
        {"truncated line", good + good.substr(0, 15) + "\n" + kEnd, 2,
         "does not match its byte count"},
        {"odd digits", ":0000000\n" + kEnd, 1, "odd number of hex digits"},
        {"not hex", ":0G00000000\n" + kEnd, 1, "not a hex digit"},
        {"no colon", "0000000000\n" + kEnd, 1, "must begin with ':'"},
        {"no end", good, 1, "no end-of-file record"},
        {"after the end", kEnd + good, 2, "after the end-of-file record"},
        {"written twice", good + Record(0, 2, Count(4)) + kEnd, 2, "already written on line 1"},
        {"empty", "", 0, "no end-of-file record"},
    };
    for (const Case_t& c : cases) {
        try {
            ReadIntelHex(c.text, "fw.hex");
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const HexError_t& e) {
            EXPECT_EQ(e.Path(), "fw.hex") << c.name;
            EXPECT_EQ(e.HexLine(), c.line) << c.name;
            EXPECT_NE(e.Reason().find(c.reason), std::string::npos) << c.name << ": " << e.what();
            // rfind at position 0 tests that what() begins with the path and line prefix.
            EXPECT_EQ(std::string(e.what()).rfind("fw.hex:" + std::to_string(c.line) + ": ", 0), 0u)
                << e.what();
        }
    }
}

TEST(IntelHex, OnlyRegularFilesOfSaneSizeAreRead) {
    const std::string dir = ::testing::TempDir();
    const std::string path = dir + "/ok.hex";
    // The temporary stream is flushed and closed at the end of this statement, before the read.
    std::ofstream(path) << Record(0, 0, Count(3)) << kEnd;
    EXPECT_EQ(usb::firmware::ReadIntelHexFile(path).size(), 1u);
    const std::string big = dir + "/big.hex";
    // One byte over kMaxHexFileSize, all of it newlines.
    std::ofstream(big) << std::string(usb::firmware::kMaxHexFileSize + 1, '\n');
    // A directory, an oversized file and a missing path must each throw HexError_t.
    for (const std::string& bad : {dir, big, dir + "/missing.hex"}) {
        EXPECT_THROW(usb::firmware::ReadIntelHexFile(bad), HexError_t) << bad;
    }
}

}  // namespace
