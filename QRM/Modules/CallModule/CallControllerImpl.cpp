/*
 * Routes call events between the per-call state machines and the bearer drivers (IMS and
 * circuit-switched), and reports the outcome to clients and the REST properties. Two delegate
 * classes take the callbacks of each side; they hold the controller weakly and look calls up in
 * the shared list calls_ by UUID or radio call id. Driver indications become transitions such as
 * callActive() or callEnded(), and status reports come back through updateCallStatus and
 * processCallDisconnect. preferredDriver_ is the bearer in use. An ended call stays listed until
 * cleanUpCall runs as a later block on queue_; removing the last call resets the call state and
 * picks the next driver.
 */
#include "QRM/Modules/CallModule/CallControllerImpl.h"
#include "QRM/Modules/CallModule/CallState.h"
#include "QRM/Modules/IMS/IMSRegistrationValues.h"
#include "QRM/Modules/PhoneServices/DrumvelHandOverMetric.h"

#include <algorithm>
#include <limits>

#include "QRM/Modules/CallModule/AlternateCallList.h"
#include "QRM/Modules/CallModule/CallControllerImplInternal.h"
#include "QRM/Modules/CallModule/CallModuleEvents.h"
#include "QRM/Modules/Data/DataRecordReaders.h"
#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/dwx/IncomingCallFilter.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMNotices.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Capabilities/QRMError.h"
#include "Telvane/Source/CarrierBundles/CarrierSettings.h"

using namespace kestros::qpc;
using Uuid = std::optional<CallUuid>;
using callcontroller::ccLog;
using callcontroller::shown;

namespace {

// A boolean of the carrier's "Voice" group; absent or of another type is false.
bool carrierVoiceBool(const char* key) {
    // Missing settings, a missing group and a group that is not a dictionary all end in false, so
    // a caller can't tell "not configured" from "switched off".
    auto settings = getCarrierSettings();
    auto v = settings ? settings->copyValue("com.quillon.carrier", "Voice", std::nullopt, false) : std::nullopt;
    if (!v || !v->isDictionary()) return false;
    const auto& item = (*v)[key];
    return item.isBool() && item.boolValue();
}

}  // namespace

// ---- the state machines' delegate ----

class CallControllerImpl::CallStatusDelegate : public CallStatusState::DelegateBase {
public:
    // The controller owns this delegate through statusDelegate_, so a strong pointer back would
    // form a cycle and neither would be freed. Each callback therefore locks the weak pointer
    // first and falls back to a neutral result when the controller is gone.
    explicit CallStatusDelegate(std::weak_ptr<CallControllerImpl> c) : controller_(std::move(c)) {}

    void handleDialRequest(const Uuid& u) override {
        if (auto c = controller_.lock()) c->handleDialRequest(u);
    }
    // Last check before dialing: a call that has left calls_ in the meantime, or a controller that
    // is gone, stops the dial. Both cases are logged, since the state machine only sees false.
    bool shouldDial(const Uuid& u) override {
        auto c = controller_.lock();
        if (!c) {
            ccLog().write(fku::level::kError, "shouldDial is returning false since the controller's dead! ");
            return false;
        }
        if (!c->findCall(u)) {
            ccLog().write(fku::level::kError, "shouldDial is returning false since we can't find the created call! ");
            return false;
        }
        return true;
    }
    void dial(const Uuid& u) override {
        if (auto c = controller_.lock()) c->dialCall(u);
    }
    void updateCallStatus(CallStatus s, const Uuid& u) override {
        // findCall gives null for an unknown UUID; updateCallStatus returns at once on null, so no
        // check is needed here.
        if (auto c = controller_.lock()) c->updateCallStatus(s, c->findCall(u));
    }
    void updateCallStatusForCall(CallStatus s, const std::shared_ptr<Call>& call) override {
        if (auto c = controller_.lock()) c->updateCallStatus(s, call);
    }
    void handleAnswerWaitingHoldOther(const Uuid& u, const std::string& source) override {
        auto c = controller_.lock();
        if (!c) return;
        ccLog().write(fku::level::kDebug, "Going to answer waiting call and place other calls on hold");
        auto call = c->findCall(u);
        if (!call) {
            ccLog().write(fku::level::kError, "handleAnswerWaitingHoldOther couldn't find a call");
            return;
        }
        // The source is stored before the answer starts, so that it is in place when the call goes
        // active. An empty source leaves the stored one untouched.
        if (!source.empty()) call->setSource(source);
        c->answerWaitingHoldOther_sync(u);
    }
    // The UUID and source are ignored, because the driver itself ends the active call and answers
    // the waiting one. count belongs to the caller and is filled by the driver; without a
    // controller or a driver it keeps the caller's value.
    void handleAnswerWaitingEndActive(const Uuid&, const std::string&, int& count) override {
        auto c = controller_.lock();
        if (!c) return;
        ccLog().write(fku::level::kDebug, "Going to answer waiting call and end active call");
        if (c->preferredDriver_) c->preferredDriver_->answerWaitingEndActive(count);
    }
    void handleAnswerCall(const Uuid& u, const std::string& source) override {
        auto c = controller_.lock();
        if (!c) return;
        ccLog().log(fku::level::kDebug, "Going to answer incoming/waiting call: {}", uuidToString(u));
        c->answerIncomingCall_sync(u, source);
    }
    void processCallDisconnect(const Uuid& u, bool endAudio, bool mo) override {
        if (auto c = controller_.lock()) c->processCallDisconnect(u, endAudio, mo);
    }
    void endThisCall(const Uuid& u) override {
        auto c = controller_.lock();
        if (!c) return;
        ccLog().log(fku::level::kDebug, "CallStatusDelegate: Going to end this call: {}", uuidToString(u));
        c->endThisCall(u);
    }
    void sendToVoicemail(const std::shared_ptr<Call>& call, bool user) override {
        if (auto c = controller_.lock()) c->sendCallToVoicemail(call, user);
    }
    void sendEndingAudioTones(const Uuid& u) override {
        auto c = controller_.lock();
        if (!c) return;
        auto call = c->findCall(u);
        if (!call) {
            ccLog().log(fku::level::kError, "Bad call {} when sending audio tones", uuidToString(u));
            return;
        }
        ccLog().log(fku::level::kDebug, "Send ending audio tones for call info: {}", call->getCallInfo().dump());
        // The tones take two routes: the driver gets the request on either bearer, while the relay
        // below does nothing for a call that is not on IMS or whose flag is already Relay.
        if (c->preferredDriver_) c->preferredDriver_->sendEndingAudioTones(call->getCallInfo());
        c->sendAudioToneRelay(AudioToneRelayFlag::Relay, call);
    }
    void setStartTime(const Uuid& u) override {
        auto c = controller_.lock();
        if (!c) return;
        auto call = c->findCall(u);
        if (!call) return;
        ccLog().write(fku::level::kInfo, "Setting start time for call that just went active");
        call->setStartTimeNow();
        // For a call that joins a running session the session start is taken from the front of the
        // list. Example: the first call started at 500 and the second goes active at 560; the
        // second gets start 560 and session start 500. With an empty list the value is 0.
        if (!call->isSessionStartSameAsStart()) {
            // The session belongs to the first call of the list.
            uint32_t first = c->calls_.empty() ? 0 : c->calls_.front()->getCallInfo().startMonotonic;
            ccLog().log(fku::level::kDebug,
                        "Controller: session start time is not same as start time, so set it to {}", first);
            call->setSessionStartTime(first);
        } else {
            ccLog().write(fku::level::kDebug, "Session start time is the same as start time. Already set in call");
        }
    }
    void setAudioSource(const Uuid& u, const std::string& source) override {
        auto c = controller_.lock();
        if (!c) return;
        auto call = c->findCall(u);
        if (!call) return;
        ccLog().write(fku::level::kInfo, "Setting the audio source for the call that's being answered");
        // An empty source keeps the one the call already has.
        if (!source.empty()) call->setSource(source);
    }
    bool hasValidCallId(const Uuid& u) override {
        auto c = controller_.lock();
        auto call = c ? c->findCall(u) : nullptr;
        // An OTASP call counts as valid even while it has no radio call id; other calls need an id
        // other than kNoCallId.
        return call && (call->getCallId() != kNoCallId || call->getPhoneNumberType() == kPhoneNumberOTASP);
    }
    bool isCallVisible(const Uuid& u) override {
        auto c = controller_.lock();
        auto call = c ? c->findCall(u) : nullptr;
        // An unknown call counts as visible, so a failed lookup does not suppress anything that
        // depends on visibility.
        if (!call) return true;
        bool visible = call->getVisibility() == CallVisibility::Visible;
        ccLog().log(fku::level::kDebug, "Is this call visible right now? {}", visible ? 1 : 0);
        return visible;
    }
    void handleCallsEnded() override {
        if (auto c = controller_.lock()) c->continueAfterCallEnded();
    }
    void handleCallWentActive(const Uuid& u) override {
        if (auto c = controller_.lock()) c->handleCallWentActive(u);
    }
    void startDTMFDigit(const std::shared_ptr<Call>& call, uint8_t digit) override {
        auto c = controller_.lock();
        if (!c || !c->preferredDriver_ || !call) return;
        // The same test guards start and stop, so a digit refused here is also refused at the stop
        // as long as the call is still dialing.
        if (!dtmfAllowed(*call)) {
            ccLog().logf(fku::level::kFault, "Send DTMF failed for call %u at this time", call->getCallId());
            return;
        }
        c->preferredDriver_->startDTMF(digit, call->getCallId(), call->getDtmfType());
    }
    void stopDTMFDigit(const std::shared_ptr<Call>& call) override {
        auto c = controller_.lock();
        if (!c || !c->preferredDriver_ || !call) return;
        if (!dtmfAllowed(*call)) {
            ccLog().logf(fku::level::kFault, "Stop DTMF is not allowed for call %u at this time", call->getCallId());
            return;
        }
        c->preferredDriver_->stopDTMF(call->getCallId(), call->getDtmfType());
    }
    void removeEndedCall(const std::shared_ptr<Call>& call) override {
        auto c = controller_.lock();
        if (!c || !call) return;
        auto uuid = call->getUuid();
        std::weak_ptr<CallControllerImpl> weak = c;
        // Only the UUID is captured and the removal waits for its own block on the serial queue,
        // so the list is not changed under the state machine that is calling.
        // processCallDisconnect queues the same clean-up; whichever runs second finds no call,
        // logs it and returns.
        c->queue_->async([weak, uuid] {
            if (auto self = weak.lock()) self->cleanUpCall(uuid);
        });
    }
    void playCallWaitingTones(bool restart) override {
        if (auto c = controller_.lock()) c->playCallWaitingTones(restart);
    }
    void submitHandoverMetric(bool success, const std::shared_ptr<Call>& call) override {
        if (call) submitDrumvelHandOverMetric(success, call);
    }
    void submitUncipheredConnectionMetric() override {
        if (auto c = controller_.lock()) c->submitUncipheredConnectionMetric();
    }
    void sendAudioToneRelay(const std::shared_ptr<Call>& call) override {
        auto c = controller_.lock();
        // Asks for Relay only. The opposite flag comes from handleRingbackTone, when a driver
        // reports that the tone is not to be played.
        if (c && call) c->sendAudioToneRelay(AudioToneRelayFlag::Relay, call);
    }

private:
    // A call still dialing takes digits only on the IMS bearer and only where the carrier allows it.
    static bool dtmfAllowed(const Call& call) {
        // Example: a dialing CS call gives false whatever the carrier says; a dialing IMS call
        // gives true only if the carrier key is a boolean true; an alerting or active call gives
        // true on both bearers without reading the settings.
        if (call.getCallStatus() != CallStatus::kDialing) return true;
        return call.getCommandDriverType() == CallCommandDriverType::IMS && carrierVoiceBool("PreAlertingDTMFSupported");
    }
    std::weak_ptr<CallControllerImpl> controller_;
};

