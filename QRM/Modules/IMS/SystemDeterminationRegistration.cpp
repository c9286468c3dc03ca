// The registration mask, the requests to the IMS agent and what follows the agent's answers.
#include <algorithm>
#include <sstream>

#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Modules/Data/DataServiceController.h"
#include "QRM/Modules/Data/DataWifiMonitor.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "QRM/Modules/PhoneServices/PhoneServicesRecords.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "QRM/Modules/Data/TechSettings.h"
#include "QRM/Modules/IMS/IMSAccessNetworkInfo.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"
#include "QRM/Modules/IMS/IMSIdentityFormats.h"
#include "QRM/Modules/IMS/ImsConfig.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/IPTelephony/TelephonyPreferences.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Convert.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "kestros/telephony/FNKIMSConnection.h"

using namespace kestros::qpc;

namespace {

constexpr const char* kHelperTypeKey = "SystemDeterminationManager::ConnectivityHelperType";
constexpr const char* kRegMaskNames[] = {"Enabled", "Allowed", "SimFiles", "Pref", "Connectivity",
                                         "TTY", "Power", "DataContext", "Proxy", "Daemon",
                                         "MSISDNPresent", "AlloweWhileOnCSCall", "DCN"};
// The agent numbers services the other way round: 1 SMS, 2 voice.
constexpr int64_t kAgentSms = 1;
constexpr int64_t kAgentVoice = 2;
constexpr uint64_t kVoice = 1;
constexpr uint64_t kSms = 2;

// Registration milestones also go to the system log, which shows with the radio-stack log off.
void milestone(const fku::StaticLogger& log, const std::string& text) {
    log.write(fku::level::kInfo, text);
    kestros::log::syslog(kestros::log::kNotice, "5wi: %s", text.c_str());
}

std::mutex& senderMutex() {
    static std::mutex m;
    return m;
}
SystemDeterminationManager::ClientEventSender& senderSlot() {
    // Leaked: queue threads may still notify while the process exits.
    static auto* sender = new SystemDeterminationManager::ClientEventSender;
    return *sender;
}

}  // namespace

void sdSendClientEvent(int32_t event, const qpc_object_t& dict) {
    SystemDeterminationManager::ClientEventSender sender;
    {
        std::lock_guard lock(senderMutex());
        sender = senderSlot();
    }
    if (sender) sender(event, dict);
    else TVNQpcServer::sendNotification(event, dict, nullptr);
}

namespace {

const char* servicesName(uint64_t services) {
    if ((services & (kVoice | kSms)) == (kVoice | kSms)) return "Voice+Sms";
    if (services & kVoice) return "Voice";
    if (services & kSms) return "Sms";
    return "None";
}

int64_t toAgentServices(uint64_t services) {
    return ((services & kVoice) ? kAgentVoice : 0) | ((services & kSms) ? kAgentSms : 0);
}

uint64_t fromAgentServices(int64_t agent) {
    return ((agent & kAgentVoice) ? kVoice : 0) | ((agent & kAgentSms) ? kSms : 0);
}

}  // namespace

const char* getRegMaskBitName(uint32_t bit) { return bit < kRegMaskCount ? kRegMaskNames[bit] : "???"; }

const char* getConnHelperTypeName(SDConnHelperType type) {
    switch (type) {
        case SDConnHelperType::kHelperFNK: return "HelperFNK";
        case SDConnHelperType::kHelperWifi: return "HelperWifi";
        case SDConnHelperType::kTypeMax: return "TypeMax";
    }
    return "TypeMax";
}

SDConnHelperType connHelperTypeFromStored(int64_t value) {
    if (value < 0 || value > 2) return SDConnHelperType::kTypeMax;
    return static_cast<SDConnHelperType>(value);
}

std::string formatStateSnapshot(const IMSRegistrationState& state) {
    return "STATE SNAPSHOT[" + state.name + "] - Registered: " + (state.registered ? "True" : "False") +
           ", Services: " + servicesName(state.services);
}

std::optional<SDRegistrationIdentity> readDeveloperIdentity() {
    if (!kestros::device::isInternalBuild()) return std::nullopt;
    SDRegistrationIdentity id;
    id.domain = getTelephonyPrefString("Mochel_domain", "");
    id.privateId = getTelephonyPrefString("Mochel_impi", "");
    if (std::string impu = getTelephonyPrefString("Mochel_impu", ""); !impu.empty()) id.publicIds.push_back(impu);
    id.mdn = getTelephonyPrefString("Mochel_mdn", "");
    id.imsi = getTelephonyPrefString("Mochel_imsi", "");
    id.interfaceName = getTelephonyPrefString("Mochel_iface", "");
    id.deviceId = getTelephonyPrefString("Mochel_deviceId", "");
    id.digestPassword = getTelephonyPrefString("Mochel_passwd", "");
    if (!id.digestPassword.empty()) id.digestUser = id.privateId;
    if (id.privateId.empty() && id.publicIds.empty()) return std::nullopt;
    return id;
}

bool SystemDeterminationManager::setVoLTEAttachAPN_sync(bool enable) {
    assertOnQueue();
    // Without a baseband there is no attach APN: the settings model, when there is one, answers
    // that it is not supported.
    (void)enable;
    getLogger().write(fku::level::kInfo, "setVoLTEAttachAPN: VoLTE attach APN is not supported.");
    return false;
}

void SystemDeterminationManager::setClientEventSenderForTests(ClientEventSender sender) {
    std::lock_guard lock(senderMutex());
    senderSlot() = std::move(sender);
}

void SystemDeterminationManager::startShared() {
    auto manager = sharedInstance();
    manager->execute_weak([](const std::shared_ptr<SystemDeterminationManager>& self) { self->initialize_sync(); });
}

