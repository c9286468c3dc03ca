#pragma once

// The shell's application-state notifications: while generation is on, every change of the state
// of an application's process (2 suspended, 4 background, 8 foreground, 32 foreground but obscured,
// ...; LDSApplicationState.h) is posted on the default notification centre, on the main queue, in
// the order of the changes, with the bundle identifier and the new state. A state already posted
// for that identifier is not posted again.

#include <cstdint>

namespace kestros::wlx {

inline constexpr char kLDSApplicationStateChangedNotification[] = "LDSApplicationStateChangedNotification";
// User information: the application's bundle identifier (text) and its new state (integer).
inline constexpr const char* kLDSApplicationStateBundleIdentifierKey = "LDSApplicationStateBundleIdentifier";
inline constexpr const char* kLDSApplicationStateValueKey = "LDSApplicationState";

// Generation nests: it runs while more begins than ends were called. An end without a begin is
// ignored. Any thread.
void LDSBeginGeneratingApplicationStateNotifications();
void LDSEndGeneratingApplicationStateNotifications();
bool LDSIsGeneratingApplicationStateNotifications();

}  // namespace kestros::wlx
