// Throughput of the page codec: encode (WriteSpare with everything it computes) and
// check-and-decode, for small and large pages, beside memcpy of the same bytes, beside the
// one-lookup-a-byte table forms the fast forms replace, and beside a port of the software
// Hamming code that Linux computes for 512-byte steps of NAND pages (three bytes a step;
// it computes less than this codec). The codec's figures are taken at each level of forms
// this processor tells apart (usb/page/PageForms.h: "portable", "avx2", "avx512"), so that one
// run also measures the forms of processors with fewer features. After the runs it prints
// each codec figure as a ratio to those yardsticks (medians when --benchmark_repetitions is
// given). On a shared machine add --benchmark_enable_random_interleaving=true, so that
// changes in load hit every figure alike.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "usb/page/Page.h"
#include "usb/page/PageCrc.h"
#include "usb/page/PageEcc.h"
#include "usb/page/PageForms.h"
#include "usb/page/PageLayout.h"

namespace {

constexpr std::uint32_t kPages = 64;

struct Pages {
    std::unique_ptr<usb::Page_t> codec;
    std::uint32_t raw;
    std::uint32_t data;
    std::vector<std::uint8_t> bytes;

    explicit Pages(unsigned shift) {
        const bool large = shift == 11;
        codec = usb::Page_t::Create(shift, large ? 64 : 16, large ? 2048 : 512, large ? 2048 : 512);
        data = codec->DataSize();
        raw = codec->RawPageSize();
        bytes.resize(static_cast<std::size_t>(raw) * kPages);
        std::mt19937 rng(1);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(rng());
        }
        for (std::uint32_t p = 0; p < kPages; ++p) {
            codec->SetPageNumber(p);
            codec->WriteSpare(Page(p));
        }
    }
    std::uint8_t* Page(std::uint32_t p) { return bytes.data() + static_cast<std::size_t>(p) * raw; }
};

// The Linux software Hamming calculation for one 512-byte step, ported from its published
// algorithm: sixteen 32-bit words a round, eight rounds; row parities gathered in words and
// folded at the end, column parities from the total; 1 bits of the code are even parity.
struct KernelHamming {
    std::array<std::uint8_t, 256> invparity{};
    KernelHamming() {
        for (unsigned b = 0; b < 256; ++b) {
            invparity[b] = static_cast<std::uint8_t>((std::popcount(b) & 1U) ^ 1U);
        }
    }

    static std::uint32_t Fold(std::uint32_t v) {
        v ^= v >> 16;
        v ^= v >> 8;
        return v & 0xFF;
    }