// ---- the command drivers' delegate ----

class CallControllerImpl::CommandDriverDelegate : public CommandDriverDelegateBase, public CallAudioDriver::DelegateBase {
public:
    // One object serves as delegate for the command drivers and for the call audio driver, so
    // driverDelegate_ is handed to both. It is held by the controller and by its drivers, hence
    // the weak pointer back.
    explicit CommandDriverDelegate(std::weak_ptr<CallControllerImpl> c) : controller_(std::move(c)) {}

    void handleCallDialing(const CallInfo& info) override {
        if (auto c = controller_.lock()) c->handleCallDialing(info);
    }
    void handleCallDialedByDriver(const CallInfo& info) override {
        if (auto c = controller_.lock()) c->handleCallDialedByDriver(info);
    }
    void handleDialFailed(const Uuid& u) override {
        if (auto c = controller_.lock()) c->handleDialFailed(u);
    }
    void handleCallAlerting(const CallInfo& info) override {
        auto c = controller_.lock();
        if (!c) return;
        // The lookup skips disconnected calls, so a late alerting indication can't revive a call
        // that has ended but is still in the list.
        if (auto call = c->findCallByCallId(info.callId)) call->callAlerting();
    }
    void handleCallActive(const CallInfo& info, bool sessionStartSameAsStart) override {
        auto c = controller_.lock();
        if (!c) return;
        std::vector<std::shared_ptr<Call>> calls;
        // A UUID names exactly the call to change, and there is no fallback to the radio id if it
        // is not found. Without a UUID each call with that radio id goes active, since several
        // calls can share one id, as the parties of a merged call do.
        if (info.uuid) {
            ccLog().log(fku::level::kDebug, "Got Set Active request. Finding call by uuid, {}", uuidToString(info.uuid));
            if (auto call = c->findCall(info.uuid)) calls.push_back(call);
        } else {
            ccLog().log(fku::level::kDebug, "Got Set Active request. Finding call by radio call id, {}", info.callId);
            calls = c->callsWithRadioCallId(info.callId);
        }
        for (auto& call : calls) {
            ccLog().write(fku::level::kDebug, "Call going to active (if not already active)");
            // Must come before callActive(): setStartTime in the status delegate reads this flag
            // to decide whether the session start has to be taken from the first call.
            call->setSessionStartSameAsStart(sessionStartSameAsStart);
            call->setMultiParty(info.multiParty);
            call->callActive();
        }
    }
    void handleCallEnded(CallInfo info, bool fallbackAllowed) override {
        if (auto c = controller_.lock()) c->handleCallEnded(std::move(info), fallbackAllowed);
    }
    void handleIncomingCall(const CallInfo& info, std::weak_ptr<CallCommandDriver> driver) override {
        // A driver that no longer exists locks to null, and the controller then keeps the bearer
        // it has instead of switching.
        if (auto c = controller_.lock()) c->handleIncomingCallIndication(info, driver.lock());
    }
    void handleCallWaiting(const CallInfo& info) override {
        auto c = controller_.lock();
        if (!c) return;
        // An indication can be repeated for the same call; without this check a second Call with
        // the same radio id would be added. Disconnected calls don't match, so an id that is used
        // again still gives a new call.
        if (c->findCallByCallId(info.callId)) {
            ccLog().write(fku::level::kDebug, "This Call Waiting call already exists, ignoring indication");
            return;
        }
        c->handleCallWaiting(info);
    }
    void handleRingbackTone(const CallInfo& info, bool play) override {
        auto c = controller_.lock();
        if (!c) return;
        // The UUID is tried first and the radio id second, so a record with a stale or empty UUID
        // still reaches its call.
        auto call = info.uuid ? c->findCall(info.uuid) : nullptr;
        if (!call) call = c->findCallByCallId(info.callId);
        if (!call) {
            ccLog().log(fku::level::kError, "Failed to find call with id: {}", info.callId);
            return;
        }
        c->sendAudioToneRelay(play ? AudioToneRelayFlag::Relay : AudioToneRelayFlag::NoRelay, call);
    }
    void handleMediaStatus(const CallInfo&, bool active) override {
        auto c = controller_.lock();
        if (!c) return;
        // The flag is stored before the event goes out, so a client that reacts by asking for the
        // media status gets the new value.
        c->setMediaStatus(active);
        c->notifications_->sendEventNotification(active ? kFNKEventCallMediaStatusActive : kFNKEventCallMediaStatusInactive);
    }
    void handleUSSDIndication(bool responseRequested, const std::string& text, USSDEncoding encoding,
                              bool success) override {
        if (auto c = controller_.lock()) c->handleUSSDIndication(responseRequested, text, encoding, success);
    }
    void handleUSSDReply(const std::string& text, bool sessionEnded, bool success) override {
        auto c = controller_.lock();
        if (!c) return;
        if (!c->ussdService_) {
            ccLog().write(fku::level::kError, "Got a reply to a USSD Send but USSDService is NULL. Not handling it.");
            return;
        }
        c->ussdService_->handleUSSDReply(text, sessionEnded, success);
    }
    void handleCallHeld(const CallInfo& info) override {
        auto c = controller_.lock();
        if (!c) return;
        std::vector<std::shared_ptr<Call>> calls;
        if (info.uuid) {
            ccLog().log(fku::level::kDebug, "Got Hold/UnHold request. Finding call by uuid, {}", uuidToString(info.uuid));
            if (auto call = c->findCall(info.uuid)) calls.push_back(call);
        } else {
            ccLog().log(fku::level::kDebug,
                        "Got Hold/UnHold request request with no uuid. Finding call by radio call id, {}", info.callId);
            // callsWithRadioCallId does not filter by status, so each entry with this id gets the
            // hold, including ones already held.
            calls = c->callsWithRadioCallId(info.callId);
            ccLog().write(fku::level::kInfo, "Call going to held (ignoring if already held)");
        }
        for (auto& call : calls) {
            call->setMultiParty(info.multiParty);
            call->callHeld();
        }
    }
    void handleCallsMerged(const CallInfo& info) override {
        auto c = controller_.lock();
        if (!c) return;
        // kNoCallId here means that the whole list was merged; any other id limits the change to
        // the calls that carry it. Both branches yield a separate vector, so a transition that
        // alters calls_ can't invalidate the loop.
        auto calls = info.callId == kNoCallId ? c->calls_ : c->callsWithRadioCallId(info.callId);
        ccLog().write(fku::level::kInfo, "Calls going to active (due to being merged!)");
        for (auto& call : calls) {
            call->setMultiParty(true);
            call->callActive();
        }
        // Published once after the loop, so that the REST values show all merged calls with their
        // multiparty flag in place.
        c->updateRestCallValues();
    }
    void handleMergeFailed() override {
        // The failure names no call, so the error goes out with a null call and kUnknownError.
        if (auto c = controller_.lock()) c->sendCallControlError(nullptr, kUnknownError);
    }
    bool areVoiceCallsAllowed() override {
        auto c = controller_.lock();
        return c && c->voiceCallsAllowed_;
    }
    void handleCapabilitiesChanged() override {
        if (auto c = controller_.lock()) c->sendCallManagementStateChange();
    }
    int getNumberOfCurrentCalls() override {
        auto c = controller_.lock();
        if (!c) return 0;
        ccLog().log(fku::level::kDebug, "Number Of Current Calls Requested. Returning {}", c->calls_.size());
        return static_cast<int>(c->calls_.size());
    }
    std::vector<CallInfo> getActiveCalls() override {
        auto c = controller_.lock();
        return c ? c->callsWithStatus({CallStatus::kActive}) : std::vector<CallInfo>{};
    }
    bool getWaitingCall(CallInfo& out) override {
        auto c = controller_.lock();
        if (!c) return false;
        auto w = c->callsWithStatus({CallStatus::kWaiting});
        if (w.empty()) return false;
        // With several waiting calls the one nearest the front of the list is reported. out is
        // written only when the result is true, so callers must test the result before reading it.
        out = w.front();
        return true;
    }
    std::vector<CallInfo> getHeldCalls() override {
        auto c = controller_.lock();
        return c ? c->callsWithStatus({CallStatus::kHeld}) : std::vector<CallInfo>{};
    }
    bool getCallInfo(const Uuid& u, CallInfo& out) override {
        auto c = controller_.lock();
        auto call = c ? c->findCall(u) : nullptr;
        if (!call) return false;
        out = call->getCallInfo();
        return true;
    }
    void handleDriverCrashed(const std::shared_ptr<CallCommandDriver>& driver) override {
        auto c = controller_.lock();
        // Only a crash of the driver in use ends the calls; the other driver going down leaves
        // them alone.
        if (c && driver == c->preferredDriver_) c->cleanUpAllCalls();
    }
    void triggerSilentRedialOverCS(CallInfo info, SilentRedialOverCSReason reason) override {
        if (auto c = controller_.lock()) c->triggerSilentRedialOverCS(info, reason);
    }
    void triggerSilentRedialOverIMS(const CallInfo& info, SilentRedialOverIMSReason reason) override {
        if (auto c = controller_.lock()) c->triggerSilentRedialOverIMS(info, reason);
    }
    std::vector<CallInfo> getAllCalls() override {
        auto c = controller_.lock();
        std::vector<CallInfo> out;
        if (c)
            for (auto& call : c->calls_) out.push_back(call->getCallInfo());
        return out;
    }
    void dialNewCallForATCommands(const CallInfo& info) override {
        ccLog().log(fku::level::kInfo, "dialNewCallForATCommands dialing: {}", info.phoneNumber);
        std::weak_ptr<CallControllerImpl> weak = controller_;
        // The number is copied because the block runs after this callback has returned, when the
        // caller's info may no longer exist.
        auto number = info.phoneNumber;
        if (auto c = controller_.lock())
            c->queue_->async([weak, number] {
                if (auto self = weak.lock()) self->dial_sync(number, "", false, -1, "");
            });
    }
    void setCallSubTypeForAllCalls(PhoneCallSubType type) override {
        if (auto c = controller_.lock()) c->setCallSubTypeForAllCalls(type);
    }

