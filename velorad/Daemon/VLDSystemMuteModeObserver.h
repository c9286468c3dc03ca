#pragma once

// The ringer's mute state as the speech commands report it. This daemon has no shared observer
// (sharedInstance is null, so a mute mode read through it is 0); an observer made on its own
// re-reads the system-wide ringer state each time it is asked.

#include <cstdint>

inline constexpr const char* kVLDMuteModeDidChangeNotification = "VLDMuteModeDidChangeNotification";
// The system-wide ringer state: 0 muted, anything else ringing.
inline constexpr const char* kVLDRingerStateNotification = "com.quillon.leapdeck.ringerstate";

enum VLDMuteMode : int64_t {
    kVLDMuteModeUnknown = 0,
    kVLDMuteModeRingerOff = 1,
    kVLDMuteModeRingerOn = 2,
};

class VLDSystemMuteModeObserver {
public:
    static VLDSystemMuteModeObserver* sharedInstance() { return nullptr; }

    VLDSystemMuteModeObserver();
    ~VLDSystemMuteModeObserver();
    VLDSystemMuteModeObserver(const VLDSystemMuteModeObserver&) = delete;
    VLDSystemMuteModeObserver& operator=(const VLDSystemMuteModeObserver&) = delete;

    // Unknown until the ringer state could be read once; a change posts
    // kVLDMuteModeDidChangeNotification (object: this observer) in process.
    int64_t muteMode();

private:
    bool registered_ = false;
    int token_ = -1;
    int64_t muteMode_ = kVLDMuteModeUnknown;
};
