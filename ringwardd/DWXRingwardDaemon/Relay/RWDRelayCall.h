#pragma once

// A call shown on this device whose real endpoint is another device. Its state comes from relay
// messages; the user's actions are handed to its relay delegate, which turns them into messages
// for the host. The relay call data source forwards the conference engine's notifications.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/notify/NotificationCenter.h"
#include "ringwardd/DWXRingwardDaemon/RWDCall.h"
#include "ringwardd/DWXRingwardDaemon/RWDCallDataSource.h"
#include "ringwardd/DWXRingwardDaemon/Relay/RWDMessagingRelayMessage.h"

class RWDRelayCall;
using RWDRelayCallPtr = std::shared_ptr<RWDRelayCall>;

class RWDRelayCallDelegate {
public:
    virtual ~RWDRelayCallDelegate() = default;
    virtual void relayCallDidDial(const RWDRelayCallPtr&) = 0;
    virtual void relayCallDidAnswer(const RWDRelayCallPtr&) = 0;
    virtual void relayCallDidDisconnect(const RWDRelayCallPtr&) = 0;
    virtual void relayCallDidHold(const RWDRelayCallPtr&) = 0;
    virtual void relayCallDidUnhold(const RWDRelayCallPtr&) = 0;
    virtual void relayCallDidConference(const RWDRelayCallPtr&) = 0;
    virtual void relayCallDidUnconference(const RWDRelayCallPtr&) = 0;
    virtual void relayCallDidBecomeEndpointForPull(const RWDRelayCallPtr&) = 0;
    virtual void relayCallDidPlayDTMFToneForKey(const RWDRelayCallPtr&, uint8_t key) = 0;
    virtual void relayCallDidSendHardPauseDigits(const RWDRelayCallPtr&) = 0;
    virtual void relayCallConferenceDidStartSuccessfullyForIncomingAnsweredCall(const RWDRelayCallPtr&) = 0;
    virtual void relayCallConferenceDidStartSuccessfullyForOutgoingDialedCall(const RWDRelayCallPtr&) = 0;
    virtual void relayCallConferenceDidStartSuccessfullyForPulledCall(const RWDRelayCallPtr&) = 0;
    virtual void relayCallConferenceFailedToStart(const RWDRelayCallPtr&) = 0;
    virtual void relayCallConferenceDidStop(const RWDRelayCallPtr&, bool cleanly, const std::optional<std::string>& error) = 0;
};

class RWDRelayCall : public RWDCall {
public:
    // status 3 when outgoing, else 4; the emergency flag is not taken at creation.
    static RWDRelayCallPtr withRelayMessage(const RWDMessagingRelayMessage& m, bool outgoing);
    static RWDRelayCallPtr withUniqueProxyIdentifier(std::string identifier);
    void updateWithRelayMessage(const RWDMessagingRelayMessage& m);

    const char* className() const override { return "RWDRelayCall"; }
    int callStatusFromUnderlyingSource() const override { return relayStatus_; }
    bool shouldOverrideCallStatus() const override { return false; }
    int service() const override { return service_; }
    int callRelaySupport() const override;
    // Its audio interruptions are the conference's, not the platform's.
    bool managesAudioInterruptions() const { return true; }
    std::string destinationID() const override { return DWXCall::destinationID(); }
    bool isOutgoing() const override { return DWXCall::isOutgoing(); }
    bool isVoicemail() const override { return DWXCall::isVoicemail(); }
    bool isEmergencyCall() const override { return DWXCall::isEmergencyCall(); }
    bool canOnlyBeAnsweredWithoutAudioOrVideoRelay() const { return wantsHoldMusic() || cannotRelayAudioOrVideo(); }
    bool canBeAnsweredWithAudioOrVideoRelay() const {
        return hasRelaySupport(2) && !canOnlyBeAnsweredWithoutAudioOrVideoRelay();
    }
    bool canBeAnswered() const { return canOnlyBeAnsweredWithoutAudioOrVideoRelay() || canBeAnsweredWithAudioOrVideoRelay(); }
    bool isUplinkMuted() const override;
    void setUplinkMuted(bool v) override;
    bool isSendingAudio() const override;
    void setIsSendingAudio(bool v) override;

    // Setters that report a change only when the value differs.
    void setCallStatus(int status);
    void setStartTime(double t);
    void setConferenced(bool v);
    void setNeedsManualInCallSounds(bool v);
    void setHardPauseDigitsState(int v);
    void setHardPauseDigits(const std::string& digits);
    int hardPauseDigitsState() const { return hardPauseDigitsState_; }
    const std::string& hardPauseDigits() const { return hardPauseDigits_; }
    void setRelayService(int s) { service_ = s; }
    // Made here from a record of the host's call list, before the call's own invitation came.
    bool madeFromHostCallList() const { return madeFromHostCallList_; }
    void setMadeFromHostCallList(bool v) { madeFromHostCallList_ = v; }
    // The user's answer (its source identifier) given while such a call still waited for its
    // invitation, which then carries it out; taking it forgets it.
    std::optional<std::string> takeAnswerAwaitingInvitation() { return std::exchange(answerAwaitingInvitation_, {}); }

    std::shared_ptr<RWDRelayCallDelegate> relayDelegate() const { return relayDelegate_.lock(); }
    void setRelayDelegate(std::weak_ptr<RWDRelayCallDelegate> d) { relayDelegate_ = std::move(d); }

    // User actions.
    void dialWithRequest(const DWXDialRequest& request) override;
    void answerWithSourceIdentifier(const std::string& sourceIdentifier) override;
    void disconnectWithReason(int reason) override;
    void hold() override;
    void unhold() override;
    void joinConference() override;
    void leaveConference() override;
    void playDTMFToneForKey(unsigned char key) override;
    void sendHardPauseDigits() override;
    void becomeEndpointForPullFromRemoteDevice();

    // What the host reports.
    void setLocallyActiveAndSetStartTime(bool setStartTime);
    void setLocallyDisconnectedWithReasonIfNone(int reason, bool stopConference = false);

    // Conference on a session socket.
    void startConferenceForAnsweredCallWithSocket(int socket);
    void startConferenceForDialedCallWithSocket(int socket);
    void startConferenceForPulledCallWithSocket(int socket);

private:
    explicit RWDRelayCall(std::string identifier);
    RWDRelayCallPtr self() { return std::static_pointer_cast<RWDRelayCall>(shared_from_this()); }

    int relayStatus_ = 0;
    int service_ = 0;
    int hardPauseDigitsState_ = 0;
    std::string hardPauseDigits_;
    bool madeFromHostCallList_ = false;
    std::optional<std::string> answerAwaitingInvitation_;
    std::weak_ptr<RWDRelayCallDelegate> relayDelegate_;
};

class RWDRelayCallDataSource : public RWDCallDataSource {
public:
    static std::shared_ptr<RWDRelayCallDataSource> create();
    ~RWDRelayCallDataSource() override;
    const char* categoryName() const override { return "RelayCallDataSource"; }

private:
    RWDRelayCallDataSource() = default;
    std::vector<kestros::notify::ObserverToken> observers_;
};
