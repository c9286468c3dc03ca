// What the system determination does with the daemon's events: P-CSCF lists, QoS, calls, TTY,
// emergency callback mode, low power, airplane mode, the notification SMS and the phone number.
#include <chrono>
#include <limits>

#include "QRM/Modules/CallModule/CallInfo.h"
#include "QRM/Modules/CallModule/CallModuleEvents.h"
#include "QRM/Modules/Data/DataContextEvents.h"
#include "QRM/Modules/Data/DataEvents.h"
#include "QRM/Modules/Data/DataSubsystemEvents.h"
#include "QRM/Modules/Data/WiFiDataEvents.h"
#include "QRM/Modules/IMS/IMSConnectivityHelperWifi.h"
#include "QRM/Modules/IMS/ImsConfig.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Source/Common/QRMLog.h"
#include "QRM/Modules/Registration/CapabilitiesHandler.h"
#include "QRM/Modules/Registration/NoBBRadioEvents.h"
#include "QRM/Modules/Subscriber/SubscriberDefinitions.h"
#include "QRM/Modules/Subscriber/SubscriberEvents.h"
#include "QRM/Modules/SMS/SmsInterface.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Radio/MCCAndMNC.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/Location/FNKLocationBasedCountryDetermination.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/MTXMetrics/MetricCounters.h"
#include "Telvane/Source/TVNQpcServer/FNKEvent.h"
#include "kestros/telephony/FNKIMSConnection.h"
#include "kestros/time/Clock.h"

using namespace kestros::qpc;
using kestros::plist::Value;
namespace config = ims::config;

namespace {

// Bit 17 of a data-connection mask: the IMS connection.
constexpr uint32_t kDataConnectionIMMask = 1u << 17;
// Compared with the context type of a P-CSCF update to tell whether the list belongs to the iWLAN
// side or the cellular side.
constexpr int32_t kContextTypeIWLAN = 1;
// Bit 0 of the services mask in the registration state. A state counts as voice over IMS when it
// is registered and this bit is set: services 0x5 has voice, services 0x4 does not.
constexpr uint64_t kVoice = 1;
constexpr const char* kDeviceEventSimInserted = "kDeviceEventSimInserted";
constexpr const char* kDeviceEventAirplaneModeToggled = "kDeviceEventAirplaneModeToggled";
constexpr const char* kQOSInfoPortList = "kQOSInfoPortList";
constexpr const char* kCallTTYEnabled = "kCallTTYEnabled";

const char* enabledName(bool on) { return on ? "Enabled" : "Disabled"; }
// The start and end events carry the mode as a plain integer. Here 1 is IMS and every other value
// prints as CS, while handleVoiceCallStarted_sync acts on a CS call only when the mode is exactly
// 0.
const char* callModeName(int32_t mode) { return mode == 1 ? "IMS" : "CS"; }

// The number as the identities carry it: international numbers with their "+".
std::optional<std::string> phoneNumberText(const std::shared_ptr<QRMPhoneNumber>& number) {
    // No number object becomes an empty optional, which handlePhoneNumberAvailable_sync reads as
    // "there is no number" and answers by clearing the stored one.
    if (!number) return std::nullopt;
    return number->digitsWithInternationalPrefix();
}

}  // namespace

// Connects the manager to the daemon's events, with its own queue as the place where the handlers
// run; that is why they can assert the queue and touch most members without a lock. The lambdas
// capture a weak pointer and lock it for each event, so a connection does not keep the manager
// alive and an event that arrives after its end does nothing.
void SystemDeterminationManager::subscribeToEvents_sync() {
    assertOnQueue();
    // A second call must not connect again, or each event would be handled twice: two SMS triggers
    // for one call, two bring-downs for one low power transition.
    if (!fEventConnections.empty()) return;
    auto self = getWeakSelf().lock();
    if (!self) return;
    const auto& q = getQueue();
    auto add = [this](boost::signals2::connection c) { fEventConnections.emplace_back(c); };
    add(event::data::proxyUpdate.connect(getWeakSelf(), q, [weak = getWeakSelf()](ProxyAddressList list, uint32_t mask, int32_t type) {
        if (auto sd = weak.lock()) sd->handleProxyUpdate_sync(list.addresses, mask, type);
    }));
    // The IMS connection and the helpers report the services their settings allow.
    add(event::ims::updateImsPref.connect(getWeakSelf(), q, [weak = getWeakSelf()](uint64_t mask, bool fromDeactivation) {
        if (auto sd = weak.lock()) sd->handleImsPref_sync(mask, fromDeactivation);
    }));
    add(event::data::controlServiceOnLowPowerModeTransistion.connectMember(
        self, q, &SystemDeterminationManager::handleDataLowPowerModeTransition_sync));
    add(event::global::active.connectMember(self, q, &SystemDeterminationManager::handleCallActive_sync));
    add(event::qrmlog::globalLoggingEnabled.connect(getWeakSelf(), q, [weak = getWeakSelf()](bool on) {
        if (auto sd = weak.lock()) sd->evaluateImsLogDirectory_sync(on);
    }));
    add(event::qrmlog::qrmLoggingEnabled.connect(getWeakSelf(), q, [weak = getWeakSelf()](bool on) {
        if (auto sd = weak.lock()) sd->setImsLoggingEnabled_sync(on);
    }));
    add(event::global::dumpState.connectMember(self, q, &SystemDeterminationManager::dumpState_sync));
    add(event::global::inactive.connectMember(self, q, &SystemDeterminationManager::handleCallInactive_sync));
    // The signaling mode is narrowed to an integer because the handlers compare it with 0 for CS
    // and 1 for IMS.
    add(event::call::start.connect(getWeakSelf(), q, [weak = getWeakSelf()](callList::SignalingMode mode, int32_t type) {
        if (auto sd = weak.lock()) sd->handleVoiceCallStarted_sync(static_cast<int32_t>(mode), type);
    }));
    add(event::call::end.connect(getWeakSelf(), q, [weak = getWeakSelf()](callList::SignalingMode mode, int32_t type) {
        if (auto sd = weak.lock()) sd->handleVoiceCallEnded_sync(static_cast<int32_t>(mode), type);
    }));
    add(event::global::emergencyCallbackModeChanged.connectMember(
        self, q, &SystemDeterminationManager::handleEmergencyCallbackMode_sync));
    add(event::global::disabling.connectMember(self, q, &SystemDeterminationManager::handleRadioDisabled_sync));
    add(event::global::WiFiOffInAirplaneMode.connectMember(self, q,
                                                         &SystemDeterminationManager::handleWifiOffInAirplaneMode_sync));
    add(event::global::attemptedE911ExitOnImsDisabling.connectMember(
        self, q, &SystemDeterminationManager::handleE911ExitAttempted_sync));
    add(event::global::subscriptionChanged.connectMember(self, q,
                                                         &SystemDeterminationManager::handleSubscriptionChanged_sync));
    // The network, the technology and the flag are dropped: the handler just needs to know that
    // the serving network is new, and asks the connectivity helper for the rest.
    add(event::global::newServingNetwork.connect(getWeakSelf(), q,
                                                 [weak = getWeakSelf()](const MCCAndMNC&, RadioAccessTechnology, bool) {
                                                     if (auto sd = weak.lock()) sd->handleNewServingNetwork_sync();
                                                 }));
    add(event::data::dataWifiAvailable.connect(getWeakSelf(), q, [weak = getWeakSelf()](bool available, InterfaceNameList) {
        if (auto sd = weak.lock()) sd->handleWifiAvailable_sync(available);
    }));
    add(event::global::registeredNetworkInfo.connect(
        getWeakSelf(), q,
        [weak = getWeakSelf()](const NetworkInstance&, const std::vector<RegisteredNetworkInfoChange>& changes,
                               const RegisteredNetworkInfo& info) {
            if (auto sd = weak.lock()) sd->handleRegisteredNetworkInfo_sync(changes, info);
        }));
    add(mtx::metrics::mtxRegCollection.connectMember(self, q, &SystemDeterminationManager::collectRegistrationMetric_sync));
    add(event::subscriber::subscriberMccMncComputed.connectMember(
        self, q, &SystemDeterminationManager::subscriberMccMncComputed_sync_byValue));
    add(event::smsevents::DCNDeliveryStatus.connectMember(self, q,
                                                          &SystemDeterminationManager::handleDCNDeliveryStatus_sync));
    add(event::imsagent::serviceFailure.connectMember(self, q, &SystemDeterminationManager::handleAPServiceFailure_sync));
    add(event::imsagent::TTYModeChanged.connectMember(self, q, &SystemDeterminationManager::handleTTYModeChanged_sync));
    add(event::data::QoSEventReport.connect(getWeakSelf(), q, [weak = getWeakSelf()](const Value& report) {
        // A report that is no dictionary is the null report of the data service.
        if (auto sd = weak.lock()) sd->handleQualityOfServiceEstablished_sync(report.isDictionary() ? &report : nullptr);
    }));
    // The application ID is kept as text in fAppId, so the number is converted here; the signed
    // mask becomes unsigned for the bit test in the handler.
    add(event::data::ApplicationIDUpdate.connect(getWeakSelf(), q, [weak = getWeakSelf()](int id, int mask) {
        if (auto sd = weak.lock()) sd->handleAppIDChanged_sync(std::to_string(id), static_cast<uint32_t>(mask));
    }));
    add(event::data::RFBandTypeChanged.connectMember(self, q, &SystemDeterminationManager::handleRFBandTypeChanged_sync));
    add(event::subscriber::sim_refresh.connectMember(self, q, &SystemDeterminationManager::handleSimRefresh_sync));
    add(event::subscriber::xsim_info_ready.connectMember(self, q, &SystemDeterminationManager::handleIsimInfoAvailable_sync));
    // Two sources can deliver a phone number, this one and the CDMA one below. Both are connected,
    // and the setting UseMDNFromCSIM decides in the handlers which of them counts.
    add(event::subscriber::setting_phone_number_fetched.connect(
        getWeakSelf(), q, [weak = getWeakSelf()](std::shared_ptr<QRMPhoneNumber> number) {
            if (auto sd = weak.lock()) sd->handleMsisdnUpdate_sync(phoneNumberText(number));
        }));
    add(event::subscriber::CDMAPhoneNumberAvailable.connect(
        getWeakSelf(), q, [weak = getWeakSelf()](std::shared_ptr<QRMPhoneNumber> number) {
            if (auto sd = weak.lock()) sd->handleMdnUpdate_sync(phoneNumberText(number));
        }));
    add(event::carrier::carrier_bundle_setup.connect(
        getWeakSelf(), q, [weak = getWeakSelf()](BundleChangeType type, WirelessTechnologyList, BundleTechnologyType) {
            if (auto sd = weak.lock()) sd->handleCarrierBundleChange_sync(type);
        }));
    // A secondary device's carrier configuration is the relay account's bundle: it chooses the
    // helper and the feature as a primary device's carrier bundle would.
    add(event::carrier::drumvel_carrier_bundle_setup.connect(
        getWeakSelf(), q, [weak = getWeakSelf()](BundleChangeType type, WirelessTechnologyList, BundleTechnologyType) {
            auto sd = weak.lock();
            if (sd && getProductCapabilities().fPhoneServicesSecondary) sd->handleCarrierBundleChange_sync(type);
        }));
    add(event::carrier::operator_bundle_setup.connect(
        getWeakSelf(), q, [weak = getWeakSelf()](BundleChangeType type, WirelessTechnologyList, BundleTechnologyType) {
            if (auto sd = weak.lock()) sd->handleOperatorBundleChange_sync(type);
        }));
}

