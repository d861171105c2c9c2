#include "glo/TimeSpan.h"

#include <cmath>

namespace glo {

std::uint32_t TimeSpan_t::WholeSeconds() const noexcept {
    const double t = std::trunc(seconds_);
    if (!(t > 0.0)) {  // negative, zero or NaN
        return 0;
    }
    if (t >= 4294967295.0) {
        return 4294967295u;
    }
    return static_cast<std::uint32_t>(t);
}

RemainingTime_t SplitRemainingTime(std::uint32_t s) noexcept {
    RemainingTime_t out;
    std::uint32_t h = s / 3600;
    const std::uint32_t r = s % 3600;
    const std::uint32_t m = r / 60;
    // Minutes round up: a started minute counts as a whole one, and 59 started minutes
    // make the next hour.
    std::uint32_t shown = 0;
    if (m == 59) {
        ++h;
    } else if (m > 0) {
        shown = m + 1;
    }
    out.hours = h;
    if (h > 0) {
        out.minutes = shown;
    } else if (m > 0) {
        out.minutes = m + 1;
    } else {
        out.seconds = r % 60;
    }
    return out;
}

}  // namespace glo
