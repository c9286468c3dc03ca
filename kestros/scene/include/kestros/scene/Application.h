#pragma once

// An application program's process object and its main: the application object (one per
// process), its delegate, the application state the system gives it and the test reports of its
// scripted tests. applicationMain creates both from their registered class names, tells the
// delegate that the launch finished, reports the launch to whoever started the process
// (KESTROS_LAUNCH_READY_FD) and runs the main run loop until the process is asked to stop.
// Everything here runs on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::scene {

enum class ApplicationLifecycleState : int64_t { Active = 0, Inactive = 1, Background = 2 };

class Application;

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    // Launch options: a dictionary (empty when the program was started without any).
    virtual bool applicationDidFinishLaunching(Application& application, const plist::Value& launchOptions) = 0;
    virtual void applicationDidBecomeActive(Application&) {}
    virtual void applicationWillResignActive(Application&) {}
    virtual void applicationDidEnterBackground(Application&) {}
    virtual void applicationWillEnterForeground(Application&) {}
    // The app is about to end (a stop signal): the last chance to save.
    virtual void applicationWillTerminate(Application&) {}
    // The wearer lifted a finger from the status bar.
    virtual void applicationStatusBarTouchesEnded(Application&) {}
    // A test runner asks for the named scripted test; answers whether the delegate runs it.
    virtual bool applicationRunTest(Application&, const std::string& /*name*/, const plist::Value& /*options*/) {
        return false;
    }
};
using ApplicationDelegatePtr = std::shared_ptr<ApplicationDelegate>;

class Application : public std::enable_shared_from_this<Application> {
public:
    virtual ~Application() = default;

    // The process's application object, or null before applicationMain made one.
    static std::shared_ptr<Application> shared();
    // Makes app the process's application object (applicationMain does; tests may).
    static void setShared(std::shared_ptr<Application> app);

    ApplicationDelegatePtr delegate() const { return delegate_; }
    void setDelegate(ApplicationDelegatePtr d) { delegate_ = std::move(d); }

    ApplicationLifecycleState applicationState() const { return state_; }
    // Moves to the state, telling the delegate what the move means (resigning active before
    // entering the background, entering the foreground before becoming active). The same state
    // again does nothing.
    void setApplicationState(ApplicationLifecycleState state);

    // The status bar was touched.
    void statusBarTouchesEnded();

    // The application-wide input lock: while held, touches are dropped at the event intake (see
    // dropsInteractionEvent), so a touch cannot start work that the holder is in the middle of.
    // Calls nest; an end without a begin is logged and ignored.
    void beginIgnoringInteractionEvents();
    void endIgnoringInteractionEvents();
    bool isIgnoringInteractionEvents() const { return ignoringInteractionEvents_ > 0; }
    // The event intake's check for an event dictionary of the hardware path ({"EventType":
    // "Touch", "Phase": ..., "TouchID": n}): true when it is to be dropped. A touch that begins
    // while the lock is held is dropped to its end (ended or cancelled), even when the lock is
    // released meanwhile; a touch that began before goes on, so the window never holds half a
    // touch. Other events pass.
    bool dropsInteractionEvent(const plist::Value& event);

    // The platform's test reporting: each report is recorded in order as "finished <name>" with
    // the results as JSON, or "failed <name>", and logged; the latest 256 are kept.
    virtual void finishedTest(const std::string& name, const plist::Value& results);
    virtual void failedTest(const std::string& name);
    // The marks a test sets on its way: "started <name>", "started <sub> for <name>",
    // "finished <sub> for <name>", recorded and logged like the reports.
    virtual void startedTest(const std::string& name);
    virtual void startedSubTest(const std::string& subTest, const std::string& name);
    virtual void finishedSubTest(const std::string& subTest, const std::string& name);
    // Hands the named test to the delegate; false without a delegate or when it does not run it.
    bool runTest(const std::string& name, const plist::Value& options);
    const std::vector<std::string>& testReports() const { return testReports_; }
    // Called with each report and mark as it is recorded (a test runner passing them on).
    void setTestReportObserver(std::function<void(const std::string&)> observer) { testReportObserver_ = std::move(observer); }

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    void setBundleIdentifier(std::string id) { bundleIdentifier_ = std::move(id); }

