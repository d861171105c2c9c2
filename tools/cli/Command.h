#pragma once
// One subcommand of cardwright-cli. Each command lives in its own Cmd*.cpp: its Add
// function declares the command and its options on the program's parser and returns what
// runs it; main.cpp lists the Add functions once.

#include <CLI/CLI.hpp>
#include <functional>

#include "Output.h"

namespace cli {

struct Command_t {
    CLI::App* app;                      // the subcommand, owned by the program's parser
    std::function<int(Output_t&)> run;  // runs the parsed command; returns the exit code
};

using AddCommand_t = Command_t (*)(CLI::App& parent);

}  // namespace cli
