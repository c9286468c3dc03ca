#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <set>
#include <string>

#include "kestros/base/Singleton.h"
#include "kestros/base/Strings.h"
#include "kestros/health/HealthLog.h"
#include "kestros/prefs/UserDefaults.h"
#include "Stridelo/InSession/SRLSessionMetricTypes.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"

namespace stridelo {

namespace {

kestros::prefs::UserDefaults appDefaults() { return kestros::prefs::UserDefaults(kSRLStrideloPreferencesDomain); }

// A switch read once per process; changing it takes effect at the next launch.
class OnceSwitch {
public:
    explicit OnceSwitch(const char* key) : key_(key) {}
    bool value() {
        std::lock_guard lock(mutex_);
        if (!value_) value_ = appDefaults().boolForKey(key_);
        return *value_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        value_.reset();
    }

private:
    const char* key_;
    std::mutex mutex_;
    std::optional<bool> value_;
};

OnceSwitch& showFakeDataSwitch();
OnceSwitch& showFakeBestsSwitch();

// Each test starts as a new launch would: the switches are read again.
void registerSwitchReset() {
    static std::once_flag once;
    std::call_once(once, [] { kestros::registerSingletonReset(&SRLSessionActivityFakeDataManager::resetCachedSwitchesForTesting); });
}

OnceSwitch& showFakeDataSwitch() {
    static OnceSwitch s("showFakeData");
    registerSwitchReset();
    return s;
}
OnceSwitch& showFakeBestsSwitch() {
    static OnceSwitch s("showFakeBests");
    registerSwitchReset();
    return s;
}

// Keys whose unreadable value was already logged: a demonstration reads them on every tick.
class UnreadableKeys {
public:
    bool firstTime(std::string_view key) {
        std::lock_guard lock(mutex_);
        return keys_.emplace(key).second;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        keys_.clear();
    }

private:
    std::mutex mutex_;
    std::set<std::string, std::less<>> keys_;
};

UnreadableKeys& unreadableKeys() {
    static UnreadableKeys keys;
    registerSwitchReset();
    return keys;
}

// The number under a key, read as the preferences' own number lookups read one: a number or a
// boolean, or a text that is wholly a number (`defaults write` without a type stores text).
// The values are typed in by hand for demonstrations, so anything else, and anything that is not
// finite, reads as unset; that is logged once per key, without the value (a metric value).
std::optional<double> finiteNumber(std::string_view key) {
    auto v = SRLSessionActivityFakeDataManager::fakeValueForKey(key);
    if (!v) return std::nullopt;
    std::optional<double> d;
    if (v->isNumber() || v->isBool()) {
        d = v->asDouble();
    } else if (v->isString()) {
        const std::string_view t = kestros::strings::trim(v->stringValue());
        double n = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        if (!t.empty() && ec == std::errc() && end == t.data() + t.size()) d = n;
    }
    if (d && std::isfinite(*d)) return d;
    if (unreadableKeys().firstTime(key))
        KESTROS_HEALTH_LOG(kestros::health::kHealthLogLevelDebug,
                           "[WRKT] FakeDataManager: value for \"{}\" is not a finite number; using 0", key);
    return std::nullopt;
}

// An amount (a rate, a distance, energy, a duration): negative amounts read as 0.
double amount(std::string_view key) {
    const double d = finiteNumber(key).value_or(0.0);
    return d > 0 ? d : 0.0;
}

}  // namespace

bool SRLSessionActivityFakeDataManager::shouldShowFakeData() { return showFakeDataSwitch().value(); }

bool SRLSessionActivityFakeDataManager::shouldShowFakeBests() { return showFakeBestsSwitch().value(); }

void SRLSessionActivityFakeDataManager::resetCachedSwitchesForTesting() {
    showFakeDataSwitch().reset();
    showFakeBestsSwitch().reset();
    unreadableKeys().reset();
}

std::optional<kestros::plist::Value> SRLSessionActivityFakeDataManager::fakeValueForKey(std::string_view key) {
    return appDefaults().objectForKey(key);
}

double SRLSessionActivityFakeDataManager::fakeValueForHeartRate() { return amount("currentHeartRate"); }
double SRLSessionActivityFakeDataManager::fakeValueForDistance() { return amount("totalDistance"); }
// A pace may be negative on purpose: -1 is the pace accumulator's "no current pace".
double SRLSessionActivityFakeDataManager::fakeValueForCurrentPace() { return finiteNumber("currentPace").value_or(0.0); }
double SRLSessionActivityFakeDataManager::fakeValueForAveragePace() { return finiteNumber("averagePace").value_or(0.0); }
double SRLSessionActivityFakeDataManager::fakeValueForActiveCalories() { return amount("totalActiveCalories"); }
double SRLSessionActivityFakeDataManager::fakeValueForBasalCalories() { return amount("totalBasalCalories"); }
double SRLSessionActivityFakeDataManager::fakeValueForDuration() { return amount("totalDuration"); }

uint32_t SRLSessionActivityFakeDataManager::fakeGoalType() {
    auto v = fakeValueForKey("goalType");
    if (!v || !v->isString()) return SRLSessionGoalTypeOpen;
    const std::string& s = v->stringValue();
    if (s == "distance") return SRLSessionGoalTypeDistance;
    if (s == "calories") return SRLSessionGoalTypeEnergy;
    if (s == "time") return SRLSessionGoalTypeTime;
    return SRLSessionGoalTypeOpen;
}

kestros::health::QuantityPtr SRLSessionActivityFakeDataManager::fakeValueForGoal() {
    return SRLQuantityForGoalValue(fakeGoalType(), amount("goal"));
}

double SRLSessionActivityFakeDataManager::fakeValueForBestOfGoalType(uint32_t goalType) {
    switch (goalType) {
    case SRLSessionGoalTypeDistance: return fakeValueForBestDistance();
    case SRLSessionGoalTypeTime: return fakeValueForBestTime();
    case SRLSessionGoalTypeEnergy: return fakeValueForBestCalories();
    default: return 0.0;
    }
}

double SRLSessionActivityFakeDataManager::fakeValueForBestDistance() { return amount("fakeBestDistance"); }
double SRLSessionActivityFakeDataManager::fakeValueForBestTime() { return amount("fakeBestTime"); }
double SRLSessionActivityFakeDataManager::fakeValueForBestCalories() { return amount("fakeBestCalories"); }

}  // namespace stridelo
