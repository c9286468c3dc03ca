/*
 * Turns notifications of the telephony client library into changes on call objects and into
 * notifications for clients. create() builds the object, then start() makes a concurrent queue,
 * subscribes the handlers and asks for a first reading of the hard-pause digits. Handlers that
 * need the call object of a telephony handle go through callForFNKCall, which looks in a
 * mutex-guarded table of weak references and makes a call object when none is known. The
 * hard-pause state lives behind the queue, written in barrier blocks and read with sync blocks.
 * Allowed call actions take another route: they are converted to a dictionary and passed to the
 * call state controller.
 */
#include "ringwardd/DWXRingwardDaemon/RWDTelephonyCallDataSource.h"

#include "kestros/dwx/DWXCallCenter.h"
#include "kestros/dwx/DWXLogging.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/telephony/TelephonyCenter.h"
#include "kestros/time/Clock.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallController.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"
#include "ringwardd/DWXRingwardDaemon/RWDSignposts.h"

using kestros::plist::Value;

namespace {
constexpr const char* kCategory = "TelephonyCallDataSource";

// The opening parenthesis makes the length 1 before anything is added, so a greater length means a
// call was already written and a separator is due. No calls give "()", two give "(A, B)".
std::string describe(const std::vector<RWDCallPtr>& calls) {
    std::string out = "(";
    for (const auto& c : calls) out += (out.size() > 1 ? ", " : "") + c->description();
    return out + ")";
}
std::string describe(const Value& v) { return v.isNull() ? "(null)" : v.description(); }
}  // namespace

// Two steps are needed because start() uses shared_from_this(), which works only once a shared_ptr
// owns the object. Calling start() from the constructor would throw std::bad_weak_ptr.
std::shared_ptr<RWDTelephonyCallDataSource> RWDTelephonyCallDataSource::create() {
    auto self = std::shared_ptr<RWDTelephonyCallDataSource>(new RWDTelephonyCallDataSource());
    self->start();
    return self;
}

// The telephony centre knows this observer by its raw address, so the registration has to go
// before that address can be reused. A callback already under way does nothing harmful here, since
// its weak reference can no longer be locked.
RWDTelephonyCallDataSource::~RWDTelephonyCallDataSource() {
    FNKTelephonyCenterRemoveEveryObserver(this);
    kestros::notify::NotificationCenter::defaultCenter().removeObservers(this);
}

void RWDTelephonyCallDataSource::start() {
    // The queue has to exist before observe() runs, because handlers and the first hard-pause
    // update put blocks on it.
    queue_ = kestros::dispatch::Queue::createConcurrent("com.quillon.dialwick.ringwardd.telephonycalldatasource");
    observe();
    updateHardPauseStateIfNecessary();
}

