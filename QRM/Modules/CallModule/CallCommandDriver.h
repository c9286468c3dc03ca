#pragma once
// The abstract bearer of calls. The controller issues every call command to a command driver and
// hears back through the driver delegate; the driver runs on the queue the controller gives it.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QRM/Modules/CallModule/CallInfo.h"
#include "kestros/dispatch/Queue.h"

// Capability keys, in the order the capability map iterates them.
enum class CapabilityKey : int32_t {
    kMaxSupportedCallCountKey,
    kMaxMultiPartyCallCountKey,
    kSwappableKey,
    kMergeableKey,
    kAmbiguousMultiPartyKey,
    kAmbiguousCallListKey,
    kAddCallAllowedKey,
    kHoldAllowedKey,
    kEndToneInProgressKey,
    kEndAndAnswerAllowedKey,
    kIsConferenceSideBarBlockedKey,
    kVoicePrivacyKey,
    kSendDTMFInBursts,
    // Added by the controller to its copy only.
    kHardPauseSupportedKey,
    kPhoneServicesActiveKey,
    kPhoneCallSubTypeKey,
};
const char* capabilityKeyText(CapabilityKey key);

namespace nas {
enum class ImsCallStatus : int32_t { Start = 0, Stop = 1 };
const char* toString(ImsCallStatus s);
}  // namespace nas

class CallCommandDriver;
class CallAudioDriver;

// What a command driver reports to, or asks of, its owner.
class CommandDriverDelegateBase {
public:
    virtual void handleCallDialing(const CallInfo& info) = 0;
    virtual void handleCallDialedByDriver(const CallInfo& info) = 0;
    virtual void handleDialFailed(const std::optional<CallUuid>& uuid) = 0;
    virtual void handleCallAlerting(const CallInfo& info) = 0;
    virtual void handleCallActive(const CallInfo& info, bool sessionStartSameAsStart) = 0;
    virtual void handleCallEnded(CallInfo info, bool fallbackToCSAllowed) = 0;
    virtual void handleIncomingCall(const CallInfo& info, std::weak_ptr<CallCommandDriver> driver) = 0;
    virtual void handleCallWaiting(const CallInfo& info) = 0;
    virtual void handleRingbackTone(const CallInfo& info, bool play) = 0;
    virtual void handleMediaStatus(const CallInfo& info, bool active) = 0;
    virtual void handleUSSDIndication(bool responseRequested, const std::string& text, USSDEncoding enc, bool success) = 0;
    virtual void handleUSSDReply(const std::string& text, bool sessionEnded, bool success) = 0;
    virtual void handleCallHeld(const CallInfo& info) = 0;
    virtual void handleCallsMerged(const CallInfo& info) = 0;
    virtual void handleMergeFailed() = 0;
    virtual bool areVoiceCallsAllowed() = 0;
    virtual void handleCapabilitiesChanged() = 0;
    virtual int getNumberOfCurrentCalls() = 0;
    virtual std::vector<CallInfo> getActiveCalls() = 0;
    virtual bool getWaitingCall(CallInfo& out) = 0;
    virtual std::vector<CallInfo> getHeldCalls() = 0;
    virtual bool getCallInfo(const std::optional<CallUuid>& uuid, CallInfo& out) = 0;
    virtual void handleDriverCrashed(const std::shared_ptr<CallCommandDriver>& driver) = 0;
    virtual void triggerSilentRedialOverCS(CallInfo info, SilentRedialOverCSReason reason) = 0;
    virtual void triggerSilentRedialOverIMS(const CallInfo& info, SilentRedialOverIMSReason reason) = 0;
    virtual std::vector<CallInfo> getAllCalls() = 0;
    // A call the baseband dialled by AT command: the owner creates it and dials it on the driver.
    virtual void dialNewCallForATCommands(const CallInfo&) {}
    // The caller id (number, name, presentation) of a call the driver already reported.
    virtual void handleCallerIdUpdate(const CallInfo&) {}
    // The agent switched its media stack: every call's bearer follows.
    virtual void setCallSubTypeForAllCalls(PhoneCallSubType) {}
    // Plays a call's DTMF digits locally; none when the owner has no audio driver.
    virtual std::shared_ptr<CallAudioDriver> getAudioDriver() { return nullptr; }
    virtual bool getAlertingCall(CallInfo&) { return false; }
    // The agent's audio frequency level of one call (input: the microphone side).
    virtual void handleFrequencyLevel(bool /*isInput*/, uint32_t /*callId*/, const std::vector<uint8_t>& /*levels*/) {}
    // The emergency callback mode (true) or the IMS emergency mode (false) was left.
    virtual void handleEmergencyModeExited(bool /*ecbm*/) {}
    // The radio call id of the first call; 255 without calls.
    virtual uint32_t getTrafficChannelCallId() { return 255; }
    virtual void handleHoldFailed() {}

protected:
    ~CommandDriverDelegateBase() = default;
};

