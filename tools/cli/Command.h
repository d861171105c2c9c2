#pragma once
// One subcommand of cardwright-cli. Each command lives in its own Cmd*.cpp and is listed
// once in the table in main.cpp.

#include <string>
#include <vector>

namespace cli {

// Exit codes: 0 success, 1 the operation failed, 2 usage error, 3 unexpected failure, 5 declined
// by the operator or refused by a guard (the card was not changed).
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFatal = 3;  // an unexpected failure (the fatal-error path)
inline constexpr int kExitDeclined = 5;

using Args_t = std::vector<std::string>;

struct Command_t {
    const char* name;
    const char* synopsis;            // shown by --help, e.g. "validate FILE"
    const char* summary;             // one line
    int (*run)(const Args_t& args);  // args exclude the program and command names
};

// Prints "usage: cardwright-cli <synopsis>" to stderr and returns kExitUsage.
int UsageError(const Command_t& cmd, const std::string& why);

}  // namespace cli
