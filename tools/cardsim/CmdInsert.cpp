// cardsim insert N CARD / eject N: puts a card into a simulated programmer and takes it out.

#include <memory>

#include "Command.h"
#include "CommandLine.h"
#include "usb/sim/CardFile.h"

namespace cardsim {

namespace {

using usb::sim::Bench_t;

using usb::sim::CardFile_t;

int Insert(const Bench_t& bench, unsigned n, const std::string& card) {
    { CardFile_t check(bench.CardPath(card), false); }
    const auto holder = bench.HolderOf(card);
    // A card held by another programmer is refused; the same programmer passes, so inserting a
    // card again just saves the same config.
    if (holder.IsSet() && holder.Get() != n) {
        throw Failure_t{"card " + card + " is in programmer " + std::to_string(holder.Get())};
    }
    // The lock is taken before Load so that this programmer's load, check and save cannot
    // interleave with another process changing it.
    usb::sim::ProgrammerLock_t lock;
    LockProgrammer(bench, n, lock);
    auto config = bench.Load(n);
    // An empty Card means the programmer holds nothing; the card already in it passes too.
    if (!config.Card.empty() && config.Card != card) {
        throw Failure_t{"programmer " + std::to_string(n) + " holds card " + config.Card +
                        "; eject it first"};
    }
    config.Card = card;
    bench.Save(n, config);
    return tool::kExitOk;
}

int Eject(const Bench_t& bench, unsigned n) {
    usb::sim::ProgrammerLock_t lock;
    LockProgrammer(bench, n, lock);
    auto config = bench.Load(n);
    // Ejecting from an empty programmer is no error: Card is cleared again and saved.
    config.Card.clear();
    bench.Save(n, config);
    return tool::kExitOk;
}

}  // namespace

Command_t AddInsert(CLI::App& parent) {
    struct Options_t {
        unsigned n = 0;
        std::string card;
    };
    // The options sit in a shared_ptr so that the parser writes into them and the returned lambda
    // still owns them after this function returns.
    auto o = std::make_shared<Options_t>();
    CLI::App* app = parent.add_subcommand("insert", "Put CARD into programmer N");
    AddProgrammer(app, o->n);
    app->add_option("CARD", o->card, "The card's name")->required();
    return {
        app, BenchUse_t::Change, {}, [o](const Bench_t* b) { return Insert(*b, o->n, o->card); }};
}

Command_t AddEject(CLI::App& parent) {
    auto n = std::make_shared<unsigned>(0);
    CLI::App* app = parent.add_subcommand("eject", "Take the card out of programmer N");
    AddProgrammer(app, *n);
    return {app, BenchUse_t::Change, {}, [n](const Bench_t* b) { return Eject(*b, *n); }};
}

}  // namespace cardsim
