// The shell's singletons, made in their fixed order during the launch.

#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/Launch/WhirlexLaunchDetail.h"

#include "Whirlex/Alerts/WLXAccessibilityAssertionServer.h"
#include "Whirlex/Alerts/WLXAlertServices.h"
#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Launch/HDRSHLSystem.h"
#include "Whirlex/Launch/WLXShellLayerBridge.h"
#include "Whirlex/UI/Hexton/Models/WLXUIWhirlexApplicationStore.h"
#include "Whirlex/UI/TileNavigation/WLXModalApps.h"
#include "Whirlex/UITriggers/WLXStartupServices.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"

namespace whirlex {

using namespace kestros;

namespace {

void logStep(int step, const char* name) {
    KESTROS_LOG(log::kNotice, "primeSingletons: {} {}", step, name);
}

}  // namespace

void Whirlex::primeSingletons() {
    HDRSHLSystem::primeSingletons();
    int step = 1;
    auto created = [&](const char* name) { logStep(++step, name); };
    wlx::WLXPIRestrictedApplications::sharedInstance(), created("WLXPIRestrictedApplications");
    WLXUIUsageMeteringManager::sharedInstance(), created("WLXUIUsageMeteringManager");
    WLXBacklightServicesServer::sharedInstance(), created("WLXBacklightServicesServer");
    WLXUIHIDHandler::sharedInstance()->setEnabled(false), created("WLXUIHIDHandler");
    WLXUIActivateApplicationViewManager::sharedInstance(), created("WLXUIActivateApplicationViewManager");
    WLXShellLayerBridge::startActivationAssertionsServer();
    WLXUIVesmoPowerControl::sharedInstance(), created("WLXUIVesmoPowerControl");
    WLXUIVoltrec::sharedInstance(), created("WLXUIVoltrec");
    WLXUILockManager::sharedInstance()->unlockUIWithOptions(
        plist::Value::dictionary({{"WLXUIBacklightReason", plist::Value(int64_t(5))}})),
        created("WLXUILockManager");
    WLXShellBacklight::takeScreenOnAssertion(5, true, 120), created("HDRSHLBacklight");
    WLXVeloraContextManager::sharedInstance(), created("WLXVeloraContextManager");
    WLXVeloraTaskServiceHandler::sharedInstance(), created("WLXVeloraTaskServiceHandler");
    WLXAlertManager::sharedInstance(), created("WLXAlertManager");
    WLXAlertSuppressionServer::sharedInstance(), created("WLXAlertSuppressionServer");
    WLXAccessibilityAssertionServer::sharedInstance(), created("WLXAccessibilityAssertionServer");
    HDRSHLSystem::primeComponent("WLXApplicationLaunchSuppressionServer"), created("WLXApplicationLaunchSuppressionServer");
    WLXAlertSoundPolicyManager::sharedInstance(), created("WLXAlertSoundPolicyManager");
    WLXBatteryAlertProvider::sharedInstance(), created("WLXBatteryAlertProvider");
    WLXShutdownAlertProvider::sharedInstance(), created("WLXShutdownAlertProvider");
    WLXAlertManager::sharedInstance()->registerAlertProvider(WLXSampleAlertProvider::create()),
        created("WLXSampleAlertProvider");
    WLXAlertManager::sharedInstance()->registerAlertProvider(WLXGlanceAlertProvider::sharedGlanceAlertProvider()),
        created("WLXGlanceAlertProvider");
    WLXBulletinManager::sharedInstance(), created("WLXBulletinManager");
    WLXBulletinAlertProvider::sharedInstance(), created("WLXBulletinAlertProvider");
    WLXUserNotificationAlertProvider::sharedInstance(), created("WLXUserNotificationAlertProvider");
    WLXGenericAlertProvider::sharedGenericAlertProvider(), created("WLXGenericAlertProvider");
    WLXChargingAlertProvider::sharedInstance(), created("WLXChargingAlertProvider");
    WLXDNDController::sharedInstance(), created("WLXDNDController");
    WLXBulletinSystemStateAdapter::sharedInstance(), created("WLXBulletinSystemStateAdapter");
    WLXClockFaceStatusAggregator::sharedInstance(), created("WLXClockFaceStatusAggregator");
    WLXWakeGestureManager::sharedInstance(), created("WLXWakeGestureManager");
    WLXWakeGestureMonitor::sharedInstance(), created("WLXWakeGestureMonitor");
    WLXUIBacklightRemote::sharedInstance(), created("WLXUIBacklightRemote");
    WLXVeloraServicesHandler::sharedHandler(), created("WLXVeloraServicesHandler");
    WLXViewOnWakeManager::sharedInstance(), created("WLXViewOnWakeManager");
    WLXUIWhirlexApplicationStore::sharedInstance(), created("WLXUIWhirlexApplicationStore");
    WLXEcoShutdownServicesServer::sharedInstance(), created("WLXEcoShutdownServicesServer");
    WLXUIPasscodePromptServer::sharedInstance(), created("WLXUIPasscodePromptServer");
    WLXUIOverlayHack::sharedInstance(), created("WLXUIOverlayHack");
    WLXUIUnpairingUI::sharedInstance(), created("WLXUIUnpairingUI");
    WLXBacklightLogManager::sharedInstance(), created("WLXBacklightLogManager");
    WLXDiskSpaceMonitor::sharedInstance(), created("WLXDiskSpaceMonitor");
    WLXButtonTapAssertionService::sharedInstance(), created("WLXButtonTapAssertionService");
    WLXEcoModeConfirmationAlertManager::sharedInstance(), created("WLXEcoModeConfirmationAlertManager");
    WLXUnblankingSynchronizationService::sharedInstance(), created("WLXUnblankingSynchronizationService");
    WLXModalAppService::sharedInstance()->start(), created("WLXModalAppService");
    WLXConnectionStatusManager::sharedInstance(), created("WLXConnectionStatusManager");
    WLXWorkoutActiveManager::sharedInstance(), created("WLXWorkoutActiveManager");
    WLXClockNotificationBackup::sharedInstance(), created("WLXClockNotificationBackup");
    ++step;  // the platform's date-and-time cache is made on its first use
    wlx::WLXPIDock::setProvider(WLXDockProvider::sharedInstance()), created("WLXPIDock");
    wlx::WLXPISoftWakeScheduler::setProvider(WLXSoftWakeScheduler::sharedScheduler()), created("WLXPISoftWakeScheduler");
    WLXStatusOverlayServer::run(), created("WLXStatusOverlayServer");
    if (detail::storeDemoProgramNumber() == kWLXStoreDemoProgram)
        WLXNotificationCenterServiceServer::sharedInstance(), created("WLXNotificationCenterServiceServer");
}

}  // namespace whirlex
