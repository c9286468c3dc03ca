/*
 * Runs the workout app's life around the session: launch builds the window and root controller and
 * resumes or saves a recovered workout, and later calls react to session states, visibility
 * changes, voice tasks and named tests. The root controller reports state changes here, and each
 * report moves the backlight and background assertions, the recovery timer and the stored recovery
 * point together. Saving is a second path: will-save takes an assertion keyed by workout UUID,
 * did-save gives it up and on success clears the recovery point. Launch must come first, since it
 * makes the queue, window and controller that the other methods use. Deferred callbacks hold the
 * delegate weakly.
 */
#include "Stridelo/App/SRLStrideloDelegate.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>

#include "Stridelo/App/SRLAlertController.h"
#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/App/SRLSessionActivitySupportRequests.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/Setup/SRLSessionGoalConfigurationViewController.h"
#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "kestros/activity/UserActivity.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/PowerSource.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/fitness/EnergyUnitKeys.h"
#include "kestros/fitness/FitnessBundle.h"
#include "kestros/fitness/FitnessTracking.h"
#include "kestros/fitness/MetricColors.h"
#include "kestros/health/ActiveWorkout.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/Workout.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/qpc/Connection.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/AlertSheet.h"
#include "kestros/ui/AppOnWake.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/ScrollViewTesting.h"
#include "kestros/ui/SideBySideButtonsView.h"
#include "kestros/ui/StatusBarItem.h"
#include "kestros/wlx/LDSApplicationState.h"
#include "kestros/wlx/LDSApplicationStateNotifications.h"
#include "kestros/wlx/RetailDemoSupport.h"
#include "kestros/wlx/WLXSBacklightAssertion.h"
#include "kestros/wlx/WLXSBacklightServices.h"

namespace stridelo {
namespace {

namespace health = kestros::health;
using health::kHealthLogLevelDebug;
using health::kHealthLogLevelError;
using health::kHealthLogLevelInfo;
using namespace std::chrono_literals;

// The app's background assertion while it runs behind another screen.
constexpr uint32_t kAppBackgroundAssertionFlags = 3;
constexpr int64_t kAppBackgroundAssertionReason = 10004;
constexpr char kSaveAssertionName[] = "WorkoutBackgroundSave";
constexpr double kSaveAssertionTimeout = 180;
// Upper bound for a session that stays in the not-started state; once a session runs, the
// assertion is released 3 s after that change.
constexpr double kBacklightTimeout = 10;

// Guards defaultPlatformSlot. Like the two slots below it is a function-local static, built on
// first use, so it also works when called from another file's static initialiser.
std::mutex& defaultPlatformMutex() {
    static std::mutex m;
    return m;
}
// Empty until setDefaultPlatform is called; while it is empty, new delegates get
// SRLStrideloPlatform::defaults(). Read and write it under defaultPlatformMutex.
std::optional<SRLStrideloPlatform>& defaultPlatformSlot() {
    static std::optional<SRLStrideloPlatform> platform;
    return platform;
}
// Weak, so the slot does not keep the delegate alive: sharedDelegate() gives null once the last
// owner has let go.
std::weak_ptr<SRLStrideloDelegate>& sharedDelegateSlot() {
    static std::weak_ptr<SRLStrideloDelegate> delegate;
    return delegate;
}

// The cast truncates toward zero to the clock's own tick and checks no range, so the input must be
// finite and fit the duration type.
kestros::time::Duration seconds(double s) {
    return std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(s));
}

// Key of the save-assertion map. It is empty without an active workout or with a nil UUID, and the
// map's users refuse an empty key, so two workouts without identity cannot share an entry.
std::string workoutUUID(const SRLSessionActivity& activity) {
    const auto& workout = activity.activeWorkout();
    if (!workout || workout->uuid().isNil()) return {};
    return workout->uuid().string();
}

std::string textOf(const std::optional<kestros::Error>& error) {
    return error ? fmt::format("Error(domain={}, code={})", error->domain(), error->code()) : std::string("(null)");
}

// For the log: two types described as Run and Walk give "(Run, Walk)", and an empty list gives
// "()".
std::string typesText(const std::vector<std::shared_ptr<SRLSessionActivityType>>& types) {
    std::string out = "(";
    for (size_t i = 0; i < types.size(); ++i) out += (i ? ", " : "") + types[i]->description();
    return out + ")";
}

// The number stored under the key, when it is a finite number (a mistyped value counts as none).
std::optional<double> storedNumber(std::string_view key) {
    // NaN and infinity are refused because the result may serve as a recovery age limit: every age
    // is below positive infinity, and no comparison with NaN is true.
    auto value = kestros::prefs::UserDefaults::standard().objectForKey(key);
    if (!value || !value->isNumber()) return std::nullopt;
    const double n = value->asDouble();
    if (!std::isfinite(n)) return std::nullopt;
    return n;
}

}  // namespace

// ---- platform ----------------------------------------------------------------------------------

SRLStrideloPlatform SRLStrideloPlatform::defaults() {
    // The hooks below capture nothing from this frame, so they can be copied into a delegate and
    // outlive this object.
    SRLStrideloPlatform p;
    p.isFitnessTrackingEnabled = [] { return kestros::fitness::isFitnessTrackingEnabled(); };
    p.isStoreDemoMode = [] { return kestros::retaildemo::isStoreDemoMode(); };
    // _Exit ends the process at once: no destructors, no atexit handlers and no flushing of
    // buffered streams. Anything that must survive has to be stored before this hook is called.
    p.exitProcess = [](int status) { std::_Exit(status); };
    p.currentPosterHasEntitlement = [](const std::string& entitlement) {
        // The broker's word for who posted, and that program's installed entitlements.
        const int32_t poster = kestros::notify::currentPostPoster();
        // Without a valid process id there is nobody to look up, so the answer is no.
        if (poster <= 0) return false;
        // The start time goes along with the id because process ids are reused: a newcomer with
        // the same id must not be taken for the poster.
        const auto entitlements = kestros::qpc::entitlementsOfProcess(poster, kestros::notify::currentPostPosterStartTime());
        const auto* grant = entitlements.get(entitlement);
        // Present is not enough: the value must be a boolean and true, so another kind of value
        // under the key counts as no grant.
        return grant && grant->isBool() && grant->boolValue();
    };
    p.storeDemoNotificationName = []() -> kestros::Result<std::string> {
        // The library is loaded at run time, so the app has no link dependency on it. A failed
        // load or lookup comes back as an error, which startObservingSystemNotifications logs.
        auto library = kestros::bundle::loadLibrary(kestros::root::path(kSRLStoreDemoSupportLibraryPath));
        if (!library) return library.error();
        auto symbol = kestros::bundle::lookupFunction(*library, kSRLStoreDemoStartPlayingDemoMovieSymbol);
        if (!symbol) return symbol.error();
        // The symbol names a variable holding a C string pointer, so the address found is read
        // once more to reach the text. Both the address and the pointer behind it may be null.
        const char* const* name = static_cast<const char* const*>(*symbol);
        if (!name || !*name) return kestros::Error("SRLStoreDemo", 1, "the notification name is empty");
        // Copied into a string of its own, so the stored name does not depend on the library's
        // memory.
        return std::string(*name);
    };
    p.setBatteryMonitoringEnabled = [](bool on) { kestros::device::setBatteryMonitoringEnabled(on); };
    // The raw number matters: _currentBatteryStateAllowsRecovery compares it with 0 and 1, so a
    // change to the enum's values changes which workouts are resumed.
    p.batteryState = [] { return static_cast<int32_t>(kestros::device::batteryState()); };
    p.hasAllProfileCharacteristics = [] {
        // The wearer's profile as the health service keeps it (its preference domain).
        kestros::prefs::UserDefaults profile("com.quillon.health");
        // All four keys must be present; the first one missing ends the loop with no. Type and
        // value are not looked at.
        for (const char* key : {"BiologicalSex", "DateOfBirth", "Height", "BodyMass"})
            if (!profile.objectForKey(key)) return false;
        return true;
    };
    // This version calls done before it returns, so the wait in _needsActivitySetup ends at once.
    // A replacement may answer later, but then from another thread, because the waiting thread is
    // blocked.
    p.queryActivityCache = [](std::function<void(std::optional<double>)> done) {
        kestros::prefs::UserDefaults cache("com.quillon.health");
        auto goal = cache.objectForKey("ActivityCacheEnergyBurnedGoal");
        // A missing or mistyped goal is answered with an empty optional, not with silence: the
        // caller then decides that set-up is needed without waiting for the time limit.
        done(goal && goal->isNumber() ? std::optional<double>(goal->asDouble()) : std::nullopt);
    };
    p.canOpenURL = [](const std::string& url) {
        auto app = kestros::scene::Application::shared();
        return app && app->canOpenURL(url);
    };
    p.openURL = [](const std::string& url) {
        auto app = kestros::scene::Application::shared();
        if (!app) return;
        // The completion comes on a queue of the launch client; it only logs.
        app->openURL(url, [url](std::optional<kestros::Error> error) {
            // The url is captured by copy, as the caller's string may be gone when the completion
            // runs.
            if (error) KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Cannot open {}: {}", url, error->localizedDescription());
        });
    };
    p.applicationState = [](const std::string& bundle) { return kestros::wlx::LDSGetApplicationState(bundle); };
    p.makeRootController = [] { return SRLStrideloViewController::create(); };
    return p;
}

