/*
 * Tests RawCard_t, which reads and writes card bytes at arbitrary addresses through page transfers
 * on a programmer. Most tests run on a simulated bench with one programmer and a fresh card. They
 * check round trips, partial pages, corrupted pages and misaligned page addresses. One test
 * instead scripts a recording driver's answers in order, so that it returns a valid page holding
 * the wrong data. TransferUnitFor maps a raw page size and a programmer speed to the transfer
 * length used.
 */
#include "usb/card/RawCard.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "thr/Event.h"
#include "usb/Exception.h"
#include "usb/SimBenchFixture.h"
#include "usb/card/CardGeometry.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/ProgrammerList.h"
#include "usb/page/PageCorrupted.h"
#include "usb/sim/CardFile.h"
#include "usb/support/RecordingDriver.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Produces the bytes start, start+1, and so on, wrapping past 255, so any run of up to 256 bytes
// has no repeated value and a shifted read shows up.
Bytes Counting(std::size_t n, std::uint8_t start = 1) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), start);
    return b;
}

TEST(RawCardUnit, TransferUnits) {
    struct Case {
        std::uint32_t raw;
        bool highSpeed;
        std::uint32_t unit;
    };
    // For raw page sizes 264, 528 and 2112, high-speed gives 520, 528 and 2112, and the other kind
    // gives 320, 576 and 2112; only 2112 is the same for both.
    for (const Case c : {Case{264, true, 520}, Case{528, true, 528}, Case{2112, true, 2112},
                         Case{264, false, 320}, Case{528, false, 576}, Case{2112, false, 2112}}) {
        EXPECT_EQ(usb::RawCard_t::TransferUnitFor(c.raw, c.highSpeed), c.unit)
            << c.raw << (c.highSpeed ? " high-speed" : "");
    }
}

class RawCard : public usbtest::SimBenchFixture {
protected:
    // The geometry is looked up from the maker and device codes. The round-trip cases show that
    // the description alone changes the transfer unit the card gets.
    void Open(std::uint8_t maker, std::uint8_t device,
              const std::string& description = "Test HS Card Programmer Software Version 1.0") {
        AttachProgrammer(0, description);
        InsertNewCard(0, "card", maker, device);
        geometry = *usb::FindGeometry(maker, device);
        programmer = OpenProgrammer(0);
        card = std::make_unique<usb::RawCard_t>(*programmer, geometry, geometry.ReadMode != 0);
    }
    usb::CardGeometry_t geometry;
    std::unique_ptr<usb::DataCardDevice_t> programmer;
    std::unique_ptr<usb::RawCard_t> card;
};

TEST_F(RawCard, ReadBytesSpansPages) {
    Open(0x98, 0x75);
    const Bytes data = Counting(1024);
    EXPECT_EQ(card->WriteBytes(512, data.data(), 1024), 1024U);
    Bytes out(400);
    // With 512-byte pages, address 700 is offset 188 of page 1. The read takes 324 bytes from
    // there, then 76 from page 2, all inside the 1024 bytes written from 512.
    EXPECT_EQ(card->ReadBytes(700, out.data(), 400), 400U);
    // Bytes 188..511 of page 1, then 0..75 of page 2.
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 188));
    EXPECT_TRUE(ViolationsOf("card").empty());
}

TEST_F(RawCard, PartialWriteFillsThePageWithErasedBytes) {
    Open(0x98, 0x75);
    const Bytes data = Counting(10);
    // Ten bytes go into the middle of the page at 16384. Bytes 99 and 110, on either side of them,
    // must read back as erased 0xFF.
    card->WriteBytes(16384 + 100, data.data(), 10);
    Bytes out(512);
    card->ReadBytes(16384, out.data(), 512);
    EXPECT_EQ(out[99], 0xFF);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), out.begin() + 100));
    EXPECT_EQ(out[110], 0xFF);
}

