/*
 * Drives the root screen of a workout app, swapping a full-size child between the activity list,
 * the in-session pages and the summary. The list hands over a type and goal, from which a new
 * session is made and its pages shown; the session then reports metrics, state changes and
 * milestones back here, and they are passed on to the pages. When a session ends,
 * activityDidCompleteWorkout chooses between a summary, a silent save and a discard, and a
 * finished summary leads back to the list. The state lives in Private, where sessionActivity,
 * completedSession and summarySession tell the current, the ended and the summarised workout
 * apart. Creation has two steps, because observers and adapters need a weak pointer to a
 * controller that is already shared.
 */
#include "Stridelo/App/SRLStrideloViewController.h"

#include <cmath>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "Stridelo/App/SRLAlertController.h"
#include "Stridelo/App/SRLFirstWorkoutAlerts.h"
#include "Stridelo/App/SRLLocalizedString.h"
#include "Stridelo/InSession/SRLSessionInfoViewController.h"
#include "Stridelo/Session/SRLSessionActivityDistanceAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityEnergyBurnAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Session/SRLSessionActivityGoalProgressTracker.h"
#include "Stridelo/Session/SRLSessionActivityHeartRateAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityPaceAccumulator.h"
#include "Stridelo/Session/SRLSessionActivityTimeAccumulator.h"
#include "Stridelo/Setup/SRLActivityListViewController.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "Stridelo/App/SRLSessionConfigurationNavigationController.h"
#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "Stridelo/Summary/SRLSessionSummaryTableViewController.h"
#include "Stridelo/Summary/SRLSummarySaveConfirmationView.h"
#include "kestros/audio/SystemSoundPlayback.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/health/ActivityAlertSuppression.h"
#include "kestros/health/HealthLog.h"
#include "kestros/health/HealthStore.h"
#include "kestros/health/Quantity.h"
#include "kestros/health/Workout.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/Screen.h"
#include "kestros/wlx/WLXSBacklight.h"
#include "kestros/wlx/RetailDemoSupport.h"
#include "kestros/wlx/WLXSButtonListener.h"

namespace stridelo {

namespace health = kestros::health;
namespace ui = kestros::ui;
using health::kHealthLogLevelDebug;
using health::kHealthLogLevelError;
using health::kHealthLogLevelInfo;

namespace {

constexpr char kAppDomain[] = "com.quillon.Stridelo";
constexpr double kActivityAlertSuppressionLength = 3600;  // one calendar hour from now
constexpr int64_t kActivityAlertSuppressionReason = 0;
constexpr int64_t kStatusBarGlobalContextLayoutBehavior = 2;
// Seconds a notice stays up, handed to _flashInteractionAlert. The lock notice has a title and a
// message to read, the unlock notice a title alone.
constexpr double kLockedNoticeDuration = 3;
constexpr double kUnlockedNoticeDuration = 1;
constexpr double kButtonFlashDuration = 3;

// Opens the settings by the fixed domain, not by the running bundle's identifier, so the same keys
// are read even when the main bundle has another identifier or none.
kestros::prefs::UserDefaults appDefaults() { return kestros::prefs::UserDefaults(kAppDomain); }

const char* yesNo(bool b) { return b ? "YES" : "NO"; }

// Falls back to the app's domain when there is no main bundle or its identifier is empty. Starting
// and lifting the alert suppression both take the name from here, so the two requests name the
// same app.
std::string bundleIdentifier() {
    if (auto main = kestros::bundle::Bundle::main()) {
        auto identifier = main->bundleIdentifier();
        if (!identifier.empty()) return identifier;
    }
    return kAppDomain;
}

// The menu images of the main bundle in the display's variant: the variant's own picture
// ("<name>-compact" on the smaller display, "<name>-regular" on the larger) when the bundle has
// one, else the shared one. Loaded once each per variant (a missing one is looked for again).
ui::ImagePtr menuImageNamed(const std::string& name) {
    // Both statics last as long as the process, and the mutex guards the map. The lock is taken
    // after the key is built, so the work before it touches no shared data.
    static std::mutex m;
    static std::map<std::string, ui::ImagePtr> cache;
    auto main = kestros::bundle::Bundle::main();
    if (!main) return nullptr;
    // For the image "stop" on the larger display the lookup tries "stop-regular" first and then
    // plain "stop"; on the smaller one it tries "stop-compact" and then "stop".
    const char* suffix = ui::Screen::main().variant() == ui::DeviceVariant::Regular ? "-regular" : "-compact";
    // The key names the variant even when the shared picture was the one found, so "stop-regular"
    // and "stop-compact" may both map to the plain image. The bundle path keeps equal names from
    // different bundles apart.
    const std::string key = main->bundlePath().string() + "/" + name + suffix;
    // Held through the loading as well, so two callers asking for the same image cannot both load
    // it: the second waits and then finds it in the cache.
    std::lock_guard<std::mutex> lock(m);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto loaded = ui::Image::named(name + suffix, *main);
    if (!loaded) loaded = ui::Image::named(name, *main);
    if (!loaded) return nullptr;
    cache[key] = *loaded;
    return *loaded;
}

// How the logs name a session: its class and address, then its states.
std::string sessionDescription(const SRLSessionActivity& activity) {
    // The cast to a void pointer is what lets fmt print the address, since it does not format
    // pointers to other object types by default.
    return fmt::format("<{}: {}; {}>", activity.className(), static_cast<const void*>(&activity), activity.stateDescription());
}

bool isMainThread() { return kestros::dispatch::mainqueue::isMainThread(); }

// Runs f on the main queue and waits for its answer (at once when already there).
bool runOnMainAndWait(const std::function<bool()>& f) {
    // The main thread has to run f itself: waiting on the main queue from there would block the
    // very thread that must do the work. Elsewhere f can be passed by reference because the call
    // does not return before f has answered.
    if (isMainThread()) return f();
    return kestros::dispatch::Queue::main()->syncValue(f);
}

}  // namespace

// ---- the adapters for the interfaces the controller answers ----

class SRLStrideloConfigurationDelegateAdapter final : public SRLSessionConfigurationNavigationControllerDelegate {
public:
    // The controller owns this adapter, so the way back must be weak; a strong pointer would form
    // a cycle and the controller would never be destroyed. Once the owner is gone, the calls do
    // nothing.
    explicit SRLStrideloConfigurationDelegateAdapter(std::weak_ptr<SRLStrideloViewController> owner) : owner_(std::move(owner)) {}
    // The controller makes the session on this call and shows its pages on the did-complete call
    // below, so the two must come in that order. A did-complete with no session shows nothing.
    void configurationNavigationControllerWillCompleteWithActivityType(SRLSessionConfigurationNavigationController& nav,
                                                                       const SRLSessionActivityTypePtr& type,
                                                                       const SRLSessionActivityGoalPtr& goal) override {
        if (auto o = owner_.lock()) o->configurationNavigationControllerWillCompleteWithActivityType(nav, type, goal);
    }
    void configurationNavigationControllerDidCompleteWithActivityType(SRLSessionConfigurationNavigationController& nav,
                                                                      const SRLSessionActivityTypePtr& type,
                                                                      const SRLSessionActivityGoalPtr& goal) override {
        if (auto o = owner_.lock()) o->configurationNavigationControllerDidCompleteWithActivityType(nav, type, goal);
    }

private:
    std::weak_ptr<SRLStrideloViewController> owner_;
};

// Hands each press on together with the summary it came from, because the controller compares that
// summary with the current one and ignores presses from one that has been replaced.
class SRLStrideloSummaryDelegateAdapter final : public SRLSessionSummaryTableViewControllerDelegate {
public:
    explicit SRLStrideloSummaryDelegateAdapter(std::weak_ptr<SRLStrideloViewController> owner) : owner_(std::move(owner)) {}
    void summaryTableViewControllerSavePressed(SRLSessionSummaryTableViewController& s) override {
        if (auto o = owner_.lock()) o->summaryTableViewControllerSavePressed(s);
    }
    void summaryTableViewControllerDiscardPressed(SRLSessionSummaryTableViewController& s) override {
        if (auto o = owner_.lock()) o->summaryTableViewControllerDiscardPressed(s);
    }
    void summaryTableViewControllerDonePressed(SRLSessionSummaryTableViewController& s) override {
        if (auto o = owner_.lock()) o->summaryTableViewControllerDonePressed(s);
    }
    void summaryTableViewControllerPresentAlertController(SRLSessionSummaryTableViewController& s,
                                                          const ui::ViewControllerPtr& alert) override {
        if (auto o = owner_.lock()) o->summaryTableViewControllerPresentAlertController(s, alert);
    }
    void summaryTableViewControllerDismissAlertController(SRLSessionSummaryTableViewController& s) override {
        if (auto o = owner_.lock()) o->summaryTableViewControllerDismissAlertController(s);
    }

private:
    std::weak_ptr<SRLStrideloViewController> owner_;
};

// The sessions' saving delegate: everything goes to the owner first, then the controller hears
// the store's answer (a summary's save confirmation waits for it).
class SRLStrideloSavingDelegateAdapter final : public SRLSessionActivitySavingDelegate {
public:
    explicit SRLStrideloSavingDelegateAdapter(std::weak_ptr<SRLStrideloViewController> owner) : owner_(std::move(owner)) {}
    // The target can change while sessions already hold this adapter: they keep the same saving
    // delegate, and the next event goes to the new target.
    void setTarget(std::weak_ptr<SRLSessionActivitySavingDelegate> target) { target_ = std::move(target); }
    const std::weak_ptr<SRLSessionActivitySavingDelegate>& target() const { return target_; }

    // The announcement of a save and the discard below go to the target alone; of the three
    // events, the controller hears the store's answer.
    void activityWillSaveWorkout(SRLSessionActivity& a, const std::shared_ptr<health::ActiveWorkout>& w) override {
        if (auto t = target_.lock()) t->activityWillSaveWorkout(a, w);
    }
    void activityDidSaveWorkout(SRLSessionActivity& a, const std::shared_ptr<health::ActiveWorkout>& w, bool success) override {
        if (auto t = target_.lock()) t->activityDidSaveWorkout(a, w, success);
        // The owner is locked after the target has run, so if the target's handling releases the
        // controller, this step is simply skipped.
        if (auto o = owner_.lock()) o->_sessionDidSaveWorkout(a, success);
    }
    void activityDidDiscardWorkout(SRLSessionActivity& a, const std::shared_ptr<health::ActiveWorkout>& w) override {
        if (auto t = target_.lock()) t->activityDidDiscardWorkout(a, w);
    }

private:
    std::weak_ptr<SRLStrideloViewController> owner_;
    std::weak_ptr<SRLSessionActivitySavingDelegate> target_;
};

// The shell reports the backlight on its library's queue; the controller handles it on main.
class SRLStrideloBacklightObserver final : public kestros::wlx::WLXSBacklightObserver {
public:
    explicit SRLStrideloBacklightObserver(std::weak_ptr<SRLStrideloViewController> owner) : owner_(std::move(owner)) {}
    void backlightDidChange(kestros::wlx::WLXSBacklight&, int64_t fromState, int64_t toState) override {
        // The closure takes a copy of the weak pointer and not the observer itself, so a change
        // still waiting in the main queue does not depend on this observer being alive when it is
        // delivered.
        auto owner = owner_;
        auto deliver = [owner, fromState, toState] {
            if (auto o = owner.lock()) o->backlightDidChange(fromState, toState);
        };
        if (isMainThread()) deliver();
        else kestros::dispatch::Queue::main()->async(deliver);
    }

private:
    std::weak_ptr<SRLStrideloViewController> owner_;
};

// The controller's state behind one pointer. It holds its children, session and adapters strongly,
// while the delegates it reports to are held weakly, so this controller does not prolong their
// lives.
struct SRLStrideloViewController::Private {
    SRLStrideloViewControllerPlatform platform;
    // Set by the first initWithNibName; a second call would otherwise register the backlight and
    // notification observers again, and each event would be handled twice.
    bool initialized = false;