    bool getAlertingCall(CallInfo& out) override {
        auto c = controller_.lock();
        if (!c) return false;
        auto a = c->callsWithStatus({CallStatus::kAlerting});
        if (a.empty()) return false;
        out = a.front();
        return true;
    }
    void handleFrequencyLevel(bool isInput, uint32_t callId, const std::vector<uint8_t>& levels) override {
        auto c = controller_.lock();
        if (!c) return;
        if (auto call = c->findCallByCallId(callId))
            c->notifications_->sendCallFrequencyLevelUpdate(isInput, call->getCallInfo(), levels);
        else
            ccLog().log(fku::level::kDebug, "Call Control frequency level update - unable to find call for callID {}", callId);
    }
    void handleEmergencyModeExited(bool ecbm) override {
        auto c = controller_.lock();
        if (!c) return;
        const char* mode = ecbm ? "ECBM" : "IMS Emergency Mode";
        auto calls = c->calls_;
        for (auto& call : calls) {
            // Only calls waiting for the circuit-switched side are released. Example: with a
            // normal CS call and an emergency call in the list, the CS call gets okToDial() and
            // the emergency call is left as it is, whichever bearer it is on.
            if (call->getCommandDriverType() == CallCommandDriverType::IMS || call->isEmergency()) {
                ccLog().log(fku::level::kInfo, "{} exited but {} will be dialed over SIP. Not doing anything.", mode,
                            call->getUuidString());
            } else {
                ccLog().log(fku::level::kInfo, "{} exited so telling {} to go to dialing!", mode, call->getUuidString());
                call->okToDial();
            }
        }
    }
    uint32_t getTrafficChannelCallId() override {
        auto c = controller_.lock();
        // Reports the front call whatever its status, and kNoCallId for an empty list or a
        // controller that is gone.
        uint32_t id = c && !c->calls_.empty() ? c->calls_.front()->getCallId() : kNoCallId;
        ccLog().log(fku::level::kDebug, "Traffic Channel Requested. Returning {}", id);
        return id;
    }
    void handleHoldFailed() override {
        auto c = controller_.lock();
        if (!c) return;
        ccLog().write(fku::level::kInfo, "Hold or Unhold failed, so forcing a notification of current state again");
        auto calls = c->calls_;
        // The failure carries no call id, so each call is told to announce its present state
        // again. That brings clients back in step if they have already shown the hold as done.
        for (auto& call : calls) call->callHoldFailure();
    }
    std::shared_ptr<CallAudioDriver> getAudioDriver() override {
        auto c = controller_.lock();
        return c ? c->audioDriver_ : nullptr;
    }

