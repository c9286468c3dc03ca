// The temporal forecast from recorded events: what each slot says after a few days of history,
// what the window and the value filter leave out, and windows that cannot be used.

#include "kestros/augurel/TemporalForecast.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestros::augurel {
namespace {

constexpr double kDay = 86400;
// A midnight of the absolute-time day, with a few weeks behind it.
constexpr double kMidnight = 1000 * kDay;

TEST(TemporalForecast, EachSlotGivesTheShareOfHistoryDaysWithAnEventAtThatTimeOfDay) {
    const double now = kMidnight + 8 * 3600;  // 08:00
    const std::vector<UsageEvent> events{
        // A workout app at 08:05 on three of the last 21 days, twice on one of them.
        {"com.example.workout", now - 1 * kDay + 300},
        {"com.example.workout", now - 2 * kDay + 300},
        {"com.example.workout", now - 2 * kDay + 600},
        {"com.example.workout", now - 9 * kDay + 300},
        // The weather at 09:10 once.
        {"com.example.weather", now - 4 * kDay + 4200},
        // Outside the window: older than 21 days, and in the future.
        {"com.example.weather", now - 30 * kDay + 300},
        {"com.example.workout", now + kDay + 300},
        // Unusable.
        {"", now - kDay + 300},
        {"com.example.weather", std::numeric_limits<double>::quiet_NaN()},
    };
    auto f = temporalForecast(events, {now - 21 * kDay, 21 * kDay, 0, 0}, now);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ(f->size(), kForecastSlots);
    EXPECT_EQ((*f)[0], (std::map<std::string, double>{{"com.example.workout", 3.0 / 21}}));
    EXPECT_EQ((*f)[4], (std::map<std::string, double>{{"com.example.weather", 1.0 / 21}}));
    size_t filled = 0;
    for (auto& slot : *f) filled += !slot.empty();
    EXPECT_EQ(filled, 2u);

    // One value only, and the likeliest value per slot.
    auto weather = temporalForecast(events, {now - 21 * kDay, 21 * kDay, 0, 0}, now, std::string("com.example.weather"));
    ASSERT_TRUE(weather.ok());
    EXPECT_TRUE((*weather)[0].empty());
    EXPECT_EQ((*weather)[4].size(), 1u);
    const std::vector<UsageEvent> two{{"com.example.a", now - kDay + 10}, {"com.example.b", now - kDay + 20},
                                      {"com.example.b", now - 2 * kDay + 20}};
    auto top = temporalForecast(two, {now - 21 * kDay, 21 * kDay, 0, 0}, now, std::nullopt, 1);
    ASSERT_TRUE(top.ok());
    EXPECT_EQ((*top)[0], (std::map<std::string, double>{{"com.example.b", 2.0 / 21}}));
}

TEST(TemporalForecast, ARecurringWindowCountsOnlyItsWidthOfEachDay) {
    const double now = kMidnight + 6 * 3600;
    // Daily from midnight, one hour wide: 00:30 counts, 06:15 does not.
    const std::vector<UsageEvent> events{{"0", now - kDay - 5.5 * 3600}, {"0", now - kDay + 900}};
    auto f = temporalForecast(events, {kMidnight - 21 * kDay, 21 * kDay, kDay, 3600}, now, std::string("0"));
    ASSERT_TRUE(f.ok());
    EXPECT_TRUE((*f)[1].empty());
    EXPECT_EQ((*f)[96 - 22].count("0"), 1u) << "00:30 of the next day";
}

TEST(TemporalForecast, DatesFarBeyondAnyCalendarStillCountAsDays) {
    // A finite window vast enough to hold dates whose day number no integer holds.
    const double now = 1e250;
    const std::vector<UsageEvent> events{{"com.example.far", now}, {"com.example.far", now}};
    auto f = temporalForecast(events, {0, 1e251, 0, 0}, now);
    ASSERT_TRUE(f.ok());
    ASSERT_EQ((*f)[0].count("com.example.far"), 1u);
    EXPECT_GT((*f)[0].at("com.example.far"), 0);
    EXPECT_LE((*f)[0].at("com.example.far"), 1);
}

TEST(TemporalForecast, AWindowThatCannotBeUsedIsAnError) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const HistoryWindow& w : {HistoryWindow{0, 0, 0, 0}, HistoryWindow{0, -5, 0, 0}, HistoryWindow{nan, kDay, 0, 0},
                                   HistoryWindow{0, kDay, -1, 0}, HistoryWindow{0, kDay, 3600, 7200},
                                   HistoryWindow{0, std::numeric_limits<double>::infinity(), 0, 0}}) {
        auto f = temporalForecast({}, w, kMidnight);
        ASSERT_FALSE(f.ok());
        EXPECT_TRUE(f.error().is(kAugurelForecastErrorDomain, kAugurelForecastErrorWindow));
    }
}

}  // namespace
}  // namespace kestros::augurel
