#pragma once

// The HID service's one user-event timer. Its owner resets it with a mode and a number of
// seconds; the HID system tells it of every user event (touch, button, crown) and it answers
// with four in-process notifications on the main queue:
//   mode 0: no timer;
//   mode 1 (presence): presence-expired once the seconds have passed from the reset; any user
//           event posts user-event-present;
//   mode 2 (idle): idled once the seconds have passed without a user event, counting from the
//           reset; the next user event posts unidled, and every user event restarts the count;
//   mode 3 (idle, keeping the count already run): as mode 2, but the count goes on from where it
//           was, so moving the deadline does not restart it.

#include <cstdint>

namespace kestros::device {

inline constexpr char kHIDUserEventPresentNotification[] = "HIDUserEventPresentNotification";
inline constexpr char kHIDUserEventPresenceExpiredNotification[] = "HIDUserEventPresenceExpiredNotification";
inline constexpr char kHIDUserEventIdledNotification[] = "HIDUserEventIdledNotification";
inline constexpr char kHIDUserEventUnidledNotification[] = "HIDUserEventUnidledNotification";

enum HIDUserEventTimerMode : int { kHIDUserEventTimerOff = 0, kHIDUserEventTimerPresence = 1, kHIDUserEventTimerIdle = 2,
                                   kHIDUserEventTimerIdleKeepingCount = 3 };

// Main queue. Seconds beyond a century mean "never".
void HIDResetUserEventTimer(int mode, float seconds);
int HIDUserEventTimerCurrentMode();
float HIDUserEventTimerSeconds();
// Number of resets since start (tests).
uint64_t HIDUserEventTimerResets();

// A user event reached the HID system (any thread; the notices go out on the main queue).
void HIDNoteUserEvent();

}  // namespace kestros::device
