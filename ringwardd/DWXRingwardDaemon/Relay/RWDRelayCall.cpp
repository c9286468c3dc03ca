#include "ringwardd/DWXRingwardDaemon/Relay/RWDRelayCall.h"

#include "kestros/dwx/DWXLogging.h"
#include "kestros/time/Clock.h"
#include "ringwardd/DWXRingwardDaemon/RWDAVConferenceInterface.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallController.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallStateController.h"

namespace {
constexpr const char* kCategory = "RelayCall";
}

RWDRelayCall::RWDRelayCall(std::string identifier) : RWDCall(identifier) {
    setCallUUID(identifier);
    setHostedOnCurrentDevice(false);
}

RWDRelayCallPtr RWDRelayCall::withUniqueProxyIdentifier(std::string identifier) {
    return RWDRelayCallPtr(new RWDRelayCall(std::move(identifier)));
}

RWDRelayCallPtr RWDRelayCall::withRelayMessage(const RWDMessagingRelayMessage& m, bool outgoing) {
    auto c = withUniqueProxyIdentifier(m.uniqueProxyIdentifier().value_or(""));
    c->DWXCall::setDestinationID(m.destinationID().value_or(""));
    c->DWXCall::setCallerNameFromNetwork(m.callerNameFromNetwork().value_or(""));
    c->service_ = m.service();
    c->DWXCall::setVoicemail(m.isVoicemail());
    c->DWXCall::setNeedsManualInCallSounds(m.needsManualInCallSounds());
    c->DWXCall::setOutgoing(outgoing);
    c->relayStatus_ = outgoing ? DWXCallStatusSending : DWXCallStatusRinging;
    c->DWXCall::setSourceIdentifier(m.sourceIdentifier().value_or(""));
    c->DWXCall::setSoundRegion(m.soundRegion());
    return c;
}

void RWDRelayCall::updateWithRelayMessage(const RWDMessagingRelayMessage& m) {
    DWXCall::setDestinationID(m.destinationID().value_or(""));
    DWXCall::setCallerNameFromNetwork(m.callerNameFromNetwork().value_or(""));
    service_ = m.service();
    DWXCall::setVoicemail(m.isVoicemail());
    setNeedsManualInCallSounds(m.needsManualInCallSounds());
    DWXCall::setSoundRegion(m.soundRegion());
    setSourceIdentifier(m.sourceIdentifier().value_or(""));
    setEmergency(m.isEmergencyCall());
}

int RWDRelayCall::callRelaySupport() const {
    switch (service_) {
        case 1:
        case 2: return 2;
        case 3:
        case 4: return 1;
        default: return 0;
    }
}

bool RWDRelayCall::isUplinkMuted() const {
    return RWDAVConferenceInterface::sharedInstance()->isMutedForIdentifier(uniqueProxyIdentifier());
}

void RWDRelayCall::setUplinkMuted(bool v) {
    RWDLog(kCategory, 2, "Setting uplinkMuted to {} for call {}", v ? 1 : 0, description());
    RWDAVConferenceInterface::sharedInstance()->setMutedForIdentifier(v, uniqueProxyIdentifier());
}

bool RWDRelayCall::isSendingAudio() const {
    return RWDAVConferenceInterface::sharedInstance()->isSendingAudioForIdentifier(uniqueProxyIdentifier());
}

void RWDRelayCall::setIsSendingAudio(bool v) {
    RWDAVConferenceInterface::sharedInstance()->setSendingAudioForIdentifier(v, uniqueProxyIdentifier());
}

void RWDRelayCall::setCallStatus(int status) {
    if (status == relayStatus_) return;
    relayStatus_ = status;
    propertiesChanged();
}

void RWDRelayCall::setStartTime(double t) {
    if (t == startTime()) return;
    DWXCall::setStartTime(t);
    propertiesChanged();
}

void RWDRelayCall::setConferenced(bool v) {
    if (v == isConferenced()) return;
    setIsConferenced(v);
    propertiesChanged();
}

void RWDRelayCall::setNeedsManualInCallSounds(bool v) {
    if (v == needsManualInCallSounds()) return;
    DWXCall::setNeedsManualInCallSounds(v);
    propertiesChanged();
}

void RWDRelayCall::setHardPauseDigitsState(int v) {
    if (v == hardPauseDigitsState_) return;
    hardPauseDigitsState_ = v;
    propertiesChanged();
}

void RWDRelayCall::setHardPauseDigits(const std::string& digits) {
    if (digits == hardPauseDigits_) return;
    hardPauseDigits_ = digits;
    propertiesChanged();
}

