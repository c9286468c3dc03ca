#include "Whirlex/Glances/WLXGlanceAppLauncher.h"

#include <algorithm>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLApplicationsManager.h"
#include "HandrosSystemShell/Workspace/HDRSHLSettings.h"
#include "HandrosSystemShell/Workspace/HDRSHLWorkspace.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"

namespace whirlex {

using kestros::wlx::WLXLogCategory::kGlance;

void WLXGlanceAppLauncher::addAppLauncherObserver(const std::shared_ptr<WLXGlanceAppLauncherObserver>& observer) {
    kestros::dispatch::Queue::main()->assertCurrent();
    if (!observer) return;
    std::erase_if(observers_, [](auto& w) { return w.expired(); });
    for (auto& w : observers_)
        if (w.lock() == observer) return;
    observers_.push_back(observer);
}

void WLXGlanceAppLauncher::removeAppLauncherObserver(const std::shared_ptr<WLXGlanceAppLauncherObserver>& observer) {
    kestros::dispatch::Queue::main()->assertCurrent();
    std::erase_if(observers_, [&](auto& w) {
        auto o = w.lock();
        return !o || o == observer;
    });
}

void WLXGlanceAppLauncher::launchAppWithBundleID(const std::optional<std::string>& bundleID,
                                                 const std::optional<std::string>& launchURL) {
    kestros::dispatch::Queue::main()->assertCurrent();
    WLXLOG(kGlance, 5, "GlanceAppLauncher launchAppWithBundleID:{} launchURL:{}", bundleID.value_or("(null)"),
           launchURL.value_or("(null)"));
    if (!bundleID) return;
    auto observers = observers_;
    for (auto& w : observers)
        if (auto o = w.lock()) o->appLauncherWillLaunchApp(*this, *bundleID, launchURL);
    auto app = HDRSHLApplicationsManager::sharedInstance().applicationWithBundleIdentifier(*bundleID);
    if (!app) {
        // A glance may name an app that is not (or no longer) installed.
        WLXLOG(kGlance, 3, "No application with bundle identifier {} to launch for a glance", *bundleID);
        return;
    }
    app->setFlagForActivationSetting(kHDRSHLFlagNo, kHDRSHLActivationSettingSuspended);
    app->setFlagForActivationSetting(kHDRSHLFlagNo, kHDRSHLActivationSettingNoAnimate);
    app->setObjectForActivationSetting(launchURL ? std::optional(kestros::plist::Value(*launchURL)) : std::nullopt,
                                       kHDRSHLActivationSettingURL);
    app->setObjectForActivationSetting(kestros::plist::Value(kWLXGlanceAppLaunchReason), kHDRSHLActivationSettingReason);
    kestros::wlx::WLXPIUsageMetering::logAppActivation(*bundleID, kWLXGlanceAppLaunchMeteringReason);
    if (auto workspace = HDRSHLMainWorkspace::sharedInstanceIfExists()) workspace->activateApplication(app);
    else WLXLOG(kGlance, 3, "No workspace to launch {} in", *bundleID);
}

}  // namespace whirlex
