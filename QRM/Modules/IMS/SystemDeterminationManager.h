#pragma once
// The process-wide IMS system-determination manager: its registration-state records, its three
// timers and its connectivity helpers. A device without a baseband never registers on IMS over
// cellular, so the records keep their starting values until Wi-Fi calling fills them, and the
// separate IMS agent is reached through an agent client that a component may install.
//
// State lives on the manager's queue; the registration records and the flags that clients read
// from other threads are guarded by the manager's mutex as well.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "QRM/Modules/CallModule/ImsCallAgent.h"
#include "QRM/Modules/IMS/IMSConnHelperManagerInterface.h"
#include "QRM/Modules/IMS/ImsFeatureState.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperInterface.h"
#include "QRM/Modules/IMS/SDAuthenticationManager.h"
#include "QRM/Modules/IMS/SDRegistrationCache.h"
#include "QRM/Modules/IMS/SDTimer.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleTypes.h"
#include "Telvane/Source/Radio/RadioEnumerations.h"
#include "Telvane/Source/Radio/RegisteredNetworkInfo.h"
#include "Telvane/Source/ServiceManager/ServiceManager.h"
#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Source.h"
#include "kestros/fku/RestModule.h"
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/plist/Value.h"

namespace subscriber {
struct t_ims_info;
}

// The client of the separate IMS agent.
class AgentClient {
public:
    virtual ~AgentClient() = default;
    // Asks the agent to write its state dump into the file; true when the agent accepted.
    virtual bool dumpState(const std::string& reason, const std::string& path) = 0;
};

// Asks the agent to write its state into path; false without an agent.
bool IMSClientDumpState(const std::shared_ptr<AgentClient>& agent, const std::string& reason, const std::string& path);

// Sends a client event to the daemon's clients (or the sender a test installed).
void sdSendClientEvent(int32_t event, const kestros::qpc::qpc_object_t& dict);

// The four registration-state records the manager keeps.
enum class SDRegistrationStateKind : uint8_t { kCurrent = 0, kAttempted = 1, kLastRegistered = 2, kNotified = 3 };
// "CURRENT", "ATTEMPTED", "LAST_REGISTERED", "NOTIFIED"; "???" otherwise.
const char* getSDRegistrationStateKindName(SDRegistrationStateKind kind);

// What the manager tells the baseband about its IMS registration.
struct IMSBasebandStatus {
    std::string statusName;
    DataMode dataMode = kDataModeUnknown;
    uint64_t services = 0;
};

// A notification SMS to send: domain 0 CS, 1 PS, 2 CS-PS; trigger 16 emergency call start, 32
// emergency call end, anything else none.
struct NotificationSmsRecord {
    int32_t domain = 0;
    int32_t trigger = 0;
};
// "Notification SMS[CS:None]"; a domain above 2 prints as its number.
std::ostream& operator<<(std::ostream& out, const NotificationSmsRecord& record);

// The bits of the registration mask, in mask order.
enum SDRegMaskBit : uint32_t {
    kRegMaskEnabled = 0,
    kRegMaskAllowed = 1,
    kRegMaskSimFiles = 2,
    kRegMaskPref = 3,
    kRegMaskConnectivity = 4,
    kRegMaskTTY = 5,
    kRegMaskPower = 6,
    kRegMaskDataContext = 7,
    kRegMaskProxy = 8,
    kRegMaskDaemon = 9,
    kRegMaskMSISDNPresent = 10,
    kRegMaskAllowedWhileOnCSCall = 11,
    kRegMaskDCN = 12,
    kRegMaskCount = 13,
};
const char* getRegMaskBitName(uint32_t bit);  // "???" at and above 13

// The connectivity helper in use: 0 cellular, 1 Wi-Fi, 2 none.
enum class SDConnHelperType : int32_t { kHelperFNK = 0, kHelperWifi = 1, kTypeMax = 2 };
const char* getConnHelperTypeName(SDConnHelperType type);
// A stored helper type from the persistent store; anything outside 0..2 is "none".
SDConnHelperType connHelperTypeFromStored(int64_t value);

