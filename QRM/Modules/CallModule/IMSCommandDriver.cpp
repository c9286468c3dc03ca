/*
 * Carries calls over IMS: requests from the call controller become messages to the IMS agent, and
 * the agent's events become delegate callbacks. An outgoing call passes SIM call control and the
 * civic location check before performDial builds its options and starts it. The agent's Dialing
 * event then ties its call id to the call, and callInfoById_ answers for that id until
 * Disconnected removes it. Much of the work goes through post onto the driver's queue, which is
 * where agent events are handled too. The agent must first be handed over through
 * handleClientReady; dialling and answering check isReady and give up without it.
 */
#include "QRM/Modules/CallModule/IMSCommandDriver.h"

#include "QRM/Modules/CallModule/CallAudioDriver.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "QRM/Modules/CallModule/CallAudioDriver.h"
#include "QRM/Modules/CallModule/CallModuleEvents.h"
#include "QRM/Modules/CallModule/EmergencyCallManager.h"
#include "QRM/Modules/Common/SettingsModel.h"
#include "QRM/Modules/Common/SimToolkitModel.h"
#include "QRM/Modules/Data/RoamingHandler.h"
#include "QRM/Modules/IMS/IMSAccessNetworkInfo.h"
#include "QRM/Modules/IMS/ImsConfig.h"
#include "QRM/Modules/IMS/SystemDeterminationManager.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMNotices.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Modules/Registration/RegistrationInterface.h"
#include "QRM/Source/Common/QRMStatsLog.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/IPTelephony/TelephonyPreferences.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleEvents.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Entitlements/CarrierEntitlementsController.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Localization/LocalizationHandler.h"
#include "Telvane/Source/Location/FNKLocationBasedCountryDetermination.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"

using namespace kestros::qpc;

namespace {

// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger imsLog() { return makeStaticLogger("call.CmdDriver.IMS"); }

// The IMS PDN's application id as the system determination last heard it from the data side (a
// decimal text there); 0 before it knows one or for a text that is no number.
int64_t imsApplicationId() {
    std::string text = SystemDeterminationManager::sharedInstance()->getRegistrationCache().read().networkState.applicationId;
    char* end = nullptr;
    long long id = text.empty() ? 0 : std::strtoll(text.c_str(), &end, 10);
    // end is set only when strtoll has run, so the empty text is tested first. "12" gives 12,
    // while "12x" leaves end on the x and gives 0, as does a text with no digits at all.
    return text.empty() || *end != 0 ? 0 : static_cast<int64_t>(id);
}
constexpr const char* kNotReady = "Telephony Daemon is not in a valid state to take requests";
constexpr uint16_t kNasImsCallStatus = 0xA1;
// These two are asked of hasRadioModels before the matching model is fetched from the radio
// module.
constexpr uint32_t kSupplementarySettingsModel = 0x4000;
constexpr uint32_t kSimToolkitModel = 0x10000;

// The daemon's TTY mode: no TTY device can be attached to this product.
int32_t daemonTTYMode() { return 0; }

// 255 stands for "no call id" throughout the driver. A missing value, another type and a number
// outside 0 to 255 all end there, so a bad id is not cut down to a valid one: 256 would otherwise
// become call 0.
uint8_t callIdOf(const qpc_object_t& dict) {
    auto v = qpc_dictionary_get_value(dict, "kCallId");
    if (!v || qpc_get_type(v) != QPC_TYPE_INT64) return 255;
    int64_t id = qpc_int64_get_value(v);
    return id >= 0 && id <= 255 ? static_cast<uint8_t>(id) : 255;
}

// A missing key and an empty text look the same here. Callers that must tell them apart, such as
// the caller id handling, test for the key first.
std::string textOf(const qpc_object_t& dict, const char* key) {
    const char* s = qpc_dictionary_get_string(dict, key);
    return s ? s : "";
}

// Caller numbers and names only in full on internal builds.
std::string shown(const std::string& text) {
    return IsInternalBuild() ? text : "<" + std::to_string(text.size()) + " characters>";
}

// Before the carrier settings exist this gives nothing, so callers treat that time like a bundle
// without the key and use their fallback.
std::optional<kestros::plist::Value> carrierValue(const char* domain, const char* key) {
    auto settings = getCarrierSettings();
    if (!settings) return std::nullopt;
    return settings->copyValue(domain, key, std::nullopt, false);
}

// "Voice"/"X" style bundle booleans live in the carrier domain under the section dictionary.
bool bundleBool(const char* section, const char* key, bool fallback) {
    auto v = carrierValue("com.quillon.carrier", section);
    if (!v || !v->isDictionary()) return fallback;
    const auto& item = (*v)[key];
    // A value of another type counts as missing: the string "true" gives the fallback, not true.
    return item.isBool() ? item.boolValue() : fallback;
}

// What one disconnect reason leads to: the line to log (null for none), the error stored in the
// call and the action. End reports the call as ended. The two redial actions and EmergencySession
// hand it to a silent redial and skip that report. NoLocation shows a notice and still ends the
// call.
struct ReasonRow {
    const char* reason;
    const char* log;
    int32_t error;
    enum Action { End, RedialTimeout, RedialSip, EmergencySession, NoLocation } action;
};

// Matched by exact text when a call disconnects. The search runs through the whole table, so the
// texts must be unique: of two equal ones the later row would win. A reason not listed here stores
// kNoError and ends the call without a redial.
const ReasonRow kReasons[] = {
    {"kIMSCallDisconnectionReasonNoEmergencyCallLocation",
     "Call Disconnected because emergency calls over WiFi not allowed in this location; call Id ", kNoError,
     ReasonRow::NoLocation},
    {"kCallDisconnectionReasonNetworkError", "Call Disconnected due to network error with call Id ", kNetworkFailure,
     ReasonRow::End},
    {"kCallDisconnectionReasonRemoteBusy", "Call Disconnected due to remote user busy with call Id ", kUserBusy,
     ReasonRow::End},
    {"kIMSCallDisconnectionReasonForbidden",
     "Call Disconnected due to rejection from the network (forbidden) with call Id ", kCallRejected, ReasonRow::End},
    {"kCallDisconnectionReasonMediaTimeout", "Call Disconnected due to media timeout with call Id ", kMediaTimeout,
     ReasonRow::End},
    {"kCallDisconnectionReasonMediaError", "Call Disconnected due to media error with call Id ", kMediaError,
     ReasonRow::End},
    {"kCallDisconnectionReasonMediaHeartbeatTimeout",
     "Call Disconnected due to media hold heartbeat timeout with call Id ", kMediaHoldHeartbeatTimeout, ReasonRow::End},
    {"kCallDisconnectionReasonUnknownError", "Call Disconnected due to unknown error with call Id ", kUnknownError,
     ReasonRow::End},
    {"kCallDisconnectionReasonTimeout", "Call Disconnected due to timeout, will be falling back to CS", kImsTimeout,
     ReasonRow::RedialTimeout},
    {"kCallDisconnectionReasonRequiresCSFB", "Call Disconnected due to error that requires falling back to CS",
     kImsSipError, ReasonRow::RedialSip},
    {"kCallDisconnectionReasonLocalSocketError", nullptr, kLocalSocketError, ReasonRow::End},
    {"kCallDisconnectionReasonEmergencySessionRequired", nullptr, kEmergencySessionRequired,
     ReasonRow::EmergencySession},
    {"kIMSCallDisconnectionReasonSecondaryDeviceAlreadyInUse",
     "Call Disconnected due another secondary device already on a call ", kSecondaryDeviceAlreadyInUse,
     ReasonRow::End},
    {"kIMSCallDisconnectionReasonAnsweredElsewhere",
     "Call Disconnected due to the call being answered on another device", kAnsweredElsewhere, ReasonRow::End},
    {"kIMSCallDisconnectionReasonTransferredToOtherDevice",
     "Call Disconnected due to the call being transferred to another device", kCallHandedToAnotherDevice,
     ReasonRow::End},
    {"kIMSCallDisconnectionReasonAccessBarring", "Call Disconnected due to Access barring, call Id ",
     kOperatorDeterminedBarring, ReasonRow::End},
};

}  // namespace

IMSCommandDriver::IMSCommandDriver(kestros::dispatch::QueuePtr queue, std::shared_ptr<DelegateBase> delegate)
    : CallCommandDriver(std::move(queue), "IMSCallCommandDriver"), delegate_(std::move(delegate)) {}

IMSCommandDriver::~IMSCommandDriver() = default;

std::shared_ptr<IMSCommandDriver> IMSCommandDriver::create(kestros::dispatch::QueuePtr queue,
                                                           std::shared_ptr<DelegateBase> delegate) {
    auto d = std::shared_ptr<IMSCommandDriver>(new IMSCommandDriver(std::move(queue), std::move(delegate)));
    // Posted, not called from the constructor, because initialize needs shared_from_this, which
    // works only once a shared_ptr owns the object. Until the queue gets to it there is no NAS
    // client; sendCallStatus checks for that.
    d->post([](IMSCommandDriver& self) { self.initialize(); });
    return d;
}

// Runs work later on queue_, and not at all if the driver is gone by then; while it runs, the
// locked pointer keeps the driver alive. Methods that post return before anything has been sent,
// so their failures show only in the log or through the delegate. Values the work needs must be
// captured by copy, since the caller's references may be dead when it runs.
void IMSCommandDriver::post(std::function<void(IMSCommandDriver&)> work) {
    std::weak_ptr<CallCommandDriver> weak = weak_from_this();
    queue_->async([weak, work = std::move(work)] {
        if (auto self = weak.lock()) work(static_cast<IMSCommandDriver&>(*self));
    });
}

void IMSCommandDriver::initialize() {
    // Used by sendCallStatus alone. The handlers are set before start so that the first change of
    // state is already logged.
    nas_ = kestros::qmi::Client::create("CallModule: NAS Service", 3, queue_, "voice");
    nas_->setStartedHandler([] { imsLog().write(fku::level::kDebug, "Nas QMI Client started"); });
    nas_->setStoppedHandler([] { imsLog().write(fku::level::kDebug, "Nas QMI Client stopped"); });
    nas_->setServerErrorHandler([](int32_t) { imsLog().write(fku::level::kError, "Nas QMI Client server error!"); });
    nas_->start();
    fillUpDefaultCallCapabilities();
    // Slots track this driver: none runs once it is gone.
    std::weak_ptr<IMSCommandDriver> self = std::static_pointer_cast<IMSCommandDriver>(shared_from_this());
    event::global::E911StateExitCompleted.connect(self, queue_, [self] {
        if (auto d = self.lock()) d->handleEmergencyStateExitCompleted();
    });
    // A secondary device's carrier configuration is the relay account's bundle.
    auto& bundleSetup = getProductCapabilities().fPhoneServicesSecondary ? event::carrier::drumvel_carrier_bundle_setup
                                                                         : event::carrier::carrier_bundle_setup;
    bundleSetup.connect(self, queue_, [self](BundleChangeType type, WirelessTechnologyList, BundleTechnologyType) {
        if (auto d = self.lock()) d->handleCarrierBundleSetup_sync(type);
    });
    // Resumes the short-code calls that checkCivicLocationAndDial has parked until an address is
    // known.
    event::global::civicStateAvailable.connect(self, queue_, [self] {
        if (auto d = self.lock()) d->handleCivicInfoUpdate();
    });
}

