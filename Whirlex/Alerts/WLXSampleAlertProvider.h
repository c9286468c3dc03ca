#pragma once

// A sample alert that runs the alert manager's provider interface end to end: a full-screen
// "Canvas" page activated by test automation or the "com.quillon.Whirlex.launchSampleAlert"
// notification, with a policy assertion, a replacement by a "Notification Alert" page with the
// provider's own alert-to-alert animation, deactivation with an app launch, blurred backgrounds and
// a modal page inside the alert. Main thread.

#include <memory>
#include <string>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/UI/TileNavigation/WLXTransitions.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/ui/BackdropSettings.h"
#include "kestros/ui/Label.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

namespace whirlex {

inline constexpr const char* kWLXLaunchSampleAlertNotification = "com.quillon.Whirlex.launchSampleAlert";
inline constexpr const char* kWLXSampleAlertTriggerName = "com.quillon.whirlex.samplealert";
inline constexpr const char* kWLXSampleAlertTriggerUsage = "whirlexuitrigger com.quillon.whirlex.samplealert";
inline constexpr const char* kWLXSampleAlertServiceName = "com.quillon.whirlex.sample";
inline constexpr const char* kWLXSampleNotificationServiceName = "com.quillon.Whirlex.sampleNotification";
inline constexpr const char* kWLXSampleAlertLaunchedApplication = "com.quillon.PeltoSettings";
inline constexpr uint32_t kWLXSampleAlertPriority = 200;

// The backdrop the sample pages blur their background with: the toolkit's private style 2010,
// blurred by 10 points under a black tint at half strength.
inline constexpr int kWLXSampleAlertBackdropStyle = 2010;
kestros::ui::BackdropSettingsPtr WLXSampleAlertBackdropSettings();

// Claims a rule only for pairs with the sample alert, and then puts the incoming alert on top.
class WLXSampleAlertPolicy : public kestros::ui::WUISAlertPolicy {
public:
    bool hasPresentationRuleForExistingAlertItem(const kestros::ui::WUISAlertItem& existing,
                                                 const kestros::ui::WUISAlertItem& incoming) const override;
    int presentationRuleForExistingAlertItem(const kestros::ui::WUISAlertItem& existing,
                                             const kestros::ui::WUISAlertItem& incoming) override;
};

class WLXSampleAlertViewControllerDelegate {
public:
    virtual ~WLXSampleAlertViewControllerDelegate() = default;
    virtual void requestDismissal(bool animated) = 0;
    virtual void requestAppLaunch() = 0;
    virtual void requestAlertPresentationFromAlert() = 0;
};

// The red page the "Canvas" page presents when tapped.
class WLXSampleAlertPresentedController : public kestros::ui::ViewController {
public:
    void viewDidLoad() override;
    void dismiss();
    std::string className() const override { return "WLXSampleAlertPresentedController"; }
};

class WLXSampleAlertViewController : public kestros::ui::WUISAlertViewController,
                                     public kestros::ui::WUISAlertAnimatedTransitioning {
public:
    // The service name is always the sample's, whatever is given.
    WLXSampleAlertViewController(uint32_t priority, const std::string& serviceName);
    void setDelegate(std::weak_ptr<WLXSampleAlertViewControllerDelegate> d) { delegate_ = std::move(d); }
    std::shared_ptr<WLXSampleAlertViewControllerDelegate> delegate() const { return delegate_.lock(); }
    bool definesPresentationContext() const { return true; }
    bool needsBackgroundUpdate() const { return needsBackgroundUpdate_; }
    const std::shared_ptr<WLXAlertPolicyAssertion>& policyAssertion() const { return policyAssertion_; }

    void loadView() override;
    void tap();
    void backgroundDidChange() override;
    void updateBackgroundBlurIfNeeded();
    double alertTransitionDuration(const kestros::ui::WUISAlertAnimatedTransitionContextPtr&) override { return 0.3; }
    void animateAlertTransition(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;
    void animateIn(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context);
    void animateOut(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context);
    kestros::ui::WUISAlertAnimatorPtr animationControllerForPresentation() override;
    kestros::ui::WUISAlertAnimatorPtr animationControllerForDismissal() override;
    void transitionOutToNotification();
    kestros::ui::ViewPtr borrowBackgroundView() const { return backgroundView_; }
    void endBorrowingBackgroundView();

    const std::shared_ptr<kestros::ui::ImageView>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return titleLabel_; }
    const kestros::ui::ViewPtr& contentView() const { return contentView_; }
    std::string className() const override { return "WLXSampleAlertViewController"; }

private:
    std::weak_ptr<WLXSampleAlertViewControllerDelegate> delegate_;
    std::shared_ptr<kestros::ui::ImageView> backgroundView_;
    std::shared_ptr<kestros::ui::Label> titleLabel_;
    kestros::ui::ViewPtr contentView_;
    bool needsBackgroundUpdate_ = true;
    std::shared_ptr<WLXAlertPolicyAssertion> policyAssertion_;
};

class WLXSampleAlertNotificationViewController : public kestros::ui::WUISAlertViewController {
public:
    WLXSampleAlertNotificationViewController(uint32_t priority, std::string serviceName)
        : WUISAlertViewController(std::move(serviceName), priority) {}
    void loadView() override;
    void transitionInFromCanvas();
    void updateBackgroundBlurIfNeeded();
    void backgroundDidChange() override;
    bool needsBackgroundUpdate() const { return needsBackgroundUpdate_; }
    const std::shared_ptr<kestros::ui::ImageView>& backgroundView() const { return backgroundView_; }
    const std::shared_ptr<kestros::ui::Label>& titleLabel() const { return titleLabel_; }
    std::string className() const override { return "WLXSampleAlertNotificationViewController"; }

private:
    std::shared_ptr<kestros::ui::ImageView> backgroundView_;
    std::shared_ptr<kestros::ui::Label> titleLabel_;
    bool needsBackgroundUpdate_ = true;
};

class WLXSampleAlertProvider : public WLXAlertProvider,
                               public WLXSampleAlertViewControllerDelegate,
                               public kestros::ui::WUISAlertToAlertAnimatedTransitioning,
                               public WLXAnimatedTransitioning,
                               public kestros::wlx::WLXSUIProvider {
public:
    // Observes the launch notification and registers the UI trigger.
    static std::shared_ptr<WLXSampleAlertProvider> create();
    ~WLXSampleAlertProvider() override;
    std::string providerName() const override { return "WLXSampleAlertProvider"; }

    void launchAlert();
    void requestDismissal(bool animated) override;
    void requestAppLaunch() override;
    void requestAlertPresentationFromAlert() override;
    // Launches whatever the trigger's name, dictionary and reason, and always answers success.
    void requestUITrigger(kestros::wlx::WLXSUITriggerRegistration& registration, const std::string& name,
                          const std::optional<kestros::plist::Value>& dictionary, int64_t reason,
                          Completion completion) override;

    double transitionDuration() const override { return 0.5; }
    double transitionDuration(const WLXTransitionContextPtr&) override { return 0.5; }
    void animateTransition(const WLXTransitionContextPtr& context) override;

    const std::shared_ptr<WLXSampleAlertViewController>& alertViewController() const { return alertViewController_; }
    const std::shared_ptr<WLXSampleAlertNotificationViewController>& notificationViewController() const {
        return notificationViewController_;
    }

    WLXSampleAlertProvider() = default;

private:
    std::shared_ptr<WLXSampleAlertViewController> alertViewController_;
    std::shared_ptr<WLXSampleAlertNotificationViewController> notificationViewController_;
    int notifyToken_ = -1;
};

}  // namespace whirlex
