#pragma once

// The calendar library: what every calendar-side component shares besides the calendar database.
// - a leveled log (levels 2 critical .. 7 debug) split into named facilities under a subsystem,
//   with a console level and a file level read from preferences;
// - the simulated current time ("now": the kestros clock shifted by a test offset, normally 0);
// - protected-data availability and the key bag's lock-status notification;
// - the calendar time zone and the system time zone, the cached "today";
// - in-process notifications for those changes (kestros::notify::NotificationCenter::defaultCenter());
// - usage counters, feature queries, the calendar preferences;
// - texts: the event description generator, short durations, system times.
// Dates are seconds since 2001-01-01 00:00:00 UTC.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/calendar/CalTimeZone.h"
#include "kestros/plist/Value.h"

namespace kestros::calendar {

class CalEvent;

// ---------------------------------------------------------------------------------------------
// Leveled log.

enum CalLogLevel : int {
    kCalLogLevelCritical = 2,
    kCalLogLevelError = 3,
    kCalLogLevelWarning = 4,
    kCalLogLevelNotice = 5,
    kCalLogLevelInfo = 6,
    kCalLogLevelDebug = 7,
};

// Levels assumed when a level preference is missing. File logging, once switched on, uses the
// file level; a level preference below 2 switches that output off.
inline constexpr int kCalLogDefaultConsoleLevel = kCalLogLevelInfo;
inline constexpr int kCalLogDefaultFileLevel = kCalLogLevelInfo;
// The log files: <root>/var/mobile/Library/Logs/Calendar/<subsystem>.log, one line per message:
// "<UTC time> <level> [<facility>] <message>".
inline constexpr char kCalLogFolder[] = "/var/mobile/Library/Logs/Calendar/";

struct CalLogConfiguration {
    std::vector<std::string> facilities;
    std::string defaultFacility;
    std::string subsystem;
    // Preference keys of the two levels, read from the preference domain named by the subsystem.
    std::string consoleLevelKey;
    std::string fileLevelKey;
};

// The library's own log set-up (once per process; later calls return at once).
void CalLogInitialize();
// Registers (or replaces, file logging off again) the configuration of a subsystem and reads its
// two level preferences.
void CalLogRegisterConfiguration(const CalLogConfiguration& configuration);
// Switches file logging of the subsystem's facilities to `enabled` when the subsystem's file-level
// preference is not set; a set preference decides by itself.
void CalLogSetFileLoggingEnabledIfLevelUnset(std::string_view subsystem,
                                             const std::vector<std::string>& facilities, bool enabled);
// Re-reads the level preferences of every registered subsystem.
void CalLogReloadLevels();
// The highest level that the facility accepts (console or file), 0 when it accepts nothing.
// An unknown facility of a registered subsystem logs as its default facility; an unregistered
// subsystem accepts up to the default console level.
int CalLogMaxLevel(std::string_view subsystem, std::string_view facility);
inline bool CalLogShouldLog(std::string_view subsystem, std::string_view facility, int level) {
    return level <= CalLogMaxLevel(subsystem, facility);
}
// Writes an already formatted message: to the system log as "[<facility>] <message>" when the
// console level accepts it, and to the file when file logging is on and its level accepts it.
// Callers test CalLogShouldLog first so that nothing is formatted for a rejected level.
void CalLogWrite(std::string_view subsystem, std::string_view facility, int level, std::string_view message);
std::filesystem::path CalLogFilePath(std::string_view subsystem);
// Back to no configuration (tests).
void CalLogResetForTesting();

// Keeps every calendar-log message for a test, whatever the levels say: while one is installed,
// CalLogMaxLevel answers 7 for every facility and CalLogWrite hands each message to it (and still
// to the console and file as their levels say).
class CalLogCapture {
public:
    struct Entry {
        std::string subsystem;
        std::string facility;
        int level = 0;
        std::string message;
    };
    static std::shared_ptr<CalLogCapture> install();
    ~CalLogCapture();
    void uninstall();

    std::vector<Entry> entries() const;
    std::vector<std::string> messages() const;
    bool contains(std::string_view text) const;  // any message containing text
    size_t count(std::string_view text) const;
    // The level of the first message containing text, 0 when none.
    int levelOf(std::string_view text) const;
    void clear();

