/*
 * Implements the counters under lock_. Each public setter takes the lock and calls its Locked
 * form, and every change ends in OnChange while the lock is still held. Both setters clamp against
 * the other counter, so Current never exceeds Total.
 */
#include "thr/Progress.h"

#include <algorithm>

namespace thr {

void Progress_t::SetCurrentLocked(Count_t n) {
    current_ = std::min(n, total_);
    OnChange();
}

void Progress_t::SetTotalLocked(Count_t n) {
    // Clamping against Current keeps the invariant from this side too: SetTotal(3) with Current 5
    // leaves Total at 5, not 3.
    total_ = std::max(n, current_);
    OnChange();
}

double Progress_t::PercentLocked() const noexcept {
    if (total_ == 0) {
        return 0.0;
    }
    // For example, 1 of 3 gives 33.33; the zero check above keeps a fresh record from dividing by
    // zero.
    return static_cast<double>(current_) * 100.0 / static_cast<double>(total_);
}

void Progress_t::SetCurrent(Count_t n) {
    const std::lock_guard guard(lock_);
    SetCurrentLocked(n);
}

void Progress_t::SetTotal(Count_t n) {
    const std::lock_guard guard(lock_);
    SetTotalLocked(n);
}

void Progress_t::Advance(Count_t n) {
    const std::lock_guard guard(lock_);
    // current_ <= total_ always holds, so the room left cannot underflow.
    current_ = n >= total_ - current_ ? total_ : current_ + n;
    OnChange();
}

Progress_t::Count_t Progress_t::Current() const {
    const std::lock_guard guard(lock_);
    return current_;
}

Progress_t::Count_t Progress_t::Total() const {
    const std::lock_guard guard(lock_);
    return total_;
}

double Progress_t::Percent() const {
    const std::lock_guard guard(lock_);
    return PercentLocked();
}

}  // namespace thr
