#pragma once

// The platform's user-notification server as the process that serves it starts it: the server
// asks its system-state provider about the applications it serves notifications for. The provider
// is called on the server's own queues.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kestros/plist/Value.h"

namespace kestros::usernotif {

class UserNotificationServerSystemStateProvider {
public:
    virtual ~UserNotificationServerSystemStateProvider() = default;
    virtual bool isApplicationInstalled(const std::string& bundleIdentifier) = 0;
    virtual bool isApplicationRestricted(const std::string& bundleIdentifier) = 0;
    virtual bool isBackgroundAppRefreshSupportedForApplication(const std::string& bundleIdentifier) = 0;
    virtual bool isRemoteNotificationBackgroundModeSupportedForApplication(const std::string& bundleIdentifier) = 0;
    virtual bool shouldUseDefaultDataProviderForBundleIdentifier(const std::string& bundleIdentifier) = 0;
    virtual bool shouldSuppressUserNotificationPermissionAlertForBundleIdentifier(const std::string& bundleIdentifier) = 0;
    virtual bool shouldShowUserNotificationPermissionAlertForBundleIdentifier(const std::string& bundleIdentifier) = 0;
    // Empty when unknown.
    virtual std::string displayNameForApplication(const std::string& bundleIdentifier) = 0;
    virtual bool isInternalApplication(const std::string& bundleIdentifier) = 0;
    virtual bool isSystemApplication(const std::string& bundleIdentifier) = 0;
    virtual bool isBramletApplication(const std::string& bundleIdentifier) = 0;
    virtual bool isBramletContentBackgroundModeSupportedForApplication(const std::string& bundleIdentifier) = 0;
    // Dates are seconds since 1970.
    virtual bool shouldThrottleContentNotificationForApplicatin(const std::string& bundleIdentifier, double onDate,
                                                                uint64_t withLastCount, double onDay) = 0;
    virtual void handleContentAvailableNotificationForApplication(const std::string& bundleIdentifier,
                                                                  const plist::Value& userInfo, int64_t priority,
                                                                  std::function<void()> completion) = 0;
    virtual void handleBramletNotificationForApplication(const std::string& bundleIdentifier,
                                                         const plist::Value& userInfo) = 0;
    virtual void setShowAlarmStatusBarItem(bool show) = 0;
};

// Starts the server in this process with its provider (kept for the process); a second start
// replaces the provider.
void startUserNotificationServer(std::shared_ptr<UserNotificationServerSystemStateProvider> provider);
// The provider the server was started with, or nullptr before the start.
std::shared_ptr<UserNotificationServerSystemStateProvider> userNotificationServerSystemStateProvider();

}  // namespace kestros::usernotif
