#pragma once

// A glance shown on its own as an alert, over whatever the wearer sees: apps ask for it through
// the shell's glance service (by the glance's wrist-app kit identifier), test automation through
// the "com.quillon.whirlex.glance" and "com.quillon.whirlex.dismissGlance" UI triggers. The
// provider resolves the glance, gets a controller for it from the glance manager, wraps it in a
// glance alert view controller and asks the alert manager to activate that. While a glance alert
// exists its policy puts it over any alert it meets and any later alert over it. Main queue.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Glances/WUISGlance.h"
#include "kestros/base/Error.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/wlx/WLXSUITriggerRegistration.h"

namespace whirlex {

class WLXGlance;

inline constexpr const char* kWLXGlanceAlertServiceName = "com.quillon.whirlex.glance";
inline constexpr const char* kWLXShowGlanceTriggerName = "com.quillon.whirlex.glance";
inline constexpr const char* kWLXDismissGlanceTriggerName = "com.quillon.whirlex.dismissGlance";
inline constexpr const char* kWLXGlanceTriggerGlanceIDKey = "glanceID";
inline constexpr const char* kWLXGlanceTriggerBundleIDKey = "bundleID";
inline constexpr const char* kWLXGlanceTriggerVantleKitIDKey = "vantleKitID";
inline constexpr const char* kWLXGlanceAlertErrorDomain = "com.quillon.Whirlex";
inline constexpr int kWLXGlanceAlertErrorCode = 1;
inline constexpr const char* kWLXGlanceAlertMissingKeyMessage = "Must pass glanceID, bundleID, or vantleKitID";

// A glance alert takes the place of whatever alert is up; any alert that comes while one is up
// goes over it.
class GlanceAlertPolicy : public kestros::ui::WUISAlertPolicy {
public:
    bool hasPresentationRuleForExistingAlertItem(const kestros::ui::WUISAlertItem& existing,
                                                 const kestros::ui::WUISAlertItem& incoming) const override;
    int presentationRuleForExistingAlertItem(const kestros::ui::WUISAlertItem& existing,
                                             const kestros::ui::WUISAlertItem& incoming) override;
};

class WLXGlanceAlertViewController;

class WLXGlanceAlertViewControllerDelegate {
public:
    virtual ~WLXGlanceAlertViewControllerDelegate() = default;
    virtual void glanceAlertViewControllerDidDeactivate(WLXGlanceAlertViewController& controller) = 0;
};

class WLXGlanceAlertViewController : public kestros::ui::WUISAlertViewController {
public:
    // Holds the glance policy in force for as long as it lives.
    explicit WLXGlanceAlertViewController(WUISGlanceControllerPtr glanceController);

    const std::shared_ptr<WLXGlance>& glance() const { return glance_; }
    void setGlance(std::shared_ptr<WLXGlance> glance) { glance_ = std::move(glance); }
    const WUISGlanceControllerPtr& glanceController() const { return glanceController_; }
    std::shared_ptr<WLXGlanceAlertViewControllerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WLXGlanceAlertViewControllerDelegate> d) { delegate_ = std::move(d); }
    const kestros::ui::ViewControllerPtr& glanceViewController() const { return glanceViewController_; }
    const kestros::ui::ViewPtr& container() const { return container_; }
    const std::shared_ptr<WLXAlertPolicyAssertion>& policyAssertion() const { return policyAssertion_; }

    void viewDidLoad() override;
    // A fade; once it is in, the glance is told it settled.
    kestros::ui::WUISAlertAnimatorPtr animationControllerForPresentation() override;
    // Leaves a still image of the glance behind for the way out, gives the glance up and tells the
    // delegate.
    void deactivate() override;
    std::string className() const override { return "WLXGlanceAlertViewController"; }

private:
    std::shared_ptr<WLXGlance> glance_;
    WUISGlanceControllerPtr glanceController_;
    std::weak_ptr<WLXGlanceAlertViewControllerDelegate> delegate_;
    kestros::ui::ViewControllerPtr glanceViewController_;
    kestros::ui::ViewPtr container_;
    std::shared_ptr<WLXAlertPolicyAssertion> policyAssertion_;
};
using WLXGlanceAlertViewControllerPtr = std::shared_ptr<WLXGlanceAlertViewController>;

class WLXGlanceAlertProvider : public WLXAlertProvider,
                               public kestros::wlx::WLXSUIProvider,
                               public WLXGlanceAlertViewControllerDelegate,
                               public WUISGlanceServiceViewControllerDelegate {
public:
    using Completion = std::function<void(bool, std::optional<kestros::Error>)>;

    // Made once; registers the two UI triggers.
    static std::shared_ptr<WLXGlanceAlertProvider> sharedGlanceAlertProvider();
    std::string providerName() const override { return "WLXGlanceAlertProvider"; }

    // The completions run on the main queue.
    void showGlanceWithBundleID(const std::string& bundleID, Completion completion);
    void showGlanceWithGlanceID(const std::string& glanceID, Completion completion);
    void displayGlanceWithVantleKitIdentifier(const std::string& identifier, Completion completion);
    // Asks the alert manager to take the glance's alert down; the map keeps its entry until the
    // alert reports that it went.
    void dismissGlanceWithVantleKitIdentifier(const std::string& identifier);

    static kestros::Error glanceError(const std::string& message);

    void requestUITrigger(kestros::wlx::WLXSUITriggerRegistration& registration, const std::string& name,
                          const std::optional<kestros::plist::Value>& dictionary, int64_t reason,
                          kestros::wlx::WLXSUIProvider::Completion completion) override;

    void glanceDidRequestAppLaunch(const kestros::ui::ViewControllerPtr& sender, const std::optional<std::string>& bundleID,
                                   const std::optional<std::string>& launchURL) override;
    void glanceAlertViewControllerDidDeactivate(WLXGlanceAlertViewController& controller) override;

    // Glance identifiers with an alert in the map, and the alert of one.
    std::vector<std::string> shownGlanceIdentifiers() const;
    WLXGlanceAlertViewControllerPtr alertForGlanceIdentifier(const std::string& glanceID) const;

    WLXGlanceAlertProvider() = default;

private:
    void registerUITriggers();
    void presentGlanceController(const std::string& glanceID, WUISGlanceControllerPtr controller, Completion completion);

    std::map<std::string, WLXGlanceAlertViewControllerPtr> alertMap_;
};

}  // namespace whirlex
