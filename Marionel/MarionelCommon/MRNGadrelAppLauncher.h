#pragma once

// Launches, shows and ends wrist apps when the phone's developer tool asks: the app itself through
// the app-launch service ("la"), its glance ("lG"), its complication on the clock face ("lc"), or
// nothing ("lN"). Remembers the last app launched and how, so that a later terminate undoes the
// right thing, and keeps the display lit for a while after a launch. One per process.
//
// Launches run on the caller's queue; retries and the watch of a terminate on the main queue and
// main run loop; completions of the platform's services are passed on on the queue they come on.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Marionel/MarionelCommon/MRNAppLaunchPlatform.h"
#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"

namespace kestros::runloop {
class Timer;
}

namespace marionel {

inline constexpr const char* kMRNLaunchModeApp = "la";
inline constexpr const char* kMRNLaunchModeGlance = "lG";
inline constexpr const char* kMRNLaunchModeComplication = "lc";
inline constexpr const char* kMRNLaunchModeNone = "lN";
inline constexpr const char* kMRNLaunchedByBrontelKey = "VNK_APP_LAUNCHED_BY_BRONTEL";
inline constexpr const char* kMRNComplicationReloadNotification = "QMXRemoteComplicationReloadKernixNotification";
inline constexpr const char* kMRNLaunchBacklightReason = "Launching app for Brontel";
inline constexpr const char* kMRNTerminateDescription = "Brontel requested termination";
// How long a launch keeps the display lit when the phone names no time.
inline constexpr double kMRNDefaultBacklightSeconds = 20;
inline constexpr double kMRNTerminateTimeoutSeconds = 3;
inline constexpr kestros::time::Duration kMRNTerminatePollInterval = std::chrono::milliseconds(100);
inline constexpr kestros::time::Duration kMRNLaunchRetryDelay = std::chrono::seconds(5);

class MRNGadrelAppLauncher {
public:
    using LaunchCompletion = std::function<void(bool, std::optional<kestros::Error>)>;
    using TerminateCompletion = std::function<void(bool)>;

    // A terminate being watched until the app is gone or the expire date passes.
    struct TerminateRequest {
        std::string identifier;
        TerminateCompletion completion;
        double expireDate = 0;  // absolute time
    };

    static MRNGadrelAppLauncher& sharedInstance();
    explicit MRNGadrelAppLauncher(std::shared_ptr<MRNAppLaunchPlatform> platform);
    ~MRNGadrelAppLauncher();

    // backlightTime: seconds, none for the default hold, 0 to leave the backlight alone.
    // launchEnv: a dictionary of text; launchArgs: an array of text.
    void launchAppWithIdentifier(const std::string& identifier, const std::string& launchMode,
                                 std::optional<double> backlightTime, const kestros::plist::Value& launchEnv,
                                 const kestros::plist::Value& launchArgs, LaunchCompletion completion);
    void _launchAppWithIdentifier(const std::string& identifier, const std::string& launchMode,
                                  std::optional<double> backlightTime, const kestros::plist::Value& launchEnv,
                                  const kestros::plist::Value& launchArgs, LaunchCompletion completion);

    void terminateAppWithIdentifier(const std::string& identifier, TerminateCompletion completion);
    void _terminateAppWithIdentifier(const std::string& identifier, const std::optional<std::string>& launchModeToTerminate,
                                     TerminateCompletion completion);
    // One tick of a terminate watch; stops the timer once the request is answered.
    void checkProgressOfTerminateRequest(kestros::runloop::Timer& timer, const TerminateRequest& request);

    void getRunningStatusForAppWithIdentifier(const std::string& identifier, std::function<void(int32_t)> completion);
    void turnOnBacklight(double seconds);

    std::string mostRecentLaunchedAppIdentifier() const;
    std::string mostRecentLaunchedAppMode() const;
    bool holdsBacklightAssertion() const;

    // The shared launcher uses the platform given here (before its first use) instead of the
    // standard one.
    static void setPlatformForTesting(std::shared_ptr<MRNAppLaunchPlatform> platform);

private:
    void recordMostRecent(const std::string& identifier, const std::string& mode);
    void watchTerminateRequest(const std::string& identifier, TerminateCompletion completion);

    const std::shared_ptr<MRNAppLaunchPlatform> platform_;
    // Blocks that outlive a call hold this weakly and do nothing once the launcher is gone.
    const std::shared_ptr<MRNGadrelAppLauncher*> self_;
    mutable std::mutex m_;
    MRNAppLaunchPlatform::Assertion backlightAssertion_;
    uint64_t backlightGeneration_ = 0;
    std::string mostRecentLaunchedAppIdentifier_;
    std::string mostRecentLaunchedAppMode_;
};

}  // namespace marionel
