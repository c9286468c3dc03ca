/*
 * Launches the app in a fixed order, then turns later lifecycle calls into indicator changes,
 * notifications and saved state. The factories and the test hook sit in function-local statics
 * that the launch reads, so they have to be installed before it. The launch fills window_, chrome_
 * and launchHandler_, which the later methods work on. On the lockout and placeholder screens
 * chrome_ stays null, so the methods that use it test it first. Voice tasks are checked here and
 * end as calls on the chrome or its launch requests.
 */
#include "PeltoMaps/App/AppDelegate.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "PeltoMaps/App/MapsApp.h"
#include "PeltoMaps/Browsing/PeltoMapBrowsingModeController.h"
#include "PeltoMaps/Chrome/ChromeViewController.h"
#include "PeltoMaps/Foundation/MapsNotifications.h"
#include "PeltoMaps/Lists/PeltoHomeViewController.h"
#include "PeltoMaps/Navigation/CompanionNavigationManager.h"
#include "PeltoMaps/Navigation/PeltoNavMapViewController.h"
#include "PeltoMaps/PerfTests/PeltoScriptedTests.h"
#include "PeltoMaps/State/MapsSavedState.h"
#include "PeltoMaps/Theme/PeltoTheme.h"
#include "PeltoMaps/UI/PeltoLoadingIndicatorController.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/ui/Label.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

using kestros::scene::Application;

namespace {

// Built on first use, so a setter called during another file's static initialisation still finds a
// constructed object. It holds an empty function until set, which the launch tests for.
AppDelegate::ChromeFactory& chromeFactory() {
    static AppDelegate::ChromeFactory f;
    return f;
}
AppDelegate::ViewControllerFactory& lockoutFactory() {
    static AppDelegate::ViewControllerFactory f;
    return f;
}
std::function<void(AppDelegate&)> scriptedTestSetup() {
    return [](AppDelegate&) { doPostLaunchTestSetup(); };
}
// Starts out as the scripted tests' set-up, so a launch where nobody called the setter still runs
// that.
std::function<void(AppDelegate&)>& postLaunchTestSetup() {
    static std::function<void(AppDelegate&)> f = scriptedTestSetup();
    return f;
}

// The system's memory pressure reaches the app as its memory warning, which every cache of the app
// empties on: one watch per process, made at launch.
void watchMemoryPressure() {
    // Allocated once and never deleted, so no destructor touches the source at process exit; the
    // reset registered below empties the holder instead.
    static auto* watch = new std::shared_ptr<kestros::dispatch::MemoryStatusSource>;
    static std::once_flag once;
    // Registers the reset a single time, however often this function runs. The exchange leaves the
    // holder null, so a launch after a reset makes a new source.
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            if (auto source = std::exchange(*watch, nullptr)) source->cancel();
        });
    });
    // A repeated launch in the same process keeps the running source; a second one would post the
    // warning twice for one event.
    if (*watch) return;
    auto source = kestros::dispatch::MemoryStatusSource::create(
        kestros::dispatch::Queue::main(), kestros::dispatch::kMemoryWarning | kestros::dispatch::kMemoryCritical);
    // Warning and critical pressure end in the same notification; observers cannot tell the two
    // levels apart. The handler is set before resume(), so no event finds the source without one.
    source->setHandler([] {
        kestros::notify::NotificationCenter::defaultCenter().post(kMapsDidReceiveMemoryWarningNotification);
    });
    source->resume();
    *watch = std::move(source);
}

// The screen without a chrome: the app's name on black, so that a screenshot still shows whose
// screen it is.
class PlaceholderViewController : public kestros::ui::ViewController {
public:
    std::string className() const override { return "PeltoPlaceholderViewController"; }
    void loadView() override {
        auto bounds = kestros::ui::Screen::main().bounds();
        auto root = kestros::ui::View::create(bounds);
        root->setBackgroundColor(kestros::ui::Color::black());
        auto label = kestros::ui::Label::create(bounds, "Maps");
        label->setTextColor(PeltoTheme::peltoBlue());
        label->setFont(PeltoTheme::preferredFontForTextStyle(kPeltoTextStyleHeadline).font);
        label->setTextAlignment(kestros::ui::TextAlignment::Center);
        root->addSubview(label);
        setView(root);
    }
};

}  // namespace

void AppDelegate::setChromeFactory(ChromeFactory factory) { chromeFactory() = std::move(factory); }
void AppDelegate::setLockoutFactory(ViewControllerFactory factory) { lockoutFactory() = std::move(factory); }
void AppDelegate::setPostLaunchTestSetup(std::function<void(AppDelegate&)> setup) {
    postLaunchTestSetup() = setup ? std::move(setup) : scriptedTestSetup();
}

