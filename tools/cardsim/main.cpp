// cardsim: makes and inspects the simulated programmers and their cards on the bench that
// CARDWRIGHT_BENCH names (default: the per-user bench under the XDG data folder).

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "Command.h"
#include "CommandLine.h"
#include "SystemError.h"
#include "app/RunTexts.h"

namespace {

// Every command of the program, in the order --help lists them.
constexpr cardsim::AddCommand_t kCommands[] = {
    cardsim::AddInit,   cardsim::AddCreate, cardsim::AddAttach,    cardsim::AddDetach,
    cardsim::AddInsert, cardsim::AddEject,  cardsim::AddFault,     cardsim::AddTiming,
    cardsim::AddFlip,   cardsim::AddShow,   cardsim::AddExportRaw, cardsim::AddImage,
};

// Runs the parsed command: its checks, then the bench it needs (made when missing), under
// the bench's lock when it changes the bench.
int Run(const cardsim::Command_t& command) {
    using cardsim::BenchUse_t;
    using usb::sim::Bench_t;
    if (command.check) {
        command.check();
    }
    if (command.use == BenchUse_t::None) {
        return command.run(nullptr);
    }
    Bench_t bench(usb::OptionsFromEnvironment().BenchFolder);
    bench.EnsureExists();
    // Every command that changes the bench looks and changes under the bench's lock; the
    // ones that only look need none.
    std::optional<usb::sim::BenchLock_t> lock;
    if (command.use == BenchUse_t::Change) {
        lock.emplace(bench);
    }
    return command.run(&bench);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App cli(
        "Makes and inspects the simulated programmers and their cards on the bench\n"
        "($CARDWRIGHT_BENCH, else ~/.local/share/cardwright/bench).",
        "cardsim");
    tool::SetUp(cli, "cardsim");
    cli.require_subcommand(1);
    cli.footer("Exit codes: 0 success, 1 the command failed, 2 usage error.");
    std::vector<cardsim::Command_t> commands;
    for (const cardsim::AddCommand_t add : kCommands) {
        commands.push_back(add(cli));
    }

    if (const int code = tool::Parse(cli, argc, argv); code >= 0) {
        return code;
    }
    const CLI::App* chosen = cli.get_subcommands().front();
    const std::string name = chosen->get_name();
    try {
        for (const cardsim::Command_t& command : commands) {
            if (command.app == chosen) {
                return Run(command);
            }
        }
        return tool::kExitUsage;
    } catch (const cardsim::UsageError_t& e) {
        std::fprintf(stderr, "cardsim %s: %s\nRun 'cardsim %s --help' for its options.\n",
                     name.c_str(), e.why.c_str(), name.c_str());
        return tool::kExitUsage;
    } catch (const cardsim::Failure_t& e) {
        std::fprintf(stderr, "cardsim %s: %s\n", name.c_str(), e.why.c_str());
        return tool::kExitFailed;
    } catch (const std::exception& e) {
        // A system failure on a file is told in the system's terms.
        const auto system = tool::SystemErrorOf(e);
        std::fprintf(stderr, "cardsim %s: %s\n", name.c_str(),
                     system && !system->path.empty() ? tool::SystemErrorText(*system).c_str()
                                                     : app::ReasonText(e).c_str());
        return tool::kExitFailed;
    }
}