    // ---- the call audio driver ----
    void handleCallWaitingToneDone() override {
        if (auto c = controller_.lock()) c->playCallWaitingTones(false);
    }
    // A burst of DTMF digits was played: the first call goes on with its remaining ones.
    void handleBurstDtmfDone() override {
        auto c = controller_.lock();
        if (!c) return;
        // Works on a copy of the list, so a call that changes calls_ while it handles its digits
        // can't break the loop. handleCallWentActive sends the first burst; this callback keeps
        // the sequence going until no digits remain.
        auto calls = c->calls_;
        for (auto& call : calls)
            if (call->isFirstCall()) call->processRemainingDtmf();
    }
    void handleCallerIdUpdate(const CallInfo& info) override {
        if (auto c = controller_.lock()) c->setCallerId(info);
    }

private:
    std::weak_ptr<CallControllerImpl> controller_;
};

// ---- creation ----

CallControllerImpl::CallControllerImpl()
    : queue_(kestros::dispatch::Queue::createSerial("CallController")),
      notifications_(CallNotificationsHandler::create()),
      currentCalls_(qpc_array_create()) {}

CallControllerImpl::~CallControllerImpl() = default;

std::shared_ptr<CommandDriverDelegateBase> CallControllerImpl::commandDriverDelegate_sync() const { return driverDelegate_; }
std::shared_ptr<CallStatusState::DelegateBase> CallControllerImpl::callStatusDelegate_sync() const { return statusDelegate_; }
std::shared_ptr<CallAudioDriver::DelegateBase> CallControllerImpl::audioDriverDelegate_sync() const { return driverDelegate_; }

std::shared_ptr<CallControllerImpl> CallControllerImpl::create(AgentPtr agent) { return create(std::move(agent), {}); }

std::shared_ptr<CallControllerImpl> CallControllerImpl::create(AgentPtr agent, Options options) {
    // The object must be owned by a shared_ptr before wire() runs, since weak_from_this() gives an
    // empty pointer until then and each delegate and observer would find no controller. That is
    // why the wiring is not done in the constructor.
    auto c = std::shared_ptr<CallControllerImpl>(new CallControllerImpl());
    c->csDriver_ = std::move(options.csDriver);
    c->logicalRadioModeCapable_ = options.logicalRadioMode;
    // The PDN is copied into the member first, because the next line moves it out of options. In
    // the other order the member would receive the moved-from value.
    c->emergencyPdn_ = options.emergencyPdn;
    c->emergencyManager_ = e911::EmergencyCallManager::create(std::move(options.emergencyPdn), {});
    // Comes last: wire() reads logicalRadioModeCapable_ and passes emergencyManager_ to the IMS
    // driver, so both must be set by now.
    c->wire(std::move(agent));
    return c;
}