// Writes the whole set of defaults over whatever was there, kAmbiguousMultiPartyKey included.
// Merging is the one value that depends on the carrier: it needs a ConferenceCalling section with
// a non-empty conferenceServer. It is therefore run again after a bundle change. It tells nobody:
// start and handleCarrierBundleSetup_sync call handleCapabilitiesChanged themselves afterwards.
void IMSCommandDriver::fillUpDefaultCallCapabilities() {
    imsLog().write(fku::level::kInfo, "IMSCallCommandDriver::fillUpDefaultCallCapabilities");
    bool mergeable = false;
    if (auto v = carrierValue("com.quillon.carrier", "ConferenceCalling"); v && v->isDictionary()) {
        const auto& server = (*v)["conferenceServer"];
        mergeable = server.isString() && !server.stringValue().empty();
    }
    using K = CapabilityKey;
    setCapability(K::kMaxSupportedCallCountKey, 6);
    setCapability(K::kMaxMultiPartyCallCountKey, 5);
    setCapability(K::kSwappableKey, 1);
    setCapability(K::kMergeableKey, mergeable ? 1 : 0);
    setCapability(K::kAmbiguousMultiPartyKey, 0);
    setCapability(K::kAmbiguousCallListKey, 0);
    setCapability(K::kAddCallAllowedKey, 1);
    setCapability(K::kHoldAllowedKey, 1);
    setCapability(K::kEndToneInProgressKey, 0);
    setCapability(K::kEndAndAnswerAllowedKey, 1);
    setCapability(K::kIsConferenceSideBarBlockedKey, 1);
    setCapability(K::kVoicePrivacyKey, 0);
    setCapability(K::kSendDTMFInBursts, 0);
}

void IMSCommandDriver::handleEmergencyStateExitCompleted() {
    imsLog().write(fku::level::kInfo, "VoLTE E911EmergencyMode Exited!");
    delegate_->handleEmergencyModeExited(false);
}

void IMSCommandDriver::handleCarrierBundleSetup_sync(BundleChangeType type) {
    imsLog().write(fku::level::kInfo, "handleCarrierBundleSetup_sync");
    // These types return before the refill, so the capabilities from the last accepted bundle stay
    // in force and the delegate is not disturbed.
    if (type == BundleChangeType::kBundleChangeTypeUnknown || type == BundleChangeType::kBundleChangeTypeNoChange ||
        type == BundleChangeType::kBundleChangeTypeSetupError) {
        imsLog().log(fku::level::kInfo, "Ignoring {}", getBundleChangeTypeName(type));
        return;
    }
    fillUpDefaultCallCapabilities();
    delegate_->handleCapabilitiesChanged();
}

void IMSCommandDriver::start() {
    post([](IMSCommandDriver& self) {
        self.fillUpDefaultCallCapabilities();
        self.delegate_->handleCapabilitiesChanged();
    });
}

void IMSCommandDriver::handleClientReady(AgentPtr agent) {
    imsLog().write(fku::level::kInfo, "Client is now ready to be used. Registering for call status change notification");
    agent_ = std::move(agent);
    // A null agent is still stored, which lets go of the earlier one, but there is nothing to
    // register with.
    if (!agent_) return;
    std::weak_ptr<CallCommandDriver> weak = weak_from_this();
    // The driver owns the agent client and the client may keep this callback, so the driver is
    // captured weakly to avoid a cycle.
    auto callback = [weak](int32_t event, const qpc_object_t& dict) {
        auto self = weak.lock();
        if (!self) {
            imsLog().write(fku::level::kError,
                           "No instance to call the controller. Cannot process IMSClientEvent. Returning.");
            return;
        }
        // Moves the event onto queue_, whichever thread it was delivered on, so that the handlers
        // share the call maps with other posted work. The dictionary is captured by value and
        // stays alive until the work has run.
        static_cast<IMSCommandDriver&>(*self).post(
            [event, dict](IMSCommandDriver& d) { d.handleImsEvent(event, dict); });
    };
    // Readiness comes with the agent's own events here: the agent client delivers them.
    for (int32_t e : {kIMSEventCallStatusChanged, kIMSEventCallBurstDtmfSendComplete, kIMSEventIncomingUSSDData,
                      kIMSEventMediaStackSwitchComplete, kIMSEventInputFrequencyLevelUpdated,
                      kIMSEventOutputFrequencyLevelUpdated, kIMSEventExtCallStatusChanged, kIMSEventDaemonReady,
                      kIMSEventDaemonCrashed, kIMSEventClientRegistered})
        IMSClientRegisterForNotification(agent_, e, true, callback);
}

// Both kIMSEventDaemonReady and kIMSEventClientRegistered lead here, so it can run more than once.
// Each run queues enableATCommandMode, which replaces atHandler_ when the mode is on.
void IMSCommandDriver::handleDaemonReady() {
    imsLog().write(fku::level::kInfo, "IMS Daemon is now ready to be used");
    daemonReady_ = true;
    post([](IMSCommandDriver& self) { self.enableATCommandMode(); });
}

namespace {
// Passes the AT command handler's requests on to the driver. The driver owns that handler and the
// handler is given this object, so the way back is a weak pointer; a request that comes after the
// driver is gone is dropped.
class ATTarget : public ATCommandTarget {
public:
    explicit ATTarget(std::weak_ptr<CallCommandDriver> d, kestros::dispatch::QueuePtr q) : driver_(std::move(d)), queue_(std::move(q)) {}
    void dialATCommandEmergencyCall(const CallInfo& info, uint8_t bb) override {
        if (auto d = driver_.lock()) static_cast<IMSCommandDriver&>(*d).dialATCommandEmergencyCall(info, bb);
    }
    // Joins the dial path behind SIM call control: the card is not asked about these calls.
    void checkCivicLocationAndDial(const CallInfo& info, uint8_t originated, uint8_t bb) override {
        if (auto d = driver_.lock()) static_cast<IMSCommandDriver&>(*d).checkCivicLocationAndDial(info, originated, bb);
    }
    void answerATCommandCall(const CallInfo& info) override {
        if (auto d = driver_.lock()) d->answerIncomingCall(info);
    }
    void endATCommandCall(const CallInfo& info) override {
        if (auto d = driver_.lock()) d->endThisCall(info);
    }
    kestros::dispatch::QueuePtr targetQueue() const override { return queue_; }

private:
    std::weak_ptr<CallCommandDriver> driver_;
    kestros::dispatch::QueuePtr queue_;
};
}  // namespace

void IMSCommandDriver::enableATCommandMode() {
    // The IMS preference (a developer switch) wins; otherwise the carrier decides.
    if (!getTelephonyPrefBool(kEnableATCommandModeKey, false) && !bundleBool("Signaling", "enableATCommandMode", false))
        return;
    // The preference and the bundle are read only here, when the agent reports ready. A bundle
    // that changes later does not switch the mode until the next such report.
    atHandler_ = MavServiceDriver::create(std::make_shared<ATTarget>(weak_from_this(), queue_));
}

void IMSCommandDriver::dialATCommandEmergencyCall(const CallInfo& info, uint8_t basebandCallId) {
    if (!isReady()) {
        imsLog().write(fku::level::kError, "IMS daemon not ready");
        return;
    }
    // The delegate is given only the CallInfo, so the baseband id waits here.
    // buildStartCallOptions puts it into the next call started without an id of its own and then
    // sets it back to 255, which means none.
    atEmergencyBbCallId_ = basebandCallId;
    imsLog().log(fku::level::kInfo, "IMSCommandDriver::dialATCommandEmergencyCall dialing: {} bbCallId: {}",
                 shown(info.phoneNumber), basebandCallId);
    delegate_->dialNewCallForATCommands(info);
}

void IMSCommandDriver::handleDaemonCrashed() {
    daemonReady_ = false;
    // The agent's process health: whether calls were up when it went.
    if (auto metrics = mtx::metrics::getMetricsServerConnection()) {
        // Read before the cleanup is posted, since that cleanup is there to end the very calls
        // this map still lists.
        imsLog().log(fku::level::kInfo, "IMS agent crash with {} calls known", callInfoById_.size());
        mtx::metrics::MetricRecord record;
        record.add(kestros::plist::Value(!callInfoById_.empty()));
        metrics->submit(kImsAgentHealthMetric, std::move(record), metrics->currentTimestamp());
    }
    // The calls are ended first and the delegate hears of the crash second. With the work posted,
    // both happen after the event handler has returned.
    post([](IMSCommandDriver& self) {
        imsLog().write(fku::level::kInfo, "IMS Daemon crashed. Cleaning up any active calls");
        self.endAllCallsAlias();
        self.delegate_->handleDriverCrashed(self.shared_from_this());
    });
}

// Only asks for the switch. The agent reports its completion with
// kIMSEventMediaStackSwitchComplete, and it is that event which changes the sub-type of the calls.
// An emergency request names the emergency PDN's application id, or 0 when the emergency manager
// is gone; any other names the IMS PDN's.
void IMSCommandDriver::setPreferredMediaStack(bool overWifi, bool emergency) {
    if (!isReady()) return;
    int64_t appId = 0;
    if (!emergency) appId = imsApplicationId();
    else if (auto manager = emergencyManager_.lock()) appId = manager->getEmergencyAppId();
    auto info = qpc_dictionary_create();
    qpc_dictionary_set_string(info, "kPreferredMediaStackKey",
                              overWifi ? "kPreferredMediaStackAP" : "kPreferredMediaStackBaseband");
    qpc_dictionary_set_int64(info, "kRegApplicationID", appId);
    imsLog().log(fku::level::kInfo, "IMSCommandDriver setting media stack to {} with applicationId of {}",
                 overWifi ? "AP" : "BB", appId);
    if (!IMSSetPreferredMediaStack(agent_, info))
        imsLog().write(fku::level::kError, "IMSCallCommandDriver::setPreferredMediaStack failed");
}

// Only records the mode; moving the media is left to setPreferredMediaStack. While it is on,
// sendCallStatus sends nothing and prepareToDial refuses calls in TTY mode.
void IMSCommandDriver::setWifiMode(bool on) {
    if (on == wifiMode_) {
        imsLog().log(fku::level::kDebug, "IMSCommandDriver is already in {} mode", on ? "WiFi" : "LTE");
        return;
    }
    imsLog().log(fku::level::kInfo, "IMSCommandDriver switching Wifi Mode from {} to {}", wifiMode_, on);
    wifiMode_ = on;
}

// Read by fillDictWithEmergencyParams at the next emergency dial, where it picks the interface and
// the access type. Calls already up are not changed.
void IMSCommandDriver::setEmergencyOverIWLAN(bool on) {
    imsLog().log(fku::level::kInfo, "IMSCommandDriver set Emergency over iWLan on IMS APN from {} to {}",
                 emergencyOverIWLAN_, on);
    emergencyOverIWLAN_ = on;
}

