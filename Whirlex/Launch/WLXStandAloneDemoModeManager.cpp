/*
 * Turns battery, application-state, backlight and mode-change reports into two actions: putting
 * the demo data back and steering the shell to the demo application. startDemoMode does both once
 * and connects the battery and application-state sources, while the constructor registers for mode
 * changes. The handlers reach the manager through sharedInstance or a weak pointer, so that no
 * pending callback owns it. The backlight is followed only while the demo is secured, and a
 * generation number ties the delayed reset to the latest time the display went off.
 */
#include "Whirlex/Launch/WLXStandAloneDemoModeManager.h"

#include <chrono>
#include <mutex>

#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/Notifications/WLXNotificationServices.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;

namespace {
// The mutex guards the instance pointer alone; the manager's own fields are not covered by it.
struct Shared {
    std::mutex m;
    std::shared_ptr<WLXStandAloneDemoModeManager> instance;
};
Shared& shared() {
    // Allocated once and not freed, so no static destructor takes the slot away from threads still
    // running at exit.
    static auto* s = [] {
        auto* created = new Shared;
        registerSingletonReset([created] {
            // Declared before the lock and so destroyed after it: the manager's destructor then
            // runs with the mutex released.
            std::shared_ptr<WLXStandAloneDemoModeManager> gone;
            std::lock_guard lock(created->m);
            gone.swap(created->instance);
        });
        return created;
    }();
    return *s;
}

// The demo application sets these keys in the shell's domain from its own process: the domain
// is read again from its file first.
bool shellDefault(const char* key) {
    prefs::UserDefaults defaults(wlx::kWLXSPreferencesDomain);
    defaults.synchronize();
    return defaults.boolForKey(key);
}

// The demo set: the resource "Q63Glances.plist" of the shell's bundle (none when missing or not
// an array of strings).
std::vector<std::string> loadDefaultGlances() {
    std::vector<std::string> out;
    auto v = plist::readFile(root::path("/System/Library/Whirlex/Q63Glances.plist"));
    if (!v || !v->isArray()) return out;
    // Elements of another type are left out one by one: an array of "a", 5, "b" gives "a" and "b".
    for (auto& e : v->elements())
        if (e.isString()) out.push_back(e.stringValue());
    return out;
}
}  // namespace

std::shared_ptr<WLXStandAloneDemoModeManager> WLXStandAloneDemoModeManager::sharedInstance() {
    // The lock is held during construction and std::mutex is not recursive, so the constructor
    // must not call sharedInstance directly; its notification handler does so only when it is run.
    // make_shared also gives the owner that shared_from_this needs.
    std::lock_guard lock(shared().m);
    if (!shared().instance) shared().instance = std::make_shared<WLXStandAloneDemoModeManager>();
    return shared().instance;
}

WLXStandAloneDemoModeManager::WLXStandAloneDemoModeManager() {
    notify::notify_register_dispatch(kWLXStandaloneModeChangedNotification, &modeChangedToken_, dispatch::Queue::main(),
                                     [](int) {
                                         if (auto m = sharedInstance()) m->updateIsStandaloneSecured();
                                     });
}

WLXStandAloneDemoModeManager::~WLXStandAloneDemoModeManager() {
    // The token is -1 until a registration fills it in, and then there is nothing to cancel.
    if (modeChangedToken_ >= 0) notify::notify_cancel(modeChangedToken_);
    // The client library holds observers weakly: a gone manager is dropped there by itself.
    for (auto& t : tokens_) notify::NotificationCenter::defaultCenter().removeObserver(t);
    if (monitor_) monitor_->invalidate();
}

void WLXStandAloneDemoModeManager::startDemoMode() {
    if (std::exchange(started_, true)) return;
    // Has to come before reloadData, which skips the device commands while this pointer is null.
    commandCenter_ = std::make_unique<retaildemo::RetailDemoDeviceCommands>();
    reloadData();
    notify::notify_post("SignificantTimeChangeNotification");
    tokens_.push_back(notify::NotificationCenter::defaultCenter().addObserver(
        kWLXBatteryStateDidChangeNotification, nullptr, [](const notify::Notification& n) {
            auto state = n.userInfo.getInt("state").value_or(0);
            if (auto m = sharedInstance()) m->batteryStateChangedHandler(state == 2 || state == 3);
        }));
    // Filled before the limit below is installed, because the limit looks identifiers up in this
    // list and an empty list admits none.
    glances_ = loadDefaultGlances();
    // From now on the glance manager shows only the glances of the demo set.
    WLXGlanceManager::sharedGlanceManager()->setGlanceLimit([weak = weak_from_this()](const std::string& id) {
        auto self = weak.lock();
        return self && self->containsGlanceWithBundleIdentifier(id);
    });
    previousAppState_ = 0;
    monitor_ = scene::ApplicationStateMonitor::create();
    monitor_->setHandler([](const plist::Value& report) {
        if (report.getString(scene::kApplicationStateDisplayIDKey) != kWLXDemoBundleIdentifier) return;
        auto state = report.getInt(scene::kApplicationStateKey).value_or(0);
        dispatch::Queue::main()->async([state] {
            if (auto m = sharedInstance()) m->applicationStateChanged(state);
        });
    });
    // The notification registered in the constructor tells of later changes only, so the present
    // setting is read once here.
    updateIsStandaloneSecured();
    navigateToDemoApplication();
}

