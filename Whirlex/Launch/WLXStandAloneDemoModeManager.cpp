#include "Whirlex/Launch/WLXStandAloneDemoModeManager.h"

#include <chrono>
#include <mutex>

#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Launch/Whirlex.h"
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
struct Shared {
    std::mutex m;
    std::shared_ptr<WLXStandAloneDemoModeManager> instance;
    std::function<void()> resetStoreDemoData;
};
Shared& shared() {
    static auto* s = [] {
        auto* created = new Shared;
        registerSingletonReset([created] {
            std::shared_ptr<WLXStandAloneDemoModeManager> gone;
            std::lock_guard lock(created->m);
            gone.swap(created->instance);
            created->resetStoreDemoData = nullptr;
        });
        return created;
    }();
    return *s;
}

bool shellDefault(const char* key) { return prefs::UserDefaults(wlx::kWLXSPreferencesDomain).boolForKey(key); }

// The demo set: the resource "Q63Glances.plist" of the shell's bundle (none when missing or not
// an array of strings).
std::vector<std::string> loadDefaultGlances() {
    std::vector<std::string> out;
    auto v = plist::readFile(root::path("/System/Library/Whirlex/Q63Glances.plist"));
    if (!v || !v->isArray()) return out;
    for (auto& e : v->elements())
        if (e.isString()) out.push_back(e.stringValue());
    return out;
}
}  // namespace

std::shared_ptr<WLXStandAloneDemoModeManager> WLXStandAloneDemoModeManager::sharedInstance() {
    std::lock_guard lock(shared().m);
    if (!shared().instance) shared().instance = std::make_shared<WLXStandAloneDemoModeManager>();
    return shared().instance;
}

void WLXStandAloneDemoModeManager::setResetStoreDemoData(std::function<void()> reset) {
    std::lock_guard lock(shared().m);
    shared().resetStoreDemoData = std::move(reset);
}

WLXStandAloneDemoModeManager::WLXStandAloneDemoModeManager() {
    notify::notify_register_dispatch(kWLXStandaloneModeChangedNotification, &modeChangedToken_, dispatch::Queue::main(),
                                     [](int) {
                                         if (auto m = sharedInstance()) m->updateIsStandaloneSecured();
                                     });
}

WLXStandAloneDemoModeManager::~WLXStandAloneDemoModeManager() {
    if (modeChangedToken_ >= 0) notify::notify_cancel(modeChangedToken_);
    for (auto& t : tokens_) notify::NotificationCenter::defaultCenter().removeObserver(t);
    if (monitor_) monitor_->invalidate();
}

void WLXStandAloneDemoModeManager::startDemoMode() {
    if (std::exchange(started_, true)) return;
    reloadData();
    notify::notify_post("SignificantTimeChangeNotification");
    tokens_.push_back(notify::NotificationCenter::defaultCenter().addObserver(
        kWLXBatteryStateDidChangeNotification, nullptr, [](const notify::Notification& n) {
            auto state = n.userInfo.getInt("state").value_or(0);
            if (auto m = sharedInstance()) m->batteryStateChangedHandler(state == 2 || state == 3);
        }));
    glances_ = loadDefaultGlances();
    previousAppState_ = 0;
    monitor_ = scene::ApplicationStateMonitor::create();
    monitor_->setHandler([](const plist::Value& report) {
        if (report.getString(scene::kApplicationStateDisplayIDKey).value_or("") != kWLXDemoBundleIdentifier) return;
        auto state = report.getInt(scene::kApplicationStateKey).value_or(0);
        dispatch::Queue::main()->async([state] {
            if (auto m = sharedInstance()) m->applicationStateChanged(state);
        });
    });
    updateIsStandaloneSecured();
    navigateToDemoApplication();
}

void WLXStandAloneDemoModeManager::applicationStateChanged(int64_t state) {
    if (state == 0) return;
    // The demo application went away after it ran: bring it back.
    if (state == scene::kApplicationStateTerminated && previousAppState_ > 2) navigateToDemoApplication();
    previousAppState_ = state;
}

void WLXStandAloneDemoModeManager::reloadData() {
    std::function<void()> reset;
    {
        std::lock_guard lock(shared().m);
        reset = shared().resetStoreDemoData;
    }
    if (reset) reset();
    WLXStoreDemoSupport::sharedInstance()->resetIconLayout();
    KESTROS_LOG(log::kInfo, "Stand-alone demo: demo data, icon layout and notification list back to their defaults");
    timerGeneration_ = 0;
}

void WLXStandAloneDemoModeManager::navigateToDemoApplication() {
    if (shellDefault("ShowNoMovie") && shellDefault("StandaloneIsSecured")) return;
    auto handler = WLXNavigationHandler::sharedInstance();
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

void WLXStandAloneDemoModeManager::updateIsStandaloneSecured() { secured_ = shellDefault("StandaloneIsSecured"); }

void WLXStandAloneDemoModeManager::backlightDidChange(int64_t state) {
    // Only a secured demo resets after the display went off.
    if (!secured_ || state == backlightStatus_) return;
    backlightStatus_ = state;
    if (state == 3) timerGeneration_ = 0;
    else if (state == 1) startResetTimer();
}

void WLXStandAloneDemoModeManager::startResetTimer() {
    const uint64_t generation = timerGeneration_ = nextGeneration_++;
    dispatch::Queue::main()->after(std::chrono::seconds(15), [generation] {
        auto m = sharedInstance();
        if (!m || m->timerGeneration_ != generation) return;  // cancelled or started again
        m->reloadData();
        m->navigateToDemoApplication();
    });
}

}  // namespace whirlex
