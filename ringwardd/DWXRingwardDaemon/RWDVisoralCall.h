#pragma once

// Internet calls: each wraps one audio/video chat of the messaging framework, answering status,
// identity, timing and data use from the chat and turning call actions into chat operations.

#include <memory>
#include <optional>
#include <string>

#include "kestros/dwx/DWXMessaging.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Value.h"
#include "ringwardd/DWXRingwardDaemon/RWDCall.h"

class RWDVisoralCall;

class RWDVisoralCallDelegate {
public:
    virtual ~RWDVisoralCallDelegate() = default;
    virtual void visoralCallDidDial(const std::shared_ptr<RWDVisoralCall>& call) = 0;
};

class RWDVisoralCall : public RWDCall {
public:
    explicit RWDVisoralCall(std::string uniqueProxyIdentifier) : RWDCall(std::move(uniqueProxyIdentifier)) {}
    // A call for a chat the messaging framework reported; its identifier is the chat's.
    explicit RWDVisoralCall(std::shared_ptr<DWXAVChat> chat);

    // The messaging service of the kind; none for the base.
    virtual std::optional<std::string> imService() const { return std::nullopt; }
    std::shared_ptr<DWXIMAccount> sourceAccount() const;

    void dialWithRequest(const DWXDialRequest& request) override;
    void answerWithSourceIdentifier(const std::string& sourceIdentifier) override;
    void disconnectWithReason(int reason) override;
    void updateForDisconnection() override;

    bool isStatusFinal() const { return chat_ && chat_->isStateFinal(); }
    bool isOutgoing() const override;
    double startTime() const { return chat_ ? chat_->dateConnected() : 0; }
    int endedReason() const { return chat_ ? chat_->endedReason() : 0; }
    int endedError() const { return chat_ ? chat_->endedError() : 0; }
    std::optional<DWXAVChatParticipant> remoteParticipant() const;
    std::optional<DWXAVChatParticipant> localParticipant() const;
    std::string destinationID() const override;
    int callIdentifier() const override;
    std::string callHistoryIdentifier() const override;
    bool isEqualToCall(const RWDCall& other) const;
    double callDuration() const override;
    int64_t totalDataUsed() const override;
    int visoralIDStatus() const override { return 2; }
    bool shouldPlayHoldMusic() const { return wantsHoldMusic() && chat_ && chat_->hasAudioInterruption(); }
    void resetWantsHoldMusic();
    bool managesAudioInterruptions() const { return true; }
    // Mute is the system's, not the call's: every call reads and sets the same one.
    bool isUplinkMuted() const override;
    void setUplinkMuted(bool muted) override;
    bool isDownlinkMuted() const;
    void setDownlinkMuted(bool muted);
    bool isSendingAudio() const override { return chat_ && chat_->isSendingAudio(); }
    void setIsSendingAudio(bool sending) override;
    bool isSendingVideo() const { return chat_ && chat_->isSendingVideo(); }
    void setIsSendingVideo(bool sending);
    double localFrequency() const;
    double remoteFrequency() const;
    void setEndpointOnCurrentDevice(bool onThisDevice) override;
    std::optional<std::string> endedErrorString() const;
    std::optional<std::string> endedReasonString() const;
    // The media statistics of the chat's running call; none without a remote participant or stats.
    std::optional<kestros::plist::Value> callStats() const;
    // The alert for the user when the chat ended in certain failures.
    std::optional<kestros::plist::Value> endedReasonUserInfo() const override;

    const std::shared_ptr<DWXAVChat>& chat() const { return chat_; }
    // The call's UUID is its chat's identifier: other devices and call history know the call by it.
    void setChat(std::shared_ptr<DWXAVChat> c) {
        chat_ = std::move(c);
        setCallUUID(chat_ ? chat_->GUID() : std::string());
    }
    std::shared_ptr<RWDVisoralCallDelegate> visoralCallDelegate() const { return visoralDelegate_.lock(); }
    void setVisoralCallDelegate(std::weak_ptr<RWDVisoralCallDelegate> d) { visoralDelegate_ = std::move(d); }

    const char* className() const override { return "RWDVisoralCall"; }

protected:
    void inviteWithCallIdentifier(int callIdentifier);

private:
    std::shared_ptr<DWXAVChat> chat_;
    std::weak_ptr<RWDVisoralCallDelegate> visoralDelegate_;
};

class RWDVisoralAudioCall : public RWDVisoralCall {
public:
    using RWDVisoralCall::RWDVisoralCall;

    std::optional<std::string> imService() const override { return std::string(DWXIMServiceCall); }
    int service() const override { return 2; }
    int supportedModelType() const override { return 2; }
    int callRelaySupport() const override { return 2; }
    int callStatusFromUnderlyingSource() const override;
    ~RWDVisoralAudioCall() override;
    void hold() override { setOnHold(true); }
    void unhold() override { setOnHold(false); }
    // The call connected: a hold or unhold asked for before then takes effect, once.
    void handleCallConnected();
    // 1 hold, 2 unhold, 0 nothing pending.
    int provisionalHoldStatus() const { return provisionalHoldStatus_; }
    void resetProvisionalHoldStatus() { provisionalHoldStatus_ = 0; }
    bool observesCallConnected() const { return callConnectedObserver_.has_value(); }

    const char* className() const override { return "RWDVisoralAudioCall"; }

private:
    void setOnHold(bool onHold);
    // At most one observation of the call centre's connected notification for this call.
    void addCallConnectedObserver();
    void removeCallConnectedObserver();
    int provisionalHoldStatus_ = 0;
    std::optional<kestros::notify::ObserverToken> callConnectedObserver_;
};

class RWDVisoralVideoCall : public RWDVisoralCall {
public:
    using RWDVisoralCall::RWDVisoralCall;

    std::optional<std::string> imService() const override { return std::string(DWXIMServiceVisoral); }
    int service() const override { return 3; }
    int supportedModelType() const override { return 3; }
    int callRelaySupport() const override { return 1; }
    bool isVideo() const override { return true; }
    int callStatusFromUnderlyingSource() const override;
    // A dialled call reads "sending" until its chat exists.
    bool shouldOverrideCallStatus() const override;
    int callStatusFromOverride() const override;

    const char* className() const override { return "RWDVisoralVideoCall"; }

private:
    bool waitsForChat() const { return dialRequest().has_value() && !chat(); }
};
