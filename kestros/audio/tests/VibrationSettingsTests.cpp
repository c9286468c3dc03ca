// The vibration settings: their defaults when unset, and values the settings app writes from
// another process are seen at the next read.

#include <gtest/gtest.h>

#include <fstream>

#include "kestros/audio/VibrationSettings.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::audio {
namespace {

class VibrationSettingsTest : public testing::DeviceTest {
protected:
    // As the settings app would: the domain's file rewritten behind this process's cache.
    void writeFromOutside(const char* domain, const char* key, bool value) {
        auto path = prefs::domainPath(domain);
        ASSERT_TRUE(path.ok());
        std::filesystem::create_directories(path.value().parent_path());
        plist::Dictionary d;
        d.set(key, plist::Value(value));
        auto bytes = plist::encodeXml(d.freeze());
        ASSERT_TRUE(bytes.ok());
        std::ofstream(path.value(), std::ios::trunc) << bytes.value();
    }
};

TEST_F(VibrationSettingsTest, UnsetSettingsVibrateWhileSilentAndLeaveVibrationOn) {
    EXPECT_TRUE(vibratesWhileSilent());
    EXPECT_FALSE(vibrationDisabledInAccessibility());
    setVibratesWhileSilent(false);
    setVibrationDisabledInAccessibility(true);
    EXPECT_FALSE(vibratesWhileSilent());
    EXPECT_TRUE(vibrationDisabledInAccessibility());
    EXPECT_EQ(prefs::copyAppValue(kVibrationDisabledKey, kAccessibilityPreferencesDomain), plist::Value(true));
}

TEST_F(VibrationSettingsTest, ValuesWrittenByAnotherProcessAreSeen) {
    EXPECT_TRUE(vibratesWhileSilent());
    EXPECT_FALSE(vibrationDisabledInAccessibility());
    writeFromOutside(kSoundsPreferencesDomain, kVibrateWhileSilentKey, false);
    writeFromOutside(kAccessibilityPreferencesDomain, kVibrationDisabledKey, true);
    EXPECT_FALSE(vibratesWhileSilent());
    EXPECT_TRUE(vibrationDisabledInAccessibility());
}

}  // namespace
}  // namespace kestros::audio
