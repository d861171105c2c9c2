/*
 * Converts between calendar fields and the signed 32-bit seconds count with the C library's UTC
 * routines, timegm and gmtime_r, and reads the local zone offset with localtime_r. The constructor
 * lets timegm normalise out-of-range fields and rejects any result that fails or falls outside the
 * 32-bit range.
 */
#include "glo/Time.h"

#include <ctime>
#include <limits>
#include <string>

#include "glo/Exception.h"

namespace glo {

Time_t::Time_t(int year, int month, int day, int hour, int minute, int second) {
    // Zero-initialised, so fields that are never set, such as tm_isdst, start at 0.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    const std::time_t t = ::timegm(&tm);
    // -1 is both the failure answer and 1969-12-31 23:59:59; the normalised fields tell.
    if (t == static_cast<std::time_t>(-1) &&
        !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31 && tm.tm_hour == 23 &&
          tm.tm_min == 59 && tm.tm_sec == 59)) {
        throw OutOfRange_t(GLO_HERE, "");
    }
    // Example: 2038-01-19 03:14:08 UTC is 2147483648 seconds, one past the int32 maximum, so it
    // throws.
    if (t < std::numeric_limits<std::int32_t>::min() ||
        t > std::numeric_limits<std::int32_t>::max()) {
        throw OutOfRange_t(GLO_HERE, "");
    }
    seconds_ = static_cast<std::int32_t>(t);
}

Time_t Time_t::Now() {
    const std::time_t t = std::time(nullptr);
    Assert(t != static_cast<std::time_t>(-1), GLO_HERE);
    return Time_t(static_cast<std::int32_t>(t));
}

CalendarTime_t Time_t::ToCalendar(std::int32_t offsetSeconds) const {
    // 64-bit arithmetic: a sum outside the 32-bit range still breaks down correctly,
    // month and year boundaries included.
    const std::time_t t =
        static_cast<std::time_t>(static_cast<std::int64_t>(seconds_) + offsetSeconds);
    std::tm tm{};
    // Adding two 32-bit values in 64 bits cannot overflow, so gmtime_r sees the exact sum.
    Assert(::gmtime_r(&t, &tm) != nullptr, GLO_HERE);
    return CalendarTime_t{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                          tm.tm_min,         tm.tm_sec,     tm.tm_wday};
}

std::int32_t Time_t::LocalOffset() const {
    const std::time_t t = seconds_;
    std::tm tm{};
    Assert(::localtime_r(&t, &tm) != nullptr, GLO_HERE);
    // tm_gmtoff is seconds east of UTC in force at this moment, daylight saving included.
    return static_cast<std::int32_t>(tm.tm_gmtoff);
}

}  // namespace glo