    void record(Entry entry);

private:
    CalLogCapture() = default;
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    bool installed_ = false;
};

// ---------------------------------------------------------------------------------------------
// Simulated now.

// The kestros clock's date plus the simulated offset.
double CalSimulatedDateForNow();
double CalSimulatedDateOffset();
// Sets the offset (kept in the calendar preferences, key kCalSimulatedDateOffsetKey, so other
// processes and kestrosctl see it after CalReloadSimulatedDateOffset) and posts
// kCalSimulatedOffsetChangedNotification when it changed.
void CalSetSimulatedDateOffset(double seconds);
// Re-reads the offset from the preferences; posts the notification when it changed.
void CalReloadSimulatedDateOffset();
// A simulated date moved onto the real clock: date minus the offset.
double CalDateByRemovingSimulatedOffset(double date);
double CalDateByAddingSimulatedOffset(double date);

// ---------------------------------------------------------------------------------------------
// Protected data and the key bag.

// YES once the device was unlocked after boot (data protected until first unlock are readable).
bool CalProtectedDataAvailable();
// The key bag's system-wide lock-status notification (kestros::notify), the keychain's name.
extern const char* const kCalKeybagLockStatusNotification;

// ---------------------------------------------------------------------------------------------
// Time zones and today.

// The calendar's time-zone preferences ("time zone support"): when kCalAutomaticTimeZoneKey reads
// NO, the calendar shows dates in the zone named by kCalTimeZoneNameKey; otherwise (absent or YES)
// in the system zone.
inline constexpr char kCalTimeZonePreferencesDomain[] = "com.quillon.datebel.timezone";
inline constexpr char kCalAutomaticTimeZoneKey[] = "AutomaticTimeZone";
inline constexpr char kCalTimeZoneNameKey[] = "TimeZoneName";

TimeZone CalCalendarTimeZone();
// The device's zone: the one set by CalSetSystemTimeZone, else the process's (TZ), else GMT.
TimeZone CalSystemTimeZone();
// Simulation and tests: change the system zone / the calendar zone; each posts
// kCalTimeZoneChangedNotification when the calendar time zone changed.
void CalSetSystemTimeZone(std::optional<TimeZone> zone);
void CalSetCalendarTimeZone(std::optional<TimeZone> zone);  // none: automatic (system zone)
// Re-reads the time-zone preferences (another process changed them); posts on a change.
void CalReloadTimeZonePreferences();
// Whether the preference domain exists, and its automatic-time-zone entry as stored (any kind; a
// boolean counts as a number, as the platform's numbers include booleans). Written as a boolean.
bool CalTimeZonePreferencesExist();
std::optional<plist::Value> CalAutomaticTimeZonePreference();

// The Gregorian calendar in the calendar time zone.
GregorianCalendar CalCurrentCalendar();
// The start of the cached "today" (computed on first use from now in the calendar zone).
double CalCachedTodayStart();
// Drops the cached today; when the day it computes next differs, kCalTodayChangedNotification is
// posted.
void CalInvalidateCachedToday();

// In-process notification names (posted on the default centre, no object unless said).
extern const char* const kCalTimeZoneChangedNotification;
extern const char* const kCalSimulatedOffsetChangedNotification;
extern const char* const kCalTodayChangedNotification;
extern const char* const kCalLocaleChangedNotification;
extern const char* const kCalSelectedCalendarsChangedNotification;  // object: the preferences
// Posted by a locale change (simulation: CalPostLocaleChanged).
void CalPostLocaleChanged();

// ---------------------------------------------------------------------------------------------
// Usage counters.

class CalUsageStatistics {
public:
    struct Record {
        std::string key;
        int64_t value = 0;
        int domain = 0;
    };
    // Adds value to the counter key of the domain (logged at debug).
    static void addToScalar(std::string_view key, int64_t value, int domain);
    // The sum counted for key in domain so far.
    static int64_t scalar(std::string_view key, int domain);
    // Every call, in order.
    static std::vector<Record> records();
    static void resetForTesting();
};

// ---------------------------------------------------------------------------------------------
// Features and preferences.

// Feature answers, from the calendar preferences (keys below) with these defaults: travel
// advisories supported, quick actions supported.
class CalFeatureSet {
public:
    static bool travelAdvisoriesSupported();
    static bool quickActionsSupported();
    static void setTravelAdvisoriesSupportedForTesting(std::optional<bool> value);
    static void setQuickActionsSupportedForTesting(std::optional<bool> value);
};

// The calendar preferences (domain kCalendarPreferencesDomain, synchronised on each read so that
// kestrosctl changes take effect).
inline constexpr char kCalendarPreferencesDomain[] = "com.quillon.datebel";
inline constexpr char kCalRefiringReminderAlarmsEnabledKey[] = "RefiringReminderAlarmsEnabled";    // default NO
inline constexpr char kCalUseShortReminderSnoozeIntervalKey[] = "UseShortReminderSnoozeInterval";  // default NO
inline constexpr char kCalForceDisplayOfNewTravelAdvisoryHypothesesKey[] = "ForceDisplayOfNewTravelAdvisoryHypotheses";
inline constexpr char kCalAlertUnacknowledgedInvitationsKey[] = "CalAlertUnacknowledgedInvitations";  // default YES
inline constexpr char kCalAlertSharedEventChangesKey[] = "CalAlertSharedEventChanges";                // default YES
inline constexpr char kCalShowReportAProblemNotificationButtonKey[] = "ShowReportAProblemNotificationButton";
inline constexpr char kCalTravelAdvisoriesSupportedKey[] = "TravelAdvisoriesSupported";
inline constexpr char kCalQuickActionsSupportedKey[] = "QuickActionsSupported";
inline constexpr char kCalSimulatedDateOffsetKey[] = "SimulatedDateOffset";

class CalendarPreferences {
public:
    static CalendarPreferences& shared();