void SystemDeterminationManager::dumpState_sync() {
    assertOnQueue();
    // The state is copied under the lock and formatted after it is released, so the mutex is not
    // held while logging. The other handlers that read fCurrent or fAttempted follow the same
    // pattern: lock, copy what is needed, unlock, act.
    IMSRegistrationState current;
    {
        std::lock_guard lock(fMutex);
        current = fCurrent;
    }
    getLogger().log(fku::level::kInfo, "initialized={} currentState={}", fClientInUse ? 1 : 0, formatStateSnapshot(current));
    FNKLocationBasedCountryDetermination::instance()->dumpState();
}

// True means that a helper exists and its refresh reported success. Callers such as
// handleNewServingNetwork_sync and handleSimRefresh_sync take it as the cue to call OnRegMaskUp;
// without a helper the answer is false and they do nothing more.
bool SystemDeterminationManager::refreshConnHelper_sync() {
    auto helper = currentConnHelper_sync();
    return helper && helper->refreshConnectivity();
}

// Sends the agent a dictionary with the event's key set to true. Without a client the event is
// dropped and not kept for later.
void SystemDeterminationManager::sendDeviceEvent_sync(const char* key) {
    if (!fClient) return;
    auto info = qpc_dictionary_create();
    qpc_dictionary_set_bool(info, key, true);
    IMSClientHandleDeviceEvents(fClient, info);
}

// The kind of call and the existence of a call come from different events. handleCallInactive_sync
// clears fCurrentCallIsIms, so the next call counts as CS until handleVoiceCallStarted_sync
// reports its mode.
bool SystemDeterminationManager::isOnCSCall_sync() const { return fOnVoiceCall && !fCurrentCallIsIms; }
bool SystemDeterminationManager::isOnImsCall_sync() const { return fOnVoiceCall && fCurrentCallIsIms; }

// --- P-CSCF list and QoS ---

void SystemDeterminationManager::handleProxyUpdate_sync(const std::vector<std::string>& list,
                                                        uint32_t connectionMask, int32_t contextType) {
    assertOnQueue();
    // Updates for other data connections are ignored. A mask of 0x20001 has bit 17 set and passes;
    // a mask of 0x1 is dropped before the stored list is touched.
    if (!(connectionMask & kDataConnectionIMMask)) return;
    // An empty address is no address: it must not count as a list to register with.
    std::vector<std::string> proxies;
    for (const auto& p : list)
        if (!p.empty()) proxies.push_back(p);
    const auto& log = getLogger();
    log.log(fku::level::kInfo, "Count of Proxy address list = {}", proxies.size());
    for (const auto& p : proxies) log.log(fku::level::kInfo, "Proxy = {}", p);
    // The comparison goes by position, so the same addresses in another order are a change. An
    // unchanged list must stop here, because applying it would clear the proxy bit and reset the
    // client for nothing.
    if (proxies == fProxyList) {
        log.write(fku::level::kInfo, "Got a Proxy update but list didn't change. No action needed");
        return;
    }
    fProxyList = proxies;
    // The list and the cache are updated before the decision to defer. Whoever applies the update
    // later reads fProxyList, so if several lists arrive in the meantime the latest one is used.
    updateRegistrationCache_sync();
    bool registered;
    {
        std::lock_guard lock(fMutex);
        registered = fCurrent.registered;
    }
    // Applying a list takes a standing registration down, so it can be put off when registered.
    // Without a registration there is nothing to disturb and the list is applied at once.
    if (registered) {
        // handleCallInactive_sync picks this flag up when the call ends.
        if (fOnVoiceCall) {
            log.write(fku::level::kInfo, "Deferring Proxy update due to an active call");
            fProxyUpdatePendingCall = true;
        }
        // The list belongs to the side the connection is not on yet. With fOnIWLAN false and a
        // context type of 1 the test is false != true, so the update waits until
        // handleHandover_sync has moved the connection to that side.
        if (fOnIWLAN != (contextType == kContextTypeIWLAN)) {
            fProxyUpdatePendingContext = true;
            log.write(fku::level::kInfo, "Deferring Proxy update due to context mismatch");
        }
        // Both flags are tested, not just the one set above: a flag left by an earlier update
        // still holds this one back, and the update runs once the last reason to wait is gone.
        if (fProxyUpdatePendingCall || fProxyUpdatePendingContext) return;
    }
    applyProxyUpdate_sync();
}

