/*
 * Checks the event keys, the reports that carry them and the kept search limit. The key tests call
 * a pure lookup, the report test reads back what was submitted from the usage log, and the limit
 * tests depend on whether the preference is written before or after the first read.
 */
#include "PeltoMaps/Usage/MapServiceMaps.h"

#include <gtest/gtest.h>

#include "kestros/maps/UsageLog.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace peltomaps;

class MapServiceMapsTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::prefs::setCurrentApplication("com.quillon.PeltoMaps");
        // Empties the log so that a test counts its own reports and none left by an earlier one.
        kestros::maps::usage::clear();
    }
};

TEST_F(MapServiceMapsTest, EachActionNumberHasItsEventKeyOrTheUnknownForm) {
    struct Case {
        int32_t action;
        const char* key;
    };
    // The numbers lie on both sides of each edge: 80 and 81, 98 and 99, 209 and 210, 243 and 244,
    // 373 and 374, with negatives below 0.
    const Case cases[] = {
        {0, "UNKNOWN_ACTION"},   {80, "CALLOUT_TRAFFIC_INCIDENT_INFO"},
        {81, "(unknown: 81)"},   {98, "(unknown: 98)"},
        {99, "SEARCH_VELORA_INVOKED"}, {209, "QUASS_PRESS"},
        {210, "(unknown: 210)"}, {243, "(unknown: 243)"},
        {244, "BROWSE_TOP_CATEGORY_DISPLAYED"}, {313, "SEARCH_BACK"},
        {343, "GO_BACK"},        {351, "DEEP_PRESS_MENU_NEARBY_DISPLAYED"},
        {373, "RAP_ENTRY_PLACE"}, {374, "(unknown: 374)"},
        {-1, "(unknown: -1)"},   {INT32_MIN, "(unknown: -2147483648)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Maps::userActionEventKey(c.action), c.key) << c.action;

    int entries = 0;
    // Runs past both ends of the table. rfind with position 0 matches at the start of the key or
    // not at all, so this counts keys without the unknown form: 374 less 18 and 34 is 322.
    for (int32_t n = -5; n < 400; ++n)
        if (Maps::userActionEventKey(n).rfind("(unknown: ", 0) != 0) ++entries;
    EXPECT_EQ(entries, 322) << "0 to 373 without 81-98 and 210-243";
}

TEST_F(MapServiceMapsTest, AUserActionGoesToTheGeoMapServiceWithItsKeyAndValueAsGiven) {
    auto& service = kestros::maps::MapService::sharedService();
    Maps::submitUserAction(service, 343, std::string("Nearby"));
    Maps::submitUserAction(service, 90, std::nullopt);
    const auto reports = kestros::maps::usage::readReports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].kind, "geoEvent");
    EXPECT_EQ(reports[0].eventKey, "GO_BACK");
    EXPECT_EQ(reports[0].eventValue, "Nearby");
    EXPECT_EQ(reports[0].providerId, 0);
    EXPECT_EQ(reports[1].eventKey, "(unknown: 90)");
    EXPECT_FALSE(reports[1].eventValue.has_value()) << "an absent value stays absent";
}

TEST_F(MapServiceMapsTest, TheMaximumResultsAreReadOnceWithTwentyWhenUnset) {
    EXPECT_EQ(Maps::searchMaxResults(), 20u);
    ASSERT_TRUE(kestros::prefs::UserDefaults::standard().setInteger(50, "SearchMaxResults"));
    // The call above already kept 20, so the 50 written since must have no effect.
    EXPECT_EQ(Maps::searchMaxResults(), 20u) << "fixed for the life of the process";
}

struct StoredMaximum {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* what;
    int64_t stored;
    uint32_t expected;
};

class MapServiceMapsMaximumTest : public MapServiceMapsTest, public ::testing::WithParamInterface<StoredMaximum> {};

// Each case is a test of its own: the value is read once per process, and each test starts as a
// new process would.
TEST_P(MapServiceMapsMaximumTest, ASetMaximumIsReadBeforeTheFirstCallAndKeptForTheRestOfTheProcess) {
    ASSERT_TRUE(kestros::prefs::UserDefaults::standard().setInteger(GetParam().stored, "SearchMaxResults"));
    EXPECT_EQ(Maps::searchMaxResults(), GetParam().expected);
    // 70 is a usable value that differs from each expected one, so a second read would show up.
    ASSERT_TRUE(kestros::prefs::UserDefaults::standard().setInteger(70, "SearchMaxResults"));
    EXPECT_EQ(Maps::searchMaxResults(), GetParam().expected);
}

// The low 32 bits of 1 << 40 are all zero, so a cut-off value would show as 0 and not as the
// expected 20.
INSTANTIATE_TEST_SUITE_P(Stored, MapServiceMapsMaximumTest,
                         ::testing::Values(StoredMaximum{"fifty", 50, 50}, StoredMaximum{"negative", -3, 20},
                                           StoredMaximum{"beyond32bits", int64_t(1) << 40, 20}),
                         [](const auto& info) { return std::string(info.param.what); });

}  // namespace