void CallControllerImpl::wire(AgentPtr agent) {
    // The delegates are made first because the drivers below take them in their create calls.
    statusDelegate_ = std::make_shared<CallStatusDelegate>(weak_from_this());
    driverDelegate_ = std::make_shared<CommandDriverDelegate>(weak_from_this());
    ussdDelegate_ = std::make_shared<USSDCallControlDelegate>(weak_from_this());
    imsDriver_ = IMSCommandDriver::create(queue_, driverDelegate_);
    imsDriver_->setEmergencyCallManager(emergencyManager_);
    audioDriver_ = CallAudioDriver::create(queue_, "call.AudioDriver", driverDelegate_);
    rest_ = std::make_unique<kestros::fku::RestModule>(queue_, "CallController");
    rest_->connect(TVNRestServer::createLocalConnection());
    // The sources publish their first values before anything is observed; nothing else holds the
    // controller yet, so this touches no field another block could see.
    publishCallState();
    updateRestCallValues();
    // The observers belong to rest_, which the controller owns, so they capture it weakly. With
    // strong captures the controller would keep itself alive.
    std::weak_ptr<CallControllerImpl> weak = weak_from_this();
    // Values of the wrong type count as the neutral value.
    rest_->observeProperty("/tvn/props/airplane_mode", [weak](const qpc_object_t& v) {
        if (auto self = weak.lock()) self->setAirplaneMode(qpc_get_type(v) == QPC_TYPE_BOOL && qpc_bool_get_value(v));
    });
    auto integer = [](const qpc_object_t& v) -> int64_t {
        return qpc_get_type(v) == QPC_TYPE_INT64 ? qpc_int64_get_value(v) : 0;
    };
    rest_->observeProperty("/tvn/props/emergency_callback_mode", [weak](const qpc_object_t& v) {
        auto self = weak.lock();
        if (!self) return;
        // A value that is not a dictionary leaves mode as constructed, and it is still passed on,
        // so a cleared property resets the callback mode.
        CurrentEmergencyCallBackMode mode;
        if (qpc_get_type(v) == QPC_TYPE_DICTIONARY) {
            mode.type = static_cast<int32_t>(qpc_dictionary_get_int64(v, "type"));
            mode.active = qpc_dictionary_get_bool(v, "active");
        }
        self->setEmergencyCallbackMode(mode);
    });
    rest_->observeProperty("/tvn/props/registration_status", [weak, integer](const qpc_object_t& v) {
        if (auto self = weak.lock()) self->setRegistrationStatus(static_cast<int32_t>(integer(v)));
    });
    rest_->observeProperty("/tvn/props/cipher_domain", [weak](const qpc_object_t& v) {
        auto self = weak.lock();
        if (!self) return;
        // A value without a decimal domain text leaves the domain as it was.
        constexpr int32_t kNotRead = std::numeric_limits<int32_t>::min();
        // The sentinel tells "nothing was read" apart from a real domain, including 0. Example:
        // the text "1" ends in setCipherDomain(1), while a value without such text leaves kNotRead
        // here and the setter is not called.
        int32_t domain = kNotRead;
        readCipherDomain(domain, v);
        if (domain != kNotRead) self->setCipherDomain(domain);
    });
    if (logicalRadioModeCapable_)
        rest_->observeProperty("/tvn/props/rs_logical_mode", [weak, integer](const qpc_object_t& v) {
            if (auto self = weak.lock()) self->setRadioLogicalMode(static_cast<uint8_t>(integer(v)));
        });
    rest_->observeEvent("/tvn/events/dump_state", [weak](const qpc_object_t&) {
        if (auto self = weak.lock()) self->dumpState();
    });
    rest_->observeProperty("/tvn/props/ims_registration_state", [weak](const qpc_object_t& v) {
        auto self = weak.lock();
        if (!self) return;
        const IMSRegistrationRestState state = IMSRegistrationRestState::from(v);
        // Voice needs both the registration and bit 0 of the service mask.
        self->setIMSRegistration(state.registered && (state.serviceMask & 1), state.isOnWifi);
    });
    rest_->observeProperty("/tvn/props/auto_answer", [weak](const qpc_object_t& v) {
        if (auto self = weak.lock()) self->autoAnswer_ = qpc_get_type(v) == QPC_TYPE_BOOL && qpc_bool_get_value(v);
    });
    e911ReadyConnection_ = event::global::E911ReadyToDial.connect(
        weak, [weak](bool overSip, bool overWifi) {
            if (auto self = weak.lock()) self->handleE911ReadyToDial(overSip, overWifi);
        });
    subscribeToDaemonEvents();
    // The drivers are started from the queue rather than here, so their start-up is in order with
    // the other blocks on it. The block holds the agent until it runs.
    queue_->async([weak, agent] {
        auto self = weak.lock();
        if (!self) return;
        self->dataWifiAvailable_ = isDataWifiAvailableNow();
        self->audioDriver_->startClient();
        // With no driver chosen yet this only adopts the IMS driver; switchCommandDriver does not
        // call start() for the first one.
        self->switchCommandDriver(self->imsDriver_, false);
        // The agent may be null at creation. In that case both ready calls are skipped, and
        // setAgentClient makes them when the agent arrives.
        if (agent) self->imsDriver_->handleClientReady(agent);
        if (agent && self->emergencyManager_) self->emergencyManager_->handleImsClientReady(agent);
        self->updatePullCallPossible();
    });
}

void CallControllerImpl::setAgentClient(AgentPtr agent) {
    std::weak_ptr<CallControllerImpl> weak = weak_from_this();
    // Hands over an agent that arrives after creation. It goes through the same queue as the block
    // in wire(), so it can't overtake the start-up done there.
    queue_->async([weak, agent] {
        auto self = weak.lock();
        if (!self) return;
        self->imsDriver_->handleClientReady(agent);
        if (self->emergencyManager_) self->emergencyManager_->handleImsClientReady(agent);
    });
}

// Returns false only for a null driver, and the present one then stays in use. Adopting the first
// driver or asking for the current one returns true without start(); only a real change starts the
// new driver.
bool CallControllerImpl::switchCommandDriver(const std::shared_ptr<CallCommandDriver>& driver, bool forceCleanUp) {
    if (!driver) {
        ccLog().log(fku::level::kError,
                    "Cannot switch command drivers, new driver is NULL. Leaving command driver as {}",
                    preferredDriver_ ? preferredDriver_->getName() : std::string("NULL"));
        return false;
    }
    if (!preferredDriver_) {
        preferredDriver_ = driver;
        ccLog().log(fku::level::kInfo, "Setting CallCommandDriver to {}", driver->getName());
        return true;
    }
    if (driver == preferredDriver_) {
        ccLog().log(fku::level::kDebug, "Not switching CallCommandDrivers, leaving it as {}", driver->getName());
        return true;
    }
    auto old = preferredDriver_;
    ccLog().log(fku::level::kInfo, "** Switching CommandDrivers ** Old CallCommandDriver: {} New: {} {} forcing cleanup",
                old->getName(), driver->getName(), forceCleanUp ? "and" : "without");
    if (forceCleanUp) {
        if (!calls_.empty()) {
            // The type is copied because the posted block runs after preferredDriver_ has changed.
            // Filtering by it spares calls that have been placed on the new driver by then.
            CallCommandDriverType oldType = old->getType();
            post([oldType](CallControllerImpl& self) {
                ccLog().log(fku::level::kInfo, "Ending all calls that are made on {} because of the command driver switch",
                            toString(oldType));
                auto calls = self.calls_;
                for (auto& c : calls)
                    if (c->getCommandDriverType() == oldType) c->callEnded();
            });
        }
        // The old driver is told directly to drop its calls, while the Call objects end in the
        // posted block and leave the list through their own clean-up.
        old->endAllCallsAlias();
    } else {
        // Without the clean-up the calls survive the switch and take over the new bearer type.
        // dtmfAllowed and sendAudioToneRelay decide by that type, so a stale one would apply the
        // rules of the old bearer.
        for (auto& c : calls_) c->updateCommandDriverType(driver->getType());
    }
    preferredDriver_ = driver;
    preferredDriver_->start();
    return true;
}

// ---- lookups ----

std::shared_ptr<Call> CallControllerImpl::findCall(const Uuid& uuid) const {
    // An empty UUID returns quietly, because "no UUID" is a normal input for several callers. Only
    // a UUID that matches nothing is logged as an error.
    if (!uuid) return nullptr;
    for (const auto& c : calls_) {
        if (!c) {
            ccLog().write(fku::level::kError, "Call is not valid.");
            continue;
        }
        if (c->getCallInfo().uuid == uuid) return c;
    }
    ccLog().log(fku::level::kError, "Did not find a matching call for UUID, {}!", uuidToString(uuid));
    return nullptr;
}

std::shared_ptr<Call> CallControllerImpl::findCallByCallId(uint32_t callId) const {
    if (callId == kNoCallId) return nullptr;
    // An ended call stays in the list until cleanUpCall runs, and it keeps its radio id until
    // then. Skipping it means that a new call with the same id, say 3, is treated as new and not
    // taken for the ended one.
    for (const auto& c : calls_)
        if (c->getCallId() == callId && c->getCallStatus() != CallStatus::kDisconnected) return c;
    ccLog().log(fku::level::kError, "Did not find a matching, connected call for Radio Call Id, {}!", callId);
    return nullptr;
}

std::vector<CallInfo> CallControllerImpl::callsWithStatus(std::initializer_list<CallStatus> statuses) const {
    // The records are copies in list order, so callers that take front() get the earliest entry,
    // and later changes to a call don't show in them.
    std::vector<CallInfo> out;
    for (const auto& c : calls_)
        if (std::find(statuses.begin(), statuses.end(), c->getCallStatus()) != statuses.end())
            out.push_back(c->getCallInfo());
    return out;
}

