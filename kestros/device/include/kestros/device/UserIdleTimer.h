#pragma once

// The device's own user-idle timer: once the wearer has not touched the device for a set time,
// the power controller's user activity (kPowerUserActivityNotification) becomes idle, as it does
// after an idle sleep or `kestrosctl power user idle`, with the same notices. Any user input, or
// the user being made active otherwise, starts the count again; while the user is idle nothing
// is counted and nothing is posted.
//
// The time is a device preference (kUserIdleSecondsKey in kPowerPreferencesPath under the device
// root), kDefaultUserIdleSeconds when absent or unusable; 0 or less turns the timer off.
// setUserIdleSeconds() writes it and posts kUserIdleSecondsChangedNotification, so a running timer
// counts with the new time from the last activity at once.
//
// One timer runs per device, in the process that hosts the device's notification broker (the
// launcher); a test starts its own.

#include <memory>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::device {

inline constexpr char kPowerPreferencesPath[] = "/Library/Preferences/com.kestros.power.plist";
inline constexpr char kUserIdleSecondsKey[] = "UserIdleSeconds";  // number of seconds
// A wrist display is looked at for seconds at a time.
inline constexpr double kDefaultUserIdleSeconds = 30;
inline constexpr char kUserIdleSecondsChangedNotification[] = "com.kestros.power.useridleseconds";

// The setting: kDefaultUserIdleSeconds when absent or not a number (logged when present but
// unusable); 0 when off.
double userIdleSeconds();
// Writes the setting (0 or less: off) and tells a running timer.
Status setUserIdleSeconds(double seconds);

class UserIdleTimer : public std::enable_shared_from_this<UserIdleTimer> {
public:
    // Follows user input, the user activity and the setting on queue (nullptr: a serial queue of
    // its own, "com.kestros.device.useridle"). nullptr when it cannot follow them (logged).
    static std::shared_ptr<UserIdleTimer> start(dispatch::QueuePtr queue = nullptr);
    ~UserIdleTimer();

    // Stops following and counting, once a block under way has finished; idempotent.
    void stop();

    explicit UserIdleTimer(dispatch::QueuePtr queue);

private:
    void follow_();
    void activity_();
    void arm_();
    void fired_(uint64_t generation);
    int64_t idleNanoseconds_() const;

    dispatch::QueuePtr queue_;
    // Queue only.
    bool stopped_ = false;
    int tokens_[3] = {-1, -1, -1};
    int64_t activeSince_ = 0;  // monotonic ns the user was last made active other than by input
    uint64_t generation_ = 0;  // of the pending deadline
};

}  // namespace kestros::device
