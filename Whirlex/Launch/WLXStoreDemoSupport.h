#pragma once

// A device on display in a shop: the demo settings read at creation, and the events the shell
// sends the retail-demo host about what it is showing. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/notify/NotificationCenter.h"

namespace whirlex {

// The icon field's positions, reset to the default layout for the next shopper.
class WLXIconPositionsResetting {
public:
    virtual ~WLXIconPositionsResetting() = default;
    virtual void resetIconLayout() = 0;
};

class WLXStoreDemoSupport {
public:
    static std::shared_ptr<WLXStoreDemoSupport> sharedInstance();

    bool isRunningInDemoMode() const { return runningInDemoMode_; }
    bool hasDemoLoop() const { return hasDemoLoop_; }
    bool shouldRunPeltoDemo() const { return shouldRunPeltoDemo_; }
    void setIsRunningInDemoMode(bool v) { runningInDemoMode_ = v; }
    void setHasDemoLoop(bool v) { hasDemoLoop_ = v; }
    void setShouldRunPeltoDemo(bool v) { shouldRunPeltoDemo_ = v; }
    void setIconPositionsStore(std::weak_ptr<WLXIconPositionsResetting> store) { iconPositionsStore_ = std::move(store); }
    // Nothing without a position store.
    void resetIconLayout();

    WLXStoreDemoSupport();

private:
    bool runningInDemoMode_ = false;
    bool hasDemoLoop_ = false;
    bool shouldRunPeltoDemo_ = false;
    std::weak_ptr<WLXIconPositionsResetting> iconPositionsStore_;
};

// What the shell shows, told to the retail-demo host: one event of the platform's demo connection
// per call ("whirlexShowingClock", "whirlexShowingAlertWithID:" with the identifier, …).
class WLXStoreDemoConnection {
public:
    static std::shared_ptr<WLXStoreDemoConnection> sharedConnection();

    void whirlexShowingAlert(const std::string& identifier);
    void whirlexShowingGlance(const std::string& glanceID);
    void whirlexLaunchingAppWithBundleID(const std::string& bundleID);
    void whirlexShowingAppLauncher();
    void whirlexShowingClock();
    void whirlexShowingClockInteractively() { clockBeingShownInteractively_ = true; }
    void whirlexShowingNotificationCenter();
    void whirlexDidPushUIMode(const std::string& mode, const std::string& plugin, int64_t level);
    // Tells the host the screen saver went and brings the clock face back (after current work).
    void demoMovieStoppedPlaying();
    bool clockBeingShownInteractively() const { return clockBeingShownInteractively_; }

    WLXStoreDemoConnection();
    ~WLXStoreDemoConnection();

private:
    void send(const std::string& logText, const std::string& event, const std::optional<std::string>& argument = {});
    bool clockBeingShownInteractively_ = false;
    std::vector<kestros::notify::ObserverToken> tokens_;
};

// The clock-face kit's notifications the connection follows.
inline constexpr const char* kWLXFaceLibraryPresentedNotification = "PKCFaceLibraryPresentedNotification";
inline constexpr const char* kWLXFaceLibraryDismissedNotification = "PKCFaceLibraryDismissedNotification";
inline constexpr const char* kWLXFaceEditingBeganNotification = "PKCFaceEditingBeganNotification";
inline constexpr const char* kWLXFaceEditingEndedNotification = "PKCFaceEditingEndedNotification";

}  // namespace whirlex
