/*
 * Runs the calendar library's free functions and classes through GoogleTest against a simulated
 * device. The fixture pins the wall clock and system time zone before each test, so expected dates
 * and texts can be written as exact values. Tests change state through a setter, a direct
 * preference write or a clock advance, then read the result back and often check how many
 * notifications were posted. After a direct preference write, the library's matching reload call
 * has to run before the new value is expected.
 */
#include "kestros/calendar/CalendarLibrary.h"

#include <gtest/gtest.h>

#include <fstream>

#include "kestros/calendar/CalendarDatabase.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::calendar {
namespace {

// 2027-01-05 00:00:00 UTC.
constexpr double k20270105 = (26 * 365 + 6 + 4) * 86400.0;

class CalendarLibraryTest : public testing::DeviceTest {
protected:
    // The base set-up runs first, so the clock and zone set here are what the test body starts
    // from: 13:00 GMT on 5 January 2027.
    void SetUp() override {
        DeviceTest::SetUp();
        // Calendar dates are seconds counted from the start of 2001, while the wall clock takes
        // integer nanoseconds from its own epoch. Adding kAbsoluteTimeEpoch moves between the two
        // epochs, and 1e9 turns seconds into nanoseconds.
        clock().setWall(int64_t((k20270105 + 13 * 3600 + double(time::kAbsoluteTimeEpoch)) * 1e9));
        CalSetSystemTimeZone(TimeZone::gmt());
    }
    // Counts the posts of a notification on the default centre.
    int& count(const char* name) {
        // The observer keeps a reference to this map element after the function returns. A
        // std::map never moves its elements, so the reference holds when further names are added;
        // a vector or a rehashing flat map would break it. Call this once per name, because a
        // second call adds another observer on the same counter and each post would count twice.
        auto& n = counts_[name];
        notify::NotificationCenter::defaultCenter().addObserver(name, nullptr, [&n](const notify::Notification&) { ++n; });
        return n;
    }
    std::map<std::string, int> counts_;
};

TEST_F(CalendarLibraryTest, SimulatedNowIsTheClockShiftedByTheOffset) {
    int& posts = count(kCalSimulatedOffsetChangedNotification);
    EXPECT_EQ(CalSimulatedDateForNow(), k20270105 + 13 * 3600);
    CalSetSimulatedDateOffset(3600);
    CalSetSimulatedDateOffset(3600);  // unchanged: no second post
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(CalSimulatedDateForNow(), k20270105 + 14 * 3600);
    // Removing subtracts the offset and adding puts it on: 14:00 simulated goes back to 13:00
    // real, and 0 becomes 3600.
    EXPECT_EQ(CalDateByRemovingSimulatedOffset(k20270105 + 14 * 3600), k20270105 + 13 * 3600);
    EXPECT_EQ(CalDateByAddingSimulatedOffset(0), 3600);
    // Another process moves it: a reload sees it and tells.
    ASSERT_TRUE(prefs::setAppValue(kCalSimulatedDateOffsetKey, plist::Value(-60.0), kCalendarPreferencesDomain));
    // The value -60 was written straight to preferences, past the setter, so the library has to
    // compare it with its current 3600 here. The difference causes the second post.
    CalReloadSimulatedDateOffset();
    EXPECT_EQ(CalSimulatedDateOffset(), -60);
    EXPECT_EQ(posts, 2);
}

TEST_F(CalendarLibraryTest, ProtectedDataAfterFirstUnlock) {
    keychain::keybag::simulateBoot();
    EXPECT_FALSE(CalProtectedDataAvailable());
    // Unlocking once and locking again shows that availability depends on the first unlock since
    // boot, not on whether the device is locked now.
    keychain::keybag::setLocked(false);
    keychain::keybag::setLocked(true);
    EXPECT_TRUE(CalProtectedDataAvailable());
    EXPECT_STREQ(kCalKeybagLockStatusNotification, keychain::keybag::kLockStatusNotification);
}

// The calendar zone is the system zone until a zone of its own is set. Setting one also stores the
// preferences, with the automatic flag false, and posts once.
TEST_F(CalendarLibraryTest, CalendarTimeZoneFollowsTimeZoneSupport) {
    int& posts = count(kCalTimeZoneChangedNotification);
    EXPECT_EQ(CalCalendarTimeZone().name(), "GMT");
    EXPECT_FALSE(CalTimeZonePreferencesExist());
    CalSetCalendarTimeZone(TimeZone::named("Europe/Helsinki"));
    EXPECT_EQ(CalCalendarTimeZone().name(), "Europe/Helsinki");
    EXPECT_TRUE(CalTimeZonePreferencesExist());
    EXPECT_EQ(CalAutomaticTimeZonePreference(), plist::Value(false));
    EXPECT_EQ(posts, 1);
    // With support on, the system zone no longer moves the calendar's.
    CalSetSystemTimeZone(TimeZone::named("Asia/Tokyo"));
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(CalSystemTimeZone().name(), "Asia/Tokyo");
    // Passing no zone hands control back to the system zone. The calendar zone moves from Helsinki
    // to Tokyo, which is a real change and so brings the second post.
    CalSetCalendarTimeZone(std::nullopt);
    EXPECT_EQ(CalCalendarTimeZone().name(), "Asia/Tokyo");
    EXPECT_EQ(posts, 2);
    // A zone name the database does not know leaves the system zone in charge.
    ASSERT_TRUE(prefs::setAppValue(kCalAutomaticTimeZoneKey, plist::Value(false), kCalTimeZonePreferencesDomain));
    ASSERT_TRUE(prefs::setAppValue(kCalTimeZoneNameKey, plist::Value("Mars/Olympus"), kCalTimeZonePreferencesDomain));
    CalReloadTimeZonePreferences();
    EXPECT_EQ(CalCalendarTimeZone().name(), "Asia/Tokyo");
}

TEST_F(CalendarLibraryTest, TodayChangesOnlyWhenTheDayDoes) {
    int& posts = count(kCalTodayChangedNotification);
    // This first read fills the cache with the midnight that began the current day, not with the
    // present time of 13:00.
    EXPECT_EQ(CalCachedTodayStart(), k20270105);
    advance(time::Duration(std::chrono::hours(10)));  // 23:00
    CalInvalidateCachedToday();
    // 13:00 plus 10 hours is still the same day, so the recomputed start equals the old one and
    // nothing is posted.
    EXPECT_EQ(posts, 0);
    advance(time::Duration(std::chrono::hours(2)));  // 01:00 the next day
    EXPECT_EQ(CalCachedTodayStart(), k20270105);  // cached until invalidated
    CalInvalidateCachedToday();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(CalCachedTodayStart(), k20270105 + 86400);
    EXPECT_EQ(CalCurrentCalendar().timeZone().name(), "GMT");
}

TEST_F(CalendarLibraryTest, CountersAreRecordedInOrder) {
    CalUsageStatistics::addToScalar("alarm.fire", 1, 5);
    CalUsageStatistics::addToScalar("travelAdvisory.userAction.view", 1, 4);
    CalUsageStatistics::addToScalar("alarm.fire", 1, 5);
    // Totals are kept per key and domain together: the two additions of 1 in domain 5 make 2,
    // while the same key in domain 4 reads 0.
    EXPECT_EQ(CalUsageStatistics::scalar("alarm.fire", 5), 2);
    EXPECT_EQ(CalUsageStatistics::scalar("alarm.fire", 4), 0);
    auto records = CalUsageStatistics::records();
    // Records hold one entry per call and are not merged by key, so three additions give three.
    // The ASSERT stops the test before records[1] is indexed if the list is shorter.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].key, "travelAdvisory.userAction.view");
    EXPECT_EQ(records[1].domain, 4);
}

TEST_F(CalendarLibraryTest, FeaturesAndPreferences) {
    auto& p = CalendarPreferences::shared();
    EXPECT_TRUE(CalFeatureSet::travelAdvisoriesSupported());
    EXPECT_TRUE(CalFeatureSet::quickActionsSupported());
    EXPECT_FALSE(p.refiringReminderAlarmsEnabled());
    EXPECT_FALSE(p.useShortReminderSnoozeInterval());
    EXPECT_FALSE(p.forceDisplayOfNewTravelAdvisoryHypotheses());
    EXPECT_FALSE(p.showReportAProblemNotificationButton());
    EXPECT_TRUE(p.CalAlertUnacknowledgedInvitations());
    EXPECT_TRUE(p.CalAlertSharedEventChanges());
    p.setBool(kCalShowReportAProblemNotificationButtonKey, true);
    EXPECT_TRUE(p.showReportAProblemNotificationButton());
    // Confirms which domain the setter wrote to, by looking the key up there without going through
    // the preferences object.
    EXPECT_TRUE(prefs::copyAppValue(kCalShowReportAProblemNotificationButtonKey, kCalendarUIPreferencesDomain));
    p.setBool(kCalTravelAdvisoriesSupportedKey, false);
    p.setBool(kCalRefiringReminderAlarmsEnabledKey, true);
    p.setBool(kCalAlertSharedEventChangesKey, false);
    EXPECT_FALSE(CalFeatureSet::travelAdvisoriesSupported());
    EXPECT_TRUE(p.refiringReminderAlarmsEnabled());
    EXPECT_FALSE(p.CalAlertSharedEventChanges());
    // The testing override wins over the stored preference, which is still false from the setBool
    // call above.
    CalFeatureSet::setTravelAdvisoriesSupportedForTesting(true);
    EXPECT_TRUE(CalFeatureSet::travelAdvisoriesSupported());
}

TEST_F(CalendarLibraryTest, DeselectedCalendarsUseTheCalendarUIsList) {
    int& posts = count(kCalSelectedCalendarsChangedNotification);
    auto& p = CalendarPreferences::shared();
    // With nothing deselected yet, the result is empty. Once "home" is deselected, the same
    // question about both calendars returns that one alone.
    EXPECT_TRUE(p.deselectedCalendarIDsFromCalendars({"work", "home"}).empty());
    p.setDeselectedCalendarIDs({"home"});
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(p.deselectedCalendarIDsFromCalendars({"work", "home"}), (std::set<std::string>{"home"}));
    // The same list other programs read.
    Calendar home;
    home.calendarIdentifier = "home";
    // Only the identifier is filled in on this calendar, and its hash must match the one derived
    // from the deselected list.
    EXPECT_EQ(deselectedCalendarSyncHashes(), (std::vector<std::string>{calendarSyncHash(home)}));
}

TEST_F(CalendarLibraryTest, LogLevelsComeFromPreferences) {
    // Opens the system log mask up to debug, so a line absent from logs() was held back by the
    // calendar log's own levels and not by the mask.
    log::setlogmask(log::logUpTo(log::kDebug));
    const std::string subsystem = "com.sample.calendar.test";
    // Written before registration, because the configuration picks up its levels then. A later
    // change to a level needs CalLogReloadLevels, as further down.
    ASSERT_TRUE(prefs::setAppValue("SampleConsoleLevel", plist::Value(4), subsystem));
    CalLogRegisterConfiguration({{"One", "Two"}, "Default", subsystem, "SampleConsoleLevel", "SampleFileLevel"});
    EXPECT_EQ(CalLogMaxLevel(subsystem, "One"), 4);
    // Larger numbers mean more detail: a console level of 4 lets warnings through but stops info.
    EXPECT_FALSE(CalLogShouldLog(subsystem, "One", kCalLogLevelInfo));
    CalLogWrite(subsystem, "One", kCalLogLevelWarning, "a warning");
    CalLogWrite(subsystem, "Other", kCalLogLevelError, "an error");
    EXPECT_TRUE(logs().contains("[One] a warning"));
    EXPECT_TRUE(logs().contains("[Default] an error"));  // an unknown facility logs as the default one
    EXPECT_FALSE(std::filesystem::exists(CalLogFilePath(subsystem)));

    // File logging switched on while the file level is unset: debug lines reach the file only.
    CalLogSetFileLoggingEnabledIfLevelUnset(subsystem, {"One"}, true);
    // The maximum level is the higher of the console and file levels. Facility "One" now has the
    // default file level, while "Two" was not in the list and stays at the console's 4.
    EXPECT_EQ(CalLogMaxLevel(subsystem, "One"), kCalLogDefaultFileLevel);
    EXPECT_EQ(CalLogMaxLevel(subsystem, "Two"), 4);
    CalLogWrite(subsystem, "One", kCalLogLevelInfo, "into the file");
    // The file is read straight after the write, so the line must have reached it by the time
    // CalLogWrite returns.
    std::ifstream in(CalLogFilePath(subsystem));
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("[One] into the file"), std::string::npos);
    EXPECT_FALSE(logs().contains("into the file"));

