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
// Provisioning the account with the carrier and building its configuration and slots are not
// part of this control yet: it acts on a configuration that is already stored.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "Telvane/Source/Entitlements/EntitlementTypes.h"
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
    // Configurations from another primary are not taken over here yet.
    bool absorbNimbrelMainConfigUpdate(const std::string&, const Record&, const Record&) override { return false; }
    bool absorbNimbrelDeviceConfigUpdate(const std::string&, const Record&, const Record&) override { return false; }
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

    // Where the SIM's phone number comes from at start (none: not known yet).
    std::function<std::optional<std::string>()> phoneNumberSource;

    // Tests: the channels every control made from now on gets instead of the real ones.
    using ChannelInstaller = std::function<void(DrumvelPrimaryControl&)>;
    static void setChannelInstallerForTests(ChannelInstaller installer);

protected:
    // Builds and starts the record, secret and message channels; tests install their own.
    virtual void installChannels();

private:
    fku::StaticLogger method(const char* name) const;
    std::optional<kestros::plist::Value> copyMainConfig() const;
    bool setDeviceStatus(int32_t status);
    int32_t restoreDeviceStatus();
    void saveDeviceStatus(int32_t status);
    void setServiceStatus(int32_t status);
    // Removes the account's records here and at the secondaries.
    void dropAccount();
    void takeAccount(const std::string& number);
    void submitSwitchMetric() const;

    int32_t fDeviceStatus = 0;
    int32_t fServiceStatus = 0;
    int32_t fEntitlementResultForDrumvel = entitlements::Unknown;
    bool fAccountInvalidationForced = false;
    std::vector<boost::signals2::scoped_connection> fConnections;
};
