#include "QRM/Modules/CallModule/CallControllerImpl.h"

#include <algorithm>

#include "QRM/Modules/CallModule/CallControllerImplInternal.h"
#include "QRM/Modules/CallModule/CallModuleEvents.h"
#include "QRM/Source/Common/QRMGlobalEvents.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "kestros/dwx/IncomingCallFilter.h"

using namespace kestros::qpc;
using Uuid = std::optional<CallUuid>;
using callcontroller::ccLog;
using callcontroller::shown;

// ---- the state machines' delegate ----

class CallControllerImpl::CallStatusDelegate : public CallStatusState::DelegateBase {
public:
    explicit CallStatusDelegate(std::weak_ptr<CallControllerImpl> c) : controller_(std::move(c)) {}

    void handleDialRequest(const Uuid& u) override {
        if (auto c = controller_.lock()) c->handleDialRequest(u);
    }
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
        if (auto c = controller_.lock()) c->updateCallStatus(s, c->findCall(u));
    }
    void updateCallStatusForCall(CallStatus s, const std::shared_ptr<Call>& call) override {
        if (auto c = controller_.lock()) c->updateCallStatus(s, call);
    }
    void handleAnswerWaitingHoldOther(const Uuid& u, const std::string& source) override {
        auto c = controller_.lock();
        if (!c) return;
        if (auto call = c->findCall(u)) call->setSource(source);
        if (c->preferredDriver_) c->preferredDriver_->answerWaitingHoldOther(u);
    }
    void handleAnswerWaitingEndActive(const Uuid& u, const std::string& source, int& count) override {
        auto c = controller_.lock();
        if (!c) return;
        if (auto call = c->findCall(u)) call->setSource(source);
        if (c->preferredDriver_) c->preferredDriver_->answerWaitingEndActive(count);
    }
    void handleAnswerCall(const Uuid& u, const std::string& source) override {
        auto c = controller_.lock();
        if (!c) return;
        auto call = c->findCall(u);
        if (!call || !c->preferredDriver_) return;
        call->setSource(source);
        c->preferredDriver_->answerIncomingCall(call->getCallInfo());
    }
    void processCallDisconnect(const Uuid& u, bool endAudio, bool mo) override {
        if (auto c = controller_.lock()) c->processCallDisconnect(u, endAudio, mo);
    }
    void endThisCall(const Uuid& u) override {
        if (auto c = controller_.lock()) c->endThisCall(u);
    }
    void sendToVoicemail(const std::shared_ptr<Call>& call, bool user) override {
        if (auto c = controller_.lock()) c->sendCallToVoicemail(call, user);
    }
    void sendEndingAudioTones(const Uuid& u) override {
        auto c = controller_.lock();
        if (!c || !c->preferredDriver_) return;
        if (auto call = c->findCall(u)) c->preferredDriver_->sendEndingAudioTones(call->getCallInfo());
    }
    void setStartTime(const Uuid& u) override {
        auto c = controller_.lock();
        if (!c) return;
        if (auto call = c->findCall(u)) call->setStartTimeNow();
    }
    void setAudioSource(const Uuid& u, const std::string& source) override {
        auto c = controller_.lock();
        if (!c) return;
        if (auto call = c->findCall(u)) call->setSource(source);
    }
    bool hasValidCallId(const Uuid& u) override {
        auto c = controller_.lock();
        auto call = c ? c->findCall(u) : nullptr;
        return call && call->getCallId() != kNoCallId;
    }
    bool isCallVisible(const Uuid& u) override {
        auto c = controller_.lock();
        auto call = c ? c->findCall(u) : nullptr;
        return !call || call->getVisibility() != CallVisibility::Invisible;
    }
    void handleCallsEnded() override {
        auto c = controller_.lock();
        if (!c) return;
        for (auto& call : c->calls_)
            if (call->getCallStatus() == CallStatus::kWaitingToDial) call->okToDial();
    }
    void handleCallWentActive(const Uuid& u) override {
        if (auto c = controller_.lock()) c->handleCallWentActive(u);
    }
    void startDTMFDigit(const std::shared_ptr<Call>& call, uint8_t digit) override {
        auto c = controller_.lock();
        if (c && c->preferredDriver_) c->preferredDriver_->startDTMF(digit, call->getCallId(), call->getDtmfType());
    }
    void stopDTMFDigit(const std::shared_ptr<Call>& call) override {
        auto c = controller_.lock();
        if (c && c->preferredDriver_) c->preferredDriver_->stopDTMF(call->getCallId(), call->getDtmfType());
    }
    void removeEndedCall(const std::shared_ptr<Call>& call) override {
        auto c = controller_.lock();
        if (!c || !call) return;
        auto uuid = call->getUuid();
        std::weak_ptr<CallControllerImpl> weak = c;
        c->queue_->async([weak, uuid] {
            if (auto self = weak.lock()) self->cleanUpCall(uuid);
        });
    }
    void playCallWaitingTones(bool) override {}
    void submitHandoverMetric(bool, const std::shared_ptr<Call>&) override {}
    void submitUncipheredConnectionMetric() override {
        if (auto c = controller_.lock()) c->submitUncipheredConnectionMetric();
    }
    void sendAudioToneRelay(const std::shared_ptr<Call>& call) override {
        auto c = controller_.lock();
        if (c && call) c->notifications_->sendCallAudioToneRelay(call->getCallInfo(), "");
    }