// Affects delegates made afterwards only; an existing one keeps the copy its constructor took.
void SRLStrideloDelegate::setDefaultPlatform(SRLStrideloPlatform platform) {
    std::lock_guard l(defaultPlatformMutex());
    defaultPlatformSlot() = std::move(platform);
}

static SRLStrideloPlatform currentDefaultPlatform() {
    // The copy is made while the lock is held, so a concurrent setDefaultPlatform cannot change
    // the hooks halfway through.
    std::lock_guard l(defaultPlatformMutex());
    return defaultPlatformSlot() ? *defaultPlatformSlot() : SRLStrideloPlatform::defaults();
}

// The factory in registerClasses takes this constructor, which is how a platform set with
// setDefaultPlatform reaches a delegate that the application itself creates.
SRLStrideloDelegate::SRLStrideloDelegate() : SRLStrideloDelegate(currentDefaultPlatform()) {}

SRLStrideloDelegate::SRLStrideloDelegate(SRLStrideloPlatform platform) : platform_(std::move(platform)) {
    // Any hook a test left out is the platform's.
    const SRLStrideloPlatform d = SRLStrideloPlatform::defaults();
    // Calling an empty std::function throws, so after these lines the hooks can be called without
    // a check. A hook added to the platform needs its own line here; servesAssistantTasks is not
    // filled in and stays as passed.
    if (!platform_.isFitnessTrackingEnabled) platform_.isFitnessTrackingEnabled = d.isFitnessTrackingEnabled;
    if (!platform_.isStoreDemoMode) platform_.isStoreDemoMode = d.isStoreDemoMode;
    if (!platform_.exitProcess) platform_.exitProcess = d.exitProcess;
    if (!platform_.currentPosterHasEntitlement) platform_.currentPosterHasEntitlement = d.currentPosterHasEntitlement;
    if (!platform_.storeDemoNotificationName) platform_.storeDemoNotificationName = d.storeDemoNotificationName;
    if (!platform_.setBatteryMonitoringEnabled) platform_.setBatteryMonitoringEnabled = d.setBatteryMonitoringEnabled;
    if (!platform_.batteryState) platform_.batteryState = d.batteryState;
    if (!platform_.hasAllProfileCharacteristics) platform_.hasAllProfileCharacteristics = d.hasAllProfileCharacteristics;
    if (!platform_.queryActivityCache) platform_.queryActivityCache = d.queryActivityCache;
    if (!platform_.canOpenURL) platform_.canOpenURL = d.canOpenURL;
    if (!platform_.openURL) platform_.openURL = d.openURL;
    if (!platform_.applicationState) platform_.applicationState = d.applicationState;
    if (!platform_.makeRootController) platform_.makeRootController = d.makeRootController;
}

SRLStrideloDelegate::~SRLStrideloDelegate() {
    *alive_ = false;
    if (taskReceiver_) taskReceiver_->cancel();
    // Observers are registered under this object's address. They must go before the memory does,
    // or a later object at the same address could be mistaken for the owner.
    stopMonitoringAppState();
    stopObservingSystemNotifications();
    // The main run loop was given this timer too, so dropping the member alone need not stop it.
    if (recoveryStoreTimer_) recoveryStoreTimer_->invalidate();
}

std::shared_ptr<SRLStrideloDelegate> SRLStrideloDelegate::sharedDelegate() { return sharedDelegateSlot().lock(); }

void SRLStrideloDelegate::registerClasses() {
    kestros::scene::registerApplicationClass(kSRLApplicationClassName,
                                             [] { return std::make_shared<kestros::scene::Application>(); });
    kestros::scene::registerApplicationDelegateClass(kSRLAppDelegateClassName, [] {
        auto delegate = std::make_shared<SRLStrideloDelegate>();
        // Filled at creation, so sharedDelegate() already answers before the launch call runs.
        sharedDelegateSlot() = delegate;
        return delegate;
    });
}

// Registration has to come first: applicationMain receives the two class names, not objects, and
// they must be known by then.
int SRLStrideloMain(int argc, char** argv, const kestros::scene::ApplicationMainOptions& options) {
    SRLStrideloDelegate::registerClasses();
    return kestros::scene::applicationMain(argc, argv, kSRLApplicationClassName, kSRLAppDelegateClassName, options);
}

// Made on first use and then kept for the delegate's life, so the flag, the point and the delayed
// summary all go through one store. The reference is to the member and must not outlive the
// delegate.
const std::shared_ptr<SRLSessionActivityRecoveryStore>& SRLStrideloDelegate::recoveryStore() {
    if (!recoveryStore_) recoveryStore_ = std::make_shared<SRLSessionActivityRecoveryStore>();
    return recoveryStore_;
}

// ---- launch ------------------------------------------------------------------------------------