// "STATE SNAPSHOT[<name>] - Registered: True|False, Services: Voice+Sms|Voice|Sms|None".
std::string formatStateSnapshot(const IMSRegistrationState& state);

// The identities a registration carries. Never logged.
struct SDRegistrationIdentity {
    std::string privateId;
    std::vector<std::string> publicIds;
    std::string domain;
    std::string mcc;
    std::string mnc;
    std::string mdn;
    std::string imsi;
    std::string interfaceName;
    std::string deviceId;
    // Digest credentials go out only as a pair.
    std::string digestUser;
    std::string digestPassword;
};

// The developer identity of the IMS agent's preferences ("Mochel_*"). Read only on internal
// builds: elsewhere whoever can write that domain could inject a registration identity. There is
// no built-in default.
std::optional<SDRegistrationIdentity> readDeveloperIdentity();

// The ISIM's contents as the SIM model gives them.
struct IsimInfo {
    bool present = false;
    bool filesValid = false;
    std::string privateIdentity;
    std::vector<std::string> publicIdentities;
    std::string domain;
    std::vector<std::string> proxies;
    // Present, readable, and with a private identity, a public identity and a domain.
    bool isUsable() const;
    bool operator==(const IsimInfo&) const = default;
};

// One card of the "sims" property: its state and the applications it carries.
struct SDSimRecord {
    int32_t state = 0;
    std::vector<int32_t> applications;
    std::string imsi;
};
// The application number of the IMS application in a card's list.
inline constexpr int32_t kSimApplicationIsim = 5;
// Each element of the property's array; an element that is no dictionary is a card of unknown state.
std::vector<SDSimRecord> parseSimsProperty(const kestros::qpc::qpc_object_t& value);