std::shared_ptr<Call> CallControllerImpl::newCall(CallDirection direction, int32_t externalId,
                                                  const std::string& source, const std::string& originalNumber) {
    // The call is only created here; the caller still has to add it to calls_. Note the order: the
    // number goes first to Call::create, and since number and source are both strings, swapping
    // them would compile.
    return Call::create(originalNumber, direction, externalId, source, statusDelegate_);
}


// ---- status ----

void CallControllerImpl::updateCallStatus(CallStatus status, const std::shared_ptr<Call>& call) {
    if (!call) return;
    ccLog().log(fku::level::kInfo, "Update call status for call {} to {}", call->getUuidString(), toString(status));
    // The status is stored before anything is announced, so a client that reads the call from its
    // event handler sees the new one. For an invisible call this is all that happens: no event is
    // sent and no REST value is updated.
    call->setCallStatus(status);
    if (call->getVisibility() != CallVisibility::Visible) {
        ccLog().log(fku::level::kInfo, "This call, {}, is invisible, not sending call status changed notifications!",
                    call->getUuidString());
        return;
    }
    event::call::notifyClientsOfQRMEvent.fire({event::call::kCallStateChangeNotification, {}});
    updatePullCallPossible();
    // Alerting has an event of its own; every other status shares the general one.
    sendClientEvent(status == CallStatus::kAlerting ? kFNKEventCallStatusBecameAlerting : kFNKEventCallStatus, call);
    updateRestCallValues();
}

void CallControllerImpl::processCallDisconnect(const Uuid& uuid, bool endAudio, bool moEnd) {
    ccLog().log(fku::level::kInfo,
                "Processing the call disconnect {} and sending notification to clients with endAudio: {}, MO End: {}",
                uuidToString(uuid), endAudio ? "true" : "false", moEnd ? "true" : "false");
    // A call that has already been removed ends the work here, so no statistics or events go out
    // for it a second time.
    auto call = findCall(uuid);
    if (!call) return;
    call->setMOCallEndFlag(moEnd);
    call->setCallStatus(CallStatus::kDisconnected);
    call->setEndTime();
    // The snapshot is taken after the end time is set, because the duration depends on it.
    CallInfo stats = call->getCallInfo();
    // The stored value is unsigned, so a negative duration is raised to 0 first. Without that, -2
    // would be stored as 4294967294.
    stats.storedDuration = static_cast<uint32_t>(std::max(stats.duration(), 0));
    writeDisconnectStats(stats);
    auto type = call->getPhoneNumberType();
    // Ends emergency handling only for a real emergency call: OTASP and voicemail numbers and
    // blocked calls are left out even if isEmergency() is true for them.
    if (type != kPhoneNumberOTASP && type != kPhoneNumberVoicemail && !call->isBlocked() && call->isEmergency()) {
        if (emergencyManager_) emergencyManager_->handleEmergencyCallEnded();
        setEmergencyCallStatus(false, call);
    }
    checkDisconnectedErrorCode(call);
    // The cause goes out before the disconnected status below, so clients already know the reason
    // when they see the call end. An ordinary end sends no cause at all.
    if (call->getCCDisconnectError() != kNoError) {
        ccLog().write(fku::level::kDebug, "Disconnect cause is not NoError, so sending kFNKEventCallCauseCode");
        event::call::notifyClientsOfQRMEvent.fire({event::call::kCallDisconnectedCauseNotification, {}});
        sendClientEvent(kFNKEventCallCauseCode, call);
    }
    // The status was already stored above for the statistics and error checks; this call is needed
    // for its notifications, which a visible call gets.
    updateCallStatus(CallStatus::kDisconnected, call);
    if (endAudio) {
        ccLog().write(fku::level::kInfo,
                      "Must send this audio ended notification now since we are not playing any tones here");
        // With no ending tone to wait for, nothing else would report the end of the audio on this
        // path, so the event is sent at once.
        sendClientEvent(kFNKEventCallDropToneComplete, call);
    }
    std::weak_ptr<CallControllerImpl> weak = weak_from_this();
    // Removal is queued, so the call can still be found by UUID while this method and the code
    // that called it finish.
    queue_->async([weak, uuid] {
        if (auto self = weak.lock()) self->cleanUpCall(uuid);
    });
}

void CallControllerImpl::writeDisconnectStats(const CallInfo& record) {
    if (preferredDriver_) preferredDriver_->writeDisconnectStats(record);
}

void CallControllerImpl::checkDisconnectedErrorCode(const std::shared_ptr<Call>& call) {
    if (!call) {
        ccLog().write(fku::level::kError, "Call not found when in checkDisconnectedErrorCode");
        return;
    }
    int32_t cause = call->getCCDisconnectError();
    switch (cause) {
    // These causes are ordinary ways for a call to end, so they lead to neither a notice nor a log
    // dump.
    case kNoError:
    case kUserBusy:
    case kAnsweredElsewhere:
    case kCallHandedToAnotherDevice: return;
    case kOperatorDeterminedBarring: {
        auto settings = getCarrierSettings();
        auto v = settings ? settings->copyValue("com.quillon.carrier", "ShowCallBarring", std::nullopt, false)
                          : std::nullopt;
        // The user sees the notice only if the carrier value is present, is a boolean and is true.
        // Barring returns in either case and does not cause a dump.
        if (v && v->isBool() && v->boolValue()) createUserNotification(120.0, "", "Call Barred", nullptr);
        return;
    }
    default: break;
    }
    QRMRadioModule* radio = getRadioModule();
    if (!radio) return;
    std::string reason = std::string("Call disconnected unexpectedly with error ") +
                         QRMErrorString(static_cast<uint32_t>(cause));
    ccLog().log(fku::level::kError, "{}. Delaying for {} seconds and then dumping QRM logs!", reason, 10);
    // The 10000 is the delay of 10 seconds named in the log line above, in milliseconds; the two
    // have to be changed together.
    radio->requestDumpState(reason.c_str(), false, 10000, 0);
}

void CallControllerImpl::sendCallToVoicemail(const std::shared_ptr<Call>& call, bool userTriggered) {
    if (!call) return;
    // Without a voice path a circuit-switched call rings through unseen instead.
    if (!getProductCapabilities().fSupportsVoice && call->getCallSubType() == PhoneCallSubType::Telephony) {
        ccLog().write(fku::level::kNotice,
                      "CS Call and data only device and incoming calls allowed. Always let the call ring through invisibly");
        return;
    }
    // With relay calling on, a packet call is left to the secondary device.
    auto services = PhoneServicesInterface::instance();
    // Telephony calls skip the capability query, so the deferral can apply only to packet calls,
    // and only while the services object exists.
    bool deferred = services && call->getCallSubType() != PhoneCallSubType::Telephony &&
                    services->getCapabilityStatus(kPhoneServicesSelectorPhoneServices).value;
    if (!preferredDriver_) return;
    // The first match wins. A blocked call that the user sends to voicemail is reported as
    // UserTriggered, and a blocked packet call with relay calling on as DeferToSecondary.
    // DoNotDisturb is what remains when no other reason holds.
    VoicemailReason reason = userTriggered       ? VoicemailReason::UserTriggered
                             : deferred          ? VoicemailReason::DeferToSecondary
                             : call->isBlocked() ? VoicemailReason::BlockedCall
                                                 : VoicemailReason::DoNotDisturb;
    ccLog().log(fku::level::kInfo, "Sending incoming call {} to voicemail", call->getUuidString());
    preferredDriver_->sendToVoicemail(call->getUuid(), reason);
}

