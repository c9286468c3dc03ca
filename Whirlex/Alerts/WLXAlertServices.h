#pragma once

// The alert manager and the alert providers the start-up creates and registers.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXAlertPlayerLogger.h"
#include "Whirlex/Alerts/WLXBatteryAlertProvider.h"
#include "Whirlex/Alerts/WLXChargingAlertProvider.h"
#include "Whirlex/Alerts/WLXAlertSoundPolicy.h"
#include "Whirlex/Alerts/WLXAlertSuppressionServer.h"
#include "Whirlex/Alerts/WLXBulletinAlertProvider.h"
#include "Whirlex/Alerts/WLXEcoModeConfirmation.h"
#include "Whirlex/Alerts/WLXShutdownAlertProvider.h"
#include "Whirlex/Launch/WLXSharedComponent.h"
#include "Whirlex/Notifications/WLXUserNotificationAlertProvider.h"
#include "kestros/ui/AlertServices.h"
#include "kestros/plist/Value.h"
#include "kestros/scene/Transaction.h"

namespace whirlex {

// Shown while the shell changes the system language, in the new language; the change goes on from
// the completion once the alert is on screen. It has no actions and stays until the shell ends.
class WLXChangingLanguageAlertItem : public WLXGenericAlertItem {
public:
    explicit WLXChangingLanguageAlertItem(std::function<void()> completion) : completion_(std::move(completion)) {}
    void configureAlert() override;
    void willAppear() override;
    void didAppear() override;

private:
    std::function<void()> completion_;
};

inline constexpr const char* kWLXLanguageChangeAlertServiceName = "com.quillon.whirlex.languagechangealert";

// The alert of the paired device being activated: it starts listening for its changes once the
// shell's screen is up.
class WLXVantleActivatedAlertProvider : public WLXSharedComponent<WLXVantleActivatedAlertProvider> {
public:
    static constexpr const char* kComponentName = "WLXVantleActivatedAlertProvider";
    void startListeningForActiveDeviceChanges() { listening_ = true; }
    bool isListeningForActiveDeviceChanges() const { return listening_; }

private:
    friend class WLXSharedComponent<WLXVantleActivatedAlertProvider>;
    WLXVantleActivatedAlertProvider() = default;
    bool listening_ = false;
};

struct WLXGenericAlertProvider {
    static void sharedGenericAlertProvider();
    // No item: nothing.
    static void presentAlertItem(std::shared_ptr<WLXGenericAlertItem> item, const std::string& serviceName, bool animated);
};

// Registered by the start-up.
class WLXSampleAlertProvider : public WLXAlertProvider {
public:
    std::string providerName() const override { return "WLXSampleAlertProvider"; }
};
class WLXGlanceAlertProvider : public WLXAlertProvider {
public:
    static std::shared_ptr<WLXGlanceAlertProvider> sharedGlanceAlertProvider();
    std::string providerName() const override { return "WLXGlanceAlertProvider"; }
};

}  // namespace whirlex
