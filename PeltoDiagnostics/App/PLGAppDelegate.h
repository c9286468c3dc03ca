#pragma once

// The diagnostics app's delegate. At launch it sets up the engine's log, makes the archive folder
// "/tmp/VQT2" afresh, builds the root screen in its navigation controller, creates this device
// with the root screen as its display and registers it, makes the root screen the connection
// manager's network delegate, and removes the strings table of an earlier run. When the app ends
// it unenrols every device (at most about 15 s), deletes the downloaded assets and the strings
// table, and cancels the server connections. Main thread.

#include <atomic>
#include <memory>
#include <string>

#include "PeltoDiagnostics/App/PLGViewController.h"
#include "PeltoDiagnostics/Session/DAEmbeddedDevice.h"
#include "kestros/scene/Application.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Window.h"

namespace diagnostics {

inline constexpr char kPLGApplicationClassName[] = "PLGApplication";
inline constexpr char kPLGAppDelegateClassName[] = "PLGAppDelegate";
// The archive folder the tests' archive templates ("/tmp/VQT2/com.quillon.behaviorscan.XXXXXXXX")
// live in.
inline constexpr char kPLGTemporaryLogPath[] = "/tmp/VQT2";

// Registers the application and delegate classes applicationMain makes.
void PLGRegisterApplicationClasses();

class PLGAppDelegate : public kestros::scene::ApplicationDelegate, public std::enable_shared_from_this<PLGAppDelegate> {
public:
    bool applicationDidFinishLaunching(kestros::scene::Application& application,
                                       const kestros::plist::Value& launchOptions) override;
    // The button monitor runs while the app is active and stops in the background, so that the
    // buttons reach the system while the app is not in front.
    void applicationDidBecomeActive(kestros::scene::Application& application) override;
    void applicationDidEnterBackground(kestros::scene::Application& application) override;
    void applicationWillTerminate(kestros::scene::Application& application) override;

    // Removes "/tmp/VQT2" (without following links) and makes it again, 0700, under the device
    // root.
    static bool createTemporaryLogPath();
    // Marks the process to terminate and unenrols, then ends the process.
    void exitApplication();

    const PLGViewControllerPtr& rootViewController() const { return rootViewController_; }
    const std::shared_ptr<kestros::ui::NavigationController>& navigationController() const { return navigationController_; }
    const DAEmbeddedDevicePtr& device() const { return device_; }
    const kestros::ui::WindowPtr& window() const { return window_; }
    bool markedToTerminate() const { return markedToTerminate_.load(); }
    bool devicesUnenrolled() const { return unenrolled_.load(); }
    // How the app ends its own process after exitApplication (tests replace it).
    void setTerminator(std::function<void()> terminator) { terminator_ = std::move(terminator); }

private:
    void unenrollOnce();
    static void removeStringsTable();

    PLGViewControllerPtr rootViewController_;
    std::shared_ptr<kestros::ui::NavigationController> navigationController_;
    DAEmbeddedDevicePtr device_;
    kestros::ui::WindowPtr window_;
    std::atomic<bool> markedToTerminate_{false};
    std::atomic<bool> unenrolled_{false};
    std::function<void()> terminator_;
};

}  // namespace diagnostics