bool SRLStrideloDelegate::applicationDidFinishLaunching(kestros::scene::Application& application,
                                                        const kestros::plist::Value& launchOptions) {
    kestros::metrics::tracePoint(kSRLTraceLaunchBegin);
    // Serial on purpose: becoming active queues becomeCurrent and resigning queues invalidate for
    // the same user activity, and the two must run in that order. The address in the label tells
    // the queues of several delegates apart.
    backgroundTaskQueue_ = kestros::dispatch::Queue::createSerial(
        fmt::format("com.quillon.Stridelo.SRLStrideloDelegate.{}.backgroundtasks", static_cast<const void*>(this)),
        kestros::dispatch::Queue::global(kestros::dispatch::Priority::Utility));
    saveTaskIdentifiersForActivities_.clear();
    application_ = application.weak_from_this();
    // A delegate built directly, without the registered factory, enters itself here. A live
    // delegate already in the slot is not replaced.
    if (sharedDelegateSlot().expired()) sharedDelegateSlot() = weak_from_this();

    // The window is up and black before the root controller exists; its content comes further
    // down, after the recovery decision.
    window_ = kestros::ui::Window::create();
    window_->setBackgroundColor(kestros::ui::Color::black());
    window_->makeKeyAndVisible();

    // The task the app was opened for; its answer goes back to the assistant.
    auto task = platform_.servesAssistantTasks
                    ? kestros::af::AFVeloraTask::fromLaunchOptions(launchOptions,
                                                                   kestros::af::AFVeloraTaskAnswerReporter(SRLAppBundleIdentifier()))
                    : kestros::af::AFVeloraTask::fromLaunchOptions(launchOptions);

    // On this branch no root controller is made and sessionViewController_ stays null. That is why
    // the methods that need the controller test it first, and why voice requests are answered with
    // the tracking-disabled error.
    if (!platform_.isFitnessTrackingEnabled()) {
        std::string appName;
        if (auto bundle = kestros::bundle::Bundle::main()) appName = bundle->localizedString("WORKOUT_TITLE");
        if (appName.empty()) appName = SRLLocalizedString("WORKOUT_TITLE");
        window_->setRootViewController(kestros::fitness::FitnessTrackingDisabledViewController::create(appName));
    } else {
        sessionViewController_ = platform_.makeRootController();
        // Set before anything is resumed or presented below, so that the first state change is
        // already reported to this delegate.
        sessionViewController_->setSessionDelegate(shared_from_this());
        // Counts as background until applicationDidBecomeActive says otherwise. A session that
        // starts running before then can still take its background assertion, which is refused in
        // the foreground.
        sessionViewController_->setRunningInBackground(true);

        // A launch for a task forces the save: the recovered workout is ended and stored instead
        // of resumed, so it does not stand in the way of the requested one.
        auto recoveryPoint = _recoverActivityIfNeededForceBackgroundSave(task != nullptr);
        auto delayed = recoveryStore()->workoutForDelayedSummary();
        // One of three first screens, in this order: a workout to resume, then the summary put off
        // earlier, then the activity list.
        if (recoveryPoint) {
            sessionViewController_->resumeWithRecoveredActivity(recoveryPoint->activity(), recoveryPoint->creationDate(),
                                                                recoveryPoint->screenLocked());
        } else if (delayed) {
            _presentDelayedSummaryWithWorkout(delayed);
        } else {
            sessionViewController_->presentActivityConfiguration();
        }
        window_->setRootViewController(sessionViewController_);
        _startRecoveryStoreTimer();
        // Comes after the root controller is in the window, because the alert is presented on that
        // controller. A resumed workout is not covered by the alert, and the test order also
        // spares it the wait that _needsActivitySetup may cause.
        if (!recoveryPoint && _needsActivitySetup()) _displayActivitySetupAlert();
    }

    startObservingSystemNotifications();
    startMonitoringAppState();
    // Tasks that come while the app runs.
    if (platform_.servesAssistantTasks && !taskReceiver_) {
        // The delegate owns the receiver, so a strong capture in its handler would keep both alive
        // for good.
        std::weak_ptr<SRLStrideloDelegate> weak = weak_from_this();
        std::weak_ptr<kestros::scene::Application> weakApp = application.weak_from_this();
        taskReceiver_ = kestros::af::AFVeloraTaskReceiver::listen(SRLAppBundleIdentifier(), [weak, weakApp](const kestros::af::AFVeloraTaskPtr& t) {
            auto self = weak.lock();
            auto app = weakApp.lock();
            if (self && app) self->_applicationHandleVeloraTask(*app, t);
        });
        if (!taskReceiver_) KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Cannot serve the assistant's tasks");
    }
    // A launch for a voice task carries it out once the app is up: after this turn of the main
    // queue, when the window shows the root controller.
    if (task) {
        std::weak_ptr<SRLStrideloDelegate> weak = weak_from_this();
        std::weak_ptr<kestros::scene::Application> weakApp = application.weak_from_this();
        // The task is held strongly until this block runs. If the delegate or the application is
        // gone by then, the task is failed here, so the assistant still gets an answer.
        kestros::dispatch::Queue::main()->async([weak, weakApp, task] {
            auto self = weak.lock();
            auto app = weakApp.lock();
            if (self && app) self->_applicationHandleVeloraTask(*app, task);
            else task->fail(kestros::af::AFStartWorkoutError(kestros::af::kAFStartWorkoutErrorCodeCannotStartWorkout));
        });
    }
    kestros::metrics::tracePoint(kSRLTraceLaunchEnd);
    return true;
}

void SRLStrideloDelegate::startObservingSystemNotifications() {
    // A second run would add each observer twice and handle each post twice; the flag also lets
    // the stop method be called at any time.
    if (observingSystemNotifications_) return;
    observingSystemNotifications_ = true;
    std::weak_ptr<SRLStrideloDelegate> weak = weak_from_this();
    auto& center = kestros::notify::SystemCenter::shared();
    // Any process can post a system-wide name: only the health service's post ends the app.
    center.addObserver(this, kSRLHealthPrivacyPreferencesChangedNotification, [weak](const std::string&) {
        // The poster is checked here, inside the handler, because the hook asks about the current
        // post. After the hop to the main queue that post is over.
        auto self = weak.lock();
        if (!self) return;
        if (!self->platform_.currentPosterHasEntitlement(kSRLHealthPrivacyPosterEntitlement)) {
            KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Ignoring privacy preferences change from an unentitled poster");
            return;
        }
        kestros::dispatch::Queue::main()->async([weak] {
            if (auto s = weak.lock()) s->_privacyPreferencesChanged();
        });
    });
    // Asked once, when observing starts. A later switch into or out of demo mode does not add or
    // remove the observer below.
    if (platform_.isStoreDemoMode()) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Running in Store Demo Mode");
        // The name stays after stopObservingSystemNotifications, so the library is not loaded
        // again on a restart. A failed load leaves it empty and is tried again the next time
        // observing starts.
        if (!storeDemoNotificationName_) {
            auto name = platform_.storeDemoNotificationName();
            if (name) {
                storeDemoNotificationName_ = *name;
            } else {
                // Without the library the demo cannot ask for its reset; the app runs on.
                KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Cannot load the store demo notification name: {}",
                                   name.error().localizedDescription());
            }
        }
        if (storeDemoNotificationName_) {
            center.addObserver(this, *storeDemoNotificationName_, [weak](const std::string&) {
                auto self = weak.lock();
                if (!self) return;
                if (!self->platform_.currentPosterHasEntitlement(kSRLStoreDemoPosterEntitlement)) {
                    KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Ignoring store demo notification from an unentitled poster");
                    return;
                }
                kestros::dispatch::Queue::main()->async([weak] {
                    if (auto s = weak.lock()) s->_storeDemoStartPlayingDemoMovie();
                });
            });
        }
    }
}

void SRLStrideloDelegate::stopObservingSystemNotifications() {
    if (!observingSystemNotifications_) return;
    observingSystemNotifications_ = false;
    kestros::notify::SystemCenter::shared().removeEveryObserver(this);
}

void SRLStrideloDelegate::_privacyPreferencesChanged() {
    KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Privacy preferences changed, killing app");
    // No recovery point is stored first: the next launch works from the last one that the timer or
    // a state change saved.
    platform_.exitProcess(0);
}

void SRLStrideloDelegate::_storeDemoStartPlayingDemoMovie() {
    if (!sessionViewController_) return;
    if (auto session = sessionViewController_->sessionActivity()) session->resetForVendrel();
}

// ---- crash recovery ----------------------------------------------------------------------------

std::shared_ptr<SRLSessionRecoveryPoint> SRLStrideloDelegate::_recoverActivityIfNeededForceBackgroundSave(bool forceBackgroundSave) {
    // Null has two meanings for the caller: there was nothing to recover, or the workout was
    // handed to saving, which goes on through activityWillSaveWorkout and activityDidSaveWorkout.
    // A returned point is one to resume.
    auto& store = recoveryStore();
    const auto date = store->recoveryPointDate();
    if (!store->hasActiveRecoveryPoint() || !date) return nullptr;
    auto point = store->recoveryPoint();
    if (!point || !point->activity()) return nullptr;
    auto activity = point->activity();
    // The absolute value covers a clock that was set back. A point dated 50 s ahead counts as 50 s
    // old, whereas an age of -50 would pass any positive limit.
    const double age = std::fabs(kestros::time::absoluteTime() - point->creationDate());
    double maximum = kSRLMaxRecoveryTimeInterval;
    // A test setting: the number stored.
    if (auto fake = storedNumber(kSRLFakeMaxRecoveryTimeIntervalKey)) maximum = *fake;
    const long state = static_cast<long>(activity->state());
    auto& defaults = kestros::prefs::UserDefaults::standard();
    const bool pendingSave = defaults.boolForKey(kSRLRecoveryPointPendingSaveKey);
    // All five conditions must hold to resume. With a stored limit of 600, an age of 599 may
    // resume and an age of 600 is saved. A pending save means an earlier launch has already ended
    // this workout, so it must not run on. The battery is asked last because the question switches
    // monitoring on and off.
    if (age < maximum && !forceBackgroundSave && !pendingSave && SRLSessionActivityStateIsInSession(activity->state()) &&
        _currentBatteryStateAllowsRecovery()) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Resuming recovered workout, state={}", state);
        return point;
    }
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Saving recovered workout, state={}", state);
    // The point stays offered until the save succeeded: a crash or failure on the way keeps the
    // workout for the next launch, which saves it again (the workout was ended here).
    if (auto s = defaults.setBool(true, kSRLRecoveryPointPendingSaveKey); !s)
        KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Cannot mark the recovery point for saving: {}", s.error().localizedDescription());
    store->_setHasActiveRecoveryPoint(true);
    // Set before the call below, so that the will-save and did-save calls arrive here. They hold
    // the background assertion and, after success, clear the point.
    activity->setSavingDelegate(std::static_pointer_cast<SRLSessionActivitySavingDelegate>(shared_from_this()));
    // The workout ends at the time of the point, not now. With a point from 10:00 and a launch at
    // 10:45, the 45 minutes in which the app was not recording are left out.
    activity->reattachEndAndSaveWorkoutWithEndDate(point->creationDate());
    return nullptr;
}

