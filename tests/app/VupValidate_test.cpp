// The validation pass over bytes in memory: every rejection for its condition, the order
// of the checks, and the files it must accept.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VupImage.h"
#include "VupRecords.h"
#include "app/VupBadFile.h"
#include "app/VupReader.h"

namespace {

using vuptest::VupImage_t;
using Bytes = std::vector<std::uint8_t>;

// The message of the rejection, or "" when the bytes are accepted: the same whether the
// reader walks them in memory or streams them through its buffer.
std::string ValidateMessage(const Bytes& b) {
    std::string inMemory;
    try {
        app::VupReader_t(b.data(), b.size()).Validate();
    } catch (const app::BadVupFile_t& e) {
        inMemory = e.what();
    }
    std::string streamed;
    try {
        vuptest::MemorySource_t source(b);
        app::VupReader_t(source).Validate();
    } catch (const app::BadVupFile_t& e) {
        streamed = e.what();
    }
    EXPECT_EQ(inMemory, streamed);
    return inMemory;
}

Bytes Str(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

struct Case_t {
    const char* name;
    Bytes bytes;
    const char* message;
};

TEST(VupValidate, RejectsEachMalformationWithItsMessage) {
    const Case_t cases[] = {
        {"empty", {}, "Not enough header data"},
        {"five magic bytes", Str("VELMO"), "Not enough header data"},
        {"wrong magic", Str("VELMOX\x64"), "Invalid header"},
        {"wrong magic beats short", Str("velmor"), "Invalid header"},
        {"magic only", Str("VELMOR"), "Premature end of file"},
        {"half a version", Str("VELMOR\x64"), "Premature end of file"},
        {"version 101", VupImage_t().Raw(Str("VELMOR")).Field(101).bytes, "Invalid format version"},
        {"version big-endian 100", VupImage_t().Raw(Str("VELMOR")).Raw({0, 0x64}).bytes,
         "Invalid format version"},
        {"stray byte after header", VupImage_t::Valid().Raw({0x06}).bytes, "Invalid file length"},
        {"stray byte after record", VupImage_t::Valid().Record(6, Str("ab")).Raw({1}).bytes,
         "Invalid file length"},
        {"type without length", VupImage_t::Valid().Field(6).bytes, "Premature end of file"},
        {"type and half a length", VupImage_t::Valid().Field(6).Raw({3}).bytes,
         "Premature end of file"},
        {"data past the end", VupImage_t::Valid().Field(6).Field(5).Raw({1, 2, 3, 4}).bytes,
         "Invalid data"},
        {"padding past the end", VupImage_t::Valid().Field(2).Field(1).bytes, "Invalid data"},
        {"checksum data past the end", VupImage_t::Valid().Field(1).Field(1).bytes, "Invalid data"},
        {"checksum of length 0", VupImage_t::Valid().Field(1).Field(0).bytes, "Invalid record"},
        // The first byte would be right; the length is still wrong.
        {"checksum of length 2",
         [] {
             auto v = VupImage_t::Valid();
             v.Field(1).Field(2);
             return v.Raw({static_cast<std::uint8_t>(0x100 - v.sum), 0}).bytes;
         }(),
         "Invalid record"},
        {"wrong checksum", VupImage_t::Valid().Record(7, Str("data")).Checksum(1).bytes,
         "Invalid checksum"},
        // Padding data is outside the sum, but its type and length are inside it.
        {"padding header not summed",
         [] {
             // A checksum byte computed as if the padding header were left out.
             auto w = VupImage_t::Valid().Record(6, Str("x"));
             const std::uint8_t fix = static_cast<std::uint8_t>(0x100 - w.sum - 2);
             w.Field(2).Field(0).Field(1).Field(1).Raw({fix});
             return w.bytes;
         }(),
         "Invalid checksum"},
        // The first failure wins: a bad checksum before a stray byte.
        {"checksum before stray byte",
         VupImage_t::Valid().Record(6, Str("abc")).Checksum(3).Raw({9}).bytes, "Invalid checksum"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValidateMessage(c.bytes), c.message) << c.name;
    }
}

TEST(VupValidate, AcceptsSoundFiles) {
    const Case_t cases[] = {
        {"header only", VupImage_t::Valid().bytes, ""},
        {"checksum and end record", VupImage_t::Valid().Checksum().End().bytes, ""},
        {"no checksum at all", VupImage_t::Valid().Record(6, Str("free")).bytes, ""},
        {"uncovered bytes after the last checksum",
         VupImage_t::Valid().Checksum().Record(9, Str("tail")).bytes, ""},
        {"non-zero padding does not disturb the sum",
         VupImage_t::Valid().Record(2, Bytes{0xFF, 0x13, 0x77}).Checksum().bytes, ""},
        {"end record of type 0 is an ordinary record",
         VupImage_t::Valid().Record(0, Str("zz")).Checksum().bytes, ""},
        {"whole records after the end record",
         VupImage_t::Valid().Checksum().End().Record(6, Str("more")).Checksum().bytes, ""},
        {"every bookkeeping type summed",
         VupImage_t::Valid()
             .Record(3, Str("ninebytes"))
             .Record(4, Str("dropped"))
             .Record(5, Str("(c)"))
             .Record(65535, Bytes{7})
             .Checksum()
             .Checksum()
             .bytes,
         ""},
        {"largest record", VupImage_t::Valid().Record(6, Bytes(65535, 0xAB)).Checksum().bytes, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ValidateMessage(c.bytes), c.message) << c.name;
    }
}

}  // namespace