void SystemDeterminationManager::initialize_sync(const std::string& serviceName) {
    assertOnQueue();
    if (std::exchange(fInitialized, true)) return;
    const auto& log = getLogger();
    uint32_t stored = 0;
    if (QRMPersistentProperties::getUInt32(kHelperTypeKey, stored)) {
        // A corrupt store must not index past the two helpers.
        SDConnHelperType type = connHelperTypeFromStored(static_cast<int32_t>(stored));
        log.log(fku::level::kInfo, "Retrieved value for {} with value {}", kHelperTypeKey, getConnHelperTypeName(type));
        setCurrentHelperType_sync(type);
    } else {
        log.log(fku::level::kInfo, "No retrieved value for {}", kHelperTypeKey);
    }
    refreshVoLTESwitch_sync();
    fFeature.smsInNonVoLTEMode = ims::config::readBool("SMS", "enableInNonVoLTEMode", false);
    // A secondary device may start with IMS enabled; a primary one waits for the feature evaluation.
    const bool startEnabled = (fFeature.voltePreference && fFeature.volteNetworkSupport) || fFeature.smsInNonVoLTEMode ||
                              (fFeature.vowifiSupport && !fFeature.vowifiBlockedInCountry);
    if (startEnabled && getProductCapabilities().fPhoneServicesSecondary) setRegMaskBit_sync(kRegMaskEnabled, true);
    updateSubscriberInfo_sync(fIdentity.mcc, fIdentity.mnc);
    for (uint32_t bit : {kRegMaskAllowed, kRegMaskPower, kRegMaskAllowedWhileOnCSCall, kRegMaskDCN})
        setRegMaskBit_sync(bit, true);
    // A carrier without IMS for TTY keeps the TTY bit for the TTY evaluation to give.
    setRegMaskBit_sync(kRegMaskTTY, ims::config::readBool("Voice", "ttyIMSSupported", true));
    fXcapEnabled = ims::config::readBool("XCAP", "supported", false);
    log.write(fku::level::kInfo, "We are about to create Client");
    if (fClient) {
        log.write(fku::level::kInfo, "Client is already created, don't need to do anything");
    } else {
        std::weak_ptr<SystemDeterminationManager> weak = getWeakSelf();
        fClient = IMSClientCreate(getQueue(), serviceName);
        for (int32_t e : {kIMSEventDaemonCrashed, kIMSEventDaemonReady, kIMSEventClientRegistered})
            IMSClientRegisterForNotification(fClient, e, true, [weak](int32_t event, const qpc_object_t& dict) {
                if (auto self = weak.lock()) self->handleClientEvent_sync(event, dict);
            });
        log.write(fku::level::kInfo, "Got a successful client");
    }
    resetRegistrationTimeStats_sync();
    // Home: the VoLTE attach APN is used; roaming: supported but not used.
    if (auto roaming = RoamingHandler::instance()) {
        switch (roaming->getRoamingResult(0)) {
            case kRoamingResultHome: fVoLTEAttachApnPolicy = 1; break;
            case kRoamingResultRoaming: fVoLTEAttachApnPolicy = 0; break;
            default: fVoLTEAttachApnPolicy = 2; break;
        }
    }
    if (auto monitor = DataWifiMonitor::instance()) fWifiAvailable = monitor->isWifiAvailable();
    evaluateTTYMode_sync(fTTYMode);
    subscribeToEvents_sync();
    registerVoLTESwitchMetric();
    // The watchdog: at once, then every five minutes.
    fPeriodicTimerSource = kestros::dispatch::TimerSource::create(getQueue());
    fPeriodicTimerSource->setHandler([weak = getWeakSelf()] {
        if (auto self = weak.lock()) self->watchdogCheck_sync();
    });
    fPeriodicTimerSource->setTimer(std::chrono::seconds(0), std::chrono::seconds(kWatchdogSeconds),
                                   std::chrono::seconds(1));
    fPeriodicTimerSource->resume();
}

uint32_t SystemDeterminationManager::getRegMask_sync() const {
    assertOnQueue();
    return fRegMask;
}

void SystemDeterminationManager::setRegMaskBit_sync(uint32_t bit, bool on) {
    assertOnQueue();
    if (bit >= kRegMaskCount) return;
    const uint32_t before = fRegMask;
    if (on) fRegMask |= 1u << bit;
    else fRegMask &= ~(1u << bit);
    if (fRegMask != before) logRegMask(bit);
}

void SystemDeterminationManager::logRegMask(uint32_t changedBit) const {
    const auto& log = getLogger();
    if (!log.enabled(fku::level::kInfo)) return;
    std::string line = std::string("RegMasks[") + getRegMaskBitName(changedBit) + "]: ";
    for (uint32_t b = 0; b < kRegMaskCount; ++b)
        line += std::string(kRegMaskNames[b]) + "[" + ((fRegMask >> b) & 1 ? "1" : "0") + "] ";
    log.write(fku::level::kInfo, line);
}

bool SystemDeterminationManager::qualifiedToBringupPDN_sync() const {
    return (fRegMask & kPdnRequiredMask) == kPdnRequiredMask && !(fRegMask & (1u << kRegMaskDataContext));
}

bool SystemDeterminationManager::qualifiedToRegister_sync() const {
    return (fRegMask & kRegRequiredMask) == kRegRequiredMask && (!fOnIWLAN || fCountrySetFlag);
}

IMSConnectivityHelperRef SystemDeterminationManager::currentConnHelper_sync() const {
    const auto index = static_cast<size_t>(fCurrentHelperType);
    if (fCurrentHelperType == SDConnHelperType::kTypeMax || index >= fConnHelpers.size()) {
        getLogger().write(fku::level::kWarning, "currentConnHelper: no valid Current Connectivity Helper.");
        return nullptr;
    }
    return fConnHelpers[index];
}

bool SystemDeterminationManager::setCurrentHelperType_sync(SDConnHelperType type) {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "setCurrentHelperType from {} to {}", getConnHelperTypeName(fCurrentHelperType),
                    getConnHelperTypeName(type));
    if (type == fCurrentHelperType) return false;
    if (fCurrentHelperType != SDConnHelperType::kTypeMax)
        if (auto old = currentConnHelper_sync()) old->stopUsing();
    setRegMaskBit_sync(kRegMaskConnectivity, false);
    fCurrentHelperType = type;
    QRMPersistentProperties::setInt32(kHelperTypeKey, static_cast<int32_t>(type));
    if (type != SDConnHelperType::kTypeMax)
        if (auto helper = currentConnHelper_sync()) helper->startUsing();
    return true;
}

void SystemDeterminationManager::connectivityUp_sync() {
    setRegMaskBit_sync(kRegMaskConnectivity, true);
    OnRegMaskUp();
}

void SystemDeterminationManager::connectivityDown_sync() {
    setRegMaskBit_sync(kRegMaskConnectivity, false);
    OnRegMaskDown();
}

void SystemDeterminationManager::handleImsPdpActive_sync(bool onIWLAN) {
    assertOnQueue();
    const auto& log = getLogger();
    log.write(fku::level::kInfo, onIWLAN ? "handleImsPdpActive: Pdp is active on iWLAN" : "handleImsPdpActive: Pdp is active");
    fOnIWLAN = onIWLAN;
    {
        std::lock_guard lock(fMutex);
        fCurrent.wifiContext = onIWLAN;
        fCurrent.transport = onIWLAN ? kIMSTransportWifi : kIMSTransportCellular;
    }
    if (onIWLAN && isOnCSCall_sync()) {
        log.write(fku::level::kInfo, "handleImsPdpActive: On a CS call. Don't initiate register");
        if (fRegMask & (1u << kRegMaskAllowedWhileOnCSCall)) setRegMaskBit_sync(kRegMaskAllowedWhileOnCSCall, false);
    }
    (void)refreshTransportType_sync();
    sendImsConnectionChanged_sync(true);
    if (!(fRegMask & (1u << kRegMaskDataContext))) setRegMaskBit_sync(kRegMaskDataContext, true);
    if (onIWLAN) {
        // The PDN may have come up in another country: registration waits for the country's
        // answer (or its lookup timer). A request already out left the flag as it was.
        requestCountryForIWLAN_sync();
    } else {
        log.write(fku::level::kInfo, "Not in iWLAN mode. Country Of Origination not required (2)");
    }
    OnRegMaskUp();
}

bool SystemDeterminationManager::refreshTransportType_sync() {
    const DataContextType before = fTransportType;
    const auto index = static_cast<size_t>(fCurrentHelperType);
    if (fCurrentHelperType != SDConnHelperType::kTypeMax && index < fConnHelpers.size() && fConnHelpers[index]) {
        fTransportType = fConnHelpers[index]->getTransportType();
    }
    publishRegistrationMode_sync();
    if (fTransportType == kDataContextUnknown) {
        getLogger().log(fku::level::kInfo, "In {} mode with unknown transport type", fOnIWLAN ? "IWLAN" : "VoLTE");
    }
    if (before == fTransportType) return false;
    getLogger().log(fku::level::kInfo, "IMS transport type change {} -> {}", getDataContextTypeName(before),
                    getDataContextTypeName(fTransportType));
    return true;
}

