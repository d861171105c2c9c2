/*
 * Tests usb::Buffer_t, which holds raw card pages (data plus spare bytes) up to a capacity.
 * Filling takes data bytes from memory or a stream and encodes them as pages, padding a short last
 * page with 0xFF. Draining turns held pages back into data for memory or a stream, or compares
 * them, or checks them for blank, and moves any unconsumed raw bytes to the front. The device
 * tests load the buffer through one bulk read answered by the recording driver.
 */
#include "usb/card/Buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <vector>

#include "bin/imemstream.h"
#include "bin/omemstream.h"
#include "thr/Event.h"
#include "usb/card/CardGeometry.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/Driver.h"
#include "usb/device/ProgrammerList.h"
#include "usb/support/RecordingDriver.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

usb::CardGeometry_t Small() {
    return *usb::FindGeometry(0x98, 0x75);
}  // 512 + 16
usb::CardGeometry_t Tiny() {
    return *usb::FindGeometry(0x98, 0xEA);
}  // 256 + 8

Bytes Counting(std::size_t n) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), std::uint8_t{1});
    return b;
}

TEST(Buffer, CapacityIsCappedAndHoldsWholePages) {
    // Asking for 100000 bytes gives 65472, exactly 124 raw pages of 528, so 200 pages of input
    // fill only 124: 124 × 512 data bytes are taken and 124 × 528 raw bytes are held.
    usb::Buffer_t buffer(Small(), 100000);
    EXPECT_EQ(buffer.Capacity(), 65472U);
    const Bytes source = Counting(200 * 512);
    EXPECT_EQ(buffer.FillFromMemory(source.data(), static_cast<std::uint32_t>(source.size()), 0),
              124U * 512U);
    EXPECT_EQ(buffer.Fill(), 124U * 528U);
    EXPECT_EQ(buffer.Fill(), 65472U);
}

// A capacity that is not a whole number of raw pages (a high-speed unit of 520 bytes for
// 264-byte raw pages) must never let a page start beyond it.
TEST(Buffer, NoPageStartsPastTheCapacity) {
    usb::Buffer_t buffer(Tiny(), 520);
    const Bytes source = Counting(4096);
    // With 264-byte raw pages the second page starts at 264, under 520, and a third would start at
    // 528, past it. So two pages (512 data bytes) go in, and the fill of 528 ends 8 bytes beyond
    // the capacity.
    EXPECT_EQ(buffer.FillFromMemory(source.data(), 4096, 0), 512U);
    EXPECT_EQ(buffer.Fill(), 528U);
    bin::imemstream in(source.data(), source.size());
    buffer.ResetFill();
    EXPECT_EQ(buffer.FillFromStream(in, 100), 2U);
    EXPECT_EQ(buffer.Fill(), 528U);
}

TEST(Buffer, FillFromStreamPadsTheLastPage) {
    usb::Buffer_t buffer(Small(), 65472);
    const Bytes input = Counting(1000);
    bin::imemstream in(input.data(), input.size());
    // 1000 bytes make one full page and one of 488. The last data byte, input[999], sits at raw
    // offset 528 + 487, and 0xFF padding starts at 528 + 488.
    EXPECT_EQ(buffer.FillFromStream(in, 10), 2U);
    EXPECT_EQ(buffer.Fill(), 1056U);
    EXPECT_EQ(buffer.Data()[528 + 487], input[999]);
    EXPECT_EQ(buffer.Data()[528 + 488], 0xFF);
    EXPECT_EQ(buffer.Codec().PageNumber(), 2U);
    // An exhausted stream adds no page and leaves the fill as it was.
    EXPECT_EQ(buffer.FillFromStream(in, 10), 0U);
    EXPECT_EQ(buffer.Fill(), 1056U);
}

TEST(Buffer, FillFromStreamStopsAtMostPages) {
    usb::Buffer_t buffer(Small(), 65472);
    const Bytes input = Counting(5000);
    bin::imemstream in(input.data(), input.size());
    EXPECT_EQ(buffer.FillFromStream(in, 3), 3U);
    EXPECT_EQ(buffer.Fill(), 3U * 528U);
}

// Raw pages as a programmer would deliver them: pages `first`.. of the given data.
Bytes Encode(const usb::CardGeometry_t& g, const Bytes& data, std::uint32_t first) {
    usb::Buffer_t b(g, 65472);
    // Setting the codec's page number first encodes the data as the pages from `first` onward; the
    // blank test uses this to build page 1 alone.
    b.Codec().SetPageNumber(first);
    b.FillFromMemory(data.data(), static_cast<std::uint32_t>(data.size()), 0);
    return Bytes(b.Data(), b.Data() + b.Fill());
}

class BufferDevice : public ::testing::Test {
protected:
    void SetUp() override {
        driver->present.insert(usb::ProgrammerDeviceName(0));
        device =
            std::make_unique<usb::DataCardDevice_t>(*driver, cancel, usb::ProgrammerDeviceName(0));
    }
    // Loads the buffer through one bulk read answered with these bytes.
    void Deliver(usb::Buffer_t& buffer, const Bytes& bytes) {
        driver->answers.push_back({true, 0, bytes, {}});
        EXPECT_EQ(buffer.ReadFromDevice(*device, static_cast<std::uint32_t>(bytes.size())),
                  bytes.size());
    }
    usbtest::RecordingDriverScope_t driver;
    thr::Event_t cancel{true, false};
    std::unique_ptr<usb::DataCardDevice_t> device;
};

