/*
 * Gives each result its job record name and folds the results of several cards into one. The worst
 * failure wins, and a dry run wins only over Ok.
 */
#include "app/Result.h"

namespace app {

const char* ResultName(Result_t result) noexcept {
    switch (result) {
        case Result_t::Ok:
            return "ok";
        case Result_t::Failed:
            return "failed";
        case Result_t::Mismatch:
            return "mismatch";
        case Result_t::Declined:
            return "declined";
        case Result_t::Refused:
            return "refused";
        case Result_t::Cancelled:
            return "cancelled";
        case Result_t::Fatal:
            return "fatal";
        case Result_t::DryRun:
            return "dry-run";
        case Result_t::Usage:
            return "usage";
    }
    // Reached only for a value outside the enumeration, such as one cast from an integer; it is
    // named as a failure.
    return "failed";
}

Result_t CombinedResult(const std::vector<Result_t>& results) noexcept {
    // Worst first. The outer loop scans every result for each priority in turn, so {Refused,
    // Fatal, Ok} yields Fatal, not the first bad result met.
    static constexpr Result_t kPriority[] = {Result_t::Fatal,    Result_t::Cancelled,
                                             Result_t::Failed,   Result_t::Mismatch,
                                             Result_t::Declined, Result_t::Refused};
    for (const Result_t worst : kPriority) {
        for (const Result_t r : results) {
            if (r == worst) {
                return worst;
            }
        }
    }
    // With no failure present, one DryRun among otherwise Ok results makes the whole DryRun: {Ok,
    // DryRun} gives DryRun.
    for (const Result_t r : results) {
        if (r == Result_t::DryRun) {
            return Result_t::DryRun;
        }
    }
    // An empty list counts as Failed, so a run with no cards is never reported Ok.
    return results.empty() ? Result_t::Failed : Result_t::Ok;
}

}  // namespace app
