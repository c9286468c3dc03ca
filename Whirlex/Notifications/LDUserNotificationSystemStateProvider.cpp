/*
 * Answers questions about installed applications by bundle identifier, reading the application
 * records at the time of the call and storing nothing. Lookups take two routes: the private helper
 * uses the applications manager if it already exists, while other answers go through
 * sharedInstance. An identifier without a record gives false or an empty name, except that the
 * show-alert answer, being the inverse of the suppress answer, gives true. The data-provider
 * connection and queue come from the shared application object.
 */
#include "Whirlex/Notifications/LDUserNotificationSystemStateProvider.h"

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "Whirlex/Launch/Whirlex.h"

namespace whirlex {

std::shared_ptr<const kestros::postrel::PSTDataProviderConnection>
LDUserNotificationSystemStateProvider::dataProviderConnection() const {
    // The shared application object may be absent; the result is then null, as it is in
    // postrelQueue, so callers must check both.
    auto app = Whirlex::sharedInstance();
    return app ? app->postrelConnection() : nullptr;
}

kestros::dispatch::QueuePtr LDUserNotificationSystemStateProvider::postrelQueue() const {
    auto app = Whirlex::sharedInstance();
    return app ? app->postrelQueue() : nullptr;
}

std::shared_ptr<HDRSHLApplication> LDUserNotificationSystemStateProvider::applicationWithBundleIdentifier(
    const std::string& bundleIdentifier) {
    // A missing manager and an unknown identifier both give null, so callers of this helper cannot
    // tell the two apart.
    auto* manager = HDRSHLApplicationsManager::sharedInstanceIfExists();
    return manager ? manager->applicationWithBundleIdentifier(bundleIdentifier) : nullptr;
}

bool LDUserNotificationSystemStateProvider::isApplicationInstalled(const std::string& bundleIdentifier) {
    // Goes through sharedInstance instead of the helper, so a manager that does not exist yet is
    // not reported as an application that is not installed.
    return HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(bundleIdentifier) != nullptr;
}

bool LDUserNotificationSystemStateProvider::isApplicationRestricted(const std::string& bundleIdentifier) {
    return HDRSHLApplicationsManager::sharedInstance().isBundleIdentifierRestrictionDisabled(bundleIdentifier);
}

bool LDUserNotificationSystemStateProvider::isBackgroundAppRefreshSupportedForApplication(const std::string& b) {
    auto app = applicationWithBundleIdentifier(b);
    return app && app->supportsBackgroundAppRefresh();
}

bool LDUserNotificationSystemStateProvider::isRemoteNotificationBackgroundModeSupportedForApplication(
    const std::string& b) {
    auto app = applicationWithBundleIdentifier(b);
    return app && app->supportsRemoteNotificationBackgroundMode();
}

bool LDUserNotificationSystemStateProvider::shouldUseDefaultDataProviderForBundleIdentifier(const std::string& b) {
    auto app = applicationWithBundleIdentifier(b);
    return app && app->requiresRLNDataProvider();
}

bool LDUserNotificationSystemStateProvider::shouldSuppressUserNotificationPermissionAlertForBundleIdentifier(
    const std::string& b) {
    auto app = applicationWithBundleIdentifier(b);
    return app && app->shouldSuppressUserNotificationPermissionAlert();
}

bool LDUserNotificationSystemStateProvider::shouldShowUserNotificationPermissionAlertForBundleIdentifier(
    const std::string& b) {
    // With no record the suppress query gives false, so this gives true and the alert is shown.
    return !shouldSuppressUserNotificationPermissionAlertForBundleIdentifier(b);
}

std::string LDUserNotificationSystemStateProvider::displayNameForApplication(const std::string& b) {
    auto app = applicationWithBundleIdentifier(b);
    // An empty string stands for a missing record.
    return app ? app->presentationName() : std::string();
}

bool LDUserNotificationSystemStateProvider::isInternalApplication(const std::string& b) {
    auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(b);
    return app && app->isInternalApplication();
}

bool LDUserNotificationSystemStateProvider::isSystemApplication(const std::string& b) {
    auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(b);
    return app && app->isSystemApplication();
}

}  // namespace whirlex