// Cards of every page size, and both kinds of programmer.
TEST_F(RawCard, RoundTripOnEveryPageSize) {
    struct Case {
        std::uint8_t device;
        const char* description;
        std::uint32_t unit;
    };
    const Case cases[] = {{0xEA, "Test HS Card Programmer", 520},
                          {0xEA, "Plain Card Programmer", 320},
                          {0x75, "Plain Card Programmer", 576},
                          {0xF1, "Test HS Card Programmer", 2112}};
    unsigned n = 0;
    for (const Case& c : cases) {
        // Each case gets a fresh bench, since Open attaches programmer 0 and inserts a new card.
        TearDown();
        SetUp();
        Open(0x98, c.device, c.description);
        EXPECT_EQ(card->TransferUnit(), c.unit) << n;
        // The start value n gives each case different bytes.
        const Bytes data = Counting(3 * geometry.DataSize(), static_cast<std::uint8_t>(n));
        // Two blocks plus one page: the three pages start at the second page of block 2, so the
        // run does not begin on a block boundary.
        const std::uint64_t at = 2ULL * geometry.BlockSize() + geometry.DataSize();
        card->WriteBytes(at, data.data(), static_cast<std::uint32_t>(data.size()));
        Bytes out(data.size());
        card->ReadBytes(at, out.data(), static_cast<std::uint32_t>(out.size()));
        EXPECT_EQ(out, data) << n;
        EXPECT_TRUE(ViolationsOf("card").empty()) << n;
        ++n;
    }
}

TEST_F(RawCard, ReadingAnUnrepairablePageRaises) {
    Open(0x98, 0x75);
    const Bytes data = Counting(512);
    card->WriteBytes(512 * 5, data.data(), 512);
    {
        auto file = std::make_unique<usb::sim::CardFile_t>(bench->CardPath("card"), true);
        // Flips two bits of page 5 in the stored card file; the scope closes the file before the
        // read.
        file->FlipBit(5, 3);
        file->FlipBit(5, 4000);
    }
    Bytes out(512);
    EXPECT_THROW(card->ReadBytes(512 * 5, out.data(), 512), usb::PageCorrupted_t);
}

// A read-back that passes its page check but holds other data than was written.
TEST(RawCardReadBack, DifferentPageReadsAsCorruptCard) {
    usbtest::RecordingDriverScope_t driver;
    driver->present.insert(usb::ProgrammerDeviceName(0));
    thr::Event_t cancel{true, false};
    usb::DataCardDevice_t device(*driver, cancel, usb::ProgrammerDeviceName(0));
    const usb::CardGeometry_t geometry = *usb::FindGeometry(0x98, 0x75);

    Bytes description(64, 0);
    const std::string text = "Plain Card Programmer";
    std::copy(text.begin(), text.end(), description.begin());
    // The first scripted answer is the 64-byte zero-padded description. It is pushed before card
    // is constructed, so constructing card is what reads it.
    driver->answers.push_back({true, 0, description, {}});
    usb::RawCard_t card(device, geometry, true);

    // What comes back: a valid page 3 whose data differs from the written data in one byte.
    Bytes written = Counting(512);
    Bytes stored = written;
    stored[7] ^= 0xFF;
    usb::Buffer_t encoder(geometry, 65472);
    encoder.Codec().SetPageNumber(3);
    encoder.FillFromMemory(stored.data(), 512, 0);
    Bytes answer(encoder.Data(), encoder.Data() + encoder.Fill());
    // The page is padded with 0xFF to the full transfer unit that one read returns.
    answer.resize(card.TransferUnit(), 0xFF);
    for (int i = 0; i < 4; ++i) {
        driver->answers.push_back({});  // StartWrite, BulkWrite, EndWrite, StartRead
    }
    driver->answers.push_back({true, 0, answer, {}});

    // The page image holds the intended data, so the read-back differs from it only in byte 7.
    std::copy(written.begin(), written.end(), card.WriteImage().begin());
    try {
        card.WritePage(3 * 512);
        FAIL() << "the mismatch passed";
    } catch (const usb::PageCorrupted_t&) {
        FAIL() << "the page check failed instead of the comparison";
    } catch (const usb::CardCorrupted_t& e) {
        EXPECT_STREQ(e.what(), "Data card is corrupted");
    }
}

TEST_F(RawCard, MisalignedPageAddressFailsAnAssertion) {
    Open(0x98, 0x75);
    // Neither 100 nor 513 is a multiple of the 512-byte page.
    EXPECT_THROW(card->ReadPage(100), glo::Assert_t);
    EXPECT_THROW(card->WritePage(513), glo::Assert_t);
}

}  // namespace
