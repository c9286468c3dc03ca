#pragma once
// The call module's plain records: one call as the controller, the calls, the drivers and the
// notification handler exchange it, the call-state and emergency-callback-mode property values,
// and the call enumerations with the names that logs and dumps print.
#include <cstdint>
#include <optional>
#include <string>

#include "QRM/Modules/CallModule/CallController.h"
#include "QRM/Source/Common/QRMPhoneNumber.h"

enum class CallDirection : int32_t { Unknown = 0, MobileOriginated = 1, MobileTerminated = 2 };
enum class PresentationIndicator : int32_t { Available = 0, Restricted = 1, Unavailable = 2, Unknown = 3 };
enum class CallVisibility : int32_t { Visible = 0, Invisible = 1, NotSet = 2 };
enum class SilentRedialOverCSReason : int32_t { Other = 0, Unknown = 1, Timeout = 2, SipError = 3, PDNDown = 4, UndetectedEmergency = 5 };
enum class SilentRedialOverIMSReason : int32_t { UndetectedEmergency = 0, Redial = 1 };
enum class CallCommandDriverType : int32_t { Zentrel = 0, IMS = 1 };
enum class AudioToneRelayFlag : uint8_t { NoRelay = 0, Relay = 1 };
enum class RingbackToneAction : int32_t { Stop = 0, Play = 1 };
enum class VoicemailReason : int32_t { UserTriggered = 0, DeferToSecondary = 1, DoNotDisturb = 2, BlockedCall = 3 };
enum class USSDEncoding : int32_t { UTF8 = 0, UTF16 = 1 };
namespace callList {
enum class SignalingMode : int32_t { CS = 0, IMS = 1 };
}

const char* toString(PhoneNumberType v);   // "PhoneNumberType::Emergency"; "Unknown" above 11
const char* toString(PhoneCallSubType v);  // "PhoneCallSubType::Wifi"; "Unknown" off the bits
const char* toString(CallStatus v);        // "kActive"; "" above 8
const char* toString(CallDirection v);
const char* toString(PresentationIndicator v);
const char* toString(CallVisibility v);
const char* toString(SilentRedialOverCSReason v);
const char* toString(SilentRedialOverIMSReason v);
const char* toString(CallCommandDriverType v);
const char* toString(AudioToneRelayFlag v);
const char* toString(RingbackToneAction v);
const char* toString(VoicemailReason v);
const char* toString(USSDEncoding v);
// "kFNKCallSubTypeTelephony", "kFNKCallSubTypeWifi", "kFNKCallSubTypeLTE"; "" for the others.
const char* callSubTypeClientConstant(PhoneCallSubType v);

inline constexpr uint32_t kNoCallId = 255;
inline constexpr const char* kNumberNotSet = "NotSet";

// One call. A record without a UUID is "no call".
struct CallInfo {
    std::optional<CallUuid> uuid;
    std::string callerName;
    std::string phoneNumber = kNumberNotSet;
    CallStatus status = CallStatus::kIdle;
    PhoneNumberType phoneNumberType = kPhoneNumberNormal;
    PhoneCallSubType callSubType = PhoneCallSubType::Telephony;
    CallDirection direction = CallDirection::MobileOriginated;
    int32_t clirMode = 3;
    PresentationIndicator presentationIndicator = PresentationIndicator::Unavailable;
    bool firstCall = false;
    bool multiParty = false;
    bool onlyCall = false;
    uint32_t callId = kNoCallId;
    uint32_t emergencyCategory = 0;
    uint32_t storedDuration = 0;
    uint32_t startMonotonic = 0;
    uint32_t endMonotonic = 0;
    uint32_t sessionStartMonotonic = 0;
    int32_t externalId = 0;
    uint16_t bbDisconnectCause = 0;
    std::optional<int32_t> ccDisconnectError;  // a QRMError
    std::string source;
    int32_t mobileCountryCode = 0;
    std::string isoCountryCode;
    int32_t callSourceMode = 0;
    bool pulledFromOtherDevice = false;
    AudioToneRelayFlag audioToneRelayFlag = AudioToneRelayFlag::NoRelay;
    bool moCallEndFlag = false;
    bool clientNeedsAudioInterruptionSetup = false;

    bool isValid() const { return uuid.has_value(); }
    uint32_t callFlags() const;
    int32_t ccDisconnectCode() const { return ccDisconnectError.value_or(0); }
    bool isOnlyCall() const { return onlyCall; }
    // Wall-clock seconds; the times are monotonic seconds, differences taken in 32 bits.
    int32_t startTime() const;
    int32_t duration() const;
    int32_t sessionStartTime() const;
    std::string dump() const;

    // The client service's form of the record.
    CurrentCallInfo toCurrentCallInfo() const;
};

struct CallStateSummary {
    bool active = false;
    bool voip = false;
    bool operator==(const CallStateSummary&) const = default;
};

struct CurrentEmergencyCallBackMode {
    int32_t type = 0;  // 0 none, 1 ECBM, other values SIP emergency mode (2 Wi-Fi, 3 cellular)
    bool active = false;
    bool operator==(const CurrentEmergencyCallBackMode&) const = default;
};

// Upper-case 8-4-4-4-12; "" for none.
std::string uuidToString(const std::optional<CallUuid>& uuid);
CallUuid uuidFromWords(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3);
CallUuid newCallUuid();

bool isOtaspNumber(const std::string& dialled);
// The RF-exposure text for "*#07#": the product's SAR value and where to read more; "" on a
// product without a SAR value.
std::string buildRFExposureMessage();
bool isOmadmClearCode(const std::string& dialled);
