#pragma once

// What the app launcher needs of the platform: the app-launch service, the shell's glance, tile
// navigation and backlight services, the device-information query, the registration workspace and
// system-wide notifications. standard() is the running daemon's; tests hand the launcher their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace marionel {

class MRNAppLaunchPlatform {
public:
    virtual ~MRNAppLaunchPlatform() = default;

    // The registration workspace's record of an installed app.
    struct BundleProxy {
        uint64_t sequenceNumber = 0;
        std::string cacheGUID;  // a UUID string
    };
    // A held backlight assertion; dropping it ends the assertion.
    using Assertion = std::shared_ptr<void>;

    virtual bool devicePasswordProtected() = 0;
    // The completion gets the running app's process identifier, 0 or below when it does not run.
    virtual void processIdentifierForApplication(const std::string& bundleIdentifier,
                                                 std::function<void(int32_t)> completion) = 0;
    virtual void openApplication(const std::string& bundleIdentifier, const kestros::plist::Value& options,
                                 std::function<void(std::optional<kestros::Error>)> completion) = 0;
    virtual void terminateApplication(const std::string& bundleIdentifier, int64_t reason, bool report,
                                      const std::string& description) = 0;
    virtual std::optional<BundleProxy> bundleProxyForIdentifier(const std::string& bundleIdentifier) = 0;
    virtual void displayGlance(const std::string& bundleIdentifier,
                               std::function<void(bool, std::optional<kestros::Error>)> completion) = 0;
    virtual void dismissGlance(const std::string& bundleIdentifier) = 0;
    virtual void postSystemNotification(const std::string& name) = 0;
    virtual void navigateToClock(bool animated, std::function<void(bool)> completion) = 0;
    // None when the shell refuses it; onTimeout runs on the main queue when it ends by its time-out.
    virtual Assertion makeBacklightAssertion(const std::string& reason, bool preventDim, bool preventScreenOff,
                                             bool preventGestures, double timeoutSeconds,
                                             std::function<void()> onTimeout) = 0;
    // Starts the held assertion's time-out again.
    virtual void renewBacklightAssertion(const Assertion& assertion) = 0;

    // The platform's own services.
    static std::shared_ptr<MRNAppLaunchPlatform> standard();
};

}  // namespace marionel
