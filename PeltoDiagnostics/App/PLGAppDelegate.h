#pragma once

// The diagnostics app's delegate. For the whole life of the process it holds the guards that keep
// a session undisturbed: the hardware buttons taken from the shell, the shell's alerts suppressed
// (the power-down alert excepted), the display kept lit, the process kept from being slowed down
// or suspended, and the app shown again when the display wakes. At launch it also sets up the
// engine's log, makes "/tmp/VQT2" afresh, wires the root screen to the engine (display, network
// delegate, button monitor) and shows it. On the way out it deletes what the session left on disk,
// cancels the server connections and gives every guard back. Main thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PeltoDiagnostics/App/PLGProgram.h"
#include "PeltoDiagnostics/App/PLGViewController.h"
#include "PeltoDiagnostics/Session/DAEmbeddedDevice.h"
#include "kestros/scene/Application.h"
#include "kestros/scene/ProcessAssertion.h"
#include "kestros/ui/NavigationController.h"
#include "kestros/ui/Window.h"
#include "kestros/wlx/WLXSButtonListener.h"

namespace diagnostics {

inline constexpr char kPLGApplicationClassName[] = "PLGApplication";
inline constexpr char kPLGAppDelegateClassName[] = "PLGAppDelegate";
// The tests' archive template; the app uses only its folder, kPLGTemporaryLogPath.
inline constexpr char kPLGTemporaryLogTemplatePath[] = "/tmp/VQT2/com.quillon.behaviorscan.XXXXXXXX";
inline constexpr char kPLGTemporaryLogPath[] = "/tmp/VQT2";
inline constexpr char kPLGBacklightReason[] = "Handros Diagnostics: UI Update";
inline constexpr double kPLGBacklightTimeoutSeconds = 8.0;
inline constexpr char kPLGShutdownAlertService[] = "com.quillon.whirlex.shutdown";
// The process assertions: against CPU throttling, and against suspension.
inline constexpr uint32_t kPLGPreventCPUThrottleDownFlags = 42;
inline constexpr int64_t kPLGPreventCPUThrottleDownReason = 4;
inline constexpr uint32_t kPLGPreventTaskSuspendFlags = 1;
inline constexpr int64_t kPLGPreventTaskSuspendReason = 10004;

// Registers the application and delegate classes applicationMain makes.
void PLGRegisterApplicationClasses();

// The shell and system services the delegate asks for its guards. PLGAppDelegate uses the real
// ones (PLGSystemAppPlatform); tests record the calls instead.
class PLGAppPlatform {
public:
    virtual ~PLGAppPlatform() = default;

    // A held guard that is given back by invalidate(); a backlight hold also by its time-out.
    class Guard {
    public:
        virtual ~Guard() = default;
        virtual void invalidate() = 0;
    };
    class Backlight : public Guard {
    public:
        // Restarts the time-out.
        virtual void tickle() = 0;
    };

    virtual std::shared_ptr<kestros::wlx::WLXSButtonListener> createButtonListener();
    virtual void setHandlerForButtons(kestros::wlx::WLXSButtonListener& listener, uint32_t mask, int event,
                                      kestros::wlx::WLXSButtonListener::Handler handler);
    virtual void removeHandlerForButtons(kestros::wlx::WLXSButtonListener& listener, uint32_t mask, int event);
    virtual std::shared_ptr<Guard> modalAppAlertSuppressionAllowingServices(const std::vector<std::string>& services) = 0;
    virtual bool setViewOnWakeSynchronous(const std::string& bundleIdentifier, const std::string& identifier, bool enabled) = 0;
    // The time-out block runs on the main queue.
    virtual std::shared_ptr<Backlight> createBacklightAssertion(const std::string& reason, bool willPreventDim,
                                                                bool willPreventScreenOff, bool willPreventGestures,
                                                                double timeoutSeconds, std::function<void()> timeoutBlock) = 0;
    virtual kestros::scene::ProcessAssertionPtr createProcessAssertion(const std::string& bundleIdentifier, uint32_t flags,
                                                                       int64_t reason, const std::string& name);
    virtual void invalidateProcessAssertion(kestros::scene::ProcessAssertion& assertion);
    // The shared application's suspend and terminate-with-success.
    virtual void suspendApplication();
    virtual void terminateApplication();
    // The session's devices unenrolled from the server (blocks until the engine is done).
    virtual void unenrollAllDevices();
    // The engine's server connections cancelled; no request goes out after.
    virtual void cancelAndInvalidateConnections();
    // The simulated charger ('kestrosctl power') followed by the device's power source, for the
    // screens that need external power; and no longer.
    virtual void followSimulatedPowerSource();
    virtual void stopFollowingSimulatedPowerSource();
};

// The shell's services: backlight, modal-app alert suppression, view on wake, button listener.
std::shared_ptr<PLGAppPlatform> PLGSystemAppPlatform();

class PLGAppDelegate : public kestros::scene::ApplicationDelegate, public std::enable_shared_from_this<PLGAppDelegate> {
public:
    explicit PLGAppDelegate(std::shared_ptr<PLGAppPlatform> platform = PLGSystemAppPlatform());
    // The shared application's delegate, or none (unit tests without an application).
    static std::shared_ptr<PLGAppDelegate> shared();

