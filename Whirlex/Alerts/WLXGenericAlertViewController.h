#pragma once

// Shows a generic alert item as an action sheet: the item configures its alert when the view
// loads, each of the alert's actions becomes a row of the sheet, and a tapped row runs the
// action once and asks the delegate (the generic provider) to take the alert down. The view
// controller is its own presentation and dismissal animator: the sheet slides in and out.
// Main thread.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertSheetViewController.h"
#include "Whirlex/Alerts/WLXGenericAlertItem.h"
#include "kestros/ui/ActionSheetItem.h"
#include "kestros/ui/AlertServices.h"

namespace whirlex {

class WLXAlertBackgroundProvider;
class WLXGenericAlertViewController;

inline constexpr const char* kWLXGenericAlertServiceName = "com.quillon.whirlex.genericalert";
inline constexpr uint32_t kWLXGenericAlertPriority = 200;

class WLXGenericAlertViewControllerDelegate {
public:
    virtual ~WLXGenericAlertViewControllerDelegate() = default;
    virtual void dismissAlertViewController(const std::shared_ptr<WLXGenericAlertViewController>& vc) = 0;
};

class WLXGenericAlertViewController : public kestros::ui::WUISAlertViewController,
                                      public kestros::ui::WUISAlertAnimatedTransitioning {
public:
    // No service name: "com.quillon.whirlex.genericalert".
    static std::shared_ptr<WLXGenericAlertViewController> create(std::shared_ptr<WLXGenericAlertItem> item,
                                                                 std::optional<std::string> serviceName = std::nullopt);

    const std::shared_ptr<WLXGenericAlertItem>& alertItem() const { return alertItem_; }
    const WLXUIAlertControllerAlertPtr& alert() const;
    WLXUIAlertActionPtr alertActionAtIndex(size_t index) const;
    void setDelegate(std::weak_ptr<WLXGenericAlertViewControllerDelegate> d) { delegate_ = std::move(d); }
    const std::shared_ptr<WLXAlertSheetViewController>& alertSheetViewController() const { return alertSheet_; }
    const std::vector<kestros::ui::VUKActionSheetItemPtr>& alertActionItems() const { return alertActionItems_; }
    bool hasBeenActivated() const { return hasBeenActivated_; }
    bool hasCalledDismiss() const { return hasCalledDismiss_; }

    // Runs the action of the sheet item (once) and asks for the alert to be taken down.
    void executeAction(const kestros::ui::VUKActionSheetItem& item);
    // The item hears didDismiss once: after both deactivation and disappearance.
    void callDidDismissIfNeeded();

    void activate() override;
    void deactivate() override;
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    kestros::ui::WUISAlertAnimatorPtr animationControllerForPresentation() override;
    kestros::ui::WUISAlertAnimatorPtr animationControllerForDismissal() override;
    double alertTransitionDuration(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;
    void animateAlertTransition(const kestros::ui::WUISAlertAnimatedTransitionContextPtr& context) override;

    std::string className() const override { return "WLXGenericAlertViewController"; }
    std::string description() const override { return alertServiceName() + " \"" + (alertItem_ ? alertItem_->title() : "") + "\""; }

    // What lay behind the alert when it was asked for; the alert is drawn over it.
    const std::shared_ptr<WLXAlertBackgroundProvider>& backgroundProvider() const { return backgroundProvider_; }
    void setBackgroundProvider(std::shared_ptr<WLXAlertBackgroundProvider> p) { backgroundProvider_ = std::move(p); }
    bool animatedActivation() const { return animated_; }
    void setAnimatedActivation(bool a) { animated_ = a; }

    WLXGenericAlertViewController(std::shared_ptr<WLXGenericAlertItem> item, std::string serviceName);

private:
    std::shared_ptr<WLXGenericAlertItem> alertItem_;
    std::weak_ptr<WLXGenericAlertViewControllerDelegate> delegate_;
    std::shared_ptr<WLXAlertSheetViewController> alertSheet_;
    std::vector<kestros::ui::VUKActionSheetItemPtr> alertActionItems_;
    bool hasBeenActivated_ = false, hasCalledDismiss_ = false;
    std::shared_ptr<WLXAlertBackgroundProvider> backgroundProvider_;
    bool animated_ = true;
};

}  // namespace whirlex
