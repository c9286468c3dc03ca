/*
 * Holds the demo settings and passes on to the retail-demo host what the shell is showing. Both
 * classes are shared instances made on first use by one template. The settings are read once, in
 * the constructor, and change afterwards only through the setters. On the connection side,
 * notification observers and the direct calls alike end in send, which logs the text and hands the
 * event over.
 */
#include "Whirlex/Launch/WLXStoreDemoSupport.h"

#include <filesystem>
#include <mutex>

#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UI/TileNavigation/WLXUITileNavigationController.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/wlx/RetailDemoSupport.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using namespace kestros;

namespace {
// Each T gets its own static slot and mutex. The mutex is held while T is constructed, so T's
// constructor must not ask for its own shared instance.
template <class T>
std::shared_ptr<T> shared() {
    static auto* slot = [] {
        auto* s = new std::pair<std::mutex, std::shared_ptr<T>>;
        registerSingletonReset([s] {
            // Outlives the lock below, so the old instance is destroyed after the mutex is
            // released.
            std::shared_ptr<T> gone;
            std::lock_guard lock(s->first);
            gone.swap(s->second);
        });
        return s;
    }();
    std::lock_guard lock(slot->first);
    if (!slot->second) slot->second = std::make_shared<T>();
    return slot->second;
}

}  // namespace

// ---- support ------------------------------------------------------------------------------------

std::shared_ptr<WLXStoreDemoSupport> WLXStoreDemoSupport::sharedInstance() { return shared<WLXStoreDemoSupport>(); }

WLXStoreDemoSupport::WLXStoreDemoSupport() {
    prefs::UserDefaults d("com.quillon.demo-settings");
    auto program = d.objectForKey("FProgramNumber");
    // A missing value or one that is not a number counts as 0, which is no demo program; a string
    // "201" therefore does not switch the demo mode on.
    const int64_t n = program && program->isNumber() ? program->asInt64() : 0;
    runningInDemoMode_ = n == 5 || n == 7 || n == 201;
    // With an error code, exists does not throw on a file system error but answers false.
    std::error_code ec;
    hasDemoLoop_ = std::filesystem::exists(root::path("/var/mobile/Demo.mov"), ec);
    shouldRunPeltoDemo_ = d.boolForKey("ShouldRunPeltoDemo");
}

void WLXStoreDemoSupport::resetIconLayout() {
    // The locked pointer keeps the store alive for the length of the call.
    if (auto store = iconPositionsStore_.lock()) store->resetIconLayout();
}

// ---- connection ---------------------------------------------------------------------------------

std::shared_ptr<WLXStoreDemoConnection> WLXStoreDemoConnection::sharedConnection() {
    return shared<WLXStoreDemoConnection>();
}

WLXStoreDemoConnection::WLXStoreDemoConnection() {
    auto& nc = notify::NotificationCenter::defaultCenter();
    auto forward = [](const char* text) {
        // Captures the bare pointer, so forward may only be given text that lives as long as the
        // observer, such as the string literals below.
        return [text](const notify::Notification&) {
            if (auto c = sharedConnection()) c->send(std::string("WLXStoreDemoConnection will send message ") + text, text);
        };
    };
    // Each text is both the end of the log line and the event name, so changing one changes what
    // the host receives.
    tokens_.push_back(nc.addObserver(kWLXFaceLibraryPresentedNotification, nullptr, forward("enteringWatchFaceSwitcher")));
    tokens_.push_back(nc.addObserver(kWLXFaceLibraryDismissedNotification, nullptr, forward("leavingWachFaceSwitcher")));
    tokens_.push_back(nc.addObserver(kWLXFaceEditingBeganNotification, nullptr, forward("enteringWatchFaceCustomization")));
    tokens_.push_back(nc.addObserver(kWLXFaceEditingEndedNotification, nullptr, forward("leavingWatchFaceCustomization")));
}

WLXStoreDemoConnection::~WLXStoreDemoConnection() {
    for (auto& t : tokens_) notify::NotificationCenter::defaultCenter().removeObserver(t);
}

void WLXStoreDemoConnection::send(const std::string& logText, const std::string& event,
                                  const std::optional<std::string>& argument) {
    // An empty text leaves out only the log line; the event is still sent.
    if (!logText.empty()) WLXLOG(wlx::WLXLogCategory::kGeneral, 2, "{}", logText);
    retaildemo::RetailDemoConnection::sharedConnection().sendEvent(event, argument);
}

void WLXStoreDemoConnection::whirlexShowingAlert(const std::string& id) {
    // The log text and the event name differ: the host gets the name ending in a colon, with the
    // identifier as a separate argument.
    send("WLXStoreDemoConnection will send message gadrelDisplayingAlertWthID " + id, "whirlexShowingAlertWithID:", id);
}
void WLXStoreDemoConnection::whirlexShowingGlance(const std::string& id) {
    send("WLXStoreDemoConnection will send message gadrelDisplayingGlanceWithGlanceID " + id,
         "whirlexShowingGlanceWithID:", id);
}
void WLXStoreDemoConnection::whirlexLaunchingAppWithBundleID(const std::string& id) {
    send("WLXStoreDemoConnection will send message gadrelLaunchingAppWithBundleID " + id,
         "whirlexLaunchingAppWithBundleID:", id);
}
void WLXStoreDemoConnection::whirlexShowingAppLauncher() {
    send("WLXStoreDemoConnection will send message gadrelDisplayingWhirlexAppLauncher", "whirlexShowingAppLauncher");
}
void WLXStoreDemoConnection::whirlexShowingNotificationCenter() {
    send("WLXStoreDemoConnection will send message gadrelDisplayingWhirlexNotificationCenter",
         "whirlexShowingNotificationCenter");
}

void WLXStoreDemoConnection::whirlexShowingClock() {
    WLXLOG(wlx::WLXLogCategory::kGeneral, 2, "WLXStoreDemoConnection will send message gadrelDisplayingWhirlexClock");
    // The wearer brought the clock up: the host already knows.
    if (std::exchange(clockBeingShownInteractively_, false)) return;
    // The text is empty because the line was already logged above, before the flag was tested.
    send("", "whirlexShowingClock");
}

void WLXStoreDemoConnection::whirlexDidPushUIMode(const std::string& mode, const std::string& plugin, int64_t level) {
    WLXLOG(wlx::WLXLogCategory::kGeneral, 2, "whirlexDidPushUIMode:{} withUIPlugin:{} withUILevel:{}", mode, plugin, level);
    // Other modes are logged only. This path uses up the interactive flag just as a direct call
    // does.
    if (mode == wlx::WLXUIUsageMeteringClock) whirlexShowingClock();
}

void WLXStoreDemoConnection::demoMovieStoppedPlaying() {
    send("WLXStoreDemoConnection will send message screenSaverWasDismissed", "screenSaverWasDismissed");
    // The host is told at once, while the navigation waits in the main queue until the caller's
    // work is done. A request that yields no transaction is dropped.
    dispatch::Queue::main()->async([] {
        auto request = WLXNavigationRequest::navigationRequest(
            WLXNavigationLocationClockFace, true,
            plist::Value::dictionary({{WLXNavigationRequestCanRunDuringGuidelKey, plist::Value(true)}}));
        if (auto t = WLXNavigationHandler::sharedInstance()->transactionForHandlingNavigationRequest(request, nullptr))
            WLXNavigationHandler::executeOrAppendTransaction(t, "demoToClock - dismissal");
    });
}

}  // namespace whirlex
