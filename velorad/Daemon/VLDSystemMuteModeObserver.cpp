/*
 * Reads the ringer state on demand through a lazily registered notify token, caches it as a mute
 * mode and posts in process when a reading differs from the cache.
 */
#include "velorad/Daemon/VLDSystemMuteModeObserver.h"

#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"

namespace notify = kestros::notify;

VLDSystemMuteModeObserver::VLDSystemMuteModeObserver() = default;

VLDSystemMuteModeObserver::~VLDSystemMuteModeObserver() {
    if (token_ != notify::NOTIFY_TOKEN_INVALID) notify::notify_cancel(token_);
    token_ = notify::NOTIFY_TOKEN_INVALID;
    muteMode_ = kVLDMuteModeUnknown;
}

int64_t VLDSystemMuteModeObserver::muteMode() {
    // Registered on the first question, once: the token is kept for later reads.
    if (!registered_) {
        // Set before the attempt, so a failed registration is not repeated and later calls return
        // the cached mode.
        registered_ = true;
        if (notify::notify_register_check(kVLDRingerStateNotification, &token_) != notify::NOTIFY_STATUS_OK)
            token_ = notify::NOTIFY_TOKEN_INVALID;
    }
    uint64_t state = 0;
    if (token_ == notify::NOTIFY_TOKEN_INVALID ||
        notify::notify_get_state(token_, &state) != notify::NOTIFY_STATUS_OK)
        return muteMode_;
    const int64_t mode = state == 0 ? kVLDMuteModeRingerOff : kVLDMuteModeRingerOn;
    if (mode != muteMode_) {
        // Stored before posting, so the cache is already current for whoever reacts. The first
        // successful reading posts too, as it differs from Unknown.
        muteMode_ = mode;
        notify::NotificationCenter::defaultCenter().post(kVLDMuteModeDidChangeNotification, this);
    }
    return muteMode_;
}