    // The child that fills the screen and is taken off when the next one arrives. While a summary
    // fades in, this still names the pages underneath. It is not the sheet over the root, which
    // the base class's presentedViewController() returns.
    ViewControllerPtr presentedViewController;
    // Stays set after the pages or a summary have replaced the list, so a non-null value does not
    // mean that the list is on screen; presentActivityConfiguration compares it with
    // presentedViewController for that.
    std::shared_ptr<SRLSessionConfigurationNavigationController> configurationNavigationController;
    // The pages receive every metric update while this is set, and the screen lock is read from
    // their view. A summary clears it, but the activity list does not.
    std::shared_ptr<SRLSessionInfoViewController> infoViewController;
    std::shared_ptr<SRLSessionSummaryTableViewController> summaryViewController;
    // The summary's own sheet, such as a discard question. It is remembered so that the sheet can
    // be taken away when the summary is dropped, saved by itself or completed.
    ViewControllerPtr summaryAlertController;
    // The last progress the session reported. It is kept up to date in the background too, where
    // the pages are not told, and is applied to them on the return to the foreground.
    double goalCompletionFactor = 0;
    // The milestone that waits for the display to light up. There is one slot, not a queue: a new
    // event either replaces the waiting one or is dropped.
    std::shared_ptr<SRLSessionActivityProgressEvent> pendingProgressEvent;
    int32_t lastBacklightStatus = kSRLBacklightInitial;
    std::shared_ptr<SRLSmartGoalStore> goalStore;
    bool shouldPulseStatusBar = false;
    // Set when the wearer ends the workout with the pages' own control. The next summary reads and
    // clears it, and fades in over the pages when it was set.
    bool userInitatedSessionEndFromInSessionUI = false;
    // Non-null from the first running state until the workout ends, so it also tells whether the
    // repeated suppression has been started.
    std::shared_ptr<kestros::runloop::Timer> activityAlertSuppressionTimer;
    std::shared_ptr<kestros::wlx::WLXSButtonListener> physicalButtonListener;
    // This recognizer and the next are made at the first lock and then reused. They are attached
    // to the root view while the screen is locked and taken off at the unlock.
    ui::GestureRecognizerPtr lockedScreenTapRecognizer;
    ui::GestureRecognizerPtr lockedScreenSwipeRecognizer;
    bool runningInBackground = false;
    // The current workout. It may already have ended: it stays here while its summary is up, or
    // after a failure until another session replaces it, so that its save can finish.
    std::shared_ptr<SRLSessionActivity> sessionActivity;
    std::weak_ptr<SRLStrideloViewControllerDelegate> sessionDelegate;
    std::weak_ptr<SRLSessionActivitySavingDelegate> savingDelegate;
    std::shared_ptr<health::HealthStore> healthStore;

