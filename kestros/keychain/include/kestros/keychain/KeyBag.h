#pragma once

// The key bag: the device lock state the keychain's accessibility classes depend on. The state
// is kept per process (the device simulation sets it through the test hooks); every change posts
// kLockStatusNotification through kestros::notify so other components can re-read it.
//
// A fresh process starts unlocked and unlocked since boot, as a device without a passcode;
// simulateBoot() gives the locked state of a device that has just started.
namespace kestros::keychain::keybag {

inline constexpr const char* kLockStatusNotification = "com.quillon.keybagd.lock_status";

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