    // A set file level decides by itself: 0 switches the file off.
    ASSERT_TRUE(prefs::setAppValue("SampleFileLevel", plist::Value(0), subsystem));
    CalLogReloadLevels();
    CalLogSetFileLoggingEnabledIfLevelUnset(subsystem, {"One"}, true);
    // With the file at 0 the console's 4 is the higher level again, although the call above asked
    // for file logging.
    EXPECT_EQ(CalLogMaxLevel(subsystem, "One"), 4);
}

TEST_F(CalendarLibraryTest, CaptureTakesEveryLevel) {
    const std::string subsystem = "com.sample.calendar.capture";
    CalLogRegisterConfiguration({{"One"}, "One", subsystem, "", ""});
    EXPECT_FALSE(CalLogShouldLog(subsystem, "One", kCalLogLevelDebug));
    // Installing a capture opens debug level for a facility that refused it a moment ago, and
    // uninstalling brings the refusal back.
    auto capture = CalLogCapture::install();
    EXPECT_TRUE(CalLogShouldLog(subsystem, "One", kCalLogLevelDebug));
    CalLogWrite(subsystem, "One", kCalLogLevelDebug, "a debug line");
    EXPECT_EQ(capture->levelOf("a debug line"), kCalLogLevelDebug);
    EXPECT_EQ(capture->entries()[0].facility, "One");
    capture->uninstall();
    EXPECT_FALSE(CalLogShouldLog(subsystem, "One", kCalLogLevelDebug));
}

