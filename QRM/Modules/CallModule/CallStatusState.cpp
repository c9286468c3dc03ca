#include "QRM/Modules/CallModule/CallStatusState.h"

#include "QRM/Modules/CallModule/Call.h"
#include "QRM/Source/Common/QRMLogModule.h"

namespace {

// Made per use: a logger keeps the log server it was made with.
fku::StaticLogger clm() { return makeStaticLogger(kQRMLogModuleClm); }

void note(const char* text) {
    if (clm().enabled(fku::level::kInfo)) clm().write(fku::level::kInfo, text);
}

}  // namespace

void CallStatusState::DelegateBase::setCallStatus(CallStatus status, const std::shared_ptr<Call>& call) {
    if (call) call->setCallStatus(status);
}

CallStatusState::CallStatusState(std::shared_ptr<DelegateBase> delegate) : delegate_(std::move(delegate)) {}

const char* CallStatusState::stateName(int32_t id) {
    static const char* names[] = {"Idle",     "Ringing", "WaitingToDial", "Dialing",
                                  "DialingCallEnded", "Alerting", "Active", "Waiting",
                                  "UserAnswered", "Held", "WaitingToDisconnect", "Disconnected"};
    return id >= 0 && id < 12 ? names[id] : "";
}

const char* CallStatusState::eventName(EventKind kind) {
    static const char* names[] = {"OkToDial",
                                  "UserDialed",
                                  "Redial",
                                  "STKCallDialing",
                                  "CallAlerting",
                                  "CallActive",
                                  "ActiveCallHeldWaitingCallAccepted",
                                  "ActiveCallEndedWaitingCallAccepted",
                                  "CallIncoming",
                                  "CallIncomingWithAltCall",
                                  "CallWaiting",
                                  "CallAnswered",
                                  "HeldCallEnded",
                                  "ActiveCallEnded",
                                  "EndPressed",
                                  "EndAllPressed",
                                  "CallEnded",
                                  "CallIgnored",
                                  "CallHeld",
                                  "CallHoldFailure",
                                  "SendDTMFDigit",
                                  "StopDTMFDigit",
                                  "ExpectDisconnection",
                                  "GotCallId"};
    auto i = static_cast<uint32_t>(kind);
    return i < 24 ? names[i] : "";
}

void CallStatusState::processEvent(const Event& event) {
    if (processing_) {
        queue_.push_back(event);
        return;
    }
    processing_ = true;
    handle(event);
    processing_ = false;
    while (!queue_.empty()) {
        Event next = std::move(queue_.front());
        queue_.pop_front();
        processing_ = true;
        handle(next);
        processing_ = false;
    }
}

// The visible/invisible pair: asked once when the first row is taken, twice for the second.
// Returns 1 for the first row, 2 for the second, 0 when neither guard holds.
bool CallStatusState::guardVisible(const Event& e) {
    return delegate_->isCallVisible(e.uuid);
}

bool CallStatusState::guardCallId(const Event& e) { return delegate_->hasValidCallId(e.uuid); }

