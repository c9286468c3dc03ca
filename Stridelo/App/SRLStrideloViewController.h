#pragma once

// The window's root view controller. It shows exactly one child at a time and switches between
// them as a workout goes through its phases: the activity configuration (activity list, then goal
// page), the in-session pages (which also run the start countdown) and the summary. It owns the
// current session and is its delegate: it passes metric updates and state changes to the pages,
// turns goal milestones into haptics and banners (held back while the screen is dark), pulses the
// status bar while paused, keeps the platform's activity alerts suppressed while the workout runs,
// offers end, pause or resume and lock in the press-force menu, maps the hardware button to lock
// and pause when the preferences ask for it, locks the pages against touches, decides whether an
// ended workout is summarised, saved or discarded, and starts workouts for the voice assistant.
//
// Main thread only. The button listener calls its handlers off the main thread; they wait for the
// main queue. The backlight is observed on the shell library's queue and handled on the main one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Stridelo/InSession/SRLSessionUserActionDelegate.h"
#include "Stridelo/Session/SRLSessionActivity.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/ActionController.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/ScrollView.h"
#include "kestros/ui/StatusBarItem.h"
#include "kestros/ui/ViewController.h"

namespace kestros::health {
class HealthStore;
class Workout;
class ActiveWorkout;
}  // namespace kestros::health
namespace kestros::runloop {
class Timer;
}
namespace kestros::wlx {
class WLXSButtonListener;
}

