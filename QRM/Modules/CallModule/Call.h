#pragma once
// One call: its client-visible record, the dialled number with its DTMF part, bookkeeping that
// never reaches clients, its DTMF digit queue and its own state machine. Every operation runs on
// the call controller's queue.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "QRM/Modules/CallModule/CallInfo.h"
#include "QRM/Modules/CallModule/CallStatusState.h"
#include "QRM/Modules/CallModule/DtmfDigitQueue.h"
#include "kestros/fku/QpcJetsamAssertion.h"

class Call : public std::enable_shared_from_this<Call> {
public:
    static std::shared_ptr<Call> create(std::string originalNumber, CallDirection direction, int32_t externalId,
                                        std::string source, std::shared_ptr<CallStatusState::DelegateBase> delegate);
    ~Call();

    // Number, classification, UUID, memory-pressure activity, DTMF digits, creation time.
    void init(std::string number, bool emergencyOnly, bool clientNeedsAudioInterruptionSetup);

    const std::optional<CallUuid>& getUuid() const;
    std::string getUuidString() const { return uuidToString(info_.uuid); }
    void setUuid(const CallUuid& uuid) { info_.uuid = uuid; }
    const CallInfo& getCallInfo() const { return info_; }

    const QRMPhoneNumber& getPhoneNumber() const { return phoneNumber_; }
    void setPhoneNumber(const QRMPhoneNumber& number);
    void setPhoneNumber(const std::string& text) { setPhoneNumber(QRMPhoneNumber(text)); }
    PhoneNumberType getPhoneNumberType() const { return info_.phoneNumberType; }
    void setPhoneNumberType(PhoneNumberType t) { info_.phoneNumberType = t; }
    void setVoicemailNumberType() { info_.phoneNumberType = kPhoneNumberVoicemail; }
    bool isEmergency() const {
        return info_.phoneNumberType == kPhoneNumberEmergency || info_.phoneNumberType == kPhoneNumberEmergencyTest;
    }
    bool isNumberEmpty() const { return phoneNumber_.digitsWithInternationalPrefix().empty(); }
    std::string getDialNumberOverride() const { return dialNumberOverride_; }
    void setDialNumberOverride(std::string n) { dialNumberOverride_ = std::move(n); }
    const std::string& getOriginalNumber() const { return originalNumber_; }

    CallStatus getCallStatus() const { return info_.status; }
    void setCallStatus(CallStatus s) { info_.status = s; }
    bool isActiveOrHeld() const { return info_.status == CallStatus::kActive || info_.status == CallStatus::kHeld; }
    std::string getCallerName() const { return info_.callerName; }
    void setCallerName(std::string n) { info_.callerName = std::move(n); }
    void setPresentationIndicator(PresentationIndicator p) { info_.presentationIndicator = p; }
    PhoneCallSubType getCallSubType() const { return info_.callSubType; }
    void setCallSubType(PhoneCallSubType t) { info_.callSubType = t; }
    CallDirection getDirection() const { return info_.direction; }
    void setDirection(CallDirection d) { info_.direction = d; }
    bool isFirstCall() const { return info_.firstCall; }
    void setFirstCall(bool f) { info_.firstCall = f; }
    bool isMultiParty() const { return info_.multiParty; }
    void setMultiParty(bool m);
    uint32_t getCallId() const { return info_.callId; }
    void setCallId(uint32_t id);  // then raises GotCallId
    void setExternalId(int32_t id) { info_.externalId = id; }
    void setSource(std::string s) { info_.source = std::move(s); }
    int32_t getCallSourceMode() const { return info_.callSourceMode; }
    void setCallSourceMode(int32_t m) { info_.callSourceMode = m; }
    int32_t getMobileCountryCode() const { return info_.mobileCountryCode; }
    void setBBDisconnectCause(uint16_t c) { info_.bbDisconnectCause = c; }
    int32_t getCCDisconnectError() const { return info_.ccDisconnectCode(); }
    bool hasCCDisconnectError() const { return info_.ccDisconnectError.has_value(); }
    void setCCDisconnectError(int32_t e) { info_.ccDisconnectError = e; }
    bool isPulledFromOtherDevice() const { return info_.pulledFromOtherDevice; }
    void setPulledFromOtherDevice(bool p) { info_.pulledFromOtherDevice = p; }
    AudioToneRelayFlag getAudioToneRelayFlag() const { return info_.audioToneRelayFlag; }
    void setAudioToneRelayFlag(AudioToneRelayFlag f) { info_.audioToneRelayFlag = f; }
    void setMOCallEndFlag(bool f) { info_.moCallEndFlag = f; }
    bool getClientNeedsAudioInterruptionSetup() const { return info_.clientNeedsAudioInterruptionSetup; }
    void setClientNeedsAudioInterruptionSetup(bool f) { info_.clientNeedsAudioInterruptionSetup = f; }
    uint32_t getStartTime() const { return info_.startMonotonic; }

