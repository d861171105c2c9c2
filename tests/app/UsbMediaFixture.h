#pragma once
// A simulated programmer 0 holding a small fresh card (8 MiB, 8 KiB erase blocks of sixteen
// 512-byte pages) for the card medium tests, with the card's per-block counters.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/UsbMedia.h"
#include "glo/SmartPtr.h"
#include "thr/Event.h"
#include "usb/sim/Bench.h"
#include "usb/sim/CardFile.h"
#include "usb/sim/SimDriver.h"

namespace apptest {

class UsbMediaFixture : public ::testing::Test {
protected:
    static constexpr std::uint32_t kBlock = 8192;
    static constexpr std::uint32_t kPagesPerBlock = 16;

    void SetUp() override;
    void TearDown() override;

    // Puts a fresh card into programmer 0 and gives block 0 a bad block table with the
    // given reserve byte, as a card preparer would, before a test counts anything.
    void MakeCard(std::uint8_t reserveByte = 0);
    void SetFaults(const usb::sim::Faults_t& faults);

    glo::SmartPtr_t<app::UsbMedia_t> OpenMedium(bool readOnly);
    // The counters of a physical block as the card file holds them now.
    usb::sim::BlockCounters_t Counters(std::uint32_t block);
    // The counters of every block, to compare before and after a step.
    std::vector<usb::sim::BlockCounters_t> AllCounters();
    // Blocks whose counters differ between two snapshots, as "block:reads/erases/programs".
    static std::vector<std::string> Changes(const std::vector<usb::sim::BlockCounters_t>& before,
                                            const std::vector<usb::sim::BlockCounters_t>& after);

    std::string deviceName;
    std::string benchFolder;
    std::unique_ptr<usb::sim::Bench_t> bench;
    std::shared_ptr<usb::Driver_t> driver;
    thr::Event_t cancel{true, false};
};

// "block:reads/erases/programs" as Changes reports it.
std::string Change(std::uint32_t block, std::uint32_t reads, std::uint32_t erases,
                   std::uint32_t programs);

}  // namespace apptest
