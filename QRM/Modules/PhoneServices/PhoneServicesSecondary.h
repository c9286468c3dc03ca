#pragma once
// The phone services of a device that calls through a paired primary (relay calling): it asks the
// carrier for the relay account's status under the account's SIP user name, and hands the user's
// relay-calling switch and capability questions to DrumvelSecondaryControl. The relay
// configuration accessors (bundle, IMS information) answer what the control compiled.
#include <string>

#include "QRM/Modules/PhoneServices/DrumvelSecondaryControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"

class PhoneServicesSecondary final : public PhoneServicesControl {
public:
    explicit PhoneServicesSecondary(std::string hardware);

    bool canDialNumber(const std::string& number) override;
    void init_sync() override;
    void resetEntitlementRequests_sync() override;
    void dropAccountInfo() override;
    void handleRestoredFromBackup_sync() override;
    void serviceRefresh_sync(bool userAction, bool reprovisioning) override;
    std::pair<bool, std::optional<kestros::plist::Value>> copyCapabilityStatus_sync(int32_t type) override;
    std::pair<bool, std::optional<kestros::plist::Value>> copyCapabilityCanSet_sync(int32_t type) override;
    void setCapability_sync(int32_t type, bool enabled, const std::optional<kestros::plist::Value>& info) override;
    bool updateRegisteredLocationStatus_sync(bool forced) override;
    void refreshProvisioning_sync() override;
    void addDevice_sync(int32_t type, const std::string& deviceId, const std::optional<std::string>& accountId) override;
    void removeDevice_sync(int32_t type, const std::string& deviceId,
                           const std::optional<std::string>& accountId) override;
    void enableDevice_sync(int32_t type, const std::string& deviceId,
                           const std::optional<std::string>& accountId) override;
    void disableDevice_sync(int32_t type, const std::string& deviceId,
                            const std::optional<std::string>& accountId) override;
    std::optional<kestros::plist::Value> copyAccountDetails(int32_t type) override;
    void handleDumpState() override;
    // The relay account's local carrier bundle and IMS identities, from any queue.
    std::optional<kestros::plist::Value> copyTechSettings() override { return fDrumvel->copyCBDictionary("TechSettings"); }
    bool copyIMSInfo(IMSInfo& info) override { return fDrumvel->copyIMSInfo_safe(info); }
    std::shared_ptr<APNInfo> copyRelayAPNInfo(uint32_t mask) override { return fDrumvel->copyIMSAPN(mask); }
    std::optional<kestros::plist::Value> copyIMSConfig() override { return fDrumvel->copyCBDictionary("IMSConfig"); }
    std::optional<kestros::plist::Value> copyIMSConfigValue(const std::vector<std::string>& keyPath,
                                                            const std::optional<kestros::plist::Value>& fallback) override {
        return fDrumvel->copyIMSConfigValue(keyPath, fallback);
    }
    std::optional<kestros::plist::Value> copyCBValue(const std::vector<std::string>& keyPath,
                                                     const std::optional<kestros::plist::Value>& fallback) override {
        return fDrumvel->copyCBValue_safe(keyPath, fallback);
    }

    // The relay account's SIP user name once its credentials are in place.
    void setSipUsername(const std::string& name, bool force);
    const std::string& sipUsername() const { return fSipUsername; }
    const std::shared_ptr<DrumvelSecondaryControl>& drumvel() const { return fDrumvel; }

protected:
    bool hearsRelayEntitlements() const override { return true; }

private:
    fku::StaticLogger method(const char* name) const;
    std::string fSipUsername;
    std::shared_ptr<DrumvelSecondaryControl> fDrumvel;
};