void SystemDeterminationManager::publishRegistrationMode_sync() {
    updateRegistrationCache_sync();
    auto mode = qpc_dictionary_create();
    qpc_dictionary_set_bool(mode, "iwlan", fOnIWLAN);
    // The data transport the IMS PDN runs over, as its helper reports it.
    qpc_dictionary_set_int64(mode, "transport", static_cast<int64_t>(fTransportType));
    if (fModule.isConnected()) fModule.setProperty("/tvn/props/ims_registration_mode", mode);
}

void SystemDeterminationManager::handleImsPdpInactive_sync() {
    assertOnQueue();
    if (fRegistrationFailureTimer.isArmed()) {
        getLogger().write(fku::level::kInfo, "Aborting registration threshold timer");
        fRegistrationFailureTimer.cancel();
    }
    setRegMaskBit_sync(kRegMaskDataContext, false);
    fOnIWLAN = false;
    (void)refreshTransportType_sync();
    sendImsConnectionChanged_sync(false);
    // Without its PDN the agent cannot de-register any more: nothing is left to wait for.
    letShutdownContinue();
    // A voice registration lost with its PDN owes the network a notification SMS.
    if (isNotificationSmsApplicable_sync() && !fEcbm) {
        fNotificationSmsPending = true;
        if (fNotificationSmsDataModes.count(fLastRegisteredNetwork.dataMode)) startNotificationSmsHysteresis_sync();
    }
    OnRegMaskDown();
    // The next PDN over iWLAN waits for a fresh country of origination.
    getLogger().log(fku::level::kInfo, "handleImsPdpInactive: fCountrySetFlag set from {} to 0", fCountrySetFlag ? 1 : 0);
    fCountrySetFlag = false;
    if (std::exchange(fFeatureChangePending, false)) fireImsFeatureChanged_sync();
    if (std::exchange(fSubscriptionChangePending, false)) event::global::ProceedWithSubscriptionChange.fire();
}

void SystemDeterminationManager::handleImsPref_sync(uint64_t mask, bool fromDeactivation) {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "handleImsPref: serviceMask{} changed from {} To {}",
                    fromDeactivation ? " from deactivation" : "", fServiceMask, mask);
    if (mask == fServiceMask && fromDeactivation) return;
    if (fServiceMask == 0 && mask != 0) {
        const auto index = static_cast<size_t>(fCurrentHelperType);
        if (fCurrentHelperType != SDConnHelperType::kTypeMax && index < fConnHelpers.size() && fConnHelpers[index]) {
            fConnHelpers[index]->handleServiceMaskUp();
        }
    }
    fServiceMask = mask;
    updateRegistrationCache_sync();
    if (mask) setRegMaskBit_sync(kRegMaskPref, true);
    else if (!fromDeactivation) setRegMaskBit_sync(kRegMaskPref, false);
    if (mask) OnRegMaskUp();
    else initiateImsBringDown(false, std::nullopt);
}

bool SystemDeterminationManager::setRelayFeature_sync(bool on) {
    assertOnQueue();
    if (on == fRelayFeature) return false;
    fRelayFeature = on;
    getLogger().log(fku::level::kInfo, "Drumvel feature is {}", on ? "ON" : "OFF");
    if (fClient) IMSClientSetDrumvelEnabled(fClient, on);
    return true;
}

void SystemDeterminationManager::setRelayCallingSupport_sync(bool on, SDRegistrationIdentity identity) {
    assertOnQueue();
    if (on) {
        // The account's identities; the device stays the one start-up named.
        if (identity.deviceId.empty()) identity.deviceId = fIdentity.deviceId;
        fIdentity = std::move(identity);
    }
    // The mask follows changes of the feature only.
    if (!setRelayFeature_sync(on)) return;
    setRegMaskBit_sync(kRegMaskSimFiles, on);
    setRegMaskBit_sync(kRegMaskMSISDNPresent, on);
    if (on) {
        // The relay account's identities come with the proxy the account names.
        setRegMaskBit_sync(kRegMaskProxy, true);
        OnRegMaskUp();
    } else {
        OnRegMaskDown();
    }
}

void SystemDeterminationManager::OnRegMaskUp() {
    assertOnQueue();
    const auto& log = getLogger();
    if (fDeregistrationInProgress) {
        log.write(fku::level::kInfo,
                  "OnRegMaskUp: We are in the process of deregistering and bringing down the PDN. Don't do anything here");
        return;
    }
    const bool pdn = qualifiedToBringupPDN_sync();
    const bool reg = qualifiedToRegister_sync();
    IMSRegistrationState current, attempted;
    {
        std::lock_guard lock(fMutex);
        current = fCurrent;
        attempted = fAttempted;
    }
    log.log(fku::level::kInfo, "OnRegMaskUp: IMSRegistered[{}] qualifiedToBringupPDN[{}] qualifiedToRegister[{}]",
            current.registered ? 1 : 0, pdn ? 1 : 0, reg ? 1 : 0);
    if (!current.registered) {
        if (pdn) {
            if (auto helper = currentConnHelper_sync()) helper->acitvatePDN();
        } else if (reg && !attempted.registered) {
            // One request at a time: the many handlers that call here would otherwise repeat it.
            // The watchdog sends an unanswered one again.
            sendRegistration();
        }
        return;
    }
    if (!reg) return;
    if (!attempted.registered) {
        log.write(fku::level::kInfo,
                  "Ignore trigger to register since de-registration is in-flight and Voxlane hasn't responded yet");
        return;
    }
    if (attempted.services != fServiceMask) {
        sendReRegistration();
        return;
    }
    IMSRegistrationState lastRegistered;
    {
        std::lock_guard lock(fMutex);
        lastRegistered = fLastRegistered;
    }
    if (attempted.registered != lastRegistered.registered || attempted.services != lastRegistered.services) {
        log.log(fku::level::kInfo, "No baseband update needed here as we are in the process of registration refresh {} {}",
                formatStateSnapshot(attempted), formatStateSnapshot(lastRegistered));
        return;
    }
    // A live registration follows a change of data mode on the modes that carry IMS.
    static const std::set<DataMode> kImsDataModes{kGPRS, kEDGE, kWCDMA, kHSDPA, kHSUPA, keHRPD, kLTE, kLTEiTech};
    const DataMode mode = fLastRegisteredNetwork.dataMode;
    if (!kImsDataModes.count(mode)) return;
    {
        std::lock_guard lock(fMutex);
        fAttempted.dataMode = mode;
    }
    setCurrentState(IMSRegistrationState{"Unknown", mode, attempted.services, true});
    {
        std::lock_guard lock(fMutex);
        lastRegistered = fLastRegistered;
    }
    informBaseband(IMSBasebandStatus{"Unknown", lastRegistered.dataMode, lastRegistered.services});
}

void SystemDeterminationManager::OnRegMaskDown() {
    assertOnQueue();
    getLogger().write(fku::level::kInfo, "OnRegMaskDown");
    resetClient();
    if (qualifiedToBringupPDN_sync()) {
        if (auto helper = currentConnHelper_sync()) helper->acitvatePDN();
        return;
    }
    DataMode mode;
    {
        std::lock_guard lock(fMutex);
        mode = fAttempted.dataMode;
    }
    informBaseband(IMSBasebandStatus{"Unknown", mode, 0});
}