void SystemDeterminationManager::applyProxyUpdate_sync() {
    assertOnQueue();
    getLogger().write(fku::level::kInfo, "Handle proxy update");
    // The bit has to go down before it goes up again. If it simply stayed set, the mask would show
    // no change and the existing registration would continue with the old addresses.
    if (fRegMask & (1u << kRegMaskProxy)) {
        // Resets the client, so the next registration uses the new list.
        setRegMaskBit_sync(kRegMaskProxy, false);
        OnRegMaskDown();
    }
    // Without a network list the ISIM's own P-CSCF addresses still serve, unless it is ignored.
    if (fProxyList.empty() && (isIsimIgnored_sync() || fIsimInfo.proxies.empty())) return;
    // Reached with at least one usable address, from the network or from the ISIM. On the early
    // return above the proxy bit is left clear.
    setRegMaskBit_sync(kRegMaskProxy, true);
    OnRegMaskUp();
}

// Looks through the granted receive flows of a QoS report for guaranteed QoS and tells the agent,
// together with the UDP destination ports it covers. A malformed flow or filter is traced and
// skipped, so it does not spoil the others. For example, a flow with QCI 1 and port 50000 next to
// a flow with QCI 9 and port 50002 gives a report with the port list [50000].
void SystemDeterminationManager::handleQualityOfServiceEstablished_sync(const Value* report) {
    assertOnQueue();
    const auto& log = getLogger();
    constexpr const char* p = "handleQualityOfServiceEstablished: ";
    if (!report || !report->isDictionary()) {
        log.log(fku::level::kError, "{}got NULL report", p);
        return;
    }
    const Value* mask = report->get("ConnectionMask");
    if (!mask || !mask->isNumber()) {
        log.log(fku::level::kTrace, "{}no connectionMask, 5wi:", p);
        return;
    }
    // The report is for the agent alone, so without a client there is no point in reading the
    // flows.
    if (!fClient) return;
    const Value* flows = report->get("Flows");
    if (!flows || !flows->isArray()) {
        log.log(fku::level::kTrace, "{}no Flows Array", p);
        return;
    }
    if (flows->size() == 0) {
        log.log(fku::level::kTrace, "{}no Flows in the array", p);
        return;
    }
    bool guaranteed = false;
    auto ports = qpc_array_create();
    size_t portCount = 0;
    for (size_t i = 0; i < flows->size(); ++i) {
        const Value* flow = flows->get(i);
        const Value* granted = flow ? flow->get("RxFlowGranted") : nullptr;
        if (!granted || !granted->isDictionary()) {
            log.log(fku::level::kTrace, "{}no RxFlowGranted dictionary at index {}", p, i);
            continue;
        }
        const Value* qci = granted->get("LTEQoSClassIdentifier");
        if (!qci || !qci->isDictionary()) {
            log.log(fku::level::kTrace, "{}no LTEQoSClassIdentifier dictionary at index {}", p, i);
            continue;
        }
        const Value* number = qci->get("LTEQCI");
        if (!number || !number->isNumber()) {
            log.log(fku::level::kTrace, "{}no LTEQCI number at index {}", p, i);
            continue;
        }
        // QCI 1 is the LTE class for conversational voice with a guaranteed bit rate. Flows of
        // another class do not count, and their ports are not collected.
        if (number->asInt64() != 1) {
            log.log(fku::level::kTrace, "{}LTEQCI number is {} we need it to be QCI 1 for guaranteed QoS", p,
                    number->asInt64());
            continue;
        }
        // Set before the filters are read: a QCI 1 flow proves the guarantee even when it names no
        // port. In that case the agent is still told, just without ports.
        guaranteed = true;
        const Value* filters = granted->get("RxFilter");
        if (!filters) {
            log.log(fku::level::kTrace, "{}no RxFilter(s) in the dictionary at index {}", p, i);
            continue;
        }
        if (!filters->isArray() || filters->size() == 0) {
            log.log(fku::level::kTrace, "{}no RxFilter(s) in the array", p);
            continue;
        }
        for (size_t f = 0; f < filters->size(); ++f) {
            const Value* filter = filters->get(f);
            if (!filter || !filter->isDictionary()) {
                log.log(fku::level::kTrace, "{}no RxFilter(s) at index {}", p, f);
                continue;
            }
            const Value* udp = filter->get("IpFilterUdpDestinationPort");
            if (!udp || !udp->isDictionary()) {
                log.log(fku::level::kTrace, "{}no IpFilterUdpDestinationPort dict for RxFilter at index {}", p, f);
                continue;
            }
            const Value* port = udp->get("Port");
            if (!port || !port->isNumber()) {
                log.log(fku::level::kTrace, "{}no Port in IpFilterUdpDestinationPort for RxFilter at index {}", p, f);
                continue;
            }
            qpc_array_append_value(ports, qpc_int64_create(port->asInt64()));
            ++portCount;
        }
    }
    // No QCI 1 flow was found, so the agent hears nothing; there is no report of a missing
    // guarantee.
    if (!guaranteed) return;
    auto info = qpc_dictionary_create();
    // The key is left out when no port was found, so the receiver sees no list instead of an empty
    // one.
    if (portCount) qpc_dictionary_set_value(info, kQOSInfoPortList, ports);
    log.log(fku::level::kDebug, "{}reporting QoS to Telephony", p);
    IMSClientQualityOfServiceEstablished(fClient, info);
}

// --- Calls, TTY and emergency ---

void SystemDeterminationManager::handleCallActive_sync() {
    assertOnQueue();
    fOnVoiceCall = true;
    getLogger().write(fku::level::kInfo, "UE is on a voice call");
}

