/*
 * Runs one card's steps and turns anything they raise into the card's result, message and facts,
 * timing the whole attempt.
 */
#include "app/CardJob.h"

#include <chrono>
#include <exception>

#include "thr/Event.h"

namespace app {

Result_t RunCardJob(const CardSteps_t& steps, JobCard_t& card) {
    const auto start = std::chrono::steady_clock::now();
    try {
        RunCardSteps(steps, card);
    } catch (...) {
        // A zero-length wait checks the cancel event without blocking.
        const bool cancelled = steps.cancel != nullptr && steps.cancel->Wait(0);
        const ClassifiedFailure_t failure = ClassifyFailure(std::current_exception(), cancelled);
        card.result = failure.result;
        card.message = failure.message;
        card.facts = failure.facts;
        card.unexpected = failure.unexpected;
    }
    // The time is set on both paths, failures included.
    card.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return card.result;
}

}  // namespace app
