/*
 * Checks EzUsbDevice_t and DataCardDevice_t against the recording driver of
 * RecordingDriverScope_t: each device call must become one or more driver requests with an exact
 * code and input bytes, answers are queued in driver->answers, and a device name counts as present
 * only once inserted into driver->present. The tests cover how requests are encoded, how open and
 * request failures become EzUsbDeviceError_t carrying the driver's error code and, for some
 * requests, a report with a hex dump, and that a cancel event set during a request turns any
 * outcome into glo::Terminate_t. HexDump's row layout is checked last.
 */
#include "usb/device/EzUsbDevice.h"

#include <gtest/gtest.h>

#include "thr/Event.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/EzUsbDeviceError.h"
#include "usb/support/RecordingDriver.h"

namespace {

using usbtest::Answer_t;
using usbtest::RecordingDriverScope_t;

// Device name passed to the driver; a test makes it present by inserting it into driver->present.
const std::string kName = "\\\\.\\vlmr1200-4";

// Builds expected input bytes from int literals, keeping the low 8 bits of each.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> list) {
    std::vector<std::uint8_t> v;
    for (int b : list) {
        v.push_back(static_cast<std::uint8_t>(b));
    }
    return v;
}

TEST(EzUsbDevice, RequestsCarryTheDriverCodesAndInputs) {
    RecordingDriverScope_t driver;
    driver->present.insert(kName);
    thr::Event_t cancel(true, false);
    usb::EzUsbDevice_t device(*driver, cancel, kName);
    std::uint8_t buffer[8] = {};
    std::uint32_t count = 0;
    device.BulkRead(0, buffer, sizeof buffer, count);
    device.BulkWrite(1, buffer, sizeof buffer, count);
    device.AbortPipes();
    device.ResetDevice();
    usb::ControlBlock_t control;
    control.Direction = usb::ControlBlock_t::kFromDevice;
    control.Request = 0x8A;
    control.Value = 0x1234;
    control.Index = 0xABCD;
    device.VendorRequest(control, buffer, sizeof buffer);

    // Six requests from five calls: AbortPipes issues two with the same code, for pipe indices 0
    // and 1.
    const auto& r = driver->requests;
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].code, 0x0022204Eu);
    // The pipe index goes in as four bytes, low byte first; outSize is the 8-byte buffer.
    EXPECT_EQ(r[0].input, Bytes({0, 0, 0, 0}));
    EXPECT_EQ(r[0].outSize, 8u);
    EXPECT_EQ(r[1].code, 0x00222051u);
    EXPECT_EQ(r[1].input, Bytes({1, 0, 0, 0}));
    EXPECT_EQ(r[2].code, 0x0022203Du);
    EXPECT_EQ(r[2].input, Bytes({0, 0, 0, 0}));
    EXPECT_EQ(r[3].code, 0x0022203Du);
    EXPECT_EQ(r[3].input, Bytes({1, 0, 0, 0}));
    EXPECT_EQ(r[4].code, 0x00222031u);
    EXPECT_TRUE(r[4].input.empty());
    EXPECT_EQ(r[5].code, 0x00222059u);
    // Request 0x8A sits at byte 4, then Value 0x1234 and Index 0xABCD, each low byte first.
    EXPECT_EQ(r[5].input, Bytes({1, 2, 0, 0, 0x8A, 0, 0x34, 0x12, 0xCD, 0xAB}));
}

TEST(EzUsbDevice, OpenFailureIsADeviceErrorWithTheDriversCode) {
    RecordingDriverScope_t driver;
    thr::Event_t cancel(true, false);
    try {
        // No name was inserted into driver->present, so the constructor itself throws.
        usb::EzUsbDevice_t device(*driver, cancel, kName);
        FAIL() << "opened a missing programmer";
    } catch (const usb::EzUsbDeviceError_t& e) {
        EXPECT_EQ(e.ErrorCode(), 2u);
        // rfind from position 0 checks that the message begins with the error code line.
        EXPECT_EQ(std::string(e.what()).rfind("Windows Error Code: 2\n", 0), 0u);
    }
}

