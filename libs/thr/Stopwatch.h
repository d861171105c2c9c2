#pragma once
// A stopwatch on the 32-bit millisecond tick. Elapsed time is taken in unsigned 32-bit
// arithmetic, so it stays right across a wrap of the tick for spans below about 49 days.
// Not locked: its owner guards it.

#include <cstdint>

#include "thr/Tick.h"

namespace thr {

class Stopwatch_t {
public:
    void Start(std::uint32_t nowTick) noexcept {
        start_ = nowTick;
        stop_ = nowTick;
        running_ = true;
    }
    void Stop(std::uint32_t nowTick) noexcept {
        if (running_) {
            stop_ = nowTick;
            running_ = false;
        }
    }
    // now - start while running, else stop - start.
    std::uint32_t ElapsedMs(std::uint32_t nowTick) const noexcept {
        return TicksBetween(start_, running_ ? nowTick : stop_);
    }
    bool IsRunning() const noexcept { return running_; }
    std::uint32_t StartTick() const noexcept { return start_; }

private:
    std::uint32_t start_ = 0;
    std::uint32_t stop_ = 0;
    bool running_ = false;
};

}  // namespace thr
