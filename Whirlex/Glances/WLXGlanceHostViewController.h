#pragma once

// The wrapper one requester shows a glance in. The glance's own view controller lives in at most
// one wrapper at a time (the glance host manager decides which). The wrapper embeds it as a child,
// drives its appearance by hand, answers the glance's optional operations only when the glance
// says its controller has them, relays the controller's delegate calls with itself as sender, and
// reloads the glance when the controller asks. Main queue.

#include <memory>
#include <optional>
#include <string>

#include "Whirlex/Glances/WLXGlanceLaunchBehavior.h"
#include "Whirlex/Glances/WUISGlance.h"

namespace whirlex {

class WLXGlance;

class WLXGlanceHostViewController : public WUISGlanceServiceViewController,
                                    public WUISGlanceServiceViewControllerDelegate,
                                    public WLXGlanceLaunchBehaviorDelegate {
public:
    static std::shared_ptr<WLXGlanceHostViewController> create(std::shared_ptr<WLXGlance> glance, std::string requester);

    // Installs the controller as its child (nil empties the wrapper).
    void setGlanceViewController(WUISGlanceServiceViewControllerPtr vc);
    WUISGlanceServiceViewControllerPtr glanceViewController() const { return glanceViewController_; }
    // Gives the glance's controller up.
    void invalidate();
    // The wrapper was emptied by its hosting for good (it is no longer recorded).
    bool isInvalidated() const { return invalidated_; }
    const std::string& requester() const { return requester_; }
    const std::shared_ptr<WLXGlance>& glance() const { return glance_; }
    std::string glanceID() const;
    const WLXGlanceLaunchBehaviorPtr& glanceLaunchBehavior() const { return launchBehavior_; }

    // The glance's operations, as far as the glance's capability bits say its controller has them.
    uint32_t answeredOperations() const override;
    const WUISGlanceContext& glanceContext() const override;
    void setGlanceContext(WUISGlanceContext) override {}
    std::optional<std::string> launchBundleID() const override;
    std::optional<std::string> launchURL() const override;
    std::optional<std::string> briselIdentifier() const override;
    std::optional<std::string> prelaunchBundleID() const override;
    WUISGlanceTrailmark glanceTrailmark() const override;
    void glanceDidSettle() override;
    void preheat() override;
    void setRequester(const std::string& requester) override;

    // Relays from the glance's controller.
    void glanceDidRequestAppLaunch(const kestros::ui::ViewControllerPtr& sender, const std::optional<std::string>& bundleID,
                                   const std::optional<std::string>& launchURL) override;
    void glanceDidRaiseAugurelEvent(const kestros::ui::ViewControllerPtr& sender,
                                    const std::optional<kestros::plist::Value>& event, const std::string& expertType) override;
    void glanceDidUpdateTrailmark(const kestros::ui::ViewControllerPtr& sender, const WUISGlanceTrailmark& activity) override;
    void glanceDidUpdatePrelaunchBundleID(const kestros::ui::ViewControllerPtr& sender,
                                          const std::optional<std::string>& bundleID) override;
    void reloadGlance(const kestros::ui::ViewControllerPtr& sender) override;
    void glanceLaunchBehaviorHandleLaunch(WLXGlanceLaunchBehavior& behavior, const std::optional<std::string>& bundleID,
                                          const std::optional<std::string>& launchURL) override;
    void requestAppLaunch(const std::optional<std::string>& bundleID, const std::optional<std::string>& launchURL);

    bool shouldAutomaticallyForwardAppearanceMethods() const override { return false; }
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    std::string description() const;
    std::string className() const override { return "WLXGlanceHostViewController"; }

    WLXGlanceHostViewController(std::shared_ptr<WLXGlance> glance, std::string requester);

private:
    bool has(uint32_t bit) const;
    void attachViewIfNeeded();
    static void updateGlanceViewControllerToAppearState(const kestros::ui::ViewControllerPtr& child, int target);
    void reloadGlanceIfNeeded();
    std::shared_ptr<WUISGlanceServiceViewControllerDelegate> relayTarget() const { return delegate().lock(); }

    std::shared_ptr<WLXGlance> glance_;
    std::string requester_;
    WUISGlanceServiceViewControllerPtr glanceViewController_;
    WLXGlanceLaunchBehaviorPtr launchBehavior_;
    bool invalidated_ = false;
};
using WLXGlanceHostViewControllerPtr = std::shared_ptr<WLXGlanceHostViewController>;

}  // namespace whirlex