namespace {
// The request's keys only: its values carry identities, numbers and credentials.
void logRequestKeys(const qpc_object_t& info, const char* operation) {
    const auto log = makeStaticLogger(std::string("5wi:") + operation);
    if (!log.enabled(fku::level::kInfo)) return;
    std::string keys;
    qpc_dictionary_apply(info, [&keys](const char* key, const qpc_object_t&) {
        keys += keys.empty() ? key : std::string(", ") + key;
        return true;
    });
    log.log(fku::level::kInfo, "info ={{{}}}", keys);
}

// The application id as the agent reads it: one byte, 255 until the network gave one.
int64_t applicationIdValue(const std::string& id) {
    if (id.empty() || id.size() > 3 || !std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 255;
    const int value = std::stoi(id);
    return value <= 255 ? value : 255;
}

// The media stack is the device's own over Wi-Fi, the baseband's over cellular.
const char* preferredMediaStack(bool onIWLAN) { return onIWLAN ? "kPreferredMediaStackAP" : "kPreferredMediaStackBaseband"; }

// Empty lists are left out, as the agent reads a missing list and an empty one alike.
void setStringArray(const qpc_object_t& dict, const char* key, const std::vector<std::string>& values) {
    if (values.empty()) return;
    auto list = qpc_array_create();
    for (const auto& v : values) qpc_array_append_value(list, qpc_string_create(v.c_str()));
    qpc_dictionary_set_value(dict, key, list);
}
}  // namespace

qpc_object_t SystemDeterminationManager::createInitialRegParams_sync() const {
    const bool primary = !getProductCapabilities().fPhoneServicesSecondary;
    // Where the identities come from: the device's own card, the relay account, or (a secondary
    // device without one, internal builds only) the developer's preferences.
    SDRegistrationIdentity id = fIdentity;
    std::string interfaceName = fInterfaceName;
    if (primary) {
        getLogger().write(fku::level::kInfo, "reading from devinfo\n");
    } else if (fRelayFeature) {
        getLogger().write(fku::level::kInfo, "reading from Nimbrel\n");
    } else {
        getLogger().write(fku::level::kInfo, "reading from Mochel prefs\n");
        if (auto developer = readDeveloperIdentity()) {
            id = std::move(*developer);
            id.mcc = fIdentity.mcc;
            id.mnc = fIdentity.mnc;
            if (id.interfaceName.empty()) id.interfaceName = fInterfaceName;
            interfaceName = id.interfaceName;
        }
    }
    // The unique id may only have been fetched since start-up.
    if (!primary && id.deviceId.empty())
        if (auto controller = entitlements::getController(false)) id.deviceId = controller->getUniqueId();
    auto info = qpc_dictionary_create();
    auto files = qpc_dictionary_create();
    // Empty identities are left out rather than sent blank.
    if (!id.privateId.empty())
        qpc_dictionary_set_string(files, "kRegKeyInfoTypePrivateID", id.privateId.c_str());
    if (!id.publicIds.empty()) {
        auto list = qpc_array_create();
        for (const auto& pub : id.publicIds) qpc_array_append_value(list, qpc_string_create(pub.c_str()));
        qpc_dictionary_set_value(files, "kRegKeyInfoTypePublicID", list);
    }
    if (!id.domain.empty()) qpc_dictionary_set_string(files, "kRegKeyInfoTypeDomain", id.domain.c_str());
    // The ISIM's own proxies travel only when its identities are the ones used.
    if (primary && fIsimInfo.isUsable() && !isIsimIgnored_sync()) setStringArray(files, "kRegKeyInfoTypeSim", fIsimInfo.proxies);
    setStringArray(files, "kRegKeyInfoTypePco", fProxyList);
    qpc_dictionary_set_bool(info, "kIMSRegIsPrimaryDevice", primary);
    if (!id.mdn.empty()) qpc_dictionary_set_string(info, "kRegMDN", id.mdn.c_str());
    if (!id.imsi.empty()) qpc_dictionary_set_string(info, "kRegIMSI", id.imsi.c_str());
    if (!id.deviceId.empty()) qpc_dictionary_set_string(info, "kRegDeviceID", id.deviceId.c_str());
    // Sent even when empty: the agent reads no version and an empty one alike, and a device
    // without a baseband has none.
    qpc_dictionary_set_string(info, "kRegDeviceSVN", fDeviceSvn.c_str());
    // The relay account's registration carries the account's IMS configuration.
    if (!primary && fRelayFeature)
        if (auto config = ims::config::copyRelayedIMSConfig())
            qpc_dictionary_set_value(info, "kIMSConfig", kestros::qpc::fromPlist(*config));
    if (!id.digestUser.empty() && !id.digestPassword.empty()) {
        qpc_dictionary_set_string(info, "kIMSRegDigestUsername", id.digestUser.c_str());
        qpc_dictionary_set_string(info, "kIMSRegDigestPassword", id.digestPassword.c_str());
    }
    qpc_dictionary_set_value(info, "kRegSimFiles", files);
    qpc_dictionary_set_string(info, "kRegNetworkInterface", interfaceName.c_str());
    qpc_dictionary_set_int64(info, "kRegServicesMask", toAgentServices(fServiceMask));
    // Three digits each, as the agent expects.
    using ims::identity::padCode;
    if (!id.mcc.empty()) qpc_dictionary_set_string(info, "kRegMCC", padCode(id.mcc).c_str());
    if (!id.mnc.empty()) qpc_dictionary_set_string(info, "kRegMNC", padCode(id.mnc).c_str());
    qpc_dictionary_set_string(info, "kRegTransportMode", fOnIWLAN ? "kRegTransportModeWifi" : "kRegTransportModeLTE");
    qpc_dictionary_set_string(info, "kPreferredMediaStackKey", preferredMediaStack(fOnIWLAN));
    addNetworkInfo_sync(info, "createInitialRegParams");
    qpc_dictionary_set_string(info, "kRegDeviceRefID", "");
    qpc_dictionary_set_int64(info, "kRegApplicationID", applicationIdValue(fAppId));
    if (!fCountryCode.empty()) qpc_dictionary_set_string(info, "kRegCountryOfOrigination", fCountryCode.c_str());
    logRequestKeys(info, "createInitialRegParams");
    return info;
}

qpc_object_t SystemDeterminationManager::createUpdatedRegParams_sync() const {
    // A re-registration changes services or access only: no identities travel again.
    auto info = qpc_dictionary_create();
    qpc_dictionary_set_int64(info, "kRegServicesMask", toAgentServices(fServiceMask));
    qpc_dictionary_set_string(info, "kPreferredMediaStackKey", preferredMediaStack(fOnIWLAN));
    qpc_dictionary_set_string(info, "kRegTransportMode", fOnIWLAN ? "kRegTransportModeWifi" : "kRegTransportModeLTE");
    qpc_dictionary_set_int64(info, "kRegApplicationID", applicationIdValue(fAppId));
    if (!fCountryCode.empty()) qpc_dictionary_set_string(info, "kRegCountryOfOrigination", fCountryCode.c_str());
    addNetworkInfo_sync(info, "createUpdatedRegParams");
    return info;
}

qpc_object_t SystemDeterminationManager::createLimitedAccessRegParams_sync() const {
    // Always the IMSI-based identities and services 1, whatever else is known.
    using namespace ims::identity;
    const std::string domain = makeImsHomeDomain(fIdentity.mcc, fIdentity.mnc);
    auto info = qpc_dictionary_create();
    auto files = qpc_dictionary_create();
    if (!fIdentity.imsi.empty()) {
        qpc_dictionary_set_string(files, "kRegKeyInfoTypePrivateID",
                                  makeImsiPrivateIdentity(fIdentity.imsi, domain).c_str());
        auto list = qpc_array_create();
        qpc_array_append_value(list, qpc_string_create(makeTemporaryPublicIdentity(fIdentity.imsi, domain).c_str()));
        qpc_dictionary_set_value(files, "kRegKeyInfoTypePublicID", list);
    }
    qpc_dictionary_set_string(files, "kRegKeyInfoTypeDomain", domain.c_str());
    qpc_dictionary_set_value(info, "kRegSimFiles", files);
    qpc_dictionary_set_string(info, "kRegNetworkInterface", fInterfaceName.c_str());
    qpc_dictionary_set_int64(info, "kRegApplicationID", applicationIdValue(fAppId));
    qpc_dictionary_set_int64(info, "kRegServicesMask", 1);
    if (!fIdentity.deviceId.empty()) qpc_dictionary_set_string(info, "kRegDeviceID", fIdentity.deviceId.c_str());
    if (!fIdentity.mdn.empty()) qpc_dictionary_set_string(info, "kRegMDN", fIdentity.mdn.c_str());
    if (!fIdentity.imsi.empty()) qpc_dictionary_set_string(info, "kRegIMSI", fIdentity.imsi.c_str());
    // The cellular access, also on iWLAN: limited access is the network's request.
    const std::string type = getAccessNetworkType_sync();
    const std::string access = getAccessNetworkInfo_sync();
    qpc_dictionary_set_string(info, "kRegNetworkType", type.c_str());
    qpc_dictionary_set_string(info, "kCampedAccessNetworkType", type.c_str());
    qpc_dictionary_set_string(info, "kPreferredMediaStackKey", preferredMediaStack(fOnIWLAN));
    getLogger().log(fku::level::kInfo, "createLimitedAccessRegParams: Access Type = {} Access Info = {}", type, access);
    if (!access.empty()) {
        qpc_dictionary_set_string(info, "kRegNetworkInfo", access.c_str());
        qpc_dictionary_set_string(info, "kCampedAccessNetworkInfo", access.c_str());
    }
    logRequestKeys(info, "createLimitedAccessRegParams");
    return info;
}

std::string SystemDeterminationManager::getAccessNetworkType_sync() const {
    return ims::access::getAccessNetworkType(fLastRegisteredNetwork.dataMode, static_cast<int>(fRFBandType),
                                             ims::config::readString("Signaling", "RFBandType", "FDD"));
}

std::string SystemDeterminationManager::getAccessNetworkInfo_sync() const {
    // A device without its own subscription names its LTE cell only where the carrier runs the
    // Wi-Fi data path over cellular.
    const auto& capabilities = getProductCapabilities();
    const bool lteAllowed = !capabilities.fPhoneServicesSecondary ||
                            (capabilities.fXcapAndCellInformation && isIWLANSupportedOverCell());
    return ims::access::getAccessNetworkInfo(fLastRegisteredNetwork, lteAllowed);
}

std::string SystemDeterminationManager::getWifiAccessInfo() {
    return ims::config::readString("Signaling", "WifiAccessInfo", ims::access::kDefaultWifiAccessInfo);
}

bool SystemDeterminationManager::addNetworkInfo_sync(const qpc_object_t& info, const char* name) const {
    const auto& log = getLogger();
    if (!info) {
        log.log(fku::level::kInfo, "{}: No info dictionary", name);
        return false;
    }
    const std::string type = getAccessNetworkType_sync();
    const std::string access = getAccessNetworkInfo_sync();
    if (fOnIWLAN) {
        const std::string wifiAccess = getWifiAccessInfo();
        qpc_dictionary_set_string(info, "kRegNetworkType", ims::access::kWifiAccessType);
        if (!wifiAccess.empty()) qpc_dictionary_set_string(info, "kRegNetworkInfo", wifiAccess.c_str());
        log.log(fku::level::kInfo, "{}: IWLAN Access Type = {} Access Info = {}", name, ims::access::kWifiAccessType,
                wifiAccess);
        qpc_dictionary_set_string(info, "kRegLastNetworkType", type.c_str());
        qpc_dictionary_set_string(info, "kRegLastNetworkInfo", access.c_str());
        log.log(fku::level::kInfo, "{}: IWLAN Last Access Type = {} Last Access Info = {}", name, type, access);
        // The access the PDN actually rides: Wi-Fi, the cellular network, or not known yet.
        std::string campedType, campedAccess;
        if (fRegMask & (1u << kRegMaskDataContext)) {
            campedType = ims::access::kWifiAccessType;
            campedAccess = wifiAccess;
        }
        qpc_dictionary_set_string(info, "kCampedAccessNetworkType", campedType.c_str());
        qpc_dictionary_set_string(info, "kCampedAccessNetworkInfo", campedAccess.c_str());
        log.log(fku::level::kInfo, "{}: IWLAN Camped Access Type = {} Camped Access Info = {}", name, campedType,
                campedAccess);
        return true;
    }
    log.log(fku::level::kInfo, "{}: Access Type = {} Access Info = {}", name, type, access);
    if (!type.empty()) {
        qpc_dictionary_set_string(info, "kRegNetworkType", type.c_str());
        qpc_dictionary_set_string(info, "kCampedAccessNetworkType", type.c_str());
    }
    if (!access.empty()) {
        qpc_dictionary_set_string(info, "kRegNetworkInfo", access.c_str());
        qpc_dictionary_set_string(info, "kCampedAccessNetworkInfo", access.c_str());
    }
    return !type.empty() && !access.empty();
}

void SystemDeterminationManager::sendAccessNetworkInfoUpdate_sync() {
    assertOnQueue();
    auto info = qpc_dictionary_create();
    if (!addNetworkInfo_sync(info, "sendAccessNetworkInfoUpdate")) return;
    // Access types and cell texts only: nothing here identifies the subscriber.
    getLogger().log(fku::level::kInfo, "sendAccessNetworkInfoUpdate_sync: info = {}", qpc_copy_description(info));
    if (fClient) IMSUpdateAccessNetworkInfo(fClient, info);
}

void SystemDeterminationManager::handleCellChanged_sync() {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "handleCellChanged_sync: DataMode = {}",
                    getDataModeName(fLastRegisteredNetwork.dataMode));
    sendAccessNetworkInfoUpdate_sync();
}