// One word is compared with three, so at most one of the flags gets set: "safe" gives safeLaunch
// alone. A missing key, a value that is no string or an unknown word leaves all three false, which
// is a plain launch.
PeltoLaunchKind AppDelegate::launchKindFrom(const kestros::plist::Value& launchOptions) {
    PeltoLaunchKind kind;
    if (const auto* k = launchOptions.get("PeltoLaunchKind"); k && k->isString()) {
        kind.voiceAssistantTask = k->stringValue() == "voiceTask";
        kind.safeLaunch = k->stringValue() == "safe";
        kind.testLaunch = k->stringValue() == "test";
    }
    // Read whatever the launch word was. Outside demo mode the program stays unset, and an unset
    // optional never equals the lockout program's number.
    if (kestros::prefs::getAppBooleanValue(kPeltoStoreDemoModeKey, kPeltoStoreDemoDomain))
        kind.storeDemoProgram = kestros::prefs::getAppIntegerValue(kPeltoStoreDemoProgramKey, kPeltoStoreDemoDomain);
    return kind;
}

bool AppDelegate::applicationDidFinishLaunching(Application& application, const kestros::plist::Value& launchOptions) {
    // First: whoever asks for the shared indicator from now on gets the app's own, which keeps
    // the screen lit while it shows.
    PeltoLoadingIndicatorController::installAsSharedInstance();
    watchMemoryPressure();
    CompanionNavigationManager::sharedInstance();  // connects to the phone's guidance at launch
    // A kind given through setLaunchKind replaces the whole reading: neither the options nor the
    // demo settings are looked at.
    if (!launchKindSet_) launchKind_ = launchKindFrom(launchOptions);
    // While the map service works the indicator shows (a cancel may come from another thread).
    std::weak_ptr<AppDelegate> weak = weak_from_this();
    // The hop to the main queue keeps networkActivityToken_, which has no lock, on one thread. The
    // handler holds the delegate weakly because the shared service may outlive it; a call that
    // comes too late finds no delegate and does nothing.
    kestros::maps::MapService::sharedService().setNetworkActivityHandler([weak](bool active) {
        kestros::dispatch::Queue::main()->async([weak, active] {
            if (auto self = weak.lock()) self->networkActivityChanged(active);
        });
    });

    window_ = kestros::ui::Window::create();
    // This path ends the launch early: no chrome, no launch handler, no restored state and no
    // voice task, but the test hook still runs.
    if (launchKind_.storeDemoProgram == kPeltoLockoutStoreDemoProgram) {
        auto& make = lockoutFactory();
        window_->setRootViewController(make ? make() : std::make_shared<PlaceholderViewController>());
        window_->makeKeyAndVisible();
        if (postLaunchTestSetup()) postLaunchTestSetup()(*this);
        return true;
    }

    // A factory that returns null is treated like no factory: both lead to the placeholder below.
    if (chromeFactory()) chrome_ = chromeFactory()();
    if (chrome_) {
        chrome_->setSearchContextDefaultsKeysPrefix(kPeltoSearchContextDefaultsKeysPrefix);
        // The home mode goes in before the state is restored and the launch options are handled,
        // so both find a chrome that already has a mode.
        chrome_->pushHomeMode();
        // Made only together with a chrome, hence the null test before handleLaunchOptions.
        launchHandler_ = std::make_shared<PeltoLaunchHandler>(chrome_->launchRequests());
        chrome_->precacheBrowseCategories(chrome_->newTraits());
        window_->setRootViewController(chrome_->viewController());
        // Held weakly, so statusBarKeyController() returns null once the controller is gone.
        statusBarKeyController_ = chrome_->navigationController();
    } else {
        KESTROS_LOG(kestros::log::kWarning, "AppDelegate: no root chrome; showing the placeholder screen");
        window_->setRootViewController(std::make_shared<PlaceholderViewController>());
    }
    window_->makeKeyAndVisible();
    // Runs with the window on screen but before the restore and the launch options, so the hook
    // sees the chrome as it was just built.
    if (postLaunchTestSetup()) postLaunchTestSetup()(*this);

    // Voice, safe and test launches keep the home mode pushed above. The restore has to come
    // before the launch handler, which otherwise would judge the home mode instead of the restored
    // top mode.
    const bool restore = !launchKind_.voiceAssistantTask && !launchKind_.safeLaunch && !launchKind_.testLaunch;
    if (chrome_ && restore) _restoreActivity();
    // Always: without options the handler centres the map on the wearer when the (restored) top
    // mode allows it.
    if (launchHandler_) launchHandler_->handleLaunchOptions(launchOptions);
    // Comes last, so the task acts on top of what the restore and the launch handler did. The flag
    // may come from setLaunchKind while the options hold no task, so the result is tested as well.
    if (launchKind_.voiceAssistantTask)
        if (auto task = PeltoLaunchHandler::veloraTaskFromOptions(launchOptions)) _handleVeloraTask(*task);
    (void)application;
    return true;
}

void AppDelegate::applicationDidBecomeActive(Application&) {
    PeltoLoadingIndicatorController::sharedController()->setSuppressed(false);
    kestros::notify::NotificationCenter::defaultCenter().post(kPeltoNavApplicationDidBecomeActiveNotification);
}

// Only suppresses the indicator: networkActivityToken_ is left alone, so work still running keeps
// its claim until applicationDidBecomeActive lifts the suppression.
void AppDelegate::applicationWillResignActive(Application&) {
    PeltoLoadingIndicatorController::sharedController()->setSuppressed(true);
    kestros::notify::NotificationCenter::defaultCenter().post(kMapsApplicationWillResignActiveNotification);
}