bool IMSCommandDriver::notReady() const {
    if (isReady()) return false;
    imsLog().write(fku::level::kInfo, kNotReady);
    return true;
}

bool IMSCommandDriver::isReadyToDial(bool) {
    if (isReady()) return true;
    imsLog().write(fku::level::kError, "IMS daemon not ready. Cannot dial calls.");
    return false;
}

// With no query set the mode is 0, so neither the Wi-Fi refusal in prepareToDial nor the TTY
// option of a new call applies.
int32_t IMSCommandDriver::ttyMode() const { return ttyModeQuery_ ? ttyModeQuery_() : daemonTTYMode(); }

// Refuses one combination only, Wi-Fi mode together with TTY mode 1. TTY over LTE and Wi-Fi
// without TTY both go ahead.
bool IMSCommandDriver::prepareToDial(CallInfo info) {
    if (!wifiMode_ || ttyMode() != 1) return true;
    imsLog().log(fku::level::kInfo,
                 "We are in Wifi mode and TTY mode. TTY is not supported on Wifi. {} cannot dial. "
                 "IMSCommandDriver::prepareToDial returning false",
                 uuidToString(info.uuid));
    return false;
}

// Changes only numbers that start with '+', and only when the carrier's Signaling section has an
// OutgoingCallPrefix dictionary; anything else comes back as it was. With Local "1" and
// International "011", "+12025550123" becomes "12025550123", while "+442079460123" becomes
// "011442079460123". If one of the two prefixes is missing, both numbers just lose the '+'.
std::string IMSCommandDriver::applyOutgoingPrefix(const std::string& number) const {
    auto v = carrierValue("com.quillon.carrier", "Signaling");
    if (!v || !v->isDictionary()) return number;
    const auto& prefixes = (*v)["OutgoingCallPrefix"];
    if (!prefixes.isDictionary() || number.empty() || number.front() != '+') return number;
    imsLog().write(fku::level::kInfo, "Trimming \"+\" character off front of Call destination address");
    std::string rest = number.substr(1);
    auto text = [&](const char* key) {
        const auto& v = prefixes[key];
        std::string t = v.isString() ? v.stringValue() : "";
        // The bundle may write a prefix with its own '+'. The number's has already been cut, so
        // "+1" has to become "1" or the comparison below would never match.
        if (!t.empty() && t.front() == '+') t.erase(0, 1);
        return t;
    };
    std::string local = text("Local"), international = text("International");
    // Only the '+' goes unless the carrier gives both prefixes; a number already in the local
    // form keeps it, any other gets the international prefix.
    if (local.empty() || international.empty()) return rest;
    if (rest.rfind(local, 0) == 0) return rest;
    return international + rest;
}

// Gives a dictionary in every case, an empty one when the call names no audio source.
qpc_object_t IMSCommandDriver::answerOptions(const CallInfo& info) const {
    auto o = qpc_dictionary_create();
    if (!info.source.empty()) qpc_dictionary_set_string(o, "kIMSCallAudioSourceId", info.source.c_str());
    imsLog().log(fku::level::kDebug, "Set options for call {}: {}", info.callId, qpc_copy_description(o));
    return o;
}

// Collects the options common to every start request; performDial adds the emergency and
// short-code ones. It is more than a getter: it may use up atEmergencyBbCallId_, so it must run
// once per dial attempt.
qpc_object_t IMSCommandDriver::buildStartCallOptions(const CallInfo& info, uint8_t basebandCallId) {
    auto o = qpc_dictionary_create();
    // Mode 2 hides the caller's number and mode 1 shows it. Any other mode goes by the setting
    // stored from the network, and only a stored 1 adds the key; otherwise the request says
    // nothing about restriction, which is not the same as sending false.
    if (info.clirMode == 2) {
        qpc_dictionary_set_bool(o, "kCallCallingLineIdRestrictionEnabled", true);
        imsLog().write(fku::level::kInfo, "IMSCallCommandDriver::performDial : CLIR enabled");
    } else if (info.clirMode == 1) {
        qpc_dictionary_set_bool(o, "kCallCallingLineIdRestrictionEnabled", false);
        imsLog().write(fku::level::kInfo, "IMSCallCommandDriver::performDial : CLIR disabled");
    } else if (hasRadioModels(kSupplementarySettingsModel)) {
        // The network default: the restriction the user last set on the network, when the radio keeps it.
        auto* radio = getRadioModule();
        auto settings = radio ? radio->getSettingsModel() : nullptr;
        int64_t setting = 0, status = 0;
        if (settings && settings->getStoredClirSetting(setting, status) && setting == 1) {
            qpc_dictionary_set_bool(o, "kCallCallingLineIdRestrictionEnabled", true);
            imsLog().write(fku::level::kInfo, "IMSCallCommandDriver::performDial : CLIR enabled");
        }
    }
    if (ttyMode() == 1) {
        imsLog().write(fku::level::kInfo, "Starting call with TTY mode enabled");
        qpc_dictionary_set_bool(o, "kCallTTYEnabled", true);
    } else {
        imsLog().write(fku::level::kDebug, "Starting call with TTY mode disabled");
        qpc_dictionary_set_bool(o, "kCallTTYEnabled", false);
    }
    if (info.uuid) {
        imsLog().log(fku::level::kInfo, "Sending UUID:{}", uuidToString(info.uuid));
        // The agent's Dialing event brings this uuid back, and handleCallStatusChanged finds the
        // call by it. A Dialing without one is taken for a call the baseband started.
        qpc_dictionary_set_string(o, "kCallUuid", uuidToString(info.uuid).c_str());
    } else {
        imsLog().write(fku::level::kInfo, "No uuid string to send");
    }
    if (!info.source.empty()) qpc_dictionary_set_string(o, "kIMSCallAudioSourceId", info.source.c_str());
    // Logged at this point, so the baseband id and the relay flag added below are not part of the
    // line.
    imsLog().log(fku::level::kDebug, "Set options for call {}: {}", info.callId, qpc_copy_description(o));
    // Baseband ids matter only in AT command mode. The id passed in wins; failing that, the one
    // left by dialATCommandEmergencyCall is used and cleared, so that the next call does not
    // inherit it.
    if (atHandler_) {
        if (basebandCallId != 255) {
            // Goes out as a signed byte, so id 200 is sent as -56. handleCallStatusChanged casts
            // it back to uint8_t and gets 200 again.
            qpc_dictionary_set_int64(o, "kBasebandCallId", static_cast<int8_t>(basebandCallId));
        } else if (atEmergencyBbCallId_ != 255) {
            imsLog().log(fku::level::kInfo, "Dialing E911 call using ATD bbCallId: {}", atEmergencyBbCallId_);
            qpc_dictionary_set_int64(o, "kBasebandCallId", static_cast<int8_t>(atEmergencyBbCallId_));
            atEmergencyBbCallId_ = 255;
        }
    }
    qpc_dictionary_set_bool(o, "kCallRelayEnabled", info.callSourceMode == 1);
    imsLog().log(fku::level::kInfo, "Setting relay mode to {}", info.callSourceMode == 1 ? "Enabled" : "Disabled");
    return o;
}

// Off unless the bundle turns it on. While it is off, performDial sends a test emergency number as
// an ordinary call, without any emergency parameters.
bool IMSCommandDriver::testEmergencyPSAPSupported() const {
    bool supported = bundleBool("Voice", "TestEmergencyPSAPSupported", false);
    imsLog().log(fku::level::kDebug, "testEmergencyPSAPSupported: {}", supported ? "true" : "false");
    return supported;
}

// Adds what the agent needs for an emergency call to options that buildStartCallOptions has
// already filled. The network part has three cases: over iWLAN only the IMS PDN's interface is
// named; otherwise the emergency manager supplies its PDN's interface, application id and proxies;
// with neither, those keys are left out and the call still goes on. Pieces of information that
// cannot be had are skipped, because a missing detail must not stop the dial.
void IMSCommandDriver::fillDictWithEmergencyParams(const qpc_object_t& o, uint32_t emergencyCategory) const {
    auto manager = emergencyManager_.lock();
    auto sdm = SystemDeterminationManager::sharedInstance();
    if (emergencyOverIWLAN_) {
        // Over iWLAN the emergency call rides the IMS PDN: its interface, not the Wi-Fi link's.
        std::string interface;
        // The _sync getters belong on the determination's own queue, so the value is copied out
        // under sync. This method must not itself run on that queue, where sync would wait for
        // itself.
        sdm->getQueue()->sync([&] { interface = sdm->getImsNetworkInterface_sync(); });
        imsLog().log(fku::level::kInfo, "emergency network interface: {}", interface);
        qpc_dictionary_set_string(o, "kRegNetworkInterface", interface.c_str());
    } else if (manager) {
        auto pdn = manager->getEmergencyPdnInfo();
        // The ISIM's files as the system determination read them; the PCO list is the emergency PDN's.
        IsimInfo isim;
        sdm->getQueue()->sync([&] { isim = sdm->getIsimInfo_sync(); });
        ims::IsimFiles files;
        files.privateId = isim.privateIdentity;
        files.domain = isim.domain;
        files.publicIds = isim.publicIdentities;
        files.sim = isim.proxies;
        files.pco = pdn.proxies;
        qpc_dictionary_set_value(o, "kRegSimFiles", files.Serialize());
        imsLog().log(fku::level::kInfo, "emergency network interface: {}", pdn.networkInterface);
        qpc_dictionary_set_string(o, "kRegNetworkInterface", pdn.networkInterface.c_str());
        qpc_dictionary_set_int64(o, "kRegApplicationID", static_cast<int32_t>(pdn.appId));
    }
    // The access the emergency PDN rides: Wi-Fi, or the cellular network the device is camped on.
    bool overWifi = emergencyOverIWLAN_ || (manager && manager->isEmergencyPdnOverWifi());
    std::string accessType, accessInfo, imsiIdentity;
    // Access type, access information and identity are read in one block, so that they describe
    // the same moment.
    sdm->getQueue()->sync([&] {
        if (overWifi) {
            accessType = ims::access::kWifiAccessType;
            accessInfo = SystemDeterminationManager::getWifiAccessInfo();
        } else {
            accessType = sdm->getAccessNetworkType_sync();
            accessInfo = sdm->getAccessNetworkInfo_sync();
        }
        imsiIdentity = sdm->getTemporaryPublicIdentity_sync();
    });
    qpc_dictionary_set_string(o, "kRegNetworkType", accessType.c_str());
    // An empty access information is left out, whereas the access type above is sent even when
    // empty.
    if (!accessInfo.empty()) qpc_dictionary_set_string(o, "kRegNetworkInfo", accessInfo.c_str());
    imsLog().log(fku::level::kInfo, "fillDictWithEmergencyParams: Access Type = {} Access Info = {}", accessType,
                 accessInfo);
    // Home is the roaming handler's answer for subscription 0 (a device without a baseband never
    // roams); limited service is the registration model's.
    auto roaming = RoamingHandler::instance();
    // Missing helpers fall back to the ordinary case: without a roaming handler the device counts
    // as at home, and without a registration model as not in limited service.
    const bool home = !(roaming && roaming->isRoaming(0));
    auto* radio = getRadioModule();
    std::shared_ptr<RegistrationInterface> registration = radio ? radio->getRegistrationModel() : nullptr;
    const bool limitedService = registration && registration->isLteLimitedService();
    imsLog().log(fku::level::kInfo, "emergency params: isHomeCountry = {} isLimitedService = {}", home, limitedService);
    qpc_dictionary_set_bool(o, "kCallIsEmergency", true);
    qpc_dictionary_set_bool(o, "kRegIsHome", home);
    qpc_dictionary_set_bool(o, "kRegIsLimitedService", limitedService);
    qpc_dictionary_set_int64(o, "kCallEmergencyCategory", static_cast<int32_t>(emergencyCategory));
    bool primary = getProductCapabilities().fPhoneServicesPrimary;
    qpc_dictionary_set_bool(o, "kIMSRegIsPrimaryDevice", primary);
    // The emergency device id: the entitlement unique id, or a primary device's IMEI.
    if (!primary) {
        std::string id = entitlements::getController(false)->getUniqueId();
        // With no unique id the key is left out, so the agent is not handed an empty device id.
        if (!id.empty()) qpc_dictionary_set_string(o, "kRegDeviceID", id.c_str());
    } else {
        std::optional<kestros::plist::Value> equipment;
        if (auto* radio = getRadioModule()) equipment = radio->copyMobileEquipmentInfo();
        const kestros::plist::Value* imei =
            equipment && equipment->isDictionary() ? equipment->get("kFNKMobileEquipmentInfoIMEI") : nullptr;
        // A missing IMEI is logged and nothing more: the emergency call goes out without a device
        // id.
        if (imei && imei->isString()) qpc_dictionary_set_string(o, "kRegDeviceID", imei->stringValue().c_str());
        else imsLog().write(fku::level::kError, "No Mobile equipment info found");
    }
    // Lets the network identify a caller whose card gives no ISIM identities; the IMSI stays out
    // of the log on customer builds.
    imsLog().log(fku::level::kInfo, "IMSI based Identity = {}", shown(imsiIdentity));
    if (!imsiIdentity.empty()) qpc_dictionary_set_string(o, "kRegIMSIBasedIdentity", imsiIdentity.c_str());
}

