#pragma once

// The workout app's application delegate: it builds the window and the root controller, decides
// at launch whether a workout left by a crash goes on or is ended and saved, keeps recovery points
// while a workout runs, shows the one-time activity set-up alert, turns the voice assistant's
// start-workout requests into workouts, keeps the process alive in the background with process
// assertions, keeps the screen lit during the start countdown, and reacts to the health privacy
// change, to store demo mode and to the app's visibility. It also runs the app's named tests.
// Main thread only, but for the user activity's queue.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Stridelo/App/SRLSessionBackgroundAssertion.h"
#include "Stridelo/App/SRLStrideloViewController.h"
#include "Stridelo/Session/SRLSessionActivity.h"
#include "Stridelo/Session/SRLSessionActivityRecoveryStore.h"
#include "kestros/af/AFVeloraTaskDelivery.h"
#include "kestros/af/AFWorkoutTasks.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/runloop/Timer.h"
#include "kestros/scene/Application.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace kestros::activity {
class UserActivity;
}
namespace kestros::wlx {
class WLXSBacklightAssertion;
}
namespace kestros::health {
class Workout;
class ActiveWorkout;
}  // namespace kestros::health

namespace stridelo {

class SRLSessionActivityGoal;
class SRLSessionActivityType;

inline constexpr char kSRLAppDelegateClassName[] = "SRLStrideloDelegate";
// The wrist UI framework's application class.
inline constexpr char kSRLApplicationClassName[] = "VUKApplication";

// Preference keys of the app's domain.
inline constexpr char kSRLActivitySetupCompletedKey[] = "com.quillon.health.stridelo.activitysetupcompleted";
inline constexpr char kSRLShouldRecoverWorkoutsOnChargerKey[] = "ShouldRecoverWorkoutsOnCharger";
inline constexpr char kSRLFakeMaxRecoveryTimeIntervalKey[] = "FakeMaxRecoveryTimeInterval";
// Set while the stored recovery point is a workout the app ended and is saving: the next launch
// saves it again rather than resuming a workout already ended in the health store.
inline constexpr char kSRLRecoveryPointPendingSaveKey[] = "RecoveryPointPendingSave";
inline constexpr double kSRLMaxRecoveryTimeInterval = 3600;
inline constexpr double kSRLRecoveryStoreInterval = 15;
// Trace codes of the launch.
inline constexpr uint32_t kSRLTraceLaunchBegin = 0x2bc40004;
inline constexpr uint32_t kSRLTraceLaunchEnd = 0x2bc40008;

// The health framework's lifestyle privacy-preferences-changed notification (system-wide), and
// the entitlement its poster must hold for the app to act on it.
inline constexpr char kSRLHealthPrivacyPreferencesChangedNotification[] =
    "com.quillon.healthd.lifestyle-privacy-preferences-changed";
inline constexpr char kSRLHealthPrivacyPosterEntitlement[] = "com.quillon.private.health.privacy-preferences";
// The store-demo support library, the name of its start-playing-demo-movie notification's
// exported text, and the entitlement its poster must hold.
inline constexpr char kSRLStoreDemoSupportLibraryPath[] =
    "/System/Library/PrivateFrameworks/StoreDemoSupport.framework/StoreDemoSupport";
inline constexpr char kSRLStoreDemoStartPlayingDemoMovieSymbol[] = "SDSStartPlayingDemoMovieNotification";
inline constexpr char kSRLStoreDemoPosterEntitlement[] = "com.quillon.private.retaildemo.store-demo";
// The activity app's set-up address.
inline constexpr char kSRLActivitySetupURL[] = "activityapp://setup?callback-app=stridelo";
// How long the set-up check waits for the activity cache.
inline constexpr double kSRLActivityCacheWaitSeconds = 2.0;

// Task types of the per-workout assertions; only saving has a table.
inline constexpr int64_t kSRLBackgroundTaskTypeSave = 0;

// The platform services the delegate reaches that a test replaces. Defaults are the platform's.
struct SRLStrideloPlatform {
    std::function<bool()> isFitnessTrackingEnabled;
    std::function<bool()> isStoreDemoMode;
    // Ends the process (the privacy change).
    std::function<void(int status)> exitProcess;
    // During a system-wide notification's callback: whether its poster holds the entitlement.
    std::function<bool(const std::string& entitlement)> currentPosterHasEntitlement;
    // The store-demo notification's name from its library; an error text when it cannot be had.
    std::function<kestros::Result<std::string>()> storeDemoNotificationName;
    // The device's battery: monitoring on/off and the state 0-3.
    std::function<void(bool)> setBatteryMonitoringEnabled;
    std::function<int32_t()> batteryState;
    // The wearer's profile: whether biological sex, date of birth, height and body mass are all set.
    std::function<bool()> hasAllProfileCharacteristics;
    // The activity cache query: calls back (any thread, or never) with the energy-burned goal.
    std::function<void(std::function<void(std::optional<double> energyBurnedGoal)>)> queryActivityCache;
    std::function<bool(const std::string& url)> canOpenURL;
    std::function<void(const std::string& url)> openURL;
    // The phone-shell application state of a bundle identifier.
    std::function<int32_t(const std::string& bundleIdentifier)> applicationState;
    // Whether tasks are answered to the assistant and taken while the app runs (its task service).
    bool servesAssistantTasks = true;
    // The root controller the launch makes (the app's own by default).
    std::function<std::shared_ptr<SRLStrideloViewController>()> makeRootController;