    // The adapters are made in initWithNibName and not in the constructor, since they need a weak
    // pointer to this controller. Until then they are null, which is why savingAdapter is checked
    // before use.
    std::shared_ptr<SRLStrideloConfigurationDelegateAdapter> configurationAdapter;
    std::shared_ptr<SRLStrideloSummaryDelegateAdapter> summaryAdapter;
    std::shared_ptr<SRLStrideloSavingDelegateAdapter> savingAdapter;
    std::shared_ptr<SRLStrideloBacklightObserver> backlightObserver;
    std::vector<kestros::notify::ObserverToken> notificationTokens;
    // The last session whose end was decided.
    std::weak_ptr<SRLSessionActivity> completedSession;
    // The session the summary shows (what its Save and Discard act on).
    std::weak_ptr<SRLSessionActivity> summarySession;
    // Save was pressed on the summary: it is not autosaved again, and until the store answers
    // (summarySaveGeneration names the wait) the confirmation waits.
    bool summarySaveRequested = false;
    // True from a press of Save until the store answers, the wait times out or the summary goes.
    // The first of these clears it, and those that come later find nothing left to do.
    bool summarySaveAwaitingAnswer = false;
    // Raised by one for each wait and never reset, so an old timer cannot end a newer wait. If the
    // first press is number 1 and a later one number 2, the timer of 1 no longer matches and
    // returns.
    uint64_t summarySaveGeneration = 0;
    // A voice start's first-use sheet is up: the ended session's pages wait for its answer.
    bool voiceStartAlertShown = false;
};

// ---- creation ----

std::shared_ptr<SRLStrideloViewController> SRLStrideloViewController::create(SRLStrideloViewControllerPlatform platform) {
    // The object must be owned by a shared pointer before initWithNibName runs, because that step
    // calls shared_from_this. For the same reason the constructor cannot do this work.
    auto controller = ui::makeViewController<SRLStrideloViewController>(std::move(platform));
    controller->initWithNibName();
    return controller;
}

SRLStrideloViewController::SRLStrideloViewController() : SRLStrideloViewController(SRLStrideloViewControllerPlatform{}) {}

// Leaves a controller without adapters, observers or button handlers; initWithNibName adds them. A
// session or delegate set before that is still accepted.
SRLStrideloViewController::SRLStrideloViewController(SRLStrideloViewControllerPlatform platform)
    : d_(std::make_unique<Private>()) {
    d_->platform = std::move(platform);
}

// Second step of creation, run once. It hands out weak pointers to this controller, so it may not
// be called before a shared pointer owns the object.
void SRLStrideloViewController::initWithNibName() {
    if (d_->initialized) return;
    d_->initialized = true;
    auto self = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
    std::weak_ptr<SRLStrideloViewController> weak = self;
    d_->configurationAdapter = std::make_shared<SRLStrideloConfigurationDelegateAdapter>(weak);
    d_->summaryAdapter = std::make_shared<SRLStrideloSummaryDelegateAdapter>(weak);
    d_->savingAdapter = std::make_shared<SRLStrideloSavingDelegateAdapter>(weak);
    // A saving delegate set before this point is carried into the new adapter; without this line
    // its events would be lost until setSessionDelegate was called again.
    d_->savingAdapter->setTarget(d_->savingDelegate);
    d_->backlightObserver = std::make_shared<SRLStrideloBacklightObserver>(weak);

    kestros::wlx::WLXSBacklight::sharedBacklight().addObserver(d_->backlightObserver);
    d_->lastBacklightStatus = kSRLBacklightInitial;

    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    // The observers hold the controller weakly and receive it by reference when called, so a
    // lambda needs no capture. The tokens are kept because the destructor needs them to
    // unregister.
    d_->notificationTokens.push_back(center.addWeakObserver<SRLStrideloViewController>(
        weak, kSRLApplicationDidEnterBackgroundNotification, nullptr,
        [](SRLStrideloViewController& c, const kestros::notify::Notification&) { c._applicationDidEnterBackground(); }));
    d_->notificationTokens.push_back(center.addWeakObserver<SRLStrideloViewController>(
        weak, kSRLApplicationWillEnterForegroundNotification, nullptr,
        [](SRLStrideloViewController& c, const kestros::notify::Notification&) { c._applicationWillEnterForeground(); }));
    d_->notificationTokens.push_back(center.addWeakObserver<SRLStrideloViewController>(
        weak, kSRLApplicationSuspendedNotification, nullptr,
        [](SRLStrideloViewController& c, const kestros::notify::Notification&) { c._applicationWillSuspend(); }));

    if (auto item = ui::VUKApplicationStatusBar::shared().defaultItem()) {
        item->setLayoutBehavior(kStatusBarGlobalContextLayoutBehavior);
        item->commitChanges(false);
    }
    // Comes last, as its handlers capture a weak pointer made with shared_from_this and may be
    // called as soon as they are set.
    _configureHardwareButtonControlIfEnabled();
}

SRLStrideloViewController::~SRLStrideloViewController() {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (const auto& token : d_->notificationTokens) center.removeObserver(token);
    // Null when initWithNibName never ran, in which case there is nothing to take off the shared
    // backlight.
    if (d_->backlightObserver) kestros::wlx::WLXSBacklight::sharedBacklight().removeObserver(d_->backlightObserver);
    // The run loop was given this timer as well, so dropping the pointer alone would not surely
    // stop it; invalidating does.
    if (d_->activityAlertSuppressionTimer) d_->activityAlertSuppressionTimer->invalidate();
    // The session may be held elsewhere and outlive the controller, for instance while it is being
    // saved, so it is told to report here no longer.
    if (d_->sessionActivity) d_->sessionActivity->setDelegate({});
}

void SRLStrideloViewController::loadView() {
    ViewController::loadView();
    std::weak_ptr<SRLStrideloViewController> weak = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
    // The controller owns its view and the view owns this handler. A strong capture would close
    // that circle and keep both alive.
    view()->setLayoutHandler([weak](ui::View&) {
        if (auto self = weak.lock()) self->viewWillLayoutSubviews();
    });
}

void SRLStrideloViewController::viewWillLayoutSubviews() {
    // The child's frame is copied from the root at each layout, so a change of the root's size
    // reaches it. The loaded check keeps a layout pass from creating a child's view merely to size
    // it.
    if (d_->presentedViewController && d_->presentedViewController->isViewLoaded())
        d_->presentedViewController->view()->setFrame(view()->bounds());
}

// ---- properties ----

std::shared_ptr<SRLSessionActivity> SRLStrideloViewController::sessionActivity() const { return d_->sessionActivity; }

// Every change of the current workout goes through here: the old session stops reporting, and the
// new one gets both its delegates. Setting the same session again returns early and leaves its
// delegates as they are.
void SRLStrideloViewController::setSessionActivity(std::shared_ptr<SRLSessionActivity> activity) {
    if (activity == d_->sessionActivity) return;
    // Only the progress and state reports of the old session are cut. Its saving delegate stays in
    // place, so a save still under way can deliver its answer.
    if (d_->sessionActivity) d_->sessionActivity->setDelegate({});
    d_->sessionActivity = std::move(activity);
    // A null session skips this whole block, so clearing the current workout leaves a summary on
    // screen alone. A new workout drops a summary that belongs to another session.
    if (d_->sessionActivity) {
        d_->sessionActivity->setDelegate(
            std::weak_ptr<SRLSessionActivityDelegate>(std::static_pointer_cast<SRLStrideloViewController>(shared_from_this())));
        // The owner hears every save through the adapter; the controller hears the answers too.
        if (d_->savingAdapter) d_->sessionActivity->setSavingDelegate(d_->savingAdapter);
        else d_->sessionActivity->setSavingDelegate(d_->savingDelegate);
        // A summary left from the last workout must not act on this one.
        if (d_->summaryViewController && d_->summarySession.lock() != d_->sessionActivity) _abandonSummary();
    }
}

void SRLStrideloViewController::setSessionDelegate(std::weak_ptr<SRLStrideloViewControllerDelegate> delegate,
                                                   std::weak_ptr<SRLSessionActivitySavingDelegate> savingDelegate) {
    d_->sessionDelegate = std::move(delegate);
    d_->savingDelegate = std::move(savingDelegate);
    // Sessions point at the adapter and not at the delegate itself, so changing the target here
    // reaches the current session without setting it up again.
    if (d_->savingAdapter) d_->savingAdapter->setTarget(d_->savingDelegate);
}

std::shared_ptr<SRLStrideloViewControllerDelegate> SRLStrideloViewController::sessionDelegate() const {
    return d_->sessionDelegate.lock();
}
std::shared_ptr<SRLSessionActivitySavingDelegate> SRLStrideloViewController::sessionSavingDelegate() const {
    return d_->savingDelegate.lock();
}

// Created at the first request unless setHealthStore supplied one. Sessions, the list and the
// alert suppression take the store from here, so they share it.
std::shared_ptr<health::HealthStore> SRLStrideloViewController::healthStore() {
    if (!d_->healthStore) d_->healthStore = health::HealthStore::create();
    return d_->healthStore;
}
void SRLStrideloViewController::setHealthStore(std::shared_ptr<health::HealthStore> store) { d_->healthStore = std::move(store); }

// Built once, from the health store that is current at the first call. A later setHealthStore does
// not rebuild it, so a store of the caller's own has to be set before this is first asked for.
std::shared_ptr<SRLSmartGoalStore> SRLStrideloViewController::goalStore() {
    if (!d_->goalStore) d_->goalStore = SRLSmartGoalStore::initWithHealthStore(healthStore());
    return d_->goalStore;
}

bool SRLStrideloViewController::isRunningInBackground() const { return d_->runningInBackground; }

void SRLStrideloViewController::setRunningInBackground(bool background) {
    if (d_->runningInBackground == background) return;
    d_->runningInBackground = background;
    if (d_->infoViewController) {
        d_->infoViewController->setRunningInBackground(background);
        // Progress made in the background was stored and not shown. If the factor went from 0.4 to
        // 0.7 meanwhile, the pages go straight to 0.7 here, without animating.
        if (!background) d_->infoViewController->updateCompletion(d_->goalCompletionFactor, false);
    }
}

// The lock has no flag of its own: it is read from whether the pages' view accepts touches. With
// no pages, or with a view not loaded yet, the answer is unlocked.
bool SRLStrideloViewController::isScreenLocked() const {
    return d_->infoViewController && d_->infoViewController->isViewLoaded() &&
           !d_->infoViewController->view()->isUserInteractionEnabled();
}

const SRLStrideloViewController::ViewControllerPtr& SRLStrideloViewController::presentedChildViewController() const {
    return d_->presentedViewController;
}
const std::shared_ptr<SRLSessionConfigurationNavigationController>& SRLStrideloViewController::configurationNavigationController() const {
    return d_->configurationNavigationController;
}
const std::shared_ptr<SRLSessionInfoViewController>& SRLStrideloViewController::infoViewController() const {
    return d_->infoViewController;
}
const std::shared_ptr<SRLSessionSummaryTableViewController>& SRLStrideloViewController::summaryViewController() const {
    return d_->summaryViewController;
}
const SRLStrideloViewController::ViewControllerPtr& SRLStrideloViewController::summaryAlertController() const {
    return d_->summaryAlertController;
}
double SRLStrideloViewController::goalCompletionFactor() const { return d_->goalCompletionFactor; }
const std::shared_ptr<SRLSessionActivityProgressEvent>& SRLStrideloViewController::pendingProgressEvent() const {
    return d_->pendingProgressEvent;
}
int32_t SRLStrideloViewController::lastBacklightStatus() const { return d_->lastBacklightStatus; }
bool SRLStrideloViewController::shouldPulseStatusBar() const { return d_->shouldPulseStatusBar; }
bool SRLStrideloViewController::userInitatedSessionEndFromInSessionUI() const { return d_->userInitatedSessionEndFromInSessionUI; }
const std::shared_ptr<kestros::runloop::Timer>& SRLStrideloViewController::activityAlertSuppressionTimer() const {
    return d_->activityAlertSuppressionTimer;
}
const std::shared_ptr<kestros::wlx::WLXSButtonListener>& SRLStrideloViewController::physicalButtonListener() const {
    return d_->physicalButtonListener;
}
const ui::GestureRecognizerPtr& SRLStrideloViewController::lockedScreenTapRecognizer() const { return d_->lockedScreenTapRecognizer; }
const ui::GestureRecognizerPtr& SRLStrideloViewController::lockedScreenSwipeRecognizer() const {
    return d_->lockedScreenSwipeRecognizer;
}

// ---- children ----

void SRLStrideloViewController::_prepareAndAddChildViewController(const ViewControllerPtr& child,
                                                                  bool shouldRemovePresentedViewController) {
    // Adds a child in the fixed order of a container: parent first, then the start of the
    // appearance, the view, the end of the appearance and the notice of the move. The early return
    // means a null child also leaves the one on screen in place.
    if (!child) return;
    auto self = shared();
    // A child that comes while the root itself is appearing (a sheet over the root sliding away)
    // appears with it: it begins now, and the root's own end of the transition finishes it.
    const auto state = appearanceState();
    const bool appeared = state == ui::AppearanceState::Appeared;
    const bool appearing = appeared || state == ui::AppearanceState::Appearing;
    addChildViewController(child);  // tells the child it will move here
    // The new child becomes the status bar's key controller before it starts to appear, while
    // presentedViewController may still name the old one.
    ui::VUKApplicationStatusBar::shared().setStatusBarKeyController(child);
    // Begin has to come before the view is added and end after it, so the child sees its
    // appearance around the real change. A root that is not visible starts nothing here.
    if (appearing) child->beginAppearanceTransition(true, false);
    view()->addSubview(child->view());
    if (appeared) child->endAppearanceTransition();
    child->didMoveToParentViewController(self);
    // The frame is set once the view has its place in the root, and the layout is forced at once,
    // so the child has its final size before the caller fades it or changes it further.
    child->view()->setFrame(view()->bounds());
    child->view()->layoutIfNeeded();
    // With false, the previous child keeps its place in presentedViewController and both views are
    // on the root. The caller then has to remove one of them later, as the summary's fade does in
    // its completion.
    if (shouldRemovePresentedViewController) {
        // The check matters when the child is added a second time: without it, the child just put
        // on screen would be removed again.
        if (d_->presentedViewController != child) _removePresentedViewController();
        d_->presentedViewController = child;
    }
    // Asked for after presentedViewController has changed, because applicationStatusBarItem looks
    // there for the child that provides the item.
    ui::VUKApplicationStatusBar::shared().setNeedsStatusBarAppearanceUpdate();
}

void SRLStrideloViewController::_removePresentedViewController() {
    // The field is emptied before any callback of the old child runs, so code reached from those
    // callbacks finds no presented child and cannot remove this one twice.
    auto old = std::exchange(d_->presentedViewController, nullptr);
    if (!old) return;
    // A child still appearing with the root leaves as one that appeared.
    const auto state = old->appearanceState();
    const bool shown = state == ui::AppearanceState::Appeared || state == ui::AppearanceState::Appearing;
    // The mirror image of adding: the child hears that it leaves, its disappearance begins, the
    // view goes, the disappearance ends, and the parent link is cut last.
    old->willMoveToParentViewController(nullptr);
    if (shown) old->beginAppearanceTransition(false, false);
    if (old->isViewLoaded()) old->view()->removeFromSuperview();
    if (shown) old->endAppearanceTransition();
    old->removeFromParentViewController();
}

ui::VUKStatusBarItemPtr SRLStrideloViewController::applicationStatusBarItem() {
    auto& bar = ui::VUKApplicationStatusBar::shared();
    // The child's own item; a child without one inherits from here, so asking the status bar
    // for the child's item would come straight back.
    if (auto provider = std::dynamic_pointer_cast<ui::VUKStatusBarItemProvider>(d_->presentedViewController))
        if (auto item = provider->applicationStatusBarItem()) return item;
    return bar.inheritedItemFor(*this);
}

// ---- configuration ----

void SRLStrideloViewController::presentActivityConfiguration() {
    // A list already on screen goes back to its first page without animation and is kept.
    // Comparing with the presented child is necessary, since the pointer outlives the time on
    // screen.
    if (d_->configurationNavigationController && d_->presentedViewController == d_->configurationNavigationController) {
        d_->configurationNavigationController->popToRootViewController(false);
        return;
    }
    // A list that is not on screen is built anew, so nothing chosen during an earlier visit is
    // carried over. Its delegate is set before it is shown, so no choice can be missed.
    auto nav = SRLSessionConfigurationNavigationController::initWithHealthStore(healthStore());
    nav->setConfigurationDelegate(d_->configurationAdapter);
    d_->configurationNavigationController = nav;
    _prepareAndAddChildViewController(nav, true);
}

void SRLStrideloViewController::presentActivityConfigurationWithReducedActivityTypes(std::vector<ActivityTypePtr> types,
                                                                                    GoalPtr goal) {
    // The voice start's list takes the summary's place for good (the summary was autosaved), and
    // the summary's ended workout goes with it, as when the summary completes.
    if (d_->summaryViewController) {
        // Read before the summary is dropped, since _abandonSummary resets summarySession and the
        // ended workout could no longer be recognised.
        auto summarised = d_->summarySession.lock();
        _abandonSummary();
        if (summarised && d_->sessionActivity == summarised && summarised->state() == SRLSessionActivityStateEnded)
            _clearSessionActivity();
    }
    presentActivityConfiguration();
    auto& nav = d_->configurationNavigationController;
    if (!nav) return;
    // The restricted types and the goal are applied after presenting, because the call above may
    // have just created the navigation controller they belong to.
    if (auto list = nav->activityListViewController()) list->setReducedActivityTypes(std::move(types));
    nav->setPreconfiguredGoal(std::move(goal));
}

void SRLStrideloViewController::configurationNavigationControllerWillCompleteWithActivityType(
    SRLSessionConfigurationNavigationController&, const ActivityTypePtr& type, const GoalPtr& goal) {
    _resetSessionWithActivityType(type, goal);
}

void SRLStrideloViewController::configurationNavigationControllerDidCompleteWithActivityType(
    SRLSessionConfigurationNavigationController&, const ActivityTypePtr&, const GoalPtr&) {
    _displayInfoViewControllerWithDidRecoverWorkout(false);
}

// ---- the session ----

void SRLStrideloViewController::_resetSessionWithActivityType(const ActivityTypePtr& type, const GoalPtr& goal) {
    // A running workout is ended while its delegate is still this controller. Its end is reported
    // through that delegate, and setSessionActivity cuts it on the next line.
    if (d_->sessionActivity && d_->sessionActivity->state() == SRLSessionActivityStateRunning)
        d_->sessionActivity->endTrackingWithEndReason(SRLSessionActivityEndReasonReplaced);
    setSessionActivity(SRLSessionActivity::create(type, goal, healthStore()));
    // A flag left by a workout that was discarded must not fade in the next summary.
    d_->userInitatedSessionEndFromInSessionUI = false;
    // The new session has not changed state by itself yet, so its owner is told about it here by
    // hand.
    if (auto delegate = sessionDelegate()) delegate->strideloViewControllerDidChangeStateForActivity(*this, d_->sessionActivity);
    // Otherwise the last workout's progress would be shown when the new pages return from the
    // background before the new goal has reported any.
    d_->goalCompletionFactor = 0;
}

void SRLStrideloViewController::_clearSessionActivity() { setSessionActivity(nullptr); }

void SRLStrideloViewController::_displayInfoViewControllerWithDidRecoverWorkout(bool didRecover) {
    if (!d_->sessionActivity) return;
    // New pages start unlocked: the old pages' lock goes with them.
    _setScreenLocked(false, false);
    // Pages are built anew for each session and never passed from one to the next, so the metrics
    // of the previous workout cannot remain on them.
    auto info = SRLSessionInfoViewController::initWithActivity(d_->sessionActivity);
    info->setDidRecoverWorkout(didRecover);
    info->setUserActionDelegate(
        std::weak_ptr<SRLSessionUserActionDelegate>(std::static_pointer_cast<SRLStrideloViewController>(shared_from_this())));
    // setRunningInBackground informs the pages when the value changes, so pages made while already
    // in the background must be given it here.
    info->setRunningInBackground(d_->runningInBackground);
    // Stored before the child is added, so that a session update or a lock request arriving while
    // the pages appear already finds them.
    d_->infoViewController = info;
    _prepareAndAddChildViewController(info, true);
}

void SRLStrideloViewController::resumeWithRecoveredActivity(std::shared_ptr<SRLSessionActivity> activity, double fromDate,
                                                            bool screenLocked) {
    if (!activity) return;
    // Made current before it is reactivated, so that it already reports here when its updates
    // start to come in.
    setSessionActivity(activity);
    std::weak_ptr<SRLStrideloViewController> weak = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
    // The values gathered before the recovery produce no new update of their own; the callback
    // pushes them all to the pages once the session is active again.
    activity->reactivateActivityWithDate(fromDate, [weak] {
        if (auto self = weak.lock()) self->_refreshAccumulatorStates();
    });
    // The pages must exist before the lock is restored, because the lock is a property of their
    // view. The lock comes back silently, with no notice to the wearer.
    _displayInfoViewControllerWithDidRecoverWorkout(true);
    _setScreenLocked(screenLocked, false);
}

// Feeds the current values through the same methods that live updates use, so recovered numbers
// are shown in the same way. A session may lack some accumulators, and each missing one is
// skipped.
void SRLStrideloViewController::_refreshAccumulatorStates() {
    // A copy of the shared pointer keeps the session alive through the calls below, even if one of
    // them should change the current session.
    auto session = d_->sessionActivity;
    if (!session) return;
    if (auto& a = session->energyBurnAccumulator()) activityDidUpdateEnergyBurnAccumulator(*session, *a);
    if (auto& a = session->distanceAccumulator()) activityDidUpdateDistanceAccumulator(*session, *a);
    if (auto& a = session->paceAccumulator()) activityDidUpdatePaceAccumulator(*session, *a);
    if (auto& a = session->timeAccumulator()) activityDidUpdateTimeAccumulator(*session, *a);
    if (auto& a = session->heartRateAccumulator()) activityDidUpdateHeartRateAccumulator(*session, *a);
}

// ---- metric updates ----

void SRLStrideloViewController::activityDidUpdateEnergyBurnAccumulator(SRLSessionActivity&,
                                                                      SRLSessionActivityEnergyBurnAccumulator& accumulator) {
    const double active = accumulator.totalActiveCaloriesBurned();
    const double basal = accumulator.totalBasalCaloriesBurned();
    // Energy, distance, pace and heart rate values are logged on internal installs alone, and then
    // at debug level; the pages are updated on every install.
    if (health::isQuillonInternalInstall())
        KESTROS_HEALTH_LOG(kHealthLogLevelDebug, "[WRKT] Calorie count updated to active:{:f} basal:{:f}", active, basal);
    if (d_->infoViewController) d_->infoViewController->updateEnergyBurnedWithActiveCalories(active, basal);
}

void SRLStrideloViewController::activityDidUpdateDistanceAccumulator(SRLSessionActivity&,
                                                                    SRLSessionActivityDistanceAccumulator& accumulator) {
    const double distance = accumulator.distance();
    if (health::isQuillonInternalInstall()) KESTROS_HEALTH_LOG(kHealthLogLevelDebug, "[WRKT] Distance updated to {:f}", distance);
    if (d_->infoViewController) d_->infoViewController->updateDistance(distance);
}

void SRLStrideloViewController::activityDidUpdatePaceAccumulator(SRLSessionActivity& activity,
                                                                SRLSessionActivityPaceAccumulator& accumulator) {
    const double pace = accumulator.currentPace();
    if (health::isQuillonInternalInstall()) KESTROS_HEALTH_LOG(kHealthLogLevelDebug, "[WRKT] Pace updated to {:f}", pace);
    if (d_->infoViewController) d_->infoViewController->updatePace(pace);
}

// For a session that reports a pace directly, without an accumulator. It ends in the same page
// update as the accumulator's version.
void SRLStrideloViewController::activityDidUpdatePace(SRLSessionActivity&, double pace) {
    if (health::isQuillonInternalInstall()) KESTROS_HEALTH_LOG(kHealthLogLevelDebug, "[WRKT] Pace updated to {:f}", pace);
    if (d_->infoViewController) d_->infoViewController->updatePace(pace);
}

void SRLStrideloViewController::activityDidUpdateTimeAccumulator(SRLSessionActivity&,
                                                                SRLSessionActivityTimeAccumulator& accumulator) {
    if (d_->infoViewController) d_->infoViewController->updateDuration(accumulator.elapsedTime());
}

void SRLStrideloViewController::activityDidUpdateHeartRateAccumulator(SRLSessionActivity&,
                                                                     SRLSessionActivityHeartRateAccumulator& accumulator) {
    const double heartRate = accumulator.currentHeartRate();
    if (health::isQuillonInternalInstall())
        KESTROS_HEALTH_LOG(kHealthLogLevelDebug, "[WRKT] Heart rate updated to {:f}", heartRate);
    if (d_->infoViewController) d_->infoViewController->updateHeartRate(heartRate);
}

void SRLStrideloViewController::activityDidUpdateIsGPSAvailable(SRLSessionActivity& activity, bool available) {
    if (d_->infoViewController) d_->infoViewController->activityDidUpdateIsGPSAvailable(activity, available);
}

void SRLStrideloViewController::activityDidUpdateHeartRateUpdatesSuspended(SRLSessionActivity&, bool suspended) {
    if (d_->infoViewController) d_->infoViewController->setHeartRateUpdatesSuspended(suspended);
}

// ---- state changes ----

void SRLStrideloViewController::activityDidChangeFromStateToState(SRLSessionActivity& activity, SRLSessionActivityState from,
                                                                  SRLSessionActivityState to) {
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] {}. Processing state change from {} to {}", className(), from, to);
    // The pages change first, then the owner is told, and the status bar, timer and lock follow.
    // An owner that looks at the pages therefore sees the new state.
    if (d_->infoViewController) d_->infoViewController->activityDidChangeFromStateToState(activity, from, to);
    if (auto delegate = sessionDelegate()) {
        // The owner takes a shared pointer, while the session comes as a reference. The session
        // may also be an earlier one that is no longer current, and then it supplies its own
        // pointer.
        auto shared = d_->sessionActivity.get() == &activity ? d_->sessionActivity : activity.shared_from_this();
        delegate->strideloViewControllerDidChangeStateForActivity(*this, shared);
    }
    // The pulse belongs to the paused state alone. Leaving it in any direction stops the pulse, so
    // ending a paused workout does so as well as resuming it.
    if (to == SRLSessionActivityStatePaused) _setShouldPulseStatusBar(true);
    else if (from == SRLSessionActivityStatePaused) _setShouldPulseStatusBar(false);
    // Besides freeing the pages, unlocking takes the tap and swipe recognizers off the root view.
    // Left there, they would answer touches on the summary with the locked notice.
    if (to == SRLSessionActivityStateEnded) {
        _stopActivityAlertSuppressionTimer();
        _setScreenLocked(false, false);
    }
    // A pause does not stop this timer, so the state comes here again at each resume and the start
    // call finds the timer already there.
    if (to == SRLSessionActivityStateRunning) _startActivityAlertSuppressionTimer();
}

