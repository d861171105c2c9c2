/*
 * Tests the page codecs that Page_t::Create picks by page size. Encoding lays the data, the page
 * number, a CRC on small pages and an error-correction word into a raw page. Checking repairs one
 * flipped bit or raises PageCorrupted_t naming the expected page. Each codec keeps a page number
 * that encoding, decoding and comparing advance, and with masking on, reserved pages read as zeros
 * on stream decode and compare. Results must equal the bit-by-bit pageref layout at every level of
 * forms the processor runs.
 */
#include "usb/page/Page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bin/imemstream.h"
#include "bin/omemstream.h"
#include "usb/page/HeaderSignature.h"
#include "usb/page/Page2048.h"
#include "usb/page/Page512.h"
#include "usb/page/PageCorrupted.h"
#include "usb/support/PageForms.h"
#include "usb/support/PageReference.h"

namespace {

using usb::Page_t;
using Bytes = std::vector<std::uint8_t>;

// Page geometry under test; Raw is the data area plus the spare area.
struct Shape {
    unsigned pageShift;
    std::uint32_t spareSize;
    std::uint32_t tableOffset;
    std::uint32_t tableLength;
    std::uint32_t DataSize() const { return 1U << pageShift; }
    std::uint32_t Raw() const { return DataSize() + spareSize; }
    bool Large() const { return pageShift == 11; }
    // Spare bytes the error-correction word covers; the word itself follows them.
    std::uint32_t Covered() const { return spareSize - (Large() ? 4 : 2); }
};

// The last: 512 data bytes with a spare area smaller than the usual sixteen.
const Shape kShapes[] = {
    {8, 8, 512, 512}, {9, 16, 512, 512}, {11, 64, 2048, 2048}, {9, 8, 512, 512}};

// Only the data size, so the two 512-byte shapes share a name in messages.
std::string Name(const Shape& s) {
    return std::to_string(s.DataSize());
}

// Each call gives a new codec, whose page number starts at 0.
std::unique_ptr<Page_t> Codec(const Shape& s) {
    return Page_t::Create(s.pageShift, s.spareSize, s.tableOffset, s.tableLength);
}

Bytes RandomData(std::mt19937& rng, std::size_t n) {
    Bytes b(n);
    for (auto& x : b) {
        x = static_cast<std::uint8_t>(rng());
    }
    return b;
}

// An encoded raw page for page number `page` over the given data.
Bytes Encoded(const Shape& s, const Bytes& data, std::uint32_t page) {
    auto codec = Codec(s);
    codec->SetPageNumber(page);
    // Stale bytes from an earlier page, which the spare area must not keep.
    Bytes raw(s.Raw(), 0xA5);
    // A full page of data encodes all DataSize bytes.
    EXPECT_EQ(codec->EncodeFromMemory(data.data(), s.DataSize(), 0, raw.data()), s.DataSize());
    return raw;
}

// A new codec for each check, so page-number state never carries over; CheckPage may repair raw in
// place.
void Check(const Shape& s, Bytes& raw, std::uint32_t page) {
    auto codec = Codec(s);
    codec->SetPageNumber(page);
    codec->CheckPage(raw.data());
}

TEST(Page, CreatePicksTheCodecByPageSize) {
    // The 256-byte shape uses the same small-page codec as the 512-byte ones.
    EXPECT_NE(dynamic_cast<usb::Page512_t*>(Codec(kShapes[0]).get()), nullptr);
    EXPECT_NE(dynamic_cast<usb::Page512_t*>(Codec(kShapes[1]).get()), nullptr);
    EXPECT_NE(dynamic_cast<usb::Page2048_t*>(Codec(kShapes[2]).get()), nullptr);
    auto codec = Codec(kShapes[0]);
    // For this shape the reserved pages run from 2 up to, not including, 4, and a codec that has
    // read nothing reports its input as ended.
    EXPECT_EQ(codec->ReservedFirst(), 2U);
    EXPECT_EQ(codec->ReservedEnd(), 4U);
    EXPECT_TRUE(codec->InputEnded());
    // A table length of 100 against a table offset of 512 fails an assertion at creation.
    EXPECT_THROW(Page_t::Create(9, 16, 512, 100), glo::Assert_t);
}

// The codec's fast forms are bit-identical to the layout written out bit by bit, at every
// level of forms this processor runs.
TEST(Page, EncodingMatchesTheReferenceLayout) {
    std::mt19937 rng(1);
    pageforms::AtEveryLevel([&] {
        for (const Shape& s : kShapes) {
            for (int round = 0; round < 200; ++round) {
                Bytes data = RandomData(rng, s.DataSize());
                // Every fourth round starting at 1 uses a uniform page: all zeros when round mod 8
                // is 1, else all 0xFF.
                if (round % 4 == 1) {
                    std::fill(data.begin(), data.end(), round % 8 == 1 ? 0x00 : 0xFF);
                }
                // Page numbers span the full 24 bits.
                const std::uint32_t page = rng() % 0x1000000;
                Bytes want(s.Raw());
                std::copy(data.begin(), data.end(), want.begin());
                if (s.Large()) {
                    pageref::EncodeLarge(want.data(), s.DataSize(), s.spareSize, page);
                } else {
                    pageref::EncodeSmall(want.data(), s.DataSize(), s.spareSize, page);
                }
                // The codec's output must equal the reference byte for byte, spare area included.
                ASSERT_EQ(Encoded(s, data, page), want) << Name(s) << " round " << round;
            }
        }
    });
}

TEST(Page, WorkedExampleThroughTheCodec) {
    // Data byte 1 = 0x80 and an all-zero covered spare: the stored words of the examples.
    Bytes raw(528, 0);
    raw[1] = 0x80;
    // Through the codecs, the single bit gives the words of the PageEcc worked example: 0xC01F for
    // a small page, 0xC000001F for a large one.
    EXPECT_EQ(usb::Page512_t(9, 16, 512, 512).ComputeEccWord(raw.data()), 0xC01F);
    Bytes large(2112, 0);
    large[1] = 0x80;
    EXPECT_EQ(usb::Page2048_t(11, 64, 2048, 2048).ComputeEccWord(large.data()), 0xC000001FU);
}

// Every single flipped bit of the page is repaired (data and covered spare) or harmless
// (the stored word itself), and the page passes, at every level of forms.
TEST(Page, EverySingleBitFlipIsRepairedOrIgnored) {
    std::mt19937 rng(2);
    pageforms::AtEveryLevel([&] {
        for (const Shape& s : kShapes) {
            const std::uint32_t page = 0x12345;
            const Bytes good = Encoded(s, RandomData(rng, s.DataSize()), page);
            // For 512 + 16 that is 526 of the 528 bytes. The last two hold the stored word; a flip
            // there is left in place, so they are not compared.
            const std::uint32_t protectedBytes = s.DataSize() + s.Covered();
            // Every bit of the raw page, 4,224 of them for the 528-byte shape.
            for (std::uint32_t bit = 0; bit < s.Raw() * 8; ++bit) {
                Bytes raw = good;
                raw[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
                ASSERT_NO_THROW(Check(s, raw, page)) << Name(s) << " bit " << bit;
                ASSERT_TRUE(std::equal(raw.begin(), raw.begin() + protectedBytes, good.begin()))
                    << Name(s) << " bit " << bit;
            }
        }
    });
}

TEST(Page, TwoFlippedBitsRaisePageCorrupted) {
    std::mt19937 rng(3);
    for (const Shape& s : kShapes) {
        const std::uint32_t page = 77;
        const Bytes good = Encoded(s, RandomData(rng, s.DataSize()), page);
        // Both bits inside the data and the covered spare area, including neighbours.
        const std::uint32_t bits = (s.DataSize() + s.Covered()) * 8;
        for (int round = 0; round < 3000; ++round) {
            const std::uint32_t a = rng() % bits;
            // Every third round flips neighbouring bits. A random pick that hits a again moves 9
            // bits on, so exactly two bits always differ.
            std::uint32_t b = round % 3 == 0 ? (a + 1) % bits : rng() % bits;
            if (b == a) {
                b = (a + 9) % bits;
            }
            Bytes raw = good;
            raw[a / 8] ^= static_cast<std::uint8_t>(1U << (a % 8));
            raw[b / 8] ^= static_cast<std::uint8_t>(1U << (b % 8));
            try {
                Check(s, raw, page);
                FAIL() << Name(s) << " bits " << a << " and " << b << " passed";
            } catch (const usb::PageCorrupted_t& e) {
                // The exception carries the page number the check expected.
                ASSERT_EQ(e.Page(), page);
            }
        }
    }
}

// Three flipped bits of a large page (two data bits, one of the stored word) whose difference
// word has odd weight but names neither a data bit nor a covered spare bit: the page cannot be a
// one-bit error (that difference would name the bit, or be a single bit of the stored word), so it
// is refused rather than accepted with the wrong data.
TEST(Page, LargePageWhoseDifferenceNamesNoBitIsRefused) {
    std::mt19937 rng(6);
    const Shape s = kShapes[2];
    const Bytes good = Encoded(s, RandomData(rng, s.DataSize()), 40);
    // The codec is used only to recompute the word over the damaged page.
    usb::Page2048_t codec(s.pageShift, s.spareSize, s.tableOffset, s.tableLength);
    int found = 0;
    for (int round = 0; round < 20000 && found < 20; ++round) {
        Bytes raw = good;
        // Two data bits and one bit of the stored word.
        for (int k = 0; k < 2; ++k) {
            const std::uint32_t bit = rng() % (s.DataSize() * 8);
            raw[bit / 8] ^= static_cast<std::uint8_t>(1U << (bit % 8));
        }
        // The third flip lands in one of the four stored-word bytes.
        raw[s.Raw() - 4 + rng() % 4] ^= static_cast<std::uint8_t>(1U << (rng() % 8));
        // The stored word is read from the last four raw bytes, low byte first.
        const std::uint32_t stored = raw[s.Raw() - 4] | (raw[s.Raw() - 3] << 8) |
                                     (raw[s.Raw() - 2] << 16) |
                                     (static_cast<std::uint32_t>(raw[s.Raw() - 1]) << 24);
        const std::uint32_t x = codec.ComputeEccWord(raw.data()) ^ stored;
        // Dividing by 16 drops the bit and marker part of the code and leaves the byte address.
        // Large-page data starts at 0xC000000 and covered spare bytes at 0x6000000.
        const std::uint32_t at = x / 16;
        const bool namesABit = (at >= 0xC000000 && at - 0xC000000 < s.DataSize()) ||
                               (at >= 0x6000000 && at - 0x6000000 < s.Covered());
        // Zero and even-weight differences are skipped, and so are those pointing at a real bit,
        // leaving only the case under test.
        if (x == 0 || __builtin_popcount(x) % 2 == 0 || namesABit) {
            continue;
        }
        ++found;
        EXPECT_THROW(Check(s, raw, 40), usb::PageCorrupted_t) << "difference " << x;
    }
    // At least one such case must turn up among the 20,000 tries; otherwise the loop checked
    // nothing.
    EXPECT_GT(found, 0);
}

TEST(Page, FlipInTheStoredWordLeavesThePageUnchanged) {
    std::mt19937 rng(4);
    for (const Shape& s : kShapes) {
        const Bytes good = Encoded(s, RandomData(rng, s.DataSize()), 3);
        auto codec = Codec(s);
        codec->SetPageNumber(3);
        Bytes raw = good;
        // Flips bit 6 of the top byte of the stored word, outside every protected byte.
        raw[s.Raw() - 1] ^= 0x40;
        codec->Correct(raw.data());
        Bytes expected = good;
        expected[s.Raw() - 1] ^= 0x40;
        // Correct leaves that bit flipped: only the protected bytes are repaired.
        EXPECT_EQ(raw, expected) << Name(s);
        if (!s.Large()) {
            EXPECT_FALSE(codec->IsDamaged(raw.data()));  // the CRC still holds
        }
    }
}

TEST(Page, SmallPageWithFailedCrcButMatchingWordIsAcceptedUnchanged) {
    std::mt19937 rng(5);
    const Shape s = kShapes[1];
    Bytes raw = Encoded(s, RandomData(rng, s.DataSize()), 9);
    // Spoil the CRC, then store the word that matches the spoiled page.
    raw[s.DataSize() + s.spareSize - 4] ^= 0x5A;
    usb::Page512_t codec(s.pageShift, s.spareSize, s.tableOffset, s.tableLength);
    // The word is computed over the page after the CRC was spoiled (raw byte 524 for this shape),
    // so the CRC is the only part that disagrees.
    const std::uint16_t word = codec.ComputeEccWord(raw.data());
    raw[s.Raw() - 2] = static_cast<std::uint8_t>(word);
    raw[s.Raw() - 1] = static_cast<std::uint8_t>(word >> 8);
    ASSERT_TRUE(codec.IsDamaged(raw.data()));
    const Bytes before = raw;
    codec.SetPageNumber(9);
    // CheckPage accepts the page as it stands, although IsDamaged reports the spoiled CRC, because
    // the stored word matches.
    EXPECT_NO_THROW(codec.CheckPage(raw.data()));
    EXPECT_EQ(raw, before);
}

TEST(Page, ErasedPagePassesAndIsBlank) {
    for (const Shape& s : kShapes) {
        auto codec = Codec(s);
        Bytes raw(s.Raw(), 0xFF);
        codec->SetPageNumber(1234);
        EXPECT_NO_THROW(codec->CheckPage(raw.data())) << Name(s);
        bool blank = false;
        // For an erased page IsBlank returns the data size and sets blank.
        EXPECT_EQ(codec->IsBlank(raw.data(), blank), s.DataSize());
        EXPECT_TRUE(blank);
        // The check and the blank test together move the number on by exactly one, from 1234 to
        // 1235.
        EXPECT_EQ(codec->PageNumber(), 1235U);
        // One zero bit is a bit flip of an erased page; two are more than the code corrects.
        raw[s.Raw() - 1] = 0xFC;
        codec->IsBlank(raw.data(), blank);
        EXPECT_FALSE(blank);
    }
}

TEST(Page, HeaderPageIsAcceptedOnlyAtPageZero) {
    for (const Shape& s : kShapes) {
        // Filler of 0x33 after the signature, so the page would fail as an ordinary page.
        Bytes raw(s.Raw(), 0x33);
        std::memcpy(raw.data(), usb::HeaderSignature.data(), usb::HeaderSignature.size());
        Bytes copy = raw;
        EXPECT_NO_THROW(Check(s, copy, 0)) << Name(s);
        // Accepting the header page changes none of its bytes.
        EXPECT_EQ(copy, raw);
        EXPECT_THROW(Check(s, copy, 1), usb::PageCorrupted_t) << Name(s);
    }
}

TEST(Page, WrongStoredNumberNamesTheExpectedPage) {
    std::mt19937 rng(6);
    for (const Shape& s : kShapes) {
        Bytes raw = Encoded(s, RandomData(rng, s.DataSize()), 5);
        try {
            Check(s, raw, 6);
            FAIL() << Name(s);
        } catch (const usb::PageCorrupted_t& e) {
            EXPECT_EQ(e.Page(), 6U);
            // The message prints the expected page in uppercase hex without padding.
            EXPECT_STREQ(e.what(), "Data card is corrupted at page 0x6");
        }
    }
    EXPECT_STREQ(usb::PageCorrupted_t(GLO_HERE, 31).what(), "Data card is corrupted at page 0x1F");
    // Bound through the base class reference, what() still gives the page text.
    const usb::CardCorrupted_t& base = usb::PageCorrupted_t(GLO_HERE, 0xABCDEF);
    EXPECT_STREQ(base.what(), "Data card is corrupted at page 0xABCDEF");
}

TEST(Page, NumbersBeyondTwentyFourBitsStillCheck) {
    std::mt19937 rng(7);
    const Shape s = kShapes[1];
    // 0x1000005 needs 25 bits, and the check must still tell it from 0x1000006.
    Bytes raw = Encoded(s, RandomData(rng, s.DataSize()), 0x1000005);
    EXPECT_NO_THROW(Check(s, raw, 0x1000005));
    EXPECT_THROW(Check(s, raw, 0x1000006), usb::PageCorrupted_t);
}

TEST(Page, TooSmallSpareAreaIsNeitherWrittenNorChecked) {
    // With a 4-byte spare area, encoding leaves raw[512] at its 0x11 filler, and checking raises
    // nothing.
    auto codec = Page_t::Create(9, 4, 512, 512);
    Bytes raw(516, 0x11);
    const Bytes data(512, 0x22);
    codec->EncodeFromMemory(data.data(), 512, 0, raw.data());
    EXPECT_EQ(raw[512], 0x11);
    codec->SetPageNumber(40);
    EXPECT_NO_THROW(codec->CheckPage(raw.data()));
}

TEST(Page, EncodeFromStreamPadsTheLastPageAndThenEnds) {
    for (const Shape& s : kShapes) {
        Bytes input(100);
        for (std::size_t i = 0; i < input.size(); ++i) {
            input[i] = static_cast<std::uint8_t>(i + 1);
        }
        bin::imemstream in(input.data(), input.size());
        auto codec = Codec(s);
        codec->SetPageNumber(10);
        Bytes raw(s.Raw(), 0);
        // 100 input bytes still produce a full page: the rest of the data area is 0xFF, and the
        // count returned is the page size.
        EXPECT_EQ(codec->EncodeFromStream(in, raw.data()), s.DataSize());
        EXPECT_FALSE(codec->InputEnded());
        EXPECT_EQ(codec->PageNumber(), 11U);
        EXPECT_TRUE(std::equal(input.begin(), input.end(), raw.begin()));
        EXPECT_TRUE(std::all_of(raw.begin() + 100, raw.begin() + s.DataSize(),
                                [](std::uint8_t b) { return b == 0xFF; }));
        Bytes data(raw.begin(), raw.begin() + s.DataSize());
        // The padded page must encode exactly like a memory-encoded page of the same bytes at page
        // 10.
        EXPECT_EQ(raw, Encoded(s, data, 10)) << Name(s);

        // Once the stream is empty, the call returns 0, marks the input as ended and leaves the
        // number at 11.
        EXPECT_EQ(codec->EncodeFromStream(in, raw.data()), 0U);
        EXPECT_TRUE(codec->InputEnded());
        EXPECT_EQ(codec->PageNumber(), 11U);
    }
}

TEST(Page, FailedStreamRaises) {
    const Shape s = kShapes[1];
    auto codec = Codec(s);
    Bytes input(1000, 1);
    Bytes raw(s.Raw());
    bin::imemstream in(input.data(), input.size());
    // The stream is failed before any read; both encoding and comparing must turn that into
    // glo::Exception_t.
    in.setstate(bin::istream::failbit);
    EXPECT_THROW(codec->EncodeFromStream(in, raw.data()), glo::Exception_t);
    bool equal = false;
    EXPECT_THROW(codec->CompareWithStream(in, raw.data(), equal), glo::Exception_t);
}

TEST(Page, EncodeFromMemoryPlacesTheBytesAtTheOffset) {
    const Shape s = kShapes[1];
    auto codec = Codec(s);
    const Bytes source(600, 0x5C);
    // Stale bytes from an earlier page, which the spare area must not keep.
    Bytes raw(s.Raw(), 0xA5);
    // From offset 500 only 12 bytes fit in the 512-byte data area. The bytes before the offset
    // become 0xFF, and the number moves from 0 to 1.
    EXPECT_EQ(codec->EncodeFromMemory(source.data(), 600, 500, raw.data()), 12U);
    EXPECT_EQ(raw[499], 0xFF);
    EXPECT_EQ(raw[500], 0x5C);
    EXPECT_EQ(raw[511], 0x5C);
    EXPECT_EQ(codec->PageNumber(), 1U);
    // A zero-length call writes nothing, ends the input and leaves the number at 1.
    EXPECT_EQ(codec->EncodeFromMemory(source.data(), 0, 0, raw.data()), 0U);
    EXPECT_TRUE(codec->InputEnded());
    EXPECT_EQ(codec->PageNumber(), 1U);
}

TEST(Page, DecodeRepairsAndMasksTheReservedPages) {
    std::mt19937 rng(8);
    for (const Shape& s : kShapes) {
        const Bytes data = RandomData(rng, s.DataSize());
        auto codec = Codec(s);
        const std::uint32_t first = codec->ReservedFirst();

        // A page at the start of the reserved range, with one bit flipped.
        Bytes raw = Encoded(s, data, first);
        // Byte 17 lies in the data area of every shape, so the flip must be repaired before the
        // bytes are written out.
        raw[17] ^= 0x04;
        // Prefilled with 0xEE, so the comparison shows that every byte was written.
        Bytes out(s.DataSize(), 0xEE);
        bin::omemstream os(out.data());
        codec->SetPageNumber(first);
        EXPECT_EQ(codec->DecodeToStream(os, raw.data()), s.DataSize());
        EXPECT_EQ(out, data) << Name(s);

        codec->SetMaskReserved(true);
        codec->SetPageNumber(first);
        raw = Encoded(s, data, first);
        bin::omemstream masked(out.data());
        codec->DecodeToStream(masked, raw.data());
        // Masking writes zeros for a reserved page but still advances the number.
        EXPECT_EQ(out, Bytes(s.DataSize(), 0)) << Name(s);
        EXPECT_EQ(codec->PageNumber(), first + 1);

        // Memory decoding never masks.
        raw = Encoded(s, data, first);
        codec->SetPageNumber(first);
        Bytes part(10);
        EXPECT_EQ(codec->DecodeToMemory(part.data(), 10, 3, raw.data()), 10U);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), data.begin() + 3));
        codec->SetPageNumber(first);
        // Only 4 bytes remain past offset DataSize − 4, so 4 is returned.
        EXPECT_EQ(codec->DecodeToMemory(part.data(), 10, s.DataSize() - 4, raw.data()), 4U);

