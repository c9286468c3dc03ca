/*
 * Tells whether store demo mode is on, and sends demo events and the demo data reset as
 * distributed notifications. The mode comes from a preference unless a forced value is set. A
 * failed post is logged at debug level and not reported to the caller.
 */
#include "kestros/wlx/RetailDemoSupport.h"

#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"

#include <atomic>

namespace kestros::retaildemo {

namespace {
// -1 none, 0 off, 1 on.
std::atomic<int> forcedStoreDemoMode{-1};
}  // namespace

bool isStoreDemoMode() {
    // Forced off counts as well: 0 returns false without reading the preference, and only -1 goes
    // on to it.
    if (int forced = forcedStoreDemoMode.load(); forced >= 0) return forced == 1;
    return prefs::getAppBooleanValue(kRetailDemoStoreDemoModeKey, kRetailDemoPreferencesDomain);
}

void setStoreDemoModeForTesting(std::optional<bool> on) { forcedStoreDemoMode = on ? int(*on) : -1; }

RetailDemoConnection& RetailDemoConnection::sharedConnection() {
    static auto* shared = new RetailDemoConnection;
    return *shared;
}

void RetailDemoConnection::sendEvent(const std::string& event, const std::optional<std::string>& argument) {
    auto info = plist::Value::dictionary({{"event", plist::Value(event)}});
    // The argument key is left out when there is none, so a receiver can tell no argument from an
    // empty one.
    if (argument) info = plist::Value::dictionary({{"event", plist::Value(event)}, {"argument", plist::Value(*argument)}});
    if (auto s = notify::DistributedCenter::defaultCenter().post(kRetailDemoShellEventNotification, std::nullopt, info); !s)
        KESTROS_LOG(log::kDebug, "retail demo: event {} not delivered: {}", event, s.error().localizedDescription());
}

void RetailDemoDeviceCommands::resetStoreDemoData() {
    if (auto s = notify::DistributedCenter::defaultCenter().post(kRetailDemoResetStoreDemoDataNotification); !s)
        KESTROS_LOG(log::kDebug, "retail demo: reset of the demo data not delivered: {}", s.error().localizedDescription());
}

}  // namespace kestros::retaildemo