bool SRLStrideloDelegate::_currentBatteryStateAllowsRecovery() {
    // This stored setting skips the battery test altogether.
    if (kestros::prefs::UserDefaults::standard().boolForKey(kSRLShouldRecoverWorkoutsOnChargerKey)) return true;
    // Monitoring is on just around the read and goes off again right after it, so the order of
    // these calls matters.
    platform_.setBatteryMonitoringEnabled(true);
    const int32_t state = platform_.batteryState();
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Current battery state={}", static_cast<long>(state));
    platform_.setBatteryMonitoringEnabled(false);
    // The raw values 0 and 1 let the workout resume; with any other value it is ended and saved.
    return state == 0 || state == 1;
}

// ---- recovery points ---------------------------------------------------------------------------

void SRLStrideloDelegate::_storeRecoveryPointIfNeeded() {
    if (platform_.isStoreDemoMode() || !sessionViewController_) return;
    auto session = sessionViewController_->sessionActivity();
    if (!session) return;
    // A point is stored for a paused, running or ended session. Ended counts because its save is
    // not confirmed yet: until then the point is what the next launch can save from. In other
    // states a point stored earlier is left as it is.
    const auto state = session->state();
    if (state != SRLSessionActivityStatePaused && state != SRLSessionActivityStateRunning &&
        state != SRLSessionActivityStateEnded)
        return;
    KESTROS_HEALTH_LOG(kHealthLogLevelDebug, "[WRKT] Storing recovery point, state={}", static_cast<long>(state));
    // The point is a live workout's again (it replaces one waiting to be saved).
    (void)kestros::prefs::UserDefaults::standard().removeObject(kSRLRecoveryPointPendingSaveKey);
    // The lock state goes into the point and comes back through resumeWithRecoveredActivity, so a
    // workout locked at the crash is shown locked again.
    recoveryStore()->saveRecoveryPoint(
        SRLSessionRecoveryPoint::sessionRecoveryPointWithActivity(session, sessionViewController_->isScreenLocked()));
}

void SRLStrideloDelegate::_clearRecoveryPoint() {
    KESTROS_HEALTH_LOG(kHealthLogLevelDebug, "[WRKT] Clearing recovery point");
    // Point and pending-save mark go together. A mark left behind would make the next launch save
    // a later point that it could have resumed.
    recoveryStore()->clearRecoveryPoint();
    (void)kestros::prefs::UserDefaults::standard().removeObject(kSRLRecoveryPointPendingSaveKey);
}

void SRLStrideloDelegate::_startRecoveryStoreTimer() {
    // Launch and each change to running call this; the check keeps a single timer and leaves its
    // rhythm alone.
    if (recoveryStoreTimer_) return;
    std::weak_ptr<SRLStrideloDelegate> weak = weak_from_this();
    // The first shot comes a whole interval after the start. The state-change handler does not
    // rely on it and stores a point itself right after starting the timer.
    recoveryStoreTimer_ = kestros::runloop::Timer::create(seconds(kSRLRecoveryStoreInterval), seconds(kSRLRecoveryStoreInterval),
                                                          [weak](kestros::runloop::Timer&) {
                                                              if (auto self = weak.lock()) self->_storeRecoveryPointIfNeeded();
                                                          });
    kestros::runloop::RunLoop::main()->addTimer(recoveryStoreTimer_, kestros::runloop::kCommonModes);
}

void SRLStrideloDelegate::_stopRecoveryStoreTimer() {
    if (!recoveryStoreTimer_) return;
    recoveryStoreTimer_->invalidate();
    // The pointer is cleared as well, because _startRecoveryStoreTimer takes a non-null pointer
    // for a running timer and would not make a new one.
    recoveryStoreTimer_.reset();
}

// ---- session state -----------------------------------------------------------------------------

void SRLStrideloDelegate::strideloViewControllerDidChangeStateForActivity(SRLStrideloViewController&,
                                                                          const std::shared_ptr<SRLSessionActivity>& activity) {
    // Without an activity there is no state to act on, so neither assertions nor the stored point
    // change.
    if (!activity) return;
    const auto state = activity->state();
    switch (state) {
        case SRLSessionActivityStateNotStarted:
            _takeBacklightAssertion();
            break;
        case SRLSessionActivityStatePaused:
        case SRLSessionActivityStateEnded:
            // A paused or ended session is not stored at intervals. The store call after the
            // switch writes a point with this state, and the timer starts again with the next
            // change to running.
            _stopRecoveryStoreTimer();
            _invalidateBackgroundAssertionIfNeeded();
            break;
        case SRLSessionActivityStateRunning: {
            // Takes effect just when the app is already behind another screen; otherwise
            // applicationWillResignActive makes the same call later.
            _obtainBackgroundAssertionIfNeeded();
            std::weak_ptr<SRLStrideloDelegate> weak = weak_from_this();
            kestros::dispatch::Queue::main()->after(3s, [weak] {
                if (auto self = weak.lock()) self->_releaseBacklightAssertion();
            });
            _startRecoveryStoreTimer();
            break;
        }
        default:
            break;
    }
    // Placed after the switch and outside it, so the change that stopped the timer still gets its
    // own point.
    _storeRecoveryPointIfNeeded();
    auto& onWake = kestros::ui::VUKAppOnWake::shared();
    // The wake registration lasts from the first reported state other than ended until the ended
    // one, so a pause keeps it. The stored identifier prevents both a second registration and a
    // second end.
    if (state == SRLSessionActivityStateEnded) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Session reported to be in non-active state");
        if (appOnWakeIdentifier_) {
            KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Unregistering for appOnWake with identifier {}", *appOnWakeIdentifier_);
            onWake.endAppOnWake(*appOnWakeIdentifier_);
            appOnWakeIdentifier_.reset();
        }
    } else if (!appOnWakeIdentifier_) {
        appOnWakeIdentifier_ = onWake.registerAppOnWake();
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Registered for appOnWake with identifier {}", *appOnWakeIdentifier_);
    }
    if (auto item = kestros::ui::VUKApplicationStatusBar::shared().currentItem()) {
        // The status bar's time is hidden while the state counts as in session and shown again by
        // the report that leaves it.
        item->setTimeHidden(SRLSessionActivityStateIsInSession(state));
        item->commitChanges(true);
    }
}

void SRLStrideloDelegate::strideloViewControllerDidChangeScreenToLocked(SRLStrideloViewController&, bool) {
    KESTROS_HEALTH_LOG(kHealthLogLevelDebug, "[WRKT] Session UI locked state changed - triggering new recovery point");
    // The lock flag is part of the point, so waiting for the timer could bring a workout back with
    // the old lock state. The new value is read from the controller, which is why the parameter
    // has no name.
    _storeRecoveryPointIfNeeded();
}