    static SRLStrideloPlatform defaults();
};

class SRLStrideloDelegate : public kestros::scene::ApplicationDelegate,
                            public SRLStrideloViewControllerDelegate,
                            public SRLSessionActivitySavingDelegate,
                            public std::enable_shared_from_this<SRLStrideloDelegate> {
public:
    SRLStrideloDelegate();
    explicit SRLStrideloDelegate(SRLStrideloPlatform platform);
    ~SRLStrideloDelegate() override;

    // Registers the application class and this delegate class for the application main.
    static void registerClasses();
    // The platform the delegates made by the application main get (a process test's program may set it).
    static void setDefaultPlatform(SRLStrideloPlatform platform);

    // The application delegate interface.
    bool applicationDidFinishLaunching(kestros::scene::Application& application, const kestros::plist::Value& launchOptions) override;
    void applicationWillResignActive(kestros::scene::Application& application) override;
    void applicationDidEnterBackground(kestros::scene::Application& application) override;
    void applicationWillEnterForeground(kestros::scene::Application& application) override;
    void applicationDidBecomeActive(kestros::scene::Application& application) override;
    bool applicationRunTest(kestros::scene::Application& application, const std::string& name,
                            const kestros::plist::Value& options) override;
    // application:openURL:options: opens nothing.
    bool applicationOpenURL(kestros::scene::Application& application, const std::string& url, const kestros::plist::Value& options);
    // _application:handleVeloraTask:
    void _applicationHandleVeloraTask(kestros::scene::Application& application, const kestros::af::AFVeloraTaskPtr& task);

    // SRLStrideloViewControllerDelegate.
    void strideloViewControllerDidChangeStateForActivity(SRLStrideloViewController& controller,
                                                         const std::shared_ptr<SRLSessionActivity>& activity) override;
    void strideloViewControllerDidChangeScreenToLocked(SRLStrideloViewController& controller, bool locked) override;
    void strideloViewControllerDelaySummaryForWorkout(SRLStrideloViewController& controller,
                                                      const std::shared_ptr<kestros::health::Workout>& workout) override;

    // SRLSessionActivitySavingDelegate.
    void activityWillSaveWorkout(SRLSessionActivity& activity, const std::shared_ptr<kestros::health::ActiveWorkout>& workout) override;
    void activityDidSaveWorkout(SRLSessionActivity& activity, const std::shared_ptr<kestros::health::ActiveWorkout>& workout,
                                bool success) override;
    void activityDidDiscardWorkout(SRLSessionActivity& activity, const std::shared_ptr<kestros::health::ActiveWorkout>& workout) override;

    // Properties.
    const std::shared_ptr<SRLSessionActivityRecoveryStore>& recoveryStore();
    const kestros::ui::WindowPtr& window() const { return window_; }
    std::shared_ptr<kestros::scene::Application> application() const { return application_.lock(); }
    const std::optional<std::string>& currentTestName() const { return currentTestName_; }
    const std::shared_ptr<SRLStrideloViewController>& sessionViewController() const { return sessionViewController_; }
    const kestros::scene::ProcessAssertionPtr& backgroundAssertion() const { return backgroundAssertion_; }
    const std::shared_ptr<kestros::wlx::WLXSBacklightAssertion>& backlightAssertion() const { return backlightAssertion_; }
    bool hasRecoveryStoreTimer() const { return recoveryStoreTimer_ != nullptr; }
    const std::optional<std::string>& appOnWakeIdentifier() const { return appOnWakeIdentifier_; }
    const std::shared_ptr<kestros::activity::UserActivity>& userActivity() const { return userActivity_; }
    const std::map<std::string, SRLSessionBackgroundAssertionPtr>& saveTaskIdentifiersForActivities() const {
        return saveTaskIdentifiersForActivities_;
    }
    const kestros::dispatch::QueuePtr& backgroundTaskQueue() const { return backgroundTaskQueue_; }
    uint32_t appState() const { return appState_; }
    const kestros::ui::ViewControllerPtr& presentedActivityAlertController() const { return presentedActivityAlertController_; }
    const std::optional<kestros::af::AFStartWorkoutRequest>& pendingStartWorkoutRequest() const { return pendingStartWorkoutRequest_; }
    bool didSkipActivitySetup() const { return didSkipActivitySetup_; }
    bool shouldPresentSummaryWhenActive() const { return shouldPresentSummaryWhenActive_; }

    // The steps, by their names.
    std::shared_ptr<SRLSessionRecoveryPoint> _recoverActivityIfNeededForceBackgroundSave(bool forceBackgroundSave);
    bool _currentBatteryStateAllowsRecovery();
    void _storeRecoveryPointIfNeeded();
    void _clearRecoveryPoint();
    void _startRecoveryStoreTimer();
    void _stopRecoveryStoreTimer();
    void _takeBacklightAssertion();
    void _releaseBacklightAssertion();
    void _obtainBackgroundAssertionIfNeeded();
    void _invalidateBackgroundAssertionIfNeeded();
    void _grabAssertionForTaskOfType(int64_t type, SRLSessionActivity& activity, const std::string& name, double timeout);
    void _setBackgroundAssertion(SRLSessionBackgroundAssertionPtr assertion, SRLSessionActivity& activity, int64_t type);
    void _invalidateBackgroundAssertionForActivity(SRLSessionActivity& activity, int64_t type);
    void _invalidateBackgroundAssertionForWorkoutUUID(const std::string& uuid, int64_t type);
    void _presentDelayedSummaryWithWorkout(const std::shared_ptr<kestros::health::Workout>& workout);
    bool _needsActivitySetup();
    void _displayActivitySetupAlert();
    // The set-up alert's buttons (primary: set up, secondary: skip).
    void _activitySetupAlertPrimaryAction();
    void _activitySetupAlertSecondaryAction();
    std::optional<kestros::Error> _handleVeloraStartWorkoutRequest(const kestros::af::AFStartWorkoutRequest& request);
    // A phone-shell application-state notification's content.
    void _applicationStateChanged(const std::string& bundleIdentifier, uint32_t state);
    // The store-demo notification arrived (from an entitled poster).
    void _storeDemoStartPlayingDemoMovie();
    // The privacy notification arrived (from an entitled poster).
    void _privacyPreferencesChanged();

    // The delegate that was made by the application main (for the program's own services).
    static std::shared_ptr<SRLStrideloDelegate> sharedDelegate();

private:
    void startObservingSystemNotifications();
    void stopObservingSystemNotifications();
    void startMonitoringAppState();
    void stopMonitoringAppState();
    void finishTest();

    SRLStrideloPlatform platform_;
    kestros::ui::WindowPtr window_;
    std::weak_ptr<kestros::scene::Application> application_;
    std::optional<std::string> currentTestName_;
    std::shared_ptr<SRLStrideloViewController> sessionViewController_;
    kestros::scene::ProcessAssertionPtr backgroundAssertion_;
    std::shared_ptr<kestros::wlx::WLXSBacklightAssertion> backlightAssertion_;
    std::shared_ptr<kestros::runloop::Timer> recoveryStoreTimer_;
    std::optional<std::string> appOnWakeIdentifier_;
    std::shared_ptr<kestros::activity::UserActivity> userActivity_;
    std::map<std::string, SRLSessionBackgroundAssertionPtr> saveTaskIdentifiersForActivities_;
    kestros::dispatch::QueuePtr backgroundTaskQueue_;
    uint32_t appState_ = 0;
    kestros::ui::ViewControllerPtr presentedActivityAlertController_;
    std::optional<kestros::af::AFStartWorkoutRequest> pendingStartWorkoutRequest_;
    bool didSkipActivitySetup_ = false;
    bool shouldPresentSummaryWhenActive_ = false;
    std::shared_ptr<SRLSessionActivityRecoveryStore> recoveryStore_;
    bool monitoringAppState_ = false;
    bool observingSystemNotifications_ = false;
    std::optional<std::string> storeDemoNotificationName_;
    std::shared_ptr<kestros::af::AFVeloraTaskReceiver> taskReceiver_;
    // The goal-configuration scroll test's remaining pages.
    std::vector<int64_t> scrollTestPages_;
    // Workouts counted already (a save retried after a failure counts once).
    std::vector<std::string> countedWorkoutUUIDs_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// main: the application main with the wrist UI framework's application class and this delegate.
int SRLStrideloMain(int argc, char** argv, const kestros::scene::ApplicationMainOptions& options = {});

}  // namespace stridelo
