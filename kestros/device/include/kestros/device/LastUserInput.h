#pragma once

// When the wearer last touched the device: the time of the last user input event (touch,
// button, crown) on the monotonic clock, as programs ask it to tell how long the user has been
// idle. The HID system records each user event; the time is kept as the state of a named
// notification, so every process of the device reads the same value and may follow changes.

#include <cstdint>

namespace kestros::device {

inline constexpr char kLastUserInputNotification[] = "com.quillon.hid.lastuserinput";
// The power controller's user activity, for programs that hold back work while nobody uses the
// device: its state is 1 while the user counts as active and 0 once the system counts as idle (0
// too before anything was posted). A user input makes it active, the power controller's idle
// sleep makes it idle; it is posted at each change only (and at a process's first setting), not
// at every input.
inline constexpr char kPowerUserActivityNotification[] = "com.quillon.powermanagement.useractivity";

// Seconds on the monotonic clock (the one monotonicSeconds() reads) of the last user input; 0
// when there was none since boot or the time cannot be read.
double lastUserInputSeconds();
// The current value of the same clock.
double monotonicSeconds();
// Records a user input now (the HID system calls it for every user event) and posts the name.
void noteUserInput();
// Simulator and tests: the last input at monotonic nanoseconds (0: none since boot).
void setLastUserInputNanoseconds(int64_t nanoseconds);

// The user activity as published (false when it cannot be read).
bool isUserActive();
// Publishes the user activity; posts only when it differs from the published one.
void setUserActive(bool active);

}  // namespace kestros::device
