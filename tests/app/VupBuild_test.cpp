// Repackaging over inputs in memory: the leading block byte for byte, what is copied and
// what is dropped, the rejections that only repackaging makes, and outputs that validate.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VupImage.h"
#include "VupRecords.h"
#include "app/VupBadFile.h"
#include "app/VupBuildFacts.h"
#include "app/VupBuilder.h"
#include "app/VupGenerator.h"
#include "app/VupReader.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vuptest::MemorySink_t;
using vuptest::VupImage_t;

// The bytes of the string, without a terminating zero.
Bytes Str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Every input goes through one builder into one sink, and Finish runs after the last input; a
// BadVupFile_t thrown by the builder passes to the caller.
Bytes Build(const std::vector<Bytes>& inputs) {
    MemorySink_t sink;
    app::VupWriter_t writer(sink);
    app::VupBuilder_t builder(writer);
    for (const auto& in : inputs) {
        builder.AddInput(in.data(), in.size());
    }
    builder.Finish();
    return sink.bytes;
}

// Empty on success, otherwise the message of the BadVupFile_t; any other exception passes through.
std::string BuildMessage(const Bytes& input) {
    try {
        Build({input});
        return "";
    } catch (const app::BadVupFile_t& e) {
        return e.what();
    }
}

void ExpectValid(const Bytes& b) {
    EXPECT_NO_THROW(app::VupReader_t(b.data(), b.size()).Validate());
}

// maxRecordData caps each generated record at 3000 data bytes, and end chooses whether the file
// closes with an end record.
Bytes Generated(std::uint64_t seed, std::uint64_t size, bool end) {
    MemorySink_t sink;
    app::VupWriter_t writer(sink);
    app::vup::GeneratorOptions_t o;
    o.seed = seed;
    o.size = size;
    o.endRecord = end;
    o.maxRecordData = 3000;
    app::vup::Generate(o, writer);
    return sink.bytes;
}

TEST(VupBuild, NoInputsGiveTheLeadingBlockAndTheEndRecord) {
    const Bytes out = Build({});
    // 4105 is the 4101-byte leading block plus the 4-byte end record at 4101.
    ASSERT_EQ(out.size(), 4105u);
    ExpectValid(out);
    auto at = [&](std::size_t off, std::initializer_list<std::uint8_t> b) {
        return Bytes(out.begin() + static_cast<std::ptrdiff_t>(off),
                     out.begin() + static_cast<std::ptrdiff_t>(off + b.size())) == Bytes(b);
    };
    auto zeros = [&](std::size_t from, std::size_t to) {
        return std::all_of(out.begin() + static_cast<std::ptrdiff_t>(from),
                           out.begin() + static_cast<std::ptrdiff_t>(to),
                           [](std::uint8_t x) { return x == 0; });
    };
    // Records are a two-byte little-endian type, a two-byte little-endian length, then the data.
    // The record at 8 is a checksum of length 1, so its data byte is 12.
    EXPECT_TRUE(at(0, {'V', 'E', 'L', 'M', 'O', 'R', 0x64, 0x00, 1, 0, 1, 0}));
    // Type 2 with length 21 fills bytes 17 to 37 with zeros.
    EXPECT_TRUE(at(13, {2, 0, 0x15, 0}));
    EXPECT_TRUE(zeros(17, 38));
    EXPECT_TRUE(at(38, {3, 0, 9, 0}));
    const auto& id = app::vup::BuildIdentifier();
    EXPECT_TRUE(std::equal(id.begin(), id.end(), out.begin() + 42));
    EXPECT_TRUE(at(51, {5, 0, 0x37, 0}));
    const std::string& copyright = app::vup::CopyrightText();
    ASSERT_EQ(copyright.size(), 55u);
    EXPECT_EQ(std::string(out.begin() + 55, out.begin() + 110), copyright);
    EXPECT_TRUE(at(110, {1, 0, 1, 0}));
    // Type 2 with length 3977 pads bytes 119 to 4095 with zeros, so the next checksum record
    // starts exactly at 4096.
    EXPECT_TRUE(at(115, {2, 0, 0x89, 0x0F}));
    EXPECT_TRUE(zeros(119, 4096));
    EXPECT_TRUE(at(4096, {1, 0, 1, 0}));
    EXPECT_TRUE(at(4101, {0xFF, 0xFF, 0, 0}));
    // Each checksum record closes a span that sums to zero.
    for (auto [from, to] : {std::pair{0, 13}, {13, 115}, {115, 4101}}) {
        std::uint8_t s = 0;
        for (int i = from; i < to; ++i) {
            if (!(i >= 17 && i < 38) && !(i >= 119 && i < 4096)) {
                s = static_cast<std::uint8_t>(s + out[static_cast<std::size_t>(i)]);
            }
        }
        EXPECT_EQ(s, 0) << from;
    }
}

