#pragma once

// A cellular call: a handle of the telephony client library, from which its properties are read
// (the base call's values until a dial gives it one), and on which its actions are carried out.

#include <memory>

#include "kestros/dispatch/Source.h"
#include "kestros/telephony/FNKCall.h"
#include "ringwardd/DWXRingwardDaemon/RWDCall.h"

class RWDTelephonyCallDelegate {
public:
    virtual ~RWDTelephonyCallDelegate() = default;
    virtual void sendHardPauseDigits() = 0;
    virtual int hardPauseDigitsState() = 0;
    virtual std::string hardPauseDigits() = 0;
    virtual bool isMediaStatusActive() = 0;
};

class RWDTelephonyCall : public RWDCall {
public:
    explicit RWDTelephonyCall(std::string uniqueProxyIdentifier) : RWDCall(std::move(uniqueProxyIdentifier)) {}
    // A call the platform reported first: named by its handle's identifier.
    static std::shared_ptr<RWDTelephonyCall> withFNKCall(FNKCallRef call);

    const FNKCallRef& fnkCall() const { return fnkCall_; }
    std::shared_ptr<RWDTelephonyCallDelegate> telephonyCallDelegate() const { return telephonyDelegate_.lock(); }
    void setTelephonyCallDelegate(std::weak_ptr<RWDTelephonyCallDelegate> d) { telephonyDelegate_ = std::move(d); }

    int service() const override { return 1; }
    int supportedModelType() const override { return 1; }
    int callRelaySupport() const override { return 2; }
    std::string audioCategory() const override { return "PhoneCall"; }
    std::optional<std::string> audioMode() const override { return std::nullopt; }
    int callStatusFromUnderlyingSource() const override;
    bool shouldOverrideCallStatus() const override;
    std::string destinationID() const override;
    std::string displayName() const override;
    bool isOutgoing() const override;
    bool isEmergencyCall() const override;
    bool isVoicemail() const override;

    void dialWithRequest(const DWXDialRequest& request) override;
    void answerWithSourceIdentifier(const std::string& sourceIdentifier) override;
    // Answers this waiting call and ends the active (or the held) call in one step.
    virtual void answerEndingActive();
    virtual void answerEndingHeld();
    void hold() override;
    void unhold() override;
    void disconnectWithReason(int reason) override;
    void joinConference() override;
    void leaveConference() override;
    void playDTMFToneForKey(unsigned char key) override;
    void sendHardPauseDigits() override;
    void updateForDisconnection() override;

    const char* className() const override { return "RWDTelephonyCall"; }

    // The user-busy cause gives "remote busy" only where the carrier sends it reliably.
    static bool carrierSupportsUserBusyCauseCode();
    static void stopPlayingDTMFTone();

private:
    FNKCallRef fnkCall_;
    std::weak_ptr<RWDTelephonyCallDelegate> telephonyDelegate_;
};

// True for dial strings the network treats as codes rather than numbers (ending in '#', or
// starting with '*' or '#').
bool DWXIsMMIOrUSSDNumber(const std::string& number);
