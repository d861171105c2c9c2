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
#include <string>
#include <vector>

#include "EmulatedProgrammer.h"
#include "thr/Event.h"
#include "usb/libusb/LibusbDriver.h"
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
    // Plugs in an emulated programmer at root port `port` whose firmware is programmer
    // `number` of the emulated bench.
    EmulatedProgrammer_t& Plug(unsigned port, unsigned number = 0);
    // Makes the libusb backend (reading the programmer list) for the test's own calls.
    void UseLibusb();

    // Runs cardwright-cli with args; "sim" or "libusb" picks the backend and its bench.
    CliResult_t RunCli(const std::string& backend, const std::vector<std::string>& args,
                       std::chrono::seconds limit = std::chrono::seconds(120));
    pid_t StartCli(const std::string& backend, const std::vector<std::string>& args,
                   const std::string& tag);
    CliResult_t FinishCli(pid_t pid, const std::string& tag, std::chrono::milliseconds limit);

    std::string Scratch(const std::string& name) const { return folder + "/" + name; }
    // Writes a well-formed update file of size bytes.
    std::string MakeUpdateFile(std::uint64_t size);

    std::string folder;
    std::unique_ptr<usb::sim::Bench_t> simBench;
    std::unique_ptr<usb::sim::Bench_t> usbBench;
    UMockdevTestbed* testbed = nullptr;
    std::vector<std::unique_ptr<EmulatedProgrammer_t>> programmers;
    std::shared_ptr<usb::LibusbDriver_t> driver;
    thr::Event_t cancel{true, false};

private:
    unsigned nextAddress_ = 2;
};

}  // namespace usbtest
