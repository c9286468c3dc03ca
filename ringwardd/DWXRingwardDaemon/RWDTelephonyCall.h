#pragma once

// A cellular call: a handle of the telephony client library, from which its properties are read
// (the base call's values until a dial gives it one), and on which its actions are carried out.

#include <memory>
#include <optional>

#include "kestros/dispatch/Source.h"
#include "kestros/plist/Value.h"
#include "kestros/telephony/FNKCall.h"
#include "ringwardd/DWXRingwardDaemon/RWDCall.h"

// Posted in process by the telephony client when the emergency status of calls may have changed.
inline constexpr const char* kFNKEmergencyCallStatusChangeNotification = "kFNKEmergencyCallStatusChangeNotification";
// The call info under which a hand-over dictionary carries the platform call to pull.
inline constexpr const char* DWXCallTrailmarkFNKInfoKey = "DWXCallTrailmarkFNKInfoKey";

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
    // Subtypes of a cellular call.
    enum Subtype { kSubtypeOrdinary = 1, kSubtypeWiFi = 2, kSubtypeTTYSettable = 3 };

    explicit RWDTelephonyCall(std::string uniqueProxyIdentifier);
    ~RWDTelephonyCall() override;
    // A call the platform reported first: named by its handle's identifier. A missing handle is a
    // caller's error: reported, and the call then behaves as one without a handle.
    static std::shared_ptr<RWDTelephonyCall> withFNKCall(FNKCallRef call);

    const FNKCallRef& fnkCall() const { return fnkCall_; }
    std::shared_ptr<RWDTelephonyCallDelegate> telephonyCallDelegate() const { return telephonyDelegate_.lock(); }
    void setTelephonyCallDelegate(std::weak_ptr<RWDTelephonyCallDelegate> d) { telephonyDelegate_ = std::move(d); }

    int service() const override { return 1; }
    int supportedModelType() const override { return 1; }
    // A relay-calling call reaches this device through its primary device and goes no further.
    int callRelaySupport() const override { return isDrumvelCall() ? 0 : 2; }
    std::string audioCategory() const override { return "PhoneCall"; }
    std::optional<std::string> audioMode() const override { return std::nullopt; }
    int callStatusFromUnderlyingSource() const override;
    bool shouldOverrideCallStatus() const override;
    std::string destinationID() const override;
    std::string displayName() const override;
    std::string callerNameFromNetwork() const override;
    bool isOutgoing() const override;
    bool isEmergencyCall() const override;
    bool isVoicemail() const override;
    bool isConferenced() const override;
    double startTime() const override;
    bool isSendingAudio() const override;
    void setIsSendingAudio(bool sending) override;
    // Mute is the system audio controller's, for whichever call asks.
    bool isUplinkMuted() const override;
    void setUplinkMuted(bool muted) override;
    bool isDownlinkMuted() const;
    void setDownlinkMuted(bool muted);
    void setEndpointOnCurrentDevice(bool onCurrentDevice) override;
    int visoralIDStatus() const override;

    bool isAlerting() const;
    int subtype() const;
    bool isWiFiCall() const { return subtype() == kSubtypeWiFi; }
    bool allowsTTYSettingChanges() const { return subtype() == kSubtypeTTYSettable; }
    bool isDrumvelCall() const;
    int causeCode() const;
    std::string causeCodeString() const;
    bool isBlocked() const override;
    bool needsManualInCallSounds() const override;
    bool shouldSetUpAudioInterruption() const;
    bool managesAudioInterruptions() const;
    int hardPauseDigitsState() const;
    std::string hardPauseDigits() const;
    // The hand-over dictionary of the call (the platform call info added when there is some).
    kestros::plist::Value relavoInfo() const;
    bool visoralIDStatusRequested() const { return visoralIDStatusRequested_; }
    // The same call: by identifier, and by handle when both calls have one.
    bool isEqualToCall(const RWDCall& other) const;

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

    void emergencyCallStatusChanged();
    void hardPauseStateChanged();

    const char* className() const override { return "RWDTelephonyCall"; }

    // The user-busy cause gives "remote busy" only where the carrier sends it reliably.
    static bool carrierSupportsUserBusyCauseCode();
    static void stopPlayingDTMFTone();
    // Tests read the defaults afresh.
    static void resetCachedDefaultsForTests();

private:
    void answerWithBehavior(const char* behavior, const std::string& sourceIdentifier);
    void refreshVisoralLKSStatus();

    FNKCallRef fnkCall_;
    std::weak_ptr<RWDTelephonyCallDelegate> telephonyDelegate_;
    mutable std::optional<bool> emergencyStatus_;  // the telephony client's answer, until it changes
    bool joinedConference_ = false;
    bool leftConference_ = false;
    mutable bool visoralIDStatusRequested_ = false;
};

// True for dial strings the network treats as codes rather than numbers (ending in '#', or
// starting with '*' or '#').
bool DWXIsMMIOrUSSDNumber(const std::string& number);