void SRLStrideloDelegate::strideloViewControllerDelaySummaryForWorkout(SRLStrideloViewController&,
                                                                       const std::shared_ptr<health::Workout>& workout) {
    if (!workout) return;
    // Two records for two cases: the flag shows the summary at the next activation of this
    // process, and the stored workout lets the next launch show it if the process ends first.
    shouldPresentSummaryWhenActive_ = true;
    recoveryStore()->saveWorkoutForDelayedSummary(workout);
}

void SRLStrideloDelegate::_presentDelayedSummaryWithWorkout(const std::shared_ptr<health::Workout>& workout) {
    // Cleared before presenting, so a further activation does not present the same summary again.
    shouldPresentSummaryWhenActive_ = false;
    if (sessionViewController_) sessionViewController_->presentSummaryViewControllerWithWorkout(workout, true);
}

// ---- backlight ---------------------------------------------------------------------------------

void SRLStrideloDelegate::_takeBacklightAssertion() {
    // One assertion at a time: while one is held, a repeated report of the not-started state
    // tickles it instead of making a second.
    if (backlightAssertion_) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Tickling backlight assertion");
        backlightAssertion_->tickle();
        return;
    }
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Creating new backlight assertion");
    std::weak_ptr<SRLStrideloDelegate> weak = weak_from_this();
    backlightAssertion_ = kestros::wlx::WLXSBacklightAssertion::create(
        "com.quillon.Stridelo", kestros::wlx::kWLXSMainDisplayBacklight, true, true, true, kBacklightTimeout, [weak] {
            KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Backlight assertion timed out");
            // Clearing the member makes the next request create a new assertion instead of
            // tickling one that has timed out.
            if (auto self = weak.lock()) self->backlightAssertion_.reset();
        });
}

void SRLStrideloDelegate::_releaseBacklightAssertion() {
    if (!backlightAssertion_) return;
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Releasing backlight assertion");
    // Dropping the last reference ends the assertion.
    backlightAssertion_.reset();
}

// ---- background assertions ---------------------------------------------------------------------

void SRLStrideloDelegate::_obtainBackgroundAssertionIfNeeded() {
    // Called both on the change to running and when the app resigns active, since either may come
    // second. Whichever comes first finds a condition unmet and leaves without taking anything.
    if (!sessionViewController_ || !sessionViewController_->isRunningInBackground()) return;
    auto session = sessionViewController_->sessionActivity();
    if (!session || !session->needsBackgroundAssertion()) return;
    const std::string bundle = SRLAppBundleIdentifier();
    bool acquired = false;
    // An assertion can come back while acquired is still false. It is kept all the same; the flag
    // decides just whether the log says it was obtained.
    auto assertion = SRLAcquireProcessAssertion(kAppBackgroundAssertionFlags, kAppBackgroundAssertionReason, bundle,
                                                "[WRKT] Failed to acquire background assertion",
                                                "[WRKT] Background assertion init failed to complete in time", &acquired);
    if (!assertion) return;
    assertion->setInvalidationHandler(
        [] { KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Background assertion was invalidated while in background"); });
    // The new assertion is in hand before the old one is given up, so the app is not left without
    // one in between.
    if (backgroundAssertion_ && backgroundAssertion_ != assertion) backgroundAssertion_->invalidate();
    backgroundAssertion_ = assertion;
    if (acquired)
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Obtained background assertion {}", SRLDescribeProcessAssertion(assertion));
}

void SRLStrideloDelegate::_invalidateBackgroundAssertionIfNeeded() {
    if (!backgroundAssertion_) return;
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Invalidating background assertion {}",
                       SRLDescribeProcessAssertion(backgroundAssertion_));
    // The member is emptied before invalidate(), so code called back from there finds no assertion
    // held.
    auto assertion = std::move(backgroundAssertion_);
    backgroundAssertion_.reset();
    // The handler reports an unexpected loss as an error; it is taken off first because this end
    // is intended.
    assertion->setInvalidationHandler(nullptr);
    assertion->invalidate();
}

void SRLStrideloDelegate::_grabAssertionForTaskOfType(int64_t type, SRLSessionActivity& activity, const std::string& name,
                                                      double timeout) {
    std::weak_ptr<SRLStrideloDelegate> weak = weak_from_this();
    // Copied now, because the expiry handler may run when the activity is gone. With the text
    // alone it can still find the entry in the map.
    const std::string uuid = workoutUUID(activity);
    auto assertion = SRLSessionBackgroundAssertion::assertionWithName(name, timeout, [weak, uuid, type] {
        if (auto self = weak.lock()) self->_invalidateBackgroundAssertionForWorkoutUUID(uuid, type);
    });
    _setBackgroundAssertion(assertion, activity, type);
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Created background assertion {} with name {}, task type {}",
                       assertion->description(), name, static_cast<long>(type));
}

void SRLStrideloDelegate::_setBackgroundAssertion(SRLSessionBackgroundAssertionPtr assertion, SRLSessionActivity& activity,
                                                  int64_t type) {
    // The map serves the save type alone. Another type would need its own storage here and its own
    // branch in _invalidateBackgroundAssertionForWorkoutUUID.
    if (type != kSRLBackgroundTaskTypeSave) return;
    const std::string uuid = workoutUUID(activity);
    if (uuid.empty()) {
        KESTROS_HEALTH_LOG(kHealthLogLevelError,
                           "[WRKT] Trying to grab task completion for workout with nil UUID, please file a vorrel!");
        return;
    }
    auto held = saveTaskIdentifiersForActivities_.find(uuid);
    if (held != saveTaskIdentifiersForActivities_.end() && held->second) {
        KESTROS_HEALTH_LOG(kHealthLogLevelError,
                           "[WRKT] Attempting to store assertion for task type {} - but assertion {} already taken (will be invalidated)",
                           static_cast<long>(type), held->second->description());
        // At most one assertion per workout: when will-save comes twice for a UUID, the older one
        // is ended here and then overwritten, so the single did-save that follows leaves nothing
        // held.
        held->second->invalidate();
    }
    saveTaskIdentifiersForActivities_[uuid] = std::move(assertion);
}

void SRLStrideloDelegate::_invalidateBackgroundAssertionForActivity(SRLSessionActivity& activity, int64_t type) {
    _invalidateBackgroundAssertionForWorkoutUUID(workoutUUID(activity), type);
}

void SRLStrideloDelegate::_invalidateBackgroundAssertionForWorkoutUUID(const std::string& uuid, int64_t type) {
    if (type != kSRLBackgroundTaskTypeSave || uuid.empty()) return;
    auto held = saveTaskIdentifiersForActivities_.find(uuid);
    if (held == saveTaskIdentifiersForActivities_.end()) return;
    // Taken out of the map before invalidate(), so a call that comes back in for the same UUID
    // finds nothing. Expiry and did-save may come in either order for the same reason: the first
    // removes the entry and the second returns early.
    auto assertion = std::move(held->second);
    saveTaskIdentifiersForActivities_.erase(held);
    if (assertion) assertion->invalidate();
}

// ---- saving ------------------------------------------------------------------------------------

void SRLStrideloDelegate::activityWillSaveWorkout(SRLSessionActivity& activity, const std::shared_ptr<health::ActiveWorkout>&) {
    // Held until activityDidSaveWorkout, activityDidDiscardWorkout or the time limit, whichever
    // comes first.
    _grabAssertionForTaskOfType(kSRLBackgroundTaskTypeSave, activity, kSaveAssertionName, kSaveAssertionTimeout);
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Grabbed assertion for background save");
    // The last workout and its count wait for the save's answer: a failed save is neither.
}