// Returns nothing about the outcome. A call the card rejects comes back as handleCallEnded, one
// that cannot be started as handleDialFailed, and a started one is followed through the agent's
// events.
void IMSCommandDriver::dial(const CallInfo& info) {
    // The subscriber model that could say the card offers no call control (USIM service 30) is
    // never there on this product, so the card is always asked when the radio can ask it.
    performSimCallControlAndDial(info);
}

void IMSCommandDriver::performSimCallControlAndDial(const CallInfo& info) {
    auto* radio = getRadioModule();
    std::shared_ptr<SimToolkitModel> stk =
        radio && hasRadioModels(kSimToolkitModel) ? radio->getSimToolkitModel() : nullptr;
    if (!stk) {
        // 0 and 255 say that the baseband did not start this call and has no id for it. The ids
        // matter later, in performDial and buildStartCallOptions.
        checkCivicLocationAndDial(info, 0, 255);
        return;
    }
    std::weak_ptr<CallCommandDriver> weak = weak_from_this();
    stk->performCallControl(
        QRMPhoneNumber(info.phoneNumber, info.phoneNumberType), [weak, info](int32_t result, const QRMPhoneNumber& number) {
            auto self = weak.lock();
            if (!self) return;
            // The card's answer may come on another thread, so the rest of the dial is posted back
            // to the driver's queue with its own copies of the call and the number.
            static_cast<IMSCommandDriver&>(*self).post([info, result, number](IMSCommandDriver& d) {
                const char* name = result == SimToolkitModel::kCallControlAllowed    ? "Allowed"
                                   : result == SimToolkitModel::kCallControlRejected ? "Rejected"
                                   : result == SimToolkitModel::kCallControlModified ? "Modified"
                                                                                     : "Unknown";
                imsLog().log(fku::level::kInfo, "IMSCallCommandDriver::performSimCallControlAndDial - Result - {}", name);
                // A rejected call never reaches the agent, so no Disconnected event will come for
                // it and its end has to be reported here.
                if (result == SimToolkitModel::kCallControlRejected) {
                    d.delegate_->handleCallEnded(info, true);
                    return;
                }
                // Only Rejected stops the call. Allowed and an unknown result both dial the number
                // as it was given.
                CallInfo dialled = info;
                if (result == SimToolkitModel::kCallControlModified) {
                    imsLog().log(fku::level::kInfo,
                                 "IMSCallCommandDriver::performSimCallControlAndDial - Modified Destination Number "
                                 "from {} to {}",
                                 shown(info.phoneNumber), shown(number.getDigits()));
                    // The type is replaced along with the digits, because the location check and
                    // performDial decide by the type whether the call is an emergency. A stale
                    // type would have them judge the number the user dialled and not the one the
                    // card put in its place.
                    dialled.phoneNumber = number.getDigits();
                    dialled.phoneNumberType = number.getType();
                }
                d.checkCivicLocationAndDial(dialled, 0, 255);
            });
        });
}

// True only for a Wi-Fi call that is not an emergency and whose number is listed in
// LocalShortCodeNumbers. Emergency calls are ruled out first, so they are never parked to wait for
// an address. The comparison is on the whole text as dialled: with "211" listed, "211,5" does not
// match.
bool IMSCommandDriver::needsCivicLocation(const CallInfo& info) const {
    bool emergency = info.phoneNumberType == kPhoneNumberEmergency || info.phoneNumberType == kPhoneNumberEmergencyTest;
    bool wifi = info.callSubType == PhoneCallSubType::Wifi;
    if (emergency || !wifi) {
        imsLog().log(fku::level::kInfo, "Call does not need civic location. Emergency: {}, Wifi Call: {}",
                     emergency ? "true" : "false", wifi ? "true" : "false");
        return false;
    }
    bool listed = false;
    // The carrier bundle's IMS configuration: on a secondary device, the relay account's.
    if (auto v = ims::config::CopyIMSConfigValue({}, "LocalShortCodeNumbers", std::nullopt); v && v->isArray())
        for (size_t i = 0; i < v->size(); ++i)
            if ((*v)[i].isString() && (*v)[i].stringValue() == info.phoneNumber) listed = true;
    imsLog().log(fku::level::kInfo, "Call requires civic location info? {}", listed ? "true" : "false");
    return listed;
}

void IMSCommandDriver::checkCivicLocationAndDial(const CallInfo& info, uint8_t basebandOriginated,
                                                 uint8_t basebandCallId) {
    // The address is asked for only when the call needs it. If the request is not accepted, the
    // call is dialled straight away without a location.
    bool requested = needsCivicLocation(info) && FNKLocationBasedCountryDetermination::instance()->requestCivicInfo();
    post([info, requested, basebandOriginated, basebandCallId](IMSCommandDriver& self) {
        if (requested) {
            imsLog().write(fku::level::kInfo,
                           "Requested civic info, pending the call until we get an update w/ the location information");
            // Each short-code call waits on its own 30 s timer; a second one never replaces the first.
            const uint64_t key = self.nextShortCodeKey_++;
            std::weak_ptr<CallCommandDriver> weak = self.weak_from_this();
            auto timer = FNKTimerService::instance()->createOneShotTimer(
                "Short Code Call Timer", kestros::fku::TimeType::kUptime, std::chrono::seconds(30), self.queue_,
                [weak, key] {
                    // The timer knows its call by key alone, since the entry may already be gone
                    // when it fires.
                    if (auto d = weak.lock()) static_cast<IMSCommandDriver&>(*d).handleShortCodeTimerExpired(key);
                });
            // A parked call leaves this map by whichever comes first, the address or its timer.
            // Each of them removes the entry before dialling, so the call goes out once.
            self.shortCodeCalls_.emplace(key, PendingShortCode{info, basebandOriginated, basebandCallId, std::move(timer)});
            return;
        }
        if (info.pulledFromOtherDevice) self.pullCall(info, basebandOriginated, basebandCallId);
        else self.performDial(info, false, basebandOriginated, basebandCallId);
    });
}

void IMSCommandDriver::handleCivicInfoUpdate() {
    if (shortCodeCalls_.empty()) return;
    imsLog().write(fku::level::kInfo, "Got civic location information, continuing with call");
    // Taken out as a whole before the first dial: a timer callback already on its way then finds
    // no entry and does not start the same call a second time.
    auto pending = std::move(shortCodeCalls_);
    // A moved-from map is valid but its contents are unspecified, so it is emptied explicitly.
    shortCodeCalls_.clear();
    for (auto& [key, p] : pending) {
        p.timer.reset();
        performDial(p.info, true, p.basebandOriginated, p.basebandCallId);
    }
}

void IMSCommandDriver::handleShortCodeTimerExpired(uint64_t key) {
    auto it = shortCodeCalls_.find(key);
    // No entry means that the address came first and the call has already been dialled.
    if (it == shortCodeCalls_.end()) return;
    imsLog().write(fku::level::kInfo, "Short code timer expired, continuing with call");
    // Moved out because performDial must not work on a reference into an erased entry. The local
    // copy also holds the timer whose callback is running, so that it lives until the dial
    // returns.
    PendingShortCode p = std::move(it->second);
    shortCodeCalls_.erase(it);
    // The call goes out without an address; after the wait it is better dialled so than not at
    // all.
    performDial(p.info, false, p.basebandOriginated, p.basebandCallId);
}

size_t IMSCommandDriver::pendingShortCodeCalls() const { return shortCodeCalls_.size(); }

// Takes over a call from another device in one of two ways. If the agent has announced it as an
// external call, it is pulled by its id; otherwise the number in info is dialled as a short code.
// With neither, or when the pull cannot be sent, the delegate is told that the dial failed, since
// no agent event would report it.
void IMSCommandDriver::pullCall(const CallInfo& info, uint8_t basebandOriginated, uint8_t basebandCallId) {
    std::string id = uuidToString(info.uuid);
    // Compares texts, so the uuid as written by uuidToString must equal the agent's kExtCallId
    // letter for letter, case included.
    auto it = std::find_if(relayCalls_.begin(), relayCalls_.end(), [&](const auto& p) { return p.first == id; });
    if (it != relayCalls_.end()) {
        imsLog().write(fku::level::kInfo, "Pulling call via replaces header");
        // notReady is asked first, so without a usable agent the pull is not attempted.
        if (notReady() || !IMSPullCall(agent_, id, nullptr)) {
            imsLog().write(fku::level::kError, "Error pulling the call");
            delegate_->handleDialFailed(info.uuid);
        }
        return;
    }
    imsLog().write(fku::level::kInfo, "Pulling call via short code");
    if (!info.phoneNumber.empty()) {
        performDial(info, false, basebandOriginated, basebandCallId);
        return;
    }
    imsLog().write(fku::level::kError, "No short code found. Cannot pull this call, ending it!");
    delegate_->handleDialFailed(info.uuid);
}

