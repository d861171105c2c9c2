#include "thr/PhasedProgress.h"

#include <limits>

namespace thr {

std::uint64_t RemainingSecondsFor(std::uint32_t elapsedMs, double percent) noexcept {
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    if (!(percent > 0.0)) {
        return kMax / 1000;
    }
    const double e = static_cast<double>(elapsedMs);
    const double remainingMs = e / (percent * 0.01) - e;
    if (!(remainingMs > 0.0)) {
        return 0;
    }
    // 2^64 as a double; anything at or above it cannot be converted.
    if (remainingMs >= 18446744073709551616.0) {
        return kMax / 1000;
    }
    return static_cast<std::uint64_t>(remainingMs) / 1000;
}

}  // namespace thr
