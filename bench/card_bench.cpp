// Whole-card runs on the simulated programmer (no timing model): erase, write a file from a
// stream and verify it against the file, on cards of 64 and 256 MiB. Reports MB/s for each
// phase, the process's peak resident memory (which must not grow with the card) and vs_copy,
// the whole run's time over a copy of the same file made in the same iteration. The yardstick
// BM_CopyFile copies the file on its own, with 64 KiB reads and writes as cp does.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bin/ifstream.h"
#include "bin/ofstream.h"
#include "thr/Event.h"
#include "usb/card/DataCard.h"
#include "usb/device/ProgrammerList.h"
#include "usb/sim/Bench.h"
#include "usb/sim/CardFile.h"
#include "usb/sim/SimDriver.h"

namespace {

using Clock_t = std::chrono::steady_clock;

double PeakResidentMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double Seconds(Clock_t::duration d) {
    return std::chrono::duration<double>(d).count();
}

// A bench folder with programmer 0 holding a fresh card of `chips` 64 MiB chips, and an
// image file of `bytes` random bytes (zero in the table area).
struct CardBench_t {
    CardBench_t(std::uint8_t chips, std::uint64_t bytes) {
        char pattern[] = "/tmp/cw-card-bench-XXXXXX";
        folder = ::mkdtemp(pattern);
        usb::sim::Bench_t bench(folder);
        bench.MakeFolder();
        usb::sim::CardFile_t::Create(bench.CardPath("c"),
                                     usb::sim::CardFile_t::DesignForCard(0x98, 0x76, chips));
        const usb::sim::ProgrammerConfig_t config{
            .Description = "Bench HS Card Programmer", .Card = "c", .Faults = {}, .Timing = {}};
        bench.Save(0, config);
        driver = std::make_shared<usb::sim::SimDriver_t>(folder);

        image = folder + "/image.bin";
        bin::ofstream out(image);
        std::vector<std::uint8_t> chunk(1 << 20);
        std::mt19937 random(7);
        for (std::uint64_t done = 0; done < bytes; done += chunk.size()) {
            for (auto& b : chunk) {
                b = static_cast<std::uint8_t>(random());
            }
            if (done == 0) {
                std::fill(chunk.begin() + 512, chunk.begin() + 1024, 0);
            }
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bytes - done));
            out.write(chunk.data(), static_cast<std::uint32_t>(n));
        }
        out.Commit();
    }
    ~CardBench_t() {
        driver.reset();
        std::filesystem::remove_all(folder);
    }

    std::shared_ptr<usb::Driver_t> driver;
    std::string folder;
    std::string image;
};

// Reads src and writes dst 64 KiB at a time, as cp does.
void CopyFile(const std::string& src, const std::string& dst) {
    std::vector<char> buffer(64 * 1024);
    const int in = ::open(src.c_str(), O_RDONLY);
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n <= 0 || ::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) {
            break;
        }
    }
    ::close(in);
    ::close(out);
}

// state.range(0): chips of 64 MiB. vs_copy is the time of erase + write + verify over the
// time of copying the image file (measured in the same iteration, so machine drift cancels).
void BM_CardWriteVerify(benchmark::State& state) {
    const auto chips = static_cast<std::uint8_t>(state.range(0));
    // The whole card less a few blocks, so that write and verify cover it.
    const std::uint64_t bytes = (static_cast<std::uint64_t>(chips) << 26) - (1u << 20);
    CardBench_t setup(chips, bytes);
    thr::Event_t cancel(true, false);
    double erase = 0;
    double write = 0;
    double verify = 0;
    double copy = 0;
    const std::string copyPath = setup.folder + "/copy.bin";
    for (auto _ : state) {
        auto card = usb::DataCard_t::OpenCard(*setup.driver, cancel, usb::ProgrammerDeviceName(0));
        usb::DataCard_t::RunProgress_t progress;
        const auto t0 = Clock_t::now();
        card->EraseCard(progress);
        const auto t1 = Clock_t::now();
        {
            bin::ifstream in(setup.image);
            card->WriteFromStream(in, bytes, progress);
        }
        const auto t2 = Clock_t::now();
        bool equal = false;
        {
            bin::ifstream in(setup.image);
            equal = card->VerifyWithStream(in, bytes, progress);
        }
        const auto t3 = Clock_t::now();
        CopyFile(setup.image, copyPath);
        const auto t4 = Clock_t::now();
        if (!equal) {
            state.SkipWithError("the card did not verify");
            break;
        }
        erase += Seconds(t1 - t0);
        write += Seconds(t2 - t1);
        verify += Seconds(t3 - t2);
        copy += Seconds(t4 - t3);
    }
    const double mb = static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6;
    state.counters["erase_s"] = erase / static_cast<double>(state.iterations());
    state.counters["write_MBps"] = mb / write;
    state.counters["verify_MBps"] = mb / verify;
    state.counters["write_verify_MBps"] = mb / (write + verify);
    state.counters["vs_copy"] = (erase + write + verify) / copy;
    state.counters["peak_rss_MiB"] = PeakResidentMiB();
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_CardWriteVerify)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(2);

// The yardstick on its own: read the image and write a copy, 64 KiB at a time.
void BM_CopyFile(benchmark::State& state) {
    const std::uint64_t bytes = (256ull << 20) - (1u << 20);
    CardBench_t setup(1, bytes);
    const std::string copy = setup.folder + "/copy.bin";
    for (auto _ : state) {
        CopyFile(setup.image, copy);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