// ---- the end of a workout ----

void SRLStrideloViewController::activityDidCompleteWorkout(SRLSessionActivity& activity, const WorkoutPtr& workout,
                                                           SRLSessionActivityEndReason reason) {
    // The session reports every end call; only its first end is decided (a second one would
    // save or summarise the same workout again).
    if (d_->completedSession.lock().get() == &activity) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Ignoring repeated completion for reason {}", reason);
        return;
    }
    // Held weakly, so remembering which end was decided does not keep a finished workout alive.
    d_->completedSession = activity.weak_from_this();
    const bool serverInitiated = reason == SRLSessionActivityEndReasonServerInitiated;
    // A user's end is followed by a summary even in the background, a server-initiated one when
    // the app is in the foreground. Other reasons, such as failed or replaced, show none.
    bool showSummary = false;
    if (reason == SRLSessionActivityEndReasonUser) showSummary = true;
    else if (serverInitiated) showSummary = !d_->runningInBackground;
    // Lifts the duration limit for a server-initiated end: such a workout is kept however short it
    // was, provided there is one.
    const bool alwaysKeep = serverInitiated;

    // The shortest duration worth keeping, in seconds. With a limit of 60, a workout of 59 seconds
    // is discarded and one of exactly 60 is kept; a stored limit of 0 keeps any workout that
    // exists.
    double limit = kSRLAutoDiscardDurationLimitDefault;
    // A missing value or one that is not a number leaves the default in force.
    if (auto value = appDefaults().objectForKey(kSRLAutoDiscardDurationLimitKey); value && value->isNumber()) {
        // A limit that is no number of seconds (NaN, infinite, negative) would discard every
        // workout, or keep every one; the default stands instead.
        const double stored = value->asDouble();
        if (std::isfinite(stored) && stored >= 0) limit = stored;
        else KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Ignoring auto-discard limit {}", stored);
    }
    // Without a workout (ended before the platform's began) there is nothing to keep or show.
    const bool keep = workout && (workout->duration() >= limit || alwaysKeep);

    // The pointer held here is used when the session is the current one; otherwise the session
    // gives its own. The comparisons with sessionActivity below rely on this pointer.
    auto session = d_->sessionActivity.get() == &activity ? d_->sessionActivity : activity.shared_from_this();
    // Only the current workout is summarised; an earlier one that ends late is kept by saving it.
    if (keep && showSummary && d_->sessionActivity == session) {
        // Nothing is saved yet, so false is passed: the wearer chooses on the summary between
        // saving and discarding.
        presentSummaryViewControllerWithWorkout(workout, false);
    } else if (keep) {
        // Without a summary nobody will be asked, so the workout is saved at once. This also
        // covers an earlier session that ends late, whatever its reason.
        session->saveWorkout();
        // The owner is told that a kept workout was not summarised now, so that it can bring the
        // summary up later through presentSummaryViewControllerWithWorkout.
        if (serverInitiated) {
            if (auto delegate = sessionDelegate()) delegate->strideloViewControllerDelaySummaryForWorkout(*this, workout);
        } else if (reason == SRLSessionActivityEndReasonFailed && d_->sessionActivity == session) {
            // The ended pages have nothing left to offer: back to the activity list (the session
            // stays until replaced, so that its save can finish).
            presentActivityConfiguration();
        }
    } else {
        // Reached when there is no workout or it was too short. The owner is told of the discard,
        // and the workout passed along may be null.
        if (auto saving = sessionSavingDelegate()) saving->activityDidDiscardWorkout(*session, session->workout());
        // Noted before the session is cleared: afterwards the comparison would be false, and the
        // choice of the next screen below would go wrong.
        const bool current = d_->sessionActivity == session;
        if (current) _clearSessionActivity();
        // A failed workout that is thrown away must not leave the wearer on its dead pages.
        if (current && (reason == SRLSessionActivityEndReasonUser || reason == SRLSessionActivityEndReasonFailed))
            presentActivityConfiguration();
        // Another app's workout that ended before ours began leaves nothing to show or save.
        else if (current && serverInitiated) _presentActivityConfigurationIfStranded();
    }
    // A replaced workout keeps its pages only until its replacement shows; when none comes (the
    // voice start found no type), they would stay dead. The replacement, if any, is made in this
    // same main-queue turn or waits behind a first-use sheet.
    if (reason == SRLSessionActivityEndReasonReplaced && (!d_->sessionActivity || d_->sessionActivity == session)) {
        // The check waits for another turn of the main queue, and by then the controller may be
        // gone, hence the weak pointer.
        std::weak_ptr<SRLStrideloViewController> weak = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
        kestros::dispatch::Queue::main()->async([weak] {
            if (auto self = weak.lock()) self->_presentActivityConfigurationIfStranded();
        });
    }
}