    int32_t getMobileNetworkCode() const { return mobileNetworkCode_; }
    CallVisibility getVisibility() const { return visibility_; }
    void setVisibility(CallVisibility v) { visibility_ = v; }
    bool isBlocked() const { return blocked_; }
    void setBlocked(bool b) { blocked_ = b; }
    bool isRedialOverCSPending() const { return redialOverCSPending_; }
    void setRedialOverCSPending(bool p) { redialOverCSPending_ = p; }
    bool isSessionStartSameAsStart() const { return sessionStartSameAsStart_; }
    void setSessionStartSameAsStart(bool s) { sessionStartSameAsStart_ = s; }
    void setDurationOffset(uint32_t seconds) { durationOffset_ = seconds; }
    CallCommandDriverType getCommandDriverType() const { return cmdDriverType_; }
    void updateCommandDriverType(CallCommandDriverType type);
    std::optional<CallCommandDriverType> getFirstDialCommandDriverType() const { return firstDialCmdDriverType_; }
    void setFirstDialCommandDriverType(CallCommandDriverType type);

    void setStartTimeNow();
    void setSessionStartTime(uint32_t seconds);
    void setEndTime();
    int32_t getDuration() const { return info_.duration(); }
    int64_t getElapsedSinceCreation() const;

    void sendSoftPauseDtmfOnActive(DtmfDigitQueue::SendDigits send, kestros::dispatch::QueuePtr queue);
    void sendHardPauseDtmf(DtmfDigitQueue::SendDigits send);
    void processRemainingDtmf();
    bool hasHardPause() const { return dtmfQueue_.hasHardPause(); }
    std::string getNextHardPauseDigits() const { return dtmfQueue_.getNextHardPauseDigits(); }
    std::string getUpcomingHardPauseDigits() const { return dtmfQueue_.getUpcomingHardPauseDigits(); }
    void clearDtmf() { dtmfQueue_.clear(); }
    int32_t getDtmfType() const { return dtmfQueue_.getDtmfType(); }
    void setDtmfType(int32_t t) { dtmfQueue_.setDtmfType(t); }
    DtmfDigitQueue& dtmfQueue() { return dtmfQueue_; }

    CallStatusState::State getState() const { return machine_->currentState(); }

    // ---- events ----
    void okToDial();
    void userDialed();
    void redial();
    void stkCallDialing();
    void callAlerting();
    void callActive();
    void activeCallHeldWaitingCallAccepted(const std::string& source);
    void activeCallEndedWaitingCallAccepted(const std::string& source, int& endedCount);
    void callIncoming();
    void callIncomingWithAltCall();
    void callWaiting();
    void callAnswered(const std::string& source);
    void heldCallEnded();
    void activeCallEnded();
    void endPressed();
    void endAllPressed();
    void callEnded();
    void callEndedWithError(int32_t error);
    void callIgnored();
    void callHeld();
    void callHoldFailure();
    void sendDTMFDigit(uint8_t digit);
    void stopDTMFDigit();
    void expectDisconnection();

    std::string dump() const;

private:
    Call(std::string originalNumber, CallDirection direction, int32_t externalId, std::string source,
         std::shared_ptr<CallStatusState::DelegateBase> delegate);
    void raise(CallStatusState::EventKind kind, std::string source = {}, int* endedCount = nullptr, uint8_t digit = 0);

    std::shared_ptr<kestros::fku::QpcJetsamAssertion::Activity> callAssertion_;
    CallInfo info_;
    QRMPhoneNumber phoneNumber_;
    std::string originalNumber_;
    bool sessionStartSameAsStart_ = true;
    int32_t mobileNetworkCode_ = 0;
    CallVisibility visibility_ = CallVisibility::Visible;
    bool blocked_ = false;
    bool redialOverCSPending_ = false;
    DtmfDigitQueue dtmfQueue_;
    CallCommandDriverType cmdDriverType_ = CallCommandDriverType::Zentrel;
    uint32_t durationOffset_ = 0;
    std::string dialNumberOverride_;
    int64_t creationTimestamp_ = 0;
    std::optional<CallCommandDriverType> firstDialCmdDriverType_;
    std::unique_ptr<CallStatusState> machine_;
};