    void Calculate(const std::uint8_t* buf, std::uint8_t* code) const {
        std::uint32_t rp4 = 0, rp6 = 0, rp8 = 0, rp10 = 0, rp12 = 0, rp14 = 0, rp16 = 0;
        std::uint32_t par = 0;
        for (unsigned i = 0; i < 8; ++i) {
            std::uint32_t w[16];
            std::memcpy(w, buf + 64 * i, sizeof w);
            std::uint32_t cur = w[0];
            std::uint32_t tmppar = cur;
            rp4 ^= cur;
            cur = w[1];
            tmppar ^= cur;
            rp6 ^= tmppar;
            cur = w[2];
            tmppar ^= cur;
            rp4 ^= cur;
            cur = w[3];
            tmppar ^= cur;
            rp8 ^= tmppar;
            cur = w[4];
            tmppar ^= cur;
            rp4 ^= cur;
            rp6 ^= cur;
            cur = w[5];
            tmppar ^= cur;
            rp6 ^= cur;
            cur = w[6];
            tmppar ^= cur;
            rp4 ^= cur;
            cur = w[7];
            tmppar ^= cur;
            rp10 ^= tmppar;
            cur = w[8];
            tmppar ^= cur;
            rp4 ^= cur;
            rp6 ^= cur;
            rp8 ^= cur;
            cur = w[9];
            tmppar ^= cur;
            rp6 ^= cur;
            rp8 ^= cur;
            cur = w[10];
            tmppar ^= cur;
            rp4 ^= cur;
            rp8 ^= cur;
            cur = w[11];
            tmppar ^= cur;
            rp8 ^= cur;
            cur = w[12];
            tmppar ^= cur;
            rp4 ^= cur;
            rp6 ^= cur;
            cur = w[13];
            tmppar ^= cur;
            rp6 ^= cur;
            cur = w[14];
            tmppar ^= cur;
            rp4 ^= cur;
            cur = w[15];
            tmppar ^= cur;
            par ^= tmppar;
            if ((i & 1U) == 0)
                rp12 ^= tmppar;
            if ((i & 2U) == 0)
                rp14 ^= tmppar;
            if ((i & 4U) == 0)
                rp16 ^= tmppar;
        }
        rp4 = Fold(rp4);
        rp6 = Fold(rp6);
        rp8 = Fold(rp8);
        rp10 = Fold(rp10);
        rp12 = Fold(rp12);
        rp14 = Fold(rp14);
        rp16 = Fold(rp16);
        std::uint32_t rp3 = par >> 16;
        rp3 = (rp3 ^ (rp3 >> 8)) & 0xFF;
        std::uint32_t rp2 = par & 0xFFFF;
        rp2 = (rp2 ^ (rp2 >> 8)) & 0xFF;
        par ^= par >> 16;
        const std::uint32_t rp1 = (par >> 8) & 0xFF;
        const std::uint32_t rp0 = par & 0xFF;
        par = (par ^ (par >> 8)) & 0xFF;
        const std::uint32_t rp5 = (par ^ rp4) & 0xFF;
        const std::uint32_t rp7 = (par ^ rp6) & 0xFF;
        const std::uint32_t rp9 = (par ^ rp8) & 0xFF;
        const std::uint32_t rp11 = (par ^ rp10) & 0xFF;
        const std::uint32_t rp13 = (par ^ rp12) & 0xFF;
        const std::uint32_t rp15 = (par ^ rp14) & 0xFF;
        const std::uint32_t rp17 = (par ^ rp16) & 0xFF;
        const auto& p = invparity;
        code[1] = static_cast<std::uint8_t>((p[rp7] << 7) | (p[rp6] << 6) | (p[rp5] << 5) |
                                            (p[rp4] << 4) | (p[rp3] << 3) | (p[rp2] << 2) |
                                            (p[rp1] << 1) | p[rp0]);
        code[0] = static_cast<std::uint8_t>((p[rp15] << 7) | (p[rp14] << 6) | (p[rp13] << 5) |
                                            (p[rp12] << 4) | (p[rp11] << 3) | (p[rp10] << 2) |
                                            (p[rp9] << 1) | p[rp8]);
        code[2] = static_cast<std::uint8_t>((p[par & 0xF0] << 7) | (p[par & 0x0F] << 6) |
                                            (p[par & 0xCC] << 5) | (p[par & 0x33] << 4) |
                                            (p[par & 0xAA] << 3) | (p[par & 0x55] << 2) |
                                            (p[rp17] << 1) | p[rp16]);
    }
};

unsigned ShiftOf(const benchmark::State& state) {
    return state.range(0) == 2048 ? 11U : 9U;
}