void SRLStrideloViewController::_presentActivityConfigurationIfStranded() {
    // While the first-use sheet is up, its answer decides what comes next: accepting shows new
    // pages, and declining calls this method again after clearing the flag.
    if (d_->voiceStartAlertShown) return;
    // Only pages that are still on screen can be stranded. If a list, a summary or nothing at all
    // is presented, there is nothing to repair.
    if (!d_->infoViewController || d_->presentedViewController != d_->infoViewController) return;
    // Stranded: the pages' session is gone, or it is still current but its end was decided.
    if (d_->sessionActivity && d_->sessionActivity != d_->completedSession.lock()) return;
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Workout ended with nothing left to show, returning to the activity list");
    presentActivityConfiguration();
}

// ---- summary ----

void SRLStrideloViewController::presentSummaryViewControllerWithWorkout(WorkoutPtr workout, bool workoutAlreadySaved) {
    // A summary is built from its workout, so without one the call changes nothing and whatever is
    // on screen stays there.
    if (!workout) {
        KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] No workout to summarise");
        return;
    }
    // The summary of an earlier workout (saved in the background, shown on return) never takes
    // the place of a workout under way: that one's pages and session stay.
    if (d_->sessionActivity && d_->sessionActivity != d_->completedSession.lock()) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Not showing the summary of an earlier workout over the current one");
        return;
    }
    // A summary still up (and its sheet) gives way to this one.
    if (d_->summaryViewController) _abandonSummary();
    auto summary = SRLSessionSummaryTableViewController::create(std::move(workout));
    // Recorded before the child is shown, because presses, save answers and sheets are accepted
    // only from the summary this field names.
    d_->summaryViewController = summary;
    // May be null, when a workout saved earlier is summarised after its session is gone. Save then
    // finds no session and simply returns to the list.
    d_->summarySession = d_->sessionActivity;
    d_->summarySaveRequested = false;
    d_->summarySaveAwaitingAnswer = false;
    summary->setDelegate(d_->summaryAdapter);
    // Marks the summary as saved, so that a suspension of the app or a voice start does not save
    // the same workout again.
    if (workoutAlreadySaved) summary->setDidAutosaveWorkout(true);

    // The fade needs pages to fade from and is used when the wearer ended the workout on them.
    // Every other end swaps the children at once, below.
    if (d_->userInitatedSessionEndFromInSessionUI && d_->presentedViewController) {
        d_->userInitatedSessionEndFromInSessionUI = false;
        // False leaves the old pages presented underneath while the summary comes in. They are
        // removed in the completion, when the fade is over.
        _prepareAndAddChildViewController(summary, false);
        // Set outside the animation block, so the fade has 0 as its starting value.
        summary->view()->setAlpha(0);
        auto old = d_->presentedViewController;
        std::weak_ptr<SRLStrideloViewController> weak = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
        std::weak_ptr<SRLSessionSummaryTableViewController> weakSummary = summary;
        // The animation block holds the summary, while the completion has it weakly and so does
        // not keep a dropped one. The old pages are held strongly in both, which keeps the
        // comparisons by pointer below meaningful.
        ui::View::animate(
            kSRLSummaryFadeDuration,
            [summary, old] {
                summary->view()->setAlpha(1);
                if (old->isViewLoaded()) old->view()->setAlpha(0);
            },
            [weak, weakSummary, old](bool) {
                auto self = weak.lock();
                auto summary = weakSummary.lock();
                if (!self || !summary) return;
                // Only when nothing else took the screen meanwhile.
                if (self->d_->presentedViewController == old && self->d_->summaryViewController == summary) {
                    // The order matters: the removal empties presentedViewController, so the
                    // summary can be recorded as presented only afterwards.
                    self->_removePresentedViewController();
                    self->d_->presentedViewController = summary;
                    ui::VUKApplicationStatusBar::shared().setNeedsStatusBarAppearanceUpdate();
                } else if (self->d_->presentedViewController != summary) {
                    // Another child took the screen during the fade: the summary goes.
                    const auto state = summary->appearanceState();
                    const bool shown = state == ui::AppearanceState::Appeared || state == ui::AppearanceState::Appearing;
                    // Takes the summary off in the same order as _removePresentedViewController,
                    // which cannot be used here because it would remove the child that is now
                    // presented.
                    summary->willMoveToParentViewController(nullptr);
                    if (shown) summary->beginAppearanceTransition(false, false);
                    if (summary->isViewLoaded()) summary->view()->removeFromSuperview();
                    if (shown) summary->endAppearanceTransition();
                    summary->removeFromParentViewController();
                }
                // Dropped in either case, but only if the field still names the pages that faded
                // out; pages made for a new workout meanwhile are left alone.
                if (self->d_->infoViewController == old) self->d_->infoViewController = nullptr;
            });
        return;
    }
    d_->userInitatedSessionEndFromInSessionUI = false;
    _prepareAndAddChildViewController(summary, true);
    d_->infoViewController = nullptr;
}

namespace {
// Compares addresses, so a summary that was replaced or dropped fails the test even if it shows
// the same workout. Its late presses then change nothing.
bool isSummary(const std::shared_ptr<SRLSessionSummaryTableViewController>& current,
               const SRLSessionSummaryTableViewController& summary) {
    return current.get() == &summary;
}
}  // namespace

void SRLStrideloViewController::summaryTableViewControllerSavePressed(SRLSessionSummaryTableViewController& summary) {
    if (!isSummary(d_->summaryViewController, summary)) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Ignoring save from a summary no longer shown");
        return;
    }
    // The session is locked for the whole call, so it cannot disappear between the check and the
    // save.
    auto session = d_->summarySession.lock();
    if (!session) {
        // Nothing to save (the summary of a workout saved before): saying "saved" would be a guess.
        KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Save pressed without a session to save");
        _summaryViewControllerCompleted(summary, true);
        return;
    }
    // From here on neither a suspension nor a voice start saves this workout a second time, even
    // though the summary does not read as saved yet.
    d_->summarySaveRequested = true;
    if (kestros::retaildemo::isStoreDemoMode()) {
        // The store-demo session stores nothing and answers nothing: the confirmation shows at once.
        session->saveWorkout();
        summary.setDidAutosaveWorkout(true);
        _showSaveConfirmation();
        return;
    }
    // The confirmation waits for the store: a failed save must not be reported as saved.
    d_->summarySaveAwaitingAnswer = true;
    // The wait is fully set up before saveWorkout is called. An answer that came during that call
    // would otherwise be taken for one nobody asked for.
    const uint64_t generation = ++d_->summarySaveGeneration;
    session->saveWorkout();
    std::weak_ptr<SRLStrideloViewController> weak = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
    kestros::dispatch::Queue::main()->after(
        std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kSRLSummarySaveAnswerTimeout)),
        [weak, generation] {
            auto self = weak.lock();
            // Three ways for the timer to be out of date: the controller is gone, the answer has
            // come or the summary was dropped, or a newer press started its own wait.
            if (!self || !self->d_->summarySaveAwaitingAnswer || self->d_->summarySaveGeneration != generation) return;
            auto s = self->d_->summaryViewController;
            if (!s) return;
            self->d_->summarySaveAwaitingAnswer = false;
            KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] No answer to the summary's save, returning to the activity list");
            self->_summaryViewControllerCompleted(*s, true);
        });
}

void SRLStrideloViewController::_sessionDidSaveWorkout(SRLSessionActivity& activity, bool success) {
    // The adapter passes on every save of every session it serves. Answers that nobody waits for,
    // such as that of an autosave, stop here, and the check below rejects those of other sessions.
    if (!d_->summarySaveAwaitingAnswer || !d_->summaryViewController) return;
    auto session = d_->summarySession.lock();
    if (session.get() != &activity) return;
    // Ends the wait before anything is shown, so the time-out that is still scheduled finds the
    // flag down and returns.
    d_->summarySaveAwaitingAnswer = false;
    if (!success) {
        // The owner shows the failure and keeps the recovery point; the summary cannot offer its
        // buttons again, so the wearer goes back to the list without a "saved" confirmation.
        KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Summary save failed, returning to the activity list");
        _summaryViewControllerCompleted(*d_->summaryViewController, false);
        return;
    }
    // Under the confirmation the summary reads as saved (Done, the saved footer), and nothing
    // saves it again.
    d_->summaryViewController->setDidAutosaveWorkout(true);
    _showSaveConfirmation();
}

void SRLStrideloViewController::_showSaveConfirmation() {
    auto summary = d_->summaryViewController;
    if (!summary) return;
    std::weak_ptr<SRLStrideloViewController> weak = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
    std::weak_ptr<SRLSessionSummaryTableViewController> weakSummary = summary;
    // The list comes back when the confirmation goes, not when it appears. If the summary has been
    // released by then, the dismissal has no effect here.
    auto dismissed = [weak, weakSummary] {
        auto self = weak.lock();
        auto s = weakSummary.lock();
        if (self && s) self->_summaryViewControllerCompleted(*s, true);
    };
    // A hook supplied by the platform takes the place of the built-in view. It has to call the
    // handler it is given, as that call is what leads from the summary back to the list.
    if (d_->platform.showSaveConfirmation) {
        d_->platform.showSaveConfirmation(kSRLSaveConfirmationDuration, dismissed);
        return;
    }
    auto confirmation = SRLSummarySaveConfirmationView::create();
    confirmation->setDissmissHandler(dismissed);
    SRLAlertController::initWithAlertView(confirmation)->showForDuration(kSRLSaveConfirmationDuration);
}

void SRLStrideloViewController::summaryTableViewControllerDiscardPressed(SRLSessionSummaryTableViewController& summary) {
    if (!isSummary(d_->summaryViewController, summary)) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Ignoring discard from a summary no longer shown");
        return;
    }
    // The summary's own flag decides, and not the session, because the flag is what an autosave
    // sets while the discard question may still be on screen.
    if (summary.didAutosaveWorkout()) {
        // Saved already (an autosave came while the sheet asked): nothing is thrown away.
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Ignoring discard of an autosaved workout");
        _dismissSummaryAlertController();
        return;
    }
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Workout discarded from summary button");
    // Only the summary's own workout: never a session that started after it.
    if (auto session = d_->summarySession.lock())
        if (auto saving = sessionSavingDelegate()) saving->activityDidDiscardWorkout(*session, session->workout());
    // False brings the list in without its cascade, which is kept for the way back after a save.
    _summaryViewControllerCompleted(summary, false);
}

void SRLStrideloViewController::summaryTableViewControllerDonePressed(SRLSessionSummaryTableViewController& summary) {
    if (!isSummary(d_->summaryViewController, summary)) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Ignoring done from a summary no longer shown");
        return;
    }
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Workout dismissed from summary button");
    // Done neither saves nor discards anything; it closes the summary and clears its session.
    _summaryViewControllerCompleted(summary, false);
}

