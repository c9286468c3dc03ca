#pragma once

// An application inside the shell: the container holds its live view, a frozen snapshot and the
// activation view shown while it launches, and shows one of them at a time.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/WLXSceneMonitor.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/UI/Hexton/Controllers/WLXLauncherZoomTransaction.h"
#include "Whirlex/UI/TileNavigation/WLXActivationViews.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

enum WLXSceneDisplayMode : uint32_t {
    WLXSceneDisplayModeNone = 0,
    WLXSceneDisplayModeLive = 1,
    WLXSceneDisplayModeSnapshot = 2,
    WLXSceneDisplayModeActivation = 3,
};

class WLXSceneContainerView : public kestros::ui::View {
public:
    static std::shared_ptr<WLXSceneContainerView> create(const kestros::ui::Rect& frame);
    const kestros::ui::ViewPtr& contextHostView() const { return live_; }
    const kestros::ui::ViewPtr& activationView() const { return activation_; }
    const kestros::ui::ViewPtr& snapshotView() const { return snapshot_; }
    uint32_t displayMode() const { return mode_; }
    void setContextHostView(kestros::ui::ViewPtr v);
    void setActivationView(kestros::ui::ViewPtr v);
    void setSnapshotView(kestros::ui::ViewPtr v);
    void setDisplayMode(uint32_t mode) { setDisplayMode(mode, false, nullptr); }
    // An unchanged mode still calls the completion (finished).
    void setDisplayMode(uint32_t mode, bool animated, std::function<void(bool)> completion);
    void layoutSubviews() override;
    std::string className() const override { return "WLXSceneContainerView"; }
    explicit WLXSceneContainerView(const kestros::ui::Rect& frame) : View(frame) {}

private:
    void applyLive();
    void applySnapshot();
    void applyActivation();
    kestros::ui::ViewPtr live_, activation_, snapshot_;
    uint32_t mode_ = WLXSceneDisplayModeNone;
};

class WLXUIApplicationViewController : public WLXNavigableViewController,
                                       public WLXUIActivatingUIAssertionObserver,
                                       public WLXButtonTapAssertionHandler,
                                       public WLXSceneMonitorDelegate,
                                       public WLXIconZoomCoordinatorProvider {
public:
    static std::shared_ptr<WLXUIApplicationViewController> create(HDRSHLApplicationPtr application);
    static std::shared_ptr<WLXUIApplicationViewController> createWithBundleIdentifier(const std::string& id);
    explicit WLXUIApplicationViewController(HDRSHLApplicationPtr application);
    ~WLXUIApplicationViewController() override;

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    const HDRSHLApplicationPtr& application() const { return application_; }
    uint32_t displayMode() const { return forcedMode_; }
    void setDisplayMode(uint32_t m) { forcedMode_ = m; }
    std::shared_ptr<WLXSceneContainerView> containerView();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    std::string className() const override { return "WLXUIApplicationViewController"; }

    void activateUIAssertionTakenForBundleID(const std::string& id) override;
    void allActivateUIAssertionsReleasedForBundleID(const std::string& id) override;
    void activateButtonTapAssertionWithButtons(uint32_t buttons) override;
    void deactivateButtonTapAssertion() override;
    bool isButtonTapAssertionActive() const { return buttonTapAssertionActive_; }
    // The press times go on to the processes that listen to the buttons.
    bool handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime = 0, uint64_t lastUpTime = 0);
    // The launcher zoom's coordinator: up launches the application out of its icon, down suspends it.
    std::shared_ptr<WLXIconZoomCoordination> zoomCoordinatorForZooming(bool zoomingUp) override;
    // The shared standard button handler, made once at launch.
    static void initializeButtonHandler();

    // The live view once the application has activated (its scene as the platform shows it).
    void activationStateDidChange();
    uint32_t activeViewDisplayMode() const;
    void updateViewVisibility();

    // The application's main scene, as the scene server creates it.
    void sceneMonitorSceneWasCreated(WLXSceneMonitor&, const kestros::scene::ScenePtr& scene) override;
    const kestros::scene::ScenePtr& scene() const { return scene_; }

private:
    void configureWithScene(const kestros::scene::ScenePtr& scene);
    void updateLayerHosting();
    void setupSnapshotViewIfNeeded();
    void setupActivationViewIfNeeded();
    kestros::ui::ViewPtr makeLiveView() const;
    // This controller handles the tap assertions of the application's current process, and of
    // no process before it.
    void registerButtonTapAssertionHandler();
    void unregisterButtonTapAssertionHandler();

    HDRSHLApplicationPtr application_;
    std::string bundleIdentifier_;
    uint32_t forcedMode_ = 0;
    bool hasAssertionForActivateUI_ = false;
    bool buttonTapAssertionActive_ = false;
    uint32_t buttonTapAssertionButtons_ = 0;
    // The process the handler is registered for: the application's pid with its start time.
    std::optional<WLXButtonTapAssertionProcess> buttonTapAssertionProcess_;
    bool appCanBeHosted_ = false;
    bool wantsHostSnapshot_ = false;
    bool applicationHasActivated_ = false;
    kestros::notify::ObserverToken stateToken_{};
    std::shared_ptr<WLXSceneMonitor> sceneMonitor_;
    kestros::scene::ScenePtr scene_;
};

}  // namespace whirlex
