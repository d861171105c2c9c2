// The libusb backend against emulated programmers as the wire really carries their data:
// packets of the endpoints' size, overflows, stalls, erases answered at once, kernel drivers
// bound to the device, devices that are not programmers.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "CoreModel.h"
#include "UmockdevFixture.h"
#include "bin/Byte.h"
#include "glo/Exception.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/EzUsbDeviceError.h"
#include "usb/device/ProgrammerList.h"
#include "usb/sim/CardFile.h"
#include "win/Error.h"

namespace usbtest {
namespace {

using namespace std::chrono_literals;

// Fills the raw pages of the card from page `first` on with bytes no two pages share.
void FillPages(const std::string& path, std::uint64_t first, std::uint32_t count) {
    usb::sim::CardFile_t card(path, true);
    std::vector<std::uint8_t> raw(card.RawPageSize());
    for (std::uint64_t page = first; page < first + count; ++page) {
        for (std::size_t i = 0; i < raw.size(); ++i) {
            raw[i] = static_cast<std::uint8_t>((page * 131 + i * 7 + (i >> 8)) & 0xFF);
        }
        card.ProgramPages(page, 1, raw.data());
        card.MarkProgrammed(page);
    }
}

std::vector<std::uint8_t> RawBytes(const std::string& path, std::uint64_t page,
                                   std::uint64_t length) {
    const usb::sim::CardFile_t card(path, false);
    const std::uint32_t raw = card.RawPageSize();
    const auto pages = static_cast<std::uint32_t>((length + raw - 1) / raw);
    std::vector<std::uint8_t> bytes(std::size_t{pages} * raw);
    card.ReadPages(page, pages, bytes.data());
    bytes.resize(length);
    return bytes;
}

std::string ErrorText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

struct Behind_t {
    const char* Model;
    std::uint16_t Packet;
};

void PrintTo(const Behind_t& behind, std::ostream* out) {
    *out << behind.Model << " at " << behind.Packet << "-byte packets";
}

class Wire : public UmockdevFixture, public ::testing::WithParamInterface<Behind_t> {
protected:
    void SetUp() override {
        UmockdevFixture::SetUp();
        model = GetParam().Model;
        wire.Packet = GetParam().Packet;
    }
};

INSTANTIATE_TEST_SUITE_P(Behind, Wire,
                         ::testing::Values(Behind_t{"sim", 512}, Behind_t{"sim", 64},
                                           Behind_t{"core", 512}, Behind_t{"core", 64}),
                         [](const ::testing::TestParamInfo<Behind_t>& p) {
                             return std::string(p.param.Model) + std::to_string(p.param.Packet);
                         });

// Every transfer size the card code asks for, read twice in a row from one stream (the
// second read starts with what the first one's last packet brought beyond it), and an
// erase's 12-byte acknowledgements: the bytes are the card's, and every transfer the host
// asked for was a whole number of packets.
TEST_P(Wire, TransferSizesReadTheStreamExactlyInWholePackets) {
    AttachWithCard(*usbBench);
    const std::string path = usbBench->CardPath("card");
    FillPages(path, 0, 600);
    auto& programmer = Plug(3);
    UseLibusb();
    usb::DataCardDevice_t device(*driver, cancel, usb::ProgrammerDeviceName(0));
    for (const std::uint32_t size : {520u, 528u, 2112u, 65472u, 5u * 2112u}) {
        SCOPED_TRACE(size);
        const std::uint64_t firstPage = 7;
        device.StartRead(0, firstPage * 512, 3, 512, true);
        std::vector<std::uint8_t> got(2 * std::size_t{size});
        std::uint32_t count = 0;
        device.BulkRead(usb::kPipeIn, got.data(), size, count);
        ASSERT_EQ(count, size);
        device.BulkRead(usb::kPipeIn, got.data() + size, size, count);
        ASSERT_EQ(count, size);
        device.EndRead();
        EXPECT_TRUE(got == RawBytes(path, firstPage, got.size()));
    }
    device.EraseBlocks(0, 2 * 8192, 2, 3, 8192);  // blocks 2 to 4: pages 32 to 79
    for (std::uint32_t i = 0; i < 3; ++i) {
        device.AwaitAck(0, i);
    }
    EXPECT_TRUE(RawBytes(path, 32, 48 * 528) == std::vector<std::uint8_t>(48 * 528, 0xFF));
    EXPECT_TRUE(RawBytes(path, 31, 528) != std::vector<std::uint8_t>(528, 0xFF));
    EXPECT_TRUE(RawBytes(path, 80, 528) != std::vector<std::uint8_t>(528, 0xFF));
    for (const int asked : programmer.InRequests()) {
        ASSERT_EQ(asked % wire.Packet, 0) << "a read of " << asked << " bytes";
    }
    EXPECT_EQ(programmer.Overflows(), 0u);
    const usb::sim::CardFile_t card(path, false);
    EXPECT_EQ(card.ViolationCount(), 0u);
}

// A whole chip of 4,096 blocks: the request completes before any block is erased, then one
// acknowledgement per block follows, in order.
TEST_P(Wire, EraseOfAWholeChipIsAnsweredAtOnceAndAcknowledgedBlockByBlock) {
    const std::string path = usbBench->CardPath("card");
    usb::sim::CardFile_t::Create(path, usb::sim::CardFile_t::DesignForCard(0x98, 0x76, 1));
    usb::sim::ProgrammerConfig_t config;
    config.Description = "Test HS Card Programmer Software Version 1.0";
    config.Card = "card";
    usbBench->Save(0, config);
    FillPages(path, 0, 1);
    FillPages(path, 4095 * 32, 1);
    Plug(3);
    UseLibusb();
    usb::DataCardDevice_t device(*driver, cancel, usb::ProgrammerDeviceName(0));
    const auto start = std::chrono::steady_clock::now();
    device.EraseBlocks(0, 0, 3, 4096, 16384);
    const auto answered = std::chrono::steady_clock::now() - start;
    {
        const usb::sim::CardFile_t card(path, false);
        EXPECT_EQ(card.Counters(0).Erases, 0u) << "a block was erased inside the request";
    }
    for (std::uint32_t i = 0; i < 4096; ++i) {
        device.AwaitAck(0, i);
    }
    const auto all = std::chrono::steady_clock::now() - start;
    std::printf(
        "erase of 4096 blocks: request answered in %.3f ms, all acknowledgements in %lld "
        "ms\n",
        std::chrono::duration<double, std::milli>(answered).count(),
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(all).count()));
    const usb::sim::CardFile_t card(path, false);
    EXPECT_EQ(card.Counters(0).Erases, 1u);
    EXPECT_EQ(card.Counters(4095).Erases, 1u);
    EXPECT_FALSE(card.IsProgrammed(0));
    EXPECT_FALSE(card.IsProgrammed(4095 * 32));
    EXPECT_EQ(card.ViolationCount(), 0u);
}

// The stream contract's overflow, as a real kernel reports it: a host that asks for 65,472
// bytes (not a whole number of 512-byte packets) gets an overflow; rounded, the read passes.
TEST_P(Wire, ReadsNotRoundedToPacketsOverflowAndRoundedOnesPass) {
    AttachWithCard(*usbBench);
    auto& programmer = Plug(3);
    ::setenv(usb::kExactReadsVariable, "1", 1);
    UseLibusb();
    ::unsetenv(usb::kExactReadsVariable);
    std::vector<std::uint8_t> buffer(65472);
    std::uint32_t count = 0;
    {
        usb::DataCardDevice_t device(*driver, cancel, usb::ProgrammerDeviceName(0));
        device.StartRead(0, 0, 3, 512, true);
        const std::string error =
            ErrorText([&] { device.BulkRead(usb::kPipeIn, buffer.data(), 65472, count); });
        if (wire.Packet == 512) {
            EXPECT_NE(error.find("Windows Error Code: 1117"), std::string::npos) << error;
            EXPECT_NE(error.find("(overflow)"), std::string::npos) << error;
            EXPECT_EQ(programmer.Overflows(), 1u);
        } else {
            EXPECT_EQ(error, "") << "65,472 is a whole number of 64-byte packets";
        }
        device.EndRead();
    }
    driver.reset();
    UseLibusb();
    usb::DataCardDevice_t device(*driver, cancel, usb::ProgrammerDeviceName(0));
    device.StartRead(0, 0, 3, 512, true);
    EXPECT_EQ(ErrorText([&] { device.BulkRead(usb::kPipeIn, buffer.data(), 65472, count); }), "");
    EXPECT_EQ(count, 65472u);
    device.EndRead();
}

// A halted endpoint on each pipe is cleared and the transfer asked again: the card comes
// out as the simulator makes it. The halt comes at the next transfer, then at one with the next
// transfer on the wire behind it (the host keeps two on each bulk endpoint): the one behind
// moves nothing at the halted endpoint, is taken off the bus, and follows the rest of the
// stalled one.
TEST_P(Wire, StalledEndpointsAreClearedAndTheRunGoesOn) {
    AttachWithCard(*simBench);
    AttachWithCard(*usbBench);
    const std::string update = MakeUpdateFile(300 * 1024);
    ASSERT_EQ(RunCli("sim", {"make", "-p", "0", update, "--yes"}).Exit, 0);
    auto& programmer = Plug(3);
    for (const bool behind : {false, true}) {
        SCOPED_TRACE(behind ? "with a transfer behind" : "at the next transfer");
        for (const std::uint8_t endpoint : {std::uint8_t{0x81}, std::uint8_t{0x02}}) {
            if (behind) {
                programmer.StallWithOneBehind(endpoint);
            } else {
                programmer.StallNext(endpoint);
            }
        }
        const auto made = RunCli("libusb", {"make", "-p", "0", update, "--yes"});
        EXPECT_EQ(made.Exit, 0) << made.Out << made.Err;
        EXPECT_EQ(programmer.ClearedHalts(), behind ? 4u : 2u);
        ExpectSameCards();
    }
    EXPECT_EQ(programmer.MostInFlight(0x02), 2u);
    EXPECT_EQ(programmer.MostInFlight(0x81), 2u);
}

class WireDevice : public UmockdevFixture {};

// A stall, an overflow and a time-out each end in a device error whose text says which.
TEST_F(WireDevice, StallOverflowAndTimeOutAreToldApart) {
    AttachWithCard(*usbBench);
    auto& programmer = Plug(3);
    ::setenv(usb::kExactReadsVariable, "1", 1);
    UseLibusb();
    ::unsetenv(usb::kExactReadsVariable);
    usb::DataCardDevice_t device(*driver, cancel, usb::ProgrammerDeviceName(0));
    std::vector<std::uint8_t> buffer(528);
    std::uint32_t count = 0;
    const std::string stall = ErrorText([&] {
        usb::ControlBlock_t control;
        control.Direction = usb::ControlBlock_t::kToDevice;
        control.Request = 0x84;  // not a request of the command set
        device.VendorRequest(control, nullptr, 0);
    });
    EXPECT_NE(stall.find("Windows Error Code: 31"), std::string::npos) << stall;
    EXPECT_NE(stall.find("The programmer at usb:1-3 refused request 0x84 (stall)."),
              std::string::npos)
        << stall;
    const std::string overflow = ErrorText([&] {
        device.StartRead(0, 0, 3, 512, true);
        device.BulkRead(usb::kPipeIn, buffer.data(), 520, count);
    });
    EXPECT_NE(overflow.find("Windows Error Code: 1117"), std::string::npos) << overflow;
    EXPECT_NE(overflow.find("The programmer at usb:1-3 sent more than the 520 bytes asked on "
                            "endpoint 0x81 (overflow)"),
              std::string::npos)
        << overflow;
    programmer.HoldControlTransfer(1);
    const std::string timeout = ErrorText([&] { device.GetCardId(); });
    EXPECT_NE(timeout.find("The programmer at usb:1-3 did not answer request 0x82 within 5 s "
                           "(time-out)."),
              std::string::npos)
        << timeout;
}

// Debian's test driver binds the chip maker's development ids: the claim detaches it, and
// closing the programmer binds it again.
TEST_F(WireDevice, AKernelDriverIsDetachedForTheClaimAndBoundAgainAfter) {
    AttachWithCard(*usbBench);
    wire.KernelDriver = "usbtest";
    auto& programmer = Plug(3);
    UseLibusb();
    {
        usb::DataCardDevice_t device(*driver, cancel, usb::ProgrammerDeviceName(0));
        EXPECT_EQ(device.GetCardId().Device, 0xE6);
        EXPECT_EQ(programmer.BoundDriver(), "");
        EXPECT_EQ(programmer.Disconnects(), 1u);
    }
    EXPECT_EQ(programmer.BoundDriver(), "usbtest");
    EXPECT_EQ(programmer.Connects(), 1u);
    const auto id = RunCli("libusb", {"id", "-p", "0"});
    EXPECT_EQ(id.Exit, 0) << id.Out << id.Err;
    EXPECT_EQ(programmer.Disconnects(), 2u);
    EXPECT_EQ(programmer.BoundDriver(), "usbtest");
}

TEST_F(WireDevice, ADeviceWithOtherEndpointsIsNotAProgrammer) {
    AttachWithCard(*usbBench);
    const struct {
        std::uint8_t Endpoints[2];
        std::uint8_t Types[2];
        const char* Shown;
    } cases[] = {
        {{0x02, 0x81}, {2, 2}, "0x02 bulk OUT, 0x81 bulk IN"},
        {{0x81, 0x02}, {3, 2}, "0x81 interrupt IN, 0x02 bulk OUT"},
        {{0x81, 0x82}, {2, 2}, "0x81 bulk IN, 0x82 bulk IN"},
    };
    for (const auto& c : cases) {
        std::copy_n(c.Endpoints, 2, wire.Endpoints);
        std::copy_n(c.Types, 2, wire.Types);
        Plug(3);
        const auto id = RunCli("libusb", {"id", "-p", "0"});
        EXPECT_EQ(id.Exit, 1) << c.Shown;
        EXPECT_NE(id.Err.find("The programmer " + usb::ProgrammerDeviceName(0) +
                              " (bus 1 port 3) is not a card programmer: the endpoints of its "
                              "first interface are " +
                              c.Shown +
                              "; a programmer's are a bulk IN endpoint, then a bulk "
                              "OUT endpoint."),
                  std::string::npos)
            << id.Err;
        programmers.clear();
    }
}

// The firmware paced in real time (the chip's and the bus's times paid on the wall clock,
// the main loop running ahead between requests) makes the same card as the simulator, keeps
// every NAND rule, and takes no less than the device time of its erase and its pages.
TEST_F(WireDevice, APacedFirmwareMakesTheSameCardInNoLessThanItsDeviceTime) {
    model = "core";
    pace = CorePace_t{};
    AttachWithCard(*simBench);
    AttachWithCard(*usbBench);
    const std::string update = MakeUpdateFile(300 * 1024);
    auto& programmer = Plug(3);
    const auto made = RunCli("libusb", {"make", "-p", "0", update, "--yes", "--json"});
    ASSERT_EQ(made.Exit, 0) << made.Out << made.Err;
    ASSERT_EQ(RunCli("sim", {"make", "-p", "0", update, "--yes"}).Exit, 0);
    ExpectSameCards();
    EXPECT_EQ(static_cast<CoreModel_t&>(programmer.Model()).NandViolations(), 0u);
    // An 8 MiB card: the whole card erased (512 blocks), the image's pages programmed.
    const auto written = made.Out.find("\"bytesWritten\":");
    ASSERT_NE(written, std::string::npos) << made.Out;
    const auto pages = std::stoull(made.Out.substr(written + 15)) / 512;
    EXPECT_GE(made.Took, std::chrono::microseconds(512 * 2000 + pages * 200)) << made.Out;
}

// The chip refuses a page program: the firmware stalls the write stream and refuses its end,
// and the run ends in the device error, never as a card made.
TEST_F(WireDevice, AProgramTheChipRefusesEndsTheRunWithTheDeviceError) {
    model = "core";
    AttachWithCard(*usbBench);
    const std::string update = MakeUpdateFile(300 * 1024);
    auto& programmer = Plug(3);
    static_cast<CoreModel_t&>(programmer.Model()).FailPrograms();
    const auto made = RunCli("libusb", {"make", "-p", "0", update, "--yes", "--json"});
    EXPECT_EQ(made.Exit, 1) << made.Out << made.Err;
    const std::string all = made.Out + made.Err;
    EXPECT_NE(all.find("Windows Error Code: 31"), std::string::npos) << all;
    EXPECT_NE(all.find("refused request 0x87 (stall)"), std::string::npos) << all;
    EXPECT_NE(made.Out.find("\"result\":\"failed\""), std::string::npos) << made.Out;
    EXPECT_EQ(made.Out.find("\"result\":\"ok\""), std::string::npos) << made.Out;
}

// Abort while a whole chip is being erased at the chip's pace (2 ms a block): the run ends
// within a second.
TEST_F(WireDevice, AbortDuringALongEraseReleasesTheRun) {
    const std::string path = usbBench->CardPath("card");
    usb::sim::CardFile_t::Create(path, usb::sim::CardFile_t::DesignForCard(0x98, 0x76, 1));
    usb::sim::ProgrammerConfig_t config;
    config.Description = "Test HS Card Programmer Software Version 1.0";
    config.Card = "card";
    config.Timing.Enabled = true;
    usbBench->Save(0, config);
    auto& programmer = Plug(3);
    const pid_t pid = StartCli("libusb", {"erase", "-p", "0"}, "erase");
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (programmer.InRequests().size() < 200 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(5ms);
    }
    const auto acks = programmer.InRequests().size();
    ::kill(pid, SIGINT);
    const auto result = FinishCli(pid, "erase", 20s);
    std::printf("abort during an erase (after %zu acknowledgements): the run ended in %lld ms\n",
                acks, static_cast<long long>(result.Took.count()));
    ASSERT_GE(acks, 200u) << result.Out << result.Err;
    EXPECT_EQ(result.Exit, 130) << result.Out << result.Err;
    EXPECT_LT(result.Took, 1000ms);
}

}  // namespace
}  // namespace usbtest