    bool refiringReminderAlarmsEnabled() const;
    bool useShortReminderSnoozeInterval() const;
    bool forceDisplayOfNewTravelAdvisoryHypotheses() const;
    bool CalAlertUnacknowledgedInvitations() const;
    bool CalAlertSharedEventChanges() const;
    // The calendar UI's debug preference (kCalendarUIPreferencesDomain, CalendarStore.h).
    bool showReportAProblemNotificationButton() const;

    // Which of the given calendar identifiers the wearer deselected (hid) in the calendar UI: the
    // calendars whose sync hash is in the calendar UI's deselected list (CalendarStore.h).
    std::set<std::string> deselectedCalendarIDsFromCalendars(const std::vector<std::string>& calendarIdentifiers) const;
    // Replaces the deselected calendars; posts kCalSelectedCalendarsChangedNotification.
    void setDeselectedCalendarIDs(const std::vector<std::string>& calendarIdentifiers);

    // Writes a boolean preference of the calendar domain (tests, kestrosctl); the report-a-problem
    // key goes to the calendar UI's domain, where it is read.
    void setBool(std::string_view key, std::optional<bool> value);

private:
    CalendarPreferences() = default;
};

// ---------------------------------------------------------------------------------------------
// Texts.

// Natural-language descriptions of a day's events for the today summaries. The texts are ours;
// each answer is none when there is nothing to say (no events). Its invalidation notification
// (object: the generator) is posted when the locale, the time zone or the day changes.
extern const char* const AGXEventDescriptionWasInvalidatedNotification;

class CalEventDescriptionGenerator : public std::enable_shared_from_this<CalEventDescriptionGenerator> {
public:
    using EventList = std::vector<std::shared_ptr<CalEvent>>;
    static std::shared_ptr<CalEventDescriptionGenerator> create();
    ~CalEventDescriptionGenerator();

    // "Today is Ada Lind's birthday." / "Today are the birthdays of Ada Lind and Bo Sten."
    std::optional<std::string> naturalLanguageDescriptionForBirthdayEvents(const EventList& events) const;
    // "Next: Review at 14:00 (in 25 minutes) at Room 4" / with firstInDay "First event today: ..."
    std::optional<std::string> naturalLanguageDescriptionForUpcomingEvents(const EventList& events, bool firstInDay) const;
    // "Tomorrow: 3 events, the first at 09:00." ("Tomorrow is free." is none)
    std::optional<std::string> tomorrowSnippetForUpcomingEvents(const EventList& tomorrowEvents,
                                                                const EventList& todayEvents) const;

private:
    CalEventDescriptionGenerator() = default;
    void observe();
};

// The length of the span from start to end: "1 hr 30 min" (short) / "1 hour, 30 minutes";
// all-day spans in days ("2 days"). An end before the start gives "".
std::string CalDurationStringForDates(double start, double end, bool shortFormat);
// The time of day of the date in the calendar time zone in a style: 0 none (""), 1 short
// ("14:05"), 2 medium ("14:05:30"), 3 long ("14:05:30 GMT+1").
std::string CalSystemTimeStringForDate(double date, int style);

// Route kinds of a stored start-location routing text: "driving" / "automobile" 1, "walking" 2,
// "transit" 3, anything else (and none) 0.
enum CalRouteType : int { kCalRouteTypeUnknown = 0, kCalRouteTypeDriving = 1, kCalRouteTypeWalking = 2, kCalRouteTypeTransit = 3 };
int CalRouteTypeForRoutingString(const std::optional<std::string>& routing);

// Optional frameworks by index; index 5 is the diagnostics framework. This device has none:
// every load answers NO (logged at debug).
inline constexpr int kCalOptionalFrameworkDiagnostics = 5;
bool CalLoadOptionalFramework(int index);

// Location bundles (kestros/location LocationAuthorization.h, by path): the calendar library's own
// (event alarms with a location, travel advice) and the calendar store's location-alarm bundle
// (reminders with a location).
inline constexpr char kCalLocationBundlePath[] = "/System/Library/LocationBundles/CalendarNotifications.bundle";
inline constexpr char kCalLocationAlarmBundlePath[] = "/System/Library/LocationBundles/CalendarAlarms.bundle";

// An internal development device (kestros::device::isInternalBuild()).
bool CalIsInternalDevice();

// Resets the in-memory state of the library (offset, zones, today, counters, feature overrides)
// for tests; the singleton reset of the test fixture does the same. Log configurations stay
// (they are registered once per process) and re-read their levels under the new root.
void CalLibraryResetForTesting();

}  // namespace kestros::calendar
