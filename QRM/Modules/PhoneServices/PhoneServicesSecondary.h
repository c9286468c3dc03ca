#pragma once
// The phone services of a device that calls through a paired primary (relay calling): it asks the
// carrier for the relay account's status under the account's SIP user name. The relay-calling
// control of this side is not part of this build, so every relay operation answers "none" and any
// number may be dialled.
#include <string>

#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"

class PhoneServicesSecondary final : public PhoneServicesControl {
public:
    explicit PhoneServicesSecondary(std::string hardware);

    bool canDialNumber(const std::string& number) override;
    void init_sync() override;
    void resetEntitlementRequests_sync() override { fThrottle.reset(); }
    void dropAccountInfo() override;
    void handleRestoredFromBackup_sync() override { dropAccountInfo(); }
    void serviceRefresh_sync(bool, bool) override {}
    std::pair<bool, std::optional<kestros::plist::Value>> copyCapabilityStatus_sync(int32_t) override {
        return {false, std::nullopt};
    }
    std::pair<bool, std::optional<kestros::plist::Value>> copyCapabilityCanSet_sync(int32_t) override {
        return {false, std::nullopt};
    }
    void setCapability_sync(int32_t, bool, const std::optional<kestros::plist::Value>&) override {}
    bool updateRegisteredLocationStatus_sync(bool forced) override;
    void refreshProvisioning_sync() override {}
    void addDevice_sync(int32_t type, const std::string& deviceId, const std::optional<std::string>& accountId) override;
    void removeDevice_sync(int32_t type, const std::string& deviceId,
                           const std::optional<std::string>& accountId) override;
    void enableDevice_sync(int32_t type, const std::string& deviceId,
                           const std::optional<std::string>& accountId) override;
    void disableDevice_sync(int32_t type, const std::string& deviceId,
                            const std::optional<std::string>& accountId) override;
    void handleDumpState() override;

    // The relay account's SIP user name once its credentials are in place.
    void setSipUsername(const std::string& name, bool force);
    const std::string& sipUsername() const { return fSipUsername; }

protected:
    bool hearsRelayEntitlements() const override { return true; }

private:
    fku::StaticLogger method(const char* name) const;
    std::string fSipUsername;
};
