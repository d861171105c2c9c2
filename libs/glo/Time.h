#pragma once
// A point in time: whole seconds since 1970-01-01 00:00:00 UTC in a signed 32-bit count.

#include <compare>
#include <cstdint>

namespace glo {

// Broken-down calendar time. Month 1..12, day 1..31, dayOfWeek 0 (Sunday)..6.
struct CalendarTime_t {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int dayOfWeek = 4;

    friend bool operator==(const CalendarTime_t&, const CalendarTime_t&) = default;
};

class Time_t {
public:
    constexpr Time_t() = default;
    constexpr explicit Time_t(std::int32_t secondsSince1970) : seconds_(secondsSince1970) {}

    // Calendar fields taken as UTC. A field out of its range carries into the next larger
    // one (month 13 is January of the next year); a result that does not fit the 32-bit
    // count raises glo::OutOfRange_t.
    Time_t(int year, int month, int day, int hour, int minute, int second);

    // The system clock; asserts that it is available.
    static Time_t Now();

    constexpr std::int32_t Seconds() const noexcept { return seconds_; }

    // The UTC calendar of this time plus `offsetSeconds` (an offset east of UTC gives
    // the local calendar there).
    CalendarTime_t ToCalendar(std::int32_t offsetSeconds = 0) const;

    // The local time zone's offset from UTC, in seconds east, at this moment.
    std::int32_t LocalOffset() const;

    friend constexpr auto operator<=>(const Time_t&, const Time_t&) = default;

private:
    std::int32_t seconds_ = 0;
};

}  // namespace glo