// The last step of every outgoing call except one pulled by its id. It cuts and prefixes the
// number, builds the options and hands both to the agent. For "5550100,,42" the agent is sent
// "5550100", while info keeps the full text for the controller. A true result from IMSStartCall
// ends the work here, and the rest follows from the agent's events; an agent that is not ready and
// a refused start share the failure path at the end.
void IMSCommandDriver::performDial(const CallInfo& info, bool withCivicLocation, uint8_t basebandOriginated,
                                   uint8_t basebandCallId) {
    imsLog().log(fku::level::kInfo, "PerformDial number: {}, bbCall: {} {}", shown(info.phoneNumber),
                 basebandOriginated, IsInternalBuild() ? info.dump() : uuidToString(info.uuid));
    // Pause and wait characters and what follows them are never sent.
    std::string number = info.phoneNumber.substr(0, info.phoneNumber.find_first_of(",;"));
    auto options = buildStartCallOptions(info, basebandCallId);
    number = applyOutgoingPrefix(number);
    if (isReady()) {
        // Queued before the request goes out: the Dialing event of such a call carries no uuid,
        // and handleDialBBCallResponse binds it to the oldest entry. If the start fails, the entry
        // at the back is this call's own, and older ones keep waiting at the front.
        if (basebandOriginated == 1) bbDialedCalls_.push_back(info);
        // A test number is treated as an emergency only if the carrier has a test answering point
        // for it. The real emergency type needs no such permission.
        bool emergency = info.phoneNumberType == kPhoneNumberEmergency ||
                         (info.phoneNumberType == kPhoneNumberEmergencyTest && testEmergencyPSAPSupported());
        if (emergency) {
            imsLog().write(fku::level::kInfo, "Filling the optional emergency parameters");
            fillDictWithEmergencyParams(options, info.emergencyCategory);
        }
        if (withCivicLocation) {
            // The signal carries nothing: the determination keeps the last address.
            double latitude = 0, longitude = 0;
            std::string country, state, city, postalCode;
            FNKLocationBasedCountryDetermination::instance()->getCivicInfo(latitude, longitude, country, state, city,
                                                                          postalCode);
            // An empty country is taken as "no address known". Then not even the short-code flag
            // is set, and the call goes out like any other.
            if (!country.empty()) {
                imsLog().write(fku::level::kInfo, "Filling the optional short code parameters");
                qpc_dictionary_set_bool(options, "kIMSCallIsShortCode", true);
                qpc_dictionary_set_double(options, "kIMSCallLatitude", latitude);
                qpc_dictionary_set_double(options, "kIMSCallLongitude", longitude);
                qpc_dictionary_set_string(options, "kIMSCallCountry", country.c_str());
                qpc_dictionary_set_string(options, "kIMSCallState", state.c_str());
                qpc_dictionary_set_string(options, "kIMSCallCity", city.c_str());
                qpc_dictionary_set_string(options, "kIMSCallPostalCode", postalCode.c_str());
            }
        }
        if (IMSStartCall(agent_, number, options)) return;
        // Never sent: the DIALING that would bind it will not come.
        if (basebandOriginated == 1) bbDialedCalls_.pop_back();
    }
    imsLog().log(fku::level::kError, "Error dialing to number {}", shown(number));
    // Nothing else would ever end the call: report the dial as failed.
    if (info.uuid) delegate_->handleDialFailed(info.uuid);
}

// The uuid is only logged; which calls to touch is asked of the delegate when the work runs. The
// two halves are independent: a waiting call is answered even with none active, and the first
// active call is put on hold even with none waiting. A missing half is logged as an error and does
// not stop the other.
void IMSCommandDriver::answerWaitingHoldOther(const std::optional<CallUuid>& uuid) {
    imsLog().log(fku::level::kInfo, "IMSCallCommandDriver::answerWaitingHoldOther uuid:{}", uuidToString(uuid));
    post([](IMSCommandDriver& self) {
        if (self.notReady()) return;
        CallInfo waiting;
        bool hasWaiting = self.delegate_->getWaitingCall(waiting);
        auto active = self.delegate_->getActiveCalls();
        if (!hasWaiting || active.empty()) {
            imsLog().write(fku::level::kError,
                           "IMSCallCommandDriver::answerWaitingHoldOther does not have a waiting and an active call");
            imsLog().log(fku::level::kInfo, "Waiting: {} Active: {}", hasWaiting, !active.empty());
        }
        if (hasWaiting && !IMSAnswerCall(self.agent_, static_cast<uint8_t>(waiting.callId), self.answerOptions(waiting)))
            imsLog().log(fku::level::kError, "Call Answer Error = {} {}", false, uuidToString(waiting.uuid));
        if (!active.empty() && !IMSDeactivateCall(self.agent_, static_cast<uint8_t>(active.front().callId)))
            imsLog().log(fku::level::kError, "Call Hold Error = {} {}", false, uuidToString(active.front().uuid));
    });
}

// Unlike answerWaitingHoldOther, this reads the delegate's calls on the caller's thread and posts
// only the agent requests, because endedCount has to be right when it returns. The ending is
// posted ahead of the answer.
void IMSCommandDriver::answerWaitingEndActive(int& endedCount) {
    imsLog().write(fku::level::kInfo, "IMSCallCommandDriver::answerWaitingEndActive");
    if (notReady()) return;
    CallInfo waiting;
    bool hasWaiting = delegate_->getWaitingCall(waiting);
    auto active = delegate_->getActiveCalls();
    if (!hasWaiting || active.empty()) {
        imsLog().write(fku::level::kError,
                       "IMSCallCommandDriver::answerWaitingEndActive does not have a waiting and an active call");
        imsLog().log(fku::level::kInfo, "Waiting: {} Active: {}", hasWaiting, !active.empty());
    }
    // One active call is ended by its id. Two or more at once are taken to be a conference, which
    // a single request ends as a whole.
    if (active.size() == 1) {
        CallInfo one = active.front();
        post([one](IMSCommandDriver& self) {
            imsLog().log(fku::level::kInfo, "Ending single call with id: {}", one.callId);
            self.endCall(one);
        });
    } else if (active.size() > 1) {
        imsLog().write(fku::level::kInfo, "Ending conference call");
        post([active](IMSCommandDriver& self) {
            if (IMSEndConferenceCall(self.agent_, 0)) return;
            for (const auto& call : active)
                imsLog().log(fku::level::kError, "Call EndConferenceCall Error = {} {}", false, uuidToString(call.uuid));
        });
    }
    if (!active.empty() && endedCount == 0) {
        // Raised from 0 to 1 only: a conference of three counts as one, and a count the caller
        // already brought along is left alone.
        endedCount = 1;
        imsLog().log(fku::level::kInfo, "numOfActiveCallsEnded incremented to {}", endedCount);
    }
    if (hasWaiting) {
        post([waiting](IMSCommandDriver& self) {
            imsLog().log(fku::level::kInfo, "Answering waiting call {}", waiting.callId);
            if (!IMSAnswerCall(self.agent_, static_cast<uint8_t>(waiting.callId), self.answerOptions(waiting)))
                imsLog().log(fku::level::kError, "Call Answer Error = {} {}", false, uuidToString(waiting.uuid));
        });
    }
}

void IMSCommandDriver::answerIncomingCall(const CallInfo& info) {
    post([info](IMSCommandDriver& self) {
        imsLog().log(fku::level::kInfo, "IMSCallCommandDriver::answerIncomingCall number: {}", shown(info.phoneNumber));
        if (self.notReady()) return;
        if (!IMSAnswerCall(self.agent_, static_cast<uint8_t>(info.callId), self.answerOptions(info)))
            imsLog().write(fku::level::kError, "IMSCallCommandDriver::answerIncomingCall AnswerCall failed");
    });
}

// Works as a toggle, and a held call wins. With one call active and another held, the held one is
// activated; only when none is held is the first active call put on hold. The uuid is ignored.
void IMSCommandDriver::holdUnHoldActiveCall(const std::optional<CallUuid>&) {
    post([](IMSCommandDriver& self) {
        if (self.notReady()) return;
        auto active = self.delegate_->getActiveCalls();
        auto held = self.delegate_->getHeldCalls();
        if (!held.empty()) {
            if (!IMSActivateCall(self.agent_, static_cast<uint8_t>(held.front().callId), true))
                imsLog().log(fku::level::kError, "Call Swap Error = {} {}", false, uuidToString(held.front().uuid));
        } else if (active.empty()) {
            imsLog().write(fku::level::kError, "IMSCallCommandDriver::holdUnHoldActiveCall No Active Calls to hold..");
        } else if (!IMSDeactivateCall(self.agent_, static_cast<uint8_t>(active.front().callId))) {
            imsLog().log(fku::level::kError, "Call hold Error = {} {}", false, uuidToString(active.front().uuid));
        }
    });
}

// Sends just one request, to activate the first held call; no separate hold is sent for the active
// one. With no held call there is nothing to swap and nothing is sent.
void IMSCommandDriver::swapCalls(const std::optional<CallUuid>&) {
    post([](IMSCommandDriver& self) {
        if (self.notReady()) return;
        auto held = self.delegate_->getHeldCalls();
        if (held.empty()) {
            imsLog().write(fku::level::kError,
                           "IMSCallCommandDriver::swapCalls No Active Calls to hold or held calls to resume..");
            return;
        }
        if (!IMSActivateCall(self.agent_, static_cast<uint8_t>(held.front().callId), true))
            imsLog().log(fku::level::kError, "Call Swap Error = {} {}", false, uuidToString(held.front().uuid));
    });
}

// The return value says nothing about the merge itself. Its outcome comes as a status event,
// kCallStatusMergedCalls or kCallStatusMergeCallsFailed.
void IMSCommandDriver::mergeCalls() {
    post([](IMSCommandDriver& self) {
        imsLog().write(fku::level::kInfo, "IMSCallCommandDriver::mergeCalls ");
        if (!IMSMergeCalls(self.agent_, {}))
            imsLog().write(fku::level::kError, "IMSCallCommandDriver::mergeCalls, MergeCalls failed");
    });
}