// The codec's benchmarks hold the kernels to one level of forms while they run.
void Encode(benchmark::State& state, std::string_view level) {
    usb::page_forms::LimitTo(level);
    Pages pages(ShiftOf(state));
    for (auto _ : state) {
        for (std::uint32_t p = 0; p < kPages; ++p) {
            pages.codec->SetPageNumber(p);
            pages.codec->WriteSpare(pages.Page(p));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPages * pages.data);
}

void CheckAndDecode(benchmark::State& state, std::string_view level) {
    usb::page_forms::LimitTo(level);
    Pages pages(ShiftOf(state));
    std::vector<std::uint8_t> out(pages.data);
    for (auto _ : state) {
        pages.codec->SetPageNumber(0);
        for (std::uint32_t p = 0; p < kPages; ++p) {
            pages.codec->DecodeToMemory(out.data(), pages.data, 0, pages.Page(p));
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPages * pages.data);
}

// The literal forms: the nibble-table CRC and one table lookup a byte for the word.
void EncodeTableForm(benchmark::State& state) {
    Pages pages(ShiftOf(state));
    const std::uint32_t spare = pages.raw - pages.data;
    const bool large = pages.data == 2048;
    for (auto _ : state) {
        for (std::uint32_t p = 0; p < kPages; ++p) {
            std::uint8_t* raw = pages.Page(p);
            std::uint32_t s;
            if (large) {
                s = usb::ecc::SyndromeTable(raw, pages.data, 0xC000000) ^
                    usb::ecc::SyndromeTable(raw + pages.data, spare - 4, 0x6000000);
            } else {
                benchmark::DoNotOptimize(usb::crc16::Nibble(raw, pages.data + spare - 4, 0xFFFF));
                s = usb::ecc::SyndromeTable(raw, pages.data, 0xC00) ^
                    usb::ecc::SyndromeTable(raw + pages.data, spare - 2, 0x600);
            }
            benchmark::DoNotOptimize(s);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPages * pages.data);
}

void Memcpy(benchmark::State& state) {
    Pages pages(ShiftOf(state));
    std::vector<std::uint8_t> out(pages.data);
    for (auto _ : state) {
        for (std::uint32_t p = 0; p < kPages; ++p) {
            std::memcpy(out.data(), pages.Page(p), pages.data);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPages * pages.data);
}

void Crc(benchmark::State& state, std::string_view level) {
    usb::page_forms::LimitTo(level);
    Pages pages(ShiftOf(state));
    for (auto _ : state) {
        for (std::uint32_t p = 0; p < kPages; ++p) {
            benchmark::DoNotOptimize(usb::PageCrc(pages.Page(p), pages.data));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPages * pages.data);
}

// The kernel's code over the same data bytes, one 512-byte step at a time.
void KernelHammingCode(benchmark::State& state) {
    Pages pages(ShiftOf(state));
    const KernelHamming hamming;
    std::uint8_t code[3 * 4];
    for (auto _ : state) {
        for (std::uint32_t p = 0; p < kPages; ++p) {
            for (std::uint32_t step = 0; step < pages.data / 512; ++step) {
                hamming.Calculate(pages.Page(p) + 512 * step, code + 3 * step);
            }
            benchmark::DoNotOptimize(code);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPages * pages.data);
}

BENCHMARK(EncodeTableForm)->Arg(512)->Arg(2048);
BENCHMARK(Memcpy)->Arg(512)->Arg(2048);
BENCHMARK(KernelHammingCode)->Arg(512)->Arg(2048);

constexpr const char* kCodecFigures[] = {"Encode", "CheckAndDecode", "Crc"};

// The levels whose forms differ on this processor: a level that allows no feature of it
// beyond the level before would measure the same forms again.
std::vector<std::string_view> DistinctLevels() {
    std::vector<std::string_view> levels;
    std::uint32_t last = 0;
    for (const auto& level : usb::page_forms::kLevels) {
        const std::uint32_t features = usb::page_forms::Detected() & level.Features;
        if (levels.empty() || features != last) {
            levels.push_back(level.Name);
        }
        last = features;
    }
    return levels;
}

// Encode/avx2/512 and so on, for each level.
void RegisterCodecFigures(const std::vector<std::string_view>& levels) {
    using Figure = void (*)(benchmark::State&, std::string_view);
    const Figure figures[] = {&Encode, &CheckAndDecode, &Crc};
    for (const std::string_view level : levels) {
        for (std::size_t f = 0; f < std::size(figures); ++f) {
            const std::string name = std::string(kCodecFigures[f]) + "/" + std::string(level);
            benchmark::RegisterBenchmark(name.c_str(), figures[f], level)->Arg(512)->Arg(2048);
        }
    }
}

// Keeps every run's bytes per second by benchmark name, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if ((run.run_type != Run::RT_Iteration && !median) || run.error_occurred) {
                continue;
            }
            const auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end()) {
                const std::string name = run.run_name.function_name + "/" + run.run_name.args;
                (median ? medians : rates)[name].push_back(it->second);
            }
        }
    }
    // Median of the repetitions, in GB/s; 0 when the benchmark did not run.
    double Median(const std::string& name) const {
        if (const auto m = medians.find(name); m != medians.end()) {
            return m->second.front() / 1e9;
        }
        const auto it = rates.find(name);
        if (it == rates.end() || it->second.empty()) {
            return 0;
        }
        std::vector<double> v = it->second;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2] / 1e9;
    }

private:
    std::map<std::string, std::vector<double>> rates;
    std::map<std::string, std::vector<double>> medians;  // the harness's own, with repetitions
};

void PrintRatios(const RatioReporter& r, const std::vector<std::string_view>& levels) {
    std::printf("\n%-30s %9s %11s %11s\n", "figure", "GB/s", "x hamming", "x memcpy");
    for (const char* size : {"512", "2048"}) {
        const double hamming = r.Median(std::string("KernelHammingCode/") + size);
        const double memcpyRate = r.Median(std::string("Memcpy/") + size);
        std::vector<std::string> names;
        for (const std::string_view level : levels) {
            for (const char* what : {"Encode", "CheckAndDecode"}) {
                names.push_back(std::string(what) + "/" + std::string(level) + "/" + size);
            }
        }
        names.push_back(std::string("KernelHammingCode/") + size);
        for (const std::string& name : names) {
            const double v = r.Median(name);
            if (v == 0) {
                continue;
            }
            std::printf("%-30s %9.2f %11.2f %11.2f\n", name.c_str(), v,
                        hamming > 0 ? v / hamming : 0.0, memcpyRate > 0 ? v / memcpyRate : 0.0);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    const std::vector<std::string_view> levels = DistinctLevels();
    RegisterCodecFigures(levels);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter, levels);
    benchmark::Shutdown();
    return 0;
}
