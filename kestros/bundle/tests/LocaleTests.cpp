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

TEST_F(LocaleTest, WeekdaysAndNumbersAreWrittenAsTheLocaleWritesThem) {
    struct Case {
        const char* locale;
        int weekday;
        const char* name;
    };
    for (auto c : {Case{"en_US", 0, "Sun"}, Case{"en_US", 6, "Sat"}, Case{"de_DE", 1, "Mo."}, Case{"ja_JP", 3, "水"},
                   Case{"fr", 2, "mar."}, Case{"en", 7, ""}, Case{"en", -1, ""}}) {
        SCOPED_TRACE(::testing::Message() << c.locale << " " << c.weekday);
        EXPECT_EQ(abbreviatedWeekdayName(c.weekday, c.locale), c.name);
    }
    EXPECT_EQ(localizedInteger(29, "en_US"), "29");
    EXPECT_EQ(localizedInteger(12345, "de_DE"), "12345") << "no grouping";
    EXPECT_EQ(localizedInteger(7, "ar_EG"), "\u0667") << "the locale's own digits";
    EXPECT_EQ(languageCode("ja_JP"), "ja");
    EXPECT_EQ(languageCode("zh-Hant-TW"), "zh");
    EXPECT_EQ(languageCode("th"), "th");
}

}  // namespace
}  // namespace kestros::bundle
