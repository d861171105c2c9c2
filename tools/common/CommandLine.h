#pragma once
// What the terminal programs (cardwright-cli, cardsim, vupgen) share: the exit codes, the
// version text and one way of running their CLI11 parsers, so that every program answers
// --help, --version and a usage error alike.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <string>

#include "app/Result.h"

namespace tool {

// Exit codes (app/Result.h): each means one thing in every program and every command.
using app::kExitCancelled;
using app::kExitDeclined;
using app::kExitFailed;
using app::kExitFatal;
using app::kExitMismatch;
using app::kExitOk;
using app::kExitUsage;

inline constexpr char kExitCodesHelp[] =
    "Exit codes:\n"
    "  0    success\n"
    "  1    the operation failed\n"
    "  2    usage error\n"
    "  3    unexpected failure (added to the error report, whose path is shown)\n"
    "  4    verify mismatch, or the card is not blank\n"
    "  5    declined by the operator or refused by a guard\n"
    "  130  cancelled (SIGINT, SIGTERM or SIGHUP)\n";

// The version of the build (the CMake project's version).
inline constexpr char kVersion[] = CW_VERSION;

// Gives the program --version ("NAME VERSION") and sets the habits every program shares.
inline void SetUp(CLI::App& app, const char* name) {
    app.set_version_flag("--version", std::string(name) + " " + kVersion);
    app.set_help_all_flag("--help-all", "Print the help of every command");
}

// The first argument that is no option, which names the command of a program that takes
// commands (its options before the command take no values); empty when there is none.
inline std::string CommandArgument(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            return i + 1 < argc ? argv[i + 1] : std::string();
        }
        if (arg.empty() || arg.front() != '-') {
            return arg;
        }
    }
    return {};
}

// Parses the command line. Returns -1 when the program goes on; otherwise --help or
// --version was answered (0), or the command line was wrong and the reason was printed on
// stderr (kExitUsage), and given in `why` when asked for. A command the program does not
// have is named as such.
inline int Parse(CLI::App& app, int argc, char** argv, std::string* why = nullptr) {
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::string command = CommandArgument(argc, argv);
        const auto commands = app.get_subcommands({});
        if (!commands.empty() && !command.empty() &&
            std::none_of(commands.begin(), commands.end(),
                         [&](const CLI::App* c) { return c->check_name(command); })) {
            const std::string text = "unknown command '" + command + "'";
            std::fprintf(stderr, "%s: %s\nRun '%s --help' for the commands.\n",
                         app.get_name().c_str(), text.c_str(), app.get_name().c_str());
            if (why != nullptr) {
                *why = text;
            }
            return kExitUsage;
        }
        app.exit(e);
        if (why != nullptr) {
            *why = e.what();
        }
        return kExitUsage;
    }
}

}  // namespace tool
