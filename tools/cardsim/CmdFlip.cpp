// cardsim flip CARD --page P --bit K: toggles one bit of a raw page, as a worn cell would.

#include <memory>

#include "Command.h"
#include "CommandLine.h"
#include "usb/sim/CardFile.h"

namespace cardsim {

namespace {

using usb::sim::Bench_t;

using usb::sim::CardFile_t;

int Flip(const Bench_t& bench, const std::string& card, const std::string& pageText,
         const std::string& bitText) {
    // If a programmer holds the card, its lock is taken before the file is opened and kept until
    // Flip returns; a card in no programmer is flipped without a lock.
    usb::sim::ProgrammerLock_t lock;
    const auto holder = bench.HolderOf(card);
    if (holder.IsSet()) {
        LockProgrammer(bench, holder.Get(), lock);
    }
    CardFile_t file(bench.CardPath(card), true);
    // The limits come from the opened file: pages 0 to TotalPages() - 1 and bits 0 to 8 ×
    // RawPageSize() - 1, worked in unsigned long long. For example, a 528-byte raw page allows
    // bits 0 to 4223.
    const std::uint64_t page = ParseNumber(pageText, 10, file.TotalPages() - 1, "page");
    const auto bit =
        static_cast<std::uint32_t>(ParseNumber(bitText, 10, file.RawPageSize() * 8ull - 1, "bit"));
    file.FlipBit(page, bit);
    return tool::kExitOk;
}

}  // namespace

Command_t AddFlip(CLI::App& parent) {
    struct Options_t {
        std::string card, page, bit;
    };
    auto o = std::make_shared<Options_t>();
    CLI::App* app = parent.add_subcommand("flip", "Toggle bit K of raw page P (data area first)");
    app->add_option("CARD", o->card, "The card's name")->required();
    app->add_option("--page", o->page, "The raw page")->type_name("P")->required();
    app->add_option("--bit", o->bit, "The bit in the raw page")->type_name("K")->required();
    return {app, BenchUse_t::Change, {}, [o](const Bench_t* b) {
                return Flip(*b, o->card, o->page, o->bit);
            }};
}

}  // namespace cardsim
