// The application object's buttons and URL opening.
#include <mutex>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Alerts/WLXHapticEventLog.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/Lock/WLXLockScreenViewController.h"
#include "Whirlex/Testing/WLXUIScreenShotter.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUIApplicationViewController.h"
#include "Whirlex/UI/TileNavigation/WLXUIMainViewController.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/time/Clock.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/ui/Window.h"

namespace whirlex {

using namespace kestros;
using wlx::WLXLogCategory::kBulletinBoard;
using wlx::WLXLogCategory::kGeneral;

namespace {
std::mutex gOpenerMutex;
Whirlex::URLOpener gOpener;
plist::Value reason(int64_t r) { return plist::Value::dictionary({{"WLXUIBacklightReason", plist::Value(r)}}); }
bool tapToWakeEnabled() {
    // The settings change it from their own process: the domain is read again from its file.
    prefs::UserDefaults d(wlx::kWLXSPreferencesDomain);
    d.synchronize();
    auto v = d.objectForKey("tapToWakeEnabled");
    return !v || v->truthValue();
}
}  // namespace

void Whirlex::setURLOpener(URLOpener opener) {
    std::lock_guard lock(gOpenerMutex);
    gOpener = std::move(opener);
}

bool Whirlex::handleButton(uint32_t buttons, int eventType, uint64_t firstDown, uint64_t lastUp) {
    // The power-down screen, while it is up, has the buttons first.
    if (auto provider = WLXShutdownAlertProvider::sharedInstanceIfExists())
        if (auto responder = provider->firstResponderButtonHandler();
            responder && responder->handleButton(buttons, eventType, firstDown, lastUp))
            return true;
    // The view controller of an app in front has the press first: it asks the processes that
    // listen to the buttons, then the app's tap assertion.
    if (mainController_)
        if (auto app = mainController_->topApplicationViewControllerIfExists(); app && app->handleButton(buttons, eventType, firstDown, lastUp))
            return true;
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
        if (mainController_) mainController_->ZRTZoomToLauncher();
        return true;
    }
    if (buttons == 0x100000 && eventType == 2) return tapToWakeEnabled();
    if (buttons == 0x100000 && eventType == 4) {
        WLXLOG(kGeneral, 2, "System Wake key, ensuring system awake");
        return systemWakeEvent();
    }
    // The lock screen in front has every button first.
    if (auto lock = WLXUILockManager::sharedInstanceIfExists())
        if (auto screen = lock->lockScreen();
            screen && screen->isActivated() && screen->handleButton(buttons, eventType, firstDown, lastUp))
            return true;
    // While alerts show, the alert window is the key window: its root view controller has the
    // crown first.
    if (WLXAlertManager::exists()) {
        auto alerts = WLXAlertManager::sharedInstance();
        if (alerts->alertWindow() && !alerts->alertWindow()->isHidden() &&
            alerts->alertViewController()->handleButton(buttons, eventType))
            return true;
    }
    // The icon field in front has the crown first; what it leaves goes on.
    if (mainController_)
        if (auto launcher = mainController_->launcherViewController(); launcher && launcher->isInFront())
            if (launcher->handleButton(buttons, eventType, firstDown, lastUp)) return true;
    // The root view controller's crown handling (return to the previous application, back to the
    // clock while an application loads) comes before the final handler.
    if (mainController_ && mainController_->handleButton(buttons, eventType)) return true;
    // Handlers the client library's button handlers registered (the side button's hold).
    if (kestros::wlx::WLXSButtonHandler::deliverButtonEvent(buttons, eventType)) return true;
    return finalButtonHandler_ && finalButtonHandler_->handleButton(buttons, eventType, firstDown, lastUp);
}

void Whirlex::postWLXButton(uint32_t button, int eventType, uint64_t firstDown, uint64_t lastUp) {
    std::weak_ptr<Whirlex> weak = shared_from_this();
    dispatch::Queue::main()->async([weak, button, eventType, firstDown, lastUp] {
        if (auto self = weak.lock()) self->handleButton(button, eventType, firstDown, lastUp);
    });
}

void Whirlex::cancelAllTouches() {
    ui::Window::cancelTouchesInAllWindows();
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
    // Profiles are installed by another process: the domain is read again from its file.
    prefs::UserDefaults profile("com.quillon.managedconfiguration");
    profile.synchronize();
    auto allowed = profile.integerForKey("screenshotAllowed");
    if (allowed == 2) {
        WLXLOG(kBulletinBoard, 1, "aborting screenshot, disabled by profile/restriction");
        return;
    }
    WLXHapticEventLog::sharedInstance()->recordEvent(1001, time::absoluteTime());
    WLXUIScreenShotter::sharedInstance()->saveScreenshot(true);
}

namespace {
std::mutex gLookupMutex;
Whirlex::URLApplicationLookup gLookup;
constexpr const char* kWhirlexBundleIdentifier = "com.quillon.Whirlex";
}  // namespace

void Whirlex::setURLApplicationLookup(URLApplicationLookup lookup) {
    std::lock_guard lock(gLookupMutex);
    gLookup = std::move(lookup);
}

bool Whirlex::canOpenURL(const std::string& url) {
    if (WLXAlertManager::sharedInstance()->canOpenURL(url)) return true;
    URLApplicationLookup lookup;
    {
        std::lock_guard lock(gLookupMutex);
        lookup = gLookup;
    }
    return lookup && lookup(url, false).has_value();
}

void Whirlex::applicationOpenURL(std::string url, std::optional<std::string> application, const std::string& sender,
                                 bool publicURLsOnly, bool animating, std::function<void(int64_t)> result) {
    auto done = [&result](int64_t code) {
        if (result) result(code);
    };
    auto alerts = WLXAlertManager::sharedInstance();
    const bool handled = alerts->canOpenURL(url);
    if (!application && !handled) {
        if (url.starts_with("file:")) return done(1);
        URLApplicationLookup lookup;
        {
            std::lock_guard lock(gLookupMutex);
            lookup = gLookup;
        }
        auto claim = lookup ? lookup(url, publicURLsOnly) : std::nullopt;
        if (!claim) return done(1);
        application = claim->bundleIdentifier;
        url = claim->url;
    }
    if (WLXUILockManager::sharedInstance()->isUILocked()) {
        KESTROS_LOG(log::kNotice, "UI is locked, not allowed to open URL:{}", url);
        return done(7);
    }
    if (!application || *application == kWhirlexBundleIdentifier) {
        // The shell's own URLs are its alerts'.
        if (alerts->canOpenURL(url)) return done(alerts->openURL(url) ? 0 : 1);
        return done(1);
    }
    URLOpener opener;
    {
        std::lock_guard lock(gOpenerMutex);
        opener = gOpener;
    }
    if (!opener || !opener(url, application, sender, animating, result)) done(1);
}

}  // namespace whirlex
