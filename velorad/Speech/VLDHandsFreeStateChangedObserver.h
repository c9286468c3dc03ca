#pragma once

// Told by the spoken-output muting observer whenever the route, the ringer mute state or the
// device-speaker preference changed, and whether the assistant should now speak.

class VLDHandsFreeStateChangedObserver {
public:
    virtual ~VLDHandsFreeStateChangedObserver() = default;
    virtual void vldShouldSpeakStateDidChange(bool shouldSpeak) = 0;
};