void WLXStandAloneDemoModeManager::applicationStateChanged(int64_t state) {
    // A report of 0 is dropped without being remembered: after 4, 0 and then terminated, the
    // previous state is still 4, which is above 2, and the demo application is brought back.
    if (state == 0) return;
    // The demo application went away after it ran: bring it back.
    if (state == scene::kApplicationStateTerminated && previousAppState_ > 2) navigateToDemoApplication();
    previousAppState_ = state;
}

void WLXStandAloneDemoModeManager::reloadData() {
    if (commandCenter_) commandCenter_->resetStoreDemoData();
    WLXStoreDemoSupport::sharedInstance()->resetIconLayout();
    cleanupNotificaitonCenter();
    // No timer carries generation 0, so a reset still waiting from an earlier display-off lapses
    // when it comes due.
    timerGeneration_ = 0;
}

void WLXStandAloneDemoModeManager::cleanupNotificaitonCenter() {
    WLXNotificationCenterServiceServer::sharedNotificationCenterServiceServer()->restoreToDefaultQ7StateWithCompletion(nullptr);
}

void WLXStandAloneDemoModeManager::navigateToDemoApplication() {
    // Both settings must be on for the shell to stay where it is; with only one of them the
    // navigation goes ahead.
    if (shellDefault("ShowNoMovie") && shellDefault("StandaloneIsSecured")) return;
    auto handler = WLXNavigationHandler::sharedInstance();
    // The demo application is requested from the completion of the clock-face request, which keeps
    // the two in order. The completion ignores its flag, so the second request follows whatever
    // the first one reported.
    handler->handleNavigationRequest(
        WLXNavigationRequest::navigationRequest(WLXNavigationLocationClockFace, false), [](bool) {
            WLXNavigationHandler::sharedInstance()->handleNavigationRequest(WLXNavigationRequest::navigationRequest(
                WLXNavigationLocationApplication, false,
                plist::Value::dictionary({{"interactive", plist::Value(false)},
                                          {"bundleIdentifier", plist::Value(kWLXDemoBundleIdentifier)}})));
        });
}

bool WLXStandAloneDemoModeManager::containsGlanceWithBundleIdentifier(const std::string& id) const {
    return std::find(glances_.begin(), glances_.end(), id) != glances_.end();
}

void WLXStandAloneDemoModeManager::batteryStateChangedHandler(bool charging) {
    if (!charging) return;
    navigateToDemoApplication();
    reloadData();
}

void WLXStandAloneDemoModeManager::updateIsStandaloneSecured() {
    // observingBacklight_ keeps adding and removing the observer in pairs: a repeated notification
    // with the same setting changes nothing.
    secured_ = shellDefault("StandaloneIsSecured");
    auto& backlight = wlx::WLXSBacklight::sharedBacklight();
    // Only a secured demo resets after the display went off: it follows the backlight while secured.
    if (secured_ && !observingBacklight_) {
        // Forgets the state left from an earlier stretch of observing, so the first new report is
        // not taken for a repeat of it.
        backlightStatus_ = 0;
        backlight.addObserver(shared_from_this());
        observingBacklight_ = true;
    } else if (!secured_ && observingBacklight_) {
        backlight.removeObserver(shared_from_this());
        observingBacklight_ = false;
    }
}

void WLXStandAloneDemoModeManager::backlightDidChange(wlx::WLXSBacklight&, int64_t, int64_t toState) {
    // Held weakly, so a report waiting in the queue does not keep the manager alive.
    std::weak_ptr<WLXStandAloneDemoModeManager> weak = weak_from_this();
    dispatch::Queue::main()->async([weak, toState] {
        if (auto self = weak.lock()) self->handleBacklightState(toState);
    });
}

void WLXStandAloneDemoModeManager::handleBacklightState(int64_t state) {
    // Without this, each repeated off report would start the 15 s again.
    if (state == backlightStatus_) return;
    backlightStatus_ = state;
    // Any state other than on and off is remembered but neither starts nor cancels the timer.
    if (state == wlx::kWLXSBacklightStateOn) timerGeneration_ = 0;
    else if (state == wlx::kWLXSBacklightStateOff) startResetTimer();
}

void WLXStandAloneDemoModeManager::startResetTimer() {
    // A block cannot be taken back from the queue, so it compares generations when it runs.
    // Display off at 0 s starts generation 1, on at 5 s sets 0, off at 10 s starts generation 2:
    // the block due at 15 s finds 2 instead of 1 and returns, and the one due at 25 s resets the
    // demo.
    const uint64_t generation = timerGeneration_ = nextGeneration_++;
    std::weak_ptr<WLXStandAloneDemoModeManager> weak = weak_from_this();
    dispatch::Queue::main()->after(std::chrono::seconds(15), [weak, generation] {
        auto m = weak.lock();
        if (!m || m->timerGeneration_ != generation) return;  // cancelled or started again
        m->demoResetTimerFired();
    });
}

void WLXStandAloneDemoModeManager::demoResetTimerFired() {
    reloadData();
    navigateToDemoApplication();
}

}  // namespace whirlex