void IMSCommandDriver::sendToVoicemail(const std::optional<CallUuid>& uuid, VoicemailReason reason) {
    post([uuid, reason](IMSCommandDriver& self) {
        if (self.notReady()) return;
        CallInfo info;
        if (!self.delegate_->getCallInfo(uuid, info)) {
            imsLog().log(fku::level::kError, "IMSCallCommandDriver::sendToVoicemail, did not get call for uuid: {}",
                         uuidToString(uuid));
            return;
        }
        imsLog().log(fku::level::kInfo, "IMSCallCommandDriver::sendToVoicemail number: {} reason: {}",
                     shown(info.phoneNumber), toString(reason));
        // There is no voicemail request to the agent: the call is ended, and the end reason tells
        // why. Reasons without a case of their own go out as UserTriggered.
        ims::CallEndReason end = ims::CallEndReason::UserTriggered;
        switch (reason) {
        case VoicemailReason::DeferToSecondary: end = ims::CallEndReason::DeferToSecondaryDevice; break;
        case VoicemailReason::DoNotDisturb: end = ims::CallEndReason::DoNotDisturb; break;
        case VoicemailReason::BlockedCall: end = ims::CallEndReason::Blocked; break;
        default: break;
        }
        if (!IMSEndCallWithReason(self.agent_, static_cast<uint8_t>(info.callId), end))
            imsLog().write(fku::level::kError, "IMSCallCommandDriver::sendToVoicemail, EndCall failed");
    });
}

// Only sends the request. The call stays in callInfoById_, and the delegate is not told of its
// end, until the agent's Disconnected event arrives; a true result does not mean that the call is
// over.
bool IMSCommandDriver::endCall(const CallInfo& info) {
    imsLog().log(fku::level::kInfo, "Ending this call: {} with call id: {}", uuidToString(info.uuid), info.callId);
    bool ok = IMSEndCall(agent_, static_cast<uint8_t>(info.callId), false, false);
    if (!ok) imsLog().write(fku::level::kError, "IMSEndCall failed!");
    return ok;
}

void IMSCommandDriver::endHeldCalls() {
    post([](IMSCommandDriver& self) {
        for (const auto& held : self.delegate_->getHeldCalls()) {
            imsLog().log(fku::level::kInfo, "Ending held call with number: {} {}", shown(held.phoneNumber),
                         uuidToString(held.uuid));
            self.endCall(held);
        }
    });
}

void IMSCommandDriver::endThisCall(const CallInfo& info) {
    post([info](IMSCommandDriver& self) {
        imsLog().log(fku::level::kInfo, "IMSCallCommandDriver::endThisCall number: {}", shown(info.phoneNumber));
        // With an agent the delegate is not told here: the Disconnected event that follows reports
        // the end, and telling it twice would end the call twice.
        if (self.isReady()) {
            self.endCall(info);
            return;
        }
        imsLog().write(fku::level::kInfo, kNotReady);
        // No agent to report the end: the calls it knew are over, and so is this one.
        self.callInfoById_.clear();
        self.delegate_->handleCallEnded(info, false);
    });
}

// Not expected for IMS calls: it leaves a line in the log, and the call is not touched.
void IMSCommandDriver::endCallDueToHandover(const CallInfo& info) {
    imsLog().log(fku::level::kError, "Unexpected CallCommandDriver::endCallDueToHandover {}", info.callId);
}

void IMSCommandDriver::endAllCalls() {
    post([](IMSCommandDriver& self) {
        imsLog().write(fku::level::kInfo, "IMSCallCommandDriver::endAllCalls");
        if (self.notReady()) return;
        bool conferenceEnded = false;
        // Goes by the driver's own map, not the delegate's lists. Conference members share one
        // request: with calls 1, 2 and 3 in a conference and 4 on its own, one conference end and
        // one endCall are sent. Neither removes entries, so the map can be walked while they go
        // out.
        for (const auto& [id, info] : self.callInfoById_) {
            if (info.multiParty) {
                if (!conferenceEnded) {
                    imsLog().write(fku::level::kInfo, "Ending the conference call");
                    IMSEndConferenceCall(self.agent_, 0);
                    conferenceEnded = true;
                }
            } else {
                self.endCall(info);
            }
        }
    });
}

void IMSCommandDriver::enableVoicePrivacy(bool) {
    imsLog().write(fku::level::kError, "IMSCallCommandDriver::enableVoicePrivacy is not supported");
}

void IMSCommandDriver::writeDisconnectStats(const CallInfo& info) {
    // Bit 18 of the call flags tells the two radio types apart: set means Wi-Fi and gives 1000,
    // clear means VoLTE and gives 1001.
    int rat = (info.callFlags() & (1u << 18)) ? 1000 : 1001;
    std::string cause = QRMErrorString(static_cast<uint32_t>(info.ccDisconnectCode()));
    imsLog().log(fku::level::kDebug,
                 "What we are writing into disconnect stats file: Duration: {} Cause: {} ModemErr: {} Rat: {}",
                 info.storedDuration, cause, info.bbDisconnectCause,
                 rat == 1000 ? "IMSSpecificRadioActiveTechnology::RatWifi" : "IMSSpecificRadioActiveTechnology::RatVoLTE");
    QRMStatsLog::instance().log(kQRMLogModuleClm, "disconnect: duration=%u;cause=%s;modemErr=%d;rat=%d",
                                info.storedDuration, cause.c_str(), static_cast<int>(info.bbDisconnectCause), rat);
    // One line per call: on disk at once, so a crash right after a bad call keeps it.
    QRMStatsLog::instance().flush();
}

// Changes the relay mode of a call the agent already knows. A call without an id has nothing to
// address yet; buildStartCallOptions puts its mode into the start request.
void IMSCommandDriver::applyCallSource(const CallInfo& info) {
    if (!isReady()) {
        imsLog().write(fku::level::kInfo, kNotReady);
        return;
    }
    if (info.callId == kNoCallId) {
        imsLog().write(fku::level::kInfo, "IMSCommandDriver::applyCallSource doesn't have a valid callId");
        return;
    }
    auto o = qpc_dictionary_create();
    qpc_dictionary_set_bool(o, "kCallRelayEnabled", info.callSourceMode == 1);
    IMSSetRelayMode(agent_, static_cast<uint8_t>(info.callId), o);
}

void IMSCommandDriver::sendDTMFDigits(const std::vector<char>& digits, uint32_t) {
    // Digits often carry PINs: their count only.
    imsLog().log(fku::level::kDebug, "Burst Dtmf of {} digits", digits.size());
    if (isReady()) IMSSendBurstDtmf(agent_, std::vector<uint8_t>(digits.begin(), digits.end()));
    // The local tone does not depend on the agent: it is played even when the digits could not be
    // sent.
    if (auto audio = delegate_ ? delegate_->getAudioDriver() : nullptr)
        audio->playLocalDtmf(digits, 0);
    else
        imsLog().write(fku::level::kError, "IMSCallCommandDriver::sendDTMFDigits Did not get a valid CallAudioDriver");
}

void IMSCommandDriver::startDTMF(uint8_t digit, uint32_t, int32_t) {
    imsLog().write(fku::level::kDebug, "Start Dtmf digit");
    if (isReady()) IMSStartTone(agent_, digit);
}

// The stop names no digit, so it belongs to the latest startDTMF by order alone. Both send
// directly and not through post, which keeps them in the order they were called.
void IMSCommandDriver::stopDTMF(uint32_t, int32_t) {
    imsLog().write(fku::level::kDebug, "Stop Dtmf digit");
    if (isReady()) IMSStopTone(agent_);
}

void IMSCommandDriver::cancelUssdSession() {
    imsLog().write(fku::level::kInfo, "IMSCallCommandDriver::cancelUssdSession");
    if (isReady()) IMSClientCancelUSSDSession(agent_);
}

void IMSCommandDriver::sendUSSDProcedure(const std::string& text) {
    imsLog().write(fku::level::kInfo, "IMSCallCommandDriver::sendUSSDProcedure");
    if (isReady()) IMSClientSendUSSDData(agent_, text);
}

// A reply within a session goes out just like a first request: the agent is given only the text.
void IMSCommandDriver::sendUSSDUserReply(const std::string& text) {
    imsLog().write(fku::level::kInfo, "IMSCallCommandDriver::sendUSSDUserReply");
    if (isReady()) IMSClientSendUSSDData(agent_, text);
}

// Answers no whatever the carrier says. The bundle's own switch is reported separately by
// ussdEnabled.
bool IMSCommandDriver::isUSSDSupported() {
    imsLog().write(fku::level::kInfo, "We are CDMA technology; USSD is not supported");
    return false;
}

bool IMSCommandDriver::ussdEnabled() { return bundleBool("Signaling", "ussdEnabled", false); }

std::string IMSCommandDriver::dumpState() {
    std::ostringstream o;
    o << CallCommandDriver::dumpState() << "IMSCommandDriver has " << callInfoById_.size() << " calls\n"
      << "Secondary Device (Drumvel) calls: " << relayCalls_.size() << "\n";
    for (const auto& [id, state] : relayCalls_) o << "\t" << id << "/" << state << "\n";
    return o.str();
}

// Reports an IMS call's status to the baseband's network access service. Nothing is sent in Wi-Fi
// mode, nor before initialize has made the client.
void IMSCommandDriver::sendCallStatus(nas::ImsCallStatus status, int32_t error) {
    if (wifiMode_ || !nas_) return;
    imsLog().log(fku::level::kDebug, "Sending IMS Call Status: {}with {}", nas::toString(status),
                 QRMErrorString(static_cast<uint32_t>(error)));
    std::vector<kestros::qmi::Tlv> tlvs{kestros::qmi::tlvUint32(0x01, static_cast<uint32_t>(status))};
    kestros::qmi::Tlv type{0x10, {}};
    // Writes two 32-bit numbers, lowest byte first: 1 becomes 01 00 00 00 and 0 becomes 00 00 00
    // 00, eight bytes in all.
    for (uint32_t v : {1u, 0u})
        for (int b = 0; b < 4; ++b) type.value.push_back(static_cast<uint8_t>(v >> (8 * b)));
    tlvs.push_back(type);
    // Only a Stop carries an outcome: 1 if the call ended with an error, 0 if it ended normally.
    // For other statuses the error argument only reaches the log.
    if (status == nas::ImsCallStatus::Stop) tlvs.push_back(kestros::qmi::tlvUint8(0x0A, error != kNoError ? 1 : 0));
    // The reply handler only logs and captures nothing, so it does not matter if the driver is
    // gone by the time the answer comes.
    nas_->send(kNasImsCallStatus, std::move(tlvs), 25000, [](int32_t e, const kestros::qmi::Message&) {
        if (e == kestros::qmi::kQmiErrNone) {
            imsLog().write(fku::level::kDebug, "IMS call status update successfully completed");
        } else {
            std::ostringstream hex;
            hex << std::hex << e;
            imsLog().log(fku::level::kError, "IMS call status update failed with error code {} (0x{})",
                         kestros::qmi::qmiErrorName(e), hex.str());
        }
    });
}

bool IMSCommandDriver::areVoiceCallsAllowedRightNow() { return delegate_->areVoiceCallsAllowed(); }

// An entry with the same id is overwritten, so a reused id stands for the newest call. 255 is
// refused because it means "no id": calls without one would otherwise all share a single entry.
void IMSCommandDriver::addCallInfoForId(const CallInfo& info, uint8_t callId) {
    if (callId == 255) {
        imsLog().write(fku::level::kError, "IMSCallCommandDriver::addCallInfoForId received invalid call Id");
        return;
    }
    callInfoById_[callId] = info;
}

