// cardsim timing N on|off ...: switches the timing model of a simulated programmer.

#include <memory>
#include <optional>

#include "Command.h"
#include "CommandLine.h"

namespace cardsim {

namespace {

using usb::sim::Bench_t;

// Each optional stays empty unless its flag is given, so only the values named on the command line
// overwrite the saved config.
struct TimingOptions_t {
    unsigned n = 0;
    std::string state;
    std::optional<std::uint32_t> readUs;
    std::optional<std::uint32_t> programUs;
    std::optional<std::uint32_t> eraseUs;
    std::optional<std::uint32_t> transferKBps;
};

int Timing(const Bench_t& bench, const TimingOptions_t& o) {
    const unsigned n = o.n;
    const std::string& state = o.state;
    usb::sim::ProgrammerLock_t lock;
    LockProgrammer(bench, n, lock);
    auto config = bench.Load(n);
    auto& t = config.Timing;
    // Any state other than "on" switches timing off; the parser admits only "on" and "off".
    t.Enabled = state == "on";
    // Writes a field only when its flag was given and keeps the saved value otherwise.
    const auto set = [](const std::optional<std::uint32_t>& given, std::uint32_t& field) {
        if (given) {
            field = *given;
        }
    };
    set(o.readUs, t.ReadMicros);
    set(o.programUs, t.ProgramMicros);
    set(o.eraseUs, t.EraseMicros);
    set(o.transferKBps, t.TransferKBps);
    // The merged rate is checked, not just the flag: e.g. a config that holds 0 with no
    // --transfer-kbps given fails here, even for "off", and the throw comes before Save, so
    // nothing is written.
    if (t.TransferKBps == 0) {
        throw UsageError_t{"--transfer-kbps must be above 0"};
    }
    bench.Save(n, config);
    return tool::kExitOk;
}

}  // namespace

Command_t AddTiming(CLI::App& parent) {
    auto o = std::make_shared<TimingOptions_t>();
    CLI::App* app = parent.add_subcommand("timing", "Switch the timing model of programmer N");
    AddProgrammer(app, o->n);
    app->add_option("STATE", o->state, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));
    app->add_option("--read-us", o->readUs, "Microseconds a page read takes")->type_name("U");
    app->add_option("--program-us", o->programUs, "Microseconds a page program takes")
        ->type_name("U");
    app->add_option("--erase-us", o->eraseUs, "Microseconds a block erase takes")->type_name("U");
    app->add_option("--transfer-kbps", o->transferKBps, "Transfer rate in kB/s")
        ->check(CLI::PositiveNumber)
        ->type_name("K");
    // Change: main holds the bench lock, and Timing adds this programmer's lock.
    return {app, BenchUse_t::Change, {}, [o](const Bench_t* b) { return Timing(*b, *o); }};
}

}  // namespace cardsim