void RWDRelayCall::dialWithRequest(const DWXDialRequest& request) {
    RWDCall::dialWithRequest(request);
    DWXCall::setDestinationID(request.destinationID);
    service_ = request.service;
    relayStatus_ = DWXCallStatusSending;
    DWXCall::setOutgoing(true);
    DWXCall::setVoicemail(request.dialType == 2);
    setEmergency(request.dialType == 1);
    if (auto d = relayDelegate()) d->relayCallDidDial(self());
    propertiesChanged();
}

void RWDRelayCall::answerWithSourceIdentifier(const std::string& sourceIdentifier) {
    if (isConnecting()) return;
    // Until its invitation comes there is no session to carry the answer to the host, and the
    // answer would make the invitation look stale: the invitation answers it instead.
    if (madeFromHostCallList_ && relayStatus_ == DWXCallStatusRinging) {
        RWDLog(kCategory, 2, "Answering call {} once its invitation comes", description());
        answerAwaitingInvitation_ = sourceIdentifier;
        return;
    }
    RWDCall::answerWithSourceIdentifier(sourceIdentifier);
    setSourceIdentifier(sourceIdentifier);
    if (auto d = relayDelegate()) d->relayCallDidAnswer(self());
}

void RWDRelayCall::disconnectWithReason(int reason) {
    if (relayStatus_ == DWXCallStatusDisconnected) return;
    RWDCall::disconnectWithReason(reason);
    relayStatus_ = DWXCallStatusDisconnected;
    RWDAVConferenceInterface::sharedInstance()->stopConferenceForIdentifier(uniqueProxyIdentifier());
    if (auto d = relayDelegate()) d->relayCallDidDisconnect(self());
    propertiesChanged();
}

void RWDRelayCall::hold() {
    if (relayStatus_ == DWXCallStatusHeld) {
        RWDLog(kCategory, 3, "Ignoring request to hold call because it is already held: {}", description());
        return;
    }
    setCallStatus(DWXCallStatusHeld);
    if (auto d = relayDelegate()) d->relayCallDidHold(self());
}

void RWDRelayCall::unhold() {
    if (relayStatus_ != DWXCallStatusHeld) {
        RWDLog(kCategory, 3, "Ignoring request to unhold call because it isn't held: {}", description());
        return;
    }
    setCallStatus(DWXCallStatusActive);
    if (auto d = relayDelegate()) d->relayCallDidUnhold(self());
}

void RWDRelayCall::joinConference() {
    if (isConferenced()) {
        RWDLog(kCategory, 3, "Ignoring request to conference call it is already conferenced: {}", description());
        return;
    }
    setConferenced(true);
    if (relayStatus_ == DWXCallStatusHeld) setCallStatus(DWXCallStatusActive);
    if (auto d = relayDelegate()) d->relayCallDidConference(self());
}

void RWDRelayCall::leaveConference() {
    if (!isConferenced()) {
        RWDLog(kCategory, 3, "Ignoring request to unconference call because it isn't conferenced: {}", description());
        return;
    }
    setConferenced(false);
    if (auto d = relayDelegate()) d->relayCallDidUnconference(self());
}

void RWDRelayCall::playDTMFToneForKey(unsigned char key) {
    if (auto d = relayDelegate()) d->relayCallDidPlayDTMFToneForKey(self(), key);
}

void RWDRelayCall::sendHardPauseDigits() {
    if (auto d = relayDelegate()) d->relayCallDidSendHardPauseDigits(self());
}

void RWDRelayCall::becomeEndpointForPullFromRemoteDevice() {
    DWXCall::setEndpointOnCurrentDevice(true);
    if (auto d = relayDelegate()) d->relayCallDidBecomeEndpointForPull(self());
}

void RWDRelayCall::setLocallyActiveAndSetStartTime(bool withStartTime) {
    // Each setter reports only a real change: the host's repeated reports change nothing.
    setCallStatus(DWXCallStatusActive);
    setConnecting(true);
    if (withStartTime && startTime() == 0) {
        setConnected(true);
        setStartTime(kestros::time::absoluteTime());
    }
}

void RWDRelayCall::setLocallyDisconnectedWithReasonIfNone(int reason, bool stopConference) {
    if (relayStatus_ == DWXCallStatusDisconnected) return;
    if (disconnectedReason() == 0) DWXCall::setDisconnectedReason(reason);
    relayStatus_ = DWXCallStatusDisconnected;
    if (stopConference) RWDAVConferenceInterface::sharedInstance()->stopConferenceForIdentifier(uniqueProxyIdentifier());
    propertiesChanged();
}