// Saves before posting, so the archive holds the state from before any observer reacts to the
// move.
void AppDelegate::applicationDidEnterBackground(Application&) {
    _archiveActivity();
    kestros::notify::NotificationCenter::defaultCenter().post(kPeltoApplicationDidEnterBackgroundNotification);
}

void AppDelegate::applicationWillEnterForeground(Application&) {
    kestros::notify::NotificationCenter::defaultCenter().post(kPeltoApplicationWillEnterForegroundNotification);
}

// The move to the background just before saved the state; nothing is left to do.
void AppDelegate::applicationWillTerminate(Application&) {}

void AppDelegate::applicationStatusBarTouchesEnded(Application&) {
    KESTROS_LOG(kestros::log::kInfo, "AppDelegate: status bar tapped");
    if (chrome_) chrome_->statusBarTapped();
}

bool AppDelegate::applicationRunTest(Application& application, const std::string& name, const kestros::plist::Value& options) {
    return runScriptedTest(application, name, options, window_);
}

// With no chrome or no activity nothing is written. A failed save is only logged, and the move to
// the background carries on.
void AppDelegate::_archiveActivity() {
    if (!chrome_) return;
    auto activity = chrome_->mapsActivity();
    if (!activity) return;
    if (auto saved = MapsSavedState::archiveActivity(*activity); !saved)
        KESTROS_LOG(kestros::log::kWarning, "AppDelegate: cannot save the app state: {}", saved.error().localizedDescription());
}

void AppDelegate::_restoreActivity() {
    if (!chrome_) return;
    chrome_->setMapsActivity(MapsSavedState::restoreActivity());
}

// Does not count: for true, true, false the first call takes a token, the second keeps it and the
// third releases it.
void AppDelegate::networkActivityChanged(bool active) {
    if (active && !networkActivityToken_)
        networkActivityToken_ = PeltoLoadingIndicatorController::sharedController()->beginShowingLoadingIndicator();
    else if (!active)
        networkActivityToken_.reset();
}

void AppDelegate::_handleVeloraTask(const PeltoVeloraTask& task) {
    if (!chrome_) return;
    switch (task.kind) {
        case PeltoVeloraTask::Kind::Search: {
            // size() counts bytes, not characters, so text outside ASCII reaches the limit sooner.
            if (task.query.empty() || task.query.size() > PeltoLaunchHandler::kMaxSearchQueryBytes) {
                KESTROS_LOG(kestros::log::kNotice, "AppDelegate: dropping a voice search without a usable query");
                return;
            }
            // The places the map shows now are the ones the wearer means; the search itself is the
            // coordinator's, with the map's focus kept where it is.
            auto items = chrome_->mapItemsForContext();
            // Only the first item decides the focus. If the list is empty, or that item is null or
            // has no coordinate, the focus stays as it was and the search still runs.
            if (!items.empty() && items.front() && items.front()->coordinate())
                chrome_->setCrownZoomFocusCoordinate(*items.front()->coordinate());
            if (auto requests = chrome_->launchRequests()) requests->search(task.query);
            return;
        }
        // Both kinds share the point check and are told apart in _openVeloraPointInMaps; a task
        // without a point ends here silently.
        case PeltoVeloraTask::Kind::MarkLocation:
        case PeltoVeloraTask::Kind::Directions:
            if (task.point) _openVeloraPointInMaps(*task.point, task);
            return;
    }
}

void AppDelegate::_openVeloraPointInMaps(const kestros::maps::Coordinate& point, const PeltoVeloraTask& task) {
    if (!chrome_) return;
    // NaN compares false with everything and would pass the range tests, so isfinite has to catch
    // it. The limits themselves are allowed: latitude 90 passes, 90.5 is dropped.
    if (!std::isfinite(point.latitude) || !std::isfinite(point.longitude) || std::fabs(point.latitude) > 90 ||
        std::fabs(point.longitude) > 180) {
        KESTROS_LOG(kestros::log::kNotice, "AppDelegate: dropping a voice task with a point off the map");
        return;
    }
    chrome_->setCrownZoomFocusCoordinate(point);
    if (task.kind == PeltoVeloraTask::Kind::Directions) {
        // The destination is built from the bare point with an empty dictionary, so it carries no
        // address details.
        chrome_->startNavigationTo(kestros::maps::MapItem::createWithPlacemark(point, kestros::plist::Value::dictionary({})),
                                   task.transportType);
    } else {
        chrome_->markLocation(point);
    }
}

// The delegate must be owned by a shared_ptr, as make_shared does here: the launch takes
// weak_from_this(), which would be empty otherwise, and network activity would never reach it.
void registerMapsAppClasses() {
    kestros::scene::registerApplicationClass(kMapsAppClassName, [] { return std::make_shared<MapsApp>(); });
    kestros::scene::registerApplicationDelegateClass(kAppDelegateClassName, [] { return std::make_shared<AppDelegate>(); });
}

}  // namespace peltomaps
