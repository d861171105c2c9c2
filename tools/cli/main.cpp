// cardwright-cli: the card-making run and the card operations from a terminal.

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "Command.h"
#include "CommandLine.h"
#include "Unexpected.h"
#include "win/StructuredException.h"

namespace cli {
// Each command's declaration, defined in its own Cmd*.cpp.
Command_t AddMake(CLI::App& parent);
Command_t AddValidate(CLI::App& parent);
Command_t AddList(CLI::App& parent);
Command_t AddLoadFirmware(CLI::App& parent);
Command_t AddId(CLI::App& parent);
Command_t AddInspect(CLI::App& parent);
Command_t AddBuild(CLI::App& parent);
Command_t AddInfo(CLI::App& parent);
Command_t AddErase(CLI::App& parent);
Command_t AddWrite(CLI::App& parent);
Command_t AddVerify(CLI::App& parent);
Command_t AddRead(CLI::App& parent);
Command_t AddBlank(CLI::App& parent);
Command_t AddRebuildTable(CLI::App& parent);
}  // namespace cli

namespace {

// The commands, in the order --help lists them.
const cli::AddCommand_t kCommands[] = {
    cli::AddMake,  cli::AddValidate, cli::AddList,         cli::AddId,           cli::AddInspect,
    cli::AddBuild, cli::AddInfo,     cli::AddErase,        cli::AddWrite,        cli::AddVerify,
    cli::AddRead,  cli::AddBlank,    cli::AddRebuildTable, cli::AddLoadFirmware,
};

// Text after the command list in --help, followed by the exit codes' help.
constexpr char kFooter[] =
    "Every command that uses a programmer takes --driver NAME, the programmer driver\n"
    "(default: $CARDWRIGHT_USB_DRIVER, else the first).\n"
    "With --json a command writes JSON Lines on standard output: progress objects while it\n"
    "runs, then one result object. Progress and messages for people go to standard error;\n"
    "-q leaves only failures and the result. A file '-' is standard output or input.\n"
    "SIGINT, SIGTERM and SIGHUP cancel a command cleanly. man cardwright-cli tells more.\n\n";

// Whether --json is among the options (the parser may have stopped before it).
bool JsonAsked(int argc, char** argv) {
    // Stops at "--", after which every argument is positional, so a file named "--json" does not
    // count.
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // Installed before anything else runs, so every later unexpected failure, during parsing too,
    // reaches the noting display.
    win::InstallStructuredExceptionTranslator();
    cli::InstallUnexpectedDisplay();
    CLI::App app("Makes updater cards and works on the cards in USB data card programmers.",
                 "cardwright-cli");
    tool::SetUp(app, "cardwright-cli");
    // Exactly one command must be given; without one the parser reports a usage error.
    app.require_subcommand(1);
    app.footer(std::string(kFooter) + tool::kExitCodesHelp);

    bool json = false;
    bool quiet = false;
    std::vector<cli::Command_t> commands;
    // Every command gets its own --json and -q, all bound to the same two flags, so they are read
    // only after the one parsed command has set them.
    for (const auto add : kCommands) {
        commands.push_back(add(app));
        commands.back().app->add_flag("--json", json, "Write JSON Lines on standard output");
        commands.back().app->add_flag(
            "-q,--quiet", quiet, "Show no progress and no notes: only failures and the result");
    }
    std::string usage;
    // A code of zero or more means parsing already decided the exit (help shown, usage error); a
    // negative one lets the parsed command run.
    if (const int code = tool::Parse(app, argc, argv, &usage); code >= 0) {
        // With --json a usage error too ends in the one result object.
        if (code == tool::kExitUsage && JsonAsked(argc, argv)) {
            // The command is named in the result only when it is a known one; an unknown or
            // missing name leaves it empty.
            std::string command = tool::CommandArgument(argc, argv);
            if (std::none_of(commands.begin(), commands.end(),
                             [&](const cli::Command_t& c) { return c.app->check_name(command); })) {
                command.clear();
            }
            // --json is on here even though parsing never got to set the flag.
            cli::Output_t out(command, true);
            return out.Finish(app::Result_t::Usage, usage);
        }
        return code;
    }
    // Only the command the parser chose runs, and its return is the exit code.
    for (const auto& c : commands) {
        if (!c.app->parsed()) {
            continue;
        }
        cli::Output_t out(c.app->get_name(), json, quiet);
        // Commands report their expected failures themselves; anything else that escapes
        // (a hardware fault included) is an unexpected failure.
        try {
            return c.run(out);
        } catch (...) {
            // Starts as an empty object; UnexpectedText adds errorReport to it.
            cli::Json_t fields = cli::Json_t::object();
            const std::string text = cli::UnexpectedText(cli::ReportCurrentUnexpected(), fields);
            return out.Finish(app::Result_t::Fatal, text, fields);
        }
    }
    // No command was parsed, so this is treated as a usage error.
    return tool::kExitUsage;
}
