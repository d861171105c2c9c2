// cardsim export-raw CARD OUT: every raw page of every chip in physical order.

#include <algorithm>
#include <memory>
#include <vector>

#include "Command.h"
#include "CommandLine.h"
#include "OutputFile.h"
#include "bin/ofstream.h"
#include "usb/sim/CardFile.h"

namespace cardsim {

namespace {

using usb::sim::Bench_t;

using usb::sim::CardFile_t;

// OUT is written under a temporary name beside it and renamed into place when complete: a
// symbolic link at OUT is replaced, never followed, and a device, FIFO or socket at OUT is
// refused before anything is written.
int ExportRaw(const Bench_t& bench, const std::string& cardName, const std::string& out) {
    if (const std::string why = tool::SpecialOutputText(out); !why.empty()) {
        throw Failure_t{why};
    }
    CardFile_t card(bench.CardPath(cardName), false);
    // Failures raise win::FileError_t, whose message names the output.
    const auto file = out == "-"
                          ? std::make_unique<bin::ofstream>(bin::ofstream::StandardOutput_t{})
                          : std::make_unique<bin::ofstream>(out, bin::ofstream::Mode_t::Atomic);
    constexpr std::uint32_t kChunkPages = 64;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(kChunkPages) * card.RawPageSize());
    for (std::uint64_t page = 0; page < card.TotalPages(); page += kChunkPages) {
        const auto count = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(kChunkPages, card.TotalPages() - page));
        card.ReadPages(page, count, buffer.data());
        file->write(buffer.data(), count * card.RawPageSize());
    }
    file->Commit();
    return tool::kExitOk;
}

}  // namespace

Command_t AddExportRaw(CLI::App& parent) {
    struct Options_t {
        std::string card, out;
    };
    auto o = std::make_shared<Options_t>();
    CLI::App* app = parent.add_subcommand(
        "export-raw", "Every raw page of every chip in physical order ('-': standard output)");
    app->add_option("CARD", o->card, "The card's name")->required();
    app->add_option("OUT", o->out, "The file to write")->required();
    return {app, BenchUse_t::Look, {}, [o](const Bench_t* b) {
                return ExportRaw(*b, o->card, o->out);
            }};
}

}  // namespace cardsim
