#pragma once

// The audio/video conference engine that carries relayed call audio over a socket given by the
// caller. This device has no media engine: DWXAVConference is a scriptable stand-in that writes
// a short start frame on the socket it is given, records every operation and delivers the
// callbacks a test or the simulator asks for, on a queue of its own, as the engine would.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

struct DWXAVConferenceError {
    std::string domain;
    int64_t code = 0;
    std::string reason;
    std::string description() const;
};

struct DWXAVConferenceCapabilities {
    bool keyExchangeEnabled = false;
    bool audioEnabled = false;
    bool videoEnabled = false;
    bool relayForced = false;
    bool relayEnabled = false;
    bool audioPausedToStart = false;
    int deviceRole = 0;
    std::string description() const;
};

class DWXAVConference;

class DWXAVConferenceDelegate {
public:
    virtual ~DWXAVConferenceDelegate() = default;
    virtual void didStartSession(DWXAVConference* conference, bool started, kestros::plist::Value userInfo) = 0;
    virtual void didStopWithCallID(DWXAVConference* conference, int64_t callID,
                                   std::optional<DWXAVConferenceError> error) = 0;
    virtual void closeConnectionForCallID(DWXAVConference* conference, int64_t callID) = 0;
    virtual void serverDied(DWXAVConference* conference) = 0;
    virtual void didPauseAudio(DWXAVConference* conference, int64_t callID, bool paused,
                               std::optional<DWXAVConferenceError> error) = 0;
    virtual void updateInputFrequencyLevel(DWXAVConference* conference, double level) = 0;
    virtual void updateOutputFrequencyLevel(DWXAVConference* conference, double level) = 0;
    // Reports a delegate may ignore (called on the engine's queue like the others).
    virtual void remoteMediaStalled(DWXAVConference*, int64_t callID, bool isStalled) {}
    virtual void networkHint(DWXAVConference*, int64_t callID, bool isNetworkBad) {}
    virtual void remoteAudioPaused(DWXAVConference*, bool didPause, int64_t callID) {}
    virtual void receivedFirstRemoteFrameForCallID(DWXAVConference*, int64_t callID) {}
    virtual void updateInputMeterLevel(DWXAVConference*, double level) {}
    virtual void updateOutputMeterLevel(DWXAVConference*, double level) {}
    virtual void remoteScreenAttributesChanged(DWXAVConference*, kestros::plist::Value attributes, int64_t callID) {}
    virtual void remoteVideoAttributesChanged(DWXAVConference*, kestros::plist::Value attributes, int64_t callID) {}
    virtual void remoteVideoPaused(DWXAVConference*, bool didPause, int64_t callID) {}
    virtual void initiateRelayRequest(DWXAVConference*, int64_t callID, kestros::plist::Value requestDict) {}
    virtual void sendRelayUpdate(DWXAVConference*, int64_t callID, kestros::plist::Value updateDict) {}
    virtual void cancelRelayRequest(DWXAVConference*, int64_t callID, kestros::plist::Value requestDict) {}
    virtual void videoQualityNotificationForCallID(DWXAVConference*, int64_t callID, bool isDegraded, bool isRemote) {}
};

// The key of the error entry in the did-start information.
inline constexpr const char* DWXAVConferenceStartErrorKey = "DWXAVConferenceStartError";

class DWXAVConference : public std::enable_shared_from_this<DWXAVConference> {
public:
    // Null while creation is refused (DWXAVConferenceSetCreationRefused).
    static std::shared_ptr<DWXAVConference> create();

    // Class operations of the engine: the audio session.
    static void setAudioSessionProperties(kestros::plist::Value properties);
    static void startAudioSession();
    static void stopAudioSession();

    void setDelegate(std::weak_ptr<DWXAVConferenceDelegate> d);
    // A call ID of at least 1, or 0 when refused.
    int64_t initializeNewCallWithDeviceRole(int role);
    // Writes the start frame on the socket; false (with the error) when starting is refused or
    // the socket cannot be written.
    bool startConnection(int64_t callID, bool isCaller, const DWXAVConferenceCapabilities& capabilities, int socket,
                         DWXAVConferenceError* error);
    void stopCallID(int64_t callID);
    bool isMicrophoneMuted() const;
    void setMicrophoneMuted(bool muted);
    bool getIsAudioPaused(bool* paused, int64_t callID, DWXAVConferenceError* error) const;
    bool setPauseAudio(bool pause, int64_t callID, DWXAVConferenceError* error);
    void updateCapabilities(const DWXAVConferenceCapabilities& capabilities, int64_t callID);

    // Script: callbacks, delivered on the engine's queue.
    void reportDidStart(bool started, std::optional<DWXAVConferenceError> error = std::nullopt);
    void reportDidStop(std::optional<DWXAVConferenceError> error = std::nullopt);
    void reportCloseConnection();
    void reportServerDied();
    void reportDidPauseAudio(bool paused);
    void reportFrequencyLevels(double input, double output);
    // Script: failures of the next operations.
    void refuseNextCallID() { refuseCallID_ = true; }
    void refuseNextStart() { refuseStart_ = true; }
    void failAudioPauseOperations(bool f) { failPause_ = f; }

    std::vector<std::string> operations() const;
    int64_t callID() const { return callID_; }

private:
    void record(std::string op);
    void deliver(std::function<void(DWXAVConferenceDelegate&, DWXAVConference*)> f);

    kestros::dispatch::QueuePtr queue_ = kestros::dispatch::Queue::createSerial("com.quillon.dwx.avconference");
    mutable std::mutex mutex_;
    std::weak_ptr<DWXAVConferenceDelegate> delegate_;
    std::vector<std::string> operations_;
    int64_t callID_ = 0;
    bool muted_ = false;
    bool paused_ = false;
    bool refuseCallID_ = false;
    bool refuseStart_ = false;
    bool failPause_ = false;
};

// Engine instances created so far (newest last), the audio session operations, and refusal of creation.
std::vector<std::shared_ptr<DWXAVConference>> DWXAVConferenceInstances();
// A simulated device has no one to script the engine: with this on, every connection that starts
// reports a started session by itself.
void DWXAVConferenceSetReportsStartAutomatically(bool on);
std::vector<std::string> DWXAVConferenceAudioSessionOperations();
void DWXAVConferenceSetCreationRefused(bool refused);
// Instances created while set refuse their first call ID (an engine that cannot make a call).
void DWXAVConferenceSetNewInstancesRefuseCallID(bool refused);