void SRLStrideloViewController::summaryTableViewControllerPresentAlertController(SRLSessionSummaryTableViewController& summary,
                                                                                 const ViewControllerPtr& alert) {
    if (!alert || !isSummary(d_->summaryViewController, summary)) return;
    // Recorded before the sheet starts to appear, so that a summary dropped in the meantime knows
    // there is a sheet to take away.
    d_->summaryAlertController = alert;
    ViewController::presentViewController(alert, true);
}

void SRLStrideloViewController::summaryTableViewControllerDismissAlertController(SRLSessionSummaryTableViewController& summary) {
    if (!d_->summaryAlertController || !isSummary(d_->summaryViewController, summary)) return;
    // Cleared before the sheet slides away. If the summary completes during that time, it finds no
    // sheet and does not dismiss a second one.
    d_->summaryAlertController = nullptr;
    ViewController::dismissViewController(true);
}

void SRLStrideloViewController::_dismissSummaryAlertController() {
    // Takes the pointer out first, so a repeated call returns at once. The sheet is dismissed only
    // if it is still the one the root presents, which protects a different sheet that has come up
    // since.
    auto alert = std::exchange(d_->summaryAlertController, nullptr);
    if (!alert) return;
    // At once: what replaces the summary (a first-use sheet) may need the presentation slot.
    if (presentedViewController() == alert) ViewController::dismissViewController(false);
}

void SRLStrideloViewController::_abandonSummary() {
    if (!d_->summaryViewController) return;
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Dropping the summary of the previous workout");
    // Forgets the summary without taking its view off the root: it stays the presented child until
    // the next one replaces it. Its late presses and save answers are ignored from here on.
    d_->summaryViewController = nullptr;
    d_->summarySession.reset();
    d_->summarySaveRequested = false;
    d_->summarySaveAwaitingAnswer = false;
    _dismissSummaryAlertController();
}

void SRLStrideloViewController::_summaryViewControllerCompleted(SRLSessionSummaryTableViewController& summary,
                                                                bool animateActivityList) {
    // The summary arrives as a reference that one of the fields below may be keeping alive. This
    // pointer holds it until the end of the method, where its view is still needed.
    auto keptSummary = std::static_pointer_cast<SRLSessionSummaryTableViewController>(summary.shared());
    // A second completion of the same summary (a late confirmation), or one of a summary that
    // gave way to a new workout, changes nothing.
    if (d_->summaryViewController != keptSummary) return;
    // A time-out that is still scheduled for this summary then has nothing left to end.
    d_->summarySaveAwaitingAnswer = false;
    // The summary's session goes; a newer live one never does.
    auto session = d_->summarySession.lock();
    // A current session goes when it is the summary's own or when its end was decided. A new
    // workout under way meets neither condition and stays.
    if (!d_->sessionActivity || d_->sessionActivity == session || d_->sessionActivity == d_->completedSession.lock())
        _clearSessionActivity();
    d_->summarySession.reset();
    // Shown after the session has been cleared, so the list does not appear with the finished
    // workout still current.
    presentActivityConfiguration();
    if (animateActivityList && d_->configurationNavigationController)
        if (auto list = d_->configurationNavigationController->activityListViewController()) list->animateCascadingActivityList();
    // Cleared after the list has been presented, which takes the summary's view off the root in
    // the usual way.
    d_->summaryViewController = nullptr;

    if (d_->summaryAlertController) {
        // The sheet slides away over the summary, not over the list that already took its place.
        auto summaryView = keptSummary->view();
        // Presenting the list has just removed this view. It goes back in, hidden, for the length
        // of the dismissal, and the completion takes it off again.
        view()->addSubview(summaryView);
        summaryView->setHidden(true);
        std::weak_ptr<SRLStrideloViewController> weak = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
        ViewController::dismissViewController(true, [weak, summaryView] {
            summaryView->removeFromSuperview();
            auto self = weak.lock();
            if (!self) return;
            if (self->d_->configurationNavigationController)
                if (auto list = self->d_->configurationNavigationController->activityListViewController())
                    if (auto collection = list->collectionView()) collection->becomeFirstResponder();
            self->d_->summaryAlertController = nullptr;
        });
    }
}

void SRLStrideloViewController::_autosaveWorkout() {
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Initiating autosave");
    // No wait is started, so the store's answer reaches the owner through the adapter but brings
    // up no confirmation here.
    if (d_->sessionActivity) d_->sessionActivity->saveWorkout();
    // Marked at once, without waiting for the answer: the flag says that a save was asked for,
    // which is enough to stop a second save and a discard.
    if (d_->summaryViewController) d_->summaryViewController->setDidAutosaveWorkout(true);
    // A discard sheet still asking would throw away what is being saved.
    _dismissSummaryAlertController();
}

// ---- goal progress and milestones ----

void SRLStrideloViewController::activityDidProgressTowardsGoal(SRLSessionActivity& activity, const GoalPtr&,
                                                               double completionFactor) {
    KESTROS_HEALTH_LOG(kHealthLogLevelDebug, "[WRKT] Activity {} updated completion to {:f}", sessionDescription(activity),
                       completionFactor);
    // Stored even when the pages are not told. The animated update below is left out in the
    // background, and setRunningInBackground makes up for it on the return.
    d_->goalCompletionFactor = completionFactor;
    if (!d_->runningInBackground && d_->infoViewController) d_->infoViewController->updateCompletion(completionFactor, true);
}

void SRLStrideloViewController::activityDidReachProgressEvent(SRLSessionActivity&,
                                                              const std::shared_ptr<SRLSessionActivityProgressEvent>& event,
                                                              const GoalPtr&) {
    if (!event) return;
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Recieved progress event {}", event->description());
    // The haptic plays at once, whatever the display is doing; it is the visible notice that may
    // have to wait for the light.
    _performHapticAlertWithProgressEvent(event);
    _notifyUserWithProgressEvent(event);
}

void SRLStrideloViewController::_performHapticAlertWithProgressEvent(const std::shared_ptr<SRLSessionActivityProgressEvent>& event) {
    // Distance and halfway marks share one haptic and the completed goal has another. Any other
    // type passes silently but is still shown by the caller's next step.
    switch (event->progressType()) {
        case SRLSessionActivityProgressTypeDistance:
        case SRLSessionActivityProgressTypeHalfway:
            KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Playing progress haptic");
            AudioServicesPlaySystemSoundWithCompletion(kSRLProgressHapticSound, nullptr);
            break;
        case SRLSessionActivityProgressTypeCompletion:
            KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Playing completion haptic");
            AudioServicesPlaySystemSoundWithCompletion(kSRLCompletionHapticSound, nullptr);
            break;
        default:
            break;
    }
}

void SRLStrideloViewController::_notifyUserWithProgressEvent(const std::shared_ptr<SRLSessionActivityProgressEvent>& event) {
    // With the display off a notice would go unseen, so the event is kept for the next time it
    // lights up. Since there is one slot, an event that ranks no higher than the waiting one is
    // lost.
    if (d_->lastBacklightStatus == kSRLBacklightOff) {
        if (event->isMoreImportantThanProgressEvent(d_->pendingProgressEvent)) {
            KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Setting pending progress event {}", event->description());
            d_->pendingProgressEvent = event;
        } else {
            KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Ignoring less important progress event {}", event->description());
        }
        return;
    }
    if (d_->infoViewController) d_->infoViewController->displayProgressEvent(event);
}

void SRLStrideloViewController::backlightDidChange(int64_t fromState, int64_t toState) {
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Backlight change old:{} new:{}", fromState, toState);
    // Recorded for every change and before any early return, because _notifyUserWithProgressEvent
    // decides by this value whether to show an event or keep it.
    d_->lastBacklightStatus = static_cast<int32_t>(toState);
    // Only a change from off to state 2 or 3 delivers the waiting event. A change between two lit
    // states leaves it alone.
    if (fromState != kSRLBacklightOff || (toState != 2 && toState != 3)) return;
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Backlight went from off to on");
    // Taken out of its slot before its age is checked, so an event that is too old is dropped for
    // good and not looked at again next time.
    auto pending = std::exchange(d_->pendingProgressEvent, nullptr);
    if (!pending) return;
    // An event whose age has reached the limit exactly already counts as too old.
    if (kestros::time::absoluteTime() - pending->eventDate() >= kSRLPendingProgressEventMaxAge) return;
    std::weak_ptr<SRLStrideloViewController> weak = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
    // The delayed call goes through the usual path again. If the display has gone dark in the
    // meantime, the event returns to the waiting slot instead of being shown.
    kestros::dispatch::Queue::main()->after(
        std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kSRLPendingProgressEventDelay)),
        [weak, pending] {
            if (auto self = weak.lock()) self->_notifyUserWithProgressEvent(pending);
        });
}

// ---- status bar pulse ----

void SRLStrideloViewController::_setShouldPulseStatusBar(bool pulse) {
    // Reporting the same state twice must not restart the pulse, which would make the bar jump
    // back to full opacity.
    if (d_->shouldPulseStatusBar == pulse) return;
    d_->shouldPulseStatusBar = pulse;
    if (pulse) _animatePulsatingStatusBar();
    else _stopAnimatingPulsatingStatusBar();
}

// The platform's drag coefficient stretches every view animation's duration by itself.
void SRLStrideloViewController::_animatePulsatingStatusBar() {
    auto bar = ui::VUKApplicationStatusBar::shared().view();
    if (!bar) return;
    // Clears a fade that may still be running from the last stop and sets full opacity, so each
    // pulse begins from the same point.
    bar->layer()->removeAllAnimations();
    bar->setAlpha(1);
    // Repeat with autoreverse swings between full and pulse opacity with no end of its own; it
    // lasts until the animations are removed from the layer.
    ui::View::animate(kSRLStatusBarPulseDuration, 0,
                      ui::AnimationOptions::kRepeat | ui::AnimationOptions::kAutoreverse,
                      [bar] { bar->setAlpha(kSRLStatusBarPulseAlpha); });
}

void SRLStrideloViewController::_stopAnimatingPulsatingStatusBar() {
    auto bar = ui::VUKApplicationStatusBar::shared().view();
    if (!bar) return;
    // The opacity as drawn at this moment, read before the animations go. The view's own alpha
    // already holds the target value, so removing them without this would make the bar jump.
    const double onScreen = bar->layer()->presentation().opacity;
    bar->layer()->removeAllAnimations();
    bar->setAlpha(onScreen);
    // The time is proportional to the way still to go: 0 seconds at full opacity and 1 second from
    // the pulse's lowest point. If that point were 0.5, a bar caught at 0.75 would take 0.25 / 0.5
    // = 0.5 seconds. The max keeps an opacity slightly above 1 from giving a negative time.
    const double duration = std::max(0.0, (1.0 - onScreen) / (1.0 - kSRLStatusBarPulseAlpha));
    ui::View::animate(duration, 0, ui::AnimationOptions::kBeginFromCurrentState, [bar] { bar->setAlpha(1); });
}

// ---- activity alert suppression ----

void SRLStrideloViewController::_startActivityAlertSuppressionTimer() {
    // Reached at each resume after a pause, since the timer runs on while paused. A second timer
    // would send every request twice, and the first could no longer be stopped.
    if (d_->activityAlertSuppressionTimer) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Activity alert suppression timer already exists.");
        return;
    }
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Start an activity alert suppression timer.");
    std::weak_ptr<SRLStrideloViewController> weak = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
    const auto interval =
        std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kSRLActivityAlertSuppressionInterval));
    // The run loop keeps the timer, so the block holds the controller weakly and does not prolong
    // its life.
    d_->activityAlertSuppressionTimer = kestros::runloop::Timer::create(interval, interval, [weak](kestros::runloop::Timer&) {
        if (auto self = weak.lock()) self->_suppressActivityAlerts();
    });
    kestros::runloop::RunLoop::main()->addTimer(d_->activityAlertSuppressionTimer, kestros::runloop::kDefaultMode);
    // Fired at once: the first suppression starts with the workout.
    _suppressActivityAlerts();
}