// On a miss out is left as it was. Handlers that carry on regardless therefore pass a default
// CallInfo to the delegate.
bool IMSCommandDriver::getCallInfoForId(uint8_t callId, CallInfo& out) const {
    auto it = callInfoById_.find(callId);
    if (it == callInfoById_.end()) return false;
    out = it->second;
    return true;
}

// Binds by order of dialling, as the event has no uuid to go by. If the baseband started A and
// then B, the first such Dialing takes A from the front and the next takes B. The entry is stored
// before the delegate is told.
void IMSCommandDriver::handleDialBBCallResponse(uint8_t callId) {
    if (bbDialedCalls_.empty()) {
        imsLog().write(fku::level::kError,
                       "IMSCallCommandDriver::handleDialBBCallResponse, the BBDialed call queue is empty");
        return;
    }
    CallInfo info = std::move(bbDialedCalls_.front());
    bbDialedCalls_.pop_front();
    addCallInfoForId(info, callId);
    post([info](IMSCommandDriver& self) { self.delegate_->handleCallDialedByDriver(info); });
}

// The single entry for agent events, run on queue_ through the callback made in handleClientReady.
// Events about the agent itself are dealt with first, since they need no dictionary. The rest must
// bring one, except the DTMF completion, which reads nothing from it; without this check the
// handlers below would look up keys in a null object.
void IMSCommandDriver::handleImsEvent(int32_t event, const qpc_object_t& dict) {
    // The two audio level events are kept out of the log but are still handled below.
    if (event != kIMSEventInputFrequencyLevelUpdated && event != kIMSEventOutputFrequencyLevelUpdated) {
        imsLog().log(fku::level::kInfo, "[ -- IMS Incoming Event: {} -- ]", IMSClientEventToString(event));
        // The dictionaries carry numbers, names and USSD texts: in full on internal builds only.
        if (dict && qpc_get_type(dict) == QPC_TYPE_DICTIONARY && IsInternalBuild()) {
            // Collected in a sorted map first, so that the log lists the entries in key order.
            std::map<std::string, std::string> entries;
            qpc_dictionary_apply(dict, [&](const char* key, const qpc_object_t& v) {
                auto type = qpc_get_type(v);
                std::string text;
                if (type == QPC_TYPE_STRING) text = qpc_string_get_string_ptr(v);
                else if (type == QPC_TYPE_INT64) text = std::to_string(qpc_int64_get_value(v));
                else if (type == QPC_TYPE_BOOL) text = qpc_bool_get_value(v) ? "true" : "false";
                else text = qpc_copy_description(v);
                entries[key] = std::move(text);
                return true;
            });
            for (const auto& [key, text] : entries) imsLog().log(fku::level::kInfo, "[ {}: {} ]", key, text);
        }
    }
    switch (event) {
    case kIMSEventDaemonReady: return handleDaemonReady();
    case kIMSEventClientRegistered:
        // The agent answered our registration: it is up.
        return handleDaemonReady();
    case kIMSEventDaemonCrashed: return handleDaemonCrashed();
    default: break;
    }
    if (!dict && event != kIMSEventCallBurstDtmfSendComplete) {
        imsLog().log(fku::level::kInfo,
                     "kEventCallStatusChanged: No supportInfo Dictionary, can't really do anything with this "
                     "notification: {}",
                     IMSClientEventToString(event));
        return;
    }
    switch (event) {
    case kIMSEventCallStatusChanged: return handleCallStatusChanged(dict);
    case kIMSEventCallControlError:
        imsLog().log(fku::level::kError, "Call Control Error received for call id = {}", callIdOf(dict));
        return;
    case kIMSEventCallBurstDtmfSendComplete:
        imsLog().write(fku::level::kInfo, "handleCallBurstDtmfSendComplete()");
        return;
    case kIMSEventIncomingUSSDData: {
        imsLog().write(fku::level::kInfo, "handleIncomingUSSDData");
        // An event without the text is still passed on, with an empty text and false as its last
        // argument, so the delegate hears of it and can tell it from an empty answer.
        if (qpc_dictionary_get_value(dict, "kIncomingUSSDData")) {
            delegate_->handleUSSDIndication(qpc_dictionary_get_bool(dict, "kFurtherInfoRequired"),
                                            textOf(dict, "kIncomingUSSDData"), USSDEncoding::UTF8, true);
        } else {
            delegate_->handleUSSDIndication(false, "", USSDEncoding::UTF8, false);
        }
        return;
    }
    case kIMSEventMediaStackSwitchComplete: {
        const char* stack = qpc_dictionary_get_string(dict, "kPreferredMediaStackKey");
        if (!qpc_dictionary_get_value(dict, "kPreferredMediaStackKey")) {
            imsLog().write(fku::level::kError, "No Media Stack type in the event");
            return;
        }
        // Anything present but different from kPreferredMediaStackAP counts as the baseband stack,
        // a value that is no string included. Only an absent key is refused.
        bool ap = stack && std::string(stack) == "kPreferredMediaStackAP";
        delegate_->setCallSubTypeForAllCalls(ap ? PhoneCallSubType::Wifi : PhoneCallSubType::VoLTE);
        return;
    }
    case kIMSEventInputFrequencyLevelUpdated: return handleFrequencyLevel(dict, true);
    case kIMSEventOutputFrequencyLevelUpdated: return handleFrequencyLevel(dict, false);
    case kIMSEventExtCallStatusChanged: return handleExtCallStatusChanged(dict);
    default: imsLog().log(fku::level::kError, "Unknown event: {}", IMSClientEventToString(event));
    }
}

void IMSCommandDriver::handleFrequencyLevel(const qpc_object_t& dict, bool input) {
    auto level = qpc_dictionary_get_value(dict, "kIMSAudioFrequencyLevel");
    if (!level || qpc_get_type(level) != QPC_TYPE_DATA) return;
    const char* what = input ? "kIMSEventInputFrequencyLevelUpdated" : "kIMSEventOutputFrequencyLevelUpdated";
    uint8_t id = callIdOf(dict);
    if (id == 255) {
        // Without a call id the level is the conference's: its first member stands for it.
        if (callInfoById_.empty() || !callInfoById_.begin()->second.multiParty) {
            makeStaticLogger(kQRMLogModuleClm).logf(fku::level::kInfo, "%s: DefaultCallId not found", what);
            return;
        }
        // From here on the id is one the driver knows, whether it came with the event or was
        // borrowed from the conference.
        id = callInfoById_.begin()->first;
    } else if (!callInfoById_.count(id)) {
        makeStaticLogger(kQRMLogModuleClm).logf(fku::level::kInfo, "%s: Call with callId %d not found", what, id);
        return;
    }
    const auto* bytes = static_cast<const uint8_t*>(qpc_data_get_bytes_ptr(level));
    // Copied because the bytes belong to the data object inside the dictionary and last no longer
    // than it does.
    std::vector<uint8_t> data(bytes, bytes + qpc_data_get_length(level));
    delegate_->handleFrequencyLevel(input, id, data);
}

// The English texts are used when the localized ones cannot be found, so the notice never comes up
// blank.
void IMSCommandDriver::showNoEmergencyLocationNotice() {
    auto& strings = *LocalizationHandler::instance();
    auto header = strings.copyLocalizedString(std::string("AlertDialog"), "COUNTRY_DISABLED_WIFI_EMERGENCY_CALL")
                      .value_or("Emergency Call Not Available in This Location");
    auto button = strings.copyLocalizedString(std::string("AlertDialog"), "CANCEL").value_or("Cancel");
    displayNotice(header.c_str(), nullptr, button.c_str());
}

// Keeps the list that pullCall searches. "confirmed" adds a call, "terminated" removes it, and any
// other state changes nothing. A repeated "confirmed" is ignored, so an id is listed once and a
// single removal clears it.
void IMSCommandDriver::handleExtCallStatusChanged(const qpc_object_t& dict) {
    std::string id = textOf(dict, "kExtCallId"), state = textOf(dict, "kExtCallState");
    imsLog().log(fku::level::kInfo, "-------->IMS Incoming Indication: EXTERNAL CALL for {} with state {}", id, state);
    auto it = std::find_if(relayCalls_.begin(), relayCalls_.end(), [&](const auto& p) { return p.first == id; });
    if (state == "terminated") {
        if (it != relayCalls_.end()) {
            imsLog().log(fku::level::kInfo, "Drumvel call ended. Removing {} from our Drumvel call list", id);
            relayCalls_.erase(it);
        } else {
            imsLog().log(fku::level::kError, "Got Drumvel call {} but could not find it in our list to remove. Ignoring.", id);
        }
    } else if (state == "confirmed") {
        if (it == relayCalls_.end()) {
            imsLog().log(fku::level::kInfo, "Got new Drumvel call. Adding {} to our Drumvel call list", id);
            relayCalls_.emplace_back(id, state);
        } else {
            imsLog().log(fku::level::kInfo, "Got Drumvel call {} to add but call already in our list. Ignoring.", id);
        }
    }
}

