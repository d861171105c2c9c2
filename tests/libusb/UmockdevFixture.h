#pragma once
// Each test gets an empty umockdev test bed with a root hub on bus 1, two benches of
// simulated programmers (one for the "sim" backend, one behind emulated USB devices), a
// programmer list that names the emulated devices, and helpers that run cardwright-cli in
// a child process, which inherits the test bed.

#include <gtest/gtest.h>
#include <sys/types.h>
#include <umockdev.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CoreModel.h"
#include "DeviceModel.h"
#include "EmulatedBareBoard.h"
#include "EmulatedProgrammer.h"
#include "thr/Event.h"
#include "usb/posix/libusb/LibusbDriver.h"
#include "usb/sim/Bench.h"

namespace usbtest {

struct CliResult_t {
    int Exit = -1;  // -1: did not end in time (it was killed)
    std::string Out;
    std::string Err;
    std::chrono::milliseconds Took{0};
};

class UmockdevFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Puts a blank card (maker 0x98, device 0xE6: 8 MiB, 512-byte pages) with the given bad
    // blocks into programmer 0 of bench.
    void AttachWithCard(const usb::sim::Bench_t& bench, std::vector<std::uint32_t> badBlocks = {});
    // The same for another programmer number, with a card of its own.
    void AttachWithCard(const usb::sim::Bench_t& bench, unsigned number);
    // Plugs in an emulated programmer at root port `port`, presented as `wire` says, whose
    // firmware is the model `model` names over programmer `number` of the emulated bench.
    EmulatedProgrammer_t& Plug(unsigned port, unsigned number = 0);
    // The model behind a programmer plugged in: "sim", the simulated programmer
    // (SimModel.h), or "core", the firmware's command handler over a NAND chip model
    // (CoreModel.h), paced when pace is set.
    std::unique_ptr<DeviceModel_t> MakeModel(unsigned number);
    // Plugs in, at root port `port`, an EZ-USB board that waits for firmware.
    EmulatedBareBoard_t& PlugBareBoard(unsigned port, std::uint16_t vendor = 0x04B4,
                                       std::uint16_t product = 0x8613);
    // Writes a firmware file into the firmware folder ($CARDWRIGHT_FIRMWARE_DIR).
    std::string WriteFirmware(const std::string& name, const std::string& text);
    // Adds a line to the programmer list.
    void AddListLine(const std::string& line);
    // Makes the libusb backend (reading the programmer list) for the test's own calls.
    void UseLibusb();

    // Runs cardwright-cli with args; "sim" or "libusb" picks the backend and its bench.
    CliResult_t RunCli(const std::string& backend, const std::vector<std::string>& args,
                       std::chrono::seconds limit = std::chrono::seconds(120));
    // spareDescriptors: descriptors left open in the child beyond 0-2. umockdev names a
    // process's hot-plug socket after its descriptor number, so two children that run at once
    // need different numbers to both hear of devices plugged in.
    pid_t StartCli(const std::string& backend, const std::vector<std::string>& args,
                   const std::string& tag, unsigned spareDescriptors = 0);
    CliResult_t FinishCli(pid_t pid, const std::string& tag, std::chrono::milliseconds limit);

    std::string Scratch(const std::string& name) const { return folder + "/" + name; }
    // The card of both benches, page by page: the same raw bytes, and no NAND rule broken.
    void ExpectSameCards(const std::string& card = "card");
    // Writes a well-formed update file of size bytes.
    std::string MakeUpdateFile(std::uint64_t size);

    std::string folder;
    WireSettings_t wire;
    std::string model = "sim";
    std::optional<CorePace_t> pace;  // "core": its virtual time paid in real time
    std::unique_ptr<usb::sim::Bench_t> simBench;
    std::unique_ptr<usb::sim::Bench_t> usbBench;
    UMockdevTestbed* testbed = nullptr;
    std::vector<std::unique_ptr<EmulatedProgrammer_t>> programmers;
    std::vector<std::unique_ptr<EmulatedBareBoard_t>> bareBoards;  // ended before programmers
    std::shared_ptr<usb::LibusbDriver_t> driver;
    thr::Event_t cancel{true, false};

private:
    std::mutex plugMutex_;  // a bare board's firmware plugs the programmer in on its own thread
    unsigned nextAddress_ = 2;
};

}  // namespace usbtest
