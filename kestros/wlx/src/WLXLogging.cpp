/*
 * Keeps a process-wide bit mask of the log categories that are switched on. A reload builds the
 * mask from the preferences domain, using a table that pairs each category bit with its defaults
 * key, and readers fetch the mask without a lock. Numeric log levels are mapped to log priorities
 * separately from the mask.
 */
#include "kestros/wlx/WLXLogging.h"

#include <atomic>
#include <utility>

#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXSConstants.h"

namespace kestros::wlx {
namespace {

// The key lookup and the reload both walk this table, so a category without a row has no key and
// its bit is not set by a reload.
constexpr std::pair<uint64_t, std::string_view> kKeys[] = {
    {WLXLogCategory::kSeriousError, "WLXSeriousErrorLogging"},
    {WLXLogCategory::kBulletinBoard, "WLXBBLogging"},
    {WLXLogCategory::kGeneral, "WLXGeneralLogging"},
    {WLXLogCategory::kButtons, "WLXButtonsLogging"},
    {WLXLogCategory::kOnWrist, "WLXOWDLogging"},
    {WLXLogCategory::kBattery, "WLXBatteryLogging"},
    {WLXLogCategory::kLaunch, "WLXLaunchLogging"},
    {WLXLogCategory::kHaptic, "WLXHapticLogging"},
    {WLXLogCategory::kAlerts, "WLXAlertsLogging"},
    {WLXLogCategory::kGlance, "WLXGlanceLogging"},
    {WLXLogCategory::kEcoMode, "WLXEcoModeLogging"},
    {WLXLogCategory::kIcon, "WLXIconLogging"},
    {WLXLogCategory::kDND, "WLXDNDLogging"},
    {WLXLogCategory::kPrelaunch, "WLXPrelaunchLogging"},
    {WLXLogCategory::kNotificationCenter, "WLXNotificationCenterLogging"},
    {WLXLogCategory::kApplicationInstall, "WLXApplicationInstallLogging"},
    {WLXLogCategory::kConnectionStatus, "WLXConnectionStatusLogging"},
    {WLXLogCategory::kMachServices, "WLXMachServicesLogging"},
    {WLXLogCategory::kUITriggers, "WLXUITriggersLogging"},
    {WLXLogCategory::kBacklight, "WLXBacklightLogging"},
};

// Serious errors are on until the defaults say otherwise.
std::atomic<uint64_t> gMask{WLXLogCategory::kSeriousError};

}  // namespace

// Matches a single category bit. A value that equals no row gives an empty view.
std::string_view WLXLoggingKeyForCategory(uint64_t bit) {
    for (auto& [b, key] : kKeys)
        if (b == bit) return key;
    return {};
}

void WLXLoggingReloadDefaults(int reason) {
    prefs::UserDefaults defaults(kWLXSPreferencesDomain);
    // A reason of 0 reads the defaults as they stand; other values synchronize first.
    if (reason != 0) defaults.synchronize();
    uint64_t mask = 0;
    for (auto& [bit, key] : kKeys)
        if (defaults.integerForKey(key) > 0) mask |= bit;
    // The mask is built in a local and stored once, so a concurrent reader sees the old or the new
    // mask and not a partly built one.
    gMask.store(mask, std::memory_order_relaxed);
}

uint64_t WLXLoggingMask() { return gMask.load(std::memory_order_relaxed); }
void WLXLoggingSetMaskForTests(uint64_t mask) { gMask.store(mask, std::memory_order_relaxed); }

// Both limits are inclusive: 1 and below are errors, 2 and 3 are notices, and 4 and above are
// info.
int WLXLogPriorityForLevel(int level) {
    if (level <= 1) return log::kErr;
    if (level <= 3) return log::kNotice;
    return log::kInfo;
}

}  // namespace kestros::wlx
