#pragma once
// How a card-making run, one of its cards or a command ended, and the exit code each ending
// has. Every front end and the job record take both from here: one list of endings, one
// table of exit codes.

#include <vector>

namespace app {

// Refused: a guard refused the card (a demo card); DryRun: a dry run looked and changed
// nothing; Usage: a terminal command line was wrong.
enum class Result_t { Ok, Failed, Mismatch, Declined, Refused, Cancelled, Fatal, DryRun, Usage };

// Exit codes; each means one thing in every program and every command.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;       // the operation failed
inline constexpr int kExitUsage = 2;        // the command line is wrong
inline constexpr int kExitFatal = 3;        // an unexpected failure (the fatal-error path)
inline constexpr int kExitMismatch = 4;     // the card differs from the file, or is not blank
inline constexpr int kExitDeclined = 5;     // declined by the operator or refused by a guard
inline constexpr int kExitCancelled = 130;  // cancelled by SIGINT, SIGTERM or SIGHUP

constexpr int ExitCodeOf(Result_t result) noexcept {
    switch (result) {
        case Result_t::Ok:
        case Result_t::DryRun:
            return kExitOk;
        case Result_t::Failed:
            return kExitFailed;
        case Result_t::Usage:
            return kExitUsage;
        case Result_t::Mismatch:
            return kExitMismatch;
        case Result_t::Declined:
        case Result_t::Refused:
            return kExitDeclined;
        case Result_t::Cancelled:
            return kExitCancelled;
        case Result_t::Fatal:
            break;
    }
    return kExitFatal;
}

// The job record's name of a result: "ok", "failed", "mismatch", "declined", "refused",
// "cancelled", "fatal", "dry-run" ("usage" for a command line that was wrong).
const char* ResultName(Result_t result) noexcept;

// The result of a run on several cards: Ok when every card is Ok (DryRun when every card
// is a dry run), else the highest-priority result among them in this order: Fatal,
// Cancelled, Failed, Mismatch, Declined and Refused. Failed for no cards.
Result_t CombinedResult(const std::vector<Result_t>& results) noexcept;

}  // namespace app
