/*
 * Gives each test its own empty bench folder, named after the test suite and test and placed under
 * CW_TEST_TMP or gtest's temp directory, and builds a driver over it. Programmer setup goes
 * through saved bench configs: the card, fault and timing setters each load the programmer's
 * config, change one part and save it back, so their changes add up. Devices open through the
 * fixture's driver or another one, and all of them share the fixture's `cancel` event.
 */
#include "SimBenchFixture.h"

#include <cstdlib>
#include <filesystem>

#include "usb/device/ProgrammerList.h"
#include "usb/sim/SimBackend.h"

namespace usbtest {

void SimBenchFixture::SetUp() {
    const char* tmp = std::getenv("CW_TEST_TMP");
    // An empty CW_TEST_TMP counts as unset.
    const std::string root = tmp && *tmp ? tmp : ::testing::TempDir();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    benchFolder = root + "/usb-bench-" + info->test_suite_name() + "-" + info->name();
    // Removes anything left from an earlier run of the same test, so the bench starts empty.
    std::filesystem::remove_all(benchFolder);
    bench = std::make_unique<usb::sim::Bench_t>(benchFolder);
    bench->MakeFolder();
    driver = NewDriver();
}

void SimBenchFixture::TearDown() {
    // The driver was built over the folder, so it is dropped before the folder goes.
    driver.reset();
    std::filesystem::remove_all(benchFolder);
}

void SimBenchFixture::AttachProgrammer(unsigned number, const std::string& description) {
    usb::sim::ProgrammerConfig_t config;
    config.Description = description;
    // Saves a fresh config holding only the description, which replaces anything saved earlier for
    // this number.
    bench->Save(number, config);
}

void SimBenchFixture::InsertNewCard(unsigned number, const std::string& card, std::uint8_t maker,
                                    std::uint8_t device, std::uint8_t chips,
                                    std::vector<std::uint32_t> badBlocks) {
    // The card's geometry comes from the maker, device and chip codes.
    auto design = usb::sim::CardFile_t::DesignForCard(maker, device, chips);
    design.BadBlocks = std::move(badBlocks);
    usb::sim::CardFile_t::Create(bench->CardPath(card), design);
    // Load, change, save keeps the description and any faults or timing already set for this
    // programmer.
    auto config = bench->Load(number);
    config.Card = card;
    bench->Save(number, config);
}

void SimBenchFixture::SetFaults(unsigned number, const usb::sim::Faults_t& faults) {
    auto config = bench->Load(number);
    config.Faults = faults;
    bench->Save(number, config);
}

void SimBenchFixture::SetTiming(unsigned number, const usb::sim::Timing_t& timing) {
    auto config = bench->Load(number);
    config.Timing = timing;
    bench->Save(number, config);
}

std::shared_ptr<usb::Driver_t> SimBenchFixture::NewDriver() const {
    // Each call makes a separate backend, apart from `driver`.
    return usb::sim::MakeSimBackend(benchFolder);
}

std::unique_ptr<usb::DataCardDevice_t> SimBenchFixture::OpenProgrammer(unsigned number) {
    return OpenProgrammer(*driver, number);
}

std::unique_ptr<usb::DataCardDevice_t> SimBenchFixture::OpenProgrammer(usb::Driver_t& through,
                                                                       unsigned number) {
    // Every device opened here shares the fixture's `cancel`, so setting it reaches all of them.
    return std::make_unique<usb::DataCardDevice_t>(through, cancel,
                                                   usb::ProgrammerDeviceName(number));
}

std::unique_ptr<usb::sim::CardFile_t> SimBenchFixture::InspectCard(const std::string& card) {
    return std::make_unique<usb::sim::CardFile_t>(bench->CardPath(card), false);
}

std::vector<usb::sim::ViolationRecord_t> SimBenchFixture::ViolationsOf(const std::string& card) {
    return InspectCard(card)->Violations();
}

}  // namespace usbtest
