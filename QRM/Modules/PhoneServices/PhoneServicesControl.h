#pragma once
// The telephony daemon's one owner of the phone services (Wi-Fi calling and relay calling): the
// carrier's account status (emergency address, terms and conditions, provisioning), its retries,
// the capability record of each service that clients see and the event that tells them, and the
// can-dial check. An abstract base: the process-wide object is of the kind the product asks for
// (primary, secondary or simulated), and other subsystems hold it as PhoneServicesInterface.
//
// Everything with "_sync" in its name, every handler and every queued interface operation runs on
// the serial queue "PhoneServicesControl"; the capability record is also read from other
// threads under its lock.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Modules/PhoneServices/PSThrottlingEntitlements.h"
#include "QRM/Modules/PhoneServices/PhoneServicesEvents.h"
#include "QRM/Modules/PhoneServices/PhoneServicesRecords.h"
#include "Telvane/Source/ServiceManager/ServiceManager.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/DispatchTimerService.h"
#include "kestros/fku/StaticLogger.h"

enum PhoneServiceType : int32_t { kWiFiCalling = 0, kDrumvel = 1 };
enum AccountStatusLevel : int32_t { kIncomplete = -1, kPending = 0, kGood = 1 };
enum class Tristate { False, True, Unknown };

// Printers: 1 "Drumvel", anything else "WiFiCalling"; "Incomplete"/"Pending"/"Good";
// "Disabled"/"Active"; "Default"/"Disabled"/"Enabled" (other values: empty text).
const char* phoneServiceTypeName(int32_t type);
const char* accountStatusLevelName(int32_t level);
const char* phoneServiceStatusName(int32_t status);
const char* wifiCallingSwitchStateName(int32_t state);

// Readings of an entitlement status (1 Forbidden, 2 Allowed, 3 Unknown, 4 Requested,
// 5 Provisioning, 6 Incompatible).
Tristate isEntitlementAllowed(int32_t status);
Tristate isEntitlementAvailable(int32_t status);
// The carrier lets Wi-Fi calling run without an entitlement ("EnableWiFiCallingWithoutEntitlement").
bool isWiFiCallingAllowedWithoutEntitlement();

inline constexpr int32_t kFNKEventCallCapabilitiesChanged = 92;
inline constexpr uint32_t kDrumvelAccountMetricId = 524532;
inline constexpr const char* kOnFileStatusKey = "onfile.status";
inline constexpr const char* kDeviceNameChangedNotification = "com.quillon.device.namechanged";

class PhoneServicesControl : public PhoneServicesInterface,
                             public PSThrottleOwner,
                             public std::enable_shared_from_this<PhoneServicesControl> {
public:
    // The process-wide controller, made on first use.
    static std::shared_ptr<PhoneServicesControl> instance();
    // Builds the kind the product capabilities ask for, queues init_sync and registers for
    // shutdown at kShutdownBegin.
    static std::shared_ptr<PhoneServicesControl> create();
    ~PhoneServicesControl() override;

    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }
    const fku::StaticLogger& getLogger() const { return logger_; }
    const std::string& hardware() const { return fHardware; }

    // ---- PhoneServicesInterface ----
    PhoneServicesCapability getCapabilityStatus(int32_t type) override;
    PhoneServicesCapability getCapabilityCanSet(int32_t type) override;
    std::pair<bool, bool> isCapabilitySwitchStoredOn(int32_t type) override;
    void setCapabilityEnabled(int32_t type, bool enabled, const std::optional<kestros::plist::Value>& info) override;
    void forceUpdateAccountStatus(int32_t type, bool notify) override;
    void handleRestoredFromBackup() override;
    void refreshProvisioning() override;
    // The client service's account-status request and its cloud-account reset ask for these two.
    void updateRegisteredLocationStatus(int32_t type, bool notify) override { forceUpdateAccountStatus(type, notify); }
    void handleNimbrelAccountReset() override { refreshProvisioning(); }
    PhoneServicesDetails getDeviceList(int32_t type) override;
    PhoneServicesDetails getDeviceInfo(int32_t type) override;
    void addDevice(int32_t type, const std::optional<std::string>& accountId, const std::string& deviceId) override;
    void removeDevice(int32_t type, const std::optional<std::string>& accountId, const std::string& deviceId) override;
    void enableDevice(int32_t type, const std::optional<std::string>& accountId, const std::string& deviceId) override;
    void disableDevice(int32_t type, const std::optional<std::string>& accountId, const std::string& deviceId) override;
    bool canDialNumber(const std::string& number) override;
    void setCapabilityInformation(const kestros::plist::Value&) override {}

    // ---- used by the service controls, on the queue ----
    AccountStatusLevel validateAccountStatus(bool reRequestIfNotGood);
    AccountStatusLevel getAccountStatus() const;
    AccountStatusLevel getAddressStatusLevel() const;
    AccountStatusLevel getTcStatusLevel() const;
    AccountStatusLevel getProvisioningStatusLevel() const;
    bool isAccountStatusInProgress(int32_t entitlementStatus) const;
    bool isAwaitingAccountStatus() const { return fAwaitingGetPSAS; }
    void resetAccountRequests();
    void forceUpdateAccountStatus_sync(int32_t type, bool notify);
    void setForceNotificationIfNeeded(int32_t type);
    void fireEventAboutCapability(int32_t type, bool forced);
    kestros::plist::Value copyProvisioningURLInfo() const;
    PSThrottlingEntitlements& throttle() { return fThrottle; }
    const std::optional<Addr911Status>& accountRecord() const { return fAddr911Status; }
    bool isStopping() const { return fStopping; }

    // ---- handlers (public for the event bus and tests) ----
    void handleRegisteredLocationStatusUpdate(entitlements::EventCause cause,
                                              std::shared_ptr<const entitlements::GetPSASResult> result);
    void handleRefreshEntitlementCache();
    void handlePSASChangedNotification();
    void handleDeviceNameUpdate_sync(bool notifyIfChanged);
    virtual void handleDumpState();
    virtual void dropAccountInfo();

    // Shutdown at kShutdownBegin: no more service refreshes.
    void shutdown(const ServiceManager::GroupTokens& tokens);

    // ---- the kinds fill these in ----
    virtual void init_sync();
    virtual void resetEntitlementRequests_sync() = 0;
    virtual void handleRestoredFromBackup_sync() = 0;
    void serviceRefresh_sync(bool userAction, bool reprovisioning) override = 0;
    virtual std::pair<bool, std::optional<kestros::plist::Value>> copyCapabilityStatus_sync(int32_t type) = 0;
    virtual std::pair<bool, std::optional<kestros::plist::Value>> copyCapabilityCanSet_sync(int32_t type) = 0;
    virtual void setCapability_sync(int32_t type, bool enabled, const std::optional<kestros::plist::Value>& info) = 0;
    virtual bool updateRegisteredLocationStatus_sync(bool forced) = 0;
    virtual void refreshProvisioning_sync() = 0;
    virtual void addDevice_sync(int32_t type, const std::string& deviceId, const std::optional<std::string>& accountId) = 0;
    virtual void removeDevice_sync(int32_t type, const std::string& deviceId,
                                   const std::optional<std::string>& accountId) = 0;
    virtual void enableDevice_sync(int32_t type, const std::string& deviceId,
                                   const std::optional<std::string>& accountId) = 0;
    virtual void disableDevice_sync(int32_t type, const std::string& deviceId,
                                    const std::optional<std::string>& accountId) = 0;
    virtual std::optional<kestros::plist::Value> copyAccountDetails(int32_t type) { return std::nullopt; }
    virtual bool checkOnDemandProvisioningIfNeeded(int32_t type) { return false; }

    // The metric record that follows the relay-calling account's devices.
    struct TMtxTelvaneDrumvelAccountCache {
        std::string hardware;
        std::vector<std::string> devices;
        bool operator==(const TMtxTelvaneDrumvelAccountCache&) const = default;
    };
    const std::shared_ptr<TMtxTelvaneDrumvelAccountCache>& accountCache() const { return fAccountCache; }

