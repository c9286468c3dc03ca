#pragma once
// The daemon's carrier entitlement client: which services the carrier grants this subscriber,
// when to ask its entitlement server again, the merged results published on the event bus and to
// clients (event 136), and the tokens, identities and results kept in the keychain so that they
// survive restarts. Two variants: the cellular controller and the relay-calling secondary
// device's; each a process-wide singleton with its own queue.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Telvane/Source/Entitlements/CarrierEntitlementsPushListener.h"
#include "Telvane/Source/Entitlements/EntitlementPropertyReaders.h"
#include "Telvane/Source/Entitlements/EntitlementResponse.h"
#include "Telvane/Source/Entitlements/EntitlementTypes.h"
#include "Telvane/Source/Entitlements/HttpCommandDriver.h"
#include "Telvane/Source/Entitlements/TimedUpdater.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/DispatchTimerService.h"
#include "kestros/fku/RestModule.h"
#include "kestros/plist/Value.h"

class SettingsModel;

namespace entitlements {

enum CheckEntitlementsReason : int {
    kClientInitiated = 0,
    kSIMCardSwapped = 1,
    kBundleChangeTriggered = 2,
    kSelfInitiated = 3,
    kUpdateTimerExpired = 4,
    kProvisioningTimerExpired = 5,
};
const char* toString(CheckEntitlementsReason reason);

struct FilledResults {
    EntitlementMask queried, cached, notSupported;
    EntitlementResults results;
};

class CarrierEntitlementsController : public std::enable_shared_from_this<CarrierEntitlementsController> {
public:
    virtual ~CarrierEntitlementsController();
    virtual bool isCellularController() const = 0;
    virtual std::string getControllerName() const = 0;
    std::string getLogDomainPrefix() const { return isCellularController() ? "ent." : "dvent."; }
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }

    // ---- posting entry points (any thread) ----
    void setEntitlement(EntitlementMask mask);
    void getProvisioning(EntitlementMask mask);
    void setProvisioning(SetProvisioningRequest request);
    void getRegisteredLocationStatus(AccountStatusRequestInfo request, EntitlementMask mask);
    void enablePushNotification(std::vector<PushNotificationEntry> request);
    void querySubscriptionAndUsageStatus(int64_t types);
    void updatePushToken(std::string token);
    // Voicemail push triggers: kind (0-3) to its timestamp text (seconds since 1970); each is
    // persisted as the notification of that name unless a newer one is kept.
    void handleVisualVoicemailNotifications(std::map<int, std::string> notifications, std::string value);
    void checkEntitlementsForPush(EntitlementMask mask);
    // Asks the carrier for push notifications of one entitlement type (VoWiFi 7, VVM 9).
    void subscribeForPushNotificationIfNeeded(int type);
    CarrierEntitlementsPushListener& pushListenerForTests() { return *pushListener_; }
    void resetFailuresAndBackOff();
    void queryEntitlementsForClient(kestros::plist::Value names);
    // Invalidates, re-checks, and replies on the controller's queue whether a query was sent.
    void refreshUserAuthToken(std::function<void(bool)> reply);
    void refreshForBundleChange();
    void notifyDataServiceConfigRefreshed();
    void notifyCellularDataEnabled(int state);
    // The data service's name for the same notice.
    void onRegistrationChanged(bool enabled) { notifyCellularDataEnabled(enabled ? 1 : 0); }
    // The "/tvn/props/active_sid" value as delivered; only a change counts as a SIM swap.
    void activeSubscriptionDelivered(int64_t sid);
    // The "/tvn/props/rs_mode" value as delivered: 0, 1 or 2; anything else is a logged drop.
    void radioSimModeDelivered(const kestros::qpc::qpc_object_t& value);
    // The "/tvn/props/sims" value as delivered: the cards go to the drivers on every delivery; a
    // value that is not a list of well-formed cards is a logged drop and the cards kept stay.
    void simsDelivered(const kestros::qpc::qpc_object_t& value);
    // The "/tvn/device_info/imei" value as delivered: null clears it, 14-16 digits are kept (the
    // cellular unique id), anything else is a logged drop.
    void deviceImeiDelivered(const kestros::qpc::qpc_object_t& value);
    void wifiAvailabilityChanged(bool available);
    void carrierBundleChanged(int changeType);