void SRLStrideloDelegate::activityDidSaveWorkout(SRLSessionActivity& activity, const std::shared_ptr<health::ActiveWorkout>& workout,
                                                 bool success) {
    // Given up on failure too, since the attempt is over; another attempt takes a new one through
    // activityWillSaveWorkout.
    _invalidateBackgroundAssertionForActivity(activity, kSRLBackgroundTaskTypeSave);
    if (!success) {
        // The recovery point stays, so the next launch saves the workout again.
        KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Workout save failed, keeping recovery point");
        auto notice = SRLSessionInteractionAlertView::initWithTitle(SRLLocalizedString("WORKOUT_SAVE_FAILED_TITLE"),
                                                                    SRLLocalizedString("WORKOUT_SAVE_FAILED_MESSAGE"));
        SRLAlertController::initWithAlertView(notice)->showForDuration(3.0);
        return;
    }
    _clearRecoveryPoint();
    // A success without a workout object still clears the point above, but leaves nothing to cache
    // or count.
    if (!workout) return;
    // The controller's own store is preferred, so the cached last workout reaches the instance
    // that the controller hands out. A new store steps in when there is no controller or it has
    // none.
    auto goalStore = sessionViewController_ ? sessionViewController_->goalStore() : nullptr;
    if (!goalStore) goalStore = std::make_shared<SRLSmartGoalStore>();
    goalStore->setCachedLastWorkout(workout);
    const std::string uuid = workout->uuid().string();
    // A success reported twice for one workout refreshes the cached workout but is counted once;
    // the count feeds on UUIDs, not on object identity.
    if (std::find(countedWorkoutUUIDs_.begin(), countedWorkoutUUIDs_.end(), uuid) == countedWorkoutUUIDs_.end()) {
        // New entries go to the back, so the front one is the oldest: the 65th entry pushes out
        // the first and 64 remain.
        countedWorkoutUUIDs_.push_back(uuid);
        // Bounded: only the last few saves can come again.
        if (countedWorkoutUUIDs_.size() > 64) countedWorkoutUUIDs_.erase(countedWorkoutUUIDs_.begin());
        goalStore->registerWorkoutOccurence(workout);
    }
}

// Ends like a successful save, but without touching the goal store: a discarded workout must
// neither come back at the next launch nor count as the last one.
void SRLStrideloDelegate::activityDidDiscardWorkout(SRLSessionActivity& activity, const std::shared_ptr<health::ActiveWorkout>&) {
    _invalidateBackgroundAssertionForActivity(activity, kSRLBackgroundTaskTypeSave);
    _clearRecoveryPoint();
}

// ---- activity set-up ---------------------------------------------------------------------------

bool SRLStrideloDelegate::_needsActivitySetup() {
    // Three tests, the quick ones first: the stored mark, the profile, then the activity cache. A
    // complete profile or a goal sets the mark, so later calls return here. A timeout does not set
    // it, so the next call asks again.
    auto& defaults = kestros::prefs::UserDefaults::standard();
    if (defaults.boolForKey(kSRLActivitySetupCompletedKey)) return false;
    if (platform_.hasAllProfileCharacteristics()) {
        defaults.setBool(true, kSRLActivitySetupCompletedKey);
        return false;
    }
    // The cache's answer may never come: the wait is bounded, and no answer means no set-up.
    struct Answer {
        std::mutex m;
        // The outer optional says whether an answer came, the inner one whether it held a goal. An
        // answer without a goal is thus told apart from no answer yet.
        std::optional<std::optional<double>> goal;
        kestros::dispatch::Semaphore done{0};
    };
    // Shared with the callback, because a late answer may arrive after the wait has given up and
    // this frame is gone.
    auto answer = std::make_shared<Answer>();
    platform_.queryActivityCache([answer](std::optional<double> goal) {
        {
            std::lock_guard l(answer->m);
            // The first answer counts; a repeated one is dropped and does not signal again.
            if (answer->goal) return;
            answer->goal = goal;
        }
        // Signalled after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        answer->done.signal();
    });
    // Blocks the calling thread up to the limit. An answer that needs this thread's own run loop
    // cannot arrive during the wait and would end as a timeout.
    if (!answer->done.wait(seconds(kSRLActivityCacheWaitSeconds))) {
        KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Activity cache query did not answer in time");
        return false;
    }
    std::optional<double> goal;
    {
        std::lock_guard l(answer->m);
        // The answer is certain to be there: the signal that ended the wait comes after the
        // assignment.
        goal = *answer->goal;
    }
    // A goal of 500 finishes set-up for good; a goal of 0 is treated like none and leads to the
    // alert.
    if (goal && *goal != 0) {
        defaults.setBool(true, kSRLActivitySetupCompletedKey);
        return false;
    }
    return true;
}

void SRLStrideloDelegate::_displayActivitySetupAlert() {
    if (presentedActivityAlertController_ || !sessionViewController_) return;
    // Showing the alert again takes back an earlier skip, so the wearer's new choice decides.
    didSkipActivitySetup_ = false;
    const std::string message = SRLLocalizedString(kestros::fitness::energyUnitKeyForKey("ACTIVITY_SETUP_ALERT_MESSAGE"));
    auto sheet = kestros::ui::VUKSideBySideButtonsAlertSheet::create(std::nullopt, message);
    std::weak_ptr<SRLStrideloDelegate> weak = weak_from_this();
    auto buttons = kestros::ui::VUKSideBySideButtonsView::create(window_ ? window_->bounds().size.width : 0);
    buttons->setPrimaryTitle(SRLLocalizedString("ACTIVITY_SETUP_ALERT_OK"));
    if (auto colors = kestros::fitness::MetricColors::keyMetricColors()) buttons->setPrimaryColor(colors->nonGradientTextColor);
    buttons->setSecondaryTitle(SRLLocalizedString("ACTIVITY_SETUP_ALERT_SKIP"));
    // The delegate holds the sheet, the sheet its buttons, and the buttons these actions; a strong
    // capture would close that circle.
    buttons->setPrimaryAction([weak] {
        if (auto self = weak.lock()) self->_activitySetupAlertPrimaryAction();
    });
    buttons->setSecondaryAction([weak] {
        if (auto self = weak.lock()) self->_activitySetupAlertSecondaryAction();
    });
    sheet->setButtonsView(buttons);
    // The non-null pointer stands for an open alert: it stops a second one, makes voice requests
    // wait, and lets applicationWillEnterForeground close the sheet once set-up is done.
    presentedActivityAlertController_ = sheet;
    sessionViewController_->presentViewController(sheet, true);
}

void SRLStrideloDelegate::_activitySetupAlertPrimaryAction() {
    auto sheet = std::move(presentedActivityAlertController_);
    presentedActivityAlertController_.reset();
    // The wearer chose to set up, so a waiting voice request is dropped and does not start a
    // workout later.
    pendingStartWorkoutRequest_.reset();
    std::weak_ptr<SRLStrideloDelegate> weak = weak_from_this();
    auto opened = [weak] {
        auto self = weak.lock();
        if (self && self->platform_.canOpenURL(kSRLActivitySetupURL)) self->platform_.openURL(kSRLActivitySetupURL);
    };
    // The URL is opened from the dismissal's completion, so the sheet is gone before another app
    // comes forward.
    if (sheet) sheet->dismissViewController(false, opened);
    else opened();
}

void SRLStrideloDelegate::_activitySetupAlertSecondaryAction() {
    auto sheet = std::move(presentedActivityAlertController_);
    presentedActivityAlertController_.reset();
    if (sheet) sheet->dismissViewController(true);
    // Must be set before the waiting request is handled. With the flag still false, that call
    // could find set-up needed and put up the alert again. Clearing the sheet pointer above
    // matters likewise: while it is set, requests are put back to wait.
    didSkipActivitySetup_ = true;
    if (pendingStartWorkoutRequest_) {
        // Moved out and cleared first, because the call below may store a request itself. Its
        // result is ignored, as the task behind this request was already answered with the
        // set-up-needed error.
        auto request = std::move(*pendingStartWorkoutRequest_);
        pendingStartWorkoutRequest_.reset();
        (void)_handleVeloraStartWorkoutRequest(request);
    }
}

// ---- voice assistant ---------------------------------------------------------------------------

void SRLStrideloDelegate::_applicationHandleVeloraTask(kestros::scene::Application&, const kestros::af::AFVeloraTaskPtr& task) {
    if (!task) return;
    auto request = task->startWorkoutRequest();
    if (!request) {
        // A task the app does not carry out is told so, never left waiting.
        KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Unsupported VeloraTask request {}", task->requestClass());
        task->fail(kestros::af::AFStartWorkoutError(kestros::af::kAFStartWorkoutErrorCodeCannotStartWorkout,
                                                    "The workout app carries out start-workout requests only"));
        return;
    }
    auto error = _handleVeloraStartWorkoutRequest(*request);
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Handled VeloraTask with error: {}", textOf(error));
    // A request the app understands gets one answer here, an error or a success. Success means the
    // start or the choice list was set going, not that a workout is already running.
    if (error) task->fail(*error);
    else task->completeWithResponse(kestros::af::AFVeloraRequestSucceededResponse());
}