protected:
    explicit PhoneServicesControl(std::string hardware);
    // The queued form of an interface operation: the controller lives until f ran.
    template <class F>
    void queued(F f) {
        queue_->async([self = shared_from_this(), f = std::move(f)]() mutable { f(*self); });
    }
    void submitDrumvelAccountMetric();  // with fCapabilitiesLock held
    // A secondary device's account answers come from the relay-calling entitlement client.
    virtual bool hearsRelayEntitlements() const { return false; }
    void showLocationServiceOffAlert(const std::string& number);
    // The logger of one method: "ps.ctl:" and the method's name.
    fku::StaticLogger method(const char* name) const;

    kestros::dispatch::QueuePtr queue_;
    fku::StaticLogger logger_;
    std::string fHardware;
    std::string fDisplayName;
    std::optional<Addr911Status> fAddr911Status;
    bool fAddr911RefreshedOnBoot = false;
    bool fAwaitingGetPSAS = false;
    // Set while a canceled account-status request is being evaluated (see validateAccountStatus).
    bool fHoldAccountRequests = false;
    bool fStopping = false;
    PSThrottlingEntitlements fThrottle;
    std::unique_ptr<fku::Timer> fInProgressRetryTimer;
    // A request canceled by a reset of the entitlement client (a bundle change) is asked again a
    // little later, a few times in a row at most: a client without a driver cancels every one.
    std::unique_ptr<fku::Timer> fCanceledRetryTimer;
    uint32_t fCanceledRetriesLeft = kCanceledRetries;
    static constexpr uint32_t kCanceledRetries = 3;
    mutable std::mutex fCapabilitiesLock;
    std::map<int32_t, kestros::plist::Value> fCapabilities;
    std::set<int32_t> fForcedNotifications;
    std::set<int32_t> fRequestedNotifications;
    uint32_t fInProgressRetriesLeft = 0;
    std::shared_ptr<TMtxTelvaneDrumvelAccountCache> fAccountCache;

private:
    void startInProgressRetryTimer();
    void startCanceledRetryTimer();
    std::vector<boost::signals2::scoped_connection> connections_;
    int nameToken_ = -1;
};

// The kind of a device with neither role: nothing is available, no request is ever sent.
class PhoneServicesMockService final : public PhoneServicesControl {
public:
    PhoneServicesMockService();
    void init_sync() override {}
    void resetEntitlementRequests_sync() override {}
    void handleRestoredFromBackup_sync() override {}
    void serviceRefresh_sync(bool, bool) override {}
    std::pair<bool, std::optional<kestros::plist::Value>> copyCapabilityStatus_sync(int32_t) override {
        return {false, std::nullopt};
    }
    std::pair<bool, std::optional<kestros::plist::Value>> copyCapabilityCanSet_sync(int32_t) override {
        return {false, std::nullopt};
    }
    void setCapability_sync(int32_t, bool, const std::optional<kestros::plist::Value>&) override {}
    bool updateRegisteredLocationStatus_sync(bool) override { return false; }
    void refreshProvisioning_sync() override {}
    void addDevice_sync(int32_t, const std::string&, const std::optional<std::string>&) override {}
    void removeDevice_sync(int32_t, const std::string&, const std::optional<std::string>&) override {}
    void enableDevice_sync(int32_t, const std::string&, const std::optional<std::string>&) override {}
    void disableDevice_sync(int32_t, const std::string&, const std::optional<std::string>&) override {}
};