TEST_F(CalendarLibraryTest, ShortTexts) {
    struct Case {
        double seconds;
        bool shortFormat;
        std::string text;
    } cases[] = {
        {5400, true, "1 hr 30 min"}, {5400, false, "1 hour, 30 minutes"}, {2700, true, "45 min"},
        {3600, false, "1 hour"},     {172800, true, "2 days"},            {0, true, "0 min"},
        {-60, true, ""},
    };
    // Only the difference between the two dates matters, so 1000 is an arbitrary start. For
    // example, 5400 seconds is one hour with 1800 left, giving 30 minutes; zero still gives a
    // text, but an end before the start gives an empty one. The streamed seconds identify the
    // failing row.
    for (const auto& c : cases) EXPECT_EQ(CalDurationStringForDates(1000, 1000 + c.seconds, c.shortFormat), c.text) << c.seconds;
    const double t = k20270105 + 14 * 3600 + 5 * 60 + 30;
    // The second argument chooses how much is shown: nothing, hours and minutes, seconds as well,
    // then the zone name. The 30 seconds are cut off at 14:05, not rounded up.
    EXPECT_EQ(CalSystemTimeStringForDate(t, 0), "");
    EXPECT_EQ(CalSystemTimeStringForDate(t, 1), "14:05");
    EXPECT_EQ(CalSystemTimeStringForDate(t, 2), "14:05:30");
    EXPECT_EQ(CalSystemTimeStringForDate(t, 3), "14:05:30 GMT");
    EXPECT_EQ(CalRouteTypeForRoutingString("walking"), kCalRouteTypeWalking);
    // The capital letter is accepted here, while an unlisted word or no string at all gives the
    // unknown type.
    EXPECT_EQ(CalRouteTypeForRoutingString("Driving"), kCalRouteTypeDriving);
    EXPECT_EQ(CalRouteTypeForRoutingString("cycling"), kCalRouteTypeUnknown);
    EXPECT_EQ(CalRouteTypeForRoutingString(std::nullopt), kCalRouteTypeUnknown);
    EXPECT_FALSE(CalLoadOptionalFramework(kCalOptionalFrameworkDiagnostics));
    EXPECT_FALSE(CalIsInternalDevice());
    device::setAnswerForTests("InternalBuild", plist::Value(true));
    EXPECT_TRUE(CalIsInternalDevice());
}