class SystemDeterminationManager : public IMSConnHelperManagerInterface,
                                   public fku::SharedLoggable<SystemDeterminationManager> {
public:
    // Creates a manager and registers it with the service manager for stage kShutdownBegin.
    static std::shared_ptr<SystemDeterminationManager> create();
    // The process-wide manager, created on first use under a mutex.
    static SystemDeterminationManager& instance();
    static std::shared_ptr<SystemDeterminationManager> sharedInstance();
    static void resetInstanceForTests();
    // The daemon's start: the shared manager with its start-up work queued (once).
    static void startShared();

    ~SystemDeterminationManager() override;

    // Null when there is none (always, unless one was installed).
    std::shared_ptr<AgentClient> getAgentClient() const;
    void setAgentClient(std::shared_ptr<AgentClient> agent);

    // which 1: the "CURRENT" record, else the "NOTIFIED" one (the last state notified to
    // clients). Under the mutex, from any thread.
    void isAPRegistered(bool& registered, uint64_t& serviceMask, bool& wifiContext, int& transport, int which) const;
    bool isVoLTEEnabled() const;
    // The VoLTE feature as the cache last saw it; any thread.
    bool isVoLTEFeatureOn() const { return fCache.isVoLTEFeatureOn(); }
    const SDRegistrationCache& getRegistrationCache() const { return fCache; }
    // Copies the records, the transport, the feature and the network state into the cache.
    void updateRegistrationCache_sync();

    // A copy of one record, under the mutex.
    IMSRegistrationState getRegistrationState(SDRegistrationStateKind kind) const;
    void setRegistrationState_sync(SDRegistrationStateKind kind, IMSRegistrationState state);

    // The network the registration stack reported last, and its radio band type.
    RegisteredNetworkInfo getLastRegisteredNetwork_sync() const;
    void setLastRegisteredNetwork_sync(RegisteredNetworkInfo info);
    RFBandType getRFBandType_sync() const;

    // The notification-SMS state the hysteresis timer reads.
    bool isNotificationSmsPending_sync() const;
    void setNotificationSmsPending_sync(bool pending);
    void setNotificationSmsDataModes_sync(std::set<DataMode> modes);
    void setCSCallActive_sync(bool active);

    // The timers. The registration-failure and country-lookup lengths come from the IP-telephony
    // preferences ("domainSelectionRegFailureThreshold", 100 s; "CountryLookupThreshold", 3 s).
    void startNotificationSmsHysteresisTimer_sync(uint32_t seconds);
    void startRegistrationFailureTimer_sync();
    void startCountryLookupTimer_sync();
    const SDTimer& notificationSmsHysteresisTimer() const { return fNotificationSmsHysteresisTimer; }
    const SDTimer& registrationFailureTimer() const { return fRegistrationFailureTimer; }
    const SDTimer& countryLookupTimer() const { return fCountryLookupTimer; }

    // Reads the last known country of the location-based determination into the country state.
    void handleCountryOfOrigination_sync();
    // Asks for the country once (false while a lookup runs) and starts the lookup timer.
    bool requestCountryOfOrigination_sync();
    bool isCountrySet_sync() const;
    std::string getCountryCode_sync() const;

    // Tells the baseband the IMS registration status; nothing in Wi-Fi (iWLAN) mode, where the
    // baseband is not the IMS transport.
    void informBaseband(const IMSBasebandStatus& status);
    // The notification-SMS metric: kind 0 RAT change during an IMS call (with the RAT), 1 sent,
    // 2 delivery status (with the flag).
    void submitNotificationSmsMetric(int32_t kind, int32_t rat, bool delivered);

    // The connectivity helpers: cellular first, then Wi-Fi.
    const std::vector<IMSConnectivityHelperRef>& getConnectivityHelpers() const { return fConnHelpers; }
    void setConnectivityHelperForTests_sync(SDConnHelperType type, IMSConnectivityHelperRef helper) {
        if (static_cast<size_t>(type) < fConnHelpers.size()) fConnHelpers[static_cast<size_t>(type)] = std::move(helper);
    }
    fku::RestModule& getPropertyModule() { return fModule; }
    const SDAuthenticationManager& getAuthenticationManager() const { return fAuthenticationManager; }

    // The shutdown service of stage kShutdownBegin: stops the timers once the gate opens.
    void shutdown(ShutdownStage stage, const ServiceManager::GroupTokens& tokens);

    // --- Registration with the IMS agent (all on the manager's queue) ---
    static constexpr uint32_t kPdnRequiredMask = 0x7F;
    static constexpr uint32_t kRegRequiredMask = 0x1FFF;
    static constexpr int kWatchdogSeconds = 300;

    // Start-up: the fixed mask bits, the stored helper type, the agent client and the watchdog.
    // serviceName is the agent's QPC name.
    void initialize_sync(const std::string& serviceName = kIMSAgentServiceName);
    uint32_t getRegMask_sync() const;
    void setRegMaskBit_sync(uint32_t bit, bool on);
    bool qualifiedToBringupPDN_sync() const;
    bool qualifiedToRegister_sync() const;
    void OnRegMaskUp();
    void OnRegMaskDown();
    bool setCurrentHelperType_sync(SDConnHelperType type);
    SDConnHelperType getCurrentHelperType_sync() const { return fCurrentHelperType; }
    IMSConnectivityHelperRef currentConnHelper_sync() const;

    void connectivityUp_sync();
    void connectivityDown_sync();
    void connectivityUp() override { connectivityUp_sync(); }
    void connectivityDown() override { connectivityDown_sync(); }
    void handleImsPdpActive(bool onIWLAN) override { handleImsPdpActive_sync(onIWLAN); }
    void handleImsPdpInactive() override { handleImsPdpInactive_sync(); }
    void bringDownIMS() override { initiateImsBringDown(false, std::nullopt); }
    void handleHandover(bool toIWLAN) override { handleHandover_sync(toIWLAN); }
    void handleHandover_sync(bool toIWLAN);
    bool isOnIWLAN_sync() const { return fOnIWLAN; }
    void handleImsPdpActive_sync(bool onIWLAN);
    void handleImsPdpInactive_sync();
    // The services the user and carrier allow (bit 0 voice, bit 1 SMS).
    void handleImsPref_sync(uint64_t mask, bool fromDeactivation);
    // The relay calling feature stands in for SIM identities and a phone number.
    void setRelayCallingSupport_sync(bool on, SDRegistrationIdentity identity);
    void setCountrySetForTests_sync(bool set) { fCountrySetFlag = set; }
    void setWifiInterfaceName_sync(std::string name) { fInterfaceName = std::move(name); }
    const std::string& getWifiInterfaceName_sync() const { return fInterfaceName; }
    // The VoLTE attach APN through the radio's settings model; false (not supported) without one,
    // as on this device.
    bool setVoLTEAttachAPN_sync(bool enable);
    // The feature state: bit 0 follows the IMS feature, and the services the feature offers
    // become the service preference (Wi-Fi services while on iWLAN, else cellular).
    void evaluateFeatureState_sync();
    void setVoWiFiSupport_sync(bool supported);
    // Entry points for other queues: each queues its _sync form on the manager's queue.
    void setVoWiFiSupport(bool supported);
    void setRelayCallingSupport(bool on, SDRegistrationIdentity identity);
    // The primary device's relay control: the feature flag only, the mask stays.
    void setRelayFeatureOnly(bool on);
    // The Wi-Fi calling switch changed: the VoLTE switch may follow.
    void handleWiFiCallingSwitchChange();
    // The IMS data connection asks for IMS to come down.
    void bringDownIms();
    // True when the relay feature changed; tells the agent.
    bool setRelayFeature_sync(bool on);
    bool isRelayFeatureOn_sync() const { return fRelayFeature; }
    void setSmsInNonVoLTEMode_sync(bool on);
    const ImsFeatureState& getFeatureState_sync() const { return fFeature; }
    ImsFeatureServices getAnnouncedServices_sync() const { return {fBasebandServices, fWifiServices}; }

    void sendRegistration();
    void sendReRegistration();
    // After the network asked for limited access: the IMSI-based identities, services 1.
    void sendLimitedAccessRegistration();
    const std::string& getDisabledCountry_sync() const { return fDisabledCountry; }
    void sendDeregistration();
    void resetClient();
    void initiateImsBringDown(bool force, std::optional<ServiceManager::Token> hold);
    void letShutdownContinue();
    bool isDeregistrationInProgress_sync() const { return fDeregistrationInProgress; }
    // The request dictionary of an initial registration.
    kestros::qpc::qpc_object_t createInitialRegParams_sync() const;
    // A re-registration: services, transport, application id, country and access; no identities.
    kestros::qpc::qpc_object_t createUpdatedRegParams_sync() const;
    // A limited-access registration: IMSI-based identities and services 1.
    kestros::qpc::qpc_object_t createLimitedAccessRegParams_sync() const;
    // The access the agent names in its requests: the cellular access type and cell text of the
    // registered network, the carrier's Wi-Fi access text ("Signaling"/"WifiAccessInfo").
    std::string getAccessNetworkType_sync() const;
    std::string getAccessNetworkInfo_sync() const;
    static std::string getWifiAccessInfo();
    // Adds the access keys (on iWLAN also the last and camped access); false with no dictionary,
    // and on cellular when the type or the cell text is unknown.
    bool addNetworkInfo_sync(const kestros::qpc::qpc_object_t& info, const char* name) const;
    // Sends the access to the agent when addNetworkInfo_sync gives a complete one.
    void sendAccessNetworkInfoUpdate_sync();
    void handleCellChanged_sync();
    // The PDP types the helpers may request: the preference on internal and carrier builds, else
    // the carrier's "Signaling"/"AllowedPdpTypeMask", else 2.
    int64_t getAllowedPdpTypeMask_sync() const;
    void setIdentityForTests_sync(SDRegistrationIdentity identity) { fIdentity = std::move(identity); }
    const AgentPtr& getClient_sync() const { return fClient; }
    void handleClientEvent_sync(int32_t event, const kestros::qpc::qpc_object_t& dict);
    // The watchdog's check: registers when everything allows it but nothing is registered or
    // outstanding.
    void watchdogCheck_sync();
    // Shutdown: a registration is taken down first, with hold kept until the agent confirms.
    void handleShutdown_sync(ServiceManager::Token hold);

    // --- Feature state and carrier configuration ---
    // The VoLTE switch: carrier default, blocked circuit-switched calls, the user's stored value,
    // alternate carrier defaults, and VoLTE together with Wi-Fi calling.
    bool computeVoLTESwitch_sync() const;
    bool refreshVoLTESwitch_sync();
    void handleCarrierBundleChange_sync(BundleChangeType type);
    void handleOperatorBundleChange_sync(BundleChangeType type);
    void detectAlternateCarrierVolteDefaults_sync();
    void setImsLoggingEnabled_sync(bool enabled);
    bool isImsLoggingEnabled_sync() const { return fImsLoggingEnabled; }
    bool isFeatureChangePending_sync() const { return fFeatureChangePending; }
    // The stored Wi-Fi calling switch of the phone-services layer: none when never stored, else
    // whether it is on.
    using WiFiCallingSwitchReader = std::function<std::optional<bool>()>;
    void setWiFiCallingSwitchReader(WiFiCallingSwitchReader reader);
    // The VoLTE-switch metric: 0/1 with the agent capability, 2 without; nothing without a
    // metrics connection.
    static constexpr uint32_t kMetricVoLTESwitch = 524525;
    static constexpr uint32_t kMetricNotificationSms = 524483;
    void registerVoLTESwitchMetric();
    void submitVoLTESwitchMetric_sync();

    // --- Event handlers (on the manager's queue) ---
    // Connects the handlers to the daemon's events; done once by initialize_sync.
    void subscribeToEvents_sync();
    // "dumpState": the client state, the current registration and the country determination.
    void dumpState_sync();
    void handleProxyUpdate_sync(const std::vector<std::string>& proxies, uint32_t connectionMask, int32_t contextType);
    void applyProxyUpdate_sync();
    const std::vector<std::string>& getProxyList_sync() const { return fProxyList; }
    bool isProxyUpdatePendingCall_sync() const { return fProxyUpdatePendingCall; }
    bool isProxyUpdatePendingContext_sync() const { return fProxyUpdatePendingContext; }
    void handleQualityOfServiceEstablished_sync(const kestros::plist::Value* report);
    void handleCallActive_sync();
    void handleCallInactive_sync();
    // The type of the call the call module reports: a VoIP call is an IMS call.
    void setCurrentCallIsIms_sync(bool ims) { fCurrentCallIsIms = ims; }
    bool isOnCSCall_sync() const;
    bool isOnImsCall_sync() const;
    void checkAndSwitchToCSCallMode_sync();
    void handleVoiceCallStarted_sync(int32_t mode, int32_t type);
    void handleVoiceCallEnded_sync(int32_t mode, int32_t type);
    void handleEmergencyCallbackMode_sync(bool on);
    void handleTTYModeChanged_sync(bool on);
    void evaluateTTYMode_sync(bool on);
    void handleE911ExitAttempted_sync();
    void handleDataLowPowerModeTransition_sync(bool lowPower);
    void handleRadioDisabled_sync();
    void handleWifiOffInAirplaneMode_sync(bool off);
    void handleWifiAvailable_sync(bool available);
    void handleAPServiceFailure_sync();
    void handleNewServingNetwork_sync();
    void handleSubscriptionChanged_sync();
    void handleAppIDChanged_sync(const std::string& id, uint32_t connectionMask);
    void handleRFBandTypeChanged_sync(RFBandType type);
    // Notification SMS ("DCN") after a lost voice registration on a network that needs it.
    bool isNotificationSmsApplicable_sync() const;
    void sendNotificationSms_sync(int32_t domain, int32_t trigger);
    void clearPendingNotificationSms_sync();
    // Started once with the carrier's "SMS"/"DCN"/"hysteresisTimeout" (10 s); an armed timer is kept.
    void startNotificationSmsHysteresis_sync();
    void handleDCNDeliveryStatus_sync(bool delivered);
    // The phone number (GSM MSISDN, or the CDMA MDN when the carrier says so); never logged.
    void handleMsisdnUpdate_sync(const std::optional<std::string>& number);
    void handleMdnUpdate_sync(const std::optional<std::string>& number);
    void handlePhoneNumberAvailable_sync(const std::optional<std::string>& number);

    // The registered network and the registration-time statistics kept for the metrics service.
    struct RegistrationTimeStats {
        int64_t lastSampleTime = 0;
        int64_t lastRegistrationTime = 0;
        int64_t lastIntervalElapsed = 0;
        int64_t registrationInterval = 0;
        uint64_t lastServices = 0;
        bool lastRegistered = false;
        DataMode lastDataMode = kDataModeUnknown;
        RadioAccessTechnology lastRat = kRatUnknown;
        bool accounting = false;
        bool firstRat = true;
        // Samples taken (each a reported interval); a test's window into the accounting.
        uint32_t samples = 0;
    };
    const RegistrationTimeStats& getRegistrationTimeStats_sync() const { return fRegTime; }
    void handleRegisteredNetworkInfo_sync(const std::vector<RegisteredNetworkInfoChange>& changes,
                                          const RegisteredNetworkInfo& info);
    void handleRatChanged_sync(RadioAccessTechnology rat);
    void handleDataModeChanged_sync(DataMode mode);
    void updateRegistrationTimeMetric_sync();
    void collectRegistrationMetric_sync();
    // Start-up: a fresh accounting period from now, with the counters' buckets emptied.
    void resetRegistrationTimeStats_sync();
    // The VoLTE attach APN policy taken from the roaming state at start-up: 1 use it (home),
    // 0 supported but not to be used (roaming), 2 none.
    int32_t getVoLTEAttachApnPolicy_sync() const { return fVoLTEAttachApnPolicy; }
    // SIM events: ignored on a secondary device.
    void handleSimRefresh_sync(int32_t card);
    void subscriberMccMncComputed_sync(const std::string& mcc, const std::string& mnc);
    // The cards of the "sims" property (primary device only).
    void handleSimsChanged_sync(std::vector<SDSimRecord> sims);
    // The SIM model reports new ISIM files.
    void handleIsimInfoAvailable_sync();
    // Identities from the USIM when the card's ISIM cannot give them (carrier permitting).
    void evaluateUsimFallback_sync();
    bool canUseUsimIdentities_sync() const;
    // For the call drivers: "sip:" and the IMSI-based private identity, empty when the USIM
    // cannot give identities; the IMS PDN's interface, empty without a connectivity helper.
    std::string getTemporaryPublicIdentity_sync() const;
    std::string getImsNetworkInterface_sync() const;
    bool isUsimIdentityReady_sync() const;
    // Fires "ims_info_ready" with the identities a registration would use.
    void sendImsInfoReady_sync();
    // The same record, built on the manager's queue for a caller on another one (the call
    // controller); nothing is fired and nothing of the manager changes.
    std::shared_ptr<subscriber::t_ims_info> copyImsInfo() const;
    // The ISIM record's reader (the SIM model's, none on this device); tests install one.
    using IsimReader = std::function<std::optional<IsimInfo>()>;
    void setIsimReader(IsimReader reader) { fIsimReader = std::move(reader); }
    const IsimInfo& getIsimInfo_sync() const { return fIsimInfo; }
    const std::vector<SDSimRecord>& getSims_sync() const { return fSims; }
    // The supplementary-services (XCAP) configuration goes to the agent once identities are known
    // and XCAP is enabled; until then it is marked pending.
    void setXcapEnabled_sync(bool enabled) { fXcapEnabled = enabled; }
    bool isXcapConfigReady_sync() const;
    bool isXcapConfigPending_sync() const { return fXcapConfigPending; }
    void sendXcapConfigIfReady_sync();
    kestros::qpc::qpc_object_t createXcapConfigInfo_sync() const;
    // Moves the IMS data connection to target (0 baseband, 1 Wi-Fi); force pins it there, false
    // releases the pin. The queued form is for other queues (the call controller's TTY dial).
    void switchContextType_sync(int32_t target, bool force);
    void switchContextType(int32_t target, bool force);
    // The IMS debug profile of internal and carrier builds: on while the feature, global logging
    // and Wi-Fi calling tech settings all hold; becoming active creates the log folder.
    bool evaluateImsLogDirectory_sync(bool globalLogging);
    // The SIM toolkit's answer to the full-function request: a result of 1 flips that service.
    void handleUiccProactiveCommandResult_sync(int32_t callResult, int32_t smsResult);
    bool isUiccCallEnabled_sync() const { return fUiccCallStatus; }
    bool isUiccSmsEnabled_sync() const { return fUiccSmsStatus; }
    bool isDebugProfileActive_sync();
    bool isDebugProfileActive() override { return isDebugProfileActive_sync(); }
    bool isDebugProfileActiveForTests_sync() const { return fDebugProfileActive; }
    void refreshIMSLoggingState() override;
    // The relayed tech settings of a secondary device; the phone services' copy unless a test
    // installs a reader.
    void setRelayedTechSettingsReader(std::function<bool()> reader) { fRelayedTechSettingsReader = std::move(reader); }
    void subscriberMccMncComputed_sync_byValue(std::string mcc, std::string mnc) { subscriberMccMncComputed_sync(mcc, mnc); }

    // Where client events go (the daemon's QPC server unless replaced).
    using ClientEventSender = std::function<void(int32_t event, const kestros::qpc::qpc_object_t& dict)>;
    static void setClientEventSenderForTests(ClientEventSender sender);

private:
    friend std::shared_ptr<SystemDeterminationManager> fku::make_shared_ptr<SystemDeterminationManager>();
    void logRegMask(uint32_t changedBit) const;
    void publishRegistrationMode_sync();
    // Asks the current helper for the transport and publishes it; true when it changed.
    bool refreshTransportType_sync();
    // The notified registration with the current transport, on "ims_registration_state".
    void publishRegistrationState_sync();
    void updateCurrentState(IMSRegistrationState state);
    void setCurrentState(const IMSRegistrationState& state);
    void notifyServicesOfRegistrationState(const IMSRegistrationState& state);
    void handleRegistrationActive(const kestros::qpc::qpc_object_t& dict);
    void handleRegistrationTerminated(const kestros::qpc::qpc_object_t& dict);
    void handleDaemonCrashed();
    void handleDaemonReady();
    void registerForClientEvents();

    SystemDeterminationManager();

    void handleNotificationSmsHysteresisTimer();
    void handleRegistrationFailureTimer();
    void handleCountryOfOriginationTimer();
    void handleCountryOfOriginationAvailable_sync();
    void cancelTimers_sync();
    IMSRegistrationState& record(SDRegistrationStateKind kind);
    const IMSRegistrationState& record(SDRegistrationStateKind kind) const;

    // Members in construction order; destruction releases them in reverse.
    SDAuthenticationManager fAuthenticationManager;
    RegisteredNetworkInfo fLastRegisteredNetwork;
    RFBandType fRFBandType = RFBandType::kUnknown;
    IMSRegistrationState fCurrent;
    IMSRegistrationState fAttempted;
    IMSRegistrationState fLastRegistered;
    IMSRegistrationState fNotified;
    SDRegistrationCache fCache;
    SDTimer fNotificationSmsHysteresisTimer;
    SDTimer fRegistrationFailureTimer;
    SDTimer fCountryLookupTimer;
    fku::RestModule fModule;
    mutable std::mutex fMutex;
    std::vector<IMSConnectivityHelperRef> fConnHelpers;
    bool fCountrySetFlag = false;
    std::string fCountryCode;
    // The country in which the IMS core refused Wi-Fi calling.
    std::string fDisabledCountry;
    bool fVoLTEEnabled = false;
    bool fNotificationSmsPending = false;
    std::set<DataMode> fNotificationSmsDataModes;
    bool fCSCallActive = false;
    std::shared_ptr<AgentClient> fAgent;
    boost::signals2::scoped_connection fCountryConnection;
    // Started by the system determination's periodic work and the group it holds open, if any.
    std::shared_ptr<kestros::dispatch::TimerSource> fPeriodicTimerSource;
    std::optional<kestros::dispatch::Group> fEnteredGroup;

    bool fInitialized = false;
    ImsFeatureState fFeature;
    int64_t fBasebandServices = -1;
    int64_t fWifiServices = -1;
    uint32_t fRegMask = 0;
    uint64_t fServiceMask = 0;
    AgentPtr fClient;
    bool fClientInUse = false;
    bool fRegisteredForClientEvents = false;
    bool fDeregistrationInProgress = false;
    bool fOnIWLAN = false;
    DataContextType fTransportType = kDataContextUnknown;
    SDConnHelperType fCurrentHelperType = SDConnHelperType::kTypeMax;
    SDRegistrationIdentity fIdentity;
    // The radio module's software version number; empty on a device without a baseband.
    std::string fDeviceSvn;
    std::string fInterfaceName;
    // Held while shutdown waits for a de-registration.
    std::optional<ServiceManager::Token> fShutdownHold;

    void resetImsServices_sync();
    void transportChanged_sync();
    void requestCountryForIWLAN_sync();
    std::shared_ptr<subscriber::t_ims_info> buildImsInfo_sync() const;
    void sendImsConnectionChanged_sync(bool up);
    void fireImsFeatureChanged_sync();
    bool refreshConnHelper_sync();
    void sendDeviceEvent_sync(const char* key);
    void setTTYModeForAgent_sync(bool on);

    RegistrationTimeStats fRegTime;
    int32_t fVoLTEAttachApnPolicy = 2;
    bool fImsLoggingEnabled = false;
    bool fRelayFeature = false;
    bool fCountryRequestPending = false;
    bool fFeatureChangePending = false;
    bool fBasebandUpdatesAllowed = true;
    WiFiCallingSwitchReader fWiFiCallingSwitchReader;
    std::vector<boost::signals2::scoped_connection> fEventConnections;
    std::vector<std::string> fProxyList;
    bool fProxyUpdatePendingCall = false;
    bool fProxyUpdatePendingContext = false;
    bool fOnVoiceCall = false;
    bool fCurrentCallIsIms = false;
    bool fEcbm = false;
    bool fTTYMode = false;
    bool fEmergencyCallEndSmsPending = false;
    bool fWifiAvailable = false;
    bool fSubscriptionChangePending = false;
    std::string fAppId;
    IsimInfo fIsimInfo;
    IsimReader fIsimReader;
    std::vector<SDSimRecord> fSims;
    bool fXcapEnabled = false;
    bool fXcapConfigPending = false;
    bool fDebugProfileActive = false;
    bool fUiccCallStatus = false;
    bool fUiccSmsStatus = false;
    std::function<bool()> fRelayedTechSettingsReader;

    bool refreshIsimInfo_sync();
    // Rebuilds the identity record (device id, software version, IMSI, codes); true when it changed.
    bool updateSubscriberInfo_sync(const std::string& mcc, const std::string& mnc);
    bool isIsimIgnored_sync() const;
    bool isUsimFallbackSupported_sync() const;
    void sendXcapConfigInfo_sync();
};
