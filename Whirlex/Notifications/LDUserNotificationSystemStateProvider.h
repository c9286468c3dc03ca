#pragma once

// Answers the platform's user-notification server about the installed applications, from the
// applications manager's records. Called on the server's queues; reads other components only.

#include <memory>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/postrel/SystemState.h"
#include "kestros/usernotif/UserNotificationServer.h"

class HDRSHLApplication;

namespace whirlex {

class LDUserNotificationSystemStateProvider : public kestros::usernotif::UserNotificationServerSystemStateProvider {
public:
    // The application object's bulletin-board data-provider connection and its queue (none
    // before the application object prepared the board).
    std::shared_ptr<const kestros::postrel::PSTDataProviderConnection> dataProviderConnection() const;
    kestros::dispatch::QueuePtr postrelQueue() const;

    bool isApplicationInstalled(const std::string& bundleIdentifier) override;
    bool isApplicationRestricted(const std::string& bundleIdentifier) override;
    bool isBackgroundAppRefreshSupportedForApplication(const std::string& bundleIdentifier) override;
    bool isRemoteNotificationBackgroundModeSupportedForApplication(const std::string& bundleIdentifier) override;
    bool shouldUseDefaultDataProviderForBundleIdentifier(const std::string& bundleIdentifier) override;
    bool shouldSuppressUserNotificationPermissionAlertForBundleIdentifier(const std::string& bundleIdentifier) override;
    bool shouldShowUserNotificationPermissionAlertForBundleIdentifier(const std::string& bundleIdentifier) override;
    std::string displayNameForApplication(const std::string& bundleIdentifier) override;
    bool isInternalApplication(const std::string& bundleIdentifier) override;
    bool isSystemApplication(const std::string& bundleIdentifier) override;
    bool isBramletApplication(const std::string&) override { return false; }
    bool isBramletContentBackgroundModeSupportedForApplication(const std::string&) override { return false; }
    bool shouldThrottleContentNotificationForApplicatin(const std::string&, double, uint64_t, double) override {
        return false;
    }
    // Does nothing, and leaves the completion uncalled.
    void handleContentAvailableNotificationForApplication(const std::string&, const kestros::plist::Value&, int64_t,
                                                          std::function<void()>) override {}
    void handleBramletNotificationForApplication(const std::string&, const kestros::plist::Value&) override {}
    void setShowAlarmStatusBarItem(bool) override {}

private:
    // The record while the applications manager exists; never makes the manager.
    static std::shared_ptr<HDRSHLApplication> applicationWithBundleIdentifier(const std::string& bundleIdentifier);
};

}  // namespace whirlex