int64_t SystemDeterminationManager::getAllowedPdpTypeMask_sync() const {
    if (kestros::device::isInternalBuild() || IsCarrierBuild()) {
        const int64_t pref = getTelephonyPrefInt("AllowedPdpTypeMask", -1);
        if (pref != -1) {
            getLogger().log(fku::level::kInfo, "Found AllowedPdpTypeMask in the prefs. Value = {}", pref);
            return pref;
        }
    }
    // The relay account names the PDP types of its own IMS APN.
    if (getProductCapabilities().fPhoneServicesSecondary) {
        IMSInfo relay;
        if (PhoneServicesInterface::instance()->copyIMSInfo(relay)) return relay.ipVer;
    }
    auto value = ims::config::copyCarrierBundleValue("Signaling", "AllowedPdpTypeMask", std::nullopt);
    return value && value->isNumber() ? value->asInt64() : 2;
}

void SystemDeterminationManager::sendRegistration() {
    assertOnQueue();
    const auto& log = getLogger();
    const DataMode mode = fLastRegisteredNetwork.dataMode;
    {
        std::lock_guard lock(fMutex);
        fAttempted.dataMode = mode;
        fAttempted.registered = false;
        fAttempted.services = 0;
    }
    fBasebandUpdatesAllowed = true;
    if (!fClient || !(fRegMask & (1u << kRegMaskDaemon))) {
        log.write(fku::level::kInfo, "Client not valid");
        informBaseband(IMSBasebandStatus{"Unknown", mode, 0});
        return;
    }
    if (!IMSSendRegInfo(fClient, createInitialRegParams_sync())) {
        log.write(fku::level::kInfo, "Failed to send Registration request");
        informBaseband(IMSBasebandStatus{"Unknown", mode, 0});
        return;
    }
    fClientInUse = true;
    milestone(log, "Sent Registration request");
    startRegistrationFailureTimer_sync();
    getLogger().log(fku::level::kInfo, "Starting registration threshold timer : {} seconds",
                    fRegistrationFailureTimer.getSeconds());
    std::string snapshot;
    {
        std::lock_guard lock(fMutex);
        fAttempted.registered = true;
        fAttempted.services = fServiceMask;
        snapshot = formatStateSnapshot(fAttempted);
    }
    log.write(fku::level::kInfo, snapshot);
}

