#pragma once
// Whether the primary device offers Wi-Fi calling: the user's switch, the carrier's entitlement
// for it (type 7) and the phone-services account status together switch the service on and off.
// Lives inside the primary kind and runs on its queue.
#include <cstdint>
#include <memory>
#include <optional>

#include "Telvane/Source/Entitlements/EntitlementResponse.h"
#include "Telvane/Source/Entitlements/EntitlementTypes.h"
#include "kestros/fku/StaticLogger.h"
#include "kestros/plist/Value.h"

class PhoneServicesControl;

inline constexpr uint32_t kEntitlementMaskVoWiFi = 1u << 7;
inline constexpr uint32_t kWiFiCallingSwitchMetricId = 0x800EF;
inline constexpr const char* kSwitchStatusKey = "switch.status";

class WiFiCallingControl : public std::enable_shared_from_this<WiFiCallingControl> {
public:
    enum SwitchState : int32_t { Default = 0, Disabled = 1, Enabled = 2 };
    struct ProvisioningStatus {
        bool supported = false;
        bool available = false;
        bool allowed = false;
        std::optional<kestros::plist::Value> status;
    };

    explicit WiFiCallingControl(PhoneServicesControl& owner);

    void init_sync();
    void handleEntitlementUpdate(int32_t status);
    // The set-entitlement answer as the entitlement client reports it; only a complete, successful
    // answer with a verdict for Wi-Fi calling changes the entitlement.
    void handleSetEntitlementResponse(entitlements::EventCause cause,
                                      std::shared_ptr<const entitlements::SetEntitlementResults> results);
    void handleSubscriberChange();
    void handleRestoredFromBackup();
    void refreshServiceConfiguration();
    void serviceRefresh(bool userAction, bool reprovisioning);

    bool isAllowed() const;
    bool isAvailable() const;
    bool isSwitchOn(int32_t state) const;
    std::pair<bool, std::optional<kestros::plist::Value>> isEnabled() const;
    ProvisioningStatus copyProvisioningStatus() const;
    void setEnabled(bool on);
    bool checkOnDemandProvisioningIfNeeded();
    void dumpState() const;

    int32_t deviceStatus() const { return fDeviceStatus; }
    bool isActive() const { return fServiceStatus == 1; }
    int32_t entitlement() const { return fEntitlementResultForWiFiCalling; }

private:
    fku::StaticLogger logger(const char* method) const;
    void submitSwitchMetric() const;

    PhoneServicesControl& owner_;
    int32_t fDeviceStatus = Default;
    int32_t fServiceStatus = 0;
    int32_t fEntitlementResultForWiFiCalling = 3;
    bool fAwaitingSetEntitlement = false;
};
