// Date labels: the clock-reading and count-down durations, the fixed time stamps, the time without
// its AM/PM marker, and a new locale taking effect at the next call.

#include <gtest/gtest.h>

#include <unicode/ucal.h>

#include <fstream>

#include "Whirlex/Notifications/WLXDateLabelStringFormatCache.h"
#include "kestros/plist/Value.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

using kestros::plist::Value;

// Both constants are seconds since 1970 in UTC. Midnight of that day is 1772582400; adding 18367
// (5 h 6 min 7 s) gives the first, and adding 54300 (15 h 5 min) gives the second.
constexpr double k2026_03_04_050607 = 1772600767;  // a Wednesday, UTC
constexpr double k2026_03_04_150500 = 1772636700;

class DateLabelStringFormatCacheTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // ICU calls do nothing when handed a code that already holds a failure, so it has to start
        // as U_ZERO_ERROR. The expected time stamps below hold only with UTC as the default zone.
        UErrorCode e = U_ZERO_ERROR;
        ucal_setDefaultTimeZone(u"UTC", &e);
        ASSERT_TRUE(U_SUCCESS(e));
        setLocale("en_US");
        cache_ = WLXDateLabelStringFormatCache::sharedInstance();
        // The cache is a shared instance, so a bundle set by one test could still be in it for the
        // next. It is cleared here and again in TearDown.
        cache_->setBundle(nullptr);
    }
    void TearDown() override {
        (void)kestros::prefs::setAppValue("QuillonLocale", std::nullopt, kestros::prefs::kAnyApplication);
        cache_->setBundle(nullptr);
        DeviceTest::TearDown();
    }
    void setLocale(const char* id) {
        ASSERT_TRUE(kestros::prefs::setAppValue("QuillonLocale", Value(id), kestros::prefs::kAnyApplication).ok());
    }
    // The shell's bundle with its "Leapdeck" timer formats.
    void installTimerFormats() {
        auto dir = root() / "Whirlex.app";
        std::filesystem::create_directories(dir / "en.lproj");
        ASSERT_TRUE(kestros::plist::writeFile(dir / "Info.plist",
                                              Value::dictionary({{"CFBundleIdentifier", Value("com.quillon.Whirlex")}}),
                                              kestros::plist::Format::Xml)
                        .ok());
        // The stream is a temporary, destroyed at the end of this statement, so the strings are
        // flushed and closed before the bundle is opened. One format uses numbered placeholders
        // and the other plain ones, so both ways of filling are exercised.
        std::ofstream(dir / "en.lproj" / "Leapdeck.strings")
            << "\"COUNT_DOWN_TIMER_HMMSS_FORMAT\" = \"%1$@h %2$@m %3$@s\";\n"
               "\"COUNT_DOWN_TIMER_MMSS_FORMAT\" = \"%@m %@s\";\n";
        auto bundle = kestros::bundle::Bundle::open(dir);
        ASSERT_TRUE(bundle.ok());
        cache_->setBundle(*bundle);
    }
    std::shared_ptr<WLXDateLabelStringFormatCache> cache_;
};

