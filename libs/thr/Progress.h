#pragma once
// A locked pair of counters, done and total, shared between a worker that advances it and
// another thread that reads it. Current never exceeds Total. Counts are 64-bit so that byte
// counts of large cards never wrap; a reader that needs a 32-bit value clamps (Clamp32).

#include <cstdint>
#include <mutex>

#include "glo/NonCopyable.h"

namespace thr {

class Progress_t : public glo::NonCopyable_t {
public:
    using Count_t = std::uint64_t;

    Progress_t() = default;
    virtual ~Progress_t() = default;

    // Current = min(n, Total).
    void SetCurrent(Count_t n);
    // Total = max(n, Current).
    void SetTotal(Count_t n);
    // Current = min(Current + n, Total), without overflow.
    void Advance(Count_t n);

    Count_t Current() const;
    Count_t Total() const;

    // Current * 100 / Total, or 0 when Total is 0.
    double Percent() const;

    // The largest 32-bit value for counts that do not fit; never wraps.
    static constexpr std::uint32_t Clamp32(Count_t n) noexcept {
        return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
    }

protected:
    // Called under the lock after every change of Current or Total. Must not call back into
    // this object.
    virtual void OnChange() {}

    // The same operations for derived classes that already hold lock_.
    void SetCurrentLocked(Count_t n);
    void SetTotalLocked(Count_t n);
    Count_t CurrentLocked() const noexcept { return current_; }
    Count_t TotalLocked() const noexcept { return total_; }
    double PercentLocked() const noexcept;

    mutable std::mutex lock_;

private:
    Count_t current_ = 0;
    Count_t total_ = 0;
};

}  // namespace thr