namespace {
enum class ConferenceKind { Answered, Dialed, Pulled };

void startConference(const RWDRelayCallPtr& call, int socket, ConferenceKind kind) {
    std::weak_ptr<RWDRelayCall> weak = call;
    const char* what = kind == ConferenceKind::Answered ? "answered" : kind == ConferenceKind::Dialed ? "dialed" : "pulled";
    RWDAVConferenceInterface::sharedInstance()->startConferenceForCall(
        *call, socket,
        [weak, kind, what](bool ok, std::optional<std::string> error) {
            auto c = weak.lock();
            if (!c) return;
            auto d = c->relayDelegate();
            if (ok) {
                RWDLog(kCategory, 2, "Started conference successfully for {} relay call {}", what, c->description());
                if (!d) return;
                if (kind == ConferenceKind::Answered) d->relayCallConferenceDidStartSuccessfullyForIncomingAnsweredCall(c);
                else if (kind == ConferenceKind::Dialed) d->relayCallConferenceDidStartSuccessfullyForOutgoingDialedCall(c);
                else d->relayCallConferenceDidStartSuccessfullyForPulledCall(c);
                return;
            }
            if (kind == ConferenceKind::Pulled) {
                RWDLog(kCategory, 4, "Failed to start conference connection when pulling call {}: {}", c->description(),
                       error.value_or("(null)"));
                c->setEndpointOnCurrentDevice(false);
                return;
            }
            RWDLog(kCategory, 3, "Failed to start conference connection when {} call {}: {}",
                   kind == ConferenceKind::Answered ? "answering" : "dialing", c->description(), error.value_or("(null)"));
            if (d) d->relayCallConferenceFailedToStart(c);
        },
        [weak, what](bool cleanly, std::optional<std::string> error) {
            auto c = weak.lock();
            if (!c) return;
            RWDLog(kCategory, 2, "Conference connection stopped (cleanly={}) for {} call {}: {}", cleanly ? 1 : 0, what,
                   c->description(), error.value_or("(null)"));
            if (auto d = c->relayDelegate()) d->relayCallConferenceDidStop(c, cleanly, error);
        });
}
}  // namespace

void RWDRelayCall::startConferenceForAnsweredCallWithSocket(int socket) { startConference(self(), socket, ConferenceKind::Answered); }
void RWDRelayCall::startConferenceForDialedCallWithSocket(int socket) { startConference(self(), socket, ConferenceKind::Dialed); }
void RWDRelayCall::startConferenceForPulledCallWithSocket(int socket) { startConference(self(), socket, ConferenceKind::Pulled); }

std::shared_ptr<RWDRelayCallDataSource> RWDRelayCallDataSource::create() {
    RWDAVConferenceInterface::sharedInstance();
    std::shared_ptr<RWDRelayCallDataSource> s(new RWDRelayCallDataSource());
    auto& nc = kestros::notify::NotificationCenter::defaultCenter();
    std::weak_ptr<RWDRelayCallDataSource> weak = s;
    auto changed = [weak](const kestros::notify::Notification& n) {
        auto self = weak.lock();
        if (!self) return;
        RWDLog("RelayCallDataSource", 2, "Received notification: {}", n.name);
        for (const auto& c : self->calls()) c->propertiesChanged();
    };
    // The conference carries the audio of every relayed call, so its level is theirs.
    auto frequency = [weak](bool local) {
        return [weak, local](const kestros::notify::Notification& n) {
            auto self = weak.lock();
            auto controller = self ? self->callController() : nullptr;
            auto csc = controller ? controller->callStateController() : nullptr;
            if (!csc) return;
            double value = n.userInfo.getDouble("value").value_or(0);
            if (local) csc->updateClientsWithLocalFrequency(value, controller->currentRelayCalls());
            else csc->updateClientsWithRemoteFrequency(value, controller->currentRelayCalls());
        };
    };
    s->observers_.push_back(nc.addObserver(RWDAVConferenceLocalFrequencyChanged, nullptr, frequency(true)));
    s->observers_.push_back(nc.addObserver(RWDAVConferenceRemoteFrequencyChanged, nullptr, frequency(false)));
    s->observers_.push_back(nc.addObserver(RWDAVConferenceMutedChanged, nullptr, changed));
    s->observers_.push_back(nc.addObserver(RWDAVConferenceSendingAudioChanged, nullptr, changed));
    return s;
}

RWDRelayCallDataSource::~RWDRelayCallDataSource() {
    for (auto& t : observers_) kestros::notify::NotificationCenter::defaultCenter().removeObserver(t);
}
