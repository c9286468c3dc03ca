#pragma once
// The phone services of the device that owns the cellular subscription: Wi-Fi calling through
// WiFiCallingControl, the carrier's account-status requests, and the subscriber around them.
// Relay calling from this side is not part of this build; its capability answers "not available".
#include <memory>
#include <string>

#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"
#include "QRM/Modules/PhoneServices/WiFiCallingControl.h"

class PhoneServicesPrimary final : public PhoneServicesControl {
public:
    explicit PhoneServicesPrimary(std::string hardware);

    void init_sync() override;
    void resetEntitlementRequests_sync() override;
    void handleRestoredFromBackup_sync() override;
    void serviceRefresh_sync(bool userAction, bool reprovisioning) override;
    std::pair<bool, std::optional<kestros::plist::Value>> copyCapabilityStatus_sync(int32_t type) override;
    std::pair<bool, std::optional<kestros::plist::Value>> copyCapabilityCanSet_sync(int32_t type) override;
    void setCapability_sync(int32_t type, bool enabled, const std::optional<kestros::plist::Value>& info) override;
    bool updateRegisteredLocationStatus_sync(bool forced) override;
    void refreshProvisioning_sync() override;
    void addDevice_sync(int32_t, const std::string&, const std::optional<std::string>&) override {}
    void removeDevice_sync(int32_t, const std::string&, const std::optional<std::string>&) override {}
    void enableDevice_sync(int32_t, const std::string&, const std::optional<std::string>&) override {}
    void disableDevice_sync(int32_t, const std::string&, const std::optional<std::string>&) override {}
    bool checkOnDemandProvisioningIfNeeded(int32_t type) override;
    void handleDumpState() override;

    // A new subscriber identity: the Wi-Fi calling switch and the account status start over.
    void handleSubscriberChange(const std::string& subscriberId);
    const std::shared_ptr<WiFiCallingControl>& wifiCalling() const { return fWiFiCalling; }

private:
    fku::StaticLogger method(const char* name) const;
    std::string fSubscriberId;
    std::shared_ptr<WiFiCallingControl> fWiFiCalling;
};
