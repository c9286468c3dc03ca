#pragma once

// The maps app's application delegate: at launch it makes the shared loading indicator the app's
// own, builds the window and the one root chrome (or the lockout screen in store demo mode), hands
// the chrome to the launch handler and restores the saved state into it. It saves the state
// ("MapsActivity" in the app's standard defaults), keeps the loading indicator quiet while the
// app is not active, tells the modes of its moves in and out of the front (notifications on the
// default centre), passes status-bar taps to the chrome and carries out voice-assistant tasks.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PeltoMaps/App/PeltoLaunchHandler.h"
#include "PeltoMaps/State/MapsActivity.h"
#include "PeltoMaps/UI/LoadingIndicatorController.h"
#include "kestros/maps/MapItem.h"
#include "kestros/maps/MapService.h"
#include "kestros/scene/Application.h"
#include "kestros/ui/ViewController.h"
#include "kestros/ui/Window.h"

namespace peltomaps {

// The store demo settings: the domain, whether the device runs the demo, and its program.
// The device's own store demo setting, which other programs read too.
inline constexpr char kPeltoStoreDemoDomain[] = "com.quillon.demo-settings";
inline constexpr char kPeltoStoreDemoModeKey[] = "StoreDemoMode";
inline constexpr char kPeltoStoreDemoProgramKey[] = "FProgramNumber";
// The store demo's program that shows the lockout screen instead of the app.
inline constexpr int64_t kPeltoLockoutStoreDemoProgram = 201;
// The chrome's viewport key prefix.
inline constexpr char kPeltoSearchContextDefaultsKeysPrefix[] = "Other";

// What the delegate needs of the root chrome: the app's root chrome answers it (the program
// installs the factory that makes one at start-up).
class AppDelegateChrome {
public:
    virtual ~AppDelegateChrome() = default;
    virtual std::shared_ptr<kestros::ui::ViewController> viewController() = 0;
    virtual void setSearchContextDefaultsKeysPrefix(const std::string& prefix) = 0;
    // Pushes the home list as the first mode, without animation.
    virtual void pushHomeMode() = 0;
    // The chrome's navigation controller, the status bar's key controller.
    virtual std::shared_ptr<kestros::ui::ViewController> navigationController() = 0;
    virtual std::optional<kestros::maps::Traits> newTraits() = 0;
    // Pre-caches the browse categories for the traits.
    virtual void precacheBrowseCategories(const std::optional<kestros::maps::Traits>& traits) = 0;
    virtual std::shared_ptr<MapsActivity> mapsActivity() = 0;
    virtual void setMapsActivity(const MapsActivity& activity) = 0;
    virtual void statusBarTapped() = 0;
    virtual std::vector<kestros::maps::MapItemPtr> mapItemsForContext() = 0;
    virtual void setCrownZoomFocusCoordinate(const kestros::maps::Coordinate& coordinate) = 0;
    // The launch handler's requests, carried out by the chrome's coordinator.
    virtual std::shared_ptr<PeltoLaunchRequests> launchRequests() = 0;
    // The voice-assistant requests, through the coordinator.
    virtual void showSearchResults(const std::vector<kestros::maps::MapItemPtr>& items) = 0;
    virtual void markLocation(const kestros::maps::Coordinate& coordinate) = 0;
    virtual void startNavigationTo(const kestros::maps::MapItemPtr& destination, int32_t transportType) = 0;
};

// What the delegate knows of how the app was started.
struct PeltoLaunchKind {
    bool voiceAssistantTask = false;
    bool safeLaunch = false;
    bool testLaunch = false;
    std::optional<int64_t> storeDemoProgram;  // set in store demo mode
};

class AppDelegate : public kestros::scene::ApplicationDelegate, public std::enable_shared_from_this<AppDelegate> {
public:
    using ChromeFactory = std::function<std::shared_ptr<AppDelegateChrome>()>;
    using ViewControllerFactory = std::function<std::shared_ptr<kestros::ui::ViewController>()>;

    // The program installs these before the launch (the root chrome and the lockout screen); without
    // a chrome factory the window shows a plain placeholder screen.
    static void setChromeFactory(ChromeFactory factory);
    static void setLockoutFactory(ViewControllerFactory factory);
    // The test hook run once during the launch: the scripted tests' set-up unless replaced (null
    // puts it back).
    static void setPostLaunchTestSetup(std::function<void(AppDelegate&)> setup);

    bool applicationDidFinishLaunching(kestros::scene::Application& application,
                                       const kestros::plist::Value& launchOptions) override;
    void applicationDidBecomeActive(kestros::scene::Application& application) override;
    void applicationWillResignActive(kestros::scene::Application& application) override;
    void applicationDidEnterBackground(kestros::scene::Application& application) override;
    void applicationWillEnterForeground(kestros::scene::Application& application) override;
    void applicationWillTerminate(kestros::scene::Application& application) override;
    void applicationStatusBarTouchesEnded(kestros::scene::Application& application) override;
    // A test runner's named scripted test, run against the window's root chrome.
    bool applicationRunTest(kestros::scene::Application& application, const std::string& name,
                            const kestros::plist::Value& options) override;
    bool runTest(kestros::scene::Application& application, const std::string& name, const kestros::plist::Value& options) {
        return applicationRunTest(application, name, options);
    }

    const kestros::ui::WindowPtr& window() const { return window_; }
    void setWindow(kestros::ui::WindowPtr window) { window_ = std::move(window); }
    const std::shared_ptr<AppDelegateChrome>& chrome() const { return chrome_; }
    const std::shared_ptr<PeltoLaunchHandler>& launchHandler() const { return launchHandler_; }
    // The navigation controller the status bar reports to.
    std::shared_ptr<kestros::ui::ViewController> statusBarKeyController() const { return statusBarKeyController_.lock(); }

    // How the app was started; read from the launch options ("PeltoLaunchKind": "voiceTask",
    // "safe", "test") and the store demo settings unless set before the launch.
    void setLaunchKind(PeltoLaunchKind kind) {
        launchKind_ = kind;
        launchKindSet_ = true;
    }
    const PeltoLaunchKind& launchKind() const { return launchKind_; }

    // The saved state.
    void _archiveActivity();
    void _restoreActivity();

    // The geo framework's network activity: a loading token while it lasts.
    void networkActivityChanged(bool active);
    bool holdsNetworkActivityToken() const { return networkActivityToken_ != nullptr; }

    // Voice-assistant tasks.
    void _handleVeloraTask(const PeltoVeloraTask& task);
    void _openVeloraPointInMaps(const kestros::maps::Coordinate& point, const PeltoVeloraTask& task);

private:
    static PeltoLaunchKind launchKindFrom(const kestros::plist::Value& launchOptions);

    kestros::ui::WindowPtr window_;
    std::shared_ptr<AppDelegateChrome> chrome_;
    std::shared_ptr<PeltoLaunchHandler> launchHandler_;
    std::weak_ptr<kestros::ui::ViewController> statusBarKeyController_;
    PeltoLaunchKind launchKind_;
    bool launchKindSet_ = false;
    LoadingTokenPtr networkActivityToken_;
};

// Registers MapsApp and AppDelegate under their class names for the application main.
void registerMapsAppClasses();

}  // namespace peltomaps
