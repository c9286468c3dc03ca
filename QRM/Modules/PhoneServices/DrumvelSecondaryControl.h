#pragma once
// Relay calling on a secondary device: the user's switch with the keep-alive that holds the
// daemon and Wi-Fi up for relayed calls, the relay-calling entitlement (an undecided one is no
// change), and the commands the paired primary sends (its individual secret for this device, a
// state dump). Lives inside PhoneServicesSecondary and runs on its queue; the records are the
// relay data model's.
//
// A refused switch-on takes no keep-alive: the checks come before it.
//
// The service evaluation (serviceRefresh) walks: account and main configuration found (paired),
// credentials present (preprovisioned: from the store, this device's slot, or the carrier),
// set-provisioning answered (provisioned), local carrier bundle and IMS identities compiled
// (applied), then the service goes on. The provisioning half lives in
// DrumvelSecondaryProvisioning.cpp, the local bundle in DrumvelSecondaryBundle.cpp.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "QRM/Modules/PhoneServices/PhoneServicesRecords.h"
#include "Telvane/Source/Entitlements/EntitlementResponse.h"
#include "Telvane/Source/Relay/NimbrelCertificates.h"
#include "Telvane/Source/Entitlements/EntitlementTypes.h"
#include "Telvane/Source/Relay/DrumvelDataModel.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/plist/Value.h"

class PhoneServicesControl;
struct APNInfo;

inline constexpr const char* kDrumvelKeepAliveFile = "/var/wireless/Library/Telvane.KeepAlive.Enabled";
inline constexpr const char* kAssociatedAccountKey = "associated.account";
inline constexpr const char* kProvisioningAppliedKey = "ProvisioningApplied";
inline constexpr const char* kCarrierBundleKey = "CarrierBundle";
inline constexpr const char* kIMSInfoKey = "IMSInfo";
inline constexpr const char* kLocalCredentialsPrefix = "LocalCredentials";
inline constexpr const char* kDrumvelIdentityLabel = "DrumvelLocalIdentity";
inline constexpr int32_t kFNKEventVoiceCarrierBundleChanged = 174;
inline constexpr uint32_t kDrumvelHomeCarrierMetricId = 524531;

class DrumvelSecondaryControl : public DrumvelDataModel {
public:
    DrumvelSecondaryControl(kestros::dispatch::QueuePtr queue, PhoneServicesControl* owner);
    ~DrumvelSecondaryControl() override;

    void init_sync() override;
    void dumpState() override;
    void serviceRefresh(bool userAction, bool reprovisioning) override;
    bool absorbNimbrelMainConfigUpdate(const std::string& key, const Record& newRecord, const Record& oldRecord) override;
    bool absorbNimbrelDeviceConfigUpdate(const std::string& key, const Record& newRecord, const Record&) override;
    bool absorbAssignmentsUpdate(const std::string& key, const Record& newRecord, const Record& oldRecord) override;

    // ---- the user's switch and the keep-alive ----
    void setEnabled(bool value, const std::optional<kestros::plist::Value>& options);
    std::pair<bool, std::optional<kestros::plist::Value>> isEnabled() const;
    void setDrumvelKeepAlive(bool need);
    void recoverDrumvelKeepAlive();
    bool isSwitchOn() const;
    // The can-set answer the client sees: {canSet, info with "accountProvisioningStatus"}.
    std::pair<bool, std::optional<kestros::plist::Value>> copyCapabilityCanSet();
    bool isServiceAllowed() const;
    bool isServiceVisible() const;

    // ---- inputs, on the queue ----
    void handleEntitlementUpdate(EntitlementMask, EntitlementMask, EntitlementMask, entitlements::EntitlementResults results);
    void handleRestoredFromBackup();
    // The messages channel's records ("message." holds the command).
    void handleMessages(const SyncRecords& records, const SyncKeys& changedKeys);

    int32_t deviceStatus() const { return fDeviceStatus; }
    int32_t entitlement() const { return fEntitlementResultForDrumvel; }
    bool keepAliveHeld() const { return fDrumvelIsNeeded; }
    bool hasWifiClient() const { return fWifiClient != nullptr; }
    const std::vector<uint8_t>& individualSecret() const { return fIndividualSecret; }
    bool isActive() const;
    bool isProvisioningApplied() const { return fProvisioningApplied; }
    bool isRequestInFlight() const;
    // Switches the relay service: the APNs are set up again, the system determination hears it
    // (with the account's IMS identities when on) and the relay emergency numbers follow.
    void enforceServiceStatus(bool on);
    void enforceServiceStatus(bool on, const std::optional<IMSInfo>& info);
    void nimbrelEmergencyNumbersRefresh(bool on);
    // The relay account's home carrier ("mcc-mnc") while the service is on; queried by the
    // metrics service.
    void submitHomeCarrierMetric() const;
    void showPopupIfNeeded(bool switchOn, bool paired, bool inUse);

