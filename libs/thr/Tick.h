#pragma once
// The millisecond tick: a 32-bit count of the monotonic clock that wraps about every 49.7
// days. Differences of ticks are taken in unsigned 32-bit arithmetic, so a span shorter
// than the wrap period comes out right across a wrap.

#include <cstdint>

namespace thr {

// Milliseconds of the monotonic clock, truncated to 32 bits.
std::uint32_t GetTickCount() noexcept;

// Milliseconds from earlier to later, correct across one wrap of the counter.
constexpr std::uint32_t TicksBetween(std::uint32_t earlier, std::uint32_t later) noexcept {
    return static_cast<std::uint32_t>(later - earlier);
}

// Blocks the calling thread for the given time (not interruptible; see thr::SleepOrStop).
void Sleep(std::uint32_t milliseconds);

}  // namespace thr
