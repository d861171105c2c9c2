// cardsim attach N / detach N: plugs a simulated programmer in and out.

#include <cstdio>
#include <memory>

#include "Command.h"
#include "CommandLine.h"
#include "usb/device/ProgrammerList.h"
#include "usb/sim/Board.h"

namespace cardsim {

namespace {

using usb::sim::Bench_t;

// Refuses a slot that is already attached; otherwise it saves a new ProgrammerConfig_t for n and
// prints its device name. Unlike Detach, it takes no programmer lock.
int Attach(const Bench_t& bench, unsigned n, const CLI::Option* described,
           const std::string& description) {
    if (bench.IsAttached(n)) {
        throw Failure_t{"programmer " + std::to_string(n) + " is already attached"};
    }
    usb::sim::ProgrammerConfig_t config;
    // count() tells an absent option from an empty one: --description "" stores an empty
    // description, while leaving the option out gives kDefaultDescription.
    config.Description = described->count() != 0 ? description : usb::sim::kDefaultDescription;
    if (config.Description.size() > usb::sim::kMaxDescription) {
        throw UsageError_t{"a description has at most 64 bytes"};
    }
    bench.Save(n, config);
    std::printf("%s\n", usb::ProgrammerDeviceName(n).c_str());
    return tool::kExitOk;
}

int Detach(const Bench_t& bench, unsigned n) {
    if (!bench.IsAttached(n)) {
        throw Failure_t{"programmer " + std::to_string(n) + " is not attached"};
    }
    usb::sim::ProgrammerLock_t lock;
    // Taken before bench.Detach and kept until the function returns.
    LockProgrammer(bench, n, lock);
    bench.Detach(n);
    return tool::kExitOk;
}

}  // namespace

Command_t AddAttach(CLI::App& parent) {
    struct Options_t {
        unsigned n = 0;
        std::string description;
    };
    // Shared so the parsed values outlive AddAttach: CLI11 writes into o's fields when it parses,
    // and the action lambda reads them later.
    auto o = std::make_shared<Options_t>();
    CLI::App* app = parent.add_subcommand("attach", "Attach programmer N (0..31)");
    AddProgrammer(app, o->n);
    CLI::Option* described =
        app->add_option("--description", o->description, "The programmer's description")
            ->type_name("TEXT");
    return {app, BenchUse_t::Change, {}, [o, described](const Bench_t* b) {
                return Attach(*b, o->n, described, o->description);
            }};
}

Command_t AddDetach(CLI::App& parent) {
    // The same pattern, with a bare shared number.
    auto n = std::make_shared<unsigned>(0);
    CLI::App* app = parent.add_subcommand("detach", "Detach programmer N");
    AddProgrammer(app, *n);
    return {app, BenchUse_t::Change, {}, [n](const Bench_t* b) { return Detach(*b, *n); }};
}

}  // namespace cardsim
