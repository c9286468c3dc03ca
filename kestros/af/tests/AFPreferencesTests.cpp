#include <gtest/gtest.h>

#include "kestros/af/AFPreferences.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace {

using namespace kestros;
using namespace kestros::af;

class AFPreferencesTest : public kestros::testing::DeviceTest {};

TEST_F(AFPreferencesTest, EyesFreeAndStreamingDictationAreOnlyOnForTheBooleanTrue) {
    EXPECT_FALSE(RIVevodazuvudAlwaysEyesFreeEnabled());
    EXPECT_FALSE(RIVevodazuvudStreamingDictationEnabled());
    _RIVevodazuvudSetValueForKey("Always Eyes Free", plist::Value(true));
    _RIVevodazuvudSetValueForKey("Streaming Dictation Enabled", plist::Value(int64_t(1)));
    EXPECT_TRUE(RIVevodazuvudAlwaysEyesFreeEnabled());
    EXPECT_FALSE(RIVevodazuvudStreamingDictationEnabled());
    _RIVevodazuvudSetValueForKey("Streaming Dictation Enabled", plist::Value(true));
    EXPECT_TRUE(RIVevodazuvudStreamingDictationEnabled());
}

TEST_F(AFPreferencesTest, KeyValuesLiveInTheMobileUsersAssistantDomain) {
    _RIVevodazuvudSetValueForKey("Idle Timeout", plist::Value(12.5));
    AFInternalPreferencesSynchronize();
    auto stored = prefs::copyValue("Idle Timeout", kInternalPreferencesDomain, "mobile", prefs::kAnyHost);
    ASSERT_TRUE(stored);
    EXPECT_DOUBLE_EQ(stored->asDouble(), 12.5);
    _RIVevodazuvudSetValueForKey("Idle Timeout", std::nullopt);
    EXPECT_FALSE(_RIVevodazuvudValueForKey("Idle Timeout"));
}

TEST_F(AFPreferencesTest, LanguageAndVoiceAreBackedUpApartFromTheRest) {
    auto& p = RIVevodazuvud::sharedPreferences();
    p.setLanguageCode("fr-FR");
    p.setOutputVoice("fr-FR");
    p.setCountryCode("FR");
    EXPECT_EQ(p.languageCode(), "fr-FR");
    EXPECT_EQ(p.countryCode(), "FR");
    EXPECT_TRUE(prefs::copyValue("Session Language", kBackedUpPreferencesDomain, "mobile", prefs::kAnyHost));
    EXPECT_FALSE(prefs::copyValue("Session Language", kInternalPreferencesDomain, "mobile", prefs::kAnyHost));
    EXPECT_FALSE(prefs::copyValue("Country Code", kBackedUpPreferencesDomain, "mobile", prefs::kAnyHost));
    p.setLanguageCode(std::nullopt);
    EXPECT_FALSE(p.languageCode());
}

TEST_F(AFPreferencesTest, AStringOfAnotherTypeReadsAsAbsent) {
    prefs::setValue("Session Language", plist::Value(int64_t(7)), kBackedUpPreferencesDomain, "mobile", prefs::kAnyHost);
    EXPECT_FALSE(RIVevodazuvud::sharedPreferences().languageCode());
    prefs::setValue("Last Voice Used Was Built In", plist::Value(int64_t(1)), kInternalPreferencesDomain, "mobile",
                    prefs::kAnyHost);
    EXPECT_FALSE(RIVevodazuvud::sharedPreferences().lastVoiceUsedWasBuiltIn());
}

}  // namespace
