/*
 * Checks zone offsets, equivalence and the default zone against known database zones. Chicago and
 * Regina agree in January and differ by an hour in July, so one pair covers both answers. Tests
 * that compare "now" rely on the fixture's manual clock and move it from winter to summer.
 */
#include "PeltoMaps/Foundation/MapsTimeZone.h"

#include "PeltoMaps/Foundation/tests/MapsTestSupport.h"

namespace {

using namespace peltomaps;
using namespace peltomaps::MapsExtra;

constexpr AbsoluteTime kWinter = 790128000;      // 2026-01-15 00:00 UTC
constexpr AbsoluteTime kSummer = 805766400;      // 2026-07-15 00:00 UTC
// 805766400 plus the 978307200 seconds between 1970 and 2001.
constexpr int64_t kSummerWall = 1784073600;      // the same, since 1970

class MapsTimeZoneTest : public mapstest::MapsTest {
protected:
    // Central time keeps daylight saving; the prairie zone stays on the same standard offset.
    TimeZone chicago = *TimeZone::withName("America/Chicago");
    // The optional is dereferenced unchecked, so both names must be in ICU's database.
    TimeZone regina = *TimeZone::withName("America/Regina");
};

TEST_F(MapsTimeZoneTest, ZonesReportTheirOffsetsAtADate) {
    EXPECT_EQ(chicago.secondsFromGMTForDate(kWinter), -6 * 3600);
    EXPECT_EQ(chicago.secondsFromGMTForDate(kSummer), -5 * 3600);
    EXPECT_EQ(chicago.name(), "America/Chicago");
    EXPECT_EQ(TimeZone::forSecondsFromGMT(19800).secondsFromGMTForDate(kSummer), 19800);
    // Less than a minute: the zone's name cannot show it, but the offset must keep it.
    EXPECT_EQ(TimeZone::forSecondsFromGMT(-37).secondsFromGMT(), -37);
    // The smallest integer is clamped to one second short of a day before any arithmetic.
    EXPECT_EQ(TimeZone::forSecondsFromGMT(INT32_MIN).secondsFromGMTForDate(0), -86399);
    EXPECT_EQ(chicago.secondsFromGMTForDate(1e300), chicago.secondsFromGMTForDate(kMapsDateLimit));
    // NaN is read as the start of 2001, which is winter in Chicago, hence standard time.
    EXPECT_EQ(chicago.secondsFromGMTForDate(NAN), -6 * 3600);
    EXPECT_FALSE(TimeZone::withName("Nowhere/Kestrel Bay"));
    EXPECT_FALSE(TimeZone::withName(""));
}

TEST_F(MapsTimeZoneTest, EquivalenceComparesOffsetsAtTheDatesGiven) {
    const TimeZone paris = *TimeZone::withName("Europe/Paris");
    const TimeZone berlin = *TimeZone::withName("Europe/Berlin");
    // The zones agree at the first date and differ at the second, so a check that stopped after
    // the first would wrongly pass.
    const std::vector<AbsoluteTime> both{kWinter, kSummer};
    const std::vector<AbsoluteTime> none;
    struct Case {
        const char* what;
        bool answer;
        bool expected;
    };
    // The calls are made while this table is built, and the loop below just compares the answers.
    // Without another zone the answer is false for a date, an empty list, no list and the current
    // offsets alike.
    const Case cases[] = {
        {"two names, one offset", _maps_isEquivalentToTimeZone(paris, &berlin, std::optional<AbsoluteTime>(kSummer)), true},
        {"winter date", _maps_isEquivalentToTimeZone(chicago, &regina, std::optional<AbsoluteTime>(kWinter)), true},
        {"summer date", _maps_isEquivalentToTimeZone(chicago, &regina, std::optional<AbsoluteTime>(kSummer)), false},
        {"both dates", _maps_isEquivalentToTimeZone(chicago, &regina, &both), false},
        {"no other zone", _maps_isEquivalentToTimeZone(chicago, nullptr, std::optional<AbsoluteTime>(kWinter)), false},
        {"no other zone, empty list", _maps_isEquivalentToTimeZone(chicago, nullptr, &none), false},
        {"no other zone, no list", _maps_isEquivalentToTimeZone(chicago, nullptr, nullptr), false},
        {"no other zone, same offset", _maps_hasSameOffsetFromGMTAsTimeZone(chicago, nullptr), false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.answer, c.expected) << c.what;
}

TEST_F(MapsTimeZoneTest, WithoutDatesTheCurrentOffsetsAreCompared) {
    const std::vector<AbsoluteTime> none;
    // The manual clock starts in January.
    EXPECT_TRUE(_maps_isEquivalentToTimeZone(chicago, &regina, &none));
    EXPECT_TRUE(_maps_isEquivalentToTimeZone(chicago, &regina, nullptr));
    EXPECT_TRUE(_maps_hasSameOffsetFromGMTAsTimeZone(chicago, &regina));
    // The clock takes nanoseconds since 1970, so the summer moment is given in that epoch; the
    // last check shows it converted back to seconds since 2001.
    clock().setWall(kSummerWall * 1'000'000'000);
    EXPECT_FALSE(_maps_isEquivalentToTimeZone(chicago, &regina, &none));
    EXPECT_FALSE(_maps_hasSameOffsetFromGMTAsTimeZone(chicago, &regina));
    EXPECT_NEAR(currentAbsoluteTime(), kSummer, 1e-3);
}

TEST_F(MapsTimeZoneTest, TheDefaultZoneIsTheOneSetElseTheSystems) {
    TimeZone::setDefaultTimeZone(regina);
    EXPECT_EQ(TimeZone::defaultTimeZone().name(), "America/Regina");
    // The host's zone differs between machines, so the test asks just for some name.
    TimeZone::setDefaultTimeZone(std::nullopt);
    EXPECT_FALSE(TimeZone::defaultTimeZone().name().empty());
}

}  // namespace