        bool blank = false;
        codec->SetPageNumber(first);
        // With masking on, a reserved page counts as blank whatever its data; at ReservedEnd the
        // same page is not blank.
        codec->IsBlank(raw.data(), blank);
        EXPECT_TRUE(blank);
        codec->SetPageNumber(codec->ReservedEnd());
        codec->IsBlank(raw.data(), blank);
        EXPECT_FALSE(blank);
    }
}

TEST(Page, CompareWithStream) {
    std::mt19937 rng(9);
    const Shape s = kShapes[2];
    const Bytes data = RandomData(rng, s.DataSize());
    auto codec = Codec(s);
    struct Case {
        const char* name;
        Bytes stream;
        bool equal;
    };
    Bytes differs = data;
    differs[2000] ^= 1;
    Bytes shorter(data.begin(), data.begin() + 300);
    Bytes shorterDiffers = shorter;
    shorterDiffers[0] ^= 1;
    const Case cases[] = {{"same", data, true},
                          {"one byte differs", differs, false},
                          {"short stream compares its own bytes", shorter, true},
                          {"short stream differs", shorterDiffers, false}};
    // Even the 300-byte streams return the full data size and compare only the bytes they hold.
    for (const Case& c : cases) {
        // Each row gets a freshly encoded page at number 4, since each compare advances the
        // number.
        Bytes raw = Encoded(s, data, 4);
        codec->SetPageNumber(4);
        bin::imemstream in(c.stream.data(), c.stream.size());
        // Starts as the opposite of the expected answer, so a call that fails to set it is caught.
        bool equal = !c.equal;
        EXPECT_EQ(codec->CompareWithStream(in, raw.data(), equal), s.DataSize()) << c.name;
        EXPECT_EQ(equal, c.equal) << c.name;
        EXPECT_EQ(codec->PageNumber(), 5U) << c.name;

        // The stream is used up now: nothing compared, equal stays true.
        Bytes again = Encoded(s, data, 5);
        EXPECT_EQ(codec->CompareWithStream(in, again.data(), equal), 0U) << c.name;
        // This holds even in the rows where the first call left it false, so an empty comparison
        // sets equal to true.
        EXPECT_TRUE(equal);
    }
}

TEST(Page, CompareMasksTheReservedPages) {
    const Shape s = kShapes[1];
    auto codec = Codec(s);
    codec->SetMaskReserved(true);
    const std::uint32_t first = codec->ReservedFirst();
    // Data of 0x77 at the first reserved page compares equal to a stream of zeros, because masking
    // makes it read as zeros.
    Bytes raw = Encoded(s, Bytes(s.DataSize(), 0x77), first);
    const Bytes zeros(s.DataSize(), 0);
    bin::imemstream in(zeros.data(), zeros.size());
    codec->SetPageNumber(first);
    bool equal = false;
    codec->CompareWithStream(in, raw.data(), equal);
    EXPECT_TRUE(equal);
}

}  // namespace
