/*
 * Checks the texts written for distances and for departure and arrival times. The fixture pins the
 * default zone to UTC and the clock to one winter afternoon, so the expected strings depend on
 * neither the machine's zone nor its date. The distance test runs a table of locales through the
 * short and the full formatter; the timestamp tests vary the zone and the flags around the same
 * instant.
 */
#include "PeltoMaps/Guidance/RouteFormattingTools.h"

#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"

namespace {

using namespace peltomaps;
using namespace peltomaps::RouteFormattingTools;

constexpr AbsoluteTime kWinterAfternoon = 790128000 + 15 * 3600 + 5 * 60;  // 2026-01-15 15:05 UTC
const std::string kNarrowSpace = "\u202F";

class RouteFormattingToolsTest : public mapstest::MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        TimeZone::setDefaultTimeZone(TimeZone::forSecondsFromGMT(0));
        // The wearer's "today" is the day of the times below.
        clock().setWall(int64_t(kWinterAfternoon + kestros::time::kAbsoluteTimeEpoch) * 1'000'000'000);
    }
};

TEST_F(RouteFormattingToolsTest, DistancesFollowTheLocalesUnits) {
    struct Case {
        const char* locale;
        double metres;
        const char* shortText;
        const char* fullText;
    };
    // The feet rows show the rounding: 100 m is 328.08 ft and reads 330, while 2 m is 6.56 ft and
    // reads 7. A negative distance reads as its size.
    const Case cases[] = {
        {"en_US", 1609.344, "1 mi", "1 mile"},
        {"en_US", 24140, "15 mi", "15 miles"},
        {"en_US", 100, "330 ft", "330 feet"},
        {"en_US", 2, "7 ft", "7 feet"},
        {"en_DK", 1500, "1,5 km", "1,5 kilometres"},
        {"en_DK", 45, "45 m", "45 metres"},
        {"en_DK", 456, "460 m", "460 metres"},
        {"en_DK", -456, "460 m", "460 metres"},
        {"en_DK", NAN, "?", "?"},
    };
    for (const auto& c : cases) {
        setLocale(c.locale);
        EXPECT_EQ(_maps_shortLocalizedStringForDistance(c.metres), c.shortText) << c.locale << " " << c.metres;
        EXPECT_EQ(_maps_localizedStringForDistance(c.metres), c.fullText) << c.locale << " " << c.metres;
    }
    setLocale("en_US");
    // Infinity needs only some text here; its wording is left open.
    EXPECT_FALSE(_maps_shortLocalizedStringForDistance(INFINITY).empty());
}

TEST_F(RouteFormattingToolsTest, TheZoneShowsOnlyWhenItDiffersFromTheCalendarsAndIsNotSuppressed) {
    const TimeZone chicago = *TimeZone::withName("America/Chicago");
    const TimeZone regina = *TimeZone::withName("America/Regina");
    // The three flags after the zone are, in order: allow the day, suppress the zone name, and
    // write the day in numbers. Chicago is six hours behind UTC in January, so 15:05 becomes 9:05.
    EXPECT_EQ(_maps_localizedTimestampStringForDepartureArrivalDate(kWinterAfternoon, &chicago, false, false, false),
              "9:05" + kNarrowSpace + "AM CST");
    EXPECT_EQ(_maps_localizedTimestampStringForDepartureArrivalDate(kWinterAfternoon, &chicago, false, true, false),
              "9:05" + kNarrowSpace + "AM");
    EXPECT_EQ(_maps_localizedTimestampStringForDepartureArrivalDate(kWinterAfternoon, nullptr, false, false, false),
              "3:05" + kNarrowSpace + "PM");
    // Regina keeps UTC-6 all year and Chicago is at UTC-6 in January, so the offsets match on this
    // date and no zone name is added, though the zones differ.
    TimeZone::setDefaultTimeZone(regina);
    EXPECT_EQ(_maps_localizedTimestampStringForDepartureArrivalDate(kWinterAfternoon, &chicago, false, false, false),
              "9:05" + kNarrowSpace + "AM")
        << "the same clock time as the calendar's zone on that date";
}

TEST_F(RouteFormattingToolsTest, ADateOnAnotherDayShowsItsDayWhenAllowed) {
    const AbsoluteTime tomorrow = kWinterAfternoon + 86400;
    EXPECT_EQ(_maps_localizedTimestampStringForDepartureArrivalDate(tomorrow, nullptr, false, false, false),
              "3:05" + kNarrowSpace + "PM");
    EXPECT_EQ(_maps_localizedTimestampStringForDepartureArrivalDate(tomorrow, nullptr, true, false, false),
              "Jan 16, 3:05" + kNarrowSpace + "PM");
    EXPECT_EQ(_maps_localizedTimestampStringForDepartureArrivalDate(tomorrow, nullptr, true, false, true),
              "1/16, 3:05" + kNarrowSpace + "PM");
    EXPECT_EQ(_maps_localizedTimestampStringForDepartureArrivalDate(kWinterAfternoon, nullptr, true, false, false),
              "3:05" + kNarrowSpace + "PM");
    EXPECT_EQ(_maps_localizedTimestampStringForDepartureArrivalDate(NAN, nullptr, true, false, false), "?");
}

}  // namespace
