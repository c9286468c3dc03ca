// The application object's buttons and URL opening.
#include <mutex>

#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/Testing/WLXUIScreenShotter.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;
using wlx::WLXLogCategory::kBulletinBoard;
using wlx::WLXLogCategory::kGeneral;

namespace {
std::mutex gOpenerMutex;
Whirlex::URLOpener gOpener;
plist::Value reason(int64_t r) { return plist::Value::dictionary({{"WLXUIBacklightReason", plist::Value(r)}}); }
bool tapToWakeEnabled() {
    prefs::UserDefaults d(wlx::kWLXSPreferencesDomain);
    auto v = d.objectForKey("tapToWakeEnabled");
    return !v || v->truthValue();
}
}  // namespace

void Whirlex::setURLOpener(URLOpener opener) {
    std::lock_guard lock(gOpenerMutex);
    gOpener = std::move(opener);
}

bool Whirlex::handleButton(uint32_t buttons, int eventType, uint64_t firstDown, uint64_t lastUp) {
    if (buttons == 3 && eventType == 2) {
        WLXLOG(kBulletinBoard, 1, "Crown + Button Chorded, performing screenshot");
        handleScreenShotActionTriggered();
        return true;
    }
    if (buttons == 0x10000 && eventType == 2) {
        WLXLOG(kGeneral, 2, "Power button tapped, toggling screen state");
        powerPressed();
        return true;
    }
    if (buttons == 0x20000 && eventType == 2) {
        WLXLOG(kGeneral, 2, "Go Home Button, zooming to field of icons");
        return true;
    }
    if (buttons == 0x100000 && eventType == 2) return tapToWakeEnabled();
    if (buttons == 0x100000 && eventType == 4) {
        WLXLOG(kGeneral, 2, "System Wake key, ensuring system awake");
        return systemWakeEvent();
    }
    // The root view controller's crown handling (return to the previous application, back to the
    // clock while an application loads) comes before the final handler.
    if (mainController_ && mainController_->handleButton(buttons, eventType)) return true;
    return finalButtonHandler_ && finalButtonHandler_->handleButton(buttons, eventType, firstDown, lastUp);
}

bool Whirlex::powerPressed() {
    auto lock = WLXUILockManager::sharedInstance();
    if (lock->isUILocked() && !WLXShellBacklight::isOn()) lock->unlockUIWithOptions(reason(22));
    else lock->lockUIWithOptions(reason(7));
    return true;
}

bool Whirlex::systemWakeEvent() {
    if (!tapToWakeEnabled()) return false;
    auto lock = WLXUILockManager::sharedInstance();
    if (lock->isUILocked() && !WLXShellBacklight::isOn()) lock->unlockUIWithOptions(reason(51));
    metrics::addValueForScalarKey("com.quillon.systemwakeevent", 1);
    return true;
}

void Whirlex::handleScreenShotActionTriggered() {
    if (fProgramNumber_ != kWLXNoDemoProgram) {
        WLXLOG(kBulletinBoard, 1, "aborting screenshot, demo unit");
        return;
    }
    // The managed configuration's screenshot feature: 2 is "not allowed".
    auto allowed = prefs::UserDefaults("com.quillon.managedconfiguration").integerForKey("screenshotAllowed");
    if (allowed == 2) {
        WLXLOG(kBulletinBoard, 1, "aborting screenshot, disabled by profile/restriction");
        return;
    }
    WLXUIScreenShotter::sharedInstance()->saveScreenshot(true);
}

void Whirlex::applicationOpenURL(const std::string& url, const std::optional<std::string>& application, bool animating,
                                 std::function<void(int64_t)> result) {
    auto done = [&](int64_t code) {
        if (result) result(code);
    };
    if (WLXUILockManager::sharedInstance()->isUILocked()) {
        KESTROS_LOG(log::kNotice, "UI is locked, not allowed to open URL:{}", url);
        return done(7);
    }
    // No alert of this shell opens URLs yet, so only applications do.
    if (!application && url.starts_with("file:")) return done(1);
    if (application && *application == "com.quillon.Whirlex") return done(1);
    URLOpener opener;
    {
        std::lock_guard lock(gOpenerMutex);
        opener = gOpener;
    }
    if (!opener || !opener(url, application, animating, result)) done(1);
}

}  // namespace whirlex