    // ---- synchronous views (any thread) ----
    std::optional<kestros::plist::Value> getEntitlements();
    FilledResults copyResults();
    // The carrier's last authentication answer, for a component made after it was announced.
    std::optional<AuthenticationResponseData> copyAuthenticationResponseData();
    std::optional<std::vector<uint8_t>> getUserAuthToken();
    std::string getUniqueId();
    // The registration nonce (hexadecimal) with the device's machine identifier appended when the
    // carrier's protocol (3 or later) takes one; the phone number is asked for with it and the
    // result answered in hexadecimal. A nonce that is empty or not hexadecimal is answered as
    // given and nothing is asked.
    std::string appendMachineIdToNonce(const std::string& nonceHex);
    std::optional<kestros::plist::Value> getCachedSignature();
    std::optional<AccountInfoResult> copyAccountInformation();
    // The callback runs once, on queue, with the next account information the carrier sends
    // (none when it was not kept) and whether the query succeeded.
    using AccountInfoCallback = std::function<void(std::optional<AccountInfoResult> info, bool success)>;
    void copyAccountInformationWhenAvailable(kestros::dispatch::QueuePtr queue, AccountInfoCallback callback);
    // The phone number and signature of the last phone-number registration answer; empty before
    // one, and again once a reset or a new request dropped them.
    std::pair<std::string, std::string> copyRegisteredPhoneNumber();
    std::string getEapIdentity();
    void setServiceToken(const std::string& token);
    void setSubscriberId(const std::string& id);

    // The identity of the SIM a token belongs to (IMSI, ICCID); this device has no SIM model,
    // so the SIM records of the property server answer, and tests set their own.
    using SubscriberIdentitySource = std::function<std::pair<std::string, std::string>()>;
    void setSubscriberIdentitySourceForTests(SubscriberIdentitySource source);
    static void setTransportForTests(std::shared_ptr<EntitlementTransport> transport);
    // Client events go here instead of the client service while set.
    using ClientEventSink = std::function<void(int32_t event, const kestros::plist::Value& payload)>;
    static void setClientEventSinkForTests(ClientEventSink sink);
    static std::shared_ptr<EntitlementTransport> transportForTests();
    // The radio module's settings model, which keeps the registered phone number; tests give
    // their own (the radio module's otherwise).
    using SettingsModelSource = std::function<std::shared_ptr<SettingsModel>()>;
    static void setSettingsModelSourceForTests(SettingsModelSource source);
    std::shared_ptr<HttpCommandDriver> primaryDriverForTests() const { return primary_; }
    std::shared_ptr<HttpCommandDriver> secondaryDriverForTests() {
        return queue_->syncValue([this] { return secondary_; });
    }
    std::vector<SimCard> simCardsForTests() { return queue_->syncValue([this] { return simCards_; }); }
    // Runs everything queued before it.
    void synchronize() { queue_->sync([] {}); }

    // The driver's reports, handled on the controller's queue.
    void handleEntitlementQuery_sync(const EntitlementResults& results);
    void handleSetEntitlementResponse_sync(EventCause cause, std::shared_ptr<const SetEntitlementResults> response);
    void handleAuthenticationResponse_sync(std::optional<std::vector<uint8_t>> token,
                                           std::optional<std::vector<uint8_t>> userToken,
                                           std::optional<AuthenticationResponseData> data);
    void storePhoneNumberSignature_sync(const PhoneNumberResult& response);
    void handleAccountInfo_sync(const AccountInfoResult& record, bool success);
    void handleUpdatePushTokenResult_sync(bool success);
    void fireResult_sync(const std::string& kind, EventCause cause, const void* payload);

protected:
    CarrierEntitlementsController(std::string name, std::string tag);
    void init_sync();

private:
    fku::StaticLogger log() const { return makeStaticLogger(tag_); }
    int context() const { return isCellularController() ? kDriverContextCell : kDriverContextDrumvel; }
    std::string cacheKey(const std::string& key) const { return isCellularController() ? key : "dv-" + key; }

