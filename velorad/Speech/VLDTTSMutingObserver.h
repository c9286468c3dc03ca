#pragma once

// Follows what decides whether spoken output may use the device speaker (the device-speaker
// preference, the audio route and the ringer mute state) while anyone listens, and tells the
// registered hands-free observers of every change. Its state lives on the main queue.

#include <cstdint>
#include <map>
#include <memory>

#include "kestros/notify/NotificationCenter.h"
#include "velorad/Daemon/VLDSystemMuteModeObserver.h"
#include "velorad/Speech/VLDHandsFreeStateChangedObserver.h"

// True when an output of the current audio route is anything but the built-in speaker. Any thread.
bool VLDIsCurrentRouteHandsFree();

class VLDTTSMutingObserver : public std::enable_shared_from_this<VLDTTSMutingObserver> {
public:
    static std::shared_ptr<VLDTTSMutingObserver> sharedInstance();
    ~VLDTTSMutingObserver();

    // Both return at once; the change is made on the main queue. Observers are compared by
    // identity and not kept alive: one must remove itself before it goes away.
    void addHandsFreeStateObserver(std::weak_ptr<VLDHandsFreeStateChangedObserver> observer);
    void removeHandsFreeStateObserver(const VLDHandsFreeStateChangedObserver* observer);

    // What it follows now (main queue; tests).
    bool isFollowingRouteChanges() const { return _routeToken.valid(); }
    bool isFollowingMuteChanges() const { return _muteToken.valid(); }
    bool isFollowingPreferenceChanges() const { return _preferenceRegistered; }
    int32_t useDeviceSpeakerForTTSPreference() const { return _useDeviceSpeakerForTTSPreference; }

private:
    VLDTTSMutingObserver() = default;
    void startFollowingRouteChanges();
    void stopFollowingRouteChanges();
    void startFollowingMuteChanges();
    void stopFollowingMuteChanges();
    void preferenceDidChange();
    void notifyObservers();
    void stopFollowingEverything();

    std::map<const VLDHandsFreeStateChangedObserver*, std::weak_ptr<VLDHandsFreeStateChangedObserver>> _observers;
    int32_t _useDeviceSpeakerForTTSPreference = 0;
    kestros::notify::ObserverToken _routeToken;
    kestros::notify::ObserverToken _muteToken;
    bool _preferenceRegistered = false;
};