void RWDTelephonyCallDataSource::observe() {
    std::weak_ptr<RWDTelephonyCallDataSource> weak =
        std::static_pointer_cast<RWDTelephonyCallDataSource>(shared_from_this());
    // The raw pointer serves only as the registration key. The stored callback holds a weak
    // reference, so the telephony centre does not keep this object alive, and the lock holds it
    // for as long as one handler runs.
    auto on = [this, weak](const char* name, std::function<void(RWDTelephonyCallDataSource&, const FNKCallRef&, const Value&)> f) {
        FNKTelephonyCenterAddObserver(this, name, [weak, f](const std::string&, const FNKCallRef& call, const Value& info) {
            if (auto self = weak.lock()) f(*self, call, info);
        });
    };
    on(kFNKCallStatusChangeNotification, [](auto& self, const FNKCallRef& ref, const Value& info) {
        RWDSignposts::trace(RWDSignposts::kCellularCallStatusReceived);
        RWDLog(kCategory, 2, "Handle telephony call status changed: {} {}", FNKCallCopyUniqueStringID(ref), describe(info));
        // A handle seen for the first time gets its call object here, so the first status report
        // of a new call is handled like later ones.
        if (auto call = self.callForFNKCall(ref)) {
            RWDLog(kCategory, 2, "RWDTelephonyCallStatusChangedHandler got back DWXCall {}", call->description());
            self.handleCallStatusChangedUserInfo(call, info);
        }
    });
    // Internet calls appear in the telephony centre's alternate call list; its status reports give
    // the audio source of the call that list is about.
    on(kFNKCallAlternateStatusChangeNotification, [](auto& self, const FNKCallRef& ref, const Value& info) {
        // The call type is read from the handle, so a report without one cannot be matched to a
        // call.
        if (!ref) return;
        auto type = FNKCallCopyCallType(ref);
        auto center = DWXCallCenter::sharedInstance();
        // The handle serves only to pick the kind of conference. The call itself comes from the
        // call centre, not from the handle table, and a handle of another type leaves it null.
        DWXCallPtr call = type == kFNKCallTypeAudioConference   ? center->displayedCall()
                          : type == kFNKCallTypeVideoConference ? center->activeVideoCall()
                                                                : nullptr;
        // The cast gives null when the call centre's object is not an RWDCall;
        // handleCallAudioUpdatedForCall accepts null and returns.
        if (call && (call->service() == 2 || call->service() == 3))
            self.handleCallAudioUpdatedForCall(std::dynamic_pointer_cast<RWDCall>(call), info);
    });
    on(kFNKCallIdentificationChangeNotification, [](auto& self, const FNKCallRef& ref, const Value&) {
        if (auto call = self.callForFNKCall(ref)) call->propertiesChanged();
    });
    on(kFNKCallSubTypeChangeNotification, [](auto& self, const FNKCallRef& ref, const Value&) {
        if (auto call = self.callForFNKCall(ref)) {
            call->propertiesChanged();
            self.postClientNotificationName(DWXCallCenterCallSubTypeChangedNotification, call);
        }
    });
    on(kFNKTelephonyCenterDaemonRestartNotification, [](auto& self, const FNKCallRef&, const Value& info) {
        RWDLog(kCategory, 2, "RWDTelephonyCallCenterDaemonRestartedHandler called with userInfo {}", describe(info));
        // A restart is treated as a control failure without an error code: calls that the platform
        // no longer lists are disconnected first, and only then do clients hear of the restart.
        self.handleCallControlFailureWithUserInfo(Value());
        self.postClientNotificationName(DWXCallCenterRestartNotification);
    });
    on(kFNKCallControlFailureNotification, [](auto& self, const FNKCallRef& ref, const Value& info) {
        RWDLog(kCategory, 2, "RWDTelephonyCallControlFailureHandler called with userInfo {}", describe(info));
        // Calls that have vanished are settled before the failure is announced. The announcement
        // for a single call needs a handle, as callForFNKCall gives null for a null one; the
        // general failure message to clients goes out either way.
        self.handleCallControlFailureWithUserInfo(info);
        if (auto call = self.callForFNKCall(ref)) self.postClientNotificationName(DWXCallCenterControlFailureNotification, call);
    });
    on(kFNKCarrierSettingsNewCarrierNotification, [](auto&, const FNKCallRef&, const Value&) {
        kestros::prefs::synchronize("com.quillon.carrier", kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    });
    on(kFNKEmergencyCallBackModeStatusNotification, [](auto& self, const FNKCallRef&, const Value&) {
        self.postClientNotificationName(DWXCallCenterEmergencyCallBackModeChangedNotification);
    });
    on(kFNKAudioCallDropToneCompleteNotification, [](auto& self, const FNKCallRef& ref, const Value&) {
        // With a call the end of audio is recorded on that call and nothing is posted from here.
        // Without one, clients get a general notification from the main queue; the block holds a
        // weak reference, so a pending post does not prolong this object's life.
        auto call = ref ? self.callForFNKCall(ref) : nullptr;
        if (call) {
            call->setHasAudioFinished(true);
            return;
        }
        std::weak_ptr<RWDCallDataSource> w = self.shared_from_this();
        kestros::dispatch::Queue::main()->async([w] {
            if (auto s = w.lock()) s->postClientNotificationName(DWXCallCenterCallAudioFinishedNotification);
        });
    });
    on(kFNKDTMFDigitsChangedNotification, [](auto& self, const FNKCallRef&, const Value&) { self.resetHardPauseDigitsState(); });
    on(kFNKCallAudioToneRelayNotification, [](auto& self, const FNKCallRef& ref, const Value& info) {
        auto call = self.callForFNKCall(ref);
        // The standard is kept as an optional because 0 is a valid value: testing the number
        // itself would drop a report that carries 0.
        auto standard = info.getInt(kFNKCallAudioToneStandard);
        if (call && standard) {
            self.handleAudioToneRelayChanged(call, *standard);
            return;
        }
        // The two numbers in the message are flags for what is missing. A known call with no
        // standard in the info logs 0 for the call and 1 for the standard.
        RWDLog(kCategory, 2,
               "RWDTelephonyAudioToneRelayChangedHandler: not handling audio tone relay changed since call is nil ({}) "
               "or kFNKCallAudioToneStandard not found in user info {} ({})",
               call ? 0 : 1, describe(info), standard ? 0 : 1);
    });
    on(kFNKSetupAudioInterruptionsChangedNotification, [](auto& self, const FNKCallRef& ref, const Value&) {
        if (auto call = self.callForFNKCall(ref)) call->propertiesChanged();
    });
    // One handler serves both the active and the inactive notification, because updateMediaStatus
    // asks the platform for the value and does not infer it from the name. The cached value is
    // renewed before the calls report changes, so whoever reads it in response gets the new one.
    auto media = [](auto& self, const FNKCallRef&, const Value&) {
        self.updateMediaStatus();
        for (const auto& c : self.calls()) c->propertiesChanged();
    };
    on(kFNKCallMediaStatusActiveNotification, media);
    on(kFNKCallMediaStatusInactiveNotification, media);
    on(kFNKCallStatusBecameAlertingNotification, [](auto& self, const FNKCallRef& ref, const Value&) {
        // The handle is asked again at handling time, so a call that has stopped alerting by then
        // is not marked by this report.
        if (auto call = self.callForFNKCall(ref); call && FNKCallIsAlerting(ref)) call->setHasSentInvitation(true);
    });
    // The telephony daemon's call actions are this device's call model; the call state controller
    // stores it, tells the clients and, through the call centre, the relaying.
    on(kFNKCallManagementStateChangeNotification, [](auto& self, const FNKCallRef&, const Value& info) {
        // A report that is no dictionary has no permissions to read. Dropping it leaves the last
        // known state in force, where converting it would risk withdrawing every action from the
        // clients.
        if (!info.isDictionary()) {
            RWDLog(kCategory, 3, "Dropping call management state change without a state: {}", describe(info));
            return;
        }
        auto state = callModelStateForCallManagementState(info);
        RWDLog(kCategory, 2, "Telephony call management state changed to {}: call model state {}", describe(info),
               describe(state));
        // The same report carries the telephony call model that the call capabilities follow.
        DWXTelephonyCallModelReportFacts(telephonyCallModelFactsForCallManagementState(info));
        // The facts above are handed over first, so they are already reported when the controller
        // tells its observers about the new state. Both the controller and its state controller
        // may be null, in which case the state goes nowhere.
        if (auto controller = self.callController())
            if (auto csc = controller->callStateController()) csc->updateUnderlyingCallModelStateAndUpdateObservers(state);
    });
    // The update returns at once while the cached digits state is valid, so frequent model changes
    // cost one short block each and do not read the digits again.
    kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<RWDTelephonyCallDataSource>(
        weak, DWXCallCenterModelStateChangedNotification, nullptr,
        [](RWDTelephonyCallDataSource& self, const kestros::notify::Notification&) { self.updateHardPauseStateIfNecessary(); });
}

// A state with only the mergeable and hold keys true gives ambiguityState 0 and true for
// mergeable, holdAllowed, holdAndAnswerAllowed and takingCallsPrivateAllowed; the other entries
// are false. The side-bar key works the other way round from the rest: when absent it reads as not
// blocked and so permits the private call.
Value RWDTelephonyCallDataSource::callModelStateForCallManagementState(const Value& state) {
    // An absent or unreadable key counts as false, so an action is offered only when the daemon
    // says so explicitly.
    auto allowed = [&](const char* key) { return state.getBool(key).value_or(false); };
    // Ambiguity: 1 for a conference whose members are not known apart, 2 for a call list that is
    // not known for sure, 3 for both.
    int64_t ambiguity = (allowed(kFNKCallManagementIsAmbiguousMultiParty) ? 1 : 0) |
                        (allowed(kFNKCallManagementIsAmbiguousCallList) ? 2 : 0);
    bool mergeable = allowed(kFNKCallManagementIsMergeable);
    bool hold = allowed(kFNKCallManagementIsHoldAllowed);
    return kestros::plist::Dictionary()
        .set("ambiguityState", ambiguity)
        .set("swappable", allowed(kFNKCallManagementIsSwappable))
        .set("mergeable", mergeable)
        .set("holdAllowed", hold)
        .set("addCallAllowed", allowed(kFNKCallManagementIsAddCallAllowed))
        // A member leaves a conference for a private call only where conferences exist and the
        // network does not block side conversations.
        .set("takingCallsPrivateAllowed", mergeable && !allowed(kFNKCallManagementIsConferenceSideBarBlocked))
        .set("hardPauseAvailable", allowed(kFNKCallManagementIsHardPauseSupported))
        .set("endAndAnswerAllowed", allowed(kFNKCallManagementIsEndAndAnswerAllowed))
        // Answering a waiting call holds the active one.
        .set("holdAndAnswerAllowed", hold)
        // The telephony daemon does not say; a ringing cellular call is declined instead.
        .set("sendToVoicemailAllowed", false)
        .freeze();
}

// The sub-type string becomes a number: Wi-Fi 2, LTE 4, telephony 1, anything else or nothing 0.
// An LTE state thus yields 4 and Wi-Fi calling unavailable, since availability is derived from the
// value 2 alone.
DWXTelephonyCallModelFacts RWDTelephonyCallDataSource::telephonyCallModelFactsForCallManagementState(const Value& state) {
    auto subType = state.getString(kFNKCallManagementExpectedCallSubType).value_or("");
    DWXTelephonyCallModelFacts facts;
    facts.expectedOutgoingCallSubType = subType == kFNKCallSubTypeWifi        ? 2
                                        : subType == kFNKCallSubTypeLTE       ? 4
                                        : subType == kFNKCallSubTypeTelephony ? 1
                                                                              : 0;
    // The daemon expects the next call over Wi-Fi exactly while Wi-Fi calling is up.
    facts.wiFiCallingCurrentlyAvailable = facts.expectedOutgoingCallSubType == 2;
    facts.wiFiEmergencyCallingAllowed = state.getBool(kFNKCallManagementEmergencyWifiCallCapable).value_or(false);
    return facts;
}

// Reads the platform's list and maps each handle to its call object, leaving out handles for which
// none is found.
std::vector<RWDCallPtr> RWDTelephonyCallDataSource::callsUsingCache(bool useCache) const {
    // The cast is needed because callForFNKCall may create and register a call. Even this const
    // query can therefore change what is tracked.
    auto* self = const_cast<RWDTelephonyCallDataSource*>(this);
    std::vector<RWDCallPtr> out;
    for (const auto& ref : _FNKCallCopyCurrentCalls(useCache))
        if (auto c = self->callForFNKCall(ref)) out.push_back(c);
    return out;
}

// Looks in three places, cheapest first: the table by UUID, then the cached calls by handle
// equality, and last a new object. A null handle gives null. Callers that must not bring a call
// into being have to check for one by other means.
std::shared_ptr<RWDTelephonyCall> RWDTelephonyCallDataSource::callForFNKCall(const FNKCallRef& ref) {
    if (!ref) return nullptr;
    {
        // The lock covers the table lookup only. startTrackingCall and stopTrackingCall take the
        // same non-recursive mutex, so holding it while registering a call could lock it twice on
        // one thread.
        std::lock_guard lock(handleMutex_);
        auto it = fnkCallRefToTelephonyCallTable_.find(ref->uuid());
        // An entry whose call has been destroyed no longer locks, so the search goes on below as
        // if the entry were absent.
        if (it != fnkCallRefToTelephonyCallTable_.end())
            if (auto c = it->second.lock()) return c;
    }
    std::shared_ptr<RWDTelephonyCall> call;
    for (const auto& c : cachedCalls()) {
        auto t = std::dynamic_pointer_cast<RWDTelephonyCall>(c);
        // Cached calls may be of other kinds or have no handle yet, hence both checks before the
        // comparison.
        if (t && t->fnkCall() && FNKCallEqual(t->fnkCall(), ref)) {
            call = t;
            break;
        }
    }
    if (!call) {
        RWDLog(kCategory, 2, "callForFNKCall: No cached call found. Initializing new call with fnkCall {}",
               FNKCallCopyUniqueStringID(ref));
        call = RWDTelephonyCall::withFNKCall(ref);
    }
    // Reached for a call from the cache as well as for a new one; only a hit in the table skips
    // registration.
    registerCall(call);
    return call;
}

// The base class starts tracking first, then the handle is indexed. A call of another type, or one
// without a handle, stays out of the table and can be found only through the cached calls. A later
// call with the same UUID replaces the entry.
void RWDTelephonyCallDataSource::startTrackingCall(const RWDCallPtr& call) {
    RWDCallDataSource::startTrackingCall(call);
    auto t = std::dynamic_pointer_cast<RWDTelephonyCall>(call);
    if (t && t->fnkCall()) {
        std::lock_guard lock(handleMutex_);
        fnkCallRefToTelephonyCallTable_[t->fnkCall()->uuid()] = t;
    }
}

// Removes the entry by UUID, so a later report for that handle searches the cached calls again
// and, failing that, leads to a new object.
void RWDTelephonyCallDataSource::stopTrackingCall(const RWDCallPtr& call) {
    RWDCallDataSource::stopTrackingCall(call);
    auto t = std::dynamic_pointer_cast<RWDTelephonyCall>(call);
    if (t && t->fnkCall()) {
        std::lock_guard lock(handleMutex_);
        fnkCallRefToTelephonyCallTable_.erase(t->fnkCall()->uuid());
    }
}

// Brings the call's audio source, dates and connection flags up to date before
// handleCallStatusChanged, so that the shared handling finds them already set.
void RWDTelephonyCallDataSource::handleCallStatusChangedUserInfo(const std::shared_ptr<RWDTelephonyCall>& call,
                                                                 const Value& userInfo) {
    // The preference is read at the first status change and kept for the life of this object;
    // editing it later has no effect until the object is created anew.
    if (!allCallsInvokeECBM_)
        allCallsInvokeECBM_ =
            kestros::prefs::getAppBooleanValue("AllCallsInvokeEmergencyCallBackMode", DWXBundleIdentifierRingwardDaemon);
    if (*allCallsInvokeECBM_ && call->status() == DWXCallStatusDisconnected) {
        // The preference is written before the notification is posted, so an observer that reads
        // it in response finds it set.
        kestros::prefs::setAppValue("FakeEmergencyCallBackMode", Value(true), DWXBundleIdentifierRingwardDaemon);
        kestros::notify::NotificationCenter::defaultCenter().post(DWXCallCenterEmergencyCallBackModeChangedNotification);
    }
    handleCallAudioUpdatedForCall(call, userInfo);
    // The call history counts from connection to end.
    if (call->status() == DWXCallStatusActive && call->dateConnected() == 0) call->setDateConnected(kestros::time::wallSeconds());
    if (call->status() == DWXCallStatusDisconnected) call->setDateEnded(kestros::time::wallSeconds());
    if (call->status() == DWXCallStatusActive) {
        call->setConnecting(true);
        call->setConnected(true);
    }
    handleCallStatusChanged(call);
}

// Takes the audio source once per call: for an outgoing call while it is sending, for an incoming
// one when it is active. An incoming call that rings with a source in the report is left alone;
// its first active report is used, and later ones are ignored.
void RWDTelephonyCallDataSource::handleCallAudioUpdatedForCall(const RWDCallPtr& call, const Value& userInfo) {
    if (!call || call->hasUpdatedAudio()) return;
    int s = call->status();
    if (!((call->isOutgoing() && s == DWXCallStatusSending) || (!call->isOutgoing() && s == DWXCallStatusActive))) return;
    if (auto source = userInfo.getString(kFNKCallSource)) {
        RWDLog(kCategory, 2, "handleCallAudioUpdatedForCall setting sourceIdentifier to {} for call {}", *source,
               call->description());
        call->setSourceIdentifier(*source);
    }
    // Set even when the report named no source, so the first report in the right status closes the
    // matter for this call.
    call->setHasUpdatedAudio(true);
}

// Disconnects calls that are still cached but no longer on the platform's list, then tells clients
// about the failure. With A and B cached and only B listed, A ends with the call-failed reason and
// B is untouched.
void RWDTelephonyCallDataSource::handleCallControlFailureWithUserInfo(const Value& userInfo) {
    // The platform's list is taken first because mapping its handles can register new calls; the
    // cached list read afterwards can then include them. Both are local copies, so changes in
    // tracking do not disturb the loop.
    auto current = calls();
    auto cached = cachedCalls();
    RWDLog(kCategory, 2, "Handling call control failure with cached calls {} and current calls {}", describe(cached),
           describe(current));
    for (const auto& c : cached) {
        if (std::find(current.begin(), current.end(), c) != current.end()) continue;
        RWDLog(kCategory, 2, "Disconnecting call with DWXCallDisconnectedReasonCallFailed because of call control failure: {}",
               c->description());
        c->disconnectWithReason(DWXCallDisconnectedReasonCallFailed);
        registerCall(c);
    }
    // Stays null unless the failure carries an error code; the code is the only entry passed on to
    // clients.
    Value clientInfo;
    if (const Value* code = userInfo.get(kFNKCallControlErrorCode))
        clientInfo = kestros::plist::Dictionary().set(DWXCallCenterCallControlErrorCode, *code).freeze();
    if (auto controller = callController())
        if (auto csc = controller->callStateController()) csc->sendClientCallControlFailureWithUserInfo(clientInfo);
}

// Maps the standards 0, 1 and 2 to the sound regions 1, 2 and 3, and everything else to 0. The
// unsigned conversion turns a negative value into a very large one, so -1 also fails the single
// range check and gives 0.
void RWDTelephonyCallDataSource::handleAudioToneRelayChanged(const std::shared_ptr<RWDTelephonyCall>& call,
                                                             int64_t standard) {
    uint64_t u = static_cast<uint64_t>(standard);
    call->setSoundRegion(u < 3 ? static_cast<int>(u) + 1 : 0);
    call->propertiesChanged();
}

// Rebuilds a handle from the serialized bytes and passes its call to the filtered-call handling.
// Missing data or a failed decode is logged and ends the matter. The call need not be known yet:
// callForFNKCall makes an object for it.
void RWDTelephonyCallDataSource::handleCallEndedInDoNotDisturbNotification(const Value& userInfo) {
    RWDLog(kCategory, 2, "handleCallEndedInDoNotDisturbNotification: {}", describe(userInfo));
    auto data = userInfo.getData(kFNKCallSerialized);
    if (!data) {
        RWDLog(kCategory, 4, "handleCallEndedInDoNotDisturbNotification: no call found since userInfo[kFNKCallSerialized] is nil");
        return;
    }
    auto ref = FNKCallCreateFromSerializedData(*data);
    if (!ref) {
        // The bytes come from outside: named by their size, never dumped.
        RWDLog(kCategory, 4, "handleCallEndedInDoNotDisturbNotification: error deserializing FNKCallRef from data: <{} bytes> ({})",
               data->size(), ref.error().localizedDescription());
        return;
    }
    if (auto call = callForFNKCall(*ref)) {
        RWDLog(kCategory, 2, "handleCallEndedInDoNotDisturbNotification got back DWXCall {}", call->description());
        handleFilteredCall(call);
    }
}

// Asks the platform to pull a call from another device and marks the resulting call object as
// pulled. The result is null when the info has no call entry or the platform returns no handle, so
// callers have to check it.
std::shared_ptr<RWDTelephonyCall> RWDTelephonyCallDataSource::requestRelavoWithInfo(const Value& info) {
    const Value* callInfo = info.get(DWXCallTrailmarkFNKInfoKey);
    if (!callInfo) {
        RWDLog(kCategory, 4, "requestRelavoWithInfo: no call info available in {}", describe(info));
        return nullptr;
    }
    RWDLog(kCategory, 2, "requestRelavoWithInfo: pulling the call with call info {}", callInfo->description());
    auto ref = FNKCallPullCallFromOtherDevice(*callInfo);
    if (!ref) {
        RWDLog(kCategory, 3, "Received a NULL FNKCallRef from FNKCallPullCallFromOtherDevice()");
        return nullptr;
    }
    RWDLog(kCategory, 2, "Obtained the following call: {}", FNKCallCopyUniqueStringID(ref));
    auto call = callForFNKCall(ref);
    if (call) call->setWasPulledToCurrentDevice(true);
    return call;
}

// The completion runs on the calling thread before this method returns, with null after a failed
// pull. An empty completion is accepted.
void RWDTelephonyCallDataSource::requestRelavoWithInfo(
    const Value& info, const std::function<void(const std::shared_ptr<RWDTelephonyCall>&)>& completion) {
    auto call = requestRelavoWithInfo(info);
    if (completion) completion(call);
}

// Must run inside a barrier block on queue_, since it writes fields that sync blocks read.
void RWDTelephonyCallDataSource::updateHardPauseStateIfNecessary_barrier() {
    if (cachedHardPauseDigitsStateIsValid_) return;
    bool ready = false;
    auto digits = FNKDTMFCopyHardPauseDigits(&ready);
    // State 0 means no digits or an empty string, 1 means digits that are not ready, 2 means
    // digits that are ready. For example, "123" with ready false gives 1.
    int state = !digits || digits->empty() ? 0 : ready ? 2 : 1;
    int before = hardPauseDigitsState_;
    // The digits are stored before the comparison of states. Going from "12" to "34" with both
    // ready updates the text, yet posts nothing because the state stays 2.
    hardPauseDigits_ = digits;
    hardPauseDigitsState_ = state;
    cachedHardPauseDigitsStateIsValid_ = true;
    if (state == before) return;
    RWDLog(kCategory, 2, "Hard pause digits state changed from {} to {}", before, state);
    std::weak_ptr<RWDCallDataSource> weak = shared_from_this();
    // Posted from the main queue because an observer is likely to call hardPauseDigitsState(),
    // which waits on queue_; doing that from within this barrier would deadlock.
    kestros::dispatch::Queue::main()->async([weak] {
        if (auto self = weak.lock())
            kestros::notify::NotificationCenter::defaultCenter().post(
                RWDTelephonyCallDataSourceHardPauseStateChangedNotification, self.get());
    });
}

void RWDTelephonyCallDataSource::updateHardPauseStateIfNecessary() {
    std::weak_ptr<RWDCallDataSource> weak = shared_from_this();
    queue_->asyncBarrier([weak] {
        if (auto self = std::static_pointer_cast<RWDTelephonyCallDataSource>(weak.lock()))
            self->updateHardPauseStateIfNecessary_barrier();
    });
}

// Clears the valid flag and reads again within one barrier, so no other block on the queue runs in
// between. Without clearing the flag the update would return at once.
void RWDTelephonyCallDataSource::resetHardPauseDigitsState() {
    std::weak_ptr<RWDCallDataSource> weak = shared_from_this();
    queue_->asyncBarrier([weak] {
        if (auto self = std::static_pointer_cast<RWDTelephonyCallDataSource>(weak.lock())) {
            self->cachedHardPauseDigitsStateIsValid_ = false;
            self->updateHardPauseStateIfNecessary_barrier();
        }
    });
}

void RWDTelephonyCallDataSource::sendHardPauseDigits() {
    std::weak_ptr<RWDCallDataSource> weak = shared_from_this();
    queue_->asyncBarrier([weak] {
        auto self = std::static_pointer_cast<RWDTelephonyCallDataSource>(weak.lock());
        if (!self) return;
        RWDLog(kCategory, 2, "Calling FNKDTMFSendDigitsNow() with current hard pause digits: {}",
               self->hardPauseDigits_.value_or("(null)"));
        // Sending comes before the new reading, so the stored state reflects what the platform
        // holds after the digits went out.
        FNKDTMFSendDigitsNow();
        self->cachedHardPauseDigitsStateIsValid_ = false;
        self->updateHardPauseStateIfNecessary_barrier();
    });
}

// Waits for barriers queued earlier, so a call right after resetHardPauseDigitsState() returns the
// renewed state. It must not be called from a barrier block on the same queue, which would wait
// for itself.
int RWDTelephonyCallDataSource::hardPauseDigitsState() {
    return queue_->syncValue([this] { return hardPauseDigitsState_; });
}

// No digits and empty digits both come back as an empty string; the state is 0 in either case.
std::string RWDTelephonyCallDataSource::hardPauseDigits() {
    return queue_->syncValue([this] { return hardPauseDigits_.value_or(""); });
}

// The platform is asked on first use only; after that the value changes when a media status
// notification calls updateMediaStatus.
bool RWDTelephonyCallDataSource::isMediaStatusActive() {
    if (!cachedMediaStatusInitialized_) updateMediaStatus();
    return cachedMediaStatus_;
}

void RWDTelephonyCallDataSource::updateMediaStatus() {
    cachedMediaStatusInitialized_ = true;
    cachedMediaStatus_ = FNKCallMediaStatusIsActive();
}
