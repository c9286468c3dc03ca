#pragma once

// The call utilities' call record (DWXCall), the snapshot handed to other processes
// (DWXProxyCall) and the request an outgoing call is dialled with (DWXDialRequest).
//
// Status: 0 idle, 1 active, 2 held, 3 sending, 4 ringing, 5 disconnecting, 6 disconnected.
// Service: 0 none, 1 cellular, 2 internet audio, 3 internet video, 4 identity-services session.
// Relay support: 0 none, 1 state only, 2 state and audio.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

enum DWXCallStatus : int {
    DWXCallStatusIdle = 0,
    DWXCallStatusActive = 1,
    DWXCallStatusHeld = 2,
    DWXCallStatusSending = 3,
    DWXCallStatusRinging = 4,
    DWXCallStatusDisconnecting = 5,
    DWXCallStatusDisconnected = 6,
};

enum DWXCallDisconnectedReason : int {
    DWXCallDisconnectedReasonNone = 0,
    DWXCallDisconnectedReasonAnsweredElsewhere = 1,
    DWXCallDisconnectedReasonDeclinedElsewhere = 3,
    DWXCallDisconnectedReasonRemoteUnavailable = 5,
    DWXCallDisconnectedReasonRemoteHangUp = 6,
    DWXCallDisconnectedReasonHandedOver = 7,
    DWXCallDisconnectedReasonRelayEnded = 8,
    DWXCallDisconnectedReasonRelayLinkFailed = 13,
    DWXCallDisconnectedReasonCallFailed = 14,
    DWXCallDisconnectedReasonRemoteBusy = 15,
    DWXCallDisconnectedReasonClientBusy = 16,
    DWXCallDisconnectedReasonDialFailed = 17,
    DWXCallDisconnectedReasonAccountUnsupported = 18,
    DWXCallDisconnectedReasonNetworkUnsupported = 19,
    DWXCallDisconnectedReasonLooksLikeMMI = 20,
};

const char* DWXCallStatusName(int status);

// A dial request. Dial types: 1 emergency, 2 voicemail, anything else an ordinary call.
struct DWXDialRequest {
    std::string uniqueProxyIdentifier;
    int service = 0;
    std::string destinationID;
    int dialType = 0;
    int callIdentifier = 0;
    bool hostOnCurrentDevice = true;
    bool endpointOnCurrentDevice = true;
    bool dialAssisted = false;
    std::string audioSourceIdentifier;
    std::string addressBookInternalUUID;  // the contact being called, when known

    // A request names a service and either a destination or voicemail.
    bool isValid() const;
    std::string description() const;
    kestros::plist::Value toPlist() const;
    // From a client: a dictionary; a missing identifier gets a fresh one. Wrong-typed fields are errors.
    static kestros::Result<DWXDialRequest> fromPlist(const kestros::plist::Value& v);
};

class DWXCall;

// What another process sees of a call.
struct DWXProxyCall {
    std::string uniqueProxyIdentifier;
    std::string callUUID;
    int status = 0;
    int service = 0;
    std::string destinationID;
    std::string displayName;
    std::string sourceIdentifier;
    bool outgoing = false;
    bool voicemail = false;
    bool emergency = false;
    bool video = false;
    bool hostedOnCurrentDevice = true;
    int callRelaySupport = 0;
    bool connecting = false;
    bool connected = false;
    int transitionStatus = 0;
    bool wantsHoldMusic = false;
    bool wasDialAssisted = false;
    bool endpointOnCurrentDevice = true;
    int disconnectedReason = 0;
    bool shouldSuppressRingtone = false;
    int visoralIDStatus = 0;
    bool hasSentInvitation = false;
    bool hasAudioFinished = false;
    int soundRegion = 0;
    bool hasUpdatedAudio = false;
    bool uplinkMuted = false;
    bool sendingAudio = true;
    // The alert of a failed internet call (a dictionary); null when the call offers none.
    kestros::plist::Value endedReasonUserInfo;

    static DWXProxyCall proxyCallWithCall(const DWXCall& call);
    kestros::plist::Value toPlist() const;
    // A proxy a client sent back: needs a non-empty identifier; other fields keep their defaults
    // when absent and make the record an error when of the wrong type.
    static kestros::Result<DWXProxyCall> fromPlist(const kestros::plist::Value& v);
    std::string description() const;
};

// The platform's call: identity, flags and status. Setters of the announced properties compare
// with the getter and, on a change, store and call propertyDidChange().
class DWXCall : public std::enable_shared_from_this<DWXCall> {
public:
    explicit DWXCall(std::string uniqueProxyIdentifier);
    virtual ~DWXCall();
    DWXCall(const DWXCall&) = delete;
    DWXCall& operator=(const DWXCall&) = delete;

    const std::string& uniqueProxyIdentifier() const { return uniqueProxyIdentifier_; }
    const std::string& callUUID() const { return callUUID_; }
    void setCallUUID(std::string uuid) { callUUID_ = std::move(uuid); }