// The end of all calls is where work put off during a call is caught up: the TTY decision, a
// waiting P-CSCF list, the registration bit withheld during a CS call, and the switch of the
// services to CS. The order matters, since the later steps rely on the call flags being cleared
// first.
void SystemDeterminationManager::handleCallInactive_sync() {
    assertOnQueue();
    const auto& log = getLogger();
    fOnVoiceCall = false;
    fCurrentCallIsIms = false;
    log.write(fku::level::kInfo, "UE is not on a voice call");
    // evaluateTTYMode_sync ignores changes during an IMS call, so the stored mode is evaluated
    // again now. Both call flags have to be false by this point, or it would be ignored once more.
    evaluateTTYMode_sync(fTTYMode);
    // The call flag is cleared in any case. If the list also waits for a hand-over, it is not
    // applied here; handleHandover_sync then finds the call flag gone and applies it.
    if (std::exchange(fProxyUpdatePendingCall, false) && !fProxyUpdatePendingContext) applyProxyUpdate_sync();
    // The bit is cleared by handleVoiceCallStarted_sync for a CS call on iWLAN and by
    // handleHandover_sync for a move to iWLAN during a CS call. The test keeps OnRegMaskUp from
    // running after calls that never cleared it.
    if (!(fRegMask & (1u << kRegMaskAllowedWhileOnCSCall))) {
        log.write(fku::level::kInfo, "All calls ended. Hence, set the Mask");
        setRegMaskBit_sync(kRegMaskAllowedWhileOnCSCall, true);
        OnRegMaskUp();
    }
    bool voice;
    {
        std::lock_guard lock(fMutex);
        voice = fCurrent.registered && (fCurrent.services & kVoice);
    }
    // Voice is still registered on paper, but the connection was lost during the call. The
    // services are told of a state with an unknown reason and data mode -1, so the next call does
    // not try IMS.
    if (voice && !(fRegMask & (1u << kRegMaskConnectivity))) {
        log.write(fku::level::kInfo,
                  "handleCallInactive_sync: Switching transports to CS immediately as connection is unavailable ");
        notifyServicesOfRegistrationState(IMSRegistrationState{"Unknown", static_cast<DataMode>(-1)});
    }
}

// Tells the services to use CS when the connection is unavailable. During a call it does nothing:
// handleCallInactive_sync makes the same announcement at the end of the call if connectivity is
// still missing.
void SystemDeterminationManager::checkAndSwitchToCSCallMode_sync() {
    assertOnQueue();
    bool voice;
    {
        std::lock_guard lock(fMutex);
        voice = fCurrent.registered && (fCurrent.services & kVoice);
    }
    if (!voice || fOnVoiceCall) return;
    getLogger().write(fku::level::kInfo,
                      "checkAndSwitchToCSCallMode: Switching transports to CS immediately as connection is unavailable ");
    notifyServicesOfRegistrationState(IMSRegistrationState{"Unknown", static_cast<DataMode>(-1)});
}

void SystemDeterminationManager::handleVoiceCallStarted_sync(int32_t mode, int32_t type) {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "Voice Call started. Mode: {}, Type: {}", callModeName(mode),
                    toString(static_cast<PhoneNumberType>(type)));
    // Stored before the return for emergency callback mode, so that isOnImsCall_sync and
    // isOnCSCall_sync are right for calls made in that mode too.
    fCurrentCallIsIms = mode == 1;
    // In emergency callback mode a new call neither sends a notification SMS nor takes the
    // registration down.
    if (fEcbm) return;
    const bool cs = mode == 0;
    // A CS call made while voice is registered over IMS can call for a notification SMS. The type
    // of number decides when: a WPS call sends it at once, a normal call waits for the hysteresis
    // timer, and an emergency call sends one now and a second one when emergency callback mode
    // ends.
    if (cs && isNotificationSmsApplicable_sync()) {
        if (type == kPhoneNumberWPS) {
            sendNotificationSms_sync(0, 0);
        } else if (type == kPhoneNumberNormal) {
            // The flag is set as well as the timer, because handleDataModeChanged_sync uses it to
            // start the timer again if the data mode changes while the SMS is still due.
            fNotificationSmsPending = true;
            startNotificationSmsHysteresis_sync();
        } else if (type == kPhoneNumberEmergency || type == kPhoneNumberEmergencyTest) {
            // This flag outlives the send on the next line: clearing the pending SMS there touches
            // fNotificationSmsPending and the timer, but not this one.
            // handleEmergencyCallbackMode_sync uses it up.
            fEmergencyCallEndSmsPending = true;
            sendNotificationSms_sync(0, 16);
        }
    }
    // On iWLAN the registration is taken down for the length of the CS call, and the cleared bit
    // records that until handleCallInactive_sync sets it again.
    if (cs && fOnIWLAN) {
        bool registeredOrOutstanding;
        {
            std::lock_guard lock(fMutex);
            // An attempt still under way counts too, otherwise it could complete in the middle of
            // the CS call.
            registeredOrOutstanding = fCurrent.registered || fAttempted.registered;
        }
        if (registeredOrOutstanding) sendDeregistration();
        setRegMaskBit_sync(kRegMaskAllowedWhileOnCSCall, false);
    }
}

void SystemDeterminationManager::handleVoiceCallEnded_sync(int32_t mode, int32_t type) {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "Voice Call ended. Mode: {}, Type: {}", callModeName(mode),
                    toString(static_cast<PhoneNumberType>(type)));
}

// Leaving the mode sends the second SMS of an emergency call. The exchange runs only when the mode
// goes off, so entering it leaves the flag alone, and a repeated "off" does not send the SMS
// twice.
void SystemDeterminationManager::handleEmergencyCallbackMode_sync(bool on) {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "ECBM - {}", enabledName(on));
    fEcbm = on;
    if (!on && std::exchange(fEmergencyCallEndSmsPending, false)) sendNotificationSms_sync(0, 32);
}

void SystemDeterminationManager::handleTTYModeChanged_sync(bool on) {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "SystemDeterminationManager::handleTTYModeChanged_sync, TTY {}", enabledName(on));
    // Stored even when the evaluation below is ignored because of an IMS call, since
    // handleCallInactive_sync evaluates this value again after the call. The agent is told of the
    // new mode at once in either case.
    fTTYMode = on;
    evaluateTTYMode_sync(on);
    setTTYModeForAgent_sync(on);
}

// Decides whether TTY allows IMS. With TTY off the bit is set; with TTY on it is set only if the
// carrier setting ttyIMSSupported is true, which is also the default. TTY on with the setting
// false clears the bit and brings IMS down.
void SystemDeterminationManager::evaluateTTYMode_sync(bool on) {
    assertOnQueue();
    const auto& log = getLogger();
    log.log(fku::level::kInfo, "SystemDeterminationManager::evaluateTTYMode, TTY {}", enabledName(on));
    if (isOnImsCall_sync()) {
        log.write(fku::level::kInfo,
                  "SystemDeterminationManager::evaluateTTYMode is being ignored since we are on an active call");
        return;
    }
    if (!on || config::readBool("Voice", "ttyIMSSupported", true)) {
        // Acts on a change of the bit alone. This runs after every call, so without the test each
        // hang-up would start another OnRegMaskUp.
        if (!(fRegMask & (1u << kRegMaskTTY))) {
            setRegMaskBit_sync(kRegMaskTTY, true);
            OnRegMaskUp();
        }
    } else if (fRegMask & (1u << kRegMaskTTY)) {
        // The bit is cleared before the bring-down begins, so the mask already shows TTY as a
        // reason against registering while IMS goes down.
        setRegMaskBit_sync(kRegMaskTTY, false);
        initiateImsBringDown(false, std::nullopt);
        OnRegMaskDown();
    }
}

// Passes the TTY mode on to the agent. Without a client the call has no effect, and the mode
// remains known through fTTYMode.
void SystemDeterminationManager::setTTYModeForAgent_sync(bool on) {
    if (!fClient) return;
    getLogger().log(fku::level::kInfo, "SystemDeterminationManager::setTTYModeForVoxlane_sync {}", enabledName(on));
    auto info = qpc_dictionary_create();
    qpc_dictionary_set_bool(info, kCallTTYEnabled, on);
    IMSSetTTYMode(fClient, info);
}

void SystemDeterminationManager::handleE911ExitAttempted_sync() {
    assertOnQueue();
    getLogger().write(fku::level::kDebug, "E911 state exit has been attempted. Proceeding to disable IMS");
    evaluateFeatureState_sync();
}