std::optional<kestros::Error> SRLStrideloDelegate::_handleVeloraStartWorkoutRequest(const kestros::af::AFStartWorkoutRequest& request) {
    using namespace kestros::af;
    // Tracking is asked again for each request, so a switch made after launch is respected.
    if (!platform_.isFitnessTrackingEnabled() || !sessionViewController_)
        return AFStartWorkoutError(kAFStartWorkoutErrorCodeFitnessTrackingDisabled);
    // The alert is passed over when the request says so, when the wearer skipped it earlier, or
    // when set-up is not needed. The last test may block and is therefore asked last.
    if (!request.skipActivitySetup() && !didSkipActivitySetup_ && _needsActivitySetup()) _displayActivitySetupAlert();
    // Also true when the alert was already up from launch. The slot holds one request, so a newer
    // one replaces it; the skip button then carries it out, while this caller is told that set-up
    // is needed.
    if (presentedActivityAlertController_) {
        pendingStartWorkoutRequest_ = request;
        return AFStartWorkoutError(kAFStartWorkoutErrorCodeActivitySetupNeeded);
    }
    const uint32_t activityType = srl_activityTypeIdentifier(request);
    int32_t locationType = srl_locationType(request);
    const uint32_t goalType = srl_goalType(request);
    const auto goalValue = srl_goalValue(request, activityType);
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo,
                       "[WRKT] Velora request to start workout activityType={}, locationType={}, goalType={}, goalQuantity={}",
                       static_cast<unsigned long>(activityType), static_cast<unsigned long>(locationType),
                       static_cast<unsigned long>(goalType),
                       request.workoutGoalQuantity()
                           ? fmt::format("{} {}", request.workoutGoalQuantity()->value, request.workoutGoalQuantity()->unit)
                           : std::string("(null)"));
    // Checked before resetForVeloraStartWorkout, so a request with a bad quantity leaves the
    // present screen as it is.
    if (!goalValue.valid) return AFStartWorkoutError(kAFStartWorkoutErrorCodeInvalidWorkout, "Invalid goal quantity");
    auto goal = SRLSessionActivityGoal::goalWithGoalTypeIdentifier(goalType, goalValue.value);
    // Location type 1 is not used as it stands: the goal store infers one for the activity, and
    // the possible types below are looked up with the inferred value.
    if (locationType == 1) {
        auto store = sessionViewController_->goalStore();
        if (!store) store = std::make_shared<SRLSmartGoalStore>();
        locationType = store->inferLocationTypeForActivityTypeIdentifier(activityType);
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Velora request, inferred locationType={}",
                           static_cast<unsigned long>(locationType));
    }
    auto types = SRLSessionActivityType::possibleActivityTypesForIdentifier(activityType, locationType);
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Velora request, possible types: {}", typesText(types));
    sessionViewController_->resetForVeloraStartWorkout();
    if (types.empty()) return AFStartWorkoutError(kAFStartWorkoutErrorCodeUnknown);
    // A single candidate starts at once. With several, the wearer picks from a list reduced to
    // them, and the goal travels along for the picked one.
    if (types.size() == 1) sessionViewController_->startWorkoutFromVeloraWithActivityType(types.front(), goal);
    else sessionViewController_->presentActivityConfigurationWithReducedActivityTypes(types, goal);
    return std::nullopt;
}

bool SRLStrideloDelegate::applicationOpenURL(kestros::scene::Application&, const std::string&, const kestros::plist::Value&) {
    return false;
}

// ---- visibility --------------------------------------------------------------------------------

void SRLStrideloDelegate::startMonitoringAppState() {
    if (monitoringAppState_) return;
    monitoringAppState_ = true;
    const std::string bundle = SRLAppBundleIdentifier();
    // Read before the observer is added, so a first notification that repeats the present state is
    // recognised and dropped.
    appState_ = static_cast<uint32_t>(platform_.applicationState(bundle));
    std::weak_ptr<SRLStrideloDelegate> weak = weak_from_this();
    kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kestros::wlx::kLDSApplicationStateChangedNotification, nullptr,
        [weak](const kestros::notify::Notification& n) {
            auto self = weak.lock();
            if (!self) return;
            const auto* id = n.userInfo.get(kestros::wlx::kLDSApplicationStateBundleIdentifierKey);
            const auto* state = n.userInfo.get(kestros::wlx::kLDSApplicationStateValueKey);
            // The payload is loosely typed, so a missing or mistyped entry drops the whole
            // notification instead of passing a made-up state on.
            if (!id || !id->isString() || !state || !state->isNumber()) return;
            const int64_t value = state->asInt64();
            // The range is checked before the cast, which would wrap: 4294967296 would become 0
            // and pass for a real state.
            if (value < 0 || value > UINT32_MAX) return;
            self->_applicationStateChanged(id->stringValue(), static_cast<uint32_t>(value));
        },
        this);
    // Begun after the observer is in place, so an early notification is not lost. The flag pairs
    // this call with a single end call in stopMonitoringAppState.
    kestros::wlx::LDSBeginGeneratingApplicationStateNotifications();
}

void SRLStrideloDelegate::stopMonitoringAppState() {
    if (!monitoringAppState_) return;
    monitoringAppState_ = false;
    kestros::wlx::LDSEndGeneratingApplicationStateNotifications();
    kestros::notify::NotificationCenter::defaultCenter().removeObservers(this);
}

void SRLStrideloDelegate::_applicationStateChanged(const std::string& bundleIdentifier, uint32_t state) {
    // Notifications name their app, and those for other apps are ignored. A repeated state is
    // dropped too, but a move from 4 to 32 is a change and posts the suspend notification again.
    if (bundleIdentifier != SRLAppBundleIdentifier() || state == appState_) return;
    appState_ = state;
    if (state == 8) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Sending resume animations notification");
        kestros::notify::NotificationCenter::defaultCenter().post(kestros::fitness::kResumeAnimationsNotification);
    } else if (state == 2 || state == 4 || state == 32) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Sending suspend animations notification");
        kestros::notify::NotificationCenter::defaultCenter().post(kestros::fitness::kSuspendAnimationsNotification);
        // Suspended: the root controller ends what must not outlive the suspension.
        if (state == 2) kestros::notify::NotificationCenter::defaultCenter().post(kSRLApplicationSuspendedNotification);
    }
}

void SRLStrideloDelegate::applicationWillResignActive(kestros::scene::Application&) {
    // Must precede the next call, which returns at once while the controller still counts as being
    // in the foreground.
    if (sessionViewController_) sessionViewController_->setRunningInBackground(true);
    _obtainBackgroundAssertionIfNeeded();
    if (backgroundTaskQueue_) {
        // The member is emptied here and the queued block keeps the activity alive until it has
        // been invalidated. On the serial queue this runs after the becomeCurrent of the same
        // activity.
        auto activity = std::move(userActivity_);
        userActivity_.reset();
        if (activity) backgroundTaskQueue_->async([activity] { activity->invalidate(); });
    }
}

void SRLStrideloDelegate::applicationDidBecomeActive(kestros::scene::Application&) {
    if (backgroundAssertion_) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] didBecomeActive - invalidating background assertion");
        auto assertion = std::move(backgroundAssertion_);
        backgroundAssertion_.reset();
        assertion->setInvalidationHandler(nullptr);
        assertion->invalidate();
    }
    // From here _obtainBackgroundAssertionIfNeeded takes nothing, until the app resigns active
    // again.
    if (sessionViewController_) sessionViewController_->setRunningInBackground(false);
    if (backgroundTaskQueue_) {
        auto activity = kestros::activity::UserActivity::initWithTypeIdentifier(kestros::fitness::handoffActivityType(), 0,
                                                                               kestros::plist::Value::dictionary({}));
        // A new user activity is made at each activation, because the previous one was invalidated
        // when the app resigned active.
        userActivity_ = activity;
        backgroundTaskQueue_->async([activity] { activity->becomeCurrent(); });
    }
    // The flag is false after a launch that already presented the stored summary, so the
    // activation that follows does not present it twice.
    if (shouldPresentSummaryWhenActive_) {
        if (auto workout = recoveryStore()->workoutForDelayedSummary()) _presentDelayedSummaryWithWorkout(workout);
    }
}