void SystemDeterminationManager::sendReRegistration() {
    assertOnQueue();
    const auto& log = getLogger();
    const DataMode mode = fLastRegisteredNetwork.dataMode;
    {
        std::lock_guard lock(fMutex);
        fAttempted.dataMode = mode;
    }
    fBasebandUpdatesAllowed = true;
    if (!fClient) {
        log.write(fku::level::kInfo, "Client not valid");
        informBaseband(IMSBasebandStatus{"Unknown", mode, 0});
        return;
    }
    if (!IMSSendUpdatedReg(fClient, createUpdatedRegParams_sync())) {
        log.log(fku::level::kInfo, "Failed to send Re-Registration request for Services = {}", servicesName(fServiceMask));
        informBaseband(IMSBasebandStatus{"Unknown", mode, 0});
        return;
    }
    log.write(fku::level::kInfo, "Send Re-Registration request");
    startRegistrationFailureTimer_sync();
    std::string snapshot;
    uint64_t kept;
    {
        std::lock_guard lock(fMutex);
        fAttempted.registered = true;
        fAttempted.services = fServiceMask;
        snapshot = formatStateSnapshot(fAttempted);
        kept = fAttempted.services & fNotified.services;
    }
    log.write(fku::level::kInfo, snapshot);
    // Services being removed are gone for the daemon at once, not when the agent confirms.
    notifyServicesOfRegistrationState(IMSRegistrationState{"Unknown", kDataModeUnknown, kept, true});
}

void SystemDeterminationManager::sendLimitedAccessRegistration() {
    assertOnQueue();
    const auto& log = getLogger();
    const DataMode mode = fLastRegisteredNetwork.dataMode;
    {
        std::lock_guard lock(fMutex);
        fAttempted.dataMode = mode;
    }
    if (!fClient) {
        log.write(fku::level::kInfo, "Client not valid");
        informBaseband(IMSBasebandStatus{"Unknown", mode, 0});
        return;
    }
    if (!IMSSendLimitedAccessRegInfo(fClient, createLimitedAccessRegParams_sync())) {
        log.write(fku::level::kInfo, "Failed to send Registration request for LimitedAccess Services");
        informBaseband(IMSBasebandStatus{"Unknown", mode, 0});
        return;
    }
    log.write(fku::level::kInfo, "Sent LimitedAccess Registration request");
    startRegistrationFailureTimer_sync();
    std::string snapshot;
    {
        std::lock_guard lock(fMutex);
        fAttempted.registered = true;
        fAttempted.services = fServiceMask;
        snapshot = formatStateSnapshot(fAttempted);
    }
    log.write(fku::level::kInfo, snapshot);
}

void SystemDeterminationManager::sendDeregistration() {
    assertOnQueue();
    notifyServicesOfRegistrationState(IMSRegistrationState{"Unknown"});
    std::string snapshot;
    {
        std::lock_guard lock(fMutex);
        fAttempted.registered = false;
        fAttempted.services = 0;
        snapshot = formatStateSnapshot(fAttempted);
    }
    if (fClient && IMSDeRegister(fClient)) getLogger().write(fku::level::kInfo, "Sent Deregistration request " + snapshot);
}

void SystemDeterminationManager::resetClient() {
    assertOnQueue();
    const auto& log = getLogger();
    if (!fClientInUse) {
        log.write(fku::level::kInfo, "client already reset");
        return;
    }
    if (fDeregistrationInProgress) {
        log.write(fku::level::kInfo, "Deregistration in progress. Don't reset yet");
        return;
    }
    log.write(fku::level::kInfo, "Resetting client");
    fClientInUse = false;
    // The next initial registration carries the new list anyway.
    if (std::exchange(fProxyUpdatePendingCall, false))
        log.write(fku::level::kInfo, "Reset call based pending proxy update flag since updated proxy list will be used "
                                     "in an initial register after reset");
    if (std::exchange(fProxyUpdatePendingContext, false))
        log.write(fku::level::kInfo, "Reset context based pending proxy update flag since updated proxy list will be "
                                     "used in an initial register after reset");
    DataMode mode;
    {
        std::lock_guard lock(fMutex);
        mode = fAttempted.dataMode;
    }
    updateCurrentState(IMSRegistrationState{"Unknown", mode});
    if (fClient && (fRegMask & (1u << kRegMaskDaemon))) IMSClientResetState(fClient);
    std::string snapshot;
    {
        std::lock_guard lock(fMutex);
        fAttempted.registered = false;
        fAttempted.services = 0;
        snapshot = formatStateSnapshot(fAttempted);
    }
    log.write(fku::level::kInfo, snapshot);
}

void SystemDeterminationManager::initiateImsBringDown(bool force, std::optional<ServiceManager::Token> hold) {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "Initiating IMS bring down procedure: Force ? {}", force ? 1 : 0);
    // What waited for the bring-down may go on once the PDN is asked down.
    auto finish = [this] {
        if (std::exchange(fSubscriptionChangePending, false)) event::global::ProceedWithSubscriptionChange.fire();
    };
    if (force) {
        letShutdownContinue();
        resetClient();
        if (fRegMask & (1u << kRegMaskDataContext))
            if (auto helper = currentConnHelper_sync()) helper->deactivatePDN();
        finish();
        return;
    }
    if (fDeregistrationInProgress) {
        getLogger().write(fku::level::kInfo,
                          "De-registration is in progress. Wait for it to complete before bringing down the PDN");
        return;
    }
    bool registeredOrOutstanding;
    {
        std::lock_guard lock(fMutex);
        registeredOrOutstanding = fCurrent.registered || fAttempted.registered;
    }
    if (registeredOrOutstanding) {
        fDeregistrationInProgress = true;
        if (hold) {
            milestone(getLogger(), "Holding off ShutDown for deregistration");
            fShutdownHold = std::move(hold);
        }
        sendDeregistration();
        return;
    }
    if (fRegMask & (1u << kRegMaskDataContext)) {
        if (auto helper = currentConnHelper_sync()) helper->deactivatePDN();
    } else if (std::exchange(fFeatureChangePending, false)) {
        fireImsFeatureChanged_sync();
    }
    finish();
}

void SystemDeterminationManager::letShutdownContinue() {
    fDeregistrationInProgress = false;
    if (fShutdownHold) {
        milestone(getLogger(), "Letting ShutDown continue");
        fShutdownHold.reset();
    }
}

