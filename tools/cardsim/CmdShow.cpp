// cardsim show [CARD]: the bench, or one card with its counters and NAND rule violations.

#include <algorithm>
#include <cstdio>
#include <memory>

#include "Command.h"
#include "CommandLine.h"
#include "DiskUse.h"
#include "usb/device/ProgrammerList.h"
#include "usb/sim/CardFile.h"

namespace cardsim {

namespace {

using usb::sim::Bench_t;

using usb::sim::CardFile_t;

// True when any fault kind fired; Requests is left out, so a programmer that only served requests
// shows no count line.
bool FaultsSeen(const usb::FaultCounts_t& k) {
    return k.BitFlips + k.Hangs + k.Vanishes + k.PowerCuts + k.Scripted + k.Garbled > 0;
}

void ShowBench(const Bench_t& bench) {
    std::printf("bench %s\n", bench.Folder().c_str());
    for (unsigned n : bench.Attached()) {
        const auto c = bench.Load(n);
        std::printf("programmer %u  %s\n", n, usb::ProgrammerDeviceName(n).c_str());
        std::printf("  description: %s\n", c.Description.c_str());
        std::printf("  card: %s\n", c.Card.empty() ? "(none)" : c.Card.c_str());
        const auto& f = c.Faults;
        // Default-constructed Faults_t is the comparison point: settings equal to it print no
        // faults line, keeping a plain programmer to its name, description and card.
        if (!(f == usb::sim::Faults_t{})) {
            std::printf(
                "  faults: read-disturb=%g seed=%llu hang-after=%llu vanish-after=%llu "
                "power-cut-after=%llu power-cut-point=%g fail-request=%llu fail-error=%u "
                "garble-ack=%llu\n",
                f.ReadDisturbRate, static_cast<unsigned long long>(f.Seed),
                static_cast<unsigned long long>(f.HangAfter),
                static_cast<unsigned long long>(f.VanishAfter),
                static_cast<unsigned long long>(f.PowerCutAfter), f.PowerCutPoint,
                static_cast<unsigned long long>(f.FailRequest), f.FailError,
                static_cast<unsigned long long>(f.GarbleAck));
        }
        const auto counts = bench.LoadFaultCounts(n);
        // Counts from the last use are shown when faults are set, or when some fired even though
        // the settings are now back to default; nothing is printed when no counts were stored
        // (IsSet false).
        if (counts.IsSet() && (!(f == usb::sim::Faults_t{}) || FaultsSeen(counts.Get()))) {
            const auto& k = counts.Get();
            std::printf(
                "  fault counts (last use): %llu requests, %llu bit flips, %llu hangs, "
                "%llu vanishes, %llu power cuts, %llu scripted failures, %llu garbled "
                "acknowledgements\n",
                static_cast<unsigned long long>(k.Requests),
                static_cast<unsigned long long>(k.BitFlips),
                static_cast<unsigned long long>(k.Hangs),
                static_cast<unsigned long long>(k.Vanishes),
                static_cast<unsigned long long>(k.PowerCuts),
                static_cast<unsigned long long>(k.Scripted),
                static_cast<unsigned long long>(k.Garbled));
        }
        // Timing figures appear only while the model is on, although the saved values stay in the
        // config when it is off.
        if (c.Timing.Enabled) {
            std::printf("  timing: read %u us, program %u us, erase %u us, %u kB/s\n",
                        c.Timing.ReadMicros, c.Timing.ProgramMicros, c.Timing.EraseMicros,
                        c.Timing.TransferKBps);
        }
    }
    // After the programmers, every card name goes on one line.
    std::printf("cards:");
    for (const auto& card : bench.Cards()) {
        std::printf(" %s", card.c_str());
    }
    std::printf("\n");
}

void ShowCard(const Bench_t& bench, const std::string& name, bool perBlock) {
    const std::string path = bench.CardPath(name);
    CardFile_t card(path, false);
    const auto& s = card.Design();
    std::printf("card %s  %s\n", name.c_str(), path.c_str());
    std::printf("  id: maker %s device %s, %u chip(s)\n", Hex(s.Maker).c_str(),
                Hex(s.Device).c_str(), s.ChipCount);
    // Only the data part of each page counts: e.g. 65536 pages of 2048 bytes give 134217728 bytes,
    // with the spare bytes left out.
    std::printf("  pages: %u + %u bytes, %u a block; %u blocks a chip; %llu bytes of data\n",
                s.DataSize, s.SpareSize, s.PagesPerBlock, s.BlocksPerChip,
                static_cast<unsigned long long>(card.TotalPages() * s.DataSize));
    std::printf("  disk use: %llu bytes\n", static_cast<unsigned long long>(DiskUse(path)));
    std::printf("  factory bad blocks:");
    for (auto b : s.BadBlocks) {
        std::printf(" %u", b);
    }
    // Ends the line with " none" only when there are no factory bad blocks, else just after the
    // last number.
    std::printf("%s\n", s.BadBlocks.empty() ? " none" : "");
    const auto holder = bench.HolderOf(name);
    if (holder.IsSet()) {
        std::printf("  in programmer %u\n", holder.Get());
    }
    // The totals are summed in unsigned long long over every block, while maxErases keeps the most
    // erases any single block had.
    unsigned long long erases = 0, programs = 0, reads = 0;
    std::uint32_t maxErases = 0;
    for (std::uint32_t b = 0; b < card.TotalBlocks(); ++b) {
        const auto c = card.Counters(b);
        erases += c.Erases;
        programs += c.Programs;
        reads += c.Reads;
        maxErases = std::max(maxErases, c.Erases);
    }
    std::printf(
        "  counters: %llu block erases (at most %u on one block), %llu page programs, "
        "%llu page reads\n",
        erases, maxErases, programs, reads);
    // A second pass over the counters; blocks whose three counts are all zero are skipped, so only
    // used blocks get a line.
    if (perBlock) {
        for (std::uint32_t b = 0; b < card.TotalBlocks(); ++b) {
            const auto c = card.Counters(b);
            if (c.Erases || c.Programs || c.Reads) {
                std::printf("    block %u: erases %u, programs %u, reads %u\n", b, c.Erases,
                            c.Programs, c.Reads);
            }
        }
    }
    // Violations() holds only the kept entries, while ViolationCount() counts them all; e.g. a
    // count of 120 with 100 kept prints the 100 and then "... 20 more not kept".
    const auto kept = card.Violations();
    std::printf("  violations: %u\n", card.ViolationCount());
    for (const auto& v : kept) {
        std::printf("    %s: chip %u address 0x%X (%u)\n", usb::sim::ViolationText(v.Kind), v.Chip,
                    v.Address, v.Value);
    }
    if (card.ViolationCount() > kept.size()) {
        std::printf("    ... %llu more not kept\n",
                    static_cast<unsigned long long>(card.ViolationCount() - kept.size()));
    }
}

int Show(const Bench_t& bench, const std::string& card, bool perBlock) {
    // CARD is optional, so an empty name selects the bench view.
    if (card.empty()) {
        ShowBench(bench);
    } else {
        ShowCard(bench, card, perBlock);
    }
    return tool::kExitOk;
}

}  // namespace

Command_t AddShow(CLI::App& parent) {
    struct Options_t {
        std::string card;
        bool blocks = false;
    };
    auto o = std::make_shared<Options_t>();
    CLI::App* app =
        parent.add_subcommand("show", "The bench, or one card with counters and violations");
    app->add_option("CARD", o->card, "The card's name");
    // --blocks needs CARD, because per-block counters exist only in the card view.
    app->add_flag("--blocks", o->blocks, "Counters of every block used")
        ->needs(app->get_option("CARD"));
    // Look: main opens the bench without its lock, since show only reads.
    return {
        app, BenchUse_t::Look, {}, [o](const Bench_t* b) { return Show(*b, o->card, o->blocks); }};
}

}  // namespace cardsim
