// The libusb backend against programmers emulated under umockdev, in this process and through
// cardwright-cli in child processes.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <ostream>
#include <thread>

#include "UmockdevFixture.h"
#include "glo/Exception.h"
#include "usb/backends/Backends.h"
#include "usb/device/BackendOptions.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/EzUsbDeviceError.h"
#include "usb/device/FaultDriver.h"
#include "usb/device/ProgrammerList.h"
#include "usb/sim/CardFile.h"
#include "win/Error.h"

namespace usbtest {
namespace {

using namespace std::chrono_literals;

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, so a missing file reads as "".
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits (bounded) until the emulated programmer has had a bulk transfer in flight for a
// while: the one it was told to hold.
bool WaitForHeldTransfer(const EmulatedProgrammer_t& programmer, std::chrono::seconds limit) {
    // The wait succeeds only if some transfer stays busy for over 300 ms without a break. Any
    // moment with none busy restarts the clock, so ordinary short transfers never count. Polling
    // is every 5 ms until `limit`.
    const auto end = std::chrono::steady_clock::now() + limit;
    auto heldSince = std::chrono::steady_clock::time_point{};
    while (std::chrono::steady_clock::now() < end) {
        if (programmer.BusyTransfers() == 0) {
            heldSince = {};
        } else if (heldSince == std::chrono::steady_clock::time_point{}) {
            heldSince = std::chrono::steady_clock::now();
        } else if (std::chrono::steady_clock::now() - heldSince > 300ms) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

class Libusb : public UmockdevFixture {};

TEST_F(Libusb, ProgrammersAreNamedByPortAndSeenWhenPluggedInLater) {
    // Programmers 0 and 1 are configured, but only programmer 0 is plugged now, at port 5.
    AttachWithCard(*usbBench);
    AttachWithCard(*usbBench, 1);
    Plug(5);
    UseLibusb();
    EXPECT_EQ(usb::ListProgrammers(*driver),
              std::vector<std::string>{usb::ProgrammerDeviceName(0)});
    EXPECT_EQ(driver->Enumerate().at(0).Location, "bus 1 port 5");

    Plug(2, 1);  // after start-up, in a lower port: it comes first
    std::vector<std::string> names;
    // Hot-plug reaches the backend asynchronously, so this polls for up to 200 × 10 ms = 2 s.
    for (int i = 0; i < 200 && names.size() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
        names = usb::ListProgrammers(*driver);
    }
    ASSERT_EQ(names.size(), 2u);
    const auto infos = driver->Enumerate();
    ASSERT_EQ(infos.size(), 2u);
    // Enumeration is ordered by port, so the late device at port 2 comes before the one at port 5.
    EXPECT_EQ(infos[0].Location, "bus 1 port 2");
    EXPECT_EQ(infos[1].Location, "bus 1 port 5");
    EXPECT_EQ(infos[1].Description, "Test HS Card Programmer Software Version 1.0");

    // names[1] opens the device at port 5.
    usb::DataCardDevice_t device(*driver, cancel, names[1]);
    EXPECT_EQ(device.GetDescription(), "Test HS Card Programmer Software Version 1.0");
    const auto id = device.GetCardId();
    EXPECT_EQ(id.Maker, 0x98);
    EXPECT_EQ(id.Device, 0xE6);
    EXPECT_EQ(id.Present, 1);
}

TEST_F(Libusb, NoConfiguredDeviceIsAnEmptyList) {
    UseLibusb();
    // No plugged device gives an empty list, both here and from the CLI (exit 0, no output).
    EXPECT_TRUE(usb::ListProgrammers(*driver).empty());
    const auto result = RunCli("libusb", {"list"});
    EXPECT_EQ(result.Exit, 0) << result.Err;
    EXPECT_EQ(result.Out, "");
}

// The emulated-USB suite, run with the simulated programmer and with the firmware's command
// handler behind the emulated device, at high speed (512-byte packets) and full speed (64).
struct Behind_t {
    // "sim" for the simulated programmer, or "core" for the firmware's command handler.
    const char* Model;
    // Bulk packet size in bytes.
    std::uint16_t Packet;
};

// Lets gtest print the parameter readably in failure messages.
void PrintTo(const Behind_t& behind, std::ostream* out) {
    *out << behind.Model << " at " << behind.Packet << "-byte packets";
}

class LibusbSuite : public UmockdevFixture, public ::testing::WithParamInterface<Behind_t> {
protected:
    // The base setup runs first. Model and packet size are then fixed before any test body plugs a
    // device.
    void SetUp() override {
        UmockdevFixture::SetUp();
        model = GetParam().Model;
        wire.Packet = GetParam().Packet;
    }

    // What `list` shows of the programmer.
    std::string Listed() const {
        if (model == std::string("sim")) {
            return "Test HS Card Programmer";
        }
        // With the core model, the description depends on the speed: high speed at 512-byte
        // packets, full speed at 64.
        return wire.Packet == 512 ? "Open HS Card Programmer" : "Open Card Programmer";
    }
};

INSTANTIATE_TEST_SUITE_P(Behind, LibusbSuite,
                         ::testing::Values(Behind_t{"sim", 512}, Behind_t{"sim", 64},
                                           Behind_t{"core", 512}, Behind_t{"core", 64}),
                         [](const ::testing::TestParamInfo<Behind_t>& p) {
                             // Gives test names such as "sim512" and "core64".
                             return std::string(p.param.Model) + std::to_string(p.param.Packet);
                         });

// The card-making run and every card command through the libusb backend leave the card
// exactly as the same commands through the "sim" backend do.
TEST_P(LibusbSuite, CardCommandsMatchTheSimulatorByteForByte) {
    AttachWithCard(*simBench);
    AttachWithCard(*usbBench);
    const std::string update = MakeUpdateFile(600 * 1024);

    // The sim backend makes the reference card first. The emulated programmer is plugged only
    // afterwards.
    auto sim = RunCli("sim", {"make", "-p", "0", update, "--yes"});
    ASSERT_EQ(sim.Exit, 0) << sim.Out << sim.Err;
    auto& programmer = Plug(3);
    auto usb = RunCli("libusb", {"make", "-p", "0", update, "--yes"});
    ASSERT_EQ(usb.Exit, 0) << usb.Out << usb.Err;
    ExpectSameCards();

    auto list = RunCli("libusb", {"list"});
    EXPECT_EQ(list.Exit, 0) << list.Err;
    EXPECT_EQ(list.Out, "\\\\.\\vlmr1200-0\tusb:1-3\t" + Listed() + "\n");
    auto id = RunCli("libusb", {"id", "-p", "0"});
    EXPECT_EQ(id.Exit, 0) << id.Err;
    EXPECT_EQ(id.Out, RunCli("sim", {"id", "-p", "0"}).Out);
    ASSERT_EQ(RunCli("libusb", {"read", "-p", "0", Scratch("usb.img")}).Exit, 0);
    ASSERT_EQ(RunCli("sim", {"read", "-p", "0", Scratch("sim.img")}).Exit, 0);
    EXPECT_TRUE(FileBytes(Scratch("usb.img")) == FileBytes(Scratch("sim.img")));
    // The made card is not blank. After the erase, the same check must pass.
    EXPECT_NE(RunCli("libusb", {"blank", "-p", "0"}).Exit, 0);
    auto erase = RunCli("libusb", {"erase", "-p", "0"});
    EXPECT_EQ(erase.Exit, 0) << erase.Err;
    auto blank = RunCli("libusb", {"blank", "-p", "0"});
    EXPECT_EQ(blank.Exit, 0) << blank.Err;
    // An image verifies when its bytes over the bad block table's area are zero.
    const std::string image = Scratch("image.bin");
    {
        std::string bytes = FileBytes(update);
        std::fill(bytes.begin() + 512, bytes.begin() + 1024, '\0');
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before `write` reads it.
        std::ofstream(image, std::ios::binary) << bytes;
    }
    auto write = RunCli("libusb", {"write", "-p", "0", image});
    EXPECT_EQ(write.Exit, 0) << write.Err;
    auto verify = RunCli("libusb", {"verify", "-p", "0", image});
    EXPECT_EQ(verify.Exit, 0) << verify.Err;
    // The host asked every bulk IN transfer in whole packets.
    for (const int asked : programmer.InRequests()) {
        ASSERT_EQ(asked % wire.Packet, 0) << "a read of " << asked << " bytes";
    }
    EXPECT_EQ(programmer.Overflows(), 0u);
    // The emulated programmers are dropped before the card file is opened and checked.
    programmers.clear();
    const usb::sim::CardFile_t b(usbBench->CardPath("card"), false);
    EXPECT_EQ(b.ViolationCount(), 0u);
}

// A card of 2048-byte pages: raw pages of 2112 bytes, loads of 31 of them.
TEST_P(LibusbSuite, LargePageCardIsMadeAsTheSimulatorMakesIt) {
    for (const auto* bench : {simBench.get(), usbBench.get()}) {
        // Both benches get the same fresh card and the same configuration for programmer 0, so the
        // two make runs start alike.
        usb::sim::CardFile_t::Create(bench->CardPath("card"),
                                     usb::sim::CardFile_t::DesignForCard(0x98, 0xF1, 1));
        usb::sim::ProgrammerConfig_t config;
        config.Description = "Test HS Card Programmer Software Version 1.0";
        config.Card = "card";
        bench->Save(0, config);
    }
    const std::string update = MakeUpdateFile(600 * 1024);
    const auto sim = RunCli("sim", {"make", "-p", "0", update, "--yes"});
    ASSERT_EQ(sim.Exit, 0) << sim.Out << sim.Err;
    auto& programmer = Plug(3);
    const auto usb = RunCli("libusb", {"make", "-p", "0", update, "--yes"});
    ASSERT_EQ(usb.Exit, 0) << usb.Out << usb.Err;
    for (const int asked : programmer.InRequests()) {
        ASSERT_EQ(asked % wire.Packet, 0) << "a read of " << asked << " bytes";
    }
    ExpectSameCards();
}

TEST_P(LibusbSuite, AbortReleasesATransferHeldByTheProgrammerWithinOneSecond) {
    AttachWithCard(*usbBench);
    const std::string update = MakeUpdateFile(600 * 1024);
    auto& programmer = Plug(3);
    programmer.HoldBulkTransfer(40);
    const pid_t pid = StartCli("libusb", {"make", "-p", "0", update, "--yes"}, "make");
    if (!WaitForHeldTransfer(programmer, 60s)) {
        ::kill(pid, SIGKILL);
        const auto failed = FinishCli(pid, "make", 10s);
        FAIL() << "no transfer was held; the run said: " << failed.Out << failed.Err;
    }
    ::kill(pid, SIGINT);  // the terminal's Abort button
    const auto result = FinishCli(pid, "make", 10s);
    // 130 is 128 plus SIGINT's number 2.
    EXPECT_EQ(result.Exit, 130) << result.Err;
    EXPECT_LT(result.Took, 1000ms);
}

// The same with two transfers on the wire, writing and verifying: the programmer holds a
// stream's transfer with the next one behind it. Both are released, and the programmer is
// free for the next command, which erases the card.
TEST_P(LibusbSuite, AbortReleasesTwoQueuedTransfersWithinOneSecondWritingAndVerifying) {
    AttachWithCard(*usbBench);
    const std::string update = MakeUpdateFile(600 * 1024);
    auto& programmer = Plug(3);
    // 0x02 is a bulk OUT endpoint (writing) and 0x81 a bulk IN endpoint (verifying). Bit 7 of the
    // address marks IN.
    for (const std::uint8_t endpoint : {std::uint8_t{0x02}, std::uint8_t{0x81}}) {
        SCOPED_TRACE(endpoint == 0x02 ? "writing" : "verifying");
        programmer.HoldWithOneBehind(endpoint);
        const pid_t pid = StartCli("libusb", {"make", "-p", "0", update, "--yes"}, "make");
        if (!WaitForHeldTransfer(programmer, 60s)) {
            ::kill(pid, SIGKILL);
            const auto failed = FinishCli(pid, "make", 10s);
            FAIL() << "no transfer was held; the run said: " << failed.Out << failed.Err;
        }
        // Two transfers in flight on this endpoint: the held one and the one queued behind it.
        EXPECT_EQ(programmer.MostInFlight(endpoint), 2u);
        ::kill(pid, SIGINT);
        const auto result = FinishCli(pid, "make", 10s);
        EXPECT_EQ(result.Exit, 130) << result.Err;
        EXPECT_LT(result.Took, 1000ms);
        // The programmer must take the next command after the abort.
        const auto erased = RunCli("libusb", {"erase", "-p", "0"});
        EXPECT_EQ(erased.Exit, 0) << erased.Out << erased.Err;
    }
}

TEST_P(LibusbSuite, UnplugEndsABlockedTransferWithTheDeviceGoneError) {
    AttachWithCard(*usbBench);
    auto& programmer = Plug(3);
    programmer.HoldBulkTransfer(1);
    UseLibusb();
    // Atomic because the worker writes it and the test thread reads it. It stays 0 if no device
    // error is thrown.
    std::atomic<std::uint32_t> code{0};
    std::thread worker([&] {
        try {
            usb::DataCardDevice_t device(*driver, cancel, usb::ProgrammerDeviceName(0));
            std::uint8_t page[528];
            std::uint32_t count = 0;
            device.StartRead(0, 0, 3, 512, true);
            device.BulkRead(usb::kPipeIn, page, sizeof page, count);
        } catch (const usb::EzUsbDeviceError_t& e) {
            code = e.ErrorCode();
        }
    });
    const bool held = WaitForHeldTransfer(programmer, 10s);
    const auto start = std::chrono::steady_clock::now();
    programmer.Unplug();
    worker.join();
    // The assert comes after join. An early return would destroy a joinable std::thread, which
    // calls std::terminate.
    ASSERT_TRUE(held);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    // A transfer ended by unplugging must report the file-not-found code.
    EXPECT_EQ(code.load(), win::kErrorFileNotFound);
    auto names = usb::ListProgrammers(*driver);
    for (int i = 0; i < 200 && !names.empty(); ++i) {  // the removal reaches libusb as an event
        std::this_thread::sleep_for(10ms);
        names = usb::ListProgrammers(*driver);
    }
    EXPECT_TRUE(names.empty());
}

TEST_P(LibusbSuite, UnplugMidRunEndsTheRunWithTheDeviceError) {
    AttachWithCard(*usbBench);
    const std::string update = MakeUpdateFile(600 * 1024);
    auto& programmer = Plug(3);
    programmer.HoldBulkTransfer(40);
    const pid_t pid = StartCli("libusb", {"make", "-p", "0", update, "--yes"}, "make");
    const bool held = WaitForHeldTransfer(programmer, 60s);
    programmer.Unplug();
    const auto result = FinishCli(pid, "make", 10s);
    // Asserting only after FinishCli means the child is always reaped first.
    ASSERT_TRUE(held);
    EXPECT_EQ(result.Exit, 1) << "the run did not end as a failure";
    EXPECT_LT(result.Took, 2000ms);
    EXPECT_NE((result.Out + result.Err).find("The USB device could not be found"),
              std::string::npos)
        << result.Out << result.Err;
}

TEST_F(Libusb, ProgrammerVanishingMidRunEndsTheRunWithTheDeviceError) {
    AttachWithCard(*usbBench);
    const std::string update = MakeUpdateFile(600 * 1024);
    // The programmer vanishes after 400 of whatever VanishAfter counts, partway through the run.
    Plug(3).VanishAfter(400);
    const auto result = RunCli("libusb", {"make", "-p", "0", update, "--yes"}, 60s);
    EXPECT_NE(result.Exit, 0);
    // -1 is the result of a run that did not end within the 60 s limit.
    EXPECT_NE(result.Exit, -1) << "the run did not end";
    EXPECT_NE((result.Out + result.Err).find("The USB device could not be found"),
              std::string::npos)
        << result.Out << result.Err;
}

TEST_F(Libusb, SecondProcessIsRefusedWithSharingViolation) {
    AttachWithCard(*usbBench);
    Plug(3);
    UseLibusb();
    usb::DataCardDevice_t mine(*driver, cancel, usb::ProgrammerDeviceName(0));
    // A second open in the same process is shared, not refused.
    usb::DataCardDevice_t again(*driver, cancel,
                                usb::ProgrammerDeviceName(0));  // same process: shared
    // The child process is refused while this process holds the device.
    const auto other = RunCli("libusb", {"id", "-p", "0"});
    EXPECT_EQ(other.Exit, 1);
    EXPECT_NE(other.Err.find("Windows Error Code: 32"), std::string::npos) << other.Err;
    EXPECT_NE(other.Err.find("is in use by another process"), std::string::npos) << other.Err;
}

// The fault layer wraps the libusb backend as it wraps the simulator.
TEST_F(Libusb, FaultPlanWrapsTheLibusbBackend) {
    AttachWithCard(*usbBench);
    Plug(3);
    auto options = usb::OptionsFromEnvironment();
    options.Backend = "libusb";
    usb::FaultPlan_t plan;
    // One scripted failure, carrying kErrorGenFailure.
    plan.FailRequest = 1;
    plan.FailError = win::kErrorGenFailure;
    options.Faults = plan;
    const auto faulty = usb::MakeDriver(options);
    // Setting Faults makes MakeDriver return a FaultDriver_t over the libusb backend.
    ASSERT_NE(dynamic_cast<usb::FaultDriver_t*>(faulty.get()), nullptr);
    // Listing must not use up the scripted failure. The first description request gets it instead.
    EXPECT_EQ(usb::ListProgrammers(*faulty),
              std::vector<std::string>{usb::ProgrammerDeviceName(0)});
    usb::DataCardDevice_t device(*faulty, cancel, usb::ProgrammerDeviceName(0));
    try {
        device.GetDescription();
        ADD_FAILURE() << "the scripted failure did not come";
    } catch (const usb::EzUsbDeviceError_t& e) {
        EXPECT_EQ(e.ErrorCode(), win::kErrorGenFailure);
    }
    // The failure is scripted once, so the next request succeeds, and the count of scripted
    // failures is 1.
    EXPECT_EQ(device.GetDescription(), "Test HS Card Programmer Software Version 1.0");
    EXPECT_EQ(
        static_cast<usb::FaultDriver_t&>(*faulty).Counts(usb::ProgrammerDeviceName(0)).Scripted,
        1u);
}

}  // namespace
}  // namespace usbtest
