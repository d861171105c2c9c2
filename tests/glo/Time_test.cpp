/*
 * Checks glo::Time_t, which counts seconds from 1970 in a signed 32-bit range: calendar fields
 * carry over, values outside the range throw, and ToCalendar applies an offset in seconds.
 */
#include <gtest/gtest.h>

#include "glo/Exception.h"
#include "glo/Time.h"

namespace {

TEST(TimeTest, CalendarFieldsCarryAndRangeIsChecked) {
    EXPECT_EQ(glo::Time_t(1970, 1, 1, 0, 0, 0).Seconds(), 0);
    EXPECT_EQ(glo::Time_t(1969, 12, 31, 23, 59, 59).Seconds(), -1);
    // Month 13 is January of the next year.
    EXPECT_EQ(glo::Time_t(2006, 13, 31, 8, 5, 9), glo::Time_t(2007, 1, 31, 8, 5, 9));
    EXPECT_EQ(glo::Time_t(2038, 1, 19, 3, 14, 7).Seconds(), 2147483647);
    // 2147483647 is the largest signed 32-bit value, and the next line is one second below the
    // smallest.
    EXPECT_THROW(glo::Time_t(2038, 1, 19, 3, 14, 8), glo::OutOfRange_t);
    EXPECT_THROW(glo::Time_t(1901, 12, 13, 20, 45, 51), glo::OutOfRange_t);
}

TEST(TimeTest, CalendarWithOffsetCrossesDayAndYearBoundaries) {
    const glo::Time_t t(2007, 1, 1, 0, 30, 0);
    // The last field is the weekday, with 0 for Sunday.
    EXPECT_EQ(t.ToCalendar(), (glo::CalendarTime_t{2007, 1, 1, 0, 30, 0, 1}));
    EXPECT_EQ(t.ToCalendar(-3600), (glo::CalendarTime_t{2006, 12, 31, 23, 30, 0, 0}));
    // A sum past the 32-bit range still breaks down field by field.
    const glo::Time_t last(2147483647);
    EXPECT_EQ(last.ToCalendar(3600), (glo::CalendarTime_t{2038, 1, 19, 4, 14, 7, 2}));
    EXPECT_GT(glo::Time_t::Now().Seconds(), glo::Time_t(2020, 1, 1, 0, 0, 0).Seconds());
}

}  // namespace
