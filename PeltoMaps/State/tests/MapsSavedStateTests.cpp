/*
 * Checks that the app state is saved to and restored from the user defaults under the key
 * MapsActivity. archiveActivity stores the record's plain bytes, and restoreActivity reads them
 * back, resets a heading that is not practically north, and falls back to a default record when
 * nothing usable is stored. The tests work on the preferences of the application named in SetUp,
 * so the name has to be set before any of them is read or written.
 */
#include "PeltoMaps/State/MapsSavedState.h"

#include <gtest/gtest.h>

#include "PeltoMaps/State/MapsActivityExtras.h"
#include "PeltoMaps/State/tests/MapsStateTestSupport.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace peltomaps;
using namespace peltomaps::statetest;
using kestros::prefs::UserDefaults;

class MapsSavedStateTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::prefs::setCurrentApplication("com.quillon.PeltoMaps");
    }
    // Passing nullopt gives a camera that has a latitude but no heading, which differs from a
    // heading of 0.
    static MapsActivity withHeading(std::optional<double> heading) {
        MapsActivity a;
        kestros::maps::URLOptions options;
        options.camera.emplace().latitude = 61.5;
        options.camera->heading = heading;
        options.mapType = 3;
        a.setDisplayOptions(options);
        return a;
    }
};

TEST_F(MapsSavedStateTest, TheSavedRecordIsItsUncompressedBytesAndComesBackAtLaunch) {
    // Heading 0 is left as it is on restoring, so the whole record can be compared at the end. A
    // heading such as 90 would come back as 0 and make the records unequal.
    MapsActivity a = withHeading(0);
    a.setSearchString("kahvila");
    a.addSearchPlaces(kestros::maps::MapItemStorage(samplePlace(5, "Kahvila Sointu")));
    ASSERT_TRUE(MapsSavedState::archiveActivity(a));

    const auto stored = UserDefaults::standard().objectForKey("MapsActivity");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->type(), kestros::plist::Type::Data);
    // The stored bytes equal data() exactly, so this path does not use the bzip2 form.
    EXPECT_EQ(stored->dataValue(), a.data());

    // A new process reads the file again.
    kestros::prefs::resetForTests();
    // The application has to be named again after the reset, before the defaults are read.
    kestros::prefs::setCurrentApplication("com.quillon.PeltoMaps");
    EXPECT_TRUE(MapsSavedState::restoreActivity().isEqual(a));
}

TEST_F(MapsSavedStateTest, WithoutAUsableSavedRecordTheAppStartsFollowingTheWearer) {
    struct Case {
        const char* what;
        std::optional<kestros::plist::Value> stored;
        bool logged;
    };
    const Case cases[] = {
        {"nothing saved", std::nullopt, false},
        {"bytes that are no record", kestros::plist::Value::data(hex("1001 1a0561")), true},
        {"no data", kestros::plist::Value("MapsActivity"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, so that a message from the case before cannot satisfy the check at the
        // end of the loop.
        logs().clear();
        if (c.stored) ASSERT_TRUE(UserDefaults::standard().setObject(*c.stored, "MapsActivity"));
        else ASSERT_TRUE(UserDefaults::standard().removeObject("MapsActivity"));
        const MapsActivity restored = MapsSavedState::restoreActivity();
        // The fallback holds display options with tracking mode 1 and nothing else: no camera, no
        // search and no places.
        MapsActivity fresh;
        kestros::maps::URLOptions following;
        following.userTrackingMode = 1;
        fresh.setDisplayOptions(following);
        EXPECT_TRUE(restored.isEqual(fresh)) << restored.description();
        // An absent value is a normal first start and is not logged, while a stored value that
        // cannot be used is.
        EXPECT_EQ(logs().contains("saved state"), c.logged);
    }
}

TEST_F(MapsSavedStateTest, TheMapOpensFacingNorthUnlessTheSavedHeadingIsPracticallyNorth) {
    struct Case {
        const char* what;
        std::optional<double> heading;
        std::optional<double> restored;
    };
    // The float epsilon is about 1.19e-7, so 1e-7 counts as north and is kept unchanged, while
    // -0.5 becomes 0. A camera without a heading is not given one.
    const Case cases[] = {
        {"east", 90.0, 0.0},
        {"slightly west", -0.5, 0.0},
        {"within the float epsilon", 1e-7, 1e-7},
        {"no heading", std::nullopt, std::nullopt},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(MapsSavedState::archiveActivity(withHeading(c.heading)));
        const MapsActivity restored = MapsSavedState::restoreActivity();
        ASSERT_TRUE(restored.hasDisplayOptions());
        ASSERT_TRUE(restored.displayOptions()->camera);
        EXPECT_EQ(restored.displayOptions()->camera->heading, c.restored);
        // Only the heading is reset; where the map was and what type it had are kept.
        EXPECT_EQ(restored.displayOptions()->camera->latitude, 61.5);
        EXPECT_EQ(restored.displayOptions()->mapType, 3);
    }
}

}  // namespace
