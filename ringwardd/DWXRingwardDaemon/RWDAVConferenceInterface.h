/*
 * Gives relayed calls connections on a shared conference engine and receives that engine's
 * callbacks as its delegate. Callers start with a call or a connection and then refer to it by
 * identifier; mute and audio sending act on the shared engine, so they affect all connections at
 * once. A start fills the private fields, removing connections empties the list, and
 * cleanUpConference resets the rest. An object must be owned by a shared_ptr, because queued
 * callbacks reach it through weak references.
 */
#pragma once

// Drives the one conference engine that carries relayed call audio to and from the paired device:
// every conference connection (one per relayed call) shares one engine instance and call ID; the
// first starts them, the last one's clean-up ends them. Public operations and every state change
// run on the main queue; the engine's callbacks are moved there.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dwx/DWXAVConference.h"
#include "kestros/dwx/DWXCall.h"
#include "ringwardd/DWXRingwardDaemon/RWDAVConferenceConnection.h"

// Carries a bool under "value"; posted only when setMutedForIdentifier changes the microphone
// state.
inline constexpr const char* RWDAVConferenceMutedChanged = "RWDAVConferenceMutedChanged";
// Posted when the engine reports on a pause; "value" is 1 while sending and 0 while paused.
inline constexpr const char* RWDAVConferenceSendingAudioChanged = "RWDAVConferenceSendingAudioChanged";
inline constexpr const char* RWDAVConferenceLocalFrequencyChanged = "RWDAVConferenceLocalFrequencyChanged";
inline constexpr const char* RWDAVConferenceRemoteFrequencyChanged = "RWDAVConferenceRemoteFrequencyChanged";
// Posted once the engine has been told to stop, while conference() still returns it.
inline constexpr const char* RWDAVConferenceConnectionWillCloseNotification = "RWDAVConferenceConnectionWillCloseNotification";
// Posted after the engine reference is dropped. Destroying an interface that still holds an engine
// also posts it.
inline constexpr const char* RWDAVConferenceConnectionDidCloseNotification = "RWDAVConferenceConnectionDidCloseNotification";

