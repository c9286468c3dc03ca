#pragma once

// Activation views: while an application launches or resumes the shell shows a picture of it (its
// launch image or last snapshot) under a status bar with its title, built by a provider: the
// default one, or a plug-in that claims the application. The picture stays up as long as anyone
// holds an activating-UI assertion for the application (the assertion service checks who may take
// and release them); application view controllers observe the counts.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/WLXUIActivationAssertionsServer.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/UI/TileNavigation/WUISActivationViewProvider.h"
#include "kestros/base/Object.h"
#include "kestros/plist/Value.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Image.h"
#include "kestros/ui/View.h"
#include "kestros/wlx/WLXSActivatingUIAssertion.h"

namespace whirlex {

inline constexpr const char* kWLXActivationViewsFolder = "/System/Library/Whirlex/ActivationViews";

// The default provider's view: while it shows its activating animations run (the activity
// indicator turns), and they stop when it is hidden.
class WUISActivateUIApplicationView : public kestros::ui::View {
public:
    explicit WUISActivateUIApplicationView(const kestros::ui::Rect& frame) : View(frame) {}
    void setActivityIndicator(kestros::ui::ViewPtr v) { indicator_ = std::move(v); }
    void beginActivatingAnimations();
    void endActivatingAnimations();
    bool isAnimating() const { return animating_; }
    // The dot that is brightest now (the turning indicator's position).
    size_t indicatorStep() const { return step_; }
    std::string className() const override { return "WUISActivateUIApplicationView"; }
    static constexpr double kStepSeconds = 1.0 / 12;

private:
    void step(uint64_t generation);
    kestros::ui::ViewPtr indicator_;
    bool animating_ = false;
    uint64_t generation_ = 0;
    size_t step_ = 0;
};

// The picture, or an activity indicator when there is none, under the launch status bar.
class WUISDefaultActivateUIApplicationViewProvider : public WUISActivateUIApplicationViewProvider {
public:
    std::vector<std::string> bundleIdentifiersSupportedForActivation() const override { return {}; }
    kestros::ui::ViewPtr snapshotViewForApplication(WUISLaunchApplicationContextData& data) override;
    static constexpr double kStatusBarHeight = 22;
};

// A spinner of twelve dots, the brightest at the top.
kestros::ui::ViewPtr WLXMakeActivityIndicatorView(kestros::ui::Point center);
kestros::ui::ViewPtr WLXMakeLaunchStatusBarView(const WLXLaunchStatusBarItem& item, double width, double height);

class WLXUIActivatingUIAssertionObserver {
public:
    virtual ~WLXUIActivatingUIAssertionObserver() = default;
    virtual void activateUIAssertionTakenForBundleID(const std::string& id) = 0;
    virtual void activateUIAssertionReleasedForBundleID(const std::string&) {}
    virtual void allActivateUIAssertionsReleasedForBundleID(const std::string& id) = 0;
};

class WLXUIActivateApplicationViewManager : public WLXSharedComponent<WLXUIActivateApplicationViewManager>,
                                            public WUISActivateUIApplicationViewProviderDelegate {
public:
    static constexpr const char* kComponentName = "WLXUIActivateApplicationViewManager";
    ~WLXUIActivateApplicationViewManager() override;

    // The view of the application's provider, or nil.
    kestros::ui::ViewPtr activationViewForApp(const HDRSHLApplicationPtr& app) const;
    kestros::ui::ViewPtr activationViewForBundleID(const std::string& id) const;
    WUISLaunchApplicationContextData contextDataForApp(const HDRSHLApplication& app) const;
    std::shared_ptr<WUISActivateUIApplicationViewProvider> providerForBundleID(const std::string& id) const;
    std::vector<std::string> loadedPluginClassNames() const { return pluginClasses_; }

    // A newly added observer hears of every assertion already held (twice for two).
    void addAssertionsObserver(std::weak_ptr<WLXUIActivatingUIAssertionObserver> o);
    void removeAssertionsObserver(const std::shared_ptr<WLXUIActivatingUIAssertionObserver>& o);
    // From the assertion service, on the main queue. A UUID already held is not counted twice.
    bool takeActivatingUIAssertion(const std::string& bundleIdentifier, const std::string& uuid);
    void releaseActivatingUIAssertionForUUID(const std::string& uuid);
    size_t assertionCountForBundleID(const std::string& id) const;
    bool hasActivatingUIAssertionForBundleID(const std::string& id) const { return assertionCountForBundleID(id) > 0; }

    // The service's provider: forwards to the manager on the main queue.
    std::shared_ptr<WLXSActivatingUIAssertionProvider> provider();

    // The launch status bar entry of the application's information that fits its launch URL.
    static std::optional<kestros::plist::Value> findLaunchStatusBarDictionary(const kestros::plist::Value& info,
                                                                              const std::optional<std::string>& url);
    WLXLaunchStatusBarItem statusBarItemForLaunchingApplication(const HDRSHLApplication& app) const;
    kestros::ui::ImagePtr defaultPNGImageForApplication(const HDRSHLApplication& app) const;

    // Provider delegate.
    WLXLaunchStatusBarItem statusBarItemForAppContextData(WUISActivateUIApplicationViewProvider& p,
                                                          const WUISLaunchApplicationContextData& data) override;
    std::optional<kestros::plist::Value> statusBarGlobalContextPropertiesForAppContextData(
        WUISActivateUIApplicationViewProvider& p, const WUISLaunchApplicationContextData& data) override;
    std::string displayNameForBundle(WUISActivateUIApplicationViewProvider& p, const std::string& id) override;
    std::optional<std::string> activatingURLForBundle(WUISActivateUIApplicationViewProvider& p,
                                                      const std::string& id) override;
    kestros::ui::ViewPtr activateImageForContextData(WUISActivateUIApplicationViewProvider& p,
                                                     WUISLaunchApplicationContextData& data) override;
    kestros::ui::ImagePtr imageForBundleID(WUISActivateUIApplicationViewProvider& p, const std::string& id,
                                           const std::string& name, const std::optional<std::string>& url,
                                           int64_t orientation) override;
    kestros::ui::ImagePtr imageForBundleID(WUISActivateUIApplicationViewProvider& p, const std::string& id,
                                           const std::string& name) override;
    kestros::ui::ViewPtr statusImageViewForBundleID(WUISActivateUIApplicationViewProvider& p, const std::string& id) override;

    // The companion connection's status (1: disconnected) comes from the connection status manager.
    static constexpr int kStatusAirplaneTag = 7101, kStatusDisconnectedTag = 7102;

private:
    friend class WLXSharedComponent<WLXUIActivateApplicationViewManager>;
    WLXUIActivateApplicationViewManager();
    void loadPlugins();
    HDRSHLApplicationPtr applicationForBundleID(const std::string& id) const;
    template <class F>
    void notify(F&& f);
    std::shared_ptr<WUISDefaultActivateUIApplicationViewProvider> defaultProvider_;
    std::map<std::string, std::shared_ptr<WUISActivateUIApplicationViewProvider>> providers_;
    std::vector<std::string> pluginClasses_;
    std::map<std::string, std::string> bundleForUUID_;
    std::vector<std::weak_ptr<WLXUIActivatingUIAssertionObserver>> observers_;
    std::shared_ptr<WLXSActivatingUIAssertionProvider> provider_;
    // The client library's in-process road to this manager.
    class InProcessAssertionProvider : public kestros::wlx::WLXSActivatingUIAssertionProviding {
    public:
        bool takeActivatingUIAssertion(const std::string& bundleIdentifier, const std::string& uuid) override;
        void releaseActivatingUIAssertionForUUID(const std::string& uuid) override;
    };
    std::shared_ptr<InProcessAssertionProvider> inProcessProvider_;
};

}  // namespace whirlex
