/*
 * Keeps the process-wide calendar state (a simulated clock offset, the calendar time zone, the
 * start of today, usage counters and feature overrides) in one mutex-guarded struct. The offset
 * and zone are read from preferences on first use and then cached; that first read also registers
 * observers that reload them when another process writes. A change to either one drops the cached
 * start of today, because that value is derived from both. Change notifications go out after the
 * mutex is released, so an observer can call back into these functions. The remaining functions
 * read and write calendar preferences, and format durations and times as text.
 */
#include "kestros/calendar/CalendarLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "kestros/base/Singleton.h"
#include "kestros/calendar/CalendarStore.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/time/Clock.h"

namespace kestros::calendar {

// Same string as the keybag's own notification, so observers registered under either name hear the
// same posts.
const char* const kCalKeybagLockStatusNotification = keychain::keybag::kLockStatusNotification;
const char* const kCalTimeZoneChangedNotification = "kCalTimeZoneChangedNotification";
const char* const kCalSimulatedOffsetChangedNotification = "kCalSimulatedOffsetChangedNotification";
const char* const kCalTodayChangedNotification = "kCalTodayChangedNotification";
const char* const kCalLocaleChangedNotification = "kCalLocaleChangedNotification";
const char* const kCalSelectedCalendarsChangedNotification = "kCalSelectedCalendarsChangedNotification";

namespace {

constexpr char kLibrarySubsystem[] = "com.quillon.calendar";
constexpr char kLibraryFacility[] = "Library";

// The level is checked before fmt::format runs, so a filtered message costs no formatting. The
// arguments are still evaluated at the call site.
template <class... Args>
void libraryLog(int level, fmt::format_string<Args...> format, Args&&... args) {
    CalLogInitialize();
    if (!CalLogShouldLog(kLibrarySubsystem, kLibraryFacility, level)) return;
    CalLogWrite(kLibrarySubsystem, kLibraryFacility, level, fmt::format(format, std::forward<Args>(args)...));
}

// The library's in-memory state; the singleton reset of a test drops it.
struct LibraryState {
    // Guards every field below. It is not recursive, so code holding it must not call a function
    // here that locks it again; helpers ending in Locked expect it to be held already.
    std::mutex mutex;
    // Seconds added to the real clock. Empty means not read yet, which differs from a known offset
    // of 0.
    std::optional<double> simulatedOffset;
    std::optional<TimeZone> systemZoneOverride;
    bool systemZoneOverrideSet = false;
    std::optional<TimeZone> calendarZone;  // cached answer
    // Start of the simulated day in the calendar zone. Empty makes the next CalCachedTodayStart
    // compute it.
    std::optional<double> todayStart;
    // One entry per addToScalar call, in call order; scalars holds the running sums of the same
    // calls.
    std::vector<CalUsageStatistics::Record> records;
    // Keyed by name and domain together, so the same name in two domains keeps two separate
    // totals.
    std::map<std::pair<std::string, int>, int64_t> scalars;
    // Empty leaves the answer to the preference; a value here wins over it.
    std::optional<bool> travelAdvisoriesOverride;
    std::optional<bool> quickActionsOverride;
    // Set once the preference observers have been claimed, so that they are not registered a
    // second time.
    bool observingPreferences = false;
};

// The state is allocated once and not deleted, so references to it stay valid even while other
// static objects are being destroyed. The reset handler empties the fields in place for the same
// reason: callers may hold the reference across a reset.
LibraryState& library() {
    static LibraryState* s = [] {
        auto* made = new LibraryState;
        registerSingletonReset([made] {
            std::lock_guard l(made->mutex);
            made->simulatedOffset.reset();
            made->systemZoneOverride.reset();
            made->systemZoneOverrideSet = false;
            made->calendarZone.reset();
            made->todayStart.reset();
            made->records.clear();
            made->scalars.clear();
            made->travelAdvisoriesOverride.reset();
            made->quickActionsOverride.reset();
            // With the flag cleared, the next uncached read of the offset or zone registers the
            // observers again.
            made->observingPreferences = false;
        });
        return made;
    }();
    return *s;
}

void post(const char* name, const void* object = nullptr) { notify::NotificationCenter::defaultCenter().post(name, object); }

// A missing, non-numeric, infinite or NaN preference counts as no offset, so date arithmetic built
// on the result is not poisoned by a bad stored value.
double readOffsetPreference() {
    auto value = prefs::copyAppValue(kCalSimulatedDateOffsetKey, kCalendarPreferencesDomain);
    if (!value || !value->isNumber()) return 0;
    const double d = value->asDouble();
    return std::isfinite(d) ? d : 0;
}

// Tries the override first, then TZ, then GMT. A TZ name that TimeZone does not recognise falls
// through to GMT as well. The caller holds the mutex.
TimeZone systemZoneLocked(LibraryState& s) {
    if (s.systemZoneOverrideSet && s.systemZoneOverride) return *s.systemZoneOverride;
    // The device's zone as the process was given it; the host machine's own zone file is not the
    // device's, so without TZ the device runs on GMT.
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        // POSIX allows a leading colon in TZ, so ":Europe/Paris" is looked up as "Europe/Paris".
        std::string name(tz[0] == ':' ? tz + 1 : tz);
        if (auto zone = TimeZone::named(name)) return *zone;
    }
    return TimeZone::gmt();
}

// A zone named in the preferences wins only while the automatic setting is explicitly off;
// otherwise, or when the name is missing or unknown, the system zone is the answer. The caller
// holds the mutex.
TimeZone computeCalendarZoneLocked(LibraryState& s) {
    prefs::appSynchronize(kCalTimeZonePreferencesDomain);
    auto automatic = prefs::copyAppValue(kCalAutomaticTimeZoneKey, kCalTimeZonePreferencesDomain);
    // True only for a stored number or boolean that is false, such as 0. An absent value or one of
    // another type counts as automatic.
    const bool support = automatic.has_value() && (automatic->isNumber() || automatic->isBool()) && !automatic->truthValue();
    if (support) {
        auto name = prefs::copyAppValue(kCalTimeZoneNameKey, kCalTimeZonePreferencesDomain);
        if (name && name->isString())
            if (auto zone = TimeZone::named(name->stringValue())) return *zone;
    }
    return systemZoneLocked(s);
}

// Re-derives the calendar zone; posts the change notification when it differs from the cached one.
void refreshCalendarZone() {
    auto& s = library();
    bool changed = false;
    {
        std::lock_guard l(s.mutex);
        TimeZone zone = computeCalendarZoneLocked(s);
        // An empty cache is not a change: nobody has been given an older zone, so the first
        // derivation stays silent.
        changed = s.calendarZone && !(*s.calendarZone == zone);
        s.calendarZone = zone;
        // Midnight falls at a different instant in the new zone, so the old start of day no longer
        // holds.
        if (changed) s.todayStart.reset();
    }
    if (changed) {
        // CalCalendarTimeZone locks the mutex itself, so this must stay outside the block above.
        libraryLog(kCalLogLevelInfo, "Calendar time zone changed to {}", CalCalendarTimeZone().name());
        post(kCalTimeZoneChangedNotification);
    }
}

// Another process (kestrosctl defaults write) may change the offset or the time-zone preferences:
// their change notifications make this process read them again.
void observePreferences() {
    auto& s = library();
    {
        std::lock_guard l(s.mutex);
        if (s.observingPreferences) return;
        // Set under the lock and before registering, so of two threads arriving together only one
        // goes on to register. The registration itself runs unlocked because the callbacks take
        // the same mutex.
        s.observingPreferences = true;
    }
    auto queue = dispatch::Queue::global();
    prefs::observeDomain(kCalendarPreferencesDomain, queue, [] { CalReloadSimulatedDateOffset(); });
    prefs::observeDomain(kCalTimeZonePreferencesDomain, queue, [] { CalReloadTimeZonePreferences(); });
}

// Precedence is the override, then the stored preference, then true: a feature counts as supported
// until something says otherwise.
bool featureAnswer(std::optional<bool> override, const char* key) {
    if (override) return *override;
    bool exists = false;
    const bool value = prefs::getAppBooleanValue(key, kCalendarPreferencesDomain, &exists);
    return exists ? value : true;
}

// Synchronizes the domain and reads it on every call instead of caching, so these settings need no
// change observer. The fallback applies when the lookup reports that no value exists.
bool calendarBool(std::string_view key, bool fallback, std::string_view domain = kCalendarPreferencesDomain) {
    prefs::appSynchronize(domain);
    bool exists = false;
    const bool value = prefs::getAppBooleanValue(key, domain, &exists);
    return exists ? value : fallback;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

double CalSimulatedDateOffset() {
    auto& s = library();
    double offset = 0;
    {
        std::lock_guard l(s.mutex);
        if (s.simulatedOffset) return *s.simulatedOffset;
        s.simulatedOffset = offset = readOffsetPreference();
    }
    observePreferences();
    return offset;
}

// With the real clock at 1000 and an offset of 3600, the simulated time is 4600.
double CalSimulatedDateForNow() { return time::absoluteTime() + CalSimulatedDateOffset(); }

// An infinite or NaN offset is ignored outright: nothing is cached, stored or posted.
void CalSetSimulatedDateOffset(double seconds) {
    if (!std::isfinite(seconds)) return;
    auto& s = library();
    bool changed = false;
    {
        std::lock_guard l(s.mutex);
        // With nothing cached yet, the stored preference is the old value, so setting what is
        // already stored does not count as a change.
        const double old = s.simulatedOffset ? *s.simulatedOffset : readOffsetPreference();
        changed = old != seconds;
        // Cached before the preference is written, so a reload triggered by that write finds the
        // same number and does not post a second time.
        s.simulatedOffset = seconds;
        s.todayStart.reset();
    }
    // Zero removes the key instead of storing it, since a missing key already reads back as 0.
    prefs::setAppValue(kCalSimulatedDateOffsetKey, seconds == 0 ? std::nullopt : std::optional<plist::Value>(seconds),
                       kCalendarPreferencesDomain);
    if (changed) {
        libraryLog(kCalLogLevelInfo, "Simulated date offset set to {}", seconds);
        post(kCalSimulatedOffsetChangedNotification);
    }
}

// Run by the preference observer. It posts only if an earlier offset was cached and differs from
// the fresh one; otherwise it just fills the cache.
void CalReloadSimulatedDateOffset() {
    prefs::appSynchronize(kCalendarPreferencesDomain);
    auto& s = library();
    bool changed = false;
    {
        std::lock_guard l(s.mutex);
        const double fresh = readOffsetPreference();
        changed = s.simulatedOffset && *s.simulatedOffset != fresh;
        s.simulatedOffset = fresh;
        if (changed) s.todayStart.reset();
    }
    if (changed) post(kCalSimulatedOffsetChangedNotification);
}

// Turns a simulated date back into a real one. It undoes CalDateByAddingSimulatedOffset only as
// long as the offset has not changed between the two calls.
double CalDateByRemovingSimulatedOffset(double date) { return date - CalSimulatedDateOffset(); }
double CalDateByAddingSimulatedOffset(double date) { return date + CalSimulatedDateOffset(); }

bool CalProtectedDataAvailable() { return keychain::keybag::unlockedSinceBoot(); }

// ---------------------------------------------------------------------------------------------

TimeZone CalCalendarTimeZone() {
    auto& s = library();
    TimeZone zone;
    {
        std::lock_guard l(s.mutex);
        if (s.calendarZone) return *s.calendarZone;
        s.calendarZone = zone = computeCalendarZoneLocked(s);
    }
    observePreferences();
    return zone;
}

// Ignores the time-zone preferences and is not cached, so TZ is consulted on each call when no
// override is set.
TimeZone CalSystemTimeZone() {
    auto& s = library();
    std::lock_guard l(s.mutex);
    return systemZoneLocked(s);
}

// The override lives in memory only, and an empty zone removes it. It sits below the preferences:
// while they name a valid zone with automatic off, the calendar zone stays as it is and nothing is
// posted.
void CalSetSystemTimeZone(std::optional<TimeZone> zone) {
    {
        auto& s = library();
        std::lock_guard l(s.mutex);
        // The answer before the change, so that the refresh below sees whether it changed.
        if (!s.calendarZone) s.calendarZone = computeCalendarZoneLocked(s);
        s.systemZoneOverride = std::move(zone);
        s.systemZoneOverrideSet = s.systemZoneOverride.has_value();
    }
    // Called after the block ends because it locks the same mutex.
    refreshCalendarZone();
}

// Unlike CalSetSystemTimeZone, this writes the choice to the preferences. An empty zone turns
// automatic back on and removes the stored name, so the system zone applies again.
void CalSetCalendarTimeZone(std::optional<TimeZone> zone) {
    {
        auto& s = library();
        std::lock_guard l(s.mutex);
        // Caches the zone as it was before the writes below; without it the refresh would have
        // nothing to compare with and would not post.
        if (!s.calendarZone) s.calendarZone = computeCalendarZoneLocked(s);
    }
    if (zone) {
        prefs::setAppValue(kCalAutomaticTimeZoneKey, plist::Value(false), kCalTimeZonePreferencesDomain);
        prefs::setAppValue(kCalTimeZoneNameKey, plist::Value(zone->name()), kCalTimeZonePreferencesDomain);
    } else {
        prefs::setAppValue(kCalAutomaticTimeZoneKey, plist::Value(true), kCalTimeZonePreferencesDomain);
        prefs::setAppValue(kCalTimeZoneNameKey, std::nullopt, kCalTimeZonePreferencesDomain);
    }
    refreshCalendarZone();
}

void CalReloadTimeZonePreferences() {
    {
        auto& s = library();
        std::lock_guard l(s.mutex);
        if (!s.calendarZone) return;  // nothing cached, nothing to compare
    }
    refreshCalendarZone();
}

bool CalTimeZonePreferencesExist() {
    auto path = prefs::domainPath(kCalTimeZonePreferencesDomain);
    std::error_code ec;
    // The error_code overload reports a filesystem error as false instead of throwing.
    return path && std::filesystem::exists(*path, ec);
}

// Returns the stored value as it is, so a caller can tell an unset preference from an explicit
// true or false.
std::optional<plist::Value> CalAutomaticTimeZonePreference() {
    prefs::appSynchronize(kCalTimeZonePreferencesDomain);
    return prefs::copyAppValue(kCalAutomaticTimeZoneKey, kCalTimeZonePreferencesDomain);
}

// The calendar is built with the zone of this moment, so one that is kept does not follow a later
// zone change.
GregorianCalendar CalCurrentCalendar() { return GregorianCalendar(CalCalendarTimeZone()); }

// The cached value does not move by itself when midnight passes. It stays until
// CalInvalidateCachedToday runs or the offset or zone changes, so whoever notices a new day has to
// call that function.
double CalCachedTodayStart() {
    // The time and the calendar are fetched before locking, because both getters take the same
    // mutex.
    const double now = CalSimulatedDateForNow();
    auto calendar = CalCurrentCalendar();
    auto& s = library();
    std::lock_guard l(s.mutex);
    if (!s.todayStart) s.todayStart = calendar.startOfDay(now);
    return *s.todayStart;
}

// Recomputes the start of today and posts only when a cached value existed and differs, so
// repeated calls within one day stay silent. An empty cache is filled without a post.
void CalInvalidateCachedToday() {
    const double now = CalSimulatedDateForNow();
    const double fresh = CalCurrentCalendar().startOfDay(now);
    bool changed = false;
    {
        auto& s = library();
        std::lock_guard l(s.mutex);
        changed = s.todayStart && *s.todayStart != fresh;
        s.todayStart = fresh;
    }
    if (changed) post(kCalTodayChangedNotification);
}

void CalPostLocaleChanged() { post(kCalLocaleChangedNotification); }

// ---------------------------------------------------------------------------------------------

void CalUsageStatistics::addToScalar(std::string_view key, int64_t value, int domain) {
    {
        auto& s = library();
        std::lock_guard l(s.mutex);
        s.records.push_back({std::string(key), value, domain});
        s.scalars[{std::string(key), domain}] += value;
    }
    libraryLog(kCalLogLevelDebug, "addToScalar {} value {} domain {}", key, value, domain);
}

int64_t CalUsageStatistics::scalar(std::string_view key, int domain) {
    auto& s = library();
    std::lock_guard l(s.mutex);
    // Uses find, not operator[], so asking for an unknown scalar returns 0 without creating an
    // entry.
    auto it = s.scalars.find({std::string(key), domain});
    return it == s.scalars.end() ? 0 : it->second;
}

// Returns a copy made under the lock, so later additions do not disturb a caller that is
// iterating.
std::vector<CalUsageStatistics::Record> CalUsageStatistics::records() {
    auto& s = library();
    std::lock_guard l(s.mutex);
    return s.records;
}

void CalUsageStatistics::resetForTesting() {
    auto& s = library();
    std::lock_guard l(s.mutex);
    s.records.clear();
    s.scalars.clear();
}

// ---------------------------------------------------------------------------------------------

bool CalFeatureSet::travelAdvisoriesSupported() {
    std::optional<bool> override;
    {
        auto& s = library();
        std::lock_guard l(s.mutex);
        override = s.travelAdvisoriesOverride;
    }
    return featureAnswer(override, kCalTravelAdvisoriesSupportedKey);
}

bool CalFeatureSet::quickActionsSupported() {
    std::optional<bool> override;
    {
        auto& s = library();
        std::lock_guard l(s.mutex);
        override = s.quickActionsOverride;
    }
    return featureAnswer(override, kCalQuickActionsSupportedKey);
}

// An empty value hands the decision back to the preference.
void CalFeatureSet::setTravelAdvisoriesSupportedForTesting(std::optional<bool> value) {
    auto& s = library();
    std::lock_guard l(s.mutex);
    s.travelAdvisoriesOverride = value;
}

void CalFeatureSet::setQuickActionsSupportedForTesting(std::optional<bool> value) {
    auto& s = library();
    std::lock_guard l(s.mutex);
    s.quickActionsOverride = value;
}

CalendarPreferences& CalendarPreferences::shared() {
    static CalendarPreferences preferences;
    return preferences;
}

// This setting and the two after it are opt-in: they stay off until a value is stored.
bool CalendarPreferences::refiringReminderAlarmsEnabled() const { return calendarBool(kCalRefiringReminderAlarmsEnabledKey, false); }
bool CalendarPreferences::useShortReminderSnoozeInterval() const { return calendarBool(kCalUseShortReminderSnoozeIntervalKey, false); }
bool CalendarPreferences::forceDisplayOfNewTravelAdvisoryHypotheses() const {
    return calendarBool(kCalForceDisplayOfNewTravelAdvisoryHypothesesKey, false);
}
// The two invitation and shared-change alerts default to on, so silencing them takes an explicit
// false.
bool CalendarPreferences::CalAlertUnacknowledgedInvitations() const { return calendarBool(kCalAlertUnacknowledgedInvitationsKey, true); }
bool CalendarPreferences::CalAlertSharedEventChanges() const { return calendarBool(kCalAlertSharedEventChangesKey, true); }
bool CalendarPreferences::showReportAProblemNotificationButton() const {
    return calendarBool(kCalShowReportAProblemNotificationButtonKey, false, kCalendarUIPreferencesDomain);
}

// The preference holds hashes, not identifiers, so each given identifier is hashed and looked up
// among the stored ones. The result is a subset of the input with duplicates merged; a stored hash
// that matches no given calendar is left out.
std::set<std::string> CalendarPreferences::deselectedCalendarIDsFromCalendars(
    const std::vector<std::string>& calendarIdentifiers) const {
    prefs::appSynchronize(kCalendarUIPreferencesDomain);
    const auto hashes = deselectedCalendarSyncHashes();
    const std::set<std::string> hidden(hashes.begin(), hashes.end());
    std::set<std::string> out;
    for (const auto& id : calendarIdentifiers) {
        // Only the identifier is filled in before hashing. setDeselectedCalendarIDs does the same,
        // and the two must stay alike or saved hashes would stop matching.
        Calendar c;
        c.calendarIdentifier = id;
        if (hidden.count(calendarSyncHash(c))) out.insert(id);
    }
    return out;
}

void CalendarPreferences::setDeselectedCalendarIDs(const std::vector<std::string>& calendarIdentifiers) {
    std::vector<std::string> hashes;
    for (const auto& id : calendarIdentifiers) {
        Calendar c;
        c.calendarIdentifier = id;
        hashes.push_back(calendarSyncHash(c));
    }
    if (auto status = setDeselectedCalendarSyncHashes(hashes); !status)
        libraryLog(kCalLogLevelError, "Could not save the deselected calendars: {}", status.error().description());
    // Posted without comparing the old and new selection, and with this object as the sender.
    post(kCalSelectedCalendarsChangedNotification, this);
}

// An empty value removes the key, which brings back the fallback of the matching getter.
void CalendarPreferences::setBool(std::string_view key, std::optional<bool> value) {
    // The calendar UI's own debug key lives in the calendar UI's domain.
    const std::string_view domain =
        key == kCalShowReportAProblemNotificationButtonKey ? std::string_view(kCalendarUIPreferencesDomain) : kCalendarPreferencesDomain;
    prefs::setAppValue(key, value ? std::optional<plist::Value>(plist::Value(*value)) : std::nullopt, domain);
}

// ---------------------------------------------------------------------------------------------

std::string CalDurationStringForDates(double start, double end, bool shortFormat) {
    if (!std::isfinite(start) || !std::isfinite(end) || end < start) return {};
    // Rounds to whole minutes before splitting into units, so 3599 seconds becomes 60 minutes and
    // reads "1 hour", not "59 minutes".
    const auto total = int64_t(std::llround((end - start) / 60.0));  // minutes
    auto unit = [shortFormat](int64_t n, const char* shortName, const char* singular, const char* plural) {
        return std::to_string(n) + " " + (shortFormat ? shortName : (n == 1 ? singular : plural));
    };
    // Days are used only for exact multiples of 24 hours: 2880 minutes is "2 days", while 1500
    // minutes reads "25 hours".
    if (total >= 1440 && total % 1440 == 0) {
        const int64_t days = total / 1440;
        // The short name is printed unchanged for any count, so the plural has to be chosen here.
        return unit(days, days == 1 ? "day" : "days", "day", "days");
    }
    const int64_t hours = total / 60, minutes = total % 60;
    std::string out;
    if (hours > 0) out = unit(hours, "hr", "hour", "hours");
    // The hours == 0 case keeps a zero-length span from producing an empty string; it reads "0
    // minutes".
    if (minutes > 0 || hours == 0) {
        if (!out.empty()) out += shortFormat ? " " : ", ";
        out += unit(minutes, "min", "minute", "minutes");
    }
    return out;
}

// Each style adds to the one before: 1 gives hours and minutes, 2 adds seconds, 3 and above add
// the GMT offset. A style of 0 or less, or a non-finite date, gives an empty string.
std::string CalSystemTimeStringForDate(double date, int style) {
    if (style <= 0 || !std::isfinite(date)) return {};
    // One copy of the zone serves both the clock fields and the suffix, so they agree even if the
    // calendar zone changes meanwhile.
    const TimeZone zone = CalCalendarTimeZone();
    const auto c = GregorianCalendar(zone).components(date);
    if (!c.hour || !c.minute || !c.second) return {};
    std::string out = fmt::format("{:02}:{:02}", *c.hour, *c.minute);
    if (style >= 2) out += fmt::format(":{:02}", *c.second);
    if (style >= 3) {
        // Asked for this particular date, since a zone's offset can differ between summer and
        // winter.
        const int offset = zone.secondsFromGMT(date);
        // The sign is dropped before splitting and added back from offset: -12600 seconds gives
        // 210 minutes, printed as " GMT-3:30". Whole hours omit the minutes, so 3600 gives "
        // GMT+1".
        const int minutes = std::abs(offset) / 60;
        out += offset == 0 ? std::string(" GMT")
                           : fmt::format(" GMT{}{}{}", offset < 0 ? '-' : '+', minutes / 60,
                                         minutes % 60 ? fmt::format(":{:02}", minutes % 60) : std::string());
    }
    return out;
}

// Matching ignores case. A missing string and an unrecognised one both give the unknown type, so
// callers cannot tell them apart.
int CalRouteTypeForRoutingString(const std::optional<std::string>& routing) {
    if (!routing) return kCalRouteTypeUnknown;
    std::string r = *routing;
    // The unsigned char parameter matters because std::tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII bytes.
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char ch) { return char(std::tolower(ch)); });
    if (r == "driving" || r == "automobile" || r == "car") return kCalRouteTypeDriving;
    if (r == "walking" || r == "walk") return kCalRouteTypeWalking;
    if (r == "transit") return kCalRouteTypeTransit;
    return kCalRouteTypeUnknown;
}

// Always answers false, whatever the index, so callers must be able to carry on without the
// framework.
bool CalLoadOptionalFramework(int index) {
    libraryLog(kCalLogLevelDebug, "Optional framework {} is not available on this device.", index);
    return false;
}

bool CalIsInternalDevice() { return device::isInternalBuild(); }

// Empties the in-memory state but not the stored preferences, so the next reads pick those up
// again. observingPreferences is left alone, which keeps observers that are already registered
// from being added twice.
void CalLibraryResetForTesting() {
    auto& s = library();
    {
        std::lock_guard l(s.mutex);
        s.simulatedOffset.reset();
        s.systemZoneOverride.reset();
        s.systemZoneOverrideSet = false;
        s.calendarZone.reset();
        s.todayStart.reset();
        s.records.clear();
        s.scalars.clear();
        s.travelAdvisoriesOverride.reset();
        s.quickActionsOverride.reset();
    }
}

}  // namespace kestros::calendar
