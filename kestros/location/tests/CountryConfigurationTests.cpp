/*
 * Checks how the current country code is chosen, stored and announced. An update prefers the
 * country of the last civic fix, then the region of the locale setting, and posts a notification
 * when the stored code changes. The fixture resets the shared civic service around each test and
 * watches the notification through a check token.
 */
#include <gtest/gtest.h>

#include "kestros/location/CivicInfo.h"
#include "kestros/location/CountryConfiguration.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace {

namespace notify = kestros::notify;
namespace prefs = kestros::prefs;
using kestros::location::CivicInfoService;
using kestros::location::CountryConfiguration;
using kestros::plist::Value;

class CountryConfigurationTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        CivicInfoService::shared().resetForTesting();
        // Registered before the test body runs, so that no post made by an update is missed.
        ASSERT_EQ(notify::notify_register_check(kestros::location::kGeoCountryCodeChangedNotification, &token),
                  notify::NOTIFY_STATUS_OK);
    }
    void TearDown() override {
        notify::notify_cancel(token);
        CivicInfoService::shared().resetForTesting();
        DeviceTest::TearDown();
    }
    // Whether the change notification was posted since the last look.
    bool announced() {
        int posted = 0;
        notify::notify_check(token, &posted);
        return posted != 0;
    }
    static void setLocale(const char* identifier) {
        // A fatal failure leaves only this helper; the test body goes on.
        ASSERT_TRUE(prefs::setAppValue("QuillonLocale", Value(identifier), prefs::kAnyApplication));
    }
    int token = 0;
};

TEST_F(CountryConfigurationTest, TheRegionSettingGivesTheCodeWhichIsStoredAndAnnouncedOnce) {
    (void)announced();
    // Nothing is stored yet. The discarded look just above clears any earlier post, so the next
    // one reports only what the update does.
    EXPECT_FALSE(CountryConfiguration::countryCode());
    setLocale("en_GB");
    EXPECT_EQ(CountryConfiguration::updateProvidersForCurrentCountry(), "GB");
    EXPECT_EQ(CountryConfiguration::countryCode(), "GB");
    // Reads the preference directly to show that the code was saved, not merely returned.
    EXPECT_EQ(prefs::copyAppValue("CountryCode", "com.quillon.geo"), Value("GB"));
    EXPECT_TRUE(announced());
    EXPECT_EQ(CountryConfiguration::updateProvidersForCurrentCountry(), "GB");
    EXPECT_FALSE(announced()) << "an unchanged country is not announced again";
}

TEST_F(CountryConfigurationTest, TheLastFixsCountryComesBeforeTheRegionSetting) {
    setLocale("en_GB");
    CivicInfoService::shared().deliver({1, 2, "nz", "Otago", "Dunedin", "9016"});
    // The fix wins over GB, and its lowercase code is returned in capitals.
    EXPECT_EQ(CountryConfiguration::updateProvidersForCurrentCountry(), "NZ");
    // A fix whose country is no two-letter code is passed over for the region setting.
    CivicInfoService::shared().deliver({1, 2, "New Zealand", "Otago", "Dunedin", "9016"});
    EXPECT_EQ(CountryConfiguration::updateProvidersForCurrentCountry(), "GB");
}

TEST_F(CountryConfigurationTest, WithoutASourceTheStoredCodeStaysAndBadStoredValuesReadAsNone) {
    setLocale("en");
    (void)announced();
    // The locale has no region and no fix was delivered, so the update has no source and must not
    // post.
    EXPECT_FALSE(CountryConfiguration::updateProvidersForCurrentCountry());
    EXPECT_FALSE(announced());
    // Two characters are not enough: both must be letters.
    ASSERT_TRUE(prefs::setAppValue("CountryCode", Value("G1"), "com.quillon.geo"));
    EXPECT_FALSE(CountryConfiguration::countryCode());
    // A value of the wrong type reads as no code instead of being converted.
    ASSERT_TRUE(prefs::setAppValue("CountryCode", Value(int64_t(7)), "com.quillon.geo"));
    EXPECT_FALSE(CountryConfiguration::countryCode());
    // Hyphens separate subtags as underscores do, and the four-letter script is stepped over.
    EXPECT_EQ(CountryConfiguration::regionOfLocale("zh-Hant-TW"), "TW");
    // A three-digit area is a valid region subtag but not a two-letter country code.
    EXPECT_EQ(CountryConfiguration::regionOfLocale("es_419"), std::nullopt);
    EXPECT_EQ(CountryConfiguration::regionOfLocale(""), std::nullopt);
}

// The region is the subtag after the language (and a script): a variant or keywords after it do
// not hide it, and nothing else stands in for it.
TEST_F(CountryConfigurationTest, TheRegionOfALocaleIsTheSubtagAfterTheLanguageAndScript) {
    EXPECT_EQ(CountryConfiguration::regionOfLocale("en_US_POSIX"), "US");
    EXPECT_EQ(CountryConfiguration::regionOfLocale("de_DE@calendar=gregorian"), "DE");
    EXPECT_EQ(CountryConfiguration::regionOfLocale("sr-Latn-RS@collation=phonebook"), "RS");
    EXPECT_EQ(CountryConfiguration::regionOfLocale("ca_ES_VALENCIA"), "ES");
    EXPECT_EQ(CountryConfiguration::regionOfLocale("en_gb"), "GB");
    EXPECT_EQ(CountryConfiguration::regionOfLocale("en_GB"), "GB");
    // The region named inside a keyword is ignored, since everything from the at sign on is left
    // out.
    EXPECT_EQ(CountryConfiguration::regionOfLocale("en@rg=uszzzz"), std::nullopt);
    // Five letters in the region's place are a variant, not a region.
    EXPECT_EQ(CountryConfiguration::regionOfLocale("en_POSIX"), std::nullopt);
    EXPECT_EQ(CountryConfiguration::regionOfLocale("zh-Hant"), std::nullopt);
    // Without a language in front, the subtag is not taken as a region.
    EXPECT_EQ(CountryConfiguration::regionOfLocale("_GB"), std::nullopt);
    EXPECT_EQ(CountryConfiguration::regionOfLocale("12_GB"), std::nullopt);
    // The number already fills the region's place, so the two letters after it are not tried.
    EXPECT_EQ(CountryConfiguration::regionOfLocale("es_419_XX"), std::nullopt);
    EXPECT_EQ(CountryConfiguration::regionOfLocale("@GB"), std::nullopt);
    EXPECT_EQ(CountryConfiguration::regionOfLocale("de_"), std::nullopt);
}

}  // namespace
