// cardsim init: makes the bench, by default with programmer 0 holding a card.

#include <cstdio>
#include <filesystem>

#include "Command.h"
#include "CommandLine.h"

namespace cardsim {

namespace {

using usb::sim::Bench_t;

// An existing bench folder is left as it is and still exits 0, so running init twice does no harm;
// when the exists check itself fails, the error-code overload returns false and the folder is
// made.
int Init(bool empty) {
    Bench_t bench(usb::OptionsFromEnvironment().BenchFolder);
    std::error_code error;
    if (std::filesystem::exists(bench.Folder(), error)) {
        std::printf("%s exists\n", bench.Folder().c_str());
        return tool::kExitOk;
    }
    // Only --empty makes the bare folder; the default path calls EnsureExists, the same call main
    // makes before every command that uses the bench.
    if (empty) {
        bench.MakeFolder();
    } else {
        bench.EnsureExists();
    }
    std::printf("%s made\n", bench.Folder().c_str());
    return tool::kExitOk;
}

}  // namespace

Command_t AddInit(CLI::App& parent) {
    auto empty = std::make_shared<bool>(false);
    CLI::App* app =
        parent.add_subcommand("init", "Make the bench (default: programmer 0 with a card)");
    app->add_flag("--empty", *empty, "Make an empty bench");
    // None, because the bench need not exist yet and Init opens it itself; the flag is shared so
    // the parser can fill it before the lambda reads it.
    return {app, BenchUse_t::None, {}, [empty](const Bench_t*) { return Init(*empty); }};
}

}  // namespace cardsim