// --- Power, radio and Wi-Fi ---

void SystemDeterminationManager::handleDataLowPowerModeTransition_sync(bool lowPower) {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "handleDataLowPowerModeTransition - Low Power Mode = {}", lowPower ? 1 : 0);
    if (lowPower) {
        setRegMaskBit_sync(kRegMaskPower, false);
        initiateImsBringDown(false, std::nullopt);
    } else if (!(fRegMask & (1u << kRegMaskPower))) {
        setRegMaskBit_sync(kRegMaskPower, true);
        OnRegMaskUp();
    }
}

// Brings IMS down when the radio goes off, but only if it runs over cellular. With another
// transport, or with the connection on iWLAN, the registration does not depend on the radio and
// stays. The helper refresh and the airplane mode event for the agent follow in both cases.
void SystemDeterminationManager::handleRadioDisabled_sync() {
    assertOnQueue();
    const auto& log = getLogger();
    log.write(fku::level::kInfo, "Radio disabled");
    log.write(fku::level::kInfo, "Updating regTime  Radio disabled");
    // Time without a radio is not registration time; the next RAT counts as the first again.
    fRegTime.accounting = false;
    fRegTime.firstRat = true;
    const auto helper = currentConnHelper_sync();
    if (helper && helper->getTransport() == kIMSTransportCellular && !fOnIWLAN) {
        // Cleared before the bring-down, so that the status changes it causes are not reported to
        // the baseband.
        fBasebandUpdatesAllowed = false;
        initiateImsBringDown(false, std::nullopt);
    } else {
        log.write(fku::level::kInfo, "Do not de-register since we are not using Celluar as transport");
    }
    refreshConnHelper_sync();
    sendDeviceEvent_sync(kDeviceEventAirplaneModeToggled);
}

void SystemDeterminationManager::handleWifiOffInAirplaneMode_sync(bool off) {
    assertOnQueue();
    // Wi-Fi going off in airplane mode is treated like the radio going off; the value false needs
    // no action.
    if (off) handleRadioDisabled_sync();
}

void SystemDeterminationManager::handleWifiAvailable_sync(bool available) {
    assertOnQueue();
    // Repeated reports of the same value stop here, so the country is requested on the change to
    // available and not with each report.
    if (available == fWifiAvailable) return;
    getLogger().log(fku::level::kInfo, "handleWifiAvailable_sync : currently available={}, new value={}",
                    fWifiAvailable, available);
    fWifiAvailable = available;
    // Registering over Wi-Fi depends on the country, so the request goes out as soon as Wi-Fi
    // appears. Its result is not needed: false means that a request is already running. Losing
    // Wi-Fi only updates the stored value.
    if (available && fFeature.vowifiSupport) {
        requestCountryOfOrigination_sync();
        if (!fFeature.vowifiBlockedInCountry) OnRegMaskUp();
    }
}

// After a failure of the agent's service the client is reset, and the baseband is told a status
// with the data mode of the last registration attempt.
void SystemDeterminationManager::handleAPServiceFailure_sync() {
    assertOnQueue();
    getLogger().write(fku::level::kInfo, "handleAPServiceFailure_sync");
    resetClient();
    DataMode mode;
    {
        std::lock_guard lock(fMutex);
        mode = fAttempted.dataMode;
    }
    informBaseband(IMSBasebandStatus{"Unknown", mode, 0});
}

void SystemDeterminationManager::handleNewServingNetwork_sync() {
    assertOnQueue();
    // A new serving network starts an attempt to register only if the helper's refresh succeeds.
    if (refreshConnHelper_sync()) OnRegMaskUp();
}

// The subscription change waits for IMS to deregister under the old subscription. If nothing is
// registered there is nothing to wait for, and the go-ahead is fired at once.
void SystemDeterminationManager::handleSubscriptionChanged_sync() {
    assertOnQueue();
    getLogger().write(fku::level::kInfo, "handleSubscriptionChanged_sync: Suppress IMS status update to Baseband");
    fBasebandUpdatesAllowed = false;
    bool registered;
    {
        std::lock_guard lock(fMutex);
        registered = fCurrent.registered;
    }
    if (registered) {
        // Set before the bring-down, so the flag is already there however soon the deregistration
        // completes.
        fSubscriptionChangePending = true;
        initiateImsBringDown(false, std::nullopt);
    } else {
        event::global::ProceedWithSubscriptionChange.fire();
    }
}

void SystemDeterminationManager::handleAppIDChanged_sync(const std::string& id, uint32_t connectionMask) {
    assertOnQueue();
    // As with the P-CSCF list, application IDs of other data connections are ignored; bit 17 must
    // be set in the mask.
    if (!(connectionMask & kDataConnectionIMMask)) return;
    getLogger().log(fku::level::kInfo, "handleAppIDChanged_sync: AppID = {}", id);
    fAppId = id;
    updateRegistrationCache_sync();
}

void SystemDeterminationManager::handleRFBandTypeChanged_sync(RFBandType type) {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "handleRFBandTypeChanged_sync: Type = {}",
                    type == RFBandType::kFDD ? "FDD" : type == RFBandType::kTDD ? "TDD" : "Unknown");
    fRFBandType = type;
    updateRegistrationCache_sync();
}

// --- Hand-over ---

void SystemDeterminationManager::sendImsConnectionChanged_sync(bool up) {
    namespace tel = kestros::telephony;
    // Connection type and transport type are two separate facts: the first follows fOnIWLAN, the
    // second the data transport in fTransportType. With fOnIWLAN true and fTransportType equal to
    // kDataContextBB, the dictionary says a Wi-Fi connection over a cellular transport.
    auto dict = qpc_dictionary_create();
    qpc_dictionary_set_bool(dict, tel::kFNKIMSIsConnectionUp, up);
    qpc_dictionary_set_string(dict, tel::kFNKIMSConnectionType,
                              fOnIWLAN ? tel::kFNKIMSConnectionTypeWifi : tel::kFNKIMSConnectionTypeCellular);
    // A connection that is down has no transport, so the key is left out.
    if (up)
        qpc_dictionary_set_string(dict, tel::kFNKIMSTransportType,
                                  fTransportType != kDataContextBB ? tel::kFNKIMSTransportTypeWiFi
                                                                   : tel::kFNKIMSTransportTypeCellular);
    getLogger().log(fku::level::kInfo, "Sending notification {} with notification dictionary of up={} iwlan={}",
                    getClientEventName(kFNKEventIMSConnectionChanged), up, fOnIWLAN);
    sdSendClientEvent(kFNKEventIMSConnectionChanged, dict);
}

// Brings the recorded state in line with fOnIWLAN and then tells the others. The caller must have
// set fOnIWLAN already, as handleHandover_sync does.
void SystemDeterminationManager::transportChanged_sync() {
    {
        std::lock_guard lock(fMutex);
        fCurrent.wifiContext = fOnIWLAN;
        fCurrent.transport = fOnIWLAN ? kIMSTransportWifi : kIMSTransportCellular;
    }
    (void)refreshTransportType_sync();
    // Sent after the transport type has been refreshed, because the dictionary carries it. Whether
    // the refresh found a change does not matter here: the side has changed, so the notification
    // is due anyway.
    sendImsConnectionChanged_sync(true);
    event::ims::TransportModeChanged.fire(fOnIWLAN);
}