void CallStatusState::handle(const Event& e) {
    using S = State;
    using K = EventKind;
    auto& d = *delegate_;
    const auto& uuid = e.uuid;
    auto call = e.call.lock();
    const S from = state_;
    auto noRow = [&] {
        clm().logf(fku::level::kInfo,
                   "FSM: For event %s, there is no transition from current state %s (%d). No transition can be OK!",
                   eventName(e.kind), stateName(static_cast<int32_t>(from)), static_cast<int>(from));
    };
    auto in = [&](std::initializer_list<S> states) {
        for (S s : states)
            if (s == from) return true;
        return false;
    };
    auto to = [&](S target) { state_ = target; };

    // The three incoming-call events share the visibility pair in Idle.
    auto incomingInIdle = [&](auto visibleAction, S visibleTarget) {
        if (!guardVisible(e)) {
            note("FSM: This call's notifications are NOT allowed to go out to UI!");
            if (call) d.sendToVoicemail(call, false);
            to(S::WaitingToDisconnect);
        } else if (guardVisible(e)) {
            note("FSM: This call's notifications are allowed to go out to UI");
            visibleAction();
            to(visibleTarget);
        }
    };
    auto endInDialing = [&](bool endCall) {
        if (guardCallId(e)) {
            note("FSM: This call has a valid call id");
            if (endCall) d.endThisCall(uuid);
            to(S::WaitingToDisconnect);
        } else if (!guardCallId(e)) {
            note("FSM: This call does NOT have a valid call id!");
            to(S::DialingCallEnded);
        }
    };

    switch (e.kind) {
    case K::OkToDial:
        if (from != S::WaitingToDial) return noRow();
        if (!d.shouldDial(uuid)) {
            note("FSM: This call should NOT be dialed out the command driver!");
            d.processCallDisconnect(uuid, true, true);
            to(S::Disconnected);
        } else if (d.shouldDial(uuid)) {
            note("FSM: This call can be dialed out to the command driver");
            d.dial(uuid);
            d.updateCallStatus(CallStatus::kDialing, uuid);
            to(S::Dialing);
        }
        return;
    case K::UserDialed:
        if (from != S::Idle) return noRow();
        d.updateCallStatus(CallStatus::kWaitingToDial, uuid);
        d.handleDialRequest(uuid);
        return to(S::WaitingToDial);
    case K::Redial:
        if (!in({S::Dialing, S::Alerting})) return noRow();
        d.handleDialRequest(uuid);
        return to(S::WaitingToDial);
    case K::STKCallDialing:
        if (from != S::Idle) return noRow();
        if (call) d.updateCallStatusForCall(CallStatus::kDialing, call);
        return to(S::Dialing);
    case K::CallAlerting:
        if (from != S::Dialing) return noRow();
        d.updateCallStatus(CallStatus::kAlerting, uuid);
        return to(S::Alerting);
    case K::CallActive:
        if (in({S::Ringing, S::Dialing, S::Alerting, S::UserAnswered})) {
            d.setStartTime(uuid);
            d.updateCallStatus(CallStatus::kActive, uuid);
            d.handleCallWentActive(uuid);
            if (call) d.submitHandoverMetric(true, call);
            d.submitUncipheredConnectionMetric();
            return to(S::Active);
        }
        if (from == S::Held) {
            d.updateCallStatus(CallStatus::kActive, uuid);
            return to(S::Active);
        }
        return noRow();
    case K::ActiveCallHeldWaitingCallAccepted:
        if (!in({S::Ringing, S::Waiting})) return noRow();
        d.handleAnswerWaitingHoldOther(uuid, e.source);
        return to(S::UserAnswered);
    case K::ActiveCallEndedWaitingCallAccepted: {
        int local = 0;
        int& count = e.endedCount ? *e.endedCount : local;
        if (from == S::Waiting) {
            d.setAudioSource(uuid, e.source);
            return to(S::UserAnswered);
        }
        if (from == S::Active) {
            d.handleAnswerWaitingEndActive(uuid, e.source, count);
            return to(S::WaitingToDisconnect);
        }
        if (in({S::Dialing, S::Alerting})) {
            ++count;
            note("Ending a specific call when there are multiple calls going on");
            d.endThisCall(uuid);
            return to(S::WaitingToDisconnect);
        }
        return noRow();
    }
    case K::CallIncoming:
        if (from == S::Idle) return incomingInIdle([&] { d.updateCallStatus(CallStatus::kRinging, uuid); }, S::Ringing);
        if (from == S::Waiting) {
            d.updateCallStatus(CallStatus::kRinging, uuid);
            return to(S::Ringing);
        }
        return noRow();
    case K::CallIncomingWithAltCall:
        if (from != S::Idle) return noRow();
        return incomingInIdle(
            [&] {
                note("CallIncomingWithAltCall event. Sending Waiting status event");
                d.updateCallStatus(CallStatus::kWaiting, uuid);
            },
            S::Ringing);
    case K::CallWaiting:
        if (from != S::Idle) return noRow();
        return incomingInIdle(
            [&] {
                d.playCallWaitingTones(true);
                d.sendAudioToneRelay(call);
                d.updateCallStatus(CallStatus::kWaiting, uuid);
            },
            S::Waiting);
    case K::CallAnswered:
        if (from != S::Ringing) return noRow();
        d.handleAnswerCall(uuid, e.source);
        return to(S::UserAnswered);
    case K::HeldCallEnded:
        if (from != S::Held) return noRow();
        d.endThisCall(uuid);
        return to(S::WaitingToDisconnect);
    case K::ActiveCallEnded:
        if (from == S::Active) {
            d.endThisCall(uuid);
            return to(S::WaitingToDisconnect);
        }
        if (from == S::Held) return d.handleCallsEnded();
        return noRow();
    case K::EndPressed:
        if (from == S::WaitingToDial) {
            d.processCallDisconnect(uuid, false, true);
            return to(S::Disconnected);
        }
        if (from == S::Dialing) return endInDialing(true);
        if (in({S::Alerting, S::Active, S::UserAnswered, S::Held})) {
            d.endThisCall(uuid);
            return to(S::WaitingToDisconnect);
        }
        return noRow();
    case K::EndAllPressed:
        if (from == S::WaitingToDial) {
            d.processCallDisconnect(uuid, false, true);
            return to(S::Disconnected);
        }
        if (from == S::Dialing) return endInDialing(false);
        if (in({S::Alerting, S::Active, S::Held})) return to(S::WaitingToDisconnect);
        return noRow();
    case K::CallEnded:
        switch (from) {
        case S::Idle:
            if (call) d.removeEndedCall(call);
            break;
        case S::Ringing:
            note("CallEnded occured while in Ringing state. Going to process the disconnect");
            d.processCallDisconnect(uuid, false, false);
            break;
        case S::WaitingToDial: d.processCallDisconnect(uuid, false, false); break;
        case S::Dialing:
            note("CallEnded occured while in Dialing state. Going to process the disconnect");
            d.sendEndingAudioTones(uuid);
            d.processCallDisconnect(uuid, false, false);
            if (call) d.submitHandoverMetric(false, call);
            break;
        case S::DialingCallEnded:
        case S::Waiting: d.processCallDisconnect(uuid, true, false); break;
        case S::Alerting:
            note("CallEnded occured while in Alerting state. Going to process the disconnect");
            d.sendEndingAudioTones(uuid);
            d.processCallDisconnect(uuid, false, false);
            break;
        case S::Active:
        case S::UserAnswered:
        case S::Held:
            d.sendEndingAudioTones(uuid);
            d.processCallDisconnect(uuid, false, false);
            break;
        case S::WaitingToDisconnect: d.processCallDisconnect(uuid, true, true); break;
        case S::Disconnected: return noRow();
        }
        return to(S::Disconnected);
    case K::CallIgnored:
        if (in({S::Ringing, S::Waiting})) {
            if (call) d.sendToVoicemail(call, true);
            return to(S::WaitingToDisconnect);
        }
        if (from == S::UserAnswered) {
            d.endThisCall(uuid);
            return to(S::WaitingToDisconnect);
        }
        return noRow();
    case K::CallHeld:
        if (from != S::Active) return noRow();
        d.updateCallStatus(CallStatus::kHeld, uuid);
        return to(S::Held);
    case K::CallHoldFailure:
        if (from == S::Active) return d.updateCallStatus(CallStatus::kActive, uuid);
        if (from == S::Held) return d.updateCallStatus(CallStatus::kHeld, uuid);
        return noRow();
    case K::SendDTMFDigit:
        if (!in({S::Dialing, S::Alerting, S::Active})) return noRow();
        if (call) d.startDTMFDigit(call, e.digit);
        return;
    case K::StopDTMFDigit:
        if (!in({S::Dialing, S::Alerting, S::Active})) return noRow();
        if (call) d.stopDTMFDigit(call);
        return;
    case K::ExpectDisconnection:
        if (!in({S::Active, S::Held})) return noRow();
        return to(S::WaitingToDisconnect);
    case K::GotCallId:
        if (from != S::DialingCallEnded) return noRow();
        d.endThisCall(uuid);
        return to(S::WaitingToDisconnect);
    }
}
