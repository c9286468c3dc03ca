/*
 * Reads and writes the workout preferences, and derives the region from the current locale for the
 * unit defaults. Getters go to the preference store on each call and fall back to a default when
 * the value is missing or of the wrong kind. Setters skip a value that is already stored;
 * otherwise they write first and then post the change notification, so listeners who read back
 * find the new value. A separate list, guarded by a mutex, records keys named for backup.
 */
#include "kestros/fitness/Settings.h"

#include <cctype>
#include <mutex>

#include "Internal.h"
#include "kestros/bundle/Locale.h"
#include "kestros/notify/Notify.h"

namespace kestros::fitness {

namespace detail {

prefs::UserDefaults& fitnessDefaults() {
    // Allocated once and never deleted, so it can still be used while other statics are being
    // destroyed.
    static auto* defaults = new prefs::UserDefaults(kFitnessPreferencesDomain);
    return *defaults;
}

std::optional<bool> readBool(std::string_view key) {
    auto v = fitnessDefaults().objectForKey(key);
    if (!v) return std::nullopt;
    if (v->isBool()) return v->boolValue();
    // Numbers count as booleans here: 0 is false and anything else true. Other kinds read as
    // absent.
    if (v->isNumber()) return v->asInt64() != 0;
    return std::nullopt;
}

std::optional<int64_t> readInteger(std::string_view key) {
    auto v = fitnessDefaults().objectForKey(key);
    if (!v || !v->isNumber()) return std::nullopt;
    return v->asInt64();
}

std::string currentRegion() {
    std::string id = bundle::currentLocaleIdentifier();
    // "en_US", "en-US", "zh-Hant-TW", "en_US@calendar=...": the last part of two letters or
    // three digits before any keywords.
    id = id.substr(0, id.find('@'));
    std::string region;
    size_t start = 0;
    bool first = true;
    while (start <= id.size()) {
        size_t end = id.find_first_of("_-", start);
        if (end == std::string::npos) end = id.size();
        std::string part = id.substr(start, end - start);
        // The first part is the language and is skipped, or "en" itself would pass as a region. In
        // "zh-Hant-TW", "Hant" is too long and "TW" is taken. Only the length is tested, and a
        // later match replaces an earlier one.
        if (!first && (part.size() == 2 || part.size() == 3)) region = part;
        first = false;
        start = end + 1;
    }
    for (auto& c : region) c = char(std::toupper(static_cast<unsigned char>(c)));
    // A bare "en" is the language as the system first shipped it: American English.
    if (region.empty() && id == "en") region = "US";
    return region;
}

bool regionUsesMiles() {
    std::string region = currentRegion();
    // These are upper-case comparisons and rely on currentRegion's conversion. The answer also
    // decides between yards and metres for swimming.
    return region == "US" || region == "GB" || region == "LR" || region == "MM";
}

}  // namespace detail

namespace {

void changed() { notify::notify_post(kWorkoutPreferencesChangedNotification); }

std::mutex& backupMutex() {
    static auto* m = new std::mutex;
    return *m;
}

std::vector<std::string>& backupKeys() {
    static auto* keys = new std::vector<std::string>;
    return *keys;
}

}  // namespace

bool isHeartRateEnabled() { return detail::readBool(kHeartRateEnabledKey).value_or(true); }

void setHeartRateEnabled(bool enabled) {
    auto stored = detail::readBool(kHeartRateEnabledKey);
    // Compares with what is stored, not with the default: choosing the default for the first time
    // still writes it and notifies.
    if (stored && *stored == enabled) return;
    (void)detail::fitnessDefaults().setBool(enabled, kHeartRateEnabledKey);
    changed();
}

WorkoutMetric selectedPaceMetric() {
    auto v = detail::readInteger(kSelectedPaceMetricKey);
    // Anything but a stored AveragePace, including a number of some other metric, reads as
    // CurrentPace.
    return v && *v == int64_t(WorkoutMetric::AveragePace) ? WorkoutMetric::AveragePace : WorkoutMetric::CurrentPace;
}

void setSelectedPaceMetric(WorkoutMetric metric) {
    if (metric != WorkoutMetric::CurrentPace && metric != WorkoutMetric::AveragePace) return;
    auto stored = detail::readInteger(kSelectedPaceMetricKey);
    if (stored && *stored == int64_t(metric)) return;
    (void)detail::fitnessDefaults().setInteger(int64_t(metric), kSelectedPaceMetricKey);
    changed();
}

bool showsAveragePace() { return selectedPaceMetric() == WorkoutMetric::AveragePace; }

bool isProSettingEnabled() { return detail::readBool(kProSettingEnabledKey).value_or(false); }

void setProSettingEnabled(bool enabled) {
    auto stored = detail::readBool(kProSettingEnabledKey);
    if (stored && *stored == enabled) return;
    (void)detail::fitnessDefaults().setBool(enabled, kProSettingEnabledKey);
    changed();
}

void backUpDefaultsKey(std::string_view domain, std::string_view key) {
    std::lock_guard lock(backupMutex());
    // Only the name is recorded, as "domain/key"; the value is not read, and repeated calls add
    // repeated entries.
    backupKeys().push_back(std::string(domain) + "/" + std::string(key));
}

std::vector<std::string> backedUpDefaultsKeys() {
    std::lock_guard lock(backupMutex());
    // The copy is made while the lock is held, so callers can walk it without the mutex.
    return backupKeys();
}

void resetBackedUpDefaultsKeysForTesting() {
    std::lock_guard lock(backupMutex());
    backupKeys().clear();
}

}  // namespace kestros::fitness
