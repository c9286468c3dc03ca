#include "Whirlex/Alerts/WLXAppPrelauncher.h"

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLSettings.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/wlx/WLXLogging.h"

namespace whirlex {

bool WLXAppPrelauncher::prelaunchAppWithBundleID(const std::string& bundleIdentifier, int64_t reason) {
    auto app = bundleIdentifier.empty() ? nullptr
                                        : HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(bundleIdentifier);
    if (!app || app->isRunning()) {
        WLXLOG(kestros::wlx::WLXLogCategory::kPrelaunch, 5, "Not launching {} because already running or invalid bundle ID",
               bundleIdentifier);
        return false;
    }
    app->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingSuspended);
    app->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingNoAnimate);
    app->setObjectForActivationSetting(kestros::plist::Value(reason), kHDRSHLActivationSettingReason);
    auto workspace = HDRSHLMainWorkspace::sharedInstanceIfExists();
    return workspace && workspace->activateApplication(app);
}

}  // namespace whirlex