// Starts one country lookup at a time. True means that a new one was started, false that one is
// already pending; requestCountryForIWLAN_sync depends on the difference. The timer limits how
// long the answer is waited for.
bool SystemDeterminationManager::requestCountryOfOrigination_sync() {
    assertOnQueue();
    const auto& log = getLogger();
    if (fCountryRequestPending) {
        log.write(fku::level::kInfo, "Already requested Country Of Origination");
        return false;
    }
    log.write(fku::level::kInfo, "Requesting Country Of Origination");
    // The mobile helper's current address, without a position lookup of its own: the country is
    // wanted even where location services are off.
    FNKLocationBasedCountryDetermination::instance()->requestCivicInfoForLocation(0, 0);
    fCountryRequestPending = true;
    startCountryLookupTimer_sync();
    log.log(fku::level::kInfo, "Starting Country lookup threshold timer : {} seconds", fCountryLookupTimer.getSeconds());
    return true;
}

void SystemDeterminationManager::requestCountryForIWLAN_sync() {
    // Registration over iWLAN waits for the country of origination again.
    if (!requestCountryOfOrigination_sync()) return;
    getLogger().log(fku::level::kInfo, "requestCountryOfOrigination: fCountrySetFlag set from {} to 0",
                    fCountrySetFlag ? 1 : 0);
    // Dropped only when a new lookup has begun. If one was already pending, the early return
    // leaves the flag as it is.
    fCountrySetFlag = false;
}

// Moves the IMS connection between cellular and iWLAN. The new side is recorded and announced
// first; what follows depends on whether IMS is registered, whether a P-CSCF list was waiting for
// this side, and whether a call is on.
void SystemDeterminationManager::handleHandover_sync(bool toIWLAN) {
    assertOnQueue();
    const auto& log = getLogger();
    bool registered;
    {
        std::lock_guard lock(fMutex);
        registered = fCurrent.registered;
    }
    if (toIWLAN == fOnIWLAN) {
        log.write(fku::level::kInfo, toIWLAN ? "handleHandover: Pdp is already active on iWLAN"
                                             : "handleHandover: Pdp is already active on Cellular");
        // The same side may still have moved to another data transport underneath.
        if (refreshTransportType_sync()) {
            sendAccessNetworkInfoUpdate_sync();
            sendImsConnectionChanged_sync(true);
        }
        return;
    }
    // Must come before transportChanged_sync, which derives the recorded transport and both
    // notifications from this member.
    fOnIWLAN = toIWLAN;
    transportChanged_sync();
    // The registration stands; clients learn the transport it now rides.
    publishRegistrationState_sync();
    if (toIWLAN) {
        log.write(fku::level::kInfo, "handleHandover: Pdp is now active on iWLAN");
        // A list that arrived early for iWLAN now matches the side. The context flag is cleared
        // here even when a call still holds the list back, so that handleCallInactive_sync finds
        // the call as the last reason and applies it then.
        if (registered && std::exchange(fProxyUpdatePendingContext, false)) {
            requestCountryForIWLAN_sync();
            if (!fProxyUpdatePendingCall) applyProxyUpdate_sync();
        } else if (!registered && isOnCSCall_sync()) {
            log.write(fku::level::kInfo, "handleHandover: On a CS call. Don't initiate register");
            // Registration stays off during the CS call, and handleCallInactive_sync sets the bit
            // again and starts it afterwards.
            setRegMaskBit_sync(kRegMaskAllowedWhileOnCSCall, false);
        } else {
            requestCountryForIWLAN_sync();
        }
        return;
    }
    log.write(fku::level::kInfo, "handleHandover: Pdp is now active on Cellular");
    // Without a registration the cellular side simply starts one.
    if (!registered) {
        sendRegistration();
    } else if (!std::exchange(fProxyUpdatePendingContext, false) || fProxyUpdatePendingCall) {
        sendReRegistration();
    } else {
        applyProxyUpdate_sync();
    }
}

// --- Registered network and registration time ---

namespace {
// Integer division cuts off the fraction: 1999999999 nanoseconds are 1 second. This is wall time,
// which can be set back, so differences may be zero or negative and the users test for that before
// reporting.
int64_t nowSeconds() { return kestros::time::wallNanoseconds() / 1000000000; }
const char* changeItemName(int32_t item) {
    // The position in the table is the value of the change item, 0 to 8. The order has to follow
    // that numbering, or the log shows the wrong names.
    static constexpr const char* kNames[] = {"kRatChanged",        "kDataModeChanged",    "kRegStatusChanged",
                                             "kGsmCellChanged",    "kUmtsCellChanged",    "kTdscdmaCellChanged",
                                             "kLteCellChanged",    "k1xCellChanged",      "kEvdoCellChanged"};
    return item >= 0 && item <= 8 ? kNames[item] : "Unknown";
}
}  // namespace

// Takes in a new view of the registered network. The loop gathers what has changed and does the
// timing for status changes; the handlers run after the new network and the cache are stored, at
// most once each however many items name the same change.
void SystemDeterminationManager::handleRegisteredNetworkInfo_sync(const std::vector<RegisteredNetworkInfoChange>& changes,
                                                                  const RegisteredNetworkInfo& info) {
    assertOnQueue();
    const auto& log = getLogger();
    log.log(fku::level::kInfo, "handleRegisteredNetworkInfo_sync: RegisteredNetworkInfo = {}", toString(info));
    bool rat = false, dataMode = false, cell = false;
    for (const auto& change : changes) {
        const int32_t item = change;
        log.log(fku::level::kInfo, "handleRegisteredNetworkInfo_sync: Change Item : {}", changeItemName(item));
        rat |= item == RegisteredNetworkInfoChange::kRatChanged;
        dataMode |= item == RegisteredNetworkInfoChange::kDataModeChanged;
        // The cell items from GSM to LTE form one run of values. The EV-DO item is tested by
        // itself because the 1x item lies between and does not count as a cell change here.
        cell |= item >= RegisteredNetworkInfoChange::kGsmCellChanged && item <= RegisteredNetworkInfoChange::kLteCellChanged;
        cell |= item == RegisteredNetworkInfoChange::kEvdoCellChanged;
        if (item != RegisteredNetworkInfoChange::kRegStatusChanged) continue;
        const int64_t now = nowSeconds();
        if (info.regStatus == kRegistrationStatusRegisteredHome || info.regStatus == kRegistrationStatusRegisteredRoaming) {
            // Measured from the last status change, whatever it was. If service was lost at second
            // 1000 and the device registers at second 1042, the interval is 42; an interval of 0
            // or less is not reported.
            fRegTime.registrationInterval = now - fRegTime.lastRegistrationTime;
            fRegTime.accounting = true;
            log.log(fku::level::kInfo, "Registration interval: {} seconds", fRegTime.registrationInterval);
            // The time it took to register, described by the state it was spent in.
            if (fRegTime.registrationInterval > 0)
                mtx::metrics::MetricCounters::instance().addRegistrationDuration(
                    static_cast<uint32_t>(std::min<int64_t>(fRegTime.registrationInterval,
                                                            std::numeric_limits<uint32_t>::max())),
                    fRegTime.lastDataMode, fRegTime.lastRat, fRegTime.lastServices, fRegTime.lastRegistered ? 1 : 0,
                    fRegTime.accounting);
        } else {
            fRegTime.accounting = false;
        }
        // Updated for a loss as well as for a registration, since the loss is the start of the
        // next interval.
        fRegTime.lastRegistrationTime = now;
    }
    // Must precede the handlers below: handleDataModeChanged_sync and the time metric read the new
    // data mode from this member.
    fLastRegisteredNetwork = info;
    updateRegistrationCache_sync();
    if (rat) handleRatChanged_sync(info.rat);
    if (dataMode) handleDataModeChanged_sync(info.dataMode);
    if (cell) handleCellChanged_sync();
}