TEST_F(BufferDevice, DrainToStreamKeepsThePartialPageAtTheFront) {
    const Bytes data = Counting(4 * 512);
    Bytes raw = Encode(Small(), data, 0);
    // Four encoded pages cut to 1600 bytes leave three whole pages (1584) and 16 bytes of the
    // fourth. Draining emits 3 × 512 = 1536 data bytes, keeps the 16 bytes at the front and leaves
    // the page number at 3.
    raw.resize(1600);
    usb::Buffer_t buffer(Small(), 65472);
    Deliver(buffer, raw);
    Bytes out(2048, 0);
    bin::omemstream os(out.data());
    EXPECT_EQ(buffer.DrainToStream(os), 1536U);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1536, out.begin()));
    EXPECT_EQ(buffer.Fill(), 16U);
    EXPECT_TRUE(std::equal(raw.begin() + 3 * 528, raw.end(), buffer.Data()));
    EXPECT_EQ(buffer.Codec().PageNumber(), 3U);
}

TEST_F(BufferDevice, DrainToMemoryStartsAtTheOffsetAndStopsWhenSatisfied) {
    const Bytes data = Counting(3 * 512);
    usb::Buffer_t buffer(Small(), 65472);
    Deliver(buffer, Encode(Small(), data, 0));
    Bytes out(600);
    // Skipping 100 data bytes and taking 600 covers data 100..699, all in the first two pages, so
    // only those are consumed.
    EXPECT_EQ(buffer.DrainToMemory(out.data(), 600, 100), 600U);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 100));
    EXPECT_EQ(buffer.Fill(), 528U);  // the third page is kept
}

TEST_F(BufferDevice, CompareDrainStopsAfterTheFirstDifference) {
    const Bytes data = Counting(4 * 512);
    usb::Buffer_t buffer(Small(), 65472);
    Deliver(buffer, Encode(Small(), data, 0));
    Bytes other = data;
    // Flipping a bit at data byte 600 spoils page 1, so comparison stops after two pages (1024
    // bytes) and pages 2 and 3 stay held.
    other[600] ^= 0x10;
    bin::imemstream in(other.data(), other.size());
    bool equal = true;
    EXPECT_EQ(buffer.CompareDrain(in, equal), 1024U);
    EXPECT_FALSE(equal);
    EXPECT_EQ(buffer.Fill(), 2U * 528U);

    usb::Buffer_t again(Small(), 65472);
    Deliver(again, Encode(Small(), data, 0));
    // The stream ends 24 bytes short of the second page's end; both pages still count as compared
    // and equal.
    bin::imemstream same(data.data(), 1000);  // ends inside the second page
    EXPECT_EQ(again.CompareDrain(same, equal), 1024U);
    EXPECT_TRUE(equal);
    EXPECT_EQ(again.Fill(), 2U * 528U);
}

TEST_F(BufferDevice, BlankDrainStopsAtTheFirstWrittenPage) {
    // Pages 0 and 2 are all 0xFF and page 1 is written, so the blank check consumes two pages
    // (1024 data bytes) and leaves page 2.
    Bytes raw(3 * 528, 0xFF);
    const Bytes written = Encode(Small(), Counting(512), 1);
    std::copy(written.begin(), written.end(), raw.begin() + 528);
    usb::Buffer_t buffer(Small(), 65472);
    Deliver(buffer, raw);
    bool blank = true;
    EXPECT_EQ(buffer.BlankDrain(blank), 1024U);
    EXPECT_FALSE(blank);
    EXPECT_EQ(buffer.Fill(), 528U);
}

TEST_F(BufferDevice, WriteToDeviceSendsTheHeldBytesAndKeepsTheRest) {
    usb::Buffer_t buffer(Small(), 65472);
    const Bytes data = Counting(3 * 512);
    buffer.FillFromMemory(data.data(), 3 * 512, 0);
    const Bytes held(buffer.Data(), buffer.Data() + buffer.Fill());
    // Three pages hold 1584 raw bytes; sending 1000 leaves 584 at the front.
    buffer.WriteToDevice(*device, 1000);
    ASSERT_FALSE(driver->requests.empty());
    EXPECT_EQ(driver->requests.back().code, usb::kIoctlBulkWrite);
    EXPECT_EQ(driver->requests.back().data, Bytes(held.begin(), held.begin() + 1000));
    EXPECT_EQ(buffer.Fill(), held.size() - 1000);
    EXPECT_TRUE(std::equal(held.begin() + 1000, held.end(), buffer.Data()));
}

TEST_F(BufferDevice, ShortBulkReadFailsAnAssertion) {
    usb::Buffer_t buffer(Small(), 65472);
    driver->answers.push_back({true, 0, Bytes(100, 0xFF), {}});
    // A bulk read returning 100 of 528 requested bytes raises an assertion rather than a short
    // count.
    EXPECT_THROW(buffer.ReadFromDevice(*device, 528), glo::Assert_t);
}

}  // namespace
