/*
 * Gives each test its own simulated bench folder and a simulated driver over it, then offers
 * helpers that put a prepared card into programmer 0, set faults, open the card medium and take
 * snapshots of the card's per-block counters. SetUp must run before every other helper, since all
 * of them use the bench, the driver or the device name it sets. TearDown drops the driver before
 * it deletes the folder.
 */
#include "UsbMediaFixture.h"

#include <cstdlib>
#include <filesystem>

#include "usb/card/BadBlockTable.h"
#include "usb/card/CardGeometry.h"
#include "usb/card/RawCard.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/Driver.h"
#include "usb/device/ProgrammerList.h"
#include "usb/sim/SimBackend.h"

namespace apptest {

void UsbMediaFixture::SetUp() {
    const char* tmp = std::getenv("CW_TEST_TMP");
    // CW_TEST_TMP is used only when it is set and not empty; otherwise gtest's temporary directory
    // is the root.
    const std::string root = tmp && *tmp ? tmp : ::testing::TempDir();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The folder is named after the suite and the test so no two tests share a bench, and anything
    // left from an earlier run is removed before the bench is made.
    benchFolder = root + "/medium-bench-" + info->test_suite_name() + "-" + info->name();
    std::filesystem::remove_all(benchFolder);
    bench = std::make_unique<usb::sim::Bench_t>(benchFolder);
    bench->MakeFolder();
    driver = usb::sim::MakeSimBackend(benchFolder);
    deviceName = usb::ProgrammerDeviceName(0);
}

void UsbMediaFixture::TearDown() {
    // The driver is dropped first, then the folder it was made over is deleted.
    driver.reset();
    std::filesystem::remove_all(benchFolder);
}

void UsbMediaFixture::MakeCard(std::uint8_t reserveByte) {
    usb::sim::ProgrammerConfig_t config;
    config.Description = "Test HS Card Programmer Software Version 1.0";
    config.Card = "card";
    // The card file is designed from the same two ID bytes that FindGeometry looks up below, so
    // the geometry used to write the table matches the file.
    usb::sim::CardFile_t::Create(bench->CardPath("card"),
                                 usb::sim::CardFile_t::DesignForCard(0x98, 0xE6, 1));
    bench->Save(0, config);
    // The programmer is opened only after the config naming the card is saved for programmer 0.
    usb::DataCardDevice_t programmer(*driver, cancel, deviceName);
    const auto g = usb::FindGeometry(0x98, 0xE6).Get();
    // The third argument is true exactly when the geometry's ReadMode is nonzero.
    usb::RawCard_t raw(programmer, g, g.ReadMode != 0);
    usb::BadBlockTable_t table(programmer, g, raw, g.BlocksPerChip());
    table.SetReserveByte(reserveByte);
    // The reserve byte is set before block 0 is rewritten, so it is part of the table stored
    // there.
    table.RewriteBlockZero();
}

void UsbMediaFixture::SetFaults(const usb::sim::Faults_t& faults) {
    // Load, change and save keep the description and card of the saved config and replace only its
    // faults.
    auto config = bench->Load(0);
    config.Faults = faults;
    bench->Save(0, config);
}

glo::SmartPtr_t<app::UsbMedia_t> UsbMediaFixture::OpenMedium(bool readOnly) {
    return glo::SmartPtr_t<app::UsbMedia_t>(
        new app::UsbMedia_t(*driver, deviceName, cancel, readOnly));
}

usb::sim::BlockCounters_t UsbMediaFixture::Counters(std::uint32_t block) {
    // The card file is opened anew on each call, so the counters are those on file at that moment.
    return usb::sim::CardFile_t(bench->CardPath("card"), false).Counters(block);
}

std::vector<usb::sim::BlockCounters_t> UsbMediaFixture::AllCounters() {
    const usb::sim::CardFile_t card(bench->CardPath("card"), false);
    std::vector<usb::sim::BlockCounters_t> all;
    for (std::uint32_t b = 0; b < card.TotalBlocks(); ++b) {
        all.push_back(card.Counters(b));
    }
    return all;
}

std::string Change(std::uint32_t block, std::uint32_t reads, std::uint32_t erases,
                   std::uint32_t programs) {
    // For example, block 5 erased once and programmed 16 times gives "5:0/1/16".
    return std::to_string(block) + ":" + std::to_string(reads) + "/" + std::to_string(erases) +
           "/" + std::to_string(programs);
}

std::vector<std::string> UsbMediaFixture::Changes(
    const std::vector<usb::sim::BlockCounters_t>& before,
    const std::vector<usb::sim::BlockCounters_t>& after) {
    std::vector<std::string> out;
    // Only the blocks both snapshots hold are compared; each block with any changed counter is
    // listed in block order, with after minus before for each counter.
    for (std::size_t b = 0; b < before.size() && b < after.size(); ++b) {
        const auto& x = before[b];
        const auto& y = after[b];
        if (x.Reads != y.Reads || x.Erases != y.Erases || x.Programs != y.Programs) {
            out.push_back(Change(static_cast<std::uint32_t>(b), y.Reads - x.Reads,
                                 y.Erases - x.Erases, y.Programs - x.Programs));
        }
    }
    return out;
}

}  // namespace apptest