private:
    std::weak_ptr<CallControllerImpl> controller_;
};

// ---- the command drivers' delegate ----

class CallControllerImpl::CommandDriverDelegate : public CommandDriverDelegateBase {
public:
    explicit CommandDriverDelegate(std::weak_ptr<CallControllerImpl> c) : controller_(std::move(c)) {}

    void handleCallDialing(const CallInfo& info) override {
        if (auto c = controller_.lock()) c->handleCallDialing(info);
    }
    void handleCallDialedByDriver(const CallInfo&) override {}
    void handleDialFailed(const Uuid& u) override {
        if (auto c = controller_.lock()) c->handleDialFailed(u);
    }
    void handleCallAlerting(const CallInfo& info) override {
        auto c = controller_.lock();
        if (!c) return;
        if (auto call = c->findCallByCallId(info.callId)) call->callAlerting();
    }
    void handleCallActive(const CallInfo& info, bool) override {
        auto c = controller_.lock();
        if (!c) return;
        auto call = c->findCallByCallId(info.callId);
        if (!call) return;
        // "emergencyCallConnected": the emergency PDN's activation timer has done its work.
        if (call->isEmergency() && c->emergencyManager_) c->emergencyManager_->handleEmergencyCallConnected();
        call->callActive();
    }
    void handleCallEnded(CallInfo info, bool) override {
        if (auto c = controller_.lock()) c->handleCallEnded(std::move(info));
    }
    void handleIncomingCall(const CallInfo& info, std::weak_ptr<CallCommandDriver>) override {
        if (auto c = controller_.lock()) c->handleIncomingCall(info);
    }
    void handleCallWaiting(const CallInfo& info) override {
        if (auto c = controller_.lock()) c->handleCallWaiting(info);
    }
    void handleRingbackTone(const CallInfo&, bool) override {}
    void handleMediaStatus(const CallInfo& info, bool active) override {
        auto c = controller_.lock();
        if (!c) return;
        if (auto call = c->findCallByCallId(info.callId))
            c->sendClientEvent(active ? kFNKEventCallMediaStatusActive : kFNKEventCallMediaStatusInactive, call);
    }
    void handleUSSDIndication(bool responseRequested, const std::string& text, USSDEncoding, bool success) override {
        if (auto c = controller_.lock()) c->handleUSSDIndication(responseRequested, text, success);
    }
    void handleUSSDReply(const std::string& text, bool sessionEnded, bool success) override {
        auto c = controller_.lock();
        if (c && c->ussdService_) c->ussdService_->handleUSSDReply(text, sessionEnded, success);
    }
    void handleCallHeld(const CallInfo& info) override {
        auto c = controller_.lock();
        if (!c) return;
        if (auto call = c->findCallByCallId(info.callId)) call->callHeld();
    }
    void handleCallsMerged(const CallInfo&) override {
        auto c = controller_.lock();
        if (!c) return;
        for (auto& call : c->calls_) {
            if (!call->isActiveOrHeld()) continue;
            call->setMultiParty(true);
            call->callActive();
        }
        c->updateRestCallValues();
    }
    void handleMergeFailed() override {}
    bool areVoiceCallsAllowed() override { return true; }
    void handleCapabilitiesChanged() override {
        if (auto c = controller_.lock()) c->sendCallManagementStateChange();
    }
    int getNumberOfCurrentCalls() override {
        auto c = controller_.lock();
        return c ? static_cast<int>(c->calls_.size()) : 0;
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
    void handleDriverCrashed(const std::shared_ptr<CallCommandDriver>&) override {
        if (auto c = controller_.lock()) c->cleanUpAllCalls();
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
        uint32_t id = c && !c->calls_.empty() ? c->calls_.front()->getCallId() : kNoCallId;
        ccLog().log(fku::level::kDebug, "Traffic Channel Requested. Returning {}", id);
        return id;
    }
    void handleHoldFailed() override {
        auto c = controller_.lock();
        if (!c) return;
        ccLog().write(fku::level::kInfo, "Hold or Unhold failed, so forcing a notification of current state again");
        auto calls = c->calls_;
        for (auto& call : calls) call->callHoldFailure();
    }
    std::shared_ptr<CallAudioDriver> getAudioDriver() override {
        auto c = controller_.lock();
        return c ? c->audioDriver_ : nullptr;
    }
    // A burst of DTMF digits was played: the first call goes on with its remaining ones.
    void handleBurstDtmfDone() {
        auto c = controller_.lock();
        if (!c) return;
        auto calls = c->calls_;
        for (auto& call : calls)
            if (call->isFirstCall()) call->processRemainingDtmf();
    }
    // No call-waiting tones are played on this device, so none follows.
    void handleCallWaitingToneDone() {}
    void handleCallerIdUpdate(const CallInfo& info) override {
        if (auto c = controller_.lock()) c->setCallerId(info);
    }
    void setCallSubTypeForAllCalls(PhoneCallSubType type) override {
        if (auto c = controller_.lock()) c->setCallSubTypeForAllCalls(type);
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

std::shared_ptr<CallControllerImpl> CallControllerImpl::create(AgentPtr agent) { return create(std::move(agent), {}); }

std::shared_ptr<CallControllerImpl> CallControllerImpl::create(AgentPtr agent, Options options) {
    auto c = std::shared_ptr<CallControllerImpl>(new CallControllerImpl());
    c->csDriver_ = std::move(options.csDriver);
    c->logicalRadioModeCapable_ = options.logicalRadioMode;
    c->emergencyManager_ = e911::EmergencyCallManager::create(std::move(options.emergencyPdn), {});
    c->wire(std::move(agent));
    return c;
}

void CallControllerImpl::wire(AgentPtr agent) {
    statusDelegate_ = std::make_shared<CallStatusDelegate>(weak_from_this());
    driverDelegate_ = std::make_shared<CommandDriverDelegate>(weak_from_this());
    ussdDelegate_ = std::make_shared<USSDCallControlDelegate>(weak_from_this());
    imsDriver_ = IMSCommandDriver::create(queue_, driverDelegate_);
    audioDriver_ = CallAudioDriver::create(
        queue_, "call.AudioDriver",
        std::make_shared<CallAudioDriver::AudioDriverDelegate<CommandDriverDelegate>>(driverDelegate_));
    rest_ = std::make_unique<kestros::fku::RestModule>(queue_, "CallController");
    rest_->connect(TVNRestServer::createLocalConnection());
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
        if (!self || qpc_get_type(v) != QPC_TYPE_DICTIONARY) return;
        const char* text = qpc_dictionary_get_string(v, "domain");
        // A text that is not a decimal integer leaves the domain as it was.
        char* end = nullptr;
        long d = text ? std::strtol(text, &end, 10) : 0;
        if (!text || end == text || *end != 0) return;
        self->setCipherDomain(static_cast<int32_t>(d));
    });
    if (logicalRadioModeCapable_)
        rest_->observeProperty("/tvn/props/rs_logical_mode", [weak, integer](const qpc_object_t& v) {
            if (auto self = weak.lock()) self->setRadioLogicalMode(static_cast<uint8_t>(integer(v)));
        });
    rest_->observeEvent("/tvn/events/dump_state", [weak](const qpc_object_t&) {
        if (auto self = weak.lock()) ccLog().log(fku::level::kInfo, "{}", self->dumpState_sync());
    });
    rest_->observeProperty("/tvn/props/ims_registration_state", [weak](const qpc_object_t& v) {
        auto self = weak.lock();
        if (!self) return;
        bool dict = qpc_get_type(v) == QPC_TYPE_DICTIONARY;
        // Voice needs both the registration and bit 0 of the service mask.
        bool voice = dict && qpc_dictionary_get_bool(v, "registered") &&
                     (static_cast<uint64_t>(qpc_dictionary_get_int64(v, "serviceMask")) & 1);
        self->setIMSRegistration(voice, dict && qpc_dictionary_get_bool(v, "isOnWifi"));
    });
    rest_->observeProperty("/tvn/props/auto_answer", [weak](const qpc_object_t& v) {
        if (auto self = weak.lock()) self->autoAnswer_ = qpc_get_type(v) == QPC_TYPE_BOOL && qpc_bool_get_value(v);
    });
    e911ReadyConnection_ = event::global::E911ReadyToDial.connect(
        weak, [weak](bool overSip, bool overWifi) {
            if (auto self = weak.lock()) self->handleE911ReadyToDial(overSip, overWifi);
        });
    queue_->async([weak, agent] {
        auto self = weak.lock();
        if (!self) return;
        self->audioDriver_->startClient();
        self->switchCommandDriver(self->imsDriver_, false);
        if (agent) self->imsDriver_->handleClientReady(agent);
        if (agent && self->emergencyManager_) self->emergencyManager_->handleImsClientReady(agent);
        self->publishCallState();
        self->updateRestCallValues();
        self->updatePullCallPossible();
    });
}

void CallControllerImpl::setAgentClient(AgentPtr agent) {
    std::weak_ptr<CallControllerImpl> weak = weak_from_this();
    queue_->async([weak, agent] {
        auto self = weak.lock();
        if (!self) return;
        self->imsDriver_->handleClientReady(agent);
        if (self->emergencyManager_) self->emergencyManager_->handleImsClientReady(agent);
    });
}

bool CallControllerImpl::switchCommandDriver(const std::shared_ptr<CallCommandDriver>& driver, bool forceCleanUp) {
    if (!driver) {
        ccLog().log(fku::level::kError,
                    "Cannot switch command drivers, new driver is NULL. Leaving command driver as {}",
                    preferredDriver_ ? preferredDriver_->getName() : std::string("NULL"));
        return false;
    }
    if (driver == preferredDriver_) return true;
    ccLog().log(fku::level::kInfo, "** Switching CommandDrivers ** Old CallCommandDriver: {}",
                preferredDriver_ ? preferredDriver_->getName() : std::string("NULL"));
    if (forceCleanUp && preferredDriver_) preferredDriver_->endAllCallsAlias();
    preferredDriver_ = driver;
    preferredDriver_->start();
    return true;
}

// ---- lookups ----

std::shared_ptr<Call> CallControllerImpl::findCall(const Uuid& uuid) const {
    if (!uuid) return nullptr;
    for (const auto& c : calls_)
        if (c->getCallInfo().uuid == uuid) return c;
    ccLog().log(fku::level::kError, "Call {} not found", uuidToString(uuid));
    return nullptr;
}

std::shared_ptr<Call> CallControllerImpl::findCallByCallId(uint32_t callId) const {
    if (callId == kNoCallId) return nullptr;
    for (const auto& c : calls_)
        if (c->getCallId() == callId && c->getCallStatus() != CallStatus::kDisconnected) return c;
    ccLog().log(fku::level::kError, "No connected call with radio call id {}", callId);
    return nullptr;
}

std::vector<CallInfo> CallControllerImpl::callsWithStatus(std::initializer_list<CallStatus> statuses) const {
    std::vector<CallInfo> out;
    for (const auto& c : calls_)
        if (std::find(statuses.begin(), statuses.end(), c->getCallStatus()) != statuses.end())
            out.push_back(c->getCallInfo());
    return out;
}

std::shared_ptr<Call> CallControllerImpl::newCall(CallDirection direction, int32_t externalId,
                                                  const std::string& source, const std::string& originalNumber) {
    return Call::create(originalNumber, direction, externalId, source, statusDelegate_);
}


// ---- status ----

void CallControllerImpl::updateCallStatus(CallStatus status, const std::shared_ptr<Call>& call) {
    if (!call) return;
    call->setCallStatus(status);
    if (call->getVisibility() != CallVisibility::Invisible) {
        event::call::notifyClientsOfQRMEvent.fire({event::call::kCallStateChangeNotification, {}});
        sendClientEvent(kFNKEventCallStatus, call);
        if (status == CallStatus::kAlerting) sendClientEvent(kFNKEventCallStatusBecameAlerting, call);
    }
    updateRestCallValues();
}

void CallControllerImpl::processCallDisconnect(const Uuid& uuid, bool endAudio, bool moEnd) {
    auto call = findCall(uuid);
    if (!call) return;
    call->setEndTime();
    call->setMOCallEndFlag(moEnd);
    call->setCallStatus(CallStatus::kDisconnected);
    if (call->isEmergency()) {
        setEmergencyCallStatus(false, call);
        if (emergencyManager_) emergencyManager_->handleEmergencyCallEnded();
    }
    if (call->getVisibility() != CallVisibility::Invisible) {
        if (call->getCCDisconnectError() != 0) {
            event::call::notifyClientsOfQRMEvent.fire({event::call::kCallDisconnectedCauseNotification, {}});
            sendClientEvent(kFNKEventCallCauseCode, call);
        }
        sendClientEvent(kFNKEventCallStatus, call);
        if (endAudio) notifications_->sendEventNotification(kFNKEventCallDropToneComplete);
    }
    if (preferredDriver_ && call->getCallInfo().startMonotonic != 0) {
        CallInfo stats = call->getCallInfo();
        stats.storedDuration = static_cast<uint32_t>(stats.duration());
        preferredDriver_->writeDisconnectStats(stats);
    }
    std::weak_ptr<CallControllerImpl> weak = weak_from_this();
    queue_->async([weak, uuid] {
        if (auto self = weak.lock()) self->cleanUpCall(uuid);
    });
}

void CallControllerImpl::endThisCall(const Uuid& uuid) {
    auto call = findCall(uuid);
    if (call && preferredDriver_) preferredDriver_->endThisCall(call->getCallInfo());
}

void CallControllerImpl::sendCallToVoicemail(const std::shared_ptr<Call>& call, bool userTriggered) {
    if (!call || !preferredDriver_) return;
    VoicemailReason reason = userTriggered    ? VoicemailReason::UserTriggered
                             : call->isBlocked() ? VoicemailReason::BlockedCall
                                                 : VoicemailReason::DoNotDisturb;
    preferredDriver_->sendToVoicemail(call->getUuid(), reason);
}

void CallControllerImpl::handleCallWentActive(const Uuid& uuid) {
    auto call = findCall(uuid);
    if (!call || !call->isFirstCall()) return;
    std::weak_ptr<CallControllerImpl> weak = weak_from_this();
    std::weak_ptr<Call> weakCall = call;
    // Bursts go out from the controller's queue, where the driver and the call live.
    call->sendSoftPauseDtmfOnActive(
        [weak, weakCall](const std::vector<char>& digits) {
            auto self = weak.lock();
            auto c = weakCall.lock();
            if (!self || !c) return;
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

void CallControllerImpl::handleCallEnded(CallInfo info) {
    auto call = info.uuid ? findCall(info.uuid) : findCallByCallId(info.callId);
    if (!call) return;
    if (info.ccDisconnectError) call->callEndedWithError(*info.ccDisconnectError);
    else call->callEnded();
}

void CallControllerImpl::cleanUpCall(const Uuid& uuid) {
    ccLog().log(fku::level::kInfo, "Trying to clean up call {}. fCurrentCalls has size {}", uuidToString(uuid),
                calls_.size());
    auto it = std::find_if(calls_.begin(), calls_.end(), [&](const auto& c) { return c->getCallInfo().uuid == uuid; });
    if (it == calls_.end()) {
        ccLog().write(fku::level::kError, "CurrentCalls does not contain call!");
        return;
    }
    int32_t error = (*it)->getCCDisconnectError();
    bool wasEmergency = (*it)->isEmergency();
    int32_t numberType = (*it)->getPhoneNumberType();
    calls_.erase(it);
    ccLog().log(fku::level::kInfo, "CurrentCalls list now contains {} calls in it", calls_.size());
    event::call::end.fire(preferredDriver_ == imsDriver_ ? callList::SignalingMode::IMS : callList::SignalingMode::CS, numberType);
    updatePullCallPossible();
    if (calls_.empty()) {
        if (preferredDriver_ == imsDriver_) {
            callState_.voip = false;
            imsDriver_->sendCallStatus(nas::ImsCallStatus::Stop, error);
        }
        callState_.active = false;
        if (wasEmergency && carrierSupportsWifiCalling()) {
            ccLog().write(fku::level::kInfo,
                          "Previous call was an emergency call and this carrier supports Wifi Calling. Call ended so "
                          "let's switch back the media stack to what the IMS APN needs.");
            imsDriver_->setPreferredMediaStack(pdpActiveOnIWLAN_, false);
        }
        switchCommandDriver(imsDriver_, false);
        if (preferredDriver_) preferredDriver_->start();
        emergencyRadioAssertion_ = false;
        publishCallState();
    } else {
        continueAfterCallEnded();
    }
    // Published after every removal, so the last one leaves the list empty.
    updateRestCallValues();
}

void CallControllerImpl::cleanUpAllCalls() {
    auto calls = calls_;
    for (auto& c : calls) c->callEnded();
}

// ---- incoming ----

void CallControllerImpl::handleIncomingCall(const CallInfo& info) {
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

std::shared_ptr<CommandDriverDelegateBase> CallControllerImpl::getDriverDelegate() const { return driverDelegate_; }
