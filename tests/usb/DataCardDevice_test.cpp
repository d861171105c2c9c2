/*
 * Tests usb::DataCardDevice_t against the recording driver. They check the control block and
 * payload of each vendor request it sends, and that misaligned addresses are refused before
 * anything is sent. They also check how the 12-byte acknowledgement, the card id and the
 * description answers are read and checked.
 */
#include "usb/device/DataCardDevice.h"

#include <gtest/gtest.h>

#include "thr/Event.h"
#include "usb/support/RecordingDriver.h"

namespace {

using usbtest::Answer_t;
using usbtest::RecordingDriverScope_t;

const std::string kName = "\\\\.\\vlmr1200-0";

std::vector<std::uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<std::uint8_t> v;
    for (int b : list) {
        v.push_back(static_cast<std::uint8_t>(b));
    }
    return v;
}

class DataCardDeviceTest : public ::testing::Test {
protected:
    DataCardDeviceTest() {
        driver->present.insert(kName);
        device = std::make_unique<usb::DataCardDevice_t>(*driver, cancel, kName);
    }
    // The control block and the data stage of the only request made.
    const usbtest::Request_t& OnlyRequest() {
        // Fails unless exactly one request was recorded, which is why the tests clear the list
        // between calls.
        EXPECT_EQ(driver->requests.size(), 1u);
        return driver->requests.back();
    }

    RecordingDriverScope_t driver;
    thr::Event_t cancel{true, false};
    std::unique_ptr<usb::DataCardDevice_t> device;
};

TEST_F(DataCardDeviceTest, StartReadPayloadCarriesTheReadFlagInBit31) {
    device->StartRead(1, 1536, 3, 512, true);
    // The payload holds chip 1 at byte 0 and 3 at byte 1, then 1536 as the big-endian word 00 00
    // 06 00 at offset 2 and 512 in the word at 6. Passing false sets bit 31 of that word, giving
    // 80 00 02 00.
    EXPECT_EQ(OnlyRequest().input, Bytes({0, 2, 0, 0, 0x81, 0, 0, 0, 0, 0}));
    EXPECT_EQ(OnlyRequest().data, Bytes({1, 3, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x02, 0x00}));
    driver->requests.clear();
    device->StartRead(1, 1536, 3, 512, false);
    EXPECT_EQ(OnlyRequest().data, Bytes({1, 3, 0x00, 0x00, 0x06, 0x00, 0x80, 0x00, 0x02, 0x00}));
}

TEST_F(DataCardDeviceTest, StartWriteAndEraseBlocksPayloads) {
    device->StartWrite(0, 0x12345800, 4, 2048);
    EXPECT_EQ(OnlyRequest().input[4], 0x86);
    EXPECT_EQ(OnlyRequest().data, Bytes({0, 4, 0x12, 0x34, 0x58, 0x00, 0, 0, 0x08, 0x00}));
    driver->requests.clear();
    device->EraseBlocks(2, 16384, 2, 2042, 16384);
    EXPECT_EQ(OnlyRequest().input[4], 0x85);
    // The erase payload is 14 bytes: chip 2, count 2, then big-endian words 16384 (00 00 40 00),
    // 2042 (00 00 07 FA) and 16384 again.
    EXPECT_EQ(OnlyRequest().data, Bytes({2, 2, 0, 0, 0x40, 0, 0, 0, 0x07, 0xFA, 0, 0, 0x40, 0}));
    driver->requests.clear();
    device->EndRead();
    EXPECT_EQ(OnlyRequest().input, Bytes({0, 2, 0, 0, 0x83, 0, 0, 0, 0, 0}));
    EXPECT_EQ(OnlyRequest().outSize, 0u);
    driver->requests.clear();
    device->EndWrite();
    EXPECT_EQ(OnlyRequest().input[4], 0x87);
}

TEST_F(DataCardDeviceTest, MisalignedAddressesRaiseWithoutSending) {
    // 8192 is not a multiple of 16384, and 700 and 100 are not multiples of 512, so each call
    // throws and nothing reaches the driver.
    EXPECT_THROW(device->EraseBlocks(0, 8192, 2, 1, 16384), glo::Exception_t);
    EXPECT_THROW(device->StartRead(0, 700, 3, 512, true), glo::Exception_t);
    EXPECT_THROW(device->StartWrite(0, 100, 3, 512), glo::Exception_t);
    EXPECT_TRUE(driver->requests.empty());
}

TEST_F(DataCardDeviceTest, AwaitAckAcceptsOnlyTheExpectedAcknowledgement) {
    // Four letters, then chip and ordinal as big-endian words. The rejected cases change the
    // ordinal, the chip or one letter's case, or drop the last byte.
    const auto ack = Bytes({'B', 'l', 'K', 'e', 0, 0, 0, 1, 0, 0, 0, 2});
    struct Case_t {
        std::vector<std::uint8_t> bytes;
        std::uint32_t chip, ordinal;
        bool accepted;
    } cases[] = {
        {ack, 1, 2, true},
        {ack, 1, 3, false},
        {ack, 0, 2, false},
        {Bytes({'B', 'l', 'K', 'E', 0, 0, 0, 1, 0, 0, 0, 2}), 1, 2, false},
        {Bytes({'B', 'l', 'K', 'e', 0, 0, 0, 1, 0, 0, 0}), 1, 2, false},
    };
    for (const auto& c : cases) {
        Answer_t answer;
        answer.data = c.bytes;
        driver->answers.push_back(answer);
        if (c.accepted) {
            EXPECT_NO_THROW(device->AwaitAck(c.chip, c.ordinal));
        } else {
            EXPECT_THROW(device->AwaitAck(c.chip, c.ordinal), glo::Exception_t);
        }
        EXPECT_EQ(driver->requests.back().code, usb::kIoctlBulkRead);
        EXPECT_EQ(driver->requests.back().outSize, 12u);
    }
}

TEST_F(DataCardDeviceTest, CardIdAndDescriptionComeFromTheProgrammer) {
    Answer_t id;
    id.data = Bytes({0x98, 0x75, 0x02, 0x01});
    driver->answers.push_back(id);
    const auto card = device->GetCardId();
    EXPECT_EQ(card.Maker, 0x98);
    EXPECT_EQ(card.Device, 0x75);
    EXPECT_EQ(card.ChipCount, 2);
    EXPECT_EQ(card.Present, 1);
    EXPECT_EQ(driver->requests.back().input, Bytes({1, 2, 0, 0, 0x82, 0, 0, 0, 0, 0}));

    Answer_t full;
    full.data.assign(64, 'A');
    driver->answers.push_back(full);
    EXPECT_EQ(device->GetDescription(), std::string(64, 'A'));
    EXPECT_EQ(driver->requests.back().input[4], 0x8A);
    EXPECT_EQ(driver->requests.back().outSize, 64u);

    Answer_t shorter;
    shorter.data = Bytes({'H', 'S', 0, 'x'});
    driver->answers.push_back(shorter);
    // An answer shorter than 64 bytes ends at its first zero byte, so the 'x' after it is dropped.
    EXPECT_EQ(device->GetDescription(), "HS");
}

}  // namespace