// Closes the interval spent on the old RAT and then switches to the new one.
void SystemDeterminationManager::handleRatChanged_sync(RadioAccessTechnology rat) {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "handleRatChanged_sync: RAT:{}", getRadioAccessTechnologyName(rat));
    // The first known RAT ends a stretch without any, which is not counted. With lastRat unknown
    // and firstRat true, LTE turns accounting off for the interval that ends; a later change from
    // LTE to UMTS takes the other branch and turns it on.
    if (fRegTime.firstRat && rat != kRatUnknown && fRegTime.lastRat == kRatUnknown) {
        fRegTime.accounting = false;
        fRegTime.firstRat = false;
    } else {
        fRegTime.accounting = true;
    }
    updateRegistrationTimeMetric_sync();
    // Assigned after the metric, because the time just reported was spent on the previous RAT.
    fRegTime.lastRat = rat;
    if (isOnImsCall_sync() && mtx::metrics::getMetricsServerConnection()) {
        getLogger().write(fku::level::kDebug, "MTX submit RAT change during IMS Call");
        submitNotificationSmsMetric(0, rat, false);
    }
}

void SystemDeterminationManager::handleDataModeChanged_sync(DataMode mode) {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "handleDataModeChanged_sync: {}", getDataModeName(mode));
    // A normal call's SMS is still due and the new data mode is one of the configured ones, so the
    // timer is started. If it is already armed, the start does nothing.
    if (fNotificationSmsDataModes.count(fLastRegisteredNetwork.dataMode) && fNotificationSmsPending)
        startNotificationSmsHysteresis_sync();
    updateRegistrationTimeMetric_sync();
}

// Reports the seconds since the last sample under the state saved with that sample, then saves the
// present state for the next interval. So a sample from second 100 and a call at second 130 report
// 30 seconds with the data mode and services saved at second 100.
void SystemDeterminationManager::updateRegistrationTimeMetric_sync() {
    assertOnQueue();
    const int64_t now = nowSeconds();
    // Whole seconds: anything under a second is not an interval worth reporting.
    const int64_t elapsed = now - fRegTime.lastSampleTime;
    // Returns without moving lastSampleTime, so short intervals are not lost: they add up until a
    // full second has passed.
    if (elapsed <= 0) return;
    fRegTime.lastIntervalElapsed = elapsed;
    ++fRegTime.samples;
    mtx::metrics::MetricCounters::instance().addRegistrationDuration(
        static_cast<uint32_t>(std::min<int64_t>(elapsed, std::numeric_limits<uint32_t>::max())), fRegTime.lastDataMode,
        fRegTime.lastRat, fRegTime.lastServices, fRegTime.lastRegistered ? 1 : 0, fRegTime.accounting);
    getLogger().log(fku::level::kInfo, "Registration time: {} s, data mode {}, services 0x{:x}, registered {}, RAT {}, accounting {}",
                    elapsed, getDataModeName(fRegTime.lastDataMode), fRegTime.lastServices, fRegTime.lastRegistered,
                    getRadioAccessTechnologyName(fRegTime.lastRat), fRegTime.accounting);
    {
        std::lock_guard lock(fMutex);
        fRegTime.lastServices = fCurrent.services;
        fRegTime.lastRegistered = fCurrent.registered;
    }
    // lastRat is not refreshed here with the other values; handleRatChanged_sync sets it after
    // this function has reported the old one.
    fRegTime.lastDataMode = fLastRegisteredNetwork.dataMode;
    fRegTime.lastSampleTime = now;
}

void SystemDeterminationManager::collectRegistrationMetric_sync() {
    assertOnQueue();
    // Time does not count while no RAT has been seen yet or while the device is roaming.
    fRegTime.accounting = !((fRegTime.lastRat == kRatUnknown && fRegTime.firstRat) ||
                            fLastRegisteredNetwork.regStatus == kRegistrationStatusRegisteredRoaming);
    // Closes the running interval before the submission, so that the time up to this moment is
    // part of it.
    updateRegistrationTimeMetric_sync();
    mtx::metrics::MetricCounters::instance().submitRegistrationDurationMetric();
}

void SystemDeterminationManager::resetRegistrationTimeStats_sync() {
    assertOnQueue();
    mtx::metrics::MetricCounters::instance().clearRegistrationDurations();
    fRegTime = RegistrationTimeStats{};
    // Both times have to start at the present. With any other start value the next interval would
    // reach back to it and report time that was never measured.
    fRegTime.lastSampleTime = fRegTime.lastRegistrationTime = nowSeconds();
    fRegTime.lastRat = kRatUnknown;
    fRegTime.firstRat = true;
}

// --- SIM ---

void SystemDeterminationManager::handleSimRefresh_sync(int32_t card) {
    assertOnQueue();
    const auto& log = getLogger();
    if (getProductCapabilities().fPhoneServicesSecondary) {
        log.write(fku::level::kInfo, "handleSimRefresh_sync: ignoring for secondary device");
        return;
    }
    log.log(fku::level::kInfo, "handleSimRefresh_sync: SIM refresh for card {}",
            subscriber::getSimCardName(static_cast<subscriber::SimCard>(card)));
    // Refreshes of other cards do not concern IMS.
    if (card != subscriber::kSimCardNp) return;
    // The baseband is kept out of the status changes of this bring-down, as with a disabled radio
    // or a changed subscription.
    fBasebandUpdatesAllowed = false;
    initiateImsBringDown(false, std::nullopt);
    // The agent is told of an inserted SIM only while the allowed bit is clear.
    if (!(fRegMask & (1u << kRegMaskAllowed))) sendDeviceEvent_sync(kDeviceEventSimInserted);
    if (refreshConnHelper_sync()) OnRegMaskUp();
}

void SystemDeterminationManager::subscriberMccMncComputed_sync(const std::string& mcc, const std::string& mnc) {
    assertOnQueue();
    if (getProductCapabilities().fPhoneServicesSecondary) {
        getLogger().log(fku::level::kInfo, "Ignoring subscriberMccMncComputed_sync, MCC:{}, MNC:{}", mcc, mnc);
        return;
    }
    getLogger().log(fku::level::kInfo, "subscriberMccMncComputed_sync, MCC:{}, MNC:{}", mcc, mnc);
    // The result tells whether the codes differ from the stored ones; the agent is informed only
    // in that case, while the fallback check at the end runs every time.
    const bool changed = updateSubscriberInfo_sync(mcc, mnc);
    // The codes give the USIM identities their home domain: the agent hears the new ones.
    if (changed && isUsimIdentityReady_sync() &&
        (!fIsimInfo.present || (fIsimInfo.filesValid && !fIsimInfo.isUsable()))) {
        getLogger().write(fku::level::kInfo, "subscriberMccMncComputed_sync: sending USIM ims_info_ready.");
        sendImsInfoReady_sync();
    }
    evaluateUsimFallback_sync();
}

// --- Notification SMS ---

void SystemDeterminationManager::startNotificationSmsHysteresis_sync() {
    assertOnQueue();
    // A running timer is left alone, so further triggers do not push the SMS back.
    if (fNotificationSmsHysteresisTimer.isArmed()) return;
    auto value = config::CopyIMSConfigValue({"SMS", "DCN"}, "hysteresisTimeout", Value::integer(int64_t{10}));
    // A value that is no number means no hysteresis.
    int64_t seconds = value && value->isNumber() ? value->asInt64() : 0;
    // Must come before the cast to unsigned: a configured -1 would otherwise become a wait of
    // 4294967295 seconds.
    if (seconds < 0) seconds = 0;
    getLogger().log(fku::level::kInfo, "Starting notification sms hysteresis timer [{} seconds] upon deregistration",
                    seconds);
    fNotificationSmsHysteresisTimer.start(static_cast<uint32_t>(seconds));
}

