// The complication settings: which apps back the active complications, from the fixtures the
// fuzz harness starts from, and read from the current user's domain as the sync leaves it.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/wlx/ComplicationSettings.h"

namespace kestros::wlx {
namespace {

// The file is read byte for byte, whitespace included. If it does not decode or lacks the
// definitions key, the result is an empty value and not a test failure.
plist::Value fixtureDefinitions(const char* name) {
    std::ifstream in(std::filesystem::path(KESTROS_SOURCE_DIR) / "kestros/wlx/fuzz/corpus/kestros_wlx_complication_settings_fuzz" / name);
    auto decoded = plist::decode(std::string(std::istreambuf_iterator<char>(in), {}));
    if (!decoded || !decoded->get(kComplicationDefinitionsKey)) return plist::Value();
    return *decoded->get(kComplicationDefinitionsKey);
}

TEST(ComplicationSettings, OnlyActiveDefinitionsThatNameAnAppCount) {
    struct Case {
        const char* fixture;
        // A set makes the comparison independent of the order of the definitions in the file.
        std::set<std::string> apps;
    };
    // Definitions that are not an array give an empty set and no error, and one odd entry does not
    // cost the usable ones beside it.
    for (const Case& c : {Case{"two-active-one-not.plist", {"com.example.weather", "com.example.timer"}},
                          Case{"odd-entries.plist", {"com.example.kept"}}, Case{"not-an-array.plist", {}}}) {
        // The trace adds the fixture's name to a failure, which would otherwise show only the two
        // sets.
        SCOPED_TRACE(c.fixture);
        EXPECT_EQ(activeComplicationApplicationBundleIdentifiers(fixtureDefinitions(c.fixture)), c.apps);
    }
}

class ComplicationSettingsDomainTest : public kestros::testing::DeviceTest {};

TEST_F(ComplicationSettingsDomainTest, TheDomainIsReadAfreshEachTime) {
    EXPECT_TRUE(copyActiveComplicationApplicationBundleIdentifiers().empty()) << "no settings yet";
    // The write is asserted, because the comparison after it would mean nothing if the settings
    // had not been stored.
    ASSERT_TRUE(prefs::setAppValue(kComplicationDefinitionsKey, fixtureDefinitions("two-active-one-not.plist"),
                                   kComplicationSettingsDomain)
                    .ok());
    EXPECT_EQ(copyActiveComplicationApplicationBundleIdentifiers(), (std::set<std::string>{"com.example.timer", "com.example.weather"}));
    // The second write replaces the first, and nothing tells the reader about it. A remembered
    // answer would still list the timer and weather apps instead of the one kept app.
    ASSERT_TRUE(prefs::setAppValue(kComplicationDefinitionsKey, fixtureDefinitions("odd-entries.plist"), kComplicationSettingsDomain).ok());
    EXPECT_EQ(copyActiveComplicationApplicationBundleIdentifiers(), std::set<std::string>{"com.example.kept"});
}

}  // namespace
}  // namespace kestros::wlx