    void reset_sync(bool update, CheckEntitlementsReason reason);
    void invalidateEntitlementsState_sync(CheckEntitlementsReason reason);
    void updateEntitlements_sync(CheckEntitlementsReason reason);
    bool checkEntitlements_sync(EntitlementMask mask, CheckEntitlementsReason reason);
    bool checkEntitlementsByNames_sync(const kestros::plist::Value& names);
    bool shouldUpdateResults_sync(CheckEntitlementsReason reason);
    bool allSupportedUnknown_sync();
    bool queryAuthOnlyEntitlement_sync();
    FilledResults fillEntitlementsResults(const EntitlementResults& results, EntitlementMask supported);
    void sendEntitlementChangedEvents_sync(const EntitlementResults& results, bool markCachedAsQueried);
    void sendNotification_sync(EntitlementMask mask, const EntitlementResults& results);
    void createUpdateTimer_sync();
    void stopUpdateTimer_sync();
    void handleUpdateTimerExpired_sync();
    void startShorterTimer_sync();
    void stopShorterTimer_sync();
    void handleWifiAvailable_sync(bool available);
    void handleDumpState_sync();
    void handleDataAttached_sync();
    void handleDataServiceConfigRefreshed_sync();
    void handleCarrierBundleChange();
    void sendPushTokenIfNeeded_sync();
    void handleSimsChanged_sync();
    void requestPhoneNumber_sync(const std::vector<uint8_t>& nonce);
    std::string getBasebandUniqueId_sync() const;
    void updatePushToken_sync(const std::string& token);
    void copyResultsToLocked_sync();
    // Drops the kept phone-number answer and its locked copies.
    void clearRegisteredPhoneNumber_sync();
    void sendClientEvent(int32_t event, const std::optional<kestros::plist::Value>& payload) const;
    static std::shared_ptr<SettingsModel> radioSettingsModel();
    std::shared_ptr<HttpCommandDriver> createDriver_sync(int kind);
    // The second SIM's driver (its carrier bundle's settings): identities, SIM data and the data
    // service's notices only; none of the controller's results follow it.
    void resetSecondary_sync(CheckEntitlementsReason reason);
    void handleSecondaryCarrierBundleSetup_sync(int change);
    // Calls f with the primary and then the secondary driver, each when present.
    template <class F>
    void forEachDriver_sync(F&& f) {
        if (primary_) f(*primary_);
        if (secondary_) f(*secondary_);
    }

    // Keychain caches.
    void loadAuthToken_sync();
    void loadServiceToken_sync();
    void loadSubscriberId_sync();
    void loadUniqueIds_sync();
    struct AuthDetails {
        bool wait = false;
        std::optional<kestros::plist::Value> identity;
        std::optional<kestros::plist::Value> tokens;
    };
    AuthDetails readAuthDetails();
    struct SaveAuthResult {
        bool saved = false;
        bool tokenChanged = true;
        bool userTokenChanged = true;
    };
    SaveAuthResult saveAuthDetails(const std::vector<uint8_t>& token, const std::vector<uint8_t>& userToken,
                                   const std::string& imsi, const std::string& iccid);
    void clearAuthDetails();
    // Writes a credential the phone sent unless the item holds it already (false then); a write
    // that fails keeps the value in pending. retryPendingCredential writes a kept value again and
    // answers it (nothing when none is kept).
    bool storeCredential(const char* key, const char* generic, const std::string& value,
                         std::optional<std::string>& pending, const char* what, const char* settingLine);
    std::optional<std::string> retryPendingCredential(const char* key, const char* generic,
                                                      std::optional<std::string>& pending, const char* what);
    std::optional<kestros::plist::Value> loadCachedEntitlements_sync();
    void saveCachedEntitlements_sync();
    void clearCachedEntitlements_sync();
    EntitlementStatus getCachedEntitlementStatus(int type);
    EntitlementStatus readCachedEntitlementStatus(int type);
    void postCacheLoad();
    void loadCachedSignature_sync();
    void clearCachedSignature_sync();
    std::pair<std::string, std::string> subscriberIdentity() const;

