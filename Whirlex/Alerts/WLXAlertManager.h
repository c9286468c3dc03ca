#pragma once

// The one place through which the shell shows alerts. Providers ask it to activate, deactivate,
// replace or preflight alert view controllers; every request becomes a change of the engine's
// stack, changes made between beginUpdates and endUpdates form one batch, and the outermost
// endUpdates activates and deactivates view controllers, copies suppression onto them and runs at
// most one set-alerts transaction. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertEngine.h"
#include "Whirlex/Alerts/WLXGenericAlertItem.h"
#include "Whirlex/Alerts/WLXAlertNotifications.h"
#include "Whirlex/Alerts/WLXAlertPolicy.h"
#include "Whirlex/Alerts/WLXAlertRootViewController.h"
#include "Whirlex/Alerts/WLXAlertSoundPolicy.h"
#include "Whirlex/Backlight/WLXDNDGestureManager.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "kestros/plist/Value.h"
#include "kestros/scene/Transaction.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/wlx/WLXPITimer.h"

namespace kestros::scene {
class Scene;
}

namespace whirlex {

class WLXAlertBackgroundProvider;

inline constexpr const char* kWLXAlertManagerDidClearPendingAlertsNotification = "WLXAlertManagerDidClearPendingAlertsNotification";
inline constexpr const char* kWLXDNDGestureStartedRecognitionNotification = "WLXDNDGestureStartedRecognitionNotification";
inline constexpr const char* kWLXDNDGestureDidRecognizeNotification = "WLXDNDGestureDidRecognizeNotification";
inline constexpr const char* kWLXAlertBundlesFolder = "/System/Library/Whirlex/Alerts";
inline constexpr const char* kWLXAlertManagerTimerServiceIdentifier = "com.quillon.whirlex.alertmanager";

// The shell's alert providers: a UI-services provider that may also open URLs and run tests.
class WLXAlertProvider : public kestros::ui::WUISAlertProvider {
public:
    // URLs a provider opens itself (an alert for the URL).
    virtual bool canOpenURL(const std::string&) { return false; }
    virtual bool openURL(const std::string&) { return false; }
    // A named test of the platform's test runner offered to the provider; true when it took it.
    virtual bool runTest(const std::string& name, const kestros::plist::Value& options) { return false; }
};

// A navigation that takes the alerts down before (or while) it changes the screen: the alert
// manager hands it the transaction of that dismissal.
class WLXAlertDismissalReceiver {
public:
    virtual ~WLXAlertDismissalReceiver() = default;
    virtual void setAlertDismissalTransaction(kestros::scene::TransactionPtr t, bool runsSimultaneouslyWithLaunchAnimation) = 0;
    virtual bool hasChildTransactionOfClass(const std::string& className) const = 0;
};

// One batch of changes.
class WLXAlertManagerUpdate {
public:
    bool animated = true;
    bool alertsWereUpdated = false;
    bool presentableItemsUpdated = false;
    WLXAlertDismissalReceiver* appLaunchTransaction = nullptr;
    std::vector<WLXAlertItemPtr> oldAlertItems, updatedAlertItems, oldPresentableItems, updatedPresentableItems;
    kestros::ui::WUISAlertTransitionContext alertTransitionContext;
    // Computed once on first use, and only when the engine reported a change.
    const std::vector<WLXAlertItemPtr>& addedItems();
    const std::vector<WLXAlertItemPtr>& removedItems();
    bool hasRemovedItems() { return !removedItems().empty(); }

private:
    void computeChanges();
    bool computed_ = false;
    std::vector<WLXAlertItemPtr> added_, removed_;
};

class WLXAlertManager : public WLXSharedComponent<WLXAlertManager>,
                        public kestros::ui::WUISAlertProviderDelegate,
                        public WLXAlertEngineDelegate,
                        public WLXAlertRootViewControllerDelegate,
                        public WLXDNDSource,
                        public std::enable_shared_from_this<WLXAlertManager> {
public:
    static constexpr const char* kComponentName = "WLXAlertManager";
    ~WLXAlertManager() override;

    // A missing provider is ignored; otherwise the manager becomes its delegate.
    void registerAlertProvider(std::shared_ptr<WLXAlertProvider> provider);
    // Names of the registered providers, in registration order.
    std::vector<std::string> providerNames() const;

    // --- provider requests
    int alertProviderRequestActivate(kestros::ui::WUISAlertProvider* provider, const kestros::ui::WUISAlertViewControllerPtr& vc,
                                     bool animated) override;
    void alertProviderRequestActivate(kestros::ui::WUISAlertProvider* provider, const kestros::ui::WUISAlertViewControllerPtr& vc,
                                      std::function<void()> completion) override;
    void alertProviderRequestDeactivate(kestros::ui::WUISAlertProvider* provider, const kestros::ui::WUISAlertViewControllerPtr& vc,
                                        bool animated) override;
    void alertProviderRequestDeactivate(kestros::ui::WUISAlertProvider* provider,
                                        const kestros::ui::WUISAlertViewControllerPtr& vc) override;
    void alertProviderRequestDeactivateAndLaunchApp(kestros::ui::WUISAlertProvider* provider,
                                                    const kestros::ui::WUISAlertViewControllerPtr& vc,
                                                    const std::string& bundleIdentifier, std::optional<std::string> url,
                                                    std::optional<std::string> annotation, bool animated) override;
    bool alertProviderRequestReplaceAlert(kestros::ui::WUISAlertProvider* provider,
                                          const kestros::ui::WUISAlertViewControllerPtr& old,
                                          const kestros::ui::WUISAlertViewControllerPtr& replacement,
                                          kestros::ui::WUISAlertToAlertAnimatorPtr animator) override;
    int alertProviderPreflightActivation(kestros::ui::WUISAlertProvider* provider,
                                         const kestros::ui::WUISAlertViewControllerPtr& vc) override;
    bool alertProviderIsUILocked(kestros::ui::WUISAlertProvider* provider) override;
    bool isAlertViewControllerTopmost(const kestros::ui::WUISAlertViewControllerPtr& vc) override;
    // The sound policy manager's answer.
    unsigned audioFeedbackAllowedForAlertName(const std::string& alertName);
    const std::shared_ptr<WLXAlertClientSoundPolicy>& clientSoundPolicy() const { return clientSoundPolicy_; }

    // --- batches
    void beginUpdates();
    void endUpdates();
    // The open batch (none outside one).
    WLXAlertManagerUpdate* currentUpdate() const { return update_.get(); }

    kestros::ui::WUISAlertViewControllerPtr currentActiveAlert() const;
    size_t visibleAlertStackCount() const { return engine_->presentableItems().size(); }
    const std::shared_ptr<WLXAlertWindow>& alertWindow() const { return window_; }
    // The scene of the scene server behind the alert window: backgrounded while no alert shows.
    const std::shared_ptr<kestros::scene::Scene>& alertScene() const { return scene_; }
    bool alertWindowHasBeenShown() const { return windowHasBeenShown_; }
    std::shared_ptr<WLXAlertRootViewController> alertViewController() const { return root_; }
    kestros::ui::WUISAlertViewControllerPtr visibleAlertUnderAlert(const kestros::ui::WUISAlertViewControllerPtr& vc) const;
    WLXAlertEngine& alertEngine() { return *engine_; }
    const std::shared_ptr<WLXAlertPolicy>& alertPolicy() const { return policy_; }

    bool handleCrownPressed();
    // Removes every item that is not suppressed (the policy keeps the lock screen while locked);
    // with a navigation, the batch's transaction goes to it. True always.
    bool dismissAllAlertsAnimated(bool animated, WLXAlertDismissalReceiver* contextSwitch);
    // reason 0 backlight time-out, 1 cover gesture.
    void autoDismissDisplayedAlertsWithReason(int reason);
    void autoDismissDisplayedAlertsBecauseScreenCovered() { autoDismissDisplayedAlertsWithReason(1); }
    bool autoDismissTimerScheduled() const { return timerScheduled_; }
    const std::shared_ptr<kestros::wlx::WLXPITimer>& autoDismissTimer() const { return timer_; }
    double autoDismissTimerFireInterval() const;
    double autoDismissTimerLeeway() const;
    // Do-not-disturb source: the alert on screen can be silenced by the cover gesture.
    bool shouldDNDGestureRecognize() const override;
    void doNotDisturbGestureStartedRecognition();
    void doNotDisturbGestureRecognized();

    // The policy takes part in every rule until the assertion goes.
    std::shared_ptr<WLXAlertPolicyAssertion> policyAssertionForPolicy(kestros::ui::WUISAlertPolicyPtr policy);

    bool runTest(const std::string& name, const kestros::plist::Value& options) const;
    bool canOpenURL(const std::string& url) const;
    bool openURL(const std::string& url);

    // --- root view controller and engine callbacks
    void alertEngineWillChangeActivatedItems(WLXAlertEngine& engine) override;
    void alertEngineDidChangeActivatedItems(WLXAlertEngine& engine) override;
    void alertRootViewControllerWillBeginDisplayingAlert(WLXAlertRootViewController&,
                                                         const kestros::ui::WUISAlertViewControllerPtr& alert) override;
    void alertRootViewControllerDidPresentAlert(WLXAlertRootViewController&,
                                                const kestros::ui::WUISAlertViewControllerPtr& alert) override;
    void alertRootViewControllerWillBeginCustomTransition(WLXAlertRootViewController&,
                                                          const kestros::ui::WUISAlertViewControllerPtr& from,
                                                          const kestros::ui::WUISAlertViewControllerPtr& to,
                                                          const kestros::ui::WUISAlertToAlertAnimatorPtr&) override;

    std::string description() const;

    // --- the generic path of the shell's own simple alerts
    struct ActiveAlert {
        std::shared_ptr<WLXGenericAlertItem> item;
        std::string serviceName;
        bool animated = false;
        // What lay behind the alert when it came up; the alert is drawn over it.
        std::shared_ptr<WLXAlertBackgroundProvider> background;
    };
    // Configures the item and asks for it to be activated in its own view controller.
    void activateAlertItem(std::shared_ptr<WLXGenericAlertItem> item, std::string serviceName, bool animated);
    // The presentable generic alerts, oldest first; the last is in front.
    std::vector<ActiveAlert> activeAlerts() const;
    // The item of the presentable generic alert whose view controller is that object (the object
    // of "WLXAlertPresentedNotification"), or none.
    std::shared_ptr<WLXGenericAlertItem> genericAlertItemForAlertViewController(const void* alertViewController) const;
    // Takes the generic alert that shows the item away (an action of it was chosen).
    void deactivateAlertItem(const std::shared_ptr<WLXGenericAlertItem>& item, bool animated);
    // Takes every alert that is not suppressed off the screen at once.
    void dismissAllAlerts();
    int dismissals() const { return dismissals_; }

    // Runs once, right after creation.
    void didCreate();

private:
    friend class WLXSharedComponent<WLXAlertManager>;
    WLXAlertManager() = default;

    void loadAlertBundles();
    void createAlertWindow();
    void updateAlertSceneBackgrounded(bool backgrounded);
    void updateSuppressedAlertsForUpdate(WLXAlertManagerUpdate& update);
    void changeAlertActivationStateForUpdate(WLXAlertManagerUpdate& update);
    std::shared_ptr<WLXSetAlertsTransaction> alertsTransactionForCurrentState(WLXAlertManagerUpdate& update);
    void executeUpdate(WLXAlertManagerUpdate& update, const std::shared_ptr<WLXSetAlertsTransaction>& transaction);
    void showAlertWindowIfNeeded();
    void dismissAlertWindow();
    void notifyAlertPresentationWillBegin();
    void notifyAlertPresentationWillEnd();
    void backlightDidTurnOn();
    void backlightDidTurnOff();
    void startAutoDismissTimer();
    void stopAutoDismissTimer();
    void autoDismissTimerFired();
    WLXAlertItemPtr existingAlertItemForViewController(const kestros::ui::WUISAlertViewControllerPtr& vc) const;
    WLXAlertItemPtr lastPresentableItem() const;

    std::shared_ptr<WLXAlertWindow> window_;
    std::shared_ptr<kestros::scene::Scene> scene_;
    std::shared_ptr<WLXAlertRootViewController> root_;
    std::vector<std::shared_ptr<WLXAlertProvider>> providers_;
    bool windowHasBeenShown_ = false;
    std::unique_ptr<WLXAlertEngine> engine_;
    std::shared_ptr<WLXAlertPolicy> policy_;
    std::shared_ptr<WLXAlertClientSoundPolicy> clientSoundPolicy_;
    int32_t updateCount_ = 0;
    std::unique_ptr<WLXAlertManagerUpdate> update_;
    std::shared_ptr<kestros::wlx::WLXPITimer> timer_;
    bool timerScheduled_ = false;
    std::vector<kestros::notify::ObserverToken> observers_;
    std::vector<kestros::notify::ObserverToken> backlightObservers_;
    int dismissals_ = 0;
};

}  // namespace whirlex
