#include <gtest/gtest.h>

#include "kestros/bundle/Bundle.h"
#include "kestros/bundle/Locale.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::bundle {
namespace {

class LocaleTest : public kestros::testing::DeviceTest {};

TEST_F(LocaleTest, TheHourSkeletonFollowsTheRegionsClock) {
    struct Case {
        const char* locale;
        const char* tmpl;
        const char* format;
    };
    for (auto c : {Case{"en_US", "j", "h a"}, Case{"en", "j", "h a"}, Case{"en_GB", "j", "HH"},
                   Case{"de_DE", "j", "HH"}, Case{"fr", "jj:mm", "HH:mm"}, Case{"zh-Hant-TW", "j", "h a"},
                   Case{"ko", "j", "h a"}, Case{"", "j", "HH"}, Case{"en_US", "yMd", "yMd"}}) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(dateFormatFromTemplate(c.tmpl, c.locale), c.format);
    }
}

TEST_F(LocaleTest, TheCurrentLocaleIsTheSettingElseThePreferredLanguage) {
    setPreferredLanguages({"de"});
    EXPECT_EQ(currentLocaleIdentifier(), "de");
    ASSERT_TRUE(prefs::setAppValue("QuillonLocale", plist::Value("en_AU"), prefs::kAnyApplication));
    EXPECT_EQ(currentLocaleIdentifier(), "en_AU");
    setPreferredLanguages({});
}

}  // namespace
}  // namespace kestros::bundle