class RWDAVConferenceInterface : public DWXAVConferenceDelegate,
                                 public std::enable_shared_from_this<RWDAVConferenceInterface> {
public:
    static std::shared_ptr<RWDAVConferenceInterface> sharedInstance();
    ~RWDAVConferenceInterface() override;

    void startConferenceForCall(const DWXCall& call, int socket, RWDAVConferenceConnection::Handler didStart,
                                RWDAVConferenceConnection::Handler didStop);
    void startConferenceConnection(const std::shared_ptr<RWDAVConferenceConnection>& connection, int socket);
    // Stores both flags on the connection, with or without an engine; an unknown identifier
    // changes nothing.
    void updateConferenceForIdentifier(const std::string& identifier, bool isVoIP, bool disableAudio);
    void setConferenceActiveForIdentifier(const std::string& identifier);
    void stopConferenceForIdentifier(const std::string& identifier);
    bool isMutedForIdentifier(const std::string& identifier) const;
    void setMutedForIdentifier(bool muted, const std::string& identifier);
    bool isSendingAudioForIdentifier(const std::string& identifier) const;
    void setSendingAudioForIdentifier(bool sending, const std::string& identifier);

    const std::vector<std::shared_ptr<RWDAVConferenceConnection>>& conferenceConnections() const { return connections_; }
    const std::shared_ptr<DWXAVConference>& conference() const { return conference_; }
    int64_t callID() const { return callID_; }
    // True from a successful didStart until cleanUpConference, so it can stay true for a while
    // after the last connection is removed.
    bool hasActiveConference() const { return hasActiveConference_; }

    static int deviceRoleForConferenceConnection(const RWDAVConferenceConnection& c);
    static kestros::plist::Value audioSessionPropertiesForConnection(const RWDAVConferenceConnection& c);

    // Engine callbacks (on the engine's queue).
    void didStartSession(DWXAVConference* conference, bool started, kestros::plist::Value userInfo) override;
    // The error becomes the stop reason given to the connections, except for one code that
    // handleDidStop drops.
    void didStopWithCallID(DWXAVConference* conference, int64_t callID, std::optional<DWXAVConferenceError> error) override;
    void closeConnectionForCallID(DWXAVConference* conference, int64_t callID) override;
    void serverDied(DWXAVConference* conference) override;
    void didPauseAudio(DWXAVConference* conference, int64_t callID, bool paused,
                       std::optional<DWXAVConferenceError> error) override;
    void updateInputFrequencyLevel(DWXAVConference* conference, double level) override;
    void updateOutputFrequencyLevel(DWXAVConference* conference, double level) override;
    // Only logged, where they arrive.
    void remoteMediaStalled(DWXAVConference* conference, int64_t callID, bool isStalled) override;
    void networkHint(DWXAVConference* conference, int64_t callID, bool isNetworkBad) override;
    void remoteAudioPaused(DWXAVConference* conference, bool didPause, int64_t callID) override;
    void receivedFirstRemoteFrameForCallID(DWXAVConference* conference, int64_t callID) override;
    void updateInputMeterLevel(DWXAVConference* conference, double level) override;
    void updateOutputMeterLevel(DWXAVConference* conference, double level) override;
    void remoteScreenAttributesChanged(DWXAVConference* conference, kestros::plist::Value attributes,
                                       int64_t callID) override;
    void remoteVideoAttributesChanged(DWXAVConference* conference, kestros::plist::Value attributes,
                                      int64_t callID) override;
    void remoteVideoPaused(DWXAVConference* conference, bool didPause, int64_t callID) override;
    void initiateRelayRequest(DWXAVConference* conference, int64_t callID, kestros::plist::Value requestDict) override;
    void sendRelayUpdate(DWXAVConference* conference, int64_t callID, kestros::plist::Value updateDict) override;
    void cancelRelayRequest(DWXAVConference* conference, int64_t callID, kestros::plist::Value requestDict) override;
    void videoQualityNotificationForCallID(DWXAVConference* conference, int64_t callID, bool isDegraded,
                                           bool isRemote) override;

private:
    RWDAVConferenceInterface() = default;
    std::shared_ptr<RWDAVConferenceConnection> connectionForIdentifier(const std::string& identifier) const;
    std::string connectionsDescription() const;
    void startConferenceForConferenceConnection(const std::shared_ptr<RWDAVConferenceConnection>& c, int socket);
    void handleDidStartSession(DWXAVConference* conference, bool started, const kestros::plist::Value& userInfo);
    void handleDidStop(std::optional<DWXAVConferenceError> error);
    void cleanUpConferenceConnection(const std::shared_ptr<RWDAVConferenceConnection>& c,
                                     std::optional<DWXAVConferenceError> error);
    void cleanUpAllConferenceConnectionsWithError(std::optional<DWXAVConferenceError> error);
    // Does nothing without an engine. The engine stays in conference_ until cleanUpConference
    // releases it.
    void endConference(bool stopAudio);
    void cleanUpConference();
    // Runs on the main queue while this interface lives.
    void onMain(std::function<void(RWDAVConferenceInterface&)> f);

    // In starting order. On clean-up a connection leaves the list before its handlers are called.
    std::vector<std::shared_ptr<RWDAVConferenceConnection>> connections_;
    // Set once the engine has given a valid call ID, before the connection is started. It can
    // outlast the last entry of connections_ until the engine closes.
    std::shared_ptr<DWXAVConference> conference_;
    // Belongs to conference_: both are set together and reset together, and 0 means no call.
    int64_t callID_ = 0;
    bool hasActiveConference_ = false;
};

DWXAVConferenceError RWDAVConferenceInterfaceError(std::string reason);