class CallCommandDriver : public std::enable_shared_from_this<CallCommandDriver> {
public:
    CallCommandDriver(kestros::dispatch::QueuePtr queue, std::string name);
    virtual ~CallCommandDriver();

    const std::string& getName() const { return name_; }
    const kestros::dispatch::QueuePtr& getQueue() const { return queue_; }

    virtual void start() = 0;
    virtual bool isReadyToDial(bool allCallsEnded) = 0;
    virtual bool prepareToDial(CallInfo info) = 0;
    virtual void dial(const CallInfo& info) = 0;
    virtual void answerWaitingHoldOther(const std::optional<CallUuid>& uuid) = 0;
    virtual void answerWaitingEndActive(int& endedCount) = 0;
    virtual void answerIncomingCall(const CallInfo& info) = 0;
    virtual void holdUnHoldActiveCall(const std::optional<CallUuid>& uuid) = 0;
    virtual void swapCalls(const std::optional<CallUuid>& uuid) = 0;
    virtual void mergeCalls() = 0;
    virtual void makeCallPrivate(const CallInfo&) {}
    virtual void sendToVoicemail(const std::optional<CallUuid>& uuid, VoicemailReason reason) = 0;
    virtual void endHeldCalls() = 0;
    virtual void endThisCall(const CallInfo& info) = 0;
    virtual void endCallDueToHandover(const CallInfo& info) = 0;
    virtual void endAllCalls() = 0;
    virtual void explicitCallTransfer() {}
    virtual void enableVoicePrivacy(bool enable) = 0;
    virtual void playCallWaitingTone() {}
    virtual bool isCallSwapAtMaxSupported() { return true; }
    virtual void sendEndingAudioTones(const CallInfo&) {}
    virtual void writeDisconnectStats(const CallInfo& info) = 0;
    virtual void endAllCallsAlias() { endAllCalls(); }
    virtual void notifyCallEnded() {}
    virtual void applyCallSource(const CallInfo& info) = 0;
    virtual void startOTASP();
    virtual void commitOTASP();
    virtual void sendDTMFDigits(const std::vector<char>& digits, uint32_t radioCallId) = 0;
    virtual void startDTMF(uint8_t digit, uint32_t radioCallId, int32_t dtmfType) = 0;
    virtual void stopDTMF(uint32_t radioCallId, int32_t dtmfType) = 0;
    virtual void cancelUssdSession() = 0;
    virtual void sendUSSDProcedure(const std::string& text) = 0;
    virtual void sendUSSDUserReply(const std::string& text) = 0;
    virtual bool isUSSDSupported() = 0;
    virtual bool ussdEnabled() = 0;
    virtual CallCommandDriverType getType() const = 0;
    virtual std::string dumpState();
    virtual void sendCallStatus(nas::ImsCallStatus status, int32_t error) = 0;
    virtual void updateRadioMode(bool) {}
    virtual void setEmergencyCallbackMode(bool) {}
    virtual void setCapability(CapabilityKey key, int32_t value);
    virtual bool areVoiceCallsAllowedRightNow() = 0;

    int32_t getCapability(CapabilityKey key) const;
    void setAmbiguousMultiParty(bool ambiguous) { setCapability(CapabilityKey::kAmbiguousMultiPartyKey, ambiguous ? 1 : 0); }
    std::map<CapabilityKey, int32_t> copyCapabilities() const { return capabilities_; }
    // Whether the driver may present an incoming (or, with isWaiting, a waiting) call.
    bool isIncomingCallAllowed(bool isWaiting);
    // The last call-waiting setting the settings model reported.
    void setCallWaitingEnabled(bool enabled) { callWaitingEnabled_ = enabled; }

protected:
    kestros::dispatch::QueuePtr queue_;
    std::string name_;
    std::map<CapabilityKey, int32_t> capabilities_;
    bool callWaitingEnabled_ = true;
};