// The wrap at the end keeps the hour field: 86465 seconds leaves 65 and reads "0:01:05", although
// durations below an hour otherwise have no hour part.
TEST_F(DateLabelStringFormatCacheTest, DurationsShowHoursFromAWholeHourOn) {
    installTimerFormats();
    struct Case {
        double seconds;
        const char* timer;
        const char* abbreviated;
        const char* snooze;
    };
    // Fractions are cut, not rounded: 3599.99 stays at 59:59 and 3600 is the first value with
    // hours. Padding differs by column. For 3725 seconds (1 h, 2 min, 5 s) the first two write the
    // minutes as 02 while the snooze form writes 2; seconds have two digits in all three.
    const Case cases[] = {
        {59.9, "00m 59s", "00:59", "0:59"},
        {540, "09m 00s", "09:00", "9:00"},
        {3599, "59m 59s", "59:59", "59:59"},
        {3599.99, "59m 59s", "59:59", "59:59"},
        {3600, "1h 00m 00s", "1:00:00", "1:0:00"},
        {3725, "1h 02m 05s", "1:02:05", "1:2:05"},
        {3900, "1h 05m 00s", "1:05:00", "1:5:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(cache_->formatTimerDuration(c.seconds), c.timer);
        EXPECT_EQ(cache_->formatAbbreviatedTimerDuration(c.seconds), c.abbreviated);
        EXPECT_EQ(cache_->formatAlarmSnoozeDuration(c.seconds), c.snooze);
    }
    // A clock reading wraps at a day.
    EXPECT_EQ(cache_->formatAbbreviatedTimerDuration(86400 + 65), "0:01:05");
}

// SetUp leaves the cache without a bundle and this test installs none, so the lookup finds no
// format. The result is empty text, not a key or a bare number.
TEST_F(DateLabelStringFormatCacheTest, TimerFormatsMissingFromTheBundleGiveEmptyText) {
    EXPECT_EQ(cache_->formatTimerDuration(3725), "");
}

TEST_F(DateLabelStringFormatCacheTest, TimeStampsUseUnicodeDatePatterns) {
    EXPECT_EQ(cache_->formatDateAsLongYMDHMSZWithDate(k2026_03_04_050607), "2026-03-04 05:06:07 +0000");
    EXPECT_EQ(cache_->formatDateAsLongYMDHMSNoSpacesWithDate(k2026_03_04_050607), "2026-03-04-050607");
}

TEST_F(DateLabelStringFormatCacheTest, TimeWithoutAMPMHasNoMarkerAndNoTrailingBlank) {
    // Comparing the whole string also catches a blank left behind where the marker was cut off.
    EXPECT_EQ(cache_->formatDateAsTimeNoAMPM(k2026_03_04_150500), "3:05");
    // Searches for the marker alone, since the kind of space ICU puts before it depends on its
    // locale data.
    EXPECT_NE(cache_->formatDateAsTimeStyle(k2026_03_04_150500).find("PM"), std::string::npos);
}

TEST_F(DateLabelStringFormatCacheTest, ANewLocaleTakesEffectAtTheNextCall) {
    EXPECT_EQ(cache_->formatDateAsDayOfWeek(k2026_03_04_050607), "Wednesday");
    EXPECT_EQ(cache_->formatNumberAsDecimal(1234.5), "1,234.5");
    EXPECT_EQ(cache_->localeIdentifier(), "en_US");
    // The same cache object has already formatted in en_US, so formatters kept from those calls
    // would show up here as English text or separators.
    setLocale("de_DE");
    EXPECT_EQ(cache_->formatDateAsDayOfWeek(k2026_03_04_050607), "Mittwoch");
    EXPECT_EQ(cache_->localeIdentifier(), "de_DE");
    EXPECT_EQ(cache_->formatNumberAsDecimal(1234.5), "1.234,5");
    // German time is on a 24-hour clock, so there is no marker to remove and the hour stays 15.
    EXPECT_EQ(cache_->formatDateAsTimeNoAMPM(k2026_03_04_150500), "15:05");
}

TEST(StringFormatFill, ArgumentsFillInOrderOrByPosition) {
    struct Case {
        const char* format;
        std::vector<std::string> args;
        const char* out;
    };
    // Missing arguments become empty text: "%@ %@ %@" with one argument keeps its two blanks, and
    // position 9 of a one-item list yields nothing. "%%" becomes one percent sign, while a lone
    // "%" at the end and an unsupported "%d" are copied through unchanged.
    const Case cases[] = {
        {"%@:%@", {"01", "02"}, "01:02"},
        {"%2$@ %1$@", {"a", "b"}, "b a"},
        {"100%% %@", {"x"}, "100% x"},
        {"%@ %@ %@", {"only"}, "only  "},
        {"%9$@|%", {"a"}, "|%"},
        {"%d stays", {"a"}, "%d stays"},
    };
    for (const auto& c : cases) EXPECT_EQ(WLXFillStringFormat(c.format, c.args), c.out) << c.format;
}

}  // namespace
}  // namespace whirlex