// Each case: does the request succeed, is the cancel event set during it, what is raised.
TEST(EzUsbDevice, CancellationWinsOverTheRequestsOutcome) {
    struct Case_t {
        bool ok;
        bool cancelled;
        const char* expect;  // "none", "terminate", "device"
    } cases[] = {
        {true, false, "none"},
        {false, false, "device"},
        {false, true, "terminate"},
        {true, true, "terminate"},
    };
    // A new driver and device per case, so queued answers and the event do not carry over.
    for (const auto& c : cases) {
        RecordingDriverScope_t driver;
        driver->present.insert(kName);
        thr::Event_t cancel(true, false);
        usb::EzUsbDevice_t device(*driver, cancel, kName);
        Answer_t answer;
        answer.ok = c.ok;
        // The error code matters only in the device-error case, where it must reach ErrorCode().
        answer.error = 995;
        if (c.cancelled) {
            // Setting the event inside the request makes cancellation win even when the request
            // succeeds.
            answer.during = [&cancel] { cancel.Set(); };
        }
        driver->answers.push_back(answer);
        std::uint8_t buffer[4];
        std::uint32_t count = 0;
        std::string raised = "none";
        try {
            device.BulkRead(0, buffer, sizeof buffer, count);
        } catch (const glo::Terminate_t&) {
            raised = "terminate";
        } catch (const usb::EzUsbDeviceError_t& e) {
            raised = "device";
            EXPECT_EQ(e.ErrorCode(), 995u);
        }
        EXPECT_EQ(raised, c.expect) << "ok=" << c.ok << " cancelled=" << c.cancelled;
    }
}

TEST(EzUsbDevice, FailedRequestFromTheProgrammerReportsItsBuffer) {
    RecordingDriverScope_t driver;
    driver->present.insert(kName);
    // handleValid makes the report say Handle: Valid.
    driver->handleValid = true;
    thr::Event_t cancel(true, false);
    usb::DataCardDevice_t device(*driver, cancel, kName);
    Answer_t fail;
    fail.ok = false;
    fail.error = 31;
    // The queued answer fails GetCardId's request with error 31.
    driver->answers.push_back(fail);
    try {
        device.GetCardId();
        FAIL() << "no error";
    } catch (const usb::EzUsbDeviceError_t& e) {
        EXPECT_EQ(e.ErrorCode(), 31u);
        const std::string what = e.what();
        // The report is the message's tail: the four-byte buffer fills one row, padded by 3 spaces
        // for each of the 12 missing bytes plus 3 more, 39 in all.
        const std::string report =
            std::string("Device Name: \\\\.\\vlmr1200-4\nHandle: Valid\nRequest: 82\nBuffer: \n") +
            "0000: 00 00 00 00" + std::string(1 + 12 * 3 + 2, ' ') + "\n" +
            "Buffer Size: 4\nValue: 0\nIndex: 0";
        ASSERT_GE(what.size(), report.size());
        EXPECT_EQ(what.substr(what.size() - report.size()), report);
        // The message still opens with the error code line ahead of the report.
        EXPECT_EQ(what.rfind("Windows Error Code: 31\n", 0), 0u);
    }
}

TEST(EzUsbDevice, FailedRequestToTheProgrammerHasNoReport) {
    RecordingDriverScope_t driver;
    driver->present.insert(kName);
    thr::Event_t cancel(true, false);
    usb::DataCardDevice_t device(*driver, cancel, kName);
    Answer_t fail;
    fail.ok = false;
    fail.error = 31;
    driver->answers.push_back(fail);
    try {
        device.EndRead();
        FAIL() << "no error";
    } catch (const usb::EzUsbDeviceError_t& e) {
        // EndRead's failure carries no device report at all.
        EXPECT_EQ(std::string(e.what()).find("Device Name:"), std::string::npos);
    }
}

TEST(HexDump, SixteenBytesARowAndAPaddedLastRow) {
    std::vector<std::uint8_t> data(18);
    // i x 17 wraps in a byte: byte 16 is 272 - 256 = 0x10, byte 17 is 289 - 256 = 0x21.
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 17);
    }
    // Offsets are four hex digits and bytes lower-case; a full row ends in three spaces, and the
    // second row pads its 14 missing bytes by 3 spaces each plus 3, 45 spaces in all.
    EXPECT_EQ(usb::HexDump(data.data(), 18),
              "0000: 00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff   \n"
              "0010: 10 21" +
                  std::string(1 + 14 * 3 + 2, ' ') + "\n");
    // Zero bytes give an empty string, not an empty row.
    EXPECT_EQ(usb::HexDump(data.data(), 0), "");
}

}  // namespace