    int status() const { return callStatus(); }
    virtual int callStatus() const { return storedStatus_; }
    void setStoredStatus(int s) { storedStatus_ = s; }
    virtual int service() const { return 0; }
    virtual int supportedModelType() const { return 0; }
    virtual int callRelaySupport() const { return 0; }
    bool hasRelaySupport(int level) const { return callRelaySupport() >= level; }
    virtual bool isVideo() const { return false; }

    virtual std::string destinationID() const { return destinationID_; }
    void setDestinationID(std::string d) { destinationID_ = std::move(d); }
    virtual std::string displayName() const { return displayName_; }
    void setDisplayName(std::string n) { displayName_ = std::move(n); }
    virtual int callIdentifier() const { return callIdentifier_; }
    void setCallIdentifier(int i) { callIdentifier_ = i; }
    virtual bool isOutgoing() const { return outgoing_; }
    void setOutgoing(bool o) { outgoing_ = o; }
    virtual bool isVoicemail() const { return voicemail_; }
    void setVoicemail(bool v) { voicemail_ = v; }
    virtual bool isEmergencyCall() const { return emergency_; }
    void setEmergency(bool e) { emergency_ = e; }
    const std::string& sourceIdentifier() const { return sourceIdentifier_; }
    virtual void setSourceIdentifier(std::string s) { sourceIdentifier_ = std::move(s); }
    bool isHostedOnCurrentDevice() const { return hostedOnCurrentDevice_; }
    void setHostedOnCurrentDevice(bool h) { hostedOnCurrentDevice_ = h; }
    virtual bool isVoIPCall() const { return service() == 2 || service() == 3; }
    // Call history facts: seconds between connection and end (0 when never connected), whether it
    // was declined here, blocked, its data use (internet calls) and network name.
    void setDateConnected(double t) { dateConnected_ = t; }
    void setDateEnded(double t) { dateEnded_ = t; }
    double dateConnected() const { return dateConnected_; }
    virtual double callDuration() const {
        return dateConnected_ > 0 && dateEnded_ >= dateConnected_ ? dateEnded_ - dateConnected_ : 0;
    }
    bool wasDeclined() const { return declined_; }
    void setWasDeclined(bool d) { declined_ = d; }
    virtual bool isBlocked() const { return blocked_; }
    void setBlocked(bool b) { blocked_ = b; }
    virtual int64_t totalDataUsed() const { return totalDataUsed_; }
    void setTotalDataUsed(int64_t bytes) { totalDataUsed_ = bytes; }
    const std::string& isoCountryCode() const { return isoCountryCode_; }
    void setIsoCountryCode(std::string c) { isoCountryCode_ = std::move(c); }
    virtual std::string callerNameFromNetwork() const { return callerNameFromNetwork_; }
    void setCallerNameFromNetwork(std::string n) { callerNameFromNetwork_ = std::move(n); }
    virtual std::string callHistoryIdentifier() const { return uniqueProxyIdentifier_; }
    // The alert a failed call offers the user (internet calls); none by default.
    virtual std::optional<kestros::plist::Value> endedReasonUserInfo() const { return std::nullopt; }
    // The audio session the call uses (its route collection).
    virtual std::string audioCategory() const { return audioCategory_; }
    virtual std::optional<std::string> audioMode() const { return audioMode_; }
    void setAudioCategory(std::string c, std::optional<std::string> m) {
        audioCategory_ = std::move(c);
        audioMode_ = std::move(m);
    }
    // Relay facts: times in seconds since 1970, what the relay may carry, conference membership.
    virtual double startTime() const { return startTime_; }
    void setStartTime(double t) { startTime_ = t; }
    double hostCreationTime() const { return hostCreationTime_; }
    void setHostCreationTime(double t) { hostCreationTime_ = t; }
    double hostMessageSendTime() const { return hostMessageSendTime_; }
    void setHostMessageSendTime(double t) { hostMessageSendTime_ = t; }
    double clientMessageReceiveTime() const { return clientMessageReceiveTime_; }
    void setClientMessageReceiveTime(double t) { clientMessageReceiveTime_ = t; }
    virtual bool needsManualInCallSounds() const { return needsManualInCallSounds_; }
    void setNeedsManualInCallSounds(bool v) { needsManualInCallSounds_ = v; }
    virtual bool cannotRelayAudioOrVideo() const { return cannotRelayAudioOrVideo_; }
    void setCannotRelayAudioOrVideo(bool v) { cannotRelayAudioOrVideo_ = v; }
    virtual bool isConferenced() const { return conferenced_; }
    void setIsConferenced(bool v) { conferenced_ = v; }
    bool expectedEndpointOnPairedClientDevice() const { return expectedEndpointOnPairedClientDevice_; }
    void setExpectedEndpointOnPairedClientDevice(bool v) { expectedEndpointOnPairedClientDevice_ = v; }

    bool wasPulledToCurrentDevice() const { return wasPulled_; }
    void setWasPulledToCurrentDevice(bool p) { wasPulled_ = p; }