    // Asks the system to retake its stored picture of the application's screen (the one shown
    // while the application is in the background), as from a background application when the
    // flag is false. This system keeps no such pictures: each request is recorded, in order, and
    // logged; snapshotRequestObserver (when set) hears each one as it comes.
    void updateSnapshotForBackgroundApplication(bool flag);
    const std::vector<bool>& snapshotUpdateRequests() const { return snapshotUpdateRequests_; }

    // Addresses of other applications: whether an installed application declares the address's
    // scheme, and opening the address in the first that does, through the app-launch service
    // (the address travels in the open request's payload). The completion, on a queue of the
    // launch client, hears the failure, none when it opened; an address no application takes is
    // a failure of kOpenApplicationErrorDomain.
    bool canOpenURL(const std::string& url) const;
    void openURL(const std::string& url, std::function<void(std::optional<Error>)> completion = {});
    // Replaces what openURL does (tests); none restores the app-launch service.
    using URLOpener = std::function<void(const std::string& url, std::function<void(std::optional<Error>)> completion)>;
    void setURLOpenerForTesting(URLOpener opener) { urlOpener_ = std::move(opener); }
    void setSnapshotUpdateObserver(std::function<void(bool)> observer) { snapshotUpdateObserver_ = std::move(observer); }

private:
    ApplicationDelegatePtr delegate_;
    ApplicationLifecycleState state_ = ApplicationLifecycleState::Inactive;
    void recordTestReport(std::string report);

    std::vector<std::string> testReports_;
    std::function<void(const std::string&)> testReportObserver_;
    std::string bundleIdentifier_;
    std::vector<bool> snapshotUpdateRequests_;
    std::function<void(bool)> snapshotUpdateObserver_;
    URLOpener urlOpener_;
    int ignoringInteractionEvents_ = 0;
    // Touches whose beginning was dropped; bounded, the oldest forgotten first.
    std::vector<int64_t> droppedTouches_;
};
using ApplicationPtr = std::shared_ptr<Application>;

// The classes applicationMain may create, by name.
void registerApplicationClass(const std::string& name, std::function<ApplicationPtr()> make);
void registerApplicationDelegateClass(const std::string& name, std::function<ApplicationDelegatePtr()> make);
ApplicationPtr makeApplication(const std::string& name);
ApplicationDelegatePtr makeApplicationDelegate(const std::string& name);

struct ApplicationMainOptions {
    // When set, called once the launch finished and before the run loop runs (the program's own
    // services start here).
    std::function<void(Application&)> didLaunch;
};

// The environment entry that carries the options an application is opened with: a JSON dictionary
// of at most kMaxLaunchOptionsBytes. It is outside input: anything else is dropped with a log line
// and the delegate gets an empty dictionary.
inline constexpr const char* kApplicationLaunchOptionsEnvironmentKey = "KESTROS_LAUNCH_OPTIONS";
inline constexpr size_t kMaxLaunchOptionsBytes = 64 * 1024;
// The address the application was opened with, when it was opened for one (text).
inline constexpr const char* kApplicationLaunchOptionURLKey = "URL";
// The launch options the text names (a dictionary; empty when the text is missing or unusable).
plist::Value launchOptionsFromText(const char* text);

// The process entry of an application: "--root DIR" names the device root; the launch options
// come from KESTROS_LAUNCH_OPTIONS; SIGTERM and SIGINT end the run (the delegate hears
// applicationWillTerminate first). Unknown class names are an error (status 1). After a clean
// stop the process ends with status 0 without returning: queue threads may still hold the
// process's singletons, which must not be destroyed under them.
int applicationMain(int argc, char** argv, const std::string& applicationClassName,
                    const std::string& delegateClassName, const ApplicationMainOptions& options = {});

}  // namespace kestros::scene