    // ---- provisioning (DrumvelSecondaryProvisioning.cpp) ----
    bool findMainCfgToUse(std::string& key, Record& cfg);
    bool getMainCfg(Record& cfg);
    int32_t findSlotForDevice(const std::string& account, const std::string& deviceId) const;
    bool isAssociatedAccountInUse() const;
    bool checkPreprovisioned(const Value& cfg, bool request);
    Record getIndividualCfgFromNimbrel(const Value& cfg);
    bool checktIndividualEncryptionKey();
    void saveIndividualEncryptionKey(const std::vector<uint8_t>& secret);
    bool isSameIndividualSecret(const std::optional<std::vector<uint8_t>>& data);
    void requestIndividualSecret(const std::string& primaryDeviceId);
    bool provisionEntitlementController(const Value& cfg, const Record& slot);
    void requestIMSCredentialFromEntitlements();
    void handleGetProvisioning(entitlements::EventCause result,
                               std::shared_ptr<const entitlements::GetProvisioningResults> response);
    void handleSetProvisioning(entitlements::EventCause result,
                               std::shared_ptr<const entitlements::SetProvisioningResults> response);
    bool checkProvisioned(const Value& cfg, bool request);
    std::optional<std::string> generatePEMCSR(const std::string& commonName, const CertificateInfo& subject);
    void configureGetPSAS();
    void checkForCompatibleVersion();
    void handleServiceTokenExpired(std::string token);
    void updateDeviceRecord(const Record& record, const std::optional<std::string>& impi,
                            const std::optional<std::string>& impu, const std::optional<std::string>& imsi,
                            const std::optional<std::string>& token);
    void saveIndividualCredentials(const std::optional<DrumvelIndividualCfg>& credentials);
    void loadIndividualCredentials();
    void resetProvisioning();

    // ---- the local carrier bundle (DrumvelSecondaryBundle.cpp) ----
    void applyNewConfiguration(bool apply, const Record& cfg);
    std::optional<std::string> installClientCertificates(const std::string& pem);
    std::optional<std::string> installCACertificates(const Value& cfg);
    Record compileLocalCBAndIMSInfo(const Value& cfg, const std::optional<std::string>& subject,
                                    const std::optional<std::string>& caName, const ConnectivityInfo& connectivity);
    Record compileIWLanConfig(const Value& tech, const std::optional<std::string>& subject,
                              const std::optional<std::string>& caName, const ConnectivityInfo& connectivity);
    Value compileIMSInfo(const Value& cfg, const Value& imsConfig);
    void setupBasicCarrierBundle(const Value& bundle);
    // Callable from any queue; every answer is a copy.
    Record copyCBDictionary(const std::string& key) const;
    Record copyCBValue_safe(const std::vector<std::string>& path, const Record& fallback) const;
    Record copyIMSConfigValue(const std::vector<std::string>& path, const Record& fallback) const;
    bool copyIMSInfo_safe(IMSInfo& out) const;
    // None unless the mask holds the IMS connection kind and the service is Active.
    std::shared_ptr<APNInfo> copyIMSAPN(uint32_t connectionMask) const;

    const std::optional<DrumvelIndividualCfg>& individualCredentials() const { return fIndividualCredentials; }
    const std::optional<entitlements::ProvisioningResponseData>& setProvisioningResult() const {
        return fSetProvisioningResultData;
    }

    // Tests: the channels every control made from now on gets instead of the real ones.
    using ChannelInstaller = std::function<void(DrumvelSecondaryControl&)>;
    static void setChannelInstallerForTests(ChannelInstaller installer);
    void setDeviceIdSourceForTests(std::function<std::optional<std::string>()> source) {
        fDeviceIdSource = std::move(source);
    }
    void setAccountForTests(std::string account) { fAccountId = std::move(account); }

protected:
    virtual void installChannels();

private:
    fku::StaticLogger method(const char* name) const;
    bool setDeviceStatus(int32_t status);
    std::pair<bool, int32_t> readDeviceStatus();
    bool setServiceStatus(int32_t status);
    bool credentialsPresent() const { return fIndividualCredentials && fIndividualCredentials->imsIndividualCredentials; }
    void setupBasicCarrierBundle_noLock(const Value& bundle);
    void fireBundleChanged(int changeType);
    Record readRecord(const std::string& key) const;

    int32_t fDeviceStatus = 0;
    int32_t fEntitlementResultForDrumvel = entitlements::Unknown;
    std::optional<std::string> fAssociatedAccountID;
    std::optional<DrumvelIndividualCfg> fIndividualCredentials;
    std::optional<entitlements::ProvisioningResponseData> fSetProvisioningResultData;
    bool fProvisioningApplied = false;
    std::optional<nimbrel::KeyPair> fIdentityKeys;
    mutable std::mutex fMutex;
    std::optional<IMSInfo> fImsInfo;        // under fMutex
    std::optional<Value> fCarrierBundle;    // under fMutex
    int32_t fServiceStatus = 0;             // under fMutex
    bool fAwaitingGetProvisioning = false;
    bool fAwaitingSetProvisioning = false;
    bool fGeneratingKeyAndCsr = false;
    bool fReprovisioningServiceWasUp = false;
    bool fProvisioningFailedAlertShown = false;
    bool fDrumvelIsNeeded = false;
    std::shared_ptr<kestros::net::WiFiManagerClient> fWifiClient;
    std::vector<uint8_t> fIndividualSecret;
    std::vector<boost::signals2::scoped_connection> fConnections;
};
