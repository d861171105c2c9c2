// cardwright-cli: the card-making run and the card operations from a terminal.

#include <cstdio>
#include <cstring>
#include <string>

#include "Command.h"
#include "usb/Backends.h"
#include "win/StructuredException.h"

namespace cli {
// Each command's entry point, defined in its own Cmd*.cpp.
int RunValidate(const Args_t& args);
int RunList(const Args_t& args);
int RunId(const Args_t& args);
int RunInspect(const Args_t& args);
int RunBuild(const Args_t& args);
int RunInfo(const Args_t& args);
int RunErase(const Args_t& args);
int RunWrite(const Args_t& args);
int RunVerify(const Args_t& args);
int RunRead(const Args_t& args);
int RunBlank(const Args_t& args);
int RunMake(const Args_t& args);
}  // namespace cli

namespace {

// The commands, in the order --help lists them. Add one line per command.
const cli::Command_t kCommands[] = {
    {"make", "make -p PROGRAMMER UPDATEFILE [--yes|--no] [--json]",
     "Make an updater card from an update data file.", cli::RunMake},
    {"validate", "validate FILE", "Check an update data file from end to end.", cli::RunValidate},
    {"list", "list [--driver NAME] [--usb VID:PID]...",
     "List the programmers: device name, a tab, [bus and port, a tab,] list text.",
     cli::RunList},
    {"id", "id -p PROGRAMMER [--json]", "Identify the card in a programmer.", cli::RunId},
    {"inspect", "inspect IMAGEFILE | -p PROGRAMMER [--json]",
     "Tell what disk image an image file or a card holds.", cli::RunInspect},
    {"build", "build OUT [INPUT...]", "Repackage update data files into OUT and check it.",
     cli::RunBuild},
    {"info", "info -p PROGRAMMER [--json]",
     "Show the card: identity, sizes, capacity and bad block table.", cli::RunInfo},
    {"erase", "erase -p PROGRAMMER [--yes|--no] [--force] [--json]",
     "Erase every good block of the card.", cli::RunErase},
    {"write", "write -p PROGRAMMER FILE [--yes|--no] [--force] [--json]",
     "Erase the card and write FILE to it.", cli::RunWrite},
    {"verify", "verify -p PROGRAMMER FILE [--json]",
     "Compare the card with FILE (exit 0 when equal).", cli::RunVerify},
    {"read", "read -p PROGRAMMER OUT [--json]", "Read the whole card into OUT.", cli::RunRead},
    {"blank", "blank -p PROGRAMMER [--json]", "Tell whether the card is blank (exit 0 when blank).",
     cli::RunBlank},
};

void PrintHelp(std::FILE* out) {
    std::fprintf(out, "usage: cardwright-cli COMMAND [ARGS...]\n\nCommands:\n");
    for (const auto& c : kCommands) {
        std::fprintf(out, "  %-40s %s\n", c.synopsis, c.summary);
    }
    std::fprintf(out,
                 "\nEvery command that uses a programmer takes --driver NAME, the programmer\n"
                 "driver (default: $CARDWRIGHT_USB_DRIVER, else the first):\n%s",
                 usb::BackendList().c_str());
    std::fprintf(out, "\nRun 'cardwright-cli COMMAND --help' for a command's options.\n");
}

}  // namespace

namespace cli {

int UsageError(const Command_t& cmd, const std::string& why) {
    if (!why.empty()) {
        std::fprintf(stderr, "cardwright-cli %s: %s\n", cmd.name, why.c_str());
    }
    std::fprintf(stderr, "usage: cardwright-cli %s\n", cmd.synopsis);
    return kExitUsage;
}

}  // namespace cli

int main(int argc, char** argv) {
    win::InstallStructuredExceptionTranslator();
    if (argc < 2) {
        PrintHelp(stderr);
        return cli::kExitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        PrintHelp(stdout);
        return cli::kExitOk;
    }
    for (const auto& c : kCommands) {
        if (name == c.name) {
            cli::Args_t args(argv + 2, argv + argc);
            for (const auto& a : args) {
                if (a == "--help" || a == "-h") {
                    std::printf("usage: cardwright-cli %s\n%s\n", c.synopsis, c.summary);
                    return cli::kExitOk;
                }
            }
            // Commands report their expected failures themselves; anything else that
            // escapes (a hardware fault included) is an unexpected failure.
            try {
                return c.run(args);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "cardwright-cli %s: unexpected failure: %s\n", c.name,
                             e.what());
            } catch (...) {
                std::fprintf(stderr, "cardwright-cli %s: unexpected failure: Unknown error.\n",
                             c.name);
            }
            return cli::kExitFatal;
        }
    }
    std::fprintf(stderr, "cardwright-cli: unknown command '%s'\n", name.c_str());
    PrintHelp(stderr);
    return cli::kExitUsage;
}
