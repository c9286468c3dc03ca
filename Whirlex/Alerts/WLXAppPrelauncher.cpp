#include "Whirlex/Alerts/WLXAppPrelauncher.h"

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLSettings.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspaceTransactions.h"
#include "kestros/log/Log.h"
#include "kestros/scene/SceneManager.h"
#include "kestros/scene/SystemService.h"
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
    // The glance app launcher clears this one again for a foreground launch.
    app->setFlagForActivationSetting(kHDRSHLFlagYes, kHDRSHLActivationSettingNoAnimate);
    app->setObjectForActivationSetting(kestros::plist::Value(reason), kHDRSHLActivationSettingReason);
    return prelaunchApp(app);
}

bool WLXAppPrelauncher::prelaunchApp(const std::shared_ptr<::HDRSHLApplication>& application) {
    auto workspace = HDRSHLMainWorkspace::sharedInstanceIfExists();
    if (!application || !workspace) return false;
    auto transaction = HDRSHLActivateAppTransaction::create(application);
    // A refused launch check is no prelaunch: the caller moves on to its next app.
    if (!transaction) return false;
    transaction->peformBlockAfterSceneUpdate([](const HDRSHLApplicationPtr& app) {
        if (!app) return;
        auto& scenes = kestros::scene::SceneManager::sharedInstance();
        auto mainScenes = scenes.scenesForBundleIdentifier(app->bundleIdentifier());
        if (mainScenes.empty() || !mainScenes.front()) return;
        const auto& scene = mainScenes.front();
        // One snapshot of the main scene under its settings as they are now, so that opening the
        // app shows current content. The app draws it; only a failure is worth a line.
        auto action = kestros::scene::makeSnapshotAction(
            {{scene->settings(), kWLXPrelaunchSnapshotExpiration}}, [](const std::optional<kestros::Error>& error) {
                if (error) KESTROS_LOG(kestros::log::kErr, "Error sending snapshot action {}", error->description());
            });
        scenes.sendActionsToScene(scene->identifier(), {action});
    });
    workspace->executeOrAppendTransaction(transaction, "PreLaunchApplication transaction");
    return true;
}

}  // namespace whirlex
