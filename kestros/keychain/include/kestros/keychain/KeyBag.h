#pragma once

// The key bag: the device lock state the keychain's accessibility classes depend on. It is the
// device's own lock state (kestros::security::keybag: the passcode store every program reads),
// posted under the same notification when it changes.
//
// The test and simulation hooks below set a lock state for this process alone, for components
// that only need "locked" or "not unlocked since boot" without a passcode; once one is called, this
// process reads the simulated state until the singletons are reset.
#include "kestros/security/PasscodeStore.h"

namespace kestros::keychain::keybag {

inline constexpr const char* kLockStatusNotification = security::keybag::kLockStatusNotification;

enum class LockState { Unlocked, Locked };

LockState lockState();
bool isLocked();
// True once the device was unlocked after the last boot.
bool unlockedSinceBoot();

// Test and simulation hooks. Unlocking also marks the device as unlocked since boot. Each call
// that changes the state posts the notification.
void setLocked(bool locked);
// Back to the state after a boot: locked, not unlocked since boot.
void simulateBoot();

}  // namespace kestros::keychain::keybag
