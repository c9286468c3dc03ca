#include "Whirlex/Testing/WLXUIVoltrec.h"

#include "Whirlex/Launch/HDRSHLSystem.h"
#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;

namespace {
std::atomic<bool> gEnabled{false};
}

bool WLXUIVoltrec::powerLoggingEnabled() { return gEnabled; }

void WLXUIVoltrec::didCreate() {
    update();
    auto token = notify::DistributedCenter::defaultCenter().addObserver(
        kWLXPowerLogSettingChangedNotification, std::nullopt, nullptr,
        [](const notify::DistributedNotification&) { WLXUIVoltrec::sharedInstance()->voltrecSettingChanged(); });
    if (token) observer_ = token->id();
}

WLXUIVoltrec::~WLXUIVoltrec() {
    if (observer_) notify::DistributedCenter::defaultCenter().removeObserver(notify::ObserverToken(observer_));
}

void WLXUIVoltrec::update() {
    prefs::UserDefaults daemon(kWLXPowerLogDomain);
    daemon.synchronize();
    prefs::UserDefaults shell(wlx::kWLXSPreferencesDomain);
    shell.synchronize();
    bool on;
    if (auto full = daemon.objectForKey("FullMode"); full && full->isBool()) on = full->boolValue();
    else if (auto v = shell.objectForKey("LDVoltrec"); v && v->isBool()) on = v->boolValue();
    else on = HDRSHLPlatform::sharedInstance()->isInternalInstall();
    KESTROS_LOG(log::kDebug, "voltrec state {}", on ? "YES" : "NO");
    loggingOn_ = on;
    tellControlLibrary(on);
}

void WLXUIVoltrec::tellControlLibrary(bool on) {
    // The control library keeps its switch as a default the power-log daemon reads.
    prefs::UserDefaults control(kWLXPowerLogControlDomain);
    control.setBool(on, kWLXPowerLogControlEnableKey);
    control.synchronize();
    gEnabled = on;
}

void WLXUIVoltrec::voltrecSettingChanged() { update(); }

}  // namespace whirlex
