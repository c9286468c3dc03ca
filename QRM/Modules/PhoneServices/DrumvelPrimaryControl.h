#pragma once
// Relay calling on the primary device: whether the service is on for the account of this phone
// number (the account identifier is the SHA-1 of the number), the user's switch per account, the
// carrier's relay-calling entitlement, and the service state that the secondary devices and the
// phone-services clients see. Lives inside PhoneServicesPrimary and runs on its queue; the
// records are the relay data model's.
//
// An entitlement the carrier has not decided (Unknown, Requested) is no decision: it never drops
// a working account. An empty phone number is no account, never a made-up one.
//
// The account is provisioned with the carrier through the cellular entitlement client (get- and
// set-provisioning of the relay entitlement), its configuration is built with one slot per
// service token, each slot sealed by its own 32-byte secret, and a secondary gets its slot's
// secret when it is added or asks for it (every fifth ask of a slot stays unanswered, so that two
// confused devices cannot keep each other busy). Secrets and tokens never reach a log line.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "Telvane/Source/Entitlements/EntitlementResponse.h"
#include "Telvane/Source/Entitlements/EntitlementTypes.h"
#include "QRM/Modules/PhoneServices/DrumvelPrimaryProvisioning.h"
#include "Telvane/Source/Relay/DrumvelDataModel.h"
#include "kestros/plist/Value.h"

class PhoneServicesControl;

inline constexpr uint32_t kDrumvelSwitchMetricId = 524530;
inline constexpr const char* kDrumvelSwitchStatusPrefix = "drumvel.switch.status.";
inline constexpr const char* kLastNimbrelVerKey = "last.nimbrel.ver";
inline constexpr const char* kLastAccountKey = "last.account";

// 0 no, 1 yes, 2 not decided.
enum DrumvelDecision : int32_t { kDrumvelNo = 0, kDrumvelYes = 1, kDrumvelUndecided = 2 };

class DrumvelPrimaryControl : public DrumvelDataModel {
public:
    // The account identifier of a phone number (40 lower-case hex digits); empty for no number.
    static std::string accountIdForNumber(const std::string& number);

    DrumvelPrimaryControl(kestros::dispatch::QueuePtr queue, PhoneServicesControl* owner);
    ~DrumvelPrimaryControl() override;

    void init_sync() override;
    void dumpState() override;
    void serviceRefresh(bool userAction, bool reprovisioning) override;
    // Another primary wrote this account's configuration: the credentials are invalidated.
    bool absorbNimbrelMainConfigUpdate(const std::string& key, const Record& newRecord, const Record& oldRecord) override;
    // A secondary reported an expired token of this account's configuration.
    bool absorbNimbrelDeviceConfigUpdate(const std::string& key, const Record& newRecord,
                                         const Record& oldRecord) override;
    bool absorbAssignmentsUpdate(const std::string&, const Record&, const Record&) override { return false; }
    void saveLastNimbrelVersion() override;

    // ---- inputs, on the queue ----
    // The SIM's phone number; none or empty: no account.
    void handlePhoneNumberAvailable(const std::optional<std::string>& number);
    void handleEntitlementUpdate(int32_t status);
    void handleSIMIsGone();
    void handleSubscriberChange();
    void handleRestoredFromBackup();
    void handleBundleChange() { serviceRefresh(false, false); }

    // ---- provisioning with the carrier, on the queue ----
    void handleAuthenticationResponse(const std::optional<entitlements::AuthenticationResponseData>& answer);
    void handleGetProvisioning(entitlements::EventCause cause,
                               std::shared_ptr<const entitlements::GetProvisioningResults> answer);
    void handleSetProvisioning(entitlements::EventCause cause,
                               std::shared_ptr<const entitlements::SetProvisioningResults> answer);
    void handleOmadmUpdate();
    bool isAuthResponseChanged(const std::optional<entitlements::AuthenticationResponseData>& answer);
    // Only while the entitlement is Forbidden: asks for the provisioning web sheet.
    bool checkOnDemandProvisioning();
    bool requestProvisioningURL();
    void addDevice(const std::optional<std::string>& account, const std::string& device);
    void removeDevice(const std::optional<std::string>& account, const std::string& device);
    // The messages channel: a secondary's request for its slot's secret.
    void handleMessages(const SyncRecords& records, const SyncKeys& changedKeys);

    // ---- bookkeeping ----
    struct CapabilityInfo {
        bool supported = false;
        bool capable = false;
        bool allowed = false;
        std::optional<kestros::plist::Value> dictionary;
    };
    CapabilityInfo getCapabilityInfo() const;
    void adjustLastNimbrelVer(const std::string& key, const kestros::plist::Value& mainCfg);
    // Removes the records of this primary's other accounts (every account when all).
    void cleanupAllAccounts(bool all);
    void removeAccountRecords(const std::optional<std::string>& account);

    // ---- the owner's questions and the user's switch ----
    std::pair<bool, std::optional<kestros::plist::Value>> isEnabled() const;
    void setEnabled(bool on);
    bool isSwitchOn(int32_t status) const;
    bool isDrumvelSupported() const;
    DrumvelDecision isServiceCapable() const;
    DrumvelDecision isServiceAllowed() const;
    void enableDevice(const std::string&) const;
    void disableDevice(const std::string&) const;

