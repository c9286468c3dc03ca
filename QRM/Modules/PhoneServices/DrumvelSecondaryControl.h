#pragma once
// Relay calling on a secondary device: the user's switch with the keep-alive that holds the
// daemon and Wi-Fi up for relayed calls, the relay-calling entitlement (an undecided one is no
// change), and the commands the paired primary sends (its individual secret for this device, a
// state dump). Lives inside PhoneServicesSecondary and runs on its queue; the records are the
// relay data model's.
//
// A refused switch-on takes no keep-alive: the checks come before it.
//
// Finding the account's slot, the credentials and the local carrier bundle are not part of this
// control yet, so the service never turns on here.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "QRM/Modules/PhoneServices/PhoneServicesRecords.h"
#include "Telvane/Source/Entitlements/EntitlementTypes.h"
#include "Telvane/Source/Relay/DrumvelDataModel.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/plist/Value.h"

class PhoneServicesControl;

inline constexpr const char* kDrumvelKeepAliveFile = "/var/wireless/Library/Telvane.KeepAlive.Enabled";
inline constexpr const char* kAssociatedAccountKey = "associated.account";

class DrumvelSecondaryControl : public DrumvelDataModel {
public:
    DrumvelSecondaryControl(kestros::dispatch::QueuePtr queue, PhoneServicesControl* owner);
    ~DrumvelSecondaryControl() override;

    void init_sync() override;
    void dumpState() override;
    void serviceRefresh(bool userAction, bool reprovisioning) override;
    bool absorbNimbrelMainConfigUpdate(const std::string&, const Record&, const Record&) override { return false; }
    bool absorbNimbrelDeviceConfigUpdate(const std::string& key, const Record& newRecord, const Record&) override;
    bool absorbAssignmentsUpdate(const std::string&, const Record&, const Record&) override { return false; }

    // ---- the user's switch and the keep-alive ----
    void setEnabled(bool value, const std::optional<kestros::plist::Value>& options);
    std::pair<bool, std::optional<kestros::plist::Value>> isEnabled() const;
    void setDrumvelKeepAlive(bool need);
    void recoverDrumvelKeepAlive();
    bool isSwitchOn() const;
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
    // Switches the relay service and tells the system determination, with the account's IMS
    // identities when on. The service's own evaluation decides when.
    void enforceServiceStatus(bool on, const std::optional<IMSInfo>& info);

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
    void saveIndividualEncryptionKey(const std::vector<uint8_t>& secret);

    int32_t fDeviceStatus = 0;
    int32_t fEntitlementResultForDrumvel = entitlements::Unknown;
    std::optional<std::string> fAssociatedAccountID;
    mutable std::mutex fMutex;
    int32_t fServiceStatus = 0;  // under fMutex
    bool fDrumvelIsNeeded = false;
    std::shared_ptr<kestros::net::WiFiManagerClient> fWifiClient;
    std::vector<uint8_t> fIndividualSecret;
    std::vector<boost::signals2::scoped_connection> fConnections;
};