// Builds an event from a start and a length in seconds, so the end is always start plus length.
// Location and the all-day flag may be left out.
std::shared_ptr<CalEvent> event(std::string title, double start, double length, std::string location = {}, bool allDay = false) {
    auto e = CalEvent::create();
    e->setTitle(std::move(title));
    e->setStartDate(start);
    e->setEndDate(start + length);
    e->setLocation(std::move(location));
    e->setAllDay(allDay);
    return e;
}

TEST_F(CalendarLibraryTest, DescriptionsOfTheDay) {
    auto generator = CalEventDescriptionGenerator::create();
    const double now = CalSimulatedDateForNow();  // 13:00
    EXPECT_EQ(generator->naturalLanguageDescriptionForBirthdayEvents({}), std::nullopt);
    EXPECT_EQ(generator->naturalLanguageDescriptionForBirthdayEvents({event("Ada Lind's Birthday", k20270105, 86400)}),
              "Ada Lind's Birthday is today.");
    EXPECT_EQ(generator->naturalLanguageDescriptionForUpcomingEvents({event("Review", now + 25 * 60, 3600, "Room 4")}, false),
              "Next: Review at 13:25 (in 25 minutes), Room 4");
    // Both events start at 13:00 plus 3 hours, so they share one sentence and one time.
    EXPECT_EQ(generator->naturalLanguageDescriptionForUpcomingEvents(
                  {event("Stand-up", now + 3 * 3600, 600), event("Lunch", now + 3 * 3600, 600)}, true),
              "First today: Stand-up and Lunch at 16:00");
    EXPECT_EQ(generator->tomorrowSnippetForUpcomingEvents({}, {}), std::nullopt);
    // Gym is listed first but starts at 10:00; the text names 09:00, so the earliest start counts
    // and not the list order.
    EXPECT_EQ(generator->tomorrowSnippetForUpcomingEvents(
                  {event("Gym", k20270105 + 86400 + 10 * 3600, 3600), event("Dentist", k20270105 + 86400 + 9 * 3600, 3600)}, {}),
              "Tomorrow: 2 events, the first at 09:00.");

    int invalidations = 0;
    notify::NotificationCenter::defaultCenter().addObserver(AGXEventDescriptionWasInvalidatedNotification, generator.get(),
                                                            [&](const notify::Notification&) { ++invalidations; });
    CalPostLocaleChanged();
    EXPECT_EQ(invalidations, 1);
    // This drops the test's only reference. The check below holds only if nothing else keeps the
    // generator alive, including its own registration for locale changes.
    generator.reset();
    CalPostLocaleChanged();  // a generator that is gone tells nothing
    EXPECT_EQ(invalidations, 1);
}

}  // namespace
}  // namespace kestros::calendar