void SystemDeterminationManager::updateCurrentState(IMSRegistrationState state) {
    bool unchanged;
    {
        std::lock_guard lock(fMutex);
        unchanged = state.registered == fCurrent.registered && (!state.registered || state.services == fCurrent.services);
    }
    setCurrentState(state);
    IMSRegistrationState current;
    {
        std::lock_guard lock(fMutex);
        current = fCurrent;
    }
    notifyServicesOfRegistrationState(current);
    if (unchanged) return;
    updateRegistrationTimeMetric_sync();
    if (state.registered) clearPendingNotificationSms_sync();
    // The SIM toolkit's full-function proactive commands follow the registration; this device has
    // no SIM toolkit model to ask.
}

void SystemDeterminationManager::setCurrentState(const IMSRegistrationState& state) {
    std::string snapshot, lastSnapshot;
    {
        std::lock_guard lock(fMutex);
        fCurrent.dataMode = state.dataMode;
        fCurrent.registered = state.registered;
        fCurrent.services = state.services;
        snapshot = formatStateSnapshot(fCurrent);
        if (state.registered) {
            fLastRegistered.dataMode = state.dataMode;
            fLastRegistered.registered = true;
            fLastRegistered.services = state.services;
            lastSnapshot = formatStateSnapshot(fLastRegistered);
        }
    }
    updateRegistrationCache_sync();
    // A registered IMS connection is kept a while after its last user leaves.
    if (QRMRadioModule* radio = getRadioModule())
        if (auto data = std::dynamic_pointer_cast<DataServiceController>(radio->getDataService()))
            data->setConnectionDeactivateDelay(kDataConnectionIM, state.registered);
    const auto& log = getLogger();
    milestone(log, snapshot);
    if (state.registered) {
        log.log(fku::level::kInfo, "UE is Registered for {} on {}", servicesName(state.services),
                fOnIWLAN ? "iWLAN" : getDataModeName(state.dataMode));
        log.write(fku::level::kInfo, lastSnapshot);
        fRegistrationFailureTimer.cancel();
    } else {
        log.write(fku::level::kInfo, "UE is not Registered");
    }
}

void SystemDeterminationManager::notifyServicesOfRegistrationState(const IMSRegistrationState& state) {
    bool same;
    {
        std::lock_guard lock(fMutex);
        same = state.registered == fNotified.registered && (!state.registered || state.services == fNotified.services);
    }
    if (same) {
        getLogger().log(fku::level::kInfo,
                        "SystemDeterminationManager::notifyServicesOfRegistrationState previous state same as current, "
                        "isWifi: {}",
                        fOnIWLAN);
        return;
    }
    std::string snapshot;
    {
        std::lock_guard lock(fMutex);
        fNotified.dataMode = state.dataMode;
        fNotified.registered = state.registered;
        fNotified.services = state.services;
        fNotified.wifiContext = fOnIWLAN;
        fNotified.transport = fOnIWLAN ? kIMSTransportWifi : kIMSTransportCellular;
        snapshot = formatStateSnapshot(fNotified);
    }
    updateRegistrationCache_sync();
    getLogger().write(fku::level::kInfo, snapshot);
    auto state181 = qpc_dictionary_create();
    namespace tel = kestros::telephony;
    qpc_dictionary_set_bool(state181, tel::kFNKIMSIsConnectionUp, state.registered);
    qpc_dictionary_set_string(state181, tel::kFNKIMSConnectionType,
                              fOnIWLAN ? tel::kFNKIMSConnectionTypeWifi : tel::kFNKIMSConnectionTypeCellular);
    qpc_dictionary_set_string(state181, tel::kFNKIMSTransportType,
                              fOnIWLAN ? tel::kFNKIMSTransportTypeWiFi : tel::kFNKIMSTransportTypeCellular);
    sdSendClientEvent(kFNKEventIMSConnectionChanged, state181);
    event::ims::registrationStateChanged.fire(state.registered, state.services, fOnIWLAN);
    publishRegistrationState_sync();
}

void SystemDeterminationManager::publishRegistrationState_sync() {
    IMSRegistrationState notified;
    {
        std::lock_guard lock(fMutex);
        notified = fNotified;
    }
    auto rest = qpc_dictionary_create();
    qpc_dictionary_set_bool(rest, "registered", notified.registered);
    qpc_dictionary_set_uint64(rest, "serviceMask", notified.services);
    qpc_dictionary_set_bool(rest, "isOnWifi", fOnIWLAN);
    if (fModule.isConnected()) fModule.setProperty("/tvn/props/ims_registration_state", rest);
}

void SystemDeterminationManager::registerForClientEvents() {
    if (!fClient || fRegisteredForClientEvents) return;
    getLogger().write(fku::level::kInfo, "Registering for telephony events");
    // Whatever the agent kept from an earlier client of ours is not this one's.
    IMSClientResetState(fClient);
    std::weak_ptr<SystemDeterminationManager> weak = getWeakSelf();
    for (int32_t e : {kIMSEventRegistrationActive, kIMSEventRegistrationTerminated, kIMSEventRegistrationError,
                      kIMSEventAuthenticate, kIMSEventRegistrationModeNormal, kIMSEventPDNResetRequested})
        IMSClientRegisterForNotification(fClient, e, true, [weak](int32_t event, const qpc_object_t& dict) {
            if (auto self = weak.lock()) self->handleClientEvent_sync(event, dict);
        });
    fRegisteredForClientEvents = true;
}

void SystemDeterminationManager::handleClientEvent_sync(int32_t event, const qpc_object_t& dict) {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "Event from Telephony: {}", IMSClientEventToString(event));
    switch (event) {
        case kIMSEventDaemonCrashed: handleDaemonCrashed(); break;
        case kIMSEventDaemonReady: handleDaemonReady(); break;
        case kIMSEventClientRegistered: getLogger().write(fku::level::kInfo, "Telephony's client is ready"); break;
        case kIMSEventRegistrationActive: handleRegistrationActive(dict); break;
        case kIMSEventRegistrationTerminated:
        case kIMSEventRegistrationError: handleRegistrationTerminated(dict); break;
        case kIMSEventRegistrationModeNormal:
            getLogger().write(fku::level::kInfo, "handleRegistrationModeNormal");
            if (!(fRegMask & (1u << kRegMaskAllowed))) {
                setRegMaskBit_sync(kRegMaskAllowed, true);
                OnRegMaskUp();
            }
            break;
        case kIMSEventAuthenticate:
            if (fClient) fAuthenticationManager.handleAuthChallenge(fClient, dict, fIsimInfo.isUsable());
            break;
        case kIMSEventPDNResetRequested:
            getLogger().write(fku::level::kInfo, "handlePdnResetRequest");
            initiateImsBringDown(true, std::nullopt);
            break;
        default: break;
    }
}

void SystemDeterminationManager::handleDaemonCrashed() {
    getLogger().write(fku::level::kInfo, "Telephony daemon crashed");
    event::ims::daemonCrashed.fire();
    letShutdownContinue();
    setRegMaskBit_sync(kRegMaskDaemon, false);
    OnRegMaskDown();
}

void SystemDeterminationManager::handleDaemonReady() {
    getLogger().write(fku::level::kInfo, "Telephony daemon is ready");
    // A restarted agent knows nothing of the logging state, the TTY mode or the XCAP configuration.
    if (fClient) IMSClientSetLoggingEnabled(fClient, fImsLoggingEnabled);
    event::ims::daemonReady.fire();
    event::ims::clientReady.fire();
    registerForClientEvents();
    setRegMaskBit_sync(kRegMaskDaemon, true);
    OnRegMaskUp();
    sendXcapConfigIfReady_sync();
    setTTYModeForAgent_sync(fTTYMode);
}