void SRLStrideloViewController::_stopActivityAlertSuppressionTimer() {
    // Emptying the field lets the next workout start a timer of its own. The suppression already
    // asked for is not lifted here: it runs until its end time or until
    // _stopSuppressingActivityAlerts.
    if (auto timer = std::exchange(d_->activityAlertSuppressionTimer, nullptr)) timer->invalidate();
}

void SRLStrideloViewController::_suppressActivityAlerts() {
    const auto identifier = bundleIdentifier();
    // Each request names an end one hour after its own time: one made at 10:00 asks for 11:00, and
    // the next at 10:30 asks for 11:30.
    const double until = kestros::time::absoluteTime() + kActivityAlertSuppressionLength;
    // A failure is logged and has no other effect; the workout goes on, and the timer will ask
    // again.
    auto done = [](std::optional<std::string> error) {
        if (error)
            KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Failed to suppress Activity alerts with error {}", *error);
    };
    // The hook replaces the health service completely, but it gets the same values and reports
    // through the same handler, so errors are logged alike.
    if (d_->platform.suppressActivityAlerts) {
        d_->platform.suppressActivityAlerts(identifier, kActivityAlertSuppressionReason, until, done);
        return;
    }
    health::ActivityAlertSuppression::suppressActivityAlerts(
        *healthStore(), identifier, kActivityAlertSuppressionReason, until,
        [done](const std::optional<kestros::Error>& error) {
            done(error ? std::optional<std::string>(error->description()) : std::nullopt);
        });
}

void SRLStrideloViewController::_stopSuppressingActivityAlerts() {
    // Must be the same identifier that _suppressActivityAlerts used, since it is what the request
    // names the app by.
    const auto identifier = bundleIdentifier();
    auto done = [](std::optional<std::string> error) {
        if (error)
            KESTROS_HEALTH_LOG(kHealthLogLevelError, "[WRKT] Failed to invalidate suppressing Activity alerts with error {}",
                               *error);
    };
    if (d_->platform.invalidateActivityAlertSuppression) {
        d_->platform.invalidateActivityAlertSuppression(identifier, done);
        return;
    }
    health::ActivityAlertSuppression::invalidateActivityAlertSuppression(
        *healthStore(), identifier, [done](const std::optional<kestros::Error>& error) {
            done(error ? std::optional<std::string>(error->description()) : std::nullopt);
        });
}

// ---- application notifications ----

void SRLStrideloViewController::_applicationDidEnterBackground() {
    // Without a session nothing is renewed and nothing is lifted, so a suppression left by an
    // earlier workout simply runs out.
    if (!d_->sessionActivity) return;
    switch (d_->sessionActivity->state()) {
        // A workout under way, paused ones included, asks for a fresh hour as the app leaves the
        // screen, in addition to the requests of the timer.
        case SRLSessionActivityStatePaused:
        case SRLSessionActivityStateRunning:
        case SRLSessionActivityStateRecovering:
            _suppressActivityAlerts();
            break;
        // No workout is under way in these states, so the activity alerts may come again before
        // the hour is over.
        case SRLSessionActivityStateNotStarted:
        case SRLSessionActivityStateEnded:
            _stopSuppressingActivityAlerts();
            break;
        default:
            break;
    }
}

void SRLStrideloViewController::_applicationWillEnterForeground() { kestros::metrics::tracePoint(kSRLTraceWillEnterForeground); }

void SRLStrideloViewController::_applicationWillSuspend() {
    // All four must hold: a summary exists, it is the child on screen, it has not been saved and
    // Save was not pressed. A suspended app may be ended without running again, so an unanswered
    // summary would lose its workout.
    if (d_->summaryViewController && d_->presentedViewController == d_->summaryViewController &&
        !d_->summaryViewController->didAutosaveWorkout() && !d_->summarySaveRequested) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] App suspended while displaying unsaved summary");
        _autosaveWorkout();
    }
}

// ---- press-force menu ----

bool SRLStrideloViewController::canProvideActionController() {
    kestros::metrics::tracePoint(kSRLTraceMenuCanProvide);
    // A missing session counts as not started, so the log line below has a state to print in that
    // case too.
    const auto state = d_->sessionActivity ? d_->sessionActivity->state() : SRLSessionActivityStateNotStarted;
    const bool controlsVisible = d_->infoViewController && d_->infoViewController->sessionControlsVisible();
    // The menu is for a running or paused workout, and it is refused while the pages show their
    // own session controls.
    const bool can = d_->sessionActivity &&
                     (state == SRLSessionActivityStatePaused || state == SRLSessionActivityStateRunning) && !controlsVisible;
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo,
                       "[WRKT] canProvideActionController returning {} for state {}, displaying UI session controls {}",
                       yesNo(can), state, yesNo(controlsVisible));
    return can;
}

std::shared_ptr<ui::VUKActionController> SRLStrideloViewController::actionController() {
    kestros::metrics::tracePoint(kSRLTraceMenuBuilt);
    // The check also guarantees a session for the rest of the method, which reads its state
    // without testing the pointer again.
    if (!canProvideActionController()) return nullptr;
    std::weak_ptr<SRLStrideloViewController> weak = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
    // Builds one menu entry. The title is a localisation key, and the image is looked up for this
    // display; when no picture is found, the entry keeps just the image's name.
    auto item = [](std::string key, std::string image, int tag, std::function<void()> action) {
        ui::VUKActionItem i;
        i.title = SRLLocalizedString(key);
        i.imageName = image;
        i.image = menuImageNamed(image);
        i.tag = tag;
        i.action = std::move(action);
        return i;
    };
    std::vector<ui::VUKActionItem> items;
    // The tag lets actionControllerWillSelectActionItem recognise this entry; the session is ended
    // there and not in the action given here.
    items.push_back(item("WORKOUT_QUASS_END", "stop", kSRLMenuStopActionTag, [weak] {
        if (auto self = weak.lock()) self->_stopAction();
    }));
    // The state when the menu is built decides between the two entries. The other live state,
    // running, is the only one left after the check above, so it gets Pause.
    if (d_->sessionActivity->state() == SRLSessionActivityStatePaused) {
        items.push_back(item("WORKOUT_QUASS_RESUME", "resume", 0, [weak] {
            if (auto self = weak.lock()) self->_resumeAction();
        }));
    } else {
        items.push_back(item("WORKOUT_QUASS_PAUSE", "pause", 0, [weak] {
            if (auto self = weak.lock()) self->_pauseAction();
        }));
    }
    // The title follows the lock as it is now, while the action toggles whatever the lock is at
    // the time of the press.
    items.push_back(item(isScreenLocked() ? "WORKOUT_QUASS_UNLOCK" : "WORKOUT_QUASS_LOCK", "lock", 0, [weak] {
        if (auto self = weak.lock()) self->_lockAction();
    }));
    auto controller = ui::VUKActionController::create(ui::VUKActionGroup::create(std::move(items), 0));
    controller->setDelegate(std::weak_ptr<ui::VUKActionControllerDelegate>(
        std::static_pointer_cast<SRLStrideloViewController>(shared_from_this())));
    return controller;
}

void SRLStrideloViewController::actionControllerDidCancel(ui::VUKActionController&) {
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] User cancelled QUASS");
}

void SRLStrideloViewController::actionControllerWillSelectActionItem(ui::VUKActionController&, const ui::VUKActionItem& item) {
    // The other entries carry tag 0 and do their work in their own actions, so nothing happens for
    // them here.
    if (item.tag != kSRLMenuStopActionTag) return;
    std::weak_ptr<SRLStrideloViewController> weak = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
    // Queued, so the session ends after this callback has returned and not in the middle of the
    // menu's handling of the selection.
    kestros::dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Stopping session activity from willSelectActionItem");
        kestros::metrics::tracePoint(kSRLTraceMenuStopSessionBegin);
        // The local pointer keeps the session alive while it ends, because its completion can
        // clear the current session before the call returns.
        if (auto session = self->d_->sessionActivity) session->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
        kestros::metrics::tracePoint(kSRLTraceMenuStopSessionEnd);
    });
}

void SRLStrideloViewController::_stopAction() {
    // This action leaves its mark in the log and the trace and does not end anything. A second end
    // from here would only be ignored as a repeated completion.
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] User initiated stop");
    kestros::metrics::tracePoint(kSRLTraceMenuStopAction);
}

void SRLStrideloViewController::_pauseAction() {
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] User initiated pausing");
    if (d_->sessionActivity) d_->sessionActivity->pauseTracking();
}

void SRLStrideloViewController::_resumeAction() {
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] User initiated resume");
    if (d_->sessionActivity) d_->sessionActivity->resumeTracking();
}

void SRLStrideloViewController::_lockAction() { _toggleLockedScreenFromUserInteraction(); }

// ---- in-session page actions ----

void SRLStrideloViewController::userInitiatedPausedInInfoViewController(SRLSessionInfoViewController&) {
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] User initiated pause from in-sessionUI");
    _pauseAction();
}

void SRLStrideloViewController::userInitiatedResumeInInfoViewController(SRLSessionInfoViewController&) {
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] User initiated resume from in-sessionUI");
    _resumeAction();
}

void SRLStrideloViewController::userInitiatedSessionEndInInfoViewController(SRLSessionInfoViewController&) {
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] User initiated session end from in-sessionUI");
    // Set before the session is ended, because the end can lead to the summary within the same
    // call, and the summary reads this flag to choose the fade.
    d_->userInitatedSessionEndFromInSessionUI = true;
    if (d_->sessionActivity) d_->sessionActivity->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
}

// ---- hardware button ----

void SRLStrideloViewController::_configureHardwareButtonControlIfEnabled() {
    // The settings are read when the handlers are set up, so switching one of them later has no
    // effect on a controller that already exists.
    auto defaults = appDefaults();
    // A key that was never set counts as off. With both settings off, no listener is created.
    auto enabled = [&defaults](const char* key) {
        auto value = defaults.objectForKey(key);
        return value && defaults.boolForKey(key);
    };
    const bool lock = enabled(kSRLHardwareButtonScreenLockEnabledKey);
    const bool pause = enabled(kSRLHardwareButtonPauseEnabledKey);
    if (!lock && !pause) return;
    // One listener serves both gestures of the side button: the long press for the lock and the
    // tap for pausing.
    if (!d_->physicalButtonListener) d_->physicalButtonListener = kestros::wlx::WLXSButtonListener::create();
    std::weak_ptr<SRLStrideloViewController> weak = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
    if (lock) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Enabling hardware button screen lock control");
        // The listener needs an answer at once, so the handler waits for the main thread. False
        // means that the press was used here, true that it was not, which is also the answer when
        // the controller is gone.
        d_->physicalButtonListener->setHandlerForButtons(
            kestros::wlx::kWLXSButtonListenerSideButton, kestros::wlx::kWLXSButtonListenerEventLongPress, [weak] {
                return runOnMainAndWait([weak] {
                    auto self = weak.lock();
                    return self ? self->_physicalButtonDidLongPress() : true;
                });
            });
    }
    if (pause) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Enabling hardware button pause control");
        d_->physicalButtonListener->setHandlerForButtons(
            kestros::wlx::kWLXSButtonListenerSideButton, kestros::wlx::kWLXSButtonListenerEventTap, [weak] {
                return runOnMainAndWait([weak] {
                    auto self = weak.lock();
                    return self ? self->_physicalButtonDidTap() : true;
                });
            });
    }
}