    bool applicationDidFinishLaunching(kestros::scene::Application& application,
                                       const kestros::plist::Value& launchOptions) override;
    void applicationDidBecomeActive(kestros::scene::Application& application) override;
    void applicationDidEnterBackground(kestros::scene::Application& application) override;
    void applicationWillTerminate(kestros::scene::Application& application) override;

    // Ends the app in the background, devices left enrolled ("Done", or the engine's exit).
    void exitApplication();
    // Ends the app after unenrolling the session's devices ("Close" while a session runs).
    void handleCloseApplicationEvent();

    // Keeps the display lit for another 8 s: the shared delegate's hold is renewed (tickled) or
    // taken afresh. Any thread (it runs on the main queue); nothing without a delegate.
    static void renewBacklightAssertion();
    void disableBacklightAssertion();
    void enablePreventCPUThrottleDownAssertion();
    void disablePreventCPUThrottleDownAssertion();
    void enablePreventTaskSuspendAssertion();
    void disablePreventTaskSuspendAssertion();
    void disableNotifications();
    void enableNotifications();
    void disableAllButtons();
    void enableAllButtons();
    void setForegroundOnWake();
    // Removes "/tmp/VQT2" (without following links) and makes it again, under the device root.
    // Errors are logged only.
    static bool createTemporaryLogPath();

    // The one-way exit flags.
    bool shouldTerminateProcess() const { return shouldTerminateProcess_.load(); }
    bool shouldUnenrollDevices() const { return shouldUnenrollDevices_.load(); }

    static const std::vector<uint32_t>& buttonTypes();
    static const std::vector<int>& buttonEvents();

    const PLGViewControllerPtr& rootViewController() const { return rootViewController_; }
    const std::shared_ptr<kestros::ui::NavigationController>& navigationController() const { return navigationController_; }
    const DAEmbeddedDevicePtr& device() const { return device_; }
    const kestros::ui::WindowPtr& window() const { return window_; }
    // The guards held now (main thread).
    bool holdsBacklightAssertion() const { return backlightAssertion_ != nullptr; }
    const kestros::scene::ProcessAssertionPtr& processAssertion() const { return processAssertion_; }
    const kestros::scene::ProcessAssertionPtr& unboundedSuspendAssertion() const { return unboundedSuspendAssertion_; }
    bool holdsAlertSuppression() const { return alertSuppression_ != nullptr; }
    const std::shared_ptr<kestros::wlx::WLXSButtonListener>& buttonListener() const { return buttonListener_; }

private:
    void renewBacklightAssertionOnMain();
    static void removeDownloadFolder();

    std::shared_ptr<PLGAppPlatform> platform_;
    kestros::ui::WindowPtr window_;
    PLGViewControllerPtr rootViewController_;
    std::shared_ptr<kestros::ui::NavigationController> navigationController_;
    DAEmbeddedDevicePtr device_;
    std::shared_ptr<PLGAppPlatform::Backlight> backlightAssertion_;
    kestros::scene::ProcessAssertionPtr processAssertion_;
    std::shared_ptr<PLGAppPlatform::Guard> alertSuppression_;
    kestros::scene::ProcessAssertionPtr unboundedSuspendAssertion_;
    std::shared_ptr<kestros::wlx::WLXSButtonListener> buttonListener_;
    std::atomic<bool> shouldTerminateProcess_{false};
    std::atomic<bool> shouldUnenrollDevices_{false};
};

}  // namespace diagnostics
