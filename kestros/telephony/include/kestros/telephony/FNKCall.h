#pragma once

// The telephony client library: call handles, the current call list, call actions, DTMF, media
// status and the telephony centre's notifications. It stands in front of the telephony daemon
// (service "com.quillon.telvane.qpc"); which back end serves it is chosen with FNKSetCallSource
// (CallSource.h): the telephony daemon by default, a scripted source in tests and simulations.
//
// A handle names one call of the back end; the back end keeps one handle per call, so handles of
// the same call are the same object (and FNKCallEqual compares their UUIDs for handles rebuilt
// from serialized data). Getters read the call's latest state.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

// Statuses as the call services count them: 0 idle, 1 active, 2 held, 3 sending, 4 ringing,
// 5 disconnecting, 6 disconnected.
enum FNKCallStatus : int {
    kFNKCallStatusIdle = 0,
    kFNKCallStatusActive = 1,
    kFNKCallStatusHeld = 2,
    kFNKCallStatusSending = 3,
    kFNKCallStatusIncoming = 4,
    kFNKCallStatusDisconnecting = 5,
    kFNKCallStatusDisconnected = 6,
};

struct FNKCallFields {
    std::string uuid;  // 32 lower-case hex digits
    int status = kFNKCallStatusIdle;
    std::string number;
    std::string name;
    bool outgoing = false;
    bool emergency = false;
    bool voicemail = false;
    bool alerting = false;
    std::string subType = "kFNKCallSubTypeTelephony";
    // The call list the call belongs to: cellular calls are normal; the alternate list holds the
    // internet audio and video conferences the telephony centre also reports.
    std::string callType = "kFNKCallTypeNormal";
    std::string disconnectCause;  // the cause code string once ended ("kFNKCallDisconnectNoError", ...)
    int causeCode = 0;            // the network's numeric cause beside it
    bool addressBlocked = false;  // the caller is on the user's blocked list
    bool conferenced = false;
    bool shouldPlayAudioTone = false;             // in-call tones are the client's to play
    bool shouldSetupAudioInterruption = false;    // the client sets up the call's audio session
    bool deviceOriginatedEnd = false;
    std::string audioSource;
    int64_t startTime = 0;  // seconds since 1970
    bool operator==(const FNKCallFields&) const = default;
};

class FNKCall {
public:
    explicit FNKCall(FNKCallFields fields) : fields_(std::move(fields)) {}
    FNKCallFields fields() const {
        std::lock_guard lock(m_);
        return fields_;
    }
    void update(const FNKCallFields& f) {
        std::lock_guard lock(m_);
        fields_ = f;
    }
    std::string uuid() const { return fields().uuid; }

private:
    mutable std::mutex m_;
    FNKCallFields fields_;
};

using FNKCallRef = std::shared_ptr<FNKCall>;

bool FNKCallEqual(const FNKCallRef& a, const FNKCallRef& b);
int FNKCallGetStatus(const FNKCallRef& call);
std::string FNKCallCopyAddress(const FNKCallRef& call);
std::string FNKCallCopyName(const FNKCallRef& call);
bool FNKCallIsOutgoing(const FNKCallRef& call);
bool FNKCallIsEmergency(const FNKCallRef& call);
bool FNKCallIsVoicemail(const FNKCallRef& call);
bool FNKCallIsAlerting(const FNKCallRef& call);
std::string FNKCallCopyUniqueStringID(const FNKCallRef& call);
std::string FNKCallCopyDisconnectCause(const FNKCallRef& call);
std::string FNKCallCopySubType(const FNKCallRef& call);
std::string FNKCallCopyCallType(const FNKCallRef& call);
bool FNKCallDidDeviceOriginateEnd(const FNKCallRef& call);
int FNKCallGetCauseCode(const FNKCallRef& call);
bool FNKCallAddressBlocked(const FNKCallRef& call);
bool FNKCallIsConferenced(const FNKCallRef& call);
bool FNKCallShouldPlayAudioTone(const FNKCallRef& call);
bool FNKCallShouldSetupAudioInterruption(const FNKCallRef& call);

// The current calls; useCache false asks the back end afresh.
std::vector<FNKCallRef> _FNKCallCopyCurrentCalls(bool useCache);