void SRLStrideloDelegate::applicationDidEnterBackground(kestros::scene::Application&) {
    // The root controller follows the app's moves through the default centre.
    kestros::notify::NotificationCenter::defaultCenter().post(kSRLApplicationDidEnterBackgroundNotification);
}

void SRLStrideloDelegate::applicationWillEnterForeground(kestros::scene::Application&) {
    kestros::notify::NotificationCenter::defaultCenter().post(kSRLApplicationWillEnterForegroundNotification);
    // The wearer may be coming back from set-up. If it is no longer needed, the sheet closes and
    // the waiting request is dropped; a voice start then has to be asked for again. The test may
    // block for the cache, so it is made just when the sheet is up.
    if (presentedActivityAlertController_ && !_needsActivitySetup()) {
        auto sheet = std::move(presentedActivityAlertController_);
        presentedActivityAlertController_.reset();
        pendingStartWorkoutRequest_.reset();
        sheet->dismissViewController(false);
    }
}

// ---- named tests -------------------------------------------------------------------------------

bool SRLStrideloDelegate::applicationRunTest(kestros::scene::Application& application, const std::string& name,
                                             const kestros::plist::Value& options) {
    // The names accepted here and the branches below must match. activityListScrollTest has no
    // test of its own and is the final else, so a name added here without a branch would run as
    // the list scroll.
    static const char* const kNames[] = {"presentSummaryTest", "goalConfigurationScrollTest", "timerPerformanceTest",
                                         "goalConfigurationResponsivenessTest", "activityListScrollTest"};
    if (std::find_if(std::begin(kNames), std::end(kNames), [&](const char* n) { return name == n; }) == std::end(kNames) ||
        !sessionViewController_) {
        currentTestName_.reset();
        return false;
    }
    // Doubles as the mark of a running test: the start and finish reports do nothing while it is
    // empty.
    currentTestName_ = name;
    std::weak_ptr<SRLStrideloDelegate> weak = weak_from_this();
    std::weak_ptr<kestros::scene::Application> weakApp = application.weak_from_this();
    auto main = kestros::dispatch::Queue::main();
    auto started = [weak, weakApp] {
        auto self = weak.lock();
        auto app = weakApp.lock();
        if (self && app && self->currentTestName_) app->startedTest(*self->currentTestName_);
    };
    auto controller = sessionViewController_;
    if (name == "presentSummaryTest") {
        controller->prepareInfoViewControllerTest();
        // The start is reported 5 s after the preparation, so the time spent setting up the screen
        // stays outside the measured part.
        main->after(5s, [weak, started] {
            auto self = weak.lock();
            if (!self) return;
            started();
            self->sessionViewController_->endSessionForSummaryTest();
            self->finishTest();
        });
    } else if (name == "timerPerformanceTest") {
        controller->prepareInfoViewControllerTest();
        main->after(5s, [weak, started, main] {
            if (!weak.lock()) return;
            started();
            // The measured stretch lies between the two reports: it begins 5 s after the call and
            // ends 5 s later, while the session's screen runs by itself.
            main->after(5s, [weak] {
                if (auto self = weak.lock()) self->finishTest();
            });
        });
    } else if (name == "goalConfigurationResponsivenessTest") {
        controller->prepareGoalConfigScrollTest();
        main->after(5s, [weak, started] {
            auto self = weak.lock();
            if (!self) return;
            started();
            if (auto goal = self->sessionViewController_->goalConfigurationViewController()) goal->animateToPageIndex(1, [] {});
            self->finishTest();
        });
    } else if (name == "goalConfigurationScrollTest") {
        controller->prepareGoalConfigScrollTest();
        // Six moves between pages 1 and 0, taken from the front one by one; the test ends when the
        // list is empty or the goal page is gone.
        scrollTestPages_ = {1, 0, 1, 0, 1, 0};
        main->async([weak, started] {
            auto self = weak.lock();
            if (!self) return;
            KESTROS_HEALTH_LOG(kHealthLogLevelDebug, "[WRKT] Starting goal config scroll test");
            started();
            // Each page begins in the completion of the one before.
            auto step = std::make_shared<std::function<void()>>();
            *step = [weak, step] {
                auto s = weak.lock();
                if (!s) return;
                auto goal = s->sessionViewController_->goalConfigurationViewController();
                if (s->scrollTestPages_.empty() || !goal) {
                    s->scrollTestPages_.clear();
                    s->finishTest();
                    *step = nullptr;
                    return;
                }
                const int64_t page = s->scrollTestPages_.front();
                // Taken off before the animation starts, so the completion already sees the pages
                // that are left.
                s->scrollTestPages_.erase(s->scrollTestPages_.begin());
                std::weak_ptr<std::function<void()>> next = step;
                goal->animateToPageIndex(page, [next] {
                    // The next page goes through the main queue instead of being started inside
                    // the completion. Steps therefore do not nest on the stack, even if an
                    // animation completes at once.
                    if (auto n = next.lock(); n && *n) kestros::dispatch::Queue::main()->async([n] { if (*n) (*n)(); });
                });
            };
            (*step)();
        });
    } else {
        KESTROS_HEALTH_LOG(kHealthLogLevelDebug, "[WRKT] Starting activity list scroll test with options {}",
                           [&] {
                               auto json = kestros::plist::encodeJson(options, false);
                               return json ? *json : std::string("(null)");
                           }());
        auto integer = [&](const char* key, int64_t fallback) {
            const auto* v = options.isDictionary() ? options.get(key) : nullptr;
            // A missing, mistyped or zero option gives the fallback, so iterations of 0 run 5
            // times. With a 32-bit int, 5000000000 is cut to 2147483647; negative numbers pass
            // through.
            int64_t n = v && v->isNumber() ? v->asInt64() : 0;
            // The scroll test takes an int; it bounds its own run by frames.
            n = std::clamp<int64_t>(n, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
            return n == 0 ? fallback : n;
        };
        const int iterations = static_cast<int>(integer("iterations", 5));
        const double delta = static_cast<double>(integer("delta", 10));
        main->async([weak, weakApp, iterations, delta] {
            auto self = weak.lock();
            auto app = weakApp.lock();
            if (!self || !app || !self->currentTestName_) return;
            // A copy, because another test request can change currentTestName_ while the scroll is
            // still running.
            const std::string testName = *self->currentTestName_;
            auto scroll = self->sessionViewController_->activityListScrollView();
            if (!scroll) {
                // No list to scroll (another screen is up): the runner hears the failure, not silence.
                app->failedTest(testName);
                return;
            }
            // The scroll test reports its own start and finish with results, so this branch uses
            // neither the started block nor finishTest.
            kestros::ui::ScrollTestReporter reporter;
            reporter.started = [weakApp](const std::string& name) {
                if (auto a = weakApp.lock()) a->startedTest(name);
            };
            reporter.finished = [weakApp](const std::string& name, const kestros::plist::Value& results) {
                if (auto a = weakApp.lock()) a->finishedTest(name, results);
            };
            kestros::ui::performScrollTest(scroll, testName, iterations, delta, std::move(reporter));
        });
    }
    // True means that the test was taken on; its start and result reach the application later.
    return true;
}

void SRLStrideloDelegate::finishTest() {
    // Reported after the frame with the test's last change was committed.
    std::weak_ptr<SRLStrideloDelegate> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        // The name is read when the block runs, not when it was queued. If a refused test request
        // cleared it in between, nothing is reported.
        if (!self || !self->currentTestName_) return;
        if (auto app = self->application()) app->finishedTest(*self->currentTestName_, kestros::plist::Value::dictionary({}));
    });
}

}  // namespace stridelo