    const std::string& accountId() const { return fAccountId; }
    int32_t deviceStatus() const { return fDeviceStatus; }
    bool isActive() const { return fServiceStatus == 1; }
    int32_t entitlement() const { return fEntitlementResultForDrumvel; }
    bool invalidationForced() const { return fAccountInvalidationForced; }
    bool invalidationNeeded() const { return fAccountInvalidationNeeded; }
    bool awaitingGetProvisioning() const { return fAwaitingGetProvisioning; }
    bool awaitingSetProvisioning() const { return fAwaitingSetProvisioning; }
    bool reprovisioningRequested() const { return fReprovisioningRequested; }
    uint32_t lastNimbrelVer() const { return fLastNimbrelVer; }
    const std::shared_ptr<std::vector<entitlements::DrumvelIMSCredential>>& imsCredentials() const {
        return fIMSCredentials;
    }
    const std::optional<entitlements::AuthenticationResponseData>& authenticationResponse() const {
        return fAuthenticationResponse;
    }
    // The account's slot secrets and main configuration as stored (opened).
    std::vector<kestros::plist::Bytes> copySlotSecrets(const std::optional<std::string>& account = std::nullopt) const;
    std::optional<kestros::plist::Value> copyMainConfig() const;
    std::optional<kestros::plist::Value> copyAssignments(const std::optional<std::string>& account = std::nullopt) const;
    void setLocalDeviceIdForTests(std::string id) { fDeviceId = std::move(id); }
    void resetLastNimbrelVerForTests() { fLastNimbrelVer = 0; }
    // The process-wide "calling on other devices" alert is up.
    static bool isAvailabilityAlertShown();
    static void answerAvailabilityAlertForTests();

    // Where the SIM's phone number comes from at start (none: not known yet).
    std::function<std::optional<std::string>()> phoneNumberSource;
    // The cellular carrier's last authentication answer (none before the first), for a control
    // made after the answer was announced.
    std::function<std::optional<entitlements::AuthenticationResponseData>()> authenticationResponseSource;

    // Tests: the channels every control made from now on gets instead of the real ones.
    using ChannelInstaller = std::function<void(DrumvelPrimaryControl&)>;
    static void setChannelInstallerForTests(ChannelInstaller installer);

protected:
    // Builds and starts the record, secret and message channels; tests install their own.
    virtual void installChannels();

private:
    fku::StaticLogger method(const char* name) const;
    bool setDeviceStatus(int32_t status);
    int32_t restoreDeviceStatus();
    void saveDeviceStatus(int32_t status);
    void setServiceStatus(int32_t status);
    // Removes the account's records here and at the secondaries.
    void dropAccount();
    void takeAccount(const std::string& number);
    void submitSwitchMetric() const;
    void showDrumvelOnSecondaryPopup();
    bool matchCarrierBundle(const kestros::plist::Value& mainCfg, bool carrier) const;
    void askForOmadmRefresh() const;
    bool disableSecondaryCredentials() const;
    bool primaryGetsProvisioningInformation() const;
    void forceInvalidation(bool on);
    // A record received on one transport differs from what is stored here (a removal: something
    // is stored), so it is worth passing on to the other; a value that does not open is not.
    bool isValueChanged(const std::string& key, const Record& value, const std::string& account);

    // Provisioning steps.
    void setupAccount();
    void tryCreateDrumvelAccount(const std::vector<entitlements::DrumvelIMSCredential>& sets);
    void createDrumvelAccount(const std::vector<entitlements::DrumvelIMSCredential>& sets);
    std::shared_ptr<std::vector<entitlements::DrumvelIMSCredential>> filloutImsCredentialFromOMADM(
        const DrumvelOmadmSlots& slots);
    void invalidateIMSCredentials(const std::optional<std::string>& impi, const std::optional<std::string>& impu,
                                  const std::optional<std::string>& imsi);
    void sendGetProvisioning();
    void temporaryFailure();
    void sendIndividualSecret(const std::string& device, size_t slot, const std::optional<std::string>& account);
    void writeDeviceRecord(const std::string& account, const std::string& device);
    bool storeSlotSecrets(const std::string& account, const std::vector<kestros::plist::Bytes>& secrets);
    std::optional<std::string> copyStoredAuthSet() const;
    void storeAuthSet(const std::string& rendering);
    std::optional<kestros::plist::Value> copyRecord(const std::string& key, const std::string& account) const;
    // A value is stored under key but cannot be opened (its secret is not here yet): it must be
    // neither rebuilt nor dropped, or the secondaries holding it would be cut off.
    bool isStoredButSealed(const std::string& key, const std::string& account) const;
    // The slot configuration i of mainCfg opened with its secret; none when it cannot be.
    std::optional<kestros::plist::Value> openSlot(const kestros::plist::Value& mainCfg,
                                                  const std::vector<kestros::plist::Bytes>& secrets, size_t i) const;

    int32_t fDeviceStatus = 0;
    int32_t fServiceStatus = 0;
    int32_t fEntitlementResultForDrumvel = entitlements::Unknown;
    std::optional<entitlements::AuthenticationResponseData> fAuthenticationResponse;
    std::optional<entitlements::ServiceManagementUrl> fProvisioningWebSheet;
    std::shared_ptr<std::vector<entitlements::DrumvelIMSCredential>> fIMSCredentials;
    bool fAwaitingGetProvisioning = false;
    bool fAwaitingSetProvisioning = false;
    bool fSetProvisioningDisables = false;
    bool fReprovisioningRequested = false;
    bool fAccountInvalidationNeeded = true;
    bool fAccountInvalidationForced = false;
    bool fFirstAuthResponseCheck = true;
    mutable bool fOmadmRefreshRequested = false;
    std::vector<uint32_t> fSecretRequestCounts;
    uint32_t fSecretReplyPeriod = 5;
    std::vector<boost::signals2::scoped_connection> fConnections;
};
