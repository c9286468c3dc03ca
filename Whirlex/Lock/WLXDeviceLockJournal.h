#pragma once

// The passcode-failure state of the device lock manager, kept across restarts of the shell and of
// the device: failed attempts, the time until which attempts are blocked, and the lockout. A small
// dictionary mirrored into one property-list file; the lockout is also published as "InLockout"
// in the shell's preference domain and backed up to the paired phone.
//
// The dictionary is changed on the main queue; write() serialises a copy taken when it is called,
// on the journal's own queue, so a file never holds a half-changed state.

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace whirlex {

class WLXDeviceLockJournal {
public:
    static constexpr const char* kJournalPath = "/var/mobile/Library/Whirlex/LockoutStateJournal.plist";
    static constexpr const char* kUnblockTimeKey = "WLXDeviceLockUnblockTime";
    static constexpr const char* kFailedAttemptsKey = "WLXDeviceLockFailedAttempts";
    static constexpr const char* kInLockoutKey = "WLXDeviceLockInLockout";
    static constexpr const char* kInLockoutPreferenceKey = "InLockout";
    static constexpr const char* kPreferencesDomain = "com.quillon.Whirlex";
    // Seconds since 1 January 2001 of the earliest representable date.
    static constexpr double kDistantPast = -63114076800.0;

    // Loads the file; a missing or unreadable one gives an empty journal.
    WLXDeviceLockJournal();

    double unblockTime() const;
    void setUnblockTime(double absoluteTime);
    int64_t failedAttempts() const;
    void setFailedAttempts(int64_t attempts);
    bool isInLockout() const;
    // Also publishes the preference and asks for its backup to the phone.
    void setIsInLockout(bool inLockout);

    void write();
    void clear();

    const kestros::dispatch::QueuePtr& writeQueue() const { return writeQueue_; }
    static std::filesystem::path path();
    // The journal's content as the file would hold it.
    kestros::plist::Value dictionary() const;

    // A write flushes the file systems once it is done, whether or not the file could be
    // written: the platform's whole-system sync (root::syncAllFileSystems, whose test hook shows
    // the calls).

private:
    void set(const char* key, kestros::plist::Value value);
    const kestros::plist::Value* find(const char* key) const;

    mutable std::mutex m_;
    std::vector<kestros::plist::Entry> entries_;
    kestros::dispatch::QueuePtr writeQueue_;
};

}  // namespace whirlex