bool SRLStrideloViewController::_physicalButtonDidLongPress() { return _toggleLockedScreenFromUserInteraction(); }

// A tap is used up, with the answer false, only when it pauses or resumes. With no session, or in
// another state, it answers true and changes nothing.
bool SRLStrideloViewController::_physicalButtonDidTap() {
    if (!d_->sessionActivity) return true;
    switch (d_->sessionActivity->state()) {
        case SRLSessionActivityStateRunning:
            // The notice goes up before the state changes, so the wearer sees it even if the
            // change itself takes a moment.
            _flashInteractionAlert(SRLLocalizedString("WORKOUT_PAUSED_FLASH_TITLE"), "", kButtonFlashDuration);
            d_->sessionActivity->pauseTracking();
            return false;
        case SRLSessionActivityStatePaused:
            _flashInteractionAlert(SRLLocalizedString("WORKOUT_RESUMED_FLASH_TITLE"), "", kButtonFlashDuration);
            d_->sessionActivity->resumeTracking();
            return false;
        default:
            return true;
    }
}

// ---- screen lock ----

bool SRLStrideloViewController::_toggleLockedScreenFromUserInteraction() {
    // Both the menu and the side button's long press come here. The answer follows the button
    // handlers' rule: true when there was no live workout to lock, false when the press was used.
    if (!d_->sessionActivity || d_->sessionActivity->state() == SRLSessionActivityStateEnded) return true;
    _setScreenLocked(!isScreenLocked(), true);
    return false;
}

void SRLStrideloViewController::_setScreenLocked(bool locked, bool showInteractionAlert) {
    // Asking for the state the screen is already in shows no notice and tells the owner nothing.
    // Unlocking without pages also ends here, as no pages reads as unlocked.
    if (locked == isScreenLocked()) return;
    // The lock is the pages': without them (a recovered workout that failed at once, the
    // moment between the goal's start and the pages) there is nothing to lock.
    if (!d_->infoViewController) return;
    // This one property is the lock itself; isScreenLocked reads it back from the view.
    d_->infoViewController->view()->setUserInteractionEnabled(!locked);
    if (locked) {
        std::weak_ptr<SRLStrideloViewController> weak = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
        // The recognizers call this for more than one stage of a gesture. The notice comes with
        // the recognised one alone, so one touch gives one notice.
        auto touched = [weak](ui::GestureRecognizer& g) {
            if (g.state() != ui::kGestureRecognized) return;
            if (auto self = weak.lock()) self->_userInteractedWithScreenWhileLocked();
        };
        // Made once and kept for later locks. Building a new one each time would give the root
        // several recognizers if an old one were ever left on it.
        if (!d_->lockedScreenTapRecognizer) {
            auto tap = ui::makeGesture<ui::TapGestureRecognizer>();
            tap->addTarget(touched);
            d_->lockedScreenTapRecognizer = tap;
        }
        if (!d_->lockedScreenSwipeRecognizer) {
            auto swipe = ui::makeGesture<ui::SwipeGestureRecognizer>();
            // One recognizer covers all four directions, so a swipe either way is answered while
            // the pages do not react.
            swipe->direction = ui::kSwipeLeft | ui::kSwipeRight | ui::kSwipeUp | ui::kSwipeDown;
            swipe->addTarget(touched);
            d_->lockedScreenSwipeRecognizer = swipe;
        }
        // They go on the root view, since the pages' view takes no touches while locked and could
        // not notice any.
        view()->addGestureRecognizer(d_->lockedScreenTapRecognizer);
        view()->addGestureRecognizer(d_->lockedScreenSwipeRecognizer);
    } else {
        if (d_->lockedScreenTapRecognizer) view()->removeGestureRecognizer(d_->lockedScreenTapRecognizer);
        if (d_->lockedScreenSwipeRecognizer) view()->removeGestureRecognizer(d_->lockedScreenSwipeRecognizer);
    }
    if (showInteractionAlert) _showLockedScreenInteractionAlertWithScreenLocked(locked);
    // The owner hears of real changes only, after the view and the recognizers are in their new
    // state. It is told even when no notice was asked for, as at the end of a workout.
    if (auto delegate = sessionDelegate()) delegate->strideloViewControllerDidChangeScreenToLocked(*this, locked);
}

// A touch on the locked screen repeats the notice and does not unlock; that takes the menu or the
// side button.
void SRLStrideloViewController::_userInteractedWithScreenWhileLocked() { _showLockedScreenInteractionAlertWithScreenLocked(true); }

void SRLStrideloViewController::_showLockedScreenInteractionAlertWithScreenLocked(bool locked) {
    if (locked)
        _flashInteractionAlert(SRLLocalizedString("SCREEN_LOCKED_FLASH_TITLE"), SRLLocalizedString("SCREEN_LOCKED_FLASH_MESSAGE"),
                               kLockedNoticeDuration);
    else
        _flashInteractionAlert(SRLLocalizedString("SCREEN_UNLOCKED_FLASH_TITLE"), "", kUnlockedNoticeDuration);
}

void SRLStrideloViewController::_flashInteractionAlert(const std::string& title, const std::string& message, double duration) {
    // With a hook set, the built-in alert is not created at all; the hook gets the texts and the
    // time and has to show the notice itself.
    if (d_->platform.flashInteractionAlert) {
        d_->platform.flashInteractionAlert(title, message, duration);
        return;
    }
    SRLAlertController::initWithAlertView(SRLSessionInteractionAlertView::initWithTitle(title, message))->showForDuration(duration);
}

// ---- voice assistant ----

void SRLStrideloViewController::resetForVeloraStartWorkout() {
    // Makes room for a voice start, with three cases: an ended workout whose summary is up is
    // saved by itself, any other ended one is left as it is, and a live one is ended as replaced.
    // The new session is made later, by startWorkoutFromVeloraWithActivityType.
    auto session = d_->sessionActivity;
    if (!session) return;
    if (session->state() == SRLSessionActivityStateEnded && d_->summaryViewController &&
        d_->presentedViewController == d_->summaryViewController) {
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Starting workout with Velora above summary view");
        // The wearer has not answered the summary and the new workout will take its place, so it
        // is saved now unless a save was already made or asked for.
        if (!d_->summaryViewController->didAutosaveWorkout() && !d_->summarySaveRequested) _autosaveWorkout();
        return;
    }
    if (session->state() == SRLSessionActivityStateEnded) return;
    KESTROS_HEALTH_LOG(kHealthLogLevelInfo,
                       "[WRKT] Attempting to start workout from Velora while another session is active, saving current session.");
    // The end is reported to activityDidCompleteWorkout, which shows no summary for this reason:
    // the workout is saved if it reaches the duration limit and discarded if not.
    session->endTrackingWithEndReason(SRLSessionActivityEndReasonReplaced);
}

void SRLStrideloViewController::startWorkoutFromVeloraWithActivityType(ActivityTypePtr type, GoalPtr goal) {
    if (!type) return;
    std::weak_ptr<SRLStrideloViewController> weak = std::static_pointer_cast<SRLStrideloViewController>(shared_from_this());
    // Used as the sheet's accept handler and also called directly when no sheet is needed. The
    // type and goal are copied in, since the sheet may be answered long after this method has
    // returned.
    auto okay = [weak, type, goal] {
        auto self = weak.lock();
        if (!self) return;
        self->d_->voiceStartAlertShown = false;
        self->_startNewSessionFromVeloraWithActivityType(type, goal);
    };
    // A declined first-use sheet starts nothing: a replaced workout's pages must not stay.
    auto cancel = [weak] {
        auto self = weak.lock();
        if (!self) return;
        KESTROS_HEALTH_LOG(kHealthLogLevelInfo, "[WRKT] Velora start declined at the first-use alert");
        self->d_->voiceStartAlertShown = false;
        self->_presentActivityConfigurationIfStranded();
    };
    // A null alert means that no first-use question is needed for this type. The hook, when there
    // is one, decides this in place of the built-in check.
    ViewControllerPtr alert;
    if (d_->platform.alertForWorkoutOfType) alert = d_->platform.alertForWorkoutOfType(type, okay, cancel);
    else alert = SRLSessionSupport::srl_alertForWorkoutOfType(*type, okay, cancel);
    if (alert) {
        // The summary's discard sheet would hold the presentation slot over the root.
        _dismissSummaryAlertController();
        // Raised before the sheet is presented. A check for stranded pages may already be queued
        // from the replaced workout, and it must leave the screen alone until the wearer has
        // answered.
        d_->voiceStartAlertShown = true;
        ViewController::presentViewController(alert, true);
    } else {
        okay();
    }
}

void SRLStrideloViewController::_startNewSessionFromVeloraWithActivityType(const ActivityTypePtr& type, const GoalPtr& goal) {
    // The same two steps as when the list completes, session first and pages second. Here they
    // follow each other directly.
    _resetSessionWithActivityType(type, goal);
    _displayInfoViewControllerWithDidRecoverWorkout(false);
}

void SRLStrideloViewController::presentViewController(const ViewControllerPtr& vc, bool animated,
                                                      std::function<void()> completion) {
    ViewController::presentViewController(vc, animated, std::move(completion));
}

void SRLStrideloViewController::dismissViewController(bool animated, std::function<void()> completion) {
    ViewController::dismissViewController(animated, std::move(completion));
}

// ---- tests ----

void SRLStrideloViewController::prepareGoalConfigScrollTest() {
    presentActivityConfiguration();
    if (d_->configurationNavigationController) d_->configurationNavigationController->prepareGoalConfigScrollTest();
}

std::shared_ptr<SRLSessionGoalConfigurationViewController> SRLStrideloViewController::goalConfigurationViewController() {
    // Null until the activity list has been presented for the first time; the list is not created
    // just to answer this.
    if (!d_->configurationNavigationController) return nullptr;
    return d_->configurationNavigationController->goalConfigurationViewController();
}

std::shared_ptr<ui::ScrollView> SRLStrideloViewController::activityListScrollView() {
    if (!d_->configurationNavigationController) return nullptr;
    return d_->configurationNavigationController->activityListScrollView();
}

void SRLStrideloViewController::prepareInfoViewControllerTest() {
    // Empties the screen first, so that the pages come up with no earlier child to replace.
    _removePresentedViewController();
    auto type = SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeRunning, false);
    // A fixed goal of 200 kilocalories, so that each run shows the same kind of goal on the pages.
    auto goal = SRLSessionActivityGoal::goalWithGoalTypeIdentifier(
        SRLSessionGoalTypeEnergy, health::Quantity::quantityWithUnit(health::kUnitKilocalorie, 200));
    setSessionActivity(SRLSessionActivity::create(type, goal, healthStore()));
    d_->goalCompletionFactor = 0;
    _displayInfoViewControllerWithDidRecoverWorkout(false);
    if (d_->infoViewController) d_->infoViewController->view()->setFrame(view()->bounds());
    // Tracking starts after the pages are in place, so the change to running and the first metrics
    // have somewhere to go.
    d_->sessionActivity->resumeTracking();
    if (d_->infoViewController) d_->infoViewController->setAltMetricToElapsedTime();
}

void SRLStrideloViewController::endSessionForSummaryTest() {
    // Ends the workout with the reason a wearer's stop has, so the usual rules hold: a summary
    // comes up only if the workout reached the duration limit. The flag for the fade is not set
    // here.
    if (d_->sessionActivity) d_->sessionActivity->endTrackingWithEndReason(SRLSessionActivityEndReasonUser);
}

}  // namespace stridelo