    std::string name_;
    std::string tag_;
    kestros::dispatch::QueuePtr queue_;
    std::unique_ptr<fku::RestModule> rest_;
    std::vector<std::shared_ptr<void>> connections_;

    std::shared_ptr<HttpCommandDriver> primary_;
    std::shared_ptr<HttpCommandDriver> secondary_;
    // One per driver; the drivers hold them weakly.
    std::vector<std::shared_ptr<ICommandDriverClient>> adaptors_;
    std::unique_ptr<CarrierEntitlementsPushListener> pushListener_;
    EntitlementMask supported_;
    EntitlementResults results_;
    std::optional<FilledResults> lastPublished_;
    std::shared_ptr<TimedUpdater> updater_;
    std::unique_ptr<fku::Timer> shorterTimer_;
    int shorterCount_ = 0;
    bool wifiAvailable_ = false;
    bool pushTokenAcknowledged_ = false;
    std::optional<int64_t> activeSid_;
    int radioSimMode_ = 1;
    std::vector<SimCard> simCards_;
    std::optional<std::string> deviceImei_;
    std::optional<AuthenticationResponseData> authData_;
    std::optional<AuthenticationResponseData> lockedAuthData_;  // under mutex_
    std::string realUniqueId_;
    std::string uniqueId_;
    std::optional<AccountInfoResult> accountInfo_;
    PhoneNumberResult phoneNumber_;
    SubscriberIdentitySource identitySource_;

    std::atomic<bool> started_{false};
    mutable std::mutex mutex_;
    EntitlementMask lockedSupported_;
    EntitlementResults lockedResults_;
    std::optional<kestros::plist::Value> entitlementCache_;
    bool cacheLoadPending_ = false;
    std::optional<kestros::plist::Value> signatureCache_;
    std::string lockedUniqueId_;
    std::optional<std::string> pendingServiceToken_;
    std::optional<std::string> pendingSubscriberId_;
    bool uniqueIdFetchPending_ = false;
    std::optional<AccountInfoResult> lockedAccountInfo_;
    std::string lockedPhoneNumber_;
    std::string lockedSignature_;
    std::vector<std::pair<kestros::dispatch::QueuePtr, AccountInfoCallback>> accountInfoCallbacks_;
};

class CarrierEntitlementsControllerCell : public CarrierEntitlementsController {
public:
    static std::shared_ptr<CarrierEntitlementsController> instance();
    // The controller once something made it; none before (a look that creates nothing).
    static std::shared_ptr<CarrierEntitlementsController> existing();
    // A controller of its own, started like the singleton (a restart of the daemon in a test).
    static std::shared_ptr<CarrierEntitlementsController> createForTests();
    bool isCellularController() const override { return true; }
    std::string getControllerName() const override { return "CarrierEntitlementsController"; }

private:
    CarrierEntitlementsControllerCell() : CarrierEntitlementsController("CarrierEntitlementsController", "ent.ctr") {}
};

class CarrierEntitlementsControllerDrumvel : public CarrierEntitlementsController {
public:
    static std::shared_ptr<CarrierEntitlementsController> instance();
    static std::shared_ptr<CarrierEntitlementsController> createForTests();
    bool isCellularController() const override { return false; }
    std::string getControllerName() const override { return "CarrierEntitlementsControllerDv"; }

private:
    CarrierEntitlementsControllerDrumvel()
        : CarrierEntitlementsController("CarrierEntitlementsControllerDv", "dvent.ctr") {}
};

// The cellular controller when asked for, or on any device that is not a relay-calling
// secondary; the relay variant otherwise.
std::shared_ptr<CarrierEntitlementsController> getController(bool cellular);

// The controller's appendMachineIdToNonce; the nonce unchanged without a controller.
std::string appendMachineIdToNonce(const std::shared_ptr<CarrierEntitlementsController>& controller,
                                   const std::string& nonceHex);

}  // namespace entitlements
