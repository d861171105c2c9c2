#pragma once
// A duration in seconds (may be fractional or negative).

#include <compare>
#include <cstdint>

namespace glo {

class TimeSpan_t {
public:
    constexpr TimeSpan_t() = default;
    constexpr explicit TimeSpan_t(double seconds) : seconds_(seconds) {}

    constexpr double Seconds() const noexcept { return seconds_; }

    // The whole seconds of a remaining-time display: truncated towards zero and taken as
    // an unsigned 32-bit count (negative spans show as 0).
    std::uint32_t WholeSeconds() const noexcept;

    friend constexpr auto operator<=>(const TimeSpan_t&, const TimeSpan_t&) = default;

private:
    double seconds_ = 0.0;
};

// The numbers a remaining-time text shows for `s` whole seconds: hours > 0 selects
// "%0 hour(s), %1 minute(s)" (hours, minutes); else minutes > 0 selects "%0 minute(s)";
// else "%0 second(s)" (seconds).
struct RemainingTime_t {
    std::uint32_t hours = 0;
    std::uint32_t minutes = 0;
    std::uint32_t seconds = 0;
};
RemainingTime_t SplitRemainingTime(std::uint32_t s) noexcept;

}  // namespace glo