// The SMS makes sense only while voice is registered over IMS, and only for core types 3 and 4.
// Without a capabilities handler the type is taken as 4, so the SMS then counts as applicable.
bool SystemDeterminationManager::isNotificationSmsApplicable_sync() const {
    bool voice;
    {
        std::lock_guard lock(fMutex);
        voice = fCurrent.registered && (fCurrent.services & kVoice);
    }
    if (!voice) return false;
    auto capabilities = CapabilitiesHandler::instance();
    const int core = capabilities ? capabilities->getDeviceCoreType() : 4;
    return core == 3 || core == 4;
}

void SystemDeterminationManager::clearPendingNotificationSms_sync() {
    assertOnQueue();
    getLogger().write(fku::level::kInfo, "Clear pending notification sms flag");
    // Flag and timer go together. If the flag stayed set, the next data mode change could start
    // the timer again for an SMS that is already sent or no longer wanted.
    fNotificationSmsPending = false;
    if (fNotificationSmsHysteresisTimer.isArmed()) {
        fNotificationSmsHysteresisTimer.cancel();
        getLogger().write(fku::level::kInfo, "Aborting pending notification sms. Cancelling hysteresis timer");
    }
}

// Triggers the SMS and holds registration back until its delivery is reported. The domain and the
// trigger are passed through to the SMS event as given by the caller.
void SystemDeterminationManager::sendNotificationSms_sync(int32_t domain, int32_t trigger) {
    assertOnQueue();
    // First of all, so that a timer still running for an earlier call cannot send a second SMS
    // after this one.
    clearPendingNotificationSms_sync();
    const NotificationSmsRecord record{domain, trigger};
    FKU_LOG(getLogger(), fku::level::kInfo) << "Sending " << record;
    event::smsevents::triggerDCN.fire(static_cast<sms::NCNStatusSignalingType>(domain),
                                      static_cast<sms::NCNStatusCallType>(trigger));
    // handleDCNDeliveryStatus_sync sets this bit again when the delivery report arrives.
    setRegMaskBit_sync(kRegMaskDCN, false);
    resetClient();
    submitNotificationSmsMetric(1, 0, false);
}

void SystemDeterminationManager::handleDCNDeliveryStatus_sync(bool delivered) {
    assertOnQueue();
    getLogger().log(fku::level::kInfo, "handleDCNDeliveryStatus_sync: DCN delivered successfully ? {}", delivered ? 1 : 0);
    // Done for a failed delivery too: the bit waits for the outcome, not for success, so a lost
    // SMS does not keep the device from registering.
    if (!(fRegMask & (1u << kRegMaskDCN))) {
        setRegMaskBit_sync(kRegMaskDCN, true);
        OnRegMaskUp();
    }
    mtx::metrics::MetricCounters::instance().srumbAttempt().increment();
    submitNotificationSmsMetric(2, 0, delivered);
}

// One record serves three occasions, told apart by the kind: 0 for a RAT change during an IMS
// call, 1 for an SMS sent, 2 for a delivery report. The RAT is filled in for kind 0 and the
// delivery result for kind 2; elsewhere they are 0 and false. Without a metrics server the record
// is dropped.
void SystemDeterminationManager::submitNotificationSmsMetric(int32_t kind, int32_t rat, bool delivered) {
    auto connection = mtx::metrics::getMetricsServerConnection();
    if (!connection) {
        getLogger().write(fku::level::kDebug, "Sending getServerConnection failed ");
        return;
    }
    // Turns a network code into a number: "310" gives 310, an empty text gives 0, and so does a
    // text with any character that is no digit. Leading zeros are lost, so "012" and "12" are both
    // 12.
    auto toInt = [](const std::string& s) {
        int64_t v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return int64_t{0};
            v = v * 10 + (c - '0');
        }
        return v;
    };
    // The values carry no names, so their order is their meaning: kind, RAT, delivered, MCC, MNC.
    mtx::metrics::MetricRecord record;
    record.add(Value::integer(static_cast<int64_t>(kind)))
        .add(Value::integer(static_cast<int64_t>(kind == 0 ? rat : 0)))
        .add(Value(kind == 2 && delivered))
        .add(Value::integer(toInt(fIdentity.mcc)))
        .add(Value::integer(toInt(fIdentity.mnc)));
    mtx::metrics::submitMetric(std::move(record), kMetricNotificationSms);
    getLogger().write(fku::level::kDebug, "MTX_NotificationSms submission ");
}

// --- Phone number ---

void SystemDeterminationManager::handleMsisdnUpdate_sync(const std::optional<std::string>& number) {
    assertOnQueue();
    getLogger().write(fku::level::kInfo, "GSM MSISDN update");
    // The opposite test stands in handleMdnUpdate_sync, so under one setting exactly one of the
    // two sources sets the number and they cannot overwrite each other.
    if (config::readBool("SIM", "UseMDNFromCSIM", false)) return;
    handlePhoneNumberAvailable_sync(number);
}

void SystemDeterminationManager::handleMdnUpdate_sync(const std::optional<std::string>& number) {
    assertOnQueue();
    getLogger().write(fku::level::kInfo, "C2K MDN update");
    if (config::readBool("SIM", "UseMDNFromCSIM", false)) handlePhoneNumberAvailable_sync(number);
}

// Stores the number and renews what depends on it. An empty optional means that the SIM has none
// and clears a stored number. The same number again is no change, so it does not reset the client.
void SystemDeterminationManager::handlePhoneNumberAvailable_sync(const std::optional<std::string>& number) {
    assertOnQueue();
    const auto& log = getLogger();
    if (getProductCapabilities().fPhoneServicesSecondary) {
        log.write(fku::level::kInfo, "handlePhoneNumberAvailable_sync: ignoring for secondary device");
        return;
    }
    bool changed = false;
    if (number && *number != fIdentity.mdn) {
        fIdentity.mdn = *number;
        changed = true;
        // The number itself never reaches the log.
        log.log(fku::level::kInfo, "Received phone number: <redacted, {} digits>", number->size());
    } else if (!number && !fIdentity.mdn.empty()) {
        fIdentity.mdn.clear();
        changed = true;
        log.write(fku::level::kInfo, "Received no phone number: ");
    }
    if (changed) {
        // Identities built from the USIM carry the number: the agent hears the new ones.
        if (isUsimIdentityReady_sync() && (!fIsimInfo.present || (fIsimInfo.filesValid && !fIsimInfo.isUsable()))) {
            log.write(fku::level::kInfo, "handlePhoneNumberAvailable_sync: sending USIM ims_info_ready.");
            sendImsInfoReady_sync();
        }
        // After the new identities have been sent, and before the OnRegMaskUp below, which starts
        // over from the reset client.
        resetClient();
    }
    evaluateUsimFallback_sync();
    // The bit is set even when there is no number: it records that the answer has arrived, so a
    // SIM without a number does not block registration. If the bit was already set, OnRegMaskUp is
    // needed only after a change, because the client has been reset.
    if (!(fRegMask & (1u << kRegMaskMSISDNPresent))) {
        setRegMaskBit_sync(kRegMaskMSISDNPresent, true);
        OnRegMaskUp();
    } else if (changed) {
        OnRegMaskUp();
    }
}