TEST(VupBuild, HeaderOnlyInputAddsJustAChecksumRecord) {
    const Bytes out = Build({VupImage_t::Valid().bytes});
    // The header alone adds five bytes: a checksum record of length 1 just before the end record.
    ASSERT_EQ(out.size(), 4105u + 5u);
    EXPECT_EQ(Bytes(out.begin() + 4101, out.begin() + 4105), (Bytes{1, 0, 1, 0}));
    ExpectValid(out);
}

TEST(VupBuild, CopiesContentAndCopyrightDropsBookkeeping) {
    // Input a mixes records that must be copied (6, 5, 65534) with bookkeeping (3, 2, 4, its
    // checksums and end record). Input b ends with a type-0 record of empty data.
    const Bytes a = VupImage_t::Valid()
                        .Record(3, Str("otherid!!"))
                        .Record(6, Str("first"))
                        .Record(2, Bytes{9, 9, 9})
                        .Record(5, Str("(c) input"))
                        .Checksum()
                        .Record(4, Str("drop me"))
                        .Record(65534, Str("last type"))
                        .Checksum()
                        .End()
                        .bytes;
    const Bytes b = VupImage_t::Valid().Record(0x1234, Str("second")).Record(0, Bytes{}).bytes;
    const Bytes out = Build({a, b});
    ExpectValid(out);

    std::vector<std::pair<std::uint16_t, std::string>> got;
    for (const auto& r : vuptest::Records(out)) {
        // Only records after the leading block are collected, checksum records left out.
        if (r.offset >= 4101 && r.type != 1) {
            got.emplace_back(r.type, std::string(r.data.begin(), r.data.end()));
        }
        // Every type-2 record in the output is zero-filled, so a's {9, 9, 9} is not carried over.
        if (r.type == 2) {
            EXPECT_TRUE(std::all_of(r.data.begin(), r.data.end(), [](auto x) { return x == 0; }));
        }
        if (r.type == 3) {
            // The only type-3 record is the leading block's, so a's identifier is dropped.
            EXPECT_EQ(r.offset, 38u);
        }
        EXPECT_NE(r.type, 4);
    }
    // Type 0 from b does not appear; the output closes with a single type-65535 end record.
    const std::vector<std::pair<std::uint16_t, std::string>> want = {
        {6, "first"}, {5, "(c) input"}, {65534, "last type"}, {0x1234, "second"}, {65535, ""}};
    EXPECT_EQ(got, want);
    // One checksum record per input after the leading block, then the end record.
    const auto recs = vuptest::Records(out);
    // There are 7 leading-block records (indices 0 to 6), then a's three kept records and one
    // checksum, b's record and one checksum, then the end record, for 14 in all.
    ASSERT_EQ(recs.size(), 14u);
    EXPECT_EQ(recs[6].offset, 4096u);  // the leading block's last checksum record
    EXPECT_EQ(recs[10].type, 1);       // closes input a
    EXPECT_EQ(recs[12].type, 1);       // closes input b
}

TEST(VupBuild, EveryOutputStartsWithTheSameBlockAndValidates) {
    const Bytes empty = Build({});
    const std::vector<std::vector<Bytes>> mixes = {
        {Generated(1, 100000, true)},
        {Generated(2, 17, true), Generated(3, 5000, false), VupImage_t::Valid().bytes},
        {Generated(4, 250000, false), Generated(5, 123457, true), Generated(6, 13, false)},
    };
    for (const auto& inputs : mixes) {
        const Bytes out = Build(inputs);
        ExpectValid(out);
        // The first 4101 bytes never depend on the inputs.
        EXPECT_TRUE(std::equal(empty.begin(), empty.begin() + 4101, out.begin()));
        for (const auto& r : vuptest::Records(out)) {
            // Type 4 is never written, and type 3 appears only at offset 38.
            EXPECT_TRUE(r.type != 4 && (r.type != 3 || r.offset == 38)) << r.offset;
        }
    }
}