namespace stridelo {

class SRLStrideloViewController;
class SRLSessionActivityType;
class SRLSessionActivityGoal;
class SRLSessionActivityProgressEvent;
class SRLSessionConfigurationNavigationController;
class SRLSessionGoalConfigurationViewController;
class SRLSessionInfoViewController;
class SRLSessionSummaryTableViewController;
class SRLSmartGoalStore;

// Preference keys (the app's standard defaults).
inline constexpr char kSRLAutoDiscardDurationLimitKey[] = "SRLAutoDiscardDurationLimit";
inline constexpr double kSRLAutoDiscardDurationLimitDefault = 60;
inline constexpr char kSRLHardwareButtonScreenLockEnabledKey[] = "SRLHardwareButtonScreenLockEnabled";
inline constexpr char kSRLHardwareButtonPauseEnabledKey[] = "SRLHardwareButtonPauseEnabled";

// The application notifications the root controller observes on the default centre (in-process,
// posted by the application delegate as the app changes state).
inline constexpr char kSRLApplicationDidEnterBackgroundNotification[] = "UIApplicationDidEnterBackgroundNotification";
inline constexpr char kSRLApplicationWillEnterForegroundNotification[] = "UIApplicationWillEnterForegroundNotification";
inline constexpr char kSRLApplicationSuspendedNotification[] = "UIApplicationSuspendedNotification";

// Trace codes.
inline constexpr uint32_t kSRLTraceWillEnterForeground = 0x2bc4000c;
inline constexpr uint32_t kSRLTraceMenuStopSessionBegin = 0x2bc40024;
inline constexpr uint32_t kSRLTraceMenuStopSessionEnd = 0x2bc40028;
inline constexpr uint32_t kSRLTraceMenuStopAction = 0x2bc4002c;
inline constexpr uint32_t kSRLTraceMenuCanProvide = 0x2bc40030;
inline constexpr uint32_t kSRLTraceMenuBuilt = 0x2bc40034;

// The press-force menu's end item.
inline constexpr int kSRLMenuStopActionTag = 5709;

// System sounds of the milestone haptics.
inline constexpr uint32_t kSRLProgressHapticSound = 1431;
inline constexpr uint32_t kSRLCompletionHapticSound = 1430;

// Timings.
inline constexpr double kSRLSummaryFadeDuration = 0.15;
inline constexpr double kSRLActivityAlertSuppressionInterval = 600;
inline constexpr double kSRLPendingProgressEventMaxAge = 15;
inline constexpr double kSRLPendingProgressEventDelay = 0.2;
inline constexpr double kSRLStatusBarPulseAlpha = 0.4;
inline constexpr double kSRLStatusBarPulseDuration = 1.0;
inline constexpr double kSRLSaveConfirmationDuration = 1.0;
// How long the summary waits for the store's answer to its save before it gives up on the
// confirmation and returns to the activity list.
inline constexpr double kSRLSummarySaveAnswerTimeout = 10.0;

// Backlight states as the shell reports them.
inline constexpr int32_t kSRLBacklightOff = 1;
inline constexpr int32_t kSRLBacklightInitial = 3;

// The root controller's owner (the application delegate).
class SRLStrideloViewControllerDelegate {
public:
    virtual ~SRLStrideloViewControllerDelegate() = default;
    virtual void strideloViewControllerDidChangeStateForActivity(SRLStrideloViewController& controller,
                                                                 const std::shared_ptr<SRLSessionActivity>& activity) {}
    virtual void strideloViewControllerDidChangeScreenToLocked(SRLStrideloViewController& controller, bool locked) {}
    virtual void strideloViewControllerDelaySummaryForWorkout(SRLStrideloViewController& controller,
                                                              const std::shared_ptr<kestros::health::Workout>& workout) {}
};

// The platform services the controller reaches that a test replaces. Empty members use the
// platform's own.
struct SRLStrideloViewControllerPlatform {
    // Suppresses the platform's activity alerts for the bundle identifier with the reason until
    // the date; the callback gets an error text on failure (any thread).
    std::function<void(const std::string& bundleIdentifier, int64_t reason, double untilDate,
                       std::function<void(std::optional<std::string> error)>)>
        suppressActivityAlerts;
    std::function<void(const std::string& bundleIdentifier, std::function<void(std::optional<std::string> error)>)>
        invalidateActivityAlertSuppression;
    // The wrist UI framework's alert for a first workout of the type (nil when none is due).
    std::function<kestros::ui::ViewControllerPtr(const std::shared_ptr<SRLSessionActivityType>& type,
                                                 std::function<void()> okay, std::function<void()> cancel)>
        alertForWorkoutOfType;
    // Shows an in-app notice (title, message) for the duration.
    std::function<void(const std::string& title, const std::string& message, double duration)> flashInteractionAlert;
    // Shows the save confirmation for the duration; dismissed runs when it starts to fade out.
    std::function<void(double duration, std::function<void()> dismissed)> showSaveConfirmation;
};

class SRLStrideloViewController : public kestros::ui::ViewController,
                                  public SRLSessionActivityDelegate,
                                  public SRLSessionUserActionDelegate,
                                  public kestros::ui::VUKActionControllerProvider,
                                  public kestros::ui::VUKActionControllerDelegate,
                                  public kestros::ui::VUKStatusBarItemProvider {
    struct Private;

public:
    using ViewControllerPtr = kestros::ui::ViewControllerPtr;
    using WorkoutPtr = std::shared_ptr<kestros::health::Workout>;
    using ActivityTypePtr = std::shared_ptr<SRLSessionActivityType>;
    using GoalPtr = std::shared_ptr<SRLSessionActivityGoal>;

    // initWithNibName:bundle: made and set up (backlight observer, application notifications,
    // status bar layout behaviour, hardware button).
    static std::shared_ptr<SRLStrideloViewController> create(SRLStrideloViewControllerPlatform platform = {});
    // A subclass made with std::make_shared calls this once before use (create does it).
    virtual void initWithNibName();

    SRLStrideloViewController();
    explicit SRLStrideloViewController(SRLStrideloViewControllerPlatform platform);
    ~SRLStrideloViewController() override;

    // ---- properties ----
    virtual std::shared_ptr<SRLSessionActivity> sessionActivity() const;
    virtual void setSessionActivity(std::shared_ptr<SRLSessionActivity> activity);
    // The session delegate: the same object as both interfaces.
    virtual void setSessionDelegate(std::weak_ptr<SRLStrideloViewControllerDelegate> delegate,
                                    std::weak_ptr<SRLSessionActivitySavingDelegate> savingDelegate);
    template <class T>
    void setSessionDelegate(const std::shared_ptr<T>& delegate) {
        setSessionDelegate(std::weak_ptr<SRLStrideloViewControllerDelegate>(delegate),
                           std::weak_ptr<SRLSessionActivitySavingDelegate>(delegate));
    }
    virtual std::shared_ptr<SRLStrideloViewControllerDelegate> sessionDelegate() const;
    virtual std::shared_ptr<SRLSessionActivitySavingDelegate> sessionSavingDelegate() const;
    // Made on first use.
    virtual std::shared_ptr<kestros::health::HealthStore> healthStore();
    virtual void setHealthStore(std::shared_ptr<kestros::health::HealthStore> store);
    // Made on first use over the health store.
    virtual std::shared_ptr<SRLSmartGoalStore> goalStore();
    virtual bool isRunningInBackground() const;
    virtual void setRunningInBackground(bool background);
    // The in-session pages' view does not take touches.
    virtual bool isScreenLocked() const;

    // ---- called by the application delegate ----
    virtual void presentActivityConfiguration();
    virtual void presentActivityConfigurationWithReducedActivityTypes(std::vector<ActivityTypePtr> types, GoalPtr goal);
    virtual void presentSummaryViewControllerWithWorkout(WorkoutPtr workout, bool workoutAlreadySaved);
    virtual void resumeWithRecoveredActivity(std::shared_ptr<SRLSessionActivity> activity, double fromDate,
                                             bool screenLocked);
    virtual void resetForVeloraStartWorkout();
    virtual void startWorkoutFromVeloraWithActivityType(ActivityTypePtr type, GoalPtr goal);
    // Modal presentation over the root (the set-up alert).
    virtual void presentViewController(const ViewControllerPtr& vc, bool animated, std::function<void()> completion = {});
    virtual void dismissViewController(bool animated, std::function<void()> completion = {});

    // ---- tests ----
    virtual void prepareGoalConfigScrollTest();
    virtual void prepareInfoViewControllerTest();
    virtual void endSessionForSummaryTest();
    virtual std::shared_ptr<SRLSessionGoalConfigurationViewController> goalConfigurationViewController();
    virtual std::shared_ptr<kestros::ui::ScrollView> activityListScrollView();

    // ---- children and state, for the owner and tests ----
    const ViewControllerPtr& presentedChildViewController() const;
    const std::shared_ptr<SRLSessionConfigurationNavigationController>& configurationNavigationController() const;
    const std::shared_ptr<SRLSessionInfoViewController>& infoViewController() const;
    const std::shared_ptr<SRLSessionSummaryTableViewController>& summaryViewController() const;
    const ViewControllerPtr& summaryAlertController() const;
    double goalCompletionFactor() const;
    const std::shared_ptr<SRLSessionActivityProgressEvent>& pendingProgressEvent() const;
    int32_t lastBacklightStatus() const;
    bool shouldPulseStatusBar() const;
    bool userInitatedSessionEndFromInSessionUI() const;
    const std::shared_ptr<kestros::runloop::Timer>& activityAlertSuppressionTimer() const;
    const std::shared_ptr<kestros::wlx::WLXSButtonListener>& physicalButtonListener() const;
    const kestros::ui::GestureRecognizerPtr& lockedScreenTapRecognizer() const;
    const kestros::ui::GestureRecognizerPtr& lockedScreenSwipeRecognizer() const;

    // ---- the session's calls ----
    void activityDidChangeFromStateToState(SRLSessionActivity& activity, SRLSessionActivityState from,
                                           SRLSessionActivityState to) override;
    void activityDidCompleteWorkout(SRLSessionActivity& activity, const WorkoutPtr& workout,
                                    SRLSessionActivityEndReason reason) override;
    void activityDidUpdateEnergyBurnAccumulator(SRLSessionActivity& activity,
                                                SRLSessionActivityEnergyBurnAccumulator& accumulator) override;
    void activityDidUpdateDistanceAccumulator(SRLSessionActivity& activity,
                                              SRLSessionActivityDistanceAccumulator& accumulator) override;
    void activityDidUpdateTimeAccumulator(SRLSessionActivity& activity,
                                          SRLSessionActivityTimeAccumulator& accumulator) override;
    void activityDidUpdateHeartRateAccumulator(SRLSessionActivity& activity,
                                               SRLSessionActivityHeartRateAccumulator& accumulator) override;
    void activityDidUpdatePace(SRLSessionActivity& activity, double pace) override;
    void activityDidUpdatePaceAccumulator(SRLSessionActivity& activity,
                                          SRLSessionActivityPaceAccumulator& accumulator) override;
    void activityDidUpdateIsGPSAvailable(SRLSessionActivity& activity, bool available) override;
    void activityDidUpdateHeartRateUpdatesSuspended(SRLSessionActivity& activity, bool suspended) override;
    void activityDidProgressTowardsGoal(SRLSessionActivity& activity, const GoalPtr& goal,
                                        double completionFactor) override;
    void activityDidReachProgressEvent(SRLSessionActivity& activity,
                                       const std::shared_ptr<SRLSessionActivityProgressEvent>& event,
                                       const GoalPtr& goal) override;

    // ---- the configuration's calls ----
    void configurationNavigationControllerWillCompleteWithActivityType(SRLSessionConfigurationNavigationController& nav,
                                                                       const ActivityTypePtr& type, const GoalPtr& goal);
    void configurationNavigationControllerDidCompleteWithActivityType(SRLSessionConfigurationNavigationController& nav,
                                                                      const ActivityTypePtr& type, const GoalPtr& goal);

    // ---- the summary's calls ----
    void summaryTableViewControllerSavePressed(SRLSessionSummaryTableViewController& summary);
    void summaryTableViewControllerDiscardPressed(SRLSessionSummaryTableViewController& summary);
    void summaryTableViewControllerDonePressed(SRLSessionSummaryTableViewController& summary);
    void summaryTableViewControllerPresentAlertController(SRLSessionSummaryTableViewController& summary,
                                                          const ViewControllerPtr& alert);
    void summaryTableViewControllerDismissAlertController(SRLSessionSummaryTableViewController& summary);

    // ---- the in-session pages' calls ----
    void userInitiatedPausedInInfoViewController(SRLSessionInfoViewController& controller) override;
    void userInitiatedResumeInInfoViewController(SRLSessionInfoViewController& controller) override;
    void userInitiatedSessionEndInInfoViewController(SRLSessionInfoViewController& controller) override;

    // ---- the shell's backlight (main queue) ----
    void backlightDidChange(int64_t fromState, int64_t toState);

    // ---- the press-force menu ----
    bool canProvideActionController() override;
    std::shared_ptr<kestros::ui::VUKActionController> actionController() override;
    void actionControllerDidCancel(kestros::ui::VUKActionController& controller) override;
    void actionControllerWillSelectActionItem(kestros::ui::VUKActionController& controller,
                                              const kestros::ui::VUKActionItem& item) override;

    // suic_applicationStatusBarItem: the presented child's item, else the inherited one.
    kestros::ui::VUKStatusBarItemPtr applicationStatusBarItem() override;

    // ---- the steps, by their names ----
    void _prepareAndAddChildViewController(const ViewControllerPtr& child, bool shouldRemovePresentedViewController);
    void _removePresentedViewController();
    void _resetSessionWithActivityType(const ActivityTypePtr& type, const GoalPtr& goal);
    void _clearSessionActivity();
    void _displayInfoViewControllerWithDidRecoverWorkout(bool didRecover);
    void _refreshAccumulatorStates();
    void _summaryViewControllerCompleted(SRLSessionSummaryTableViewController& summary, bool animateActivityList);
    // The store answered a save of the session (after the owner heard it): a summary waiting
    // for its save shows the confirmation, or returns to the list when the save failed.
    void _sessionDidSaveWorkout(SRLSessionActivity& activity, bool success);
    // The summary is over without completing: a new session took its place.
    void _abandonSummary();
    void _showSaveConfirmation();
    void _dismissSummaryAlertController();
    // Back to the activity list when the pages show a session that ended (or none) and nothing
    // else is coming: no summary, no replacement, no first-use sheet waiting for an answer.
    void _presentActivityConfigurationIfStranded();
    void _autosaveWorkout();
    void _performHapticAlertWithProgressEvent(const std::shared_ptr<SRLSessionActivityProgressEvent>& event);
    void _notifyUserWithProgressEvent(const std::shared_ptr<SRLSessionActivityProgressEvent>& event);
    void _setShouldPulseStatusBar(bool pulse);
    void _animatePulsatingStatusBar();
    void _stopAnimatingPulsatingStatusBar();
    void _startActivityAlertSuppressionTimer();
    void _stopActivityAlertSuppressionTimer();
    void _suppressActivityAlerts();
    void _stopSuppressingActivityAlerts();
    void _applicationDidEnterBackground();
    void _applicationWillEnterForeground();
    void _applicationWillSuspend();
    void _stopAction();
    void _pauseAction();
    void _resumeAction();
    void _lockAction();
    void _configureHardwareButtonControlIfEnabled();
    bool _physicalButtonDidLongPress();
    bool _physicalButtonDidTap();
    bool _toggleLockedScreenFromUserInteraction();
    void _setScreenLocked(bool locked, bool showInteractionAlert);
    void _userInteractedWithScreenWhileLocked();
    void _showLockedScreenInteractionAlertWithScreenLocked(bool locked);
    void _flashInteractionAlert(const std::string& title, const std::string& message, double duration);
    void _startNewSessionFromVeloraWithActivityType(const ActivityTypePtr& type, const GoalPtr& goal);

    // ---- view controller ----
    void loadView() override;
    void viewWillLayoutSubviews();
    std::string className() const override { return "SRLStrideloViewController"; }

private:
    std::unique_ptr<Private> d_;
};

using SRLStrideloViewControllerPtr = std::shared_ptr<SRLStrideloViewController>;

}  // namespace stridelo
