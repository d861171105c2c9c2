// Throughput of the simulated programmer: whole-chip writes and reads in 65472-byte bulk
// transfers (124 raw pages of 528 bytes), as the card runs stream them.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "thr/Event.h"
#include "usb/device/DataCardDevice.h"
#include "usb/device/ProgrammerList.h"
#include "usb/sim/Bench.h"
#include "usb/sim/CardFile.h"
#include "usb/sim/SimDriver.h"

namespace {

constexpr std::uint32_t kRaw = 528;
constexpr std::uint32_t kTransfer = 124 * kRaw;
constexpr std::uint32_t kChipBytes = 32u << 20;
// Block size in bytes handed to EraseBlocks; 32 MiB divided by it gives 2048 blocks per chip.
constexpr std::uint32_t kBlock = 16384;

// Builds a fresh bench in a temporary folder: the folder is made before the card file and
// programmer 0's configuration are saved into it, and only then is the device opened through the
// simulated driver.
struct SimBench_t {
    SimBench_t() {
        char pattern[] = "/tmp/cw-sim-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        usb::sim::Bench_t bench(folder);
        bench.MakeFolder();
        usb::sim::CardFile_t::Create(bench.CardPath("c"),
                                     usb::sim::CardFile_t::DesignForCard(0x98, 0x75, 1));
        const usb::sim::ProgrammerConfig_t config{
            .Description = "Bench HS Card Programmer", .Card = "c", .Faults = {}, .Timing = {}};
        bench.Save(0, config);
        usb::sim::SimDriver_t driver(folder);
        device =
            std::make_unique<usb::DataCardDevice_t>(driver, cancel, usb::ProgrammerDeviceName(0));
    }
    ~SimBench_t() {
        // The device is released first, so the folder is removed only after nothing is using it.
        device.reset();
        std::filesystem::remove_all(folder);
    }
    void EraseChip() {
        // Requests the whole chip as 2048 blocks, then waits for each block's acknowledgement in
        // ordinal order before returning.
        device->EraseBlocks(0, 0, 2, kChipBytes / kBlock, kBlock);
        for (std::uint32_t i = 0; i < kChipBytes / kBlock; ++i) {
            device->AwaitAck(0, i);
        }
    }

    std::string folder;
    thr::Event_t cancel{true, false};
    std::unique_ptr<usb::DataCardDevice_t> device;
};

void BM_SimWriteChip(benchmark::State& state) {
    SimBench_t sim;
    std::vector<std::uint8_t> data(kTransfer, 0x5A);
    // 33554432 / 512 = 65536 data pages; 65536 / 124 truncates to 528 transfers of 65472 bytes.
    const std::uint32_t transfers = kChipBytes / 512 / 124;
    for (auto _ : state) {
        // Each pass writes over the whole chip, so it is erased first, with the erase kept out of
        // the measured time.
        state.PauseTiming();
        sim.EraseChip();
        state.ResumeTiming();
        sim.device->StartWrite(0, 0, 3, 512);
        std::uint32_t count = 0;
        for (std::uint32_t t = 0; t < transfers; ++t) {
            sim.device->BulkWrite(usb::kPipeOut, data.data(), kTransfer, count);
        }
        sim.device->EndWrite();
    }
    // Reported throughput counts raw bytes, spare bytes included, of every measured pass.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * transfers * kTransfer);
}
BENCHMARK(BM_SimWriteChip)->Unit(benchmark::kMillisecond);

void BM_SimReadChip(benchmark::State& state) {
    SimBench_t sim;
    std::vector<std::uint8_t> data(kTransfer);
    const std::uint32_t transfers = kChipBytes / 512 / 124;
    for (auto _ : state) {
        sim.device->StartRead(0, 0, 3, 512, true);
        std::uint32_t count = 0;
        for (std::uint32_t t = 0; t < transfers; ++t) {
            sim.device->BulkRead(usb::kPipeIn, data.data(), kTransfer, count);
        }
        sim.device->EndRead();
        // Keeps the buffer filled by the reads from being discarded as unused.
        benchmark::DoNotOptimize(data.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * transfers * kTransfer);
}
BENCHMARK(BM_SimReadChip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
