#pragma once

// Who shows a glance. Several requesters may want one glance at once (the switcher, and above it
// a glance alert); each gets its own wrapper, and the glance's one view controller lives in the
// wrapper of the frontmost requester. Main queue.

#include <map>
#include <memory>
#include <string>

#include "Whirlex/Glances/WLXGlance.h"
#include "Whirlex/Glances/WLXGlanceDisplayAssertion.h"
#include "Whirlex/Glances/WLXGlanceHostViewController.h"
#include "Whirlex/UI/TileNavigation/WLXLaunchTracker.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Label.h"

namespace whirlex {

inline constexpr const char* kWLXGlanceSwitcherRequester = "GlanceSwitcher";
inline constexpr const char* kWLXGlanceAlertRequester = "SampleGlanceAlert";

class WLXGlanceHostManager : public std::enable_shared_from_this<WLXGlanceHostManager> {
public:
    static std::shared_ptr<WLXGlanceHostManager> create(WLXGlancePtr glance);
    ~WLXGlanceHostManager();

    WLXGlanceHostViewControllerPtr hostViewControllerForRequester(const std::string& requester, bool orderFront);
    void orderRequesterFront(const std::string& requester);
    void disableHostingForRequester(const std::string& requester);
    void invalidate();
    bool isInvalidated() const { return invalidated_; }
    const WLXGlancePtr& glance() const { return glance_; }
    WLXGlanceHostViewControllerPtr activeWrapperViewController() const { return active_; }
    std::vector<std::string> requesters() const { return hostRequesters_.requesters(); }
    std::string description() const;

    explicit WLXGlanceHostManager(WLXGlancePtr glance);

private:
    void activateRequester(const std::optional<std::string>& requester);
    void glanceViewControllerDidChange();
    void invalidateLocked(bool stopObserving);

    WLXOrderedRequesters<std::string> hostRequesters_;
    std::map<std::string, WLXGlanceHostViewControllerPtr> hostWrappersByRequester_;
    WLXGlanceHostViewControllerPtr active_;
    bool invalidated_ = false;
    WLXGlancePtr glance_;
    kestros::notify::ObserverToken observer_;
};
using WLXGlanceHostManagerPtr = std::shared_ptr<WLXGlanceHostManager>;

// The glance controller a UI-services client gets: its requester's wrapper, ordered to the front,
// and everything given back when deactivated (or released).
class WLXGlanceHostBridge : public WUISGlanceController {
public:
    WLXGlanceHostBridge(WLXGlanceHostManagerPtr manager, WLXGlanceDisplayAssertionPtr assertion, std::string requester);
    ~WLXGlanceHostBridge() override;

    kestros::ui::ViewControllerPtr viewController() override;
    void deactivate() override;
    std::string glanceID() const override { return manager_->glance()->glanceID(); }
    bool isActivated() const override { return activated_; }
    const WLXGlanceHostManagerPtr& glanceHostManager() const { return manager_; }
    const WLXGlanceDisplayAssertionPtr& displayAssertion() const { return assertion_; }
    const std::string& requester() const { return requester_; }
    void setRequester(std::string r) { requester_ = std::move(r); }

private:
    bool activated_ = true;
    WLXGlanceHostViewControllerPtr viewController_;
    WLXGlanceHostManagerPtr manager_;
    WLXGlanceDisplayAssertionPtr assertion_;
    std::string requester_;
};

// The activating view of the UI services: an app name with an activity indicator.
class WLXGlanceActivatingView : public kestros::ui::View {
public:
    explicit WLXGlanceActivatingView(const kestros::ui::Rect& frame) : View(frame) {}
    void setAppName(const std::string& name);
    std::string appName() const;
    bool activityIndicatorEnabled = false;
    bool isAnimating() const { return animating_; }
    void startAnimations() { animating_ = true; }
    void endAnimations() { animating_ = false; }
    std::string className() const override { return "WLXGlanceActivatingView"; }

private:
    std::shared_ptr<kestros::ui::Label> label_;
    bool animating_ = false;
};

// What a glance shows while its app installs.
class WLXGlanceInstallingViewController : public WUISGlanceServiceViewController {
public:
    static constexpr const char* kInstallingBriselIdentifier = "com.quillon.glances.installing";
    explicit WLXGlanceInstallingViewController(std::string name) : name_(std::move(name)) {}

    uint32_t answeredOperations() const override { return kDelegate | kBriselIdentifier | kPrelaunchBundleID | kPreheat; }
    std::optional<std::string> briselIdentifier() const override { return std::string(kInstallingBriselIdentifier); }
    std::optional<std::string> prelaunchBundleID() const override { return std::nullopt; }
    void preheat() override {}
    void loadView() override;
    void viewWillLayoutSubviews();
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    const std::string& name() const { return name_; }
    const std::shared_ptr<WLXGlanceActivatingView>& spinnerView() const { return spinner_; }
    std::string className() const override { return "WLXGlanceInstallingViewController"; }

private:
    std::shared_ptr<WLXGlanceActivatingView> spinner_;
    std::string name_;
};

}  // namespace whirlex
