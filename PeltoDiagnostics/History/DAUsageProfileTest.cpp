#include "PeltoDiagnostics/History/DAUsageProfileTest.h"

#include <cmath>

#include "PeltoDiagnostics/Support/DADateFormatter.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

using kestros::plist::Value;

namespace {
Value dateOrNull(const std::optional<double>& date) {
    if (!date) return Value::null();
    return Value(DADateFormatter::sharedFormatter().formatterWithType(0)->stringFromDate(*date));
}
}  // namespace

DALogIDs DAUsageProfileTest::getLogIDs() { return std::vector<std::string>{"1", "2", "3"}; }

bool DAUsageProfileTest::passesRecencyTest(const DALogLine& line, double now) {
    // Lines dated at least the bound away from the present, on either side, count: a line at
    // least that far ahead passes, as does every settled past line; the last minutes are left
    // out, where a reset and its on-power line may still be being written.
    if (!line.date()) return false;
    return std::fabs(*line.date() - now) >= kMarkerRecencySeconds;
}

void DAUsageProfileTest::start() {
    DALogCollectionOperation::start();
    parseLogs();
    if (auto result = testResult()) result->setData(dataDictionary());
    finish();
}

void DAUsageProfileTest::parseLogs() {
    const double now = kestros::time::absoluteTime();
    std::shared_ptr<DAUsageLogLine> lastUsage, longestUsage, longestStandby, lastReset, lastOnPower;
    for (const std::shared_ptr<DALogLine>& base : logLines()) {
        if (!base) continue;
        auto line = DAUsageLogLine::initWithLogLine(*base);
        if (line->standbyTime() >= 1 && line->usageTime() <= kMaxLastUsageSeconds) lastUsage = line;
        if (line->isOnPower()) {
            if (!longestUsage || line->usageTime() > longestUsage->usageTime()) longestUsage = line;
            if (!longestStandby || line->standbyTime() > longestStandby->standbyTime()) longestStandby = line;
        }
        if (passesRecencyTest(*line, now)) {
            if (line->isReset()) lastReset = line;
            else if (line->isOnPower()) lastOnPower = line;
        }
    }
    Profile p;
    if (lastUsage) {
        p.lastUsageLength = lastUsage->usageTime();
        p.lastStandbyLength = lastUsage->standbyTime();
        p.batteryLevelAfterLastUsage = lastUsage->batteryLevel();
    }
    if (longestUsage) {
        p.longestUsageLength = longestUsage->usageTime();
        p.batteryLevelAfterLongestUsage = longestUsage->batteryLevel();
        p.longestUsageDate = longestUsage->date();
    }
    if (longestStandby) {
        p.longestStandbyLength = longestStandby->standbyTime();
        p.batteryLevelAfterLongestStandby = longestStandby->batteryLevel();
        p.longestStandbyDate = longestStandby->date();
    }
    if (lastReset && lastOnPower && lastReset->date() && lastOnPower->date())
        p.pluggedInAfterLastUsage = *lastOnPower->date() > *lastReset->date();
    std::lock_guard lock(profileMutex_);
    profile_ = p;
}

DAUsageProfileTest::Profile DAUsageProfileTest::profile() const {
    std::lock_guard lock(profileMutex_);
    return profile_;
}

Value DAUsageProfileTest::dataDictionary() const {
    const Profile p = profile();
    return Value::dictionary({{"lastUsageLength", Value(int64_t(p.lastUsageLength))},
                              {"lastStandbyLength", Value(int64_t(p.lastStandbyLength))},
                              {"batteryLevelAfterLastUsage", Value(int64_t(p.batteryLevelAfterLastUsage))},
                              {"pluggedInAfterLastUsage", Value(p.pluggedInAfterLastUsage)},
                              {"longestUsageLength", Value(int64_t(p.longestUsageLength))},
                              {"longestUsageDate", dateOrNull(p.longestUsageDate)},
                              {"batteryLevelAfterLongestUsage", Value(int64_t(p.batteryLevelAfterLongestUsage))},
                              {"longestStandbyDate", dateOrNull(p.longestStandbyDate)},
                              {"batteryLevelAfterLongestStandby", Value(int64_t(p.batteryLevelAfterLongestStandby))}});
}

}  // namespace diagnostics