// Turns one status event of the agent into updates of callInfoById_ and calls to the delegate.
// Dialing and Incoming add the call under its id, later statuses look it up, and Disconnected
// removes it. A status text without a branch here is dropped.
void IMSCommandDriver::handleCallStatusChanged(const qpc_object_t& dict) {
    uint8_t id = callIdOf(dict);
    // The AT handler works with baseband ids and has to learn the agent's id for the same call.
    // This is done before the status is looked at, because the pair may come with any of them.
    if (atHandler_) {
        auto bb = qpc_dictionary_get_value(dict, "kBasebandCallId");
        if (bb && qpc_get_type(bb) == QPC_TYPE_INT64) {
            // Reverses the signed byte written by buildStartCallOptions; -1 becomes 255, which
            // means that there is no baseband call.
            auto bbId = static_cast<uint8_t>(qpc_int64_get_value(bb));
            imsLog().log(fku::level::kInfo, "AT COMMAND dialing with call id: {}, basebandCallId: {}", id, bbId);
            if (bbId != 255) atHandler_->setCallIdForBasebandCallId(bbId, id);
        }
    }
    imsLog().log(fku::level::kInfo, "Call Indication for call id = {}", id);
    const char* statusText = qpc_dictionary_get_string(dict, "kCallStatus");
    if (!statusText) return;
    std::string status = statusText;
    // A miss is only logged and info stays empty. Ringing, Active and Inactive go on with it all
    // the same, so the delegate still hears of the change; the level lets each of them choose how
    // serious a miss is.
    auto lookup = [&](const char* what, CallInfo& info, int level) {
        if (getCallInfoForId(id, info)) return true;
        imsLog().log(level, "Received {} with unknown id: {}", what, id);
        return false;
    };
    if (status == "kCallStatusDialing") {
        imsLog().log(fku::level::kInfo, "-------->IMS Incoming Indication: DIALING for {}", id);
        std::string uuidText = textOf(dict, "kCallUuid");
        // Calls dialled with a uuid get it back here. Without one the call is taken from the queue
        // of baseband-dialled calls.
        if (uuidText.empty()) {
            imsLog().write(fku::level::kInfo, "Other Call dialing STK call");
            post([id](IMSCommandDriver& self) { self.handleDialBBCallResponse(id); });
            return;
        }
        imsLog().log(fku::level::kInfo, "Dialing Call with UUID: {}, call Id: {}", uuidText, id);
        auto parsed = kestros::UUID::parse(uuidText);
        CallInfo info;
        if (!parsed || !delegate_->getCallInfo(parsed->bytes(), info)) {
            imsLog().write(fku::level::kInfo, "Error: Call dialing with unknown UUID");
            return;
        }
        // The delegate's record does not know the agent's id yet. It is filled in before the call
        // is stored, since every later request and event goes by it.
        info.callId = id;
        addCallInfoForId(info, id);
        delegate_->handleCallDialing(info);
        if (id != 255) post([info](IMSCommandDriver& self) { self.delegate_->handleCallDialedByDriver(info); });
    } else if (status == "kCallStatusTrying") {
        imsLog().log(fku::level::kInfo, "-------->IMS Incoming Indication: TRYING for {}. Ignoring.", id);
    } else if (status == "kCallStatusRinging") {
        imsLog().log(fku::level::kInfo, "-------->IMS Incoming Indication: RINGING (Alerting) for {}", id);
        CallInfo info;
        lookup("kCallStatusRinging", info, fku::level::kError);
        delegate_->handleCallAlerting(info);
    } else if (status == "kCallStatusPlayLRBT" || status == "kCallStatusStopLRBT") {
        bool play = status == "kCallStatusPlayLRBT";
        imsLog().log(fku::level::kInfo, "-------->IMS Incoming Indication: {} RBT for {}", play ? "Play" : "Stop", id);
        CallInfo info;
        if (getCallInfoForId(id, info)) delegate_->handleRingbackTone(info, play);
        else imsLog().log(fku::level::kError, "Received {} RBT with unknown id: {}", play ? "Play" : "Stop", id);
    } else if (status == "kCallStatusActive") {
        imsLog().log(fku::level::kInfo, "-------->IMS Incoming Indication: ACTIVE for {}", id);
        CallInfo info;
        lookup("kCallStatusActive", info, fku::level::kInfo);
        auto listed = [&](const std::vector<CallInfo>& calls) {
            return std::any_of(calls.begin(), calls.end(), [&](const CallInfo& c) { return c.callId == info.callId; });
        };
        // Both lists are read before handleCallActive, which may itself move the call into the
        // active list. Read afterwards, a fresh call could look as if it had been active all
        // along. emergencyCallConnected is thus fired for the first connection only, not when the
        // call returns from hold or Active is repeated.
        bool wasHeld = listed(delegate_->getHeldCalls());
        bool wasActive = listed(delegate_->getActiveCalls());
        delegate_->handleCallActive(info, true);
        bool emergency = info.phoneNumberType == kPhoneNumberEmergency || info.phoneNumberType == kPhoneNumberEmergencyTest;
        if (!wasHeld && !wasActive && emergency) event::call::emergencyCallConnected.fire();
    } else if (status == "kCallStatusIncoming") {
        bool waiting = !delegate_->getActiveCalls().empty();
        imsLog().log(fku::level::kInfo, "-------->IMS Incoming Indication: {} for {}", waiting ? "WAITING" : "INCOMING", id);
        // Turned away before anything is stored, so callInfoById_ has no entry and the delegate is
        // not told. The end reason depends on whether another call was active.
        if (!isIncomingCallAllowed(waiting)) {
            imsLog().write(fku::level::kError, "Incoming call is not allowed, ending call.");
            // A call the agent still offers must be turned away there too.
            IMSEndCallWithReason(agent_, id,
                                 waiting ? ims::CallEndReason::CallWaitingDisabled : ims::CallEndReason::UserTriggered);
            return;
        }
        CallInfo info;
        // Tested ahead of the number: if both keys are present, the restriction wins and the
        // number is neither kept nor logged. Only the presence of the key counts, not its value.
        if (qpc_dictionary_get_value(dict, "kIncomingCallerIdBlocked")) {
            imsLog().write(fku::level::kInfo, "Incoming call with caller id blocked");
            info.phoneNumber = "";
            info.presentationIndicator = PresentationIndicator::Restricted;
        } else if (qpc_dictionary_get_value(dict, "kIncomingCallerId")) {
            info.phoneNumber = textOf(dict, "kIncomingCallerId");
            imsLog().log(fku::level::kInfo, "Incoming call from number = {}", shown(info.phoneNumber));
            info.presentationIndicator = PresentationIndicator::Available;
        } else {
            imsLog().write(fku::level::kInfo, "Incoming call with no caller id information");
            info.phoneNumber = "";
            info.presentationIndicator = PresentationIndicator::Unavailable;
        }
        if (qpc_dictionary_get_value(dict, "kIncomingCallerName")) info.callerName = textOf(dict, "kIncomingCallerName");
        info.callId = id;
        info.direction = CallDirection::MobileTerminated;
        // Stored before the delegate is told, so that events for this call find it from then on.
        addCallInfoForId(info, id);
        if (waiting) delegate_->handleCallWaiting(info);
        else delegate_->handleIncomingCall(info, weak_from_this());
    } else if (status == "kCallStatusInactive") {
        imsLog().log(fku::level::kInfo, "-------->IMS Incoming Indication: HOLD for {}", id);
        CallInfo info;
        lookup("kCallStatusInactive", info, fku::level::kError);
        delegate_->handleCallHeld(info);
    } else if (status == "kCallStatusDisconnected") {
        // No reason and an unknown reason are different cases: without one the error already in
        // the call is kept, with an unknown one it is set to kNoError.
        const char* reasonText = qpc_dictionary_get_string(dict, "kCallDisconnectionReasonKey");
        std::string reason = reasonText ? reasonText : "";
        imsLog().log(fku::level::kInfo, "-------->IMS Incoming Indication: DISCONNECTED for {} with reason {}", id,
                     reasonText ? reason : "NoError");
        CallInfo info;
        if (!getCallInfoForId(id, info)) {
            imsLog().log(fku::level::kError, "Received kCallStatusDisconnected with unknown id: {}", id);
            return;
        }
        // info is a copy, so the entry can go now. A second Disconnected for the same id then
        // stops at the unknown-id check above and does not end the call twice.
        callInfoById_.erase(id);
        bool redialed = false;
        if (!reasonText) {
            imsLog().write(fku::level::kInfo, "Received kCallStatusDisconnected without a reason string");
        } else {
            const ReasonRow* row = nullptr;
            for (const auto& r : kReasons)
                if (reason == r.reason) row = &r;
            info.ccDisconnectError = row ? row->error : static_cast<int32_t>(kNoError);
            if (row && row->log) imsLog().log(fku::level::kInfo, "{}{}", row->log, id);
            if (row) {
                bool emergency = info.phoneNumberType == kPhoneNumberEmergency ||
                                 info.phoneNumberType == kPhoneNumberEmergencyTest;
                // A redial keeps the call alive on another path, so those cases set redialed and
                // the delegate is not told that the call has ended.
                switch (row->action) {
                case ReasonRow::RedialTimeout:
                    delegate_->triggerSilentRedialOverCS(info, SilentRedialOverCSReason::Timeout);
                    redialed = true;
                    break;
                case ReasonRow::RedialSip:
                    delegate_->triggerSilentRedialOverCS(info, SilentRedialOverCSReason::SipError);
                    redialed = true;
                    break;
                case ReasonRow::EmergencySession:
                    // The network wants an emergency session. A number not known as an emergency
                    // is dialled again over IMS if the carrier allows it, otherwise over CS as an
                    // undetected emergency. A call already typed as an emergency goes straight to
                    // CS, because IMS has just turned it down.
                    if (!emergency && bundleBool("Voice", "DialAsEmergencyOverIMSForUndetectedEmergency", false)) {
                        delegate_->triggerSilentRedialOverIMS(info, SilentRedialOverIMSReason::UndetectedEmergency);
                    } else {
                        imsLog().write(fku::level::kInfo,
                                       "Network tells us this is an emergency call and it needs to be redialed over CS");
                        delegate_->triggerSilentRedialOverCS(info, emergency ? SilentRedialOverCSReason::SipError
                                                                             : SilentRedialOverCSReason::UndetectedEmergency);
                    }
                    redialed = true;
                    break;
                case ReasonRow::NoLocation:
                    imsLog().write(fku::level::kInfo, "Displaying a pop-up");
                    showNoEmergencyLocationNotice();
                    break;
                case ReasonRow::End: break;
                }
            }
        }
        if (!redialed) delegate_->handleCallEnded(info, true);
        CallInfo waitingCall;
        // Asked only after the delegate has dealt with the ended call. A call still waiting is
        // announced again as incoming, since the one it was waiting behind has gone.
        if (delegate_->getWaitingCall(waitingCall)) {
            imsLog().write(fku::level::kDebug, "Call disconnected with a Waiting call. Moving that call to Incoming.");
            imsLog().log(fku::level::kInfo, "-------->WAITING to INCOMING for {}", waitingCall.callId);
            delegate_->handleIncomingCall(waitingCall, weak_from_this());
        }
    } else if (status == "kCallStatusMediaActive" || status == "kCallStatusMediaInactive") {
        bool active = status == "kCallStatusMediaActive";
        imsLog().log(fku::level::kInfo, "-------->IMS Incoming Indication: MEDIA {} for {}", active ? "ACTIVE" : "INACTIVE",
                     id);
        CallInfo info;
        if (getCallInfoForId(id, info)) delegate_->handleMediaStatus(info, active);
        else imsLog().log(fku::level::kError, "Received call media status {}, with unknown id {}", active, id);
    } else if (status == "kCallStatusMergedCalls") {
        imsLog().log(fku::level::kInfo, "-------->IMS Incoming Indication: MERGED for {}", id);
        delegate_->handleCallsMerged(CallInfo());
        // Marks every known call as a member. endAllCalls then ends them all with one conference
        // request, and handleFrequencyLevel accepts levels that come without a call id.
        for (auto& [cid, info] : callInfoById_) info.multiParty = true;
    } else if (status == "kCallStatusMergeCallsFailed") {
        imsLog().log(fku::level::kError, "-------->IMS Incoming Indication: MERGE FAILED for {}", id);
        delegate_->handleMergeFailed();
    } else if (status == "kCallStatusJoined") {
        imsLog().log(fku::level::kInfo, "-------->IMS Incoming Indication: CONFERENCE for {}", id);
    } else if (status == "kCallStatusConferenceSubscribeFailed" || status == "kCallStatusConferenceSubscribeSuccess") {
        // A failed subscription sets the ambiguous flag and a successful one clears it. The
        // delegate is told both times, so that it reads the capabilities again.
        bool ambiguous = status == "kCallStatusConferenceSubscribeFailed";
        imsLog().log(fku::level::kInfo, "{} Ambiguous Multi Party for call :{}", ambiguous ? "Setting" : "Un-setting", id);
        setAmbiguousMultiParty(ambiguous);
        delegate_->handleCapabilitiesChanged();
    }
}
