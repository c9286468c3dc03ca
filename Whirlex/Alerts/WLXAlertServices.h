#pragma once

// The alert manager and the alert providers the start-up creates and registers.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Whirlex/Alerts/WLXAlertManager.h"
#include "Whirlex/Alerts/WLXBatteryAlertProvider.h"
#include "Whirlex/Alerts/WLXChargingAlertProvider.h"
#include "Whirlex/Alerts/WLXAlertSoundPolicy.h"
#include "Whirlex/Alerts/WLXAlertSuppressionServer.h"
#include "Whirlex/Alerts/WLXBulletinAlertProvider.h"
#include "Whirlex/Glances/WUISGlance.h"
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
WLX_STARTUP_COMPONENT(WLXEcoModeConfirmationAlertManager);

// Providers that register themselves when created.
struct WLXShutdownAlertProvider { static void sharedInstance(); };
// Plays system sounds for the shell and keeps which were played, for the usage statistics.
class WLXAlertPlayerLogger : public WLXSharedComponent<WLXAlertPlayerLogger> {
public:
    static constexpr const char* kComponentName = "WLXAlertPlayerLogger";
    void audioServicesPlaySystemSound(uint32_t soundID);
    std::vector<uint32_t> playedSounds() const;

private:
    friend class WLXSharedComponent<WLXAlertPlayerLogger>;
    WLXAlertPlayerLogger() = default;
    mutable std::mutex m_;
    std::vector<uint32_t> played_;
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
    // The app glance of the identifier as an alert: the completion (main queue) tells whether it
    // shows. Dismissing one that does not show does nothing.
    void displayGlanceWithVantleKitIdentifier(const std::string& identifier,
                                              std::function<void(bool, std::optional<kestros::Error>)> completion);
    void dismissGlanceWithVantleKitIdentifier(const std::string& identifier);
    // Glance identifiers shown now.
    std::vector<std::string> shownGlanceIdentifiers() const;

private:
    mutable std::mutex glanceAlertsLock_;
    std::map<std::string, std::shared_ptr<WUISGlanceController>> glanceAlerts_;
};

}  // namespace whirlex