void SystemDeterminationManager::handleRegistrationActive(const qpc_object_t& dict) {
    const int64_t agent = dict ? qpc_dictionary_get_int64(dict, "kRegServicesMask") : 0;
    const uint64_t services = fromAgentServices(agent);
    getLogger().log(fku::level::kInfo, "handleRegistrationActive: Service Masks - {}", servicesName(services));
    IMSRegistrationState attempted;
    {
        std::lock_guard lock(fMutex);
        attempted = fAttempted;
    }
    if (!attempted.registered || (services & ~attempted.services)) {
        IMSRegistrationState reported{"REPORTED", attempted.dataMode, services, true};
        getLogger().log(fku::level::kInfo, "handleRegistrationActive: Ignoring event due to mismatch with attempted - {} {} {}",
                        servicesName(services), formatStateSnapshot(attempted), formatStateSnapshot(reported));
        return;
    }
    IMSRegistrationState state{"Unknown", attempted.dataMode, services, true};
    updateCurrentState(state);
    IMSRegistrationState lastRegistered;
    {
        std::lock_guard lock(fMutex);
        lastRegistered = fLastRegistered;
    }
    informBaseband(IMSBasebandStatus{"Registered", lastRegistered.dataMode, lastRegistered.services});
}

void SystemDeterminationManager::handleRegistrationTerminated(const qpc_object_t& dict) {
    const auto& log = getLogger();
    const bool hasDict = dict && qpc_get_type(dict) == QPC_TYPE_DICTIONARY;
    const auto reason = static_cast<uint8_t>(hasDict ? qpc_dictionary_get_int64(dict, "kRegFailureReason") : 0);
    const int64_t retryAfter = hasDict ? qpc_dictionary_get_int64(dict, "kRegRetryAfter") : -1;
    const bool networkAware = hasDict && qpc_dictionary_get_bool(dict, "kRegNetworkAware");
    // A SIP time-out over cellular leaves packets queued in the baseband that no one will answer.
    const bool flushPackets = !fOnIWLAN && hasDict && qpc_dictionary_get_int64(dict, "kRegSipError") == 408;
    static constexpr const char* kReasons[] = {"Normal", "Service Unavailable", "Limited Access Mode", "Disabled",
                                               "Media Request TimedOut"};
    log.log(fku::level::kInfo, "handleRegistrationTerminated: Reason - {}, retryAfter = {}, networkAware = {}, flushPackets = {}",
            reason <= 4 ? kReasons[reason] : "Unknown", retryAfter, networkAware, flushPackets);
    if (flushPackets) event::global::dropIMSPackets.fire();
    if (networkAware) {
        clearPendingNotificationSms_sync();
    } else if (isNotificationSmsApplicable_sync() && !fEcbm) {
        log.write(fku::level::kInfo, "handleRegistrationTerminated: Pending Notification SMS");
        fNotificationSmsPending = true;
        if (fNotificationSmsDataModes.count(fLastRegisteredNetwork.dataMode)) startNotificationSmsHysteresis_sync();
    }
    DataMode mode;
    {
        std::lock_guard lock(fMutex);
        mode = fAttempted.dataMode;
        fAttempted.registered = false;
        fAttempted.services = 0;
    }
    updateCurrentState(IMSRegistrationState{"Unknown", mode});
    switch (reason) {
        case 0:
        case 1: informBaseband(IMSBasebandStatus{"Unknown", mode, 0}); break;
        case 2:
            log.write(fku::level::kInfo, "initiate LimitedAccess mode registration");
            sendLimitedAccessRegistration();
            break;
        case 3:
            if (fRegMask & (1u << kRegMaskAllowed)) {
                setRegMaskBit_sync(kRegMaskAllowed, false);
                initiateImsBringDown(true, std::nullopt);
                OnRegMaskDown();
            }
            break;
        case 4:
            informBaseband(IMSBasebandStatus{"Unknown", mode, 0});
            if (QRMRadioModule* radio = getRadioModule()) radio->reset("Resetting baseband due to Media QMI requests timing out");
            break;
        case 5:
            fFeature.vowifiBlockedInCountry = true;
            evaluateFeatureState_sync();
            fDisabledCountry = fCountryCode;
            log.write(fku::level::kInfo, "No WiFi support in country of origination");
            log.log(fku::level::kInfo, "fDisabledCountry set to {}", fDisabledCountry);
            break;
        default: break;
    }
    if (std::exchange(fFeatureChangePending, false)) fireImsFeatureChanged_sync();
    if (fDeregistrationInProgress) initiateImsBringDown(true, std::nullopt);
    // Without a PDN to take down the bring-down ends here, and what waited for it may go on.
    if (!(fRegMask & (1u << kRegMaskDataContext)) && !fDeregistrationInProgress) {
        if (std::exchange(fSubscriptionChangePending, false)) event::global::ProceedWithSubscriptionChange.fire();
    }
}

void SystemDeterminationManager::watchdogCheck_sync() {
    assertOnQueue();
    if (!qualifiedToRegister_sync()) return;
    bool registered;
    {
        std::lock_guard lock(fMutex);
        registered = fCurrent.registered;
    }
    if (registered) return;
    milestone(getLogger(), "Watchdog detected that we should be registered but we are not. Attempt to Register");
    bool outstanding;
    {
        std::lock_guard lock(fMutex);
        outstanding = fAttempted.registered;
    }
    // The agent may have lost the request: it goes again rather than waiting for an answer.
    if (outstanding && !fDeregistrationInProgress && !qualifiedToBringupPDN_sync()) {
        sendRegistration();
        return;
    }
    OnRegMaskUp();
}

void SystemDeterminationManager::handleShutdown_sync(ServiceManager::Token hold) {
    assertOnQueue();
    getLogger().write(fku::level::kInfo, "We are shutting down");
    setRegMaskBit_sync(kRegMaskPower, false);
    bool registeredOrOutstanding;
    {
        std::lock_guard lock(fMutex);
        registeredOrOutstanding = fCurrent.registered || fAttempted.registered;
    }
    if (registeredOrOutstanding) initiateImsBringDown(false, std::move(hold));
}

void SystemDeterminationManager::setVoWiFiSupport(bool supported) {
    execute_weak([supported](const std::shared_ptr<SystemDeterminationManager>& self) {
        self->setVoWiFiSupport_sync(supported);
    });
}

void SystemDeterminationManager::setRelayCallingSupport(bool on, SDRegistrationIdentity identity) {
    // Wi-Fi calling support first, then the relay feature.
    execute_weak([on](const std::shared_ptr<SystemDeterminationManager>& self) { self->setVoWiFiSupport_sync(on); });
    execute_weak([on, identity = std::move(identity)](const std::shared_ptr<SystemDeterminationManager>& self) {
        self->setRelayCallingSupport_sync(on, identity);
    });
}

void SystemDeterminationManager::setRelayFeatureOnly(bool on) {
    execute_weak([on](const std::shared_ptr<SystemDeterminationManager>& self) { self->setRelayFeature_sync(on); });
}

void SystemDeterminationManager::handleWiFiCallingSwitchChange() {
    execute_weak([](const std::shared_ptr<SystemDeterminationManager>& self) {
        if (self->refreshVoLTESwitch_sync()) self->evaluateFeatureState_sync();
    });
}

void SystemDeterminationManager::bringDownIms() {
    getLogger().write(fku::level::kInfo, "bringDownIms requested");
    execute_weak([](const std::shared_ptr<SystemDeterminationManager>& self) {
        self->initiateImsBringDown(false, std::nullopt);
    });
}