struct FNKDialOptions {
    bool emergency = false;
    bool voicemail = false;
    std::string audioSource;
};
// nullptr when nothing was dialled.
FNKCallRef FNKCallDial(const std::string& number, const FNKDialOptions& options = {});
void FNKCallAnswer(const FNKCallRef& call, const std::string& audioSource);
void FNKCallHold(const FNKCallRef& call);
void FNKCallResume(const FNKCallRef& call);
void FNKCallDisconnect(const FNKCallRef& call);
void FNKCallListDisconnectAll();
// Ends the active calls and resumes the held one.
void FNKCallListDisconnect();
// Answers a waiting call and ends the active (or the held) call in one step.
void FNKCallAnswerEndingActive(const FNKCallRef& call, const std::string& audioSource);
void FNKCallAnswerEndingHeld(const FNKCallRef& call, const std::string& audioSource);
void FNKCallJoinConference(const FNKCallRef& call);
void FNKCallLeaveConference(const FNKCallRef& call);
void FNKCallSwap();
void FNKCallDTMFStart(const FNKCallRef& call, unsigned char key);
void FNKCallDTMFStop(const FNKCallRef& call);
// The digits behind a hard pause, or nullopt; readyToSend set when they may go now.
std::optional<std::string> FNKDTMFCopyHardPauseDigits(bool* readyToSend);
void FNKDTMFSendDigitsNow();
bool FNKCallMediaStatusIsActive();
void FNKAudioSetVoiceMute(bool muted);
// Hand-over of a call from another device; nullptr when none came.
FNKCallRef FNKCallPullCallFromOtherDevice(const kestros::plist::Value& info);
// Whether a call can be pulled from another device of the relay-calling group now.
bool FNKCallIsCallRelavoPossible();

// Dialling and answering with an options dictionary. The back ends carry the number, the call
// type and the audio source; the call identifier and the source mode have no meaning without a
// baseband and are ignored.
inline constexpr const char* kFNKCall = "kFNKCall";
inline constexpr const char* kFNKCallId = "kFNKCallId";
inline constexpr const char* kFNKCallType = "kFNKCallType";
inline constexpr const char* kFNKCallTypeNormal = "kFNKCallTypeNormal";
inline constexpr const char* kFNKCallTypeEmergency = "kFNKCallTypeEmergency";
inline constexpr const char* kFNKCallTypeVoicemail = "kFNKCallTypeVoicemail";
inline constexpr const char* kFNKCallTypeAudioConference = "kFNKCallTypeAudioConference";
inline constexpr const char* kFNKCallTypeVideoConference = "kFNKCallTypeVideoConference";
inline constexpr const char* kFNKCallSourceMode = "kFNKCallSourceMode";
inline constexpr const char* kFNKCallSourceModeNormal = "kFNKCallSourceModeNormal";
inline constexpr const char* kFNKCallSourceModeRelay = "kFNKCallSourceModeRelay";
inline constexpr const char* kFNKCallPhoneNumber = "kFNKCallPhoneNumber";
inline constexpr const char* kFNKCallAudioSourceId = "kFNKCallAudioSourceId";
inline constexpr const char* kFNKCallAnswerBehavior = "kFNKCallAnswerBehavior";
inline constexpr const char* kFNKCallAnswerOnly = "kFNKCallAnswerOnly";
inline constexpr const char* kFNKCallAnswerAndEndActive = "kFNKCallAnswerAndEndActive";
inline constexpr const char* kFNKCallAnswerAndEndHeld = "kFNKCallAnswerAndEndHeld";
FNKCallRef FNKCallDialWithOptions(const kestros::plist::Value& options);
// Answer-and-end behaviours end the other active (or held) calls first.
void FNKCallAnswerWithOptions(const FNKCallRef& call, const kestros::plist::Value& options);
// Moves the call's audio between this device and the relay; the back ends have no relay audio
// path of their own, so this changes nothing there.
void FNKCallSwitchCallSource(const FNKCallRef& call, const std::string& sourceMode);
// The numbers an emergency dial without a destination goes to (no SIM here: the number every
// network accepts), and the number development devices use for tests.
std::string FNKCallCopyLocalEmergencyNumber();
std::string FNKCallCopyLocalEmergencyTestNumber();

// A call in serialized form (a binary property list of its fields), as do-not-disturb reports
// carry it. Rebuilding gives the back end's handle when it knows the call, else a detached one.
kestros::plist::Bytes FNKCallCopySerializedData(const FNKCallRef& call);
kestros::Result<FNKCallRef> FNKCallCreateFromSerializedData(const kestros::plist::Bytes& data);

kestros::plist::Value FNKCallFieldsToPlist(const FNKCallFields& f);
kestros::Result<FNKCallFields> FNKCallFieldsFromPlist(const kestros::plist::Value& v);
