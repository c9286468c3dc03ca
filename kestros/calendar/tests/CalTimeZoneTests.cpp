/*
 * Pins down the offsets and the calendar arithmetic with fixed dates around 5 January 2027. A zone
 * is looked up by name, handed to a GregorianCalendar, and that calendar turns components into
 * seconds and back. A calendar built without a zone works in GMT, which lets the plain arithmetic
 * be checked apart from daylight saving; Helsinki supplies the cases where the offset changes.
 */
#include "kestros/calendar/CalTimeZone.h"

#include <gtest/gtest.h>

namespace kestros::calendar {
namespace {

// 2027-01-05 00:00:00 UTC: 26 years and 4 days after the reference date, 6 of them leap years.
constexpr double k20270105 = (26 * 365 + 6 + 4) * 86400.0;

TEST(CalTimeZoneTest, KnowsZonesByNameOnly) {
    EXPECT_TRUE(TimeZone::named("Europe/Helsinki"));
    EXPECT_TRUE(TimeZone::named("GMT+02:00"));
    EXPECT_FALSE(TimeZone::named("Not/AZone"));
    EXPECT_FALSE(TimeZone::named("../../etc/passwd"));
    EXPECT_FALSE(TimeZone::named(""));
    EXPECT_EQ(TimeZone().name(), "GMT");
    EXPECT_EQ(TimeZone::withSecondsFromGMT(-5 * 3600).name(), "GMT-05:00");
    EXPECT_EQ(TimeZone::withSecondsFromGMT(-5 * 3600).secondsFromGMT(k20270105), -5 * 3600);
}

TEST(CalTimeZoneTest, OffsetsFollowDaylightSaving) {
    auto helsinki = *TimeZone::named("Europe/Helsinki");
    EXPECT_EQ(helsinki.secondsFromGMT(k20270105), 7200);
    EXPECT_FALSE(helsinki.isDaylightSavingTime(k20270105));
    // Day 5 plus 190 is day 195 of the year, 14 July, well inside summer time, so the offset grows
    // from 7200 to 10800.
    const double july = k20270105 + 190 * 86400.0;
    EXPECT_EQ(helsinki.secondsFromGMT(july), 10800);
    EXPECT_TRUE(helsinki.isDaylightSavingTime(july));
}

TEST(CalTimeZoneTest, ComponentsRoundTripAndRollOver) {
    GregorianCalendar gmt;
    EXPECT_EQ(gmt.dateFromComponents({.year = 2027, .month = 1, .day = 5}), k20270105);
    // Day 36 is not refused but carried over: 31 days of January are used up and the result is 5
    // February. A missing year, in contrast, gives no date.
    EXPECT_EQ(gmt.dateFromComponents({.year = 2027, .month = 1, .day = 36}), k20270105 + 31 * 86400.0);
    EXPECT_EQ(gmt.dateFromComponents({.month = 1}), std::nullopt);
    auto c = gmt.components(k20270105 + 13 * 3600 + 5 * 60 + 9);
    EXPECT_EQ(c.year, 2027);
    EXPECT_EQ(c.month, 1);
    EXPECT_EQ(c.day, 5);
    EXPECT_EQ(c.hour, 13);
    EXPECT_EQ(c.minute, 5);
    EXPECT_EQ(c.second, 9);
    EXPECT_EQ(c.weekday, 3);  // a Tuesday
    EXPECT_EQ(c.era, 1);
}

TEST(CalTimeZoneTest, DaysKeepWallClockTimeAcrossDaylightSaving) {
    GregorianCalendar helsinki(*TimeZone::named("Europe/Helsinki"));
    // Saturday 2027-03-27 09:00 local; the clocks go forward that night.
    const double before = *helsinki.dateFromComponents({.year = 2027, .month = 3, .day = 27, .hour = 9});
    // A day is added on the wall clock, so 09:00 at UTC+2 becomes 09:00 at UTC+3, 23 hours later.
    // Adding 24 hours counts elapsed time instead and lands at 10:00 local.
    const double after = helsinki.dateByAddingComponents({.day = 1}, before);
    EXPECT_EQ(after - before, 23 * 3600.0);
    EXPECT_EQ(helsinki.components(after).hour, 9);
    EXPECT_EQ(helsinki.dateByAddingComponents({.hour = 24}, before) - before, 24 * 3600.0);
}

TEST(CalTimeZoneTest, StartOfDayAndDifferences) {
    GregorianCalendar helsinki(*TimeZone::named("Europe/Helsinki"));
    const double noon = k20270105 + 10 * 3600;  // 12:00 in Helsinki
    // Local midnight lies two hours before midnight UTC, hence the minus 7200.
    EXPECT_EQ(helsinki.startOfDay(noon), k20270105 - 7200);
    EXPECT_TRUE(helsinki.isDateInToday(k20270105 + 21 * 3600, noon));  // 23:00 local
    EXPECT_FALSE(helsinki.isDateInToday(k20270105 + 22 * 3600, noon));  // 00:00 next day
    auto diff = GregorianCalendar().componentsFromDateToDate(k20270105, k20270105 + 86400 + 3600 + 1);
    EXPECT_EQ(diff.day, 1);
    EXPECT_EQ(diff.hour, 1);
    EXPECT_EQ(diff.second, 1);
}

}  // namespace
}  // namespace kestros::calendar
