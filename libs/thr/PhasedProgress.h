#pragma once
// The locked progress record of a run: the current phase, done and total in the phase's own
// unit, an auto-reset event set each time a phase begins (meant for one waiting reader), and
// a stopwatch for the remaining-time estimate. Written by one worker, read by another.
// A record that a worker may outlive its owner with is held through std::shared_ptr.

#include <cstdint>
#include <mutex>

#include "glo/TimeSpan.h"
#include "thr/Event.h"
#include "thr/Progress.h"
#include "thr/Stopwatch.h"
#include "thr/Tick.h"

namespace thr {

using TickSource_t = std::uint32_t (*)();

// Remaining time from the elapsed milliseconds and the percentage done: e / (p * 0.01) - e
// milliseconds, truncated, then whole seconds. A percentage of 0 or an estimate too large
// for 64 bits gives the largest count instead of undefined arithmetic.
std::uint64_t RemainingSecondsFor(std::uint32_t elapsedMs, double percent) noexcept;

template <typename Phase>
class PhasedProgress_t : public Progress_t {
public:
    // Phase 0, Current and Total 0, stopwatch running. The tick source is for tests.
    explicit PhasedProgress_t(TickSource_t tick = &GetTickCount)
        : phaseChanged_(false, false), phase_(static_cast<Phase>(0)), tick_(tick) {
        stopwatch_.Start(tick_());
    }

    struct Snapshot_t {
        Phase phase;
        Count_t current;
        Count_t total;
        double percent;
    };

    // Starts a phase: Current 0, Total = total, stopwatch restarted, PhaseChanged set.
    void Begin(Phase phase, Count_t total) {
        const std::lock_guard guard(lock_);
        OnBegin(phase, total);
        SetCurrentLocked(0);
        SetTotalLocked(total);
        stopwatch_.Start(tick_());
        phaseChanged_.Set();
        phase_ = phase;
        OnChange();
    }

    Phase GetPhase() const {
        const std::lock_guard guard(lock_);
        return phase_;
    }

    // Phase, counts and percentage read together under one lock.
    Snapshot_t Read() const {
        const std::lock_guard guard(lock_);
        return Snapshot_t{phase_, CurrentLocked(), TotalLocked(), PercentLocked()};
    }

    // Set when a phase begins; a wait on it consumes the signal.
    const Event_t& PhaseChanged() const noexcept { return phaseChanged_; }

    std::uint32_t ElapsedMs() const {
        const std::lock_guard guard(lock_);
        return stopwatch_.ElapsedMs(tick_());
    }

    // The estimate of the time left in the current phase; ask only when some progress shows.
    glo::TimeSpan_t RemainingSeconds() const {
        const std::lock_guard guard(lock_);
        const auto seconds = RemainingSecondsFor(stopwatch_.ElapsedMs(tick_()), PercentLocked());
        return glo::TimeSpan_t(static_cast<double>(seconds));
    }

protected:
    // Called under the lock when a phase begins, before anything changes: the phase, the
    // counts and the stopwatch are still those of the phase that ends. Must not call back
    // into this object.
    virtual void OnBegin(Phase /*next*/, Count_t /*total*/) {}

    // The phase and the stopwatch, for derived classes that already hold lock_ (in OnChange
    // and OnBegin).
    Phase PhaseLocked() const noexcept { return phase_; }
    std::uint32_t ElapsedMsLocked() const { return stopwatch_.ElapsedMs(tick_()); }

private:
    Event_t phaseChanged_;
    Phase phase_;
    Stopwatch_t stopwatch_;
    TickSource_t tick_;
};

}  // namespace thr