void CallControllerImpl::handleCallWentActive(const Uuid& uuid) {
    auto call = findCall(uuid);
    // Only the first call sends the digits that were dialed along with its number. For a later
    // call or an unknown one nothing is sent.
    if (!call || !call->isFirstCall()) return;
    ccLog().write(fku::level::kInfo, "Call went to active and is the first call, send DTMF tones, if any");
    std::weak_ptr<CallControllerImpl> weak = weak_from_this();
    // The callback is handed to the call itself, so capturing the call strongly would let it keep
    // itself alive.
    std::weak_ptr<Call> weakCall = call;
    // Bursts go out from the controller's queue, where the driver and the call live.
    call->sendSoftPauseDtmfOnActive(
        [weak, weakCall](const std::vector<char>& digits) {
            auto self = weak.lock();
            auto c = weakCall.lock();
            if (!self || !c) return;
            // Both objects are locked again inside the block, since the call may be gone by the
            // time it runs. The digits are copied into it for the same reason.
            self->queue_->async([weak, weakCall, digits] {
                auto s = weak.lock();
                auto cc = weakCall.lock();
                if (!s || !cc || !s->preferredDriver_) return;
                // The audio driver's end of the burst lets the queue go on.
                s->preferredDriver_->sendDTMFDigits(digits, cc->getCallId());
            });
        },
        queue_);
}

void CallControllerImpl::handleCallEnded(CallInfo info, bool fallbackAllowed) {
    ccLog().write(fku::level::kDebug, "Got End request");
    std::vector<std::shared_ptr<Call>> ending;
    // Unlike the active and held handlers, this one falls back to the radio id when the UUID
    // matches nothing, so that an end is not lost because of a stale UUID.
    auto call = info.uuid ? findCall(info.uuid) : nullptr;
    if (call) {
        ccLog().log(fku::level::kDebug, "Found a call with uuid, {}", call->getUuidString());
        auto status = call->getCallStatus();
        // An emergency call that fails on IMS before it is answered is redialed on CS. It needs
        // the driver's permission and a reported error; a call already active, or one on another
        // driver, ends normally.
        if (call->isEmergency() && (status == CallStatus::kDialing || status == CallStatus::kAlerting) &&
            preferredDriver_ && preferredDriver_ == imsDriver_ && fallbackAllowed && info.ccDisconnectError) {
            ccLog().write(fku::level::kInfo, "Emergency call did not go through, falling back to CS");
            triggerSilentRedialOverCS(info, SilentRedialOverCSReason::Unknown);
            // Returns before callEnded(), so the call stays in the list for the redial and clients
            // see no disconnect in between.
            return;
        }
        ending.push_back(call);
    } else {
        ccLog().log(fku::level::kDebug, "Did not find a call by uuid. Finding call by radio call id, {}", info.callId);
        ending = callsWithRadioCallId(info.callId);
    }
    // Calls ended by airplane mode ended as asked, not by a failure.
    if (airplaneMode_) info.ccDisconnectError = kNoError;
    // Sent once per indication, before the calls change state, however many calls share the radio
    // id.
    if (preferredDriver_) preferredDriver_->notifyCallEnded();
    for (auto& c : ending) {
        ccLog().log(fku::level::kDebug, "CmdDriverDelegate: Disconnect cause for this call is {}",
                    QRMErrorString(static_cast<uint32_t>(info.ccDisconnectCode())));
        // The first error recorded is kept: a call already marked kAnsweredElsewhere stays so when
        // the driver later reports kUserBusy. The baseband cause below has no such guard and takes
        // the latest value.
        if (!c->hasCCDisconnectError()) c->setCCDisconnectError(info.ccDisconnectCode());
        c->setBBDisconnectCause(info.bbDisconnectCause);
        c->callEnded();
    }
}

// Differs from findCallByCallId in two ways: disconnected calls are included, and kNoCallId is not
// special but matches the calls that have no id yet.
std::vector<std::shared_ptr<Call>> CallControllerImpl::callsWithRadioCallId(uint32_t callId) const {
    std::vector<std::shared_ptr<Call>> out;
    for (const auto& c : calls_)
        if (c->getCallId() == callId) out.push_back(c);
    return out;
}

void CallControllerImpl::handleCallDialedByDriver(const CallInfo& info) {
    auto call = findCallByCallId(info.callId);
    if (!call) {
        // A call the bearer placed by itself (SIM toolkit or diagnostics).
        call = newCall(CallDirection::MobileOriginated, -1, "", "");
        call->init("", false, !pdpActiveOnIWLAN_);
        // The bearer type is set before the call is added, so that it is right from the moment the
        // call can be found in the list.
        if (preferredDriver_) call->updateCommandDriverType(preferredDriver_->getType());
        call->setPhoneNumberType(kPhoneNumberSTKQXDM);
        addNewCall(call, info);
        // Must follow addNewCall: the delegate callbacks of a transition look the call up in
        // calls_ and would not find it earlier.
        call->stkCallDialing();
    }
    // For an emergency call on its own bearer the call's subtype decides, otherwise the path of
    // the data connection does. Example: with pdpActiveOnIWLAN_ true a normal call gives false,
    // but an emergency call of subtype Telephony that meets the first condition gives true.
    bool needed = call->isEmergency() && emCallActiveOnSoSWhenCarrierSupportsWifiCalling()
                      ? call->getCallSubType() != PhoneCallSubType::Wifi
                      : !pdpActiveOnIWLAN_;
    updateClientNeedsAudioInterruptionSetup(needed, call);
}

void CallControllerImpl::updateClientNeedsAudioInterruptionSetup(bool needed, const std::shared_ptr<Call>& call) {
    // An unchanged value sends nothing, so this can be called after each event without flooding
    // clients.
    if (!call || call->getClientNeedsAudioInterruptionSetup() == needed) return;
    call->setClientNeedsAudioInterruptionSetup(needed);
    notifications_->sendSetupAudioInterruptionsUpdate(needed, call->getCallInfo());
}

void CallControllerImpl::handleIncomingCallIndication(const CallInfo& info,
                                                      const std::shared_ptr<CallCommandDriver>& driver) {
    if (driver) {
        // Calls of two bearers are not kept side by side: the old driver must end its own calls
        // while it is still the preferred one, because after the switch it is no longer reached
        // through preferredDriver_.
        if (driver != preferredDriver_ && !calls_.empty()) {
            ccLog().write(fku::level::kError,
                          "We have calls that are on another command driver, cleaning those calls up before switching "
                          "command drivers");
            if (preferredDriver_) preferredDriver_->endAllCalls();
        }
        // Done before the call is created or updated, so the new call belongs to the driver that
        // reported it. No forced clean-up is asked for; the old driver's calls were ended just
        // above.
        switchCommandDriver(driver, false);
    }
    auto existing = findCallByCallId(info.callId);
    if (!existing) {
        handleIncomingCall(info);
        return;
    }
    // A repeated indication rings an existing call again only if its visibility has been decided
    // and no alternate call is pending. Otherwise just the caller id is refreshed below.
    if (AlternateCallList::instance()->callCount() == 0 && existing->getVisibility() != CallVisibility::NotSet)
        existing->callIncoming();
    // kNumberNotSet means that the indication brought no number, so it is not taken as a change.
    // An update that carries only a new name still passes through the name comparison.
    bool numberDiffers = info.phoneNumber != kNumberNotSet && info.phoneNumber != existing->getPhoneNumber().getDigits();
    if (info.callerName != existing->getCallerName() || numberDiffers) {
        ccLog().log(fku::level::kDebug,
                    "Setting caller id again for call. Previous caller name: \"{}\" Previous caller number: \"{}\"",
                    shown(existing->getCallerName()), shown(existing->getPhoneNumber().getDigits()));
        CallInfo record = info;
        // The record gets the UUID of the call already listed, so that setCallerId applies to that
        // call whatever UUID the indication carried.
        record.uuid = existing->getUuid();
        setCallerId(record);
    }
}