    // The announced properties.
    virtual bool isConnecting() const { return connecting_; }
    void setConnecting(bool v);
    virtual bool isConnected() const { return connected_; }
    void setConnected(bool v);
    virtual int transitionStatus() const { return transitionStatus_; }
    void setTransitionStatus(int v);
    virtual bool wantsHoldMusic() const { return wantsHoldMusic_; }
    void setWantsHoldMusic(bool v);
    virtual bool wasDialAssisted() const { return wasDialAssisted_; }
    void setWasDialAssisted(bool v);
    virtual bool isEndpointOnCurrentDevice() const { return endpointOnCurrentDevice_; }
    virtual void setEndpointOnCurrentDevice(bool v);
    virtual int disconnectedReason() const { return disconnectedReason_; }
    void setDisconnectedReason(int v);
    virtual bool shouldSuppressRingtone() const { return shouldSuppressRingtone_; }
    void setShouldSuppressRingtone(bool v);
    virtual int visoralIDStatus() const { return visoralIDStatus_; }
    void setVisoralIDStatus(int v);
    virtual bool hasSentInvitation() const { return hasSentInvitation_; }
    void setHasSentInvitation(bool v);
    virtual bool hasAudioFinished() const { return hasAudioFinished_; }
    void setHasAudioFinished(bool v);
    virtual int soundRegion() const { return soundRegion_; }
    void setSoundRegion(int v);
    virtual bool hasUpdatedAudio() const { return hasUpdatedAudio_; }
    void setHasUpdatedAudio(bool v);

    // Not announced by themselves; their owners report changes.
    virtual bool isUplinkMuted() const { return uplinkMuted_; }
    virtual void setUplinkMuted(bool v) { uplinkMuted_ = v; }
    virtual bool isSendingAudio() const { return sendingAudio_; }
    virtual void setIsSendingAudio(bool v) { sendingAudio_ = v; }
    bool isOnHold() const { return status() == DWXCallStatusHeld; }
    virtual void setIsOnHold(bool onHold) {
        if (onHold) hold();
        else unhold();
    }

    // Actions; the kinds of call carry them out.
    virtual void answerWithSourceIdentifier(const std::string& sourceIdentifier) {}
    virtual void hold() {}
    virtual void unhold() {}
    virtual void disconnect() { disconnectWithReason(DWXCallDisconnectedReasonNone); }
    virtual void disconnectWithReason(int reason) { setDisconnectedReason(reason); }
    virtual void joinConference() {}
    virtual void leaveConference() {}
    virtual void playDTMFToneForKey(unsigned char key) {}
    virtual void sendHardPauseDigits() {}

    virtual std::string description() const;

protected:
    virtual void propertyDidChange() {}

private:
    std::string uniqueProxyIdentifier_;
    std::string callUUID_;
    int storedStatus_ = 0;
    std::string destinationID_;
    std::string displayName_;
    int callIdentifier_ = 0;
    bool outgoing_ = false;
    bool voicemail_ = false;
    bool emergency_ = false;
    std::string sourceIdentifier_;
    bool hostedOnCurrentDevice_ = true;
    bool wasPulled_ = false;
    double dateConnected_ = 0;
    double dateEnded_ = 0;
    bool declined_ = false;
    bool blocked_ = false;
    int64_t totalDataUsed_ = 0;
    std::string isoCountryCode_;
    std::string callerNameFromNetwork_;
    std::string audioCategory_;
    std::optional<std::string> audioMode_;
    bool connecting_ = false;
    bool connected_ = false;
    int transitionStatus_ = 0;
    bool wantsHoldMusic_ = false;
    bool wasDialAssisted_ = false;
    bool endpointOnCurrentDevice_ = true;
    int disconnectedReason_ = 0;
    bool shouldSuppressRingtone_ = false;
    int visoralIDStatus_ = 0;
    bool hasSentInvitation_ = false;
    bool hasAudioFinished_ = false;
    int soundRegion_ = 0;
    bool hasUpdatedAudio_ = false;
    bool uplinkMuted_ = false;
    bool sendingAudio_ = true;
    double startTime_ = 0;
    double hostCreationTime_ = 0;
    double hostMessageSendTime_ = 0;
    double clientMessageReceiveTime_ = 0;
    bool needsManualInCallSounds_ = false;
    bool cannotRelayAudioOrVideo_ = false;
    bool conferenced_ = false;
    bool expectedEndpointOnPairedClientDevice_ = false;
};

using DWXCallPtr = std::shared_ptr<DWXCall>;

// Which call actions the host allows now.
struct DWXCallModelState {
    int ambiguityState = 0;
    bool swappable = false;
    bool mergeable = false;
    bool holdAllowed = false;
    bool addCallAllowed = false;
    bool takingCallsPrivateAllowed = false;
    bool hardPauseAvailable = false;
    bool endAndAnswerAllowed = false;
    bool holdAndAnswerAllowed = false;
    bool sendToVoicemailAllowed = false;
    bool operator==(const DWXCallModelState&) const = default;
};

// The contact's numeric record identifier for its internal identifier (0 when it names none).
int DWXRecordIDForAddressBookInternalUUID(const std::string& internalUUID);
bool DWXStringsAreEqualOrNil(const std::optional<std::string>& a, const std::optional<std::string>& b);
