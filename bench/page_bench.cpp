// Throughput of the page codec: encode (WriteSpare with everything it computes) and
// check-and-decode, for small and large pages, beside memcpy of the same bytes and beside
// the one-lookup-a-byte table forms the fast forms replace.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "usb/Page.h"
#include "usb/PageCrc.h"
#include "usb/PageEcc.h"
#include "usb/PageLayout.h"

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

unsigned ShiftOf(const benchmark::State& state) {
    return state.range(0) == 2048 ? 11U : 9U;
}

void Encode(benchmark::State& state) {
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

void CheckAndDecode(benchmark::State& state) {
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

void Crc(benchmark::State& state) {
    Pages pages(ShiftOf(state));
    for (auto _ : state) {
        for (std::uint32_t p = 0; p < kPages; ++p) {
            benchmark::DoNotOptimize(usb::PageCrc(pages.Page(p), pages.data));
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPages * pages.data);
}

BENCHMARK(Encode)->Arg(512)->Arg(2048);
BENCHMARK(CheckAndDecode)->Arg(512)->Arg(2048);
BENCHMARK(EncodeTableForm)->Arg(512)->Arg(2048);
BENCHMARK(Crc)->Arg(512)->Arg(2048);
BENCHMARK(Memcpy)->Arg(512)->Arg(2048);

}  // namespace

BENCHMARK_MAIN();