void CallControllerImpl::cleanUpCall(const Uuid& uuid) {
    ccLog().log(fku::level::kInfo, "Trying to clean up call {}. fCurrentCalls has size {}", uuidToString(uuid),
                calls_.size());
    // Searches directly instead of using findCall, because erase needs the iterator.
    auto it = std::find_if(calls_.begin(), calls_.end(), [&](const auto& c) { return c->getCallInfo().uuid == uuid; });
    if (it == calls_.end()) {
        ccLog().write(fku::level::kError, "CurrentCalls does not contain call!");
        return;
    }
    // These values are read before the erase, which invalidates the iterator and may free the
    // call. They are needed further down for the end event and the emergency handling.
    int32_t error = (*it)->getCCDisconnectError();
    bool wasEmergency = (*it)->isEmergency();
    int32_t numberType = (*it)->getPhoneNumberType();
    ccLog().log(fku::level::kInfo, "Removing call {} from CurrentCalls list", uuidToString(uuid));
    calls_.erase(it);
    ccLog().log(fku::level::kInfo, "CurrentCalls list now contains {} calls in it", calls_.size());
    // The signaling mode is taken from the driver still in use, so this must run before the switch
    // below, which may choose the other bearer.
    event::call::end.fire(preferredDriver_ == imsDriver_ ? callList::SignalingMode::IMS : callList::SignalingMode::CS, numberType);
    updatePullCallPossible();
    if (calls_.empty()) {
        ccLog().write(fku::level::kInfo, "Last call so telling VSR calls to go to ringing, if any");
        // Waiting alternate calls may ring only now, since no listed call is left to compete with
        // them.
        AlternateCallList::instance()->moveWaitingToRinging();
        callcontroller::setBlockInCallHandover(false);
        // Tests the driver the call used, so the IMS stop status is sent before the switch below.
        // The error passed is that of the call just removed.
        if (preferredDriver_ == imsDriver_) {
            callState_.voip = false;
            callList::model::CallState::instance().setVoipCall(false);
            imsDriver_->sendCallStatus(nas::ImsCallStatus::Stop, error);
        }
        callList::model::CallState::instance().setState(callList::model::CallState::kStateInactive);
        callState_.active = false;
        // An emergency call may have moved the media stack to its own connection. Carriers with
        // Wi-Fi calling need it set back for normal calls, and the interruption setup is worked
        // out again from the new state.
        if (wasEmergency && carrierSupportsWifiCalling()) {
            ccLog().write(fku::level::kInfo,
                          "Previous call was an emergency call and this carrier supports Wifi Calling. Call ended so "
                          "let's switch back the media stack to what the IMS APN needs.");
            imsDriver_->setPreferredMediaStack(pdpActiveOnIWLAN_, false);
            updateCallsAudioInterruptionSetup();
        }
        // Idle bearer for the next call: IMS while registered for voice, otherwise CS. If there is
        // no CS driver, switchCommandDriver refuses the null and the present driver stays. The
        // cast gives both branches of the conditional one type.
        switchCommandDriver(imsRegisteredForVoice_ ? std::shared_ptr<CallCommandDriver>(imsDriver_) : csDriver_, false);
        // switchCommandDriver returns early when the driver stays the same and does not start it,
        // so this call covers that case.
        if (preferredDriver_) preferredDriver_->start();
        emergencyRadioAssertion_ = false;
        // Published after the flags above have been reset, so observers see one consistent idle
        // state.
        publishCallState();
    } else {
        continueAfterCallEnded();
    }
    // Published after every removal, so the last one leaves the list empty.
    updateRestCallValues();
}

void CallControllerImpl::cleanUpAllCalls() {
    ccLog().log(fku::level::kDebug, "Cleaning up all {} calls", calls_.size());
    // After the reporting handler has returned; the calls leave the list through cleanUpCall.
    post([](CallControllerImpl& self) {
        if (self.calls_.empty()) return;
        // callEnded() leads to the removal of entries from calls_, so the loop runs over a copy.
        auto calls = self.calls_;
        for (auto& c : calls) {
            ccLog().log(fku::level::kDebug, "Ending {}", c->getUuidString());
            c->callEnded();
        }
        // Both drivers are told, not just the preferred one, since calls may have been left on the
        // other. Either pointer may be null.
        if (self.csDriver_) self.csDriver_->endAllCallsAlias();
        if (self.imsDriver_) self.imsDriver_->endAllCallsAlias();
    });
}

// ---- incoming ----

void CallControllerImpl::handleIncomingCall(const CallInfo& info) {
    // Checks for the id again so that the method also holds when it is called directly: a known
    // call only gets callIncoming(), and no second entry is made.
    if (auto existing = findCallByCallId(info.callId)) {
        existing->callIncoming();
        return;
    }
    addNewIncomingCall(info);
}

void CallControllerImpl::handleCallWaiting(const CallInfo& info) {
    if (findCallByCallId(info.callId)) {
        ccLog().write(fku::level::kDebug, "This Call Waiting call already exists, ignoring indication");
        return;
    }
    addCallWaitingCall_sync(info);
}


void CallControllerImpl::handleConnectionConfigChanged() {
    // Posted, so the code that reports the change returns before clients are notified.
    post([](CallControllerImpl& self) { self.sendCallManagementStateChange(); });
}

// ---- the audio tone relay ----

void CallControllerImpl::sendAudioToneRelay(AudioToneRelayFlag flag, const std::shared_ptr<Call>& call) {
    if (!call) return;
    if (call->getCommandDriverType() != CallCommandDriverType::IMS) {
        ccLog().log(fku::level::kInfo, "Not sending audio tone relay for CS call: {}", call->getUuidString());
        return;
    }
    // Sends only on a change: a second request for Relay on the same call ends here and clients
    // get no duplicate.
    if (call->getAudioToneRelayFlag() == flag) return;
    ccLog().log(fku::level::kInfo, "Sending audio tone relay for call: {}, flag: {}", call->getUuidString(), toString(flag));
    // Stored before the notification and the REST update, since both are built from the call's
    // current state.
    call->setAudioToneRelayFlag(flag);
    std::string standard = "ANSI";
    if (auto settings = getCarrierSettings()) {
        auto v = settings->copyValue("com.quillon.carrier", "Media", std::nullopt, false);
        // Only a string under "RingbackTone" replaces the default. Missing settings, a missing
        // "Media" group or a value of another type all leave "ANSI".
        if (v && v->isDictionary() && (*v)["RingbackTone"].isString()) standard = (*v)["RingbackTone"].stringValue();
    }
    notifications_->sendCallAudioToneRelay(call->getCallInfo(), standard);
    updateRestCallValues();
}
