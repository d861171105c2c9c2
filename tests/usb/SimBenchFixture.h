#pragma once
// A fresh, empty bench of simulated programmers for each test, with a driver over it.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "thr/Event.h"
#include "usb/device/DataCardDevice.h"
#include "usb/sim/Bench.h"
#include "usb/sim/CardFile.h"
#include "usb/sim/SimDriver.h"

namespace usbtest {

class SimBenchFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Attaches programmer number with no card.
    void AttachProgrammer(unsigned number, const std::string& description =
                                               "Test HS Card Programmer Software Version 1.0");
    // Makes a blank card and puts it into programmer number.
    void InsertNewCard(unsigned number, const std::string& card, std::uint8_t maker,
                       std::uint8_t device, std::uint8_t chips = 1,
                       std::vector<std::uint32_t> badBlocks = {});
    void SetFaults(unsigned number, const usb::sim::Faults_t& faults);
    void SetTiming(unsigned number, const usb::sim::Timing_t& timing);

    // A new "sim" backend over the bench (the simulator behind the fault layer, with the
    // faults set in the bench), as another process would have.
    std::shared_ptr<usb::Driver_t> NewDriver() const;
    // Opens programmer number through the driver layer (by default through `driver`).
    std::unique_ptr<usb::DataCardDevice_t> OpenProgrammer(unsigned number);
    std::unique_ptr<usb::DataCardDevice_t> OpenProgrammer(usb::Driver_t& through, unsigned number);
    // The card file, read-only, for checking what the programmer did to it.
    std::unique_ptr<usb::sim::CardFile_t> InspectCard(const std::string& card);
    std::vector<usb::sim::ViolationRecord_t> ViolationsOf(const std::string& card);

    std::string benchFolder;
    std::unique_ptr<usb::sim::Bench_t> bench;
    std::shared_ptr<usb::Driver_t> driver;
    thr::Event_t cancel{true, false};
};

}  // namespace usbtest
