#pragma once
// One subcommand of cardsim. Each command lives in its own Cmd*.cpp: its Add function
// declares the command and its options on the program's parser and returns what runs it;
// main.cpp lists the Add functions once, opens the bench and reports failures.

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <string>

#include "usb/device/BackendOptions.h"
#include "usb/sim/Bench.h"

namespace cardsim {

// What the command line got wrong: exit 2 with the command's usage hint.
struct UsageError_t {
    std::string why;
};

// Why a command could not do its work: exit 1.
struct Failure_t {
    std::string why;
};

// How main runs a parsed command.
enum class BenchUse_t {
    None,    // runs without the bench (it opens what it needs itself)
    Look,    // reads the bench: no lock
    Change,  // changes the bench: runs under the bench's lock
};

struct Command_t {
    CLI::App* app = nullptr;  // the subcommand, owned by the program's parser
    BenchUse_t use = BenchUse_t::Change;
    // Checks the parsed options before the bench is opened (may be empty); throws
    // UsageError_t.
    std::function<void()> check;
    // Runs the command; the bench is null for BenchUse_t::None. Returns the exit code.
    std::function<int(const usb::sim::Bench_t*)> run;
};

using AddCommand_t = Command_t (*)(CLI::App& parent);

Command_t AddInit(CLI::App& parent);
Command_t AddCreate(CLI::App& parent);
Command_t AddAttach(CLI::App& parent);
Command_t AddDetach(CLI::App& parent);
Command_t AddInsert(CLI::App& parent);
Command_t AddEject(CLI::App& parent);
Command_t AddFault(CLI::App& parent);
Command_t AddTiming(CLI::App& parent);
Command_t AddFlip(CLI::App& parent);
Command_t AddShow(CLI::App& parent);
Command_t AddExportRaw(CLI::App& parent);
Command_t AddImage(CLI::App& parent);

// A number no larger than `max`, in `base`; else UsageError_t "bad WHAT: 'TEXT'".
std::uint64_t ParseNumber(const std::string& text, int base, std::uint64_t max,
                          const std::string& what);

// "0x%02X".
std::string Hex(unsigned v);

// The exclusive use of programmer n while this command changes it; Failure_t when another
// process holds it.
void LockProgrammer(const usb::sim::Bench_t& bench, unsigned n, usb::sim::ProgrammerLock_t& lock);

// Adds the programmer number N, 0 to 31, to a command.
CLI::Option* AddProgrammer(CLI::App* cmd, unsigned& n);

}  // namespace cardsim
