// cardsim fault N ...: sets or clears the faults a simulated programmer plays.

#include <memory>
#include <optional>

#include "Command.h"
#include "CommandLine.h"

namespace cardsim {

namespace {

using usb::sim::Bench_t;

// Each optional stays empty unless its option was given, so Fault changes only the faults named on
// the command line.
struct FaultOptions_t {
    unsigned n = 0;
    bool clear = false;
    std::optional<double> readDisturb;
    std::optional<std::uint64_t> seed;
    std::optional<std::uint64_t> hangAfter;
    std::optional<std::uint64_t> vanishAfter;
    std::optional<std::uint64_t> powerCutAfter;
    std::optional<double> powerCutPoint;
    std::optional<std::uint64_t> failRequest;
    std::optional<std::uint32_t> failError;
    std::optional<std::uint64_t> garbleAck;
};

int Fault(const Bench_t& bench, const FaultOptions_t& o) {
    // The lock is taken before Load and kept until Fault returns, so the load, change and save of
    // the configuration all happen under it.
    usb::sim::ProgrammerLock_t lock;
    LockProgrammer(bench, o.n, lock);
    auto config = bench.Load(o.n);
    auto& f = config.Faults;
    // --clear resets every fault first, so --clear --seed 7 leaves only the seed set, while --seed
    // 7 alone keeps the other faults as they were.
    if (o.clear) {
        f = usb::sim::Faults_t{};
    }
    if (o.readDisturb) {
        f.ReadDisturbRate = *o.readDisturb;
    }
    if (o.seed) {
        f.Seed = *o.seed;
    }
    if (o.hangAfter) {
        f.HangAfter = *o.hangAfter;
    }
    if (o.vanishAfter) {
        f.VanishAfter = *o.vanishAfter;
    }
    if (o.powerCutAfter) {
        f.PowerCutAfter = *o.powerCutAfter;
    }
    if (o.powerCutPoint) {
        f.PowerCutPoint = *o.powerCutPoint;
    }
    if (o.failRequest) {
        f.FailRequest = *o.failRequest;
    }
    if (o.failError) {
        f.FailError = *o.failError;
    }
    if (o.garbleAck) {
        f.GarbleAck = *o.garbleAck;
    }
    // Saves the whole configuration, with its non-fault fields as they were loaded.
    bench.Save(o.n, config);
    return tool::kExitOk;
}

}  // namespace

Command_t AddFault(CLI::App& parent) {
    // Shared so the parsed values outlive AddFault for both the check and the action lambda.
    auto o = std::make_shared<FaultOptions_t>();
    CLI::App* app = parent.add_subcommand("fault", "Set or clear the faults of programmer N");
    AddProgrammer(app, o->n);
    // CLI::Range rejects rates outside 0 to 1 at parse time, before any programmer is locked.
    app->add_option("--read-disturb", o->readDisturb, "Rate of flipped bits on reads")
        ->check(CLI::Range(0.0, 1.0))
        ->type_name("RATE");
    app->add_option("--seed", o->seed, "Seed of the faults")->type_name("S");
    app->add_option("--hang-after", o->hangAfter, "Hang after N transfers")->type_name("N");
    app->add_option("--vanish-after", o->vanishAfter, "Vanish after N requests")->type_name("N");
    app->add_option("--power-cut-after", o->powerCutAfter, "Cut power after N operations")
        ->type_name("N");
    app->add_option("--power-cut-point", o->powerCutPoint,
                    "How far into the operation the power fails (0 to 1)")
        ->check(CLI::Range(0.0, 1.0))
        ->type_name("F");
    CLI::Option* failRequest = app->add_option("--fail-request", o->failRequest,
                                               "Request N (counting from 1) fails, once (0: off)")
                                   ->type_name("N");
    // needs makes --fail-error an error unless --fail-request is given too.
    app->add_option("--fail-error", o->failError,
                    "The error the failing request reports (default 31)")
        ->type_name("CODE")
        ->needs(failRequest);
    app->add_option("--garble-ack", o->garbleAck,
                    "Acknowledgement N of an erase or program arrives garbled, once (0: off)")
        ->type_name("N");
    app->add_flag("--clear", o->clear, "Clear the faults first");
    // Refuses a call that names no option at all, which would otherwise only save the
    // configuration unchanged.
    const auto check = [o] {
        if (!o->clear && !o->readDisturb && !o->seed && !o->hangAfter && !o->vanishAfter &&
            !o->powerCutAfter && !o->powerCutPoint && !o->failRequest && !o->failError &&
            !o->garbleAck) {
            throw UsageError_t{"give at least one fault option (or --clear)"};
        }
    };
    // The check goes with the command as its third member, separate from the action that takes the
    // bench.
    return {app, BenchUse_t::Change, check, [o](const Bench_t* b) { return Fault(*b, *o); }};
}

}  // namespace cardsim
