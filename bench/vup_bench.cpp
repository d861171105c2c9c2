// Throughput of update-file validation and repackaging over data in memory (the mapped
// file's part is the kernel's), and of the byte sum under both.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/VupBuilder.h"
#include "app/VupByteSum.h"
#include "app/VupGenerator.h"
#include "app/VupReader.h"
#include "app/VupWriter.h"

namespace {

class VectorSink_t : public app::VupSinkIntf_t {
public:
    void Write(const std::uint8_t* data, std::size_t size) override {
        bytes.insert(bytes.end(), data, data + size);
    }
    std::vector<std::uint8_t> bytes;
};

class NullSink_t : public app::VupSinkIntf_t {
public:
    void Write(const std::uint8_t* data, std::size_t size) override {
        benchmark::DoNotOptimize(data);
        total += size;
    }
    std::uint64_t total = 0;
};

// A generated file of `size` bytes whose records hold up to `maxData` bytes each.
const std::vector<std::uint8_t>& Sample(std::uint64_t size, std::uint16_t maxData) {
    static std::vector<std::uint8_t> cached;
    static std::uint64_t cachedKey = 0;
    const std::uint64_t key = size * 65536 + maxData;
    if (cachedKey != key) {
        VectorSink_t sink;
        app::VupWriter_t writer(sink);
        app::vup::GeneratorOptions_t o;
        o.size = size;
        o.maxRecordData = maxData;
        app::vup::Generate(o, writer);
        cached = std::move(sink.bytes);
        cachedKey = key;
    }
    return cached;
}

constexpr std::uint64_t kSize = 64 << 20;

void BM_ByteSum(benchmark::State& state) {
    const auto& data = Sample(kSize, 0xFFFF);
    for (auto _ : state) {
        benchmark::DoNotOptimize(app::vup::ByteSum(data.data(), data.size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ByteSum);

// Arg: the largest record data length (small records stress the per-record path).
void BM_Validate(benchmark::State& state) {
    const auto& data = Sample(kSize, static_cast<std::uint16_t>(state.range(0)));
    for (auto _ : state) {
        app::VupReader_t(data.data(), data.size()).Validate();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Validate)->Arg(64)->Arg(4096)->Arg(65535);

void BM_Build(benchmark::State& state) {
    const auto& data = Sample(kSize, static_cast<std::uint16_t>(state.range(0)));
    for (auto _ : state) {
        NullSink_t sink;
        app::VupWriter_t writer(sink);
        app::VupBuilder_t builder(writer);
        builder.AddInput(data.data(), data.size());
        builder.Finish();
        benchmark::DoNotOptimize(sink.total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Build)->Arg(64)->Arg(4096)->Arg(65535);

}  // namespace

BENCHMARK_MAIN();
