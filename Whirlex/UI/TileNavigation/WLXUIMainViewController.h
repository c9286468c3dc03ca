#pragma once

// The root view controller of the shell's main window: one navigation controller stacks the icon
// field, the tile navigation (clock face, glances, notification list) and at most one application,
// and every navigation request that reaches the application object is answered here by location.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HandrosSystemShell/Power/HDRSHLBacklight.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationController.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/Label.h"
#include "kestros/wlx/WLXPI.h"

class WLXUIWorkspaceHelper;

namespace whirlex {

class WLXUITileNavigationController;
class WLXUIApplicationViewController;
class WLXIconPositionsStore;
class WLXClockAssertion;
class WLXUILogoHandle;
class WLXLauncherViewController;
struct WLXLauncherZoomOptions;

inline constexpr const char* kWLXTriggerNotificationCenter = "com.quillon.whirlex.notificationcenter";
inline constexpr const char* kWLXTriggerClock = "com.quillon.whirlex.clock";

class WLXUIMainViewController : public kestros::ui::ViewController,
                                public WLXNavigationHandling,
                                public kestros::ui::NavigationControllerDelegate,
                                public WLXNavigationControllerDelegateForwarding,
                                public HDRSHLBacklightObserver,
                                public WLXWakeGestureObserver,
                                public WLXViewOnWakeListener,
                                public kestros::wlx::WLXPIButtonHandlerProtocol {
public:
    // Made with its observers in place: first observer of the backlight, the clock assertion of
    // the screen, the wake gestures.
    static std::shared_ptr<WLXUIMainViewController> create();
    ~WLXUIMainViewController() override;
    // The one made last (the application object's main controller).
    static std::shared_ptr<WLXUIMainViewController> current();

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    std::string className() const override { return "WLXUIMainViewController"; }
    // The navigation controller is asked first; only when it refuses does this one take it.
    bool canBecomeFirstResponder() const override { return true; }
    bool becomeFirstResponder() override;
    bool resignFirstResponder() override;

    // Navigation.
    bool canHandleNavigationRequest(const WLXNavigationRequestPtr& request) override;
    kestros::scene::TransactionPtr transactionForHandlingNavigationRequest(const WLXNavigationRequestPtr& request) override;
    kestros::scene::TransactionPtr transactionForHandlingNonAnimatedNavigationRequest(const WLXNavigationRequestPtr& request);
    std::shared_ptr<WLXNavigableViewController> viewControllerForHandlingNavigationRequest(const WLXNavigationRequestPtr& request);

    // Transactions on the navigation controller.
    std::shared_ptr<WLXNavigationControllerTransaction> navigationControllerTransactionWithBlock(
        WLXNavigationControllerTransaction::ActionBlock block);
    void performNavigationActionWithBlock(WLXNavigationControllerTransaction::ActionBlock block);
    void beginUpdatingNavigationStack() { ++updateCount_; }
    void endUpdatingNavigationStack();
    bool isUpdatingNavigationStack() const { return updateCount_ > 0; }

    // Toolkit delegate and forwarding.
    void willShowViewController(kestros::ui::NavigationController& nav, const kestros::ui::ViewControllerPtr& vc,
                                bool animated) override;
    void didShowViewController(kestros::ui::NavigationController& nav, const kestros::ui::ViewControllerPtr& vc,
                               bool animated) override;
    bool addNavigationControllerObserver(const std::shared_ptr<WLXNavigationControllerEventDelegate>& o) override;
    void removeNavigationControllerObserver(const std::shared_ptr<WLXNavigationControllerEventDelegate>& o) override;
    kestros::scene::TransactionPtr transactionAnimatorFromViewController(const kestros::ui::ViewControllerPtr& from,
                                                                         const kestros::ui::ViewControllerPtr& to) override;

    // Zooms from whatever is shown to the icon field (the home button).
    void ZRTZoomToLauncher();

    // Queries.
    std::shared_ptr<WLXUIApplicationViewController> topApplicationViewControllerIfExists() const;
    bool isAppShowing() const { return topApplicationViewControllerIfExists() != nullptr; }
    kestros::ui::ViewControllerPtr topmostWhirlexViewControllerInNavigationStack() const;
    const std::shared_ptr<WLXLauncherViewController>& launcherViewController() const { return launcher_; }
    const std::shared_ptr<WLXUITileNavigationController>& tileNavigationController() const { return tile_; }
    const std::shared_ptr<WLXNavigationController>& navController() const { return nav_; }
    const std::optional<kestros::plist::Value>& launcherTransactionUserOptions() const { return launcherOptions_; }
    void setLauncherTransactionUserOptions(std::optional<kestros::plist::Value> o) { launcherOptions_ = std::move(o); }

    // Input and triggers.
    using kestros::wlx::WLXPIButtonHandlerProtocol::handleButton;
    bool handleButton(uint32_t buttons, int eventType) override;
    void returnToApplication();
    // Completion (success, reason); not called for an unknown trigger.
    void requestUITrigger(const std::string& name, std::function<void(bool, const std::string&)> completion);
    void applicationExited(const std::shared_ptr<HDRSHLTransaction>& transaction);
    void fullZoomClockReached();

    // Performance-test hooks of the test runner.
    void pptZoomOutWithCompletion(WLXNavigationHandler::Completion completion);
    void pptLaunchClockWithCompletion(WLXNavigationHandler::Completion completion);
    void PPTLaunchApplicationWithBundleIdentifier(const std::string& bundleIdentifier);

    // Where the launch tracker is told the stack arrived (bundle identifier, "clockFace" or none).
    static void setArrivalObserver(std::function<void(const std::optional<std::string>&)> observer);
    // Whether the reduce-motion setting is on (tests set it).
    static void setReduceMotionForTests(std::optional<bool> on);

    // On wake: some time after the screen went off, return to the clock face or to the sticky
    // application, so that the next raise of the wrist shows the right thing at once.
    static constexpr double kOnWakeInterval = 26, kOnWakeLeeway = 8;
    void backlightWillBeOn(bool on, int reason);
    void backlightDidTurnOn(bool on, int reason);
    // The backlight's observer interface: its two notices become the two calls above.
    void backlightWillBeOnForReason(HDRSHLBacklight& backlight, bool on, uint32_t reason) override;
    void backlightDidTurnOnForReason(HDRSHLBacklight& backlight, bool on, uint32_t reason) override;
    // A wake gesture unlocks the UI for reason 6, a sleep gesture locks it for reason 23.
    void handleWakeGesture() override;
    void handleSleepGesture() override;
    const std::shared_ptr<WLXClockAssertion>& backlightClockAssertion() const { return backlightClockAssertion_; }
    const std::shared_ptr<::WLXUIWorkspaceHelper>& workspaceHelper() const { return workspaceHelper_; }
    bool holdsStartupLogo() const { return logo_ != nullptr; }
    void updateOnWakeTimer();
    void navigateToStickyAppOrClock();
    bool onWakeTimerScheduled() const { return onWakeScheduled_; }
    void deviceBecamePasscodeLocked() { navigateToClockWithoutResume(); }
    // While the screen is off a change of the sticky views may change where the wake returns to.
    void stickyViewsChanged() override;
    // The launch tracker's top location unless it is the clock face or the camera.
    std::optional<std::string> lastUsedAppBundleIdentifier() const;
    static bool locationPermittedAsLastUsed(const std::string& location);

    WLXUIMainViewController() = default;

private:
    void startOnWakeTimer(const std::optional<std::string>& bundleIdentifier);
    void stopOnWakeTimer();
    void onWakeTimerFired();
    std::optional<std::string> onWakeAppBundleIdentifier() const;
    void navigateToClockWithoutResume();
    bool isClockActiveInWhirlex() const;
    void setUp();
    void handleLockStateDidChange(const kestros::plist::Value& userInfo);
    std::shared_ptr<WLXClockAssertion> backlightClockAssertion_;
    // Keeps the start-up logo up until the first stack is in place.
    std::shared_ptr<WLXUILogoHandle> logo_;
    std::shared_ptr<::WLXUIWorkspaceHelper> workspaceHelper_;
    std::vector<kestros::notify::ObserverToken> pluginObservers_;
    bool backlightDidOn_ = true;
    bool backlightWillBeOn_ = true;
    bool onWakeScheduled_ = false;
    uint64_t onWakeGeneration_ = 0;

    std::shared_ptr<WLXNavigationController> nav_;
    std::shared_ptr<WLXLauncherViewController> launcher_;
    std::shared_ptr<WLXUITileNavigationController> tile_;
    std::shared_ptr<WLXNavigationControllerEventDelegate> observer_;
    std::optional<kestros::plist::Value> launcherOptions_;
    int32_t updateCount_ = 0;
};

// The application object's answer as root handler: refuses what may not run while setup runs,
// and wraps the root view controller's transaction in a context switch.
bool WLXApplicationCanHandleNavigationRequest(const WLXNavigationRequestPtr& request);
// The zoom options of a move between the icon field and another controller (operation 0 leaving
// the field, 1 returning to it) from the user options held for the next launcher transaction.
std::shared_ptr<WLXLauncherZoomOptions> WLXLauncherZoomOptionsFromUserOptions(
    uint32_t operation, const std::optional<kestros::plist::Value>& userOptions);
kestros::scene::TransactionPtr WLXApplicationTransactionForNavigationRequest(const WLXNavigationRequestPtr& request);

}  // namespace whirlex