TEST(VupBuild, RejectsMalformedInputs) {
    const struct {
        const char* name;
        Bytes input;
        const char* message;
    } cases[] = {
        {"short header", Str("VELM"), "Not enough header data"},
        {"wrong version", VupImage_t().Raw(Str("VELMOR")).Field(99).bytes,
         "Invalid format version"},
        {"stray byte", VupImage_t::Valid().Record(6, Str("x")).Raw({0}).bytes,
         "Invalid file length"},
        {"type without length", VupImage_t::Valid().Field(6).bytes, "Premature end of file"},
        {"data past end", VupImage_t::Valid().Field(6).Field(2).Raw({0}).bytes, "Invalid data"},
        {"byte after end record", VupImage_t::Valid().End().Raw({0}).bytes, "Invalid file length"},
        // Validate would accept this one: the trailing bytes form a whole record.
        {"record after end record", VupImage_t::Valid().End().Record(6, Str("y")).bytes,
         "Invalid file length"},
        {"record after type-0 end", VupImage_t::Valid().Record(0, Str("e")).Field(6).Field(0).bytes,
         "Invalid file length"},
        {"end record data past end", VupImage_t::Valid().Field(0xFFFF).Field(3).bytes,
         "Invalid data"},
        {"checksum length 2", VupImage_t::Valid().Field(1).Field(2).Raw({0, 0}).bytes,
         "Invalid record"},
        {"wrong checksum", VupImage_t::Valid().Record(6, Str("z")).Checksum(7).bytes,
         "Invalid checksum"},
        {"checksum wrong behind dropped record",
         VupImage_t::Valid().Record(4, Str("q")).Checksum(1).bytes, "Invalid checksum"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildMessage(c.input), c.message) << c.name;
    }
    const Bytes afterEnd = VupImage_t::Valid().End().Record(6, Str("y")).bytes;
    // These bytes, rejected above as "record after end record", pass Validate.
    ExpectValid(afterEnd);
}

}  // namespace

// Streamed through the reader's buffer, a file several fills long has records straddling
// every fill boundary: the output and each rejection must be those of the walk in memory.
TEST(VupBuild, StreamedInputsMatchTheWalkInMemory) {
    using app::vup::Malformation_t;
    // Three full fills plus 12345 bytes, so reading the whole file takes four fills.
    const std::uint64_t size = 3 * app::VupReader_t::kFillSize + 12345;
    for (const Malformation_t m :
         {Malformation_t::None, Malformation_t::Checksum, Malformation_t::StrayByte,
          Malformation_t::TruncatedData, Malformation_t::AfterEnd}) {
        MemorySink_t sink;
        app::VupWriter_t writer(sink);
        app::vup::GeneratorOptions_t o;
        // A different seed for each malformation makes each case a different file.
        o.seed = 7 + static_cast<std::uint64_t>(m);
        o.size = size;
        o.malformation = m;
        app::vup::Generate(o, writer);
        const Bytes& input = sink.bytes;

        std::string inMemory;
        Bytes fromMemory;
        // The walk in memory gives either the output bytes or the rejection message to compare
        // against.
        try {
            fromMemory = Build({input});
        } catch (const app::BadVupFile_t& e) {
            inMemory = e.what();
        }
        std::string streamed;
        MemorySink_t out;
        vuptest::MemorySource_t source(input);
        // The same file goes through a VupReader_t over a source, so records cross fill
        // boundaries.
        try {
            app::VupWriter_t w(out);
            app::VupBuilder_t builder(w);
            app::VupReader_t reader(source);
            builder.AddInput(reader);
            builder.Finish();
        } catch (const app::BadVupFile_t& e) {
            streamed = e.what();
        }
        EXPECT_EQ(streamed, inMemory) << static_cast<int>(m);
        // Every case, the rejected ones included, reads the source exactly four times.
        EXPECT_EQ(source.reads, 4u) << static_cast<int>(m);
        if (m == Malformation_t::None) {
            EXPECT_EQ(out.bytes, fromMemory);
            // A new source is needed because the first one has been read to its end.
            vuptest::MemorySource_t again(input);
            EXPECT_NO_THROW(app::VupReader_t(again).Validate());
        }
    }
}
