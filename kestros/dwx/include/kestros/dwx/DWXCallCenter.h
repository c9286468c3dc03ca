#pragma once

// The in-process call centre: the view of the calls that code inside the call services daemon
// shares. The daemon's call state controller feeds it as its in-process client (the real call
// objects, not proxies); it posts DWXCallCenterCallStatusChangedNotification (or the video
// variant) on the default notification centre whenever a call's status differs from the one it
// last saw, with user info {"uniqueProxyIdentifier", "status"}; after the status changes, for each
// call whose flags changed since, the started-connecting and connected notifications (or their
// video variants), then those of manual in-call sounds, hold music, ringtone suppression and a
// sent invitation, each with the call as object and its "uniqueProxyIdentifier".

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/dwx/DWXCall.h"
#include "kestros/plist/Value.h"

inline constexpr const char* DWXCallCenterCallStatusChangedNotification = "DWXCallCenterCallStatusChangedNotification";
inline constexpr const char* DWXCallCenterVideoCallStatusChangedNotification =
    "DWXCallCenterVideoCallStatusChangedNotification";
inline constexpr const char* DWXCallCenterCallSubTypeChangedNotification = "DWXCallCenterCallSubTypeChangedNotification";
inline constexpr const char* DWXCallCenterRestartNotification = "DWXCallCenterRestartNotification";
inline constexpr const char* DWXCallCenterControlFailureNotification = "DWXCallCenterControlFailureNotification";
inline constexpr const char* DWXCallCenterEmergencyCallBackModeChangedNotification =
    "DWXCallCenterEmergencyCallBackModeChangedNotification";
inline constexpr const char* DWXCallCenterCallAudioFinishedNotification = "DWXCallCenterCallAudioFinishedNotification";
inline constexpr const char* DWXCallCenterModelStateChangedNotification = "DWXCallCenterModelStateChangedNotification";
// This device's own telephony call model changed (a state relayed from the paired host is no change
// of it); posted after DWXCallCenterModelStateChangedNotification, without object.
inline constexpr const char* DWXUnderlyingCallModelChangedNotification = "DWXUnderlyingCallModelChangedNotification";
inline constexpr const char* DWXCallCenterCallStartedConnectingNotification = "DWXCallCenterCallStartedConnectingNotification";
inline constexpr const char* DWXCallCenterVideoCallStartedConnectingNotification =
    "DWXCallCenterVideoCallStartedConnectingNotification";
inline constexpr const char* DWXCallCenterCallConnectedNotification = "DWXCallCenterCallConnectedNotification";
inline constexpr const char* DWXCallCenterVideoCallConnectedNotification = "DWXCallCenterVideoCallConnectedNotification";
inline constexpr const char* DWXCallNeedsManualInCallSoundsChangedNotification =
    "DWXCallNeedsManualInCallSoundsChangedNotification";
inline constexpr const char* DWXCallCenterCallWantsHoldMusicChangedNotification =
    "DWXCallCenterCallWantsHoldMusicChangedNotification";
inline constexpr const char* DWXCallShouldSuppressRingingChangedNotification = "DWXCallShouldSuppressRingingChangedNotification";
inline constexpr const char* DWXCallCenterCallInvitationSentNotification = "DWXCallCenterCallInvitationSentNotification";
inline constexpr const char* DWXCallCenterCallControlErrorCode = "DWXCallCenterCallControlErrorCode";

class DWXCallCenter {
public:
    static std::shared_ptr<DWXCallCenter> sharedInstance();
    // Marks the process as the daemon: the centre is fed in process instead of by a connection.
    static void _sharedInstanceWithDaemonDelegate(const void* daemonDelegate);
    static void resetForTests();

    // The in-process client operations.
    void handleCurrentCallsChanged(std::vector<DWXCallPtr> calls, DWXCallPtr disconnected);
    void handleCallModelStateChanged(kestros::plist::Value state);
    // The same for a state of this device's own telephony call model: the daemon's relaying
    // passes that one on to the paired device, and must not echo back a copy the host relayed.
    void handleUnderlyingCallModelStateChanged(kestros::plist::Value state);
    void handleNotificationName(const std::string& name, const std::string& identifier,
                                const kestros::plist::Value& userInfo);
    void handleCallControlFailureWithUserInfo(const kestros::plist::Value& userInfo);

    std::vector<DWXCallPtr> currentAudioAndVideoCalls() const;
    std::vector<DWXCallPtr> allCalls() const { return currentAudioAndVideoCalls(); }
    size_t currentAudioAndVideoCallCount() const { return currentAudioAndVideoCalls().size(); }
    // Also finds calls noted with noteCall while they live (calls no client was shown, such as
    // those silenced by do-not-disturb).
    DWXCallPtr callWithUniqueProxyIdentifier(const std::string& identifier) const;
    void noteCall(const DWXCallPtr& call);
    DWXCallPtr callWithStatus(int status) const;
    // The audio call the in-call screen shows (a ringing call first, then one being placed, an
    // active one, a held one) and the video call under way; nullptr when there is none.
    DWXCallPtr displayedCall() const;
    DWXCallPtr activeVideoCall() const;
    std::vector<DWXCallPtr> callsWithAnEndpointElsewhere() const;
    std::vector<DWXCallPtr> callsHostedElsewhere() const;
    kestros::plist::Value callModelState() const;
    bool isDaemon() const { return daemonDelegate_ != nullptr; }

private:
    mutable std::mutex m_;
    std::vector<DWXCallPtr> calls_;
    std::map<std::string, int> lastStatus_;
    // The flags last seen per call, one bit each (see the .cpp).
    std::map<std::string, unsigned> lastFlags_;
    std::map<std::string, std::weak_ptr<DWXCall>> noted_;
    kestros::plist::Value callModelState_;
    const void* daemonDelegate_ = nullptr;
};
