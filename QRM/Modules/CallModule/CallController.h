#pragma once
// The call model of the radio stack as the client service sees it: commands are queued on the
// controller's own queue and return at once; queries and the calls that return a record are
// answered synchronously. This base holds no calls (a device without a baseband): every query
// answers its neutral value and every command does nothing. The call stack derives from it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"

using CallUuid = std::array<uint8_t, 16>;

// Relay: the call's audio is carried to a relay-calling device.
enum TVNCallSourceMode : int32_t {
    kTVNCallSourceModeNormal = 0,
    kTVNCallSourceModeRelay = 1,
};
// "Unknown" for values without a name.
const char* getCallSourceModeName(int64_t mode);

enum class PhoneCallSubType : int32_t { Unknown = 0, Telephony = 1, Wifi = 2, LTE = 4, VoLTE = 4, SOSAPNCall = 8 };
const char* getPhoneCallSubTypeName(PhoneCallSubType type);

enum class CallStatus : int32_t {
    kActive = 0,
    kHeld = 1,
    kWaitingToDial = 2,
    kDialing = 3,
    kRinging = 4,
    kDisconnected = 5,
    kAlerting = 6,
    kWaiting = 7,
    kIdle = 8,
};

// One call's record; invalid (no UUID) when nothing was dialled or found.
struct CurrentCallInfo {
    std::optional<CallUuid> uuid;
    std::string number;
    std::string name;
    std::string isoCountryCode;
    int64_t mobileCountryCode = 0;
    int32_t externalId = 0;
    bool audioToneRelay = false;
    bool mobileOriginatedCallEnd = false;
    uint64_t flags = 0;
    int64_t start = 0;         // seconds since 1970
    int64_t durationSeconds = 0;
    int64_t sessionStart = 0;  // seconds since 1970

    bool isValid() const { return uuid.has_value(); }
    uint64_t callFlags() const { return flags; }
    int64_t startTime() const { return start; }
    int64_t duration() const { return durationSeconds; }
    int64_t sessionStartTime() const { return sessionStart; }
};

// The fourteen call-management answers, in the controller's order.
struct CallManagementState {
    bool swappable = false;
    bool mergeable = false;
    bool ambiguousMultiParty = false;
    int64_t maxMultiPartyCallCount = 0;
    int64_t maxSupportedCallCount = 0;
    bool hardPauseSupported = false;
    bool holdAllowed = false;
    bool ambiguousCallList = false;
    bool addCallAllowed = false;
    bool endAndAnswerAllowed = false;
    bool conferenceSideBarBlocked = false;
    int32_t expectedCallSubType = 1;  // 2 Wi-Fi, 4 LTE, else telephony
    bool phoneServicesActive = false;
    bool emergencyWifiCallCapable = false;
};

class CallController {
public:
    virtual ~CallController();

    // ---- synchronous: records ----
    virtual CurrentCallInfo dial(const std::string& number, const std::string& source, bool emergency,
                                 int32_t externalId, const std::string& secondNumber, int64_t mode);
    virtual CurrentCallInfo dialVoicemail(const std::string& number, const std::string& source, int64_t mode);
    virtual CurrentCallInfo pullCallFromOtherDevice(const std::string& number, const std::string& name,
                                                    int32_t durationSeconds, int32_t direction,
                                                    const std::optional<CallUuid>& uuid);
    virtual std::vector<CurrentCallInfo> copyCurrentCallInfos();

    // ---- synchronous: queries ----
    virtual bool isPullCallPossible();
    virtual bool hasCall(const CallUuid& uuid);
    virtual bool anyCallsConnected(uint32_t mask);
    virtual bool isAnyCallActiveOrHeld();
    virtual std::string getUssdString();
    virtual bool isUssdResponseRequested();
    virtual int32_t getMultiPartyCallCountMaximum();
    virtual bool isEmergencyCallActive();
    virtual bool isEmergencyCallActiveForCallType(PhoneCallSubType type);
    virtual bool isVoicePrivacyActive();
    virtual int64_t getDtmfType();
    virtual std::string copyDtmfHardPauseDigits(bool& readyToSend);
    virtual bool getCallMediaStatus();
    // The client service's older name for the media-status query.
    bool setCallMediaStatus() { return getCallMediaStatus(); }
    virtual void getCallManagementState(CallManagementState& state);
    virtual bool addHeldToMultiPartyCall();
    virtual bool swapCalls(const CallUuid& uuid);

    // ---- commands (queued) ----
    virtual void answerCall(const CallUuid& uuid, const std::string& source, int64_t mode);
    virtual void answerWaitingCallEndingHeld(int64_t mode);
    virtual void endActiveCall(const std::string& source, int64_t mode);
    virtual void endCall(const CallUuid& uuid);
    virtual void endCallWithCause(const CallUuid& uuid, int32_t cause);
    virtual void endAllCalls();
    virtual void sendToVoicemail(const CallUuid& uuid);
    virtual void createPrivateConversation(const CallUuid& uuid);
    virtual void holdOrUnholdCall(const CallUuid& uuid);
    virtual void setSilentHours(bool enabled, const kestros::qpc::qpc_connection_t& connection);
    virtual void setVoicePrivacy(bool enabled);
    virtual void setSupportsVoiceCall(bool supports);
    virtual void switchCallSource(const CallUuid& uuid, int64_t mode);
    virtual void switchAllCallsSource(int64_t mode);
    virtual void sendUssdResponse(const std::string& text);
    virtual void cancelUssdSession();
    virtual void startDtmfTone(uint32_t digit);
    virtual void stopDtmfTone();
    virtual void sendDtmfDigitsNow();
    virtual void setDtmfType(int64_t type);
    virtual void cancelDtmfHardPause();
};

// The call controller the radio module created at start; empty before that.
std::shared_ptr<CallController> getSharedCallController();
void setSharedCallController(std::shared_ptr<CallController> controller);
// The radio stack's call module: creates the call controller, with its IMS command driver on the
// IMS agent's client, and makes it the shared one. Once, at the daemon's radio-stack start.
void startCallModule();
class ImsCallAgent;
// The IMS agent's client the call module uses: the system determination's, which owns it, or a
// client of the call module's own when the system determination has none (it was not started).
std::shared_ptr<ImsCallAgent> callModuleAgentClient();
