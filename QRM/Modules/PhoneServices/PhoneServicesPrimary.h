#pragma once
// The phone services of the device that owns the cellular subscription: Wi-Fi calling through
// WiFiCallingControl, the carrier's account-status requests, and the subscriber around them.
// Relay calling for the paired devices through DrumvelPrimaryControl.
#include <memory>
#include <string>

#include "QRM/Modules/PhoneServices/DrumvelPrimaryControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesControl.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEvents.h"
#include "QRM/Modules/PhoneServices/PhoneServicesSimSink.h"
#include "QRM/Modules/PhoneServices/WiFiCallingControl.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"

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
    void addDevice_sync(int32_t type, const std::string& deviceId, const std::optional<std::string>& accountId) override;
    void removeDevice_sync(int32_t type, const std::string& deviceId,
                           const std::optional<std::string>& accountId) override;
    void enableDevice_sync(int32_t type, const std::string& deviceId,
                           const std::optional<std::string>& accountId) override;
    void disableDevice_sync(int32_t type, const std::string& deviceId,
                            const std::optional<std::string>& accountId) override;
    bool checkOnDemandProvisioningIfNeeded(int32_t type) override;
    std::optional<kestros::plist::Value> copyAccountDetails(int32_t type) override;
    void handleDumpState() override;
    bool canDialNumber(const std::string& number) override;

    // A new subscriber identity: the Wi-Fi calling switch and the account status start over.
    void handleSubscriberChange(const std::string& subscriberId);

    // ---- event handlers, on the queue (init_sync subscribes them) ----
    void handleEntitlementUpdate(EntitlementMask queried, EntitlementMask cached, EntitlementMask notSupported,
                                 entitlements::EntitlementResults results);
    void handleSetEntitlementResponse(entitlements::EventCause cause,
                                      std::shared_ptr<const entitlements::SetEntitlementResults> results);
    void handleIMSInfoAvailable(event::subscriber::ImsInfoPtr info);
    void handleCarrierBundleChange(BundleChangeType change, WirelessTechnologyList, BundleTechnologyType);
    void handleDefaultBundleChange(BundleChangeType change);
    const event::subscriber::ImsInfoPtr& imsInfo() const { return fIMSSIMInfo; }
    const std::shared_ptr<WiFiCallingControl>& wifiCalling() const { return fWiFiCalling; }
    const std::shared_ptr<DrumvelPrimaryControl>& drumvel() const { return fDrumvel; }
    const std::shared_ptr<PhoneServicesSimSink>& simsSink() const { return fSimsSink; }

private:
    fku::StaticLogger method(const char* name) const;
    // True for the bundle changes that can change the service configuration.
    bool bundleChangeActs(BundleChangeType change, const char* handler, const char* line);
    std::shared_ptr<PhoneServicesSimSink> fSimsSink;
    std::string fSubscriberId;
    event::subscriber::ImsInfoPtr fIMSSIMInfo;
    std::shared_ptr<WiFiCallingControl> fWiFiCalling;
    std::shared_ptr<DrumvelPrimaryControl> fDrumvel;
    std::vector<boost::signals2::scoped_connection> fConnections;
};
