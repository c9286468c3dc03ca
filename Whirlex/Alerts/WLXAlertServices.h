#pragma once

// The alert manager and the alert providers the start-up creates and registers.

#include <memory>
#include <string>
#include <vector>

#include "Whirlex/Launch/WLXSharedComponent.h"

namespace whirlex {

class WLXAlertProvider {
public:
    virtual ~WLXAlertProvider() = default;
    virtual std::string providerName() const = 0;
};

class WLXAlertManager : public WLXSharedComponent<WLXAlertManager> {
public:
    static constexpr const char* kComponentName = "WLXAlertManager";
    void registerAlertProvider(std::shared_ptr<WLXAlertProvider> provider) { providers_.push_back(std::move(provider)); }
    // Names of the registered providers, in registration order.
    std::vector<std::string> providerNames() const {
        std::vector<std::string> n;
        for (auto& p : providers_) n.push_back(p->providerName());
        return n;
    }
    // Takes every alert off the screen (none is shown before the alert area exists).
    void dismissAllAlerts() { ++dismissals_; }
    int dismissals() const { return dismissals_; }

private:
    friend class WLXSharedComponent<WLXAlertManager>;
    WLXAlertManager() = default;
    std::vector<std::shared_ptr<WLXAlertProvider>> providers_;
    int dismissals_ = 0;
};

WLX_STARTUP_COMPONENT(WLXAlertSuppressionServer);
WLX_STARTUP_COMPONENT(WLXAlertSoundPolicyManager);
WLX_STARTUP_COMPONENT(WLXChargingAlertProvider);
WLX_STARTUP_COMPONENT(WLXEcoModeConfirmationAlertManager);

// Providers that register themselves when created.
struct WLXBatteryAlertProvider { static void sharedInstance(); };
struct WLXShutdownAlertProvider { static void sharedInstance(); };
struct WLXBulletinAlertProvider { static void sharedInstance(); };
struct WLXUserNotificationAlertProvider { static void sharedInstance(); };
struct WLXGenericAlertProvider { static void sharedGenericAlertProvider(); };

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
