#pragma once

// The device's passcode and the key bag's device lock, as the shell and the device simulator see
// them. The passcode itself is never kept: only a random salt and a slow key derivation
// (PBKDF2-HMAC-SHA256) of it, in a file under the device root readable by its owner only. The
// lock state lives in the same file, so it survives restarts of the programs that read it; every
// change posts kLockStatusNotification through kestros::notify (across processes), and every
// change of the passcode posts kPasscodeChangedNotification.
//
// A device without a passcode reports state 3 (locking disabled); one with a passcode starts
// locked until it is unlocked with it.

#include <cstdint>
#include <string_view>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::security::keybag {

inline constexpr const char* kLockStatusNotification = "com.quillon.mobile.ruzoruv.lock_status";
// The same change under the name the lock-state daemon's readers know; posted with the one above.
inline constexpr const char* kLockwellLockStatusNotification = "com.quillon.mobile.lockwelld.lock_status";
// The shell posts this when the wearer has finished unlocking from the lock screen.
inline constexpr const char* kLDSFinishedUnlockingFromLockScreenToAppNotification =
    "com.quillon.lockscreen.finished-unlocking-to-app";
// Posted once per boot, at the first unlock.
inline constexpr const char* kFirstUnlockNotification = "com.quillon.mobile.ruzoruv.first_unlock";
inline constexpr const char* kPasscodeChangedNotification = "com.quillon.mobile.ruzoruv.passcode_changed";
// Posted when the managed passcode policy (the alphanumeric restriction) changes.
inline constexpr const char* kPasscodePolicyChangedNotification = "com.quillon.managedconfiguration.passcodepolicychanged";
// The options key of a lock assertion and the one type the stand-in knows.
inline constexpr const char* kAssertionTypeKey = "MKBAssertionKey";
inline constexpr const char* kAssertionTypeTransient = "LDTransient";
// Device file that holds the salted verifier and the lock state.
inline constexpr const char* kStorePath = "/var/keybags/systembag.plist";

// The key bag's device lock states: 1 and 2 count as locked.
inline constexpr int kDeviceLockStateUnlocked = 0;
inline constexpr int kDeviceLockStateLocked = 1;
inline constexpr int kDeviceLockStateLocking = 2;
inline constexpr int kDeviceLockStateDisabled = 3;

// What the wearer can type: a simple (4 digit) or longer numeric passcode on the device, or an
// alphanumeric one that only the paired phone can enter (unlock-screen type 2).
enum class PasscodeKind : int { SimpleNumeric = 0, ComplexNumeric = 1, Alphanumeric = 2 };

int deviceLockState();
// False from a boot with a passcode until the first unlock after it; true without a passcode.
bool unlockedSinceBoot();
bool isPasscodeSet();
// The unlock screen the passcode needs: the kind's number, 0 without a passcode.
int unlockScreenType();
// The managed restriction that the passcode must be alphanumeric.
bool alphanumericPasscodeRequired();
void setAlphanumericPasscodeRequired(bool required);

// Sets or replaces the passcode (empty refuses); the device stays unlocked. Posts both notices.
Status setPasscode(std::string_view passcode, PasscodeKind kind = PasscodeKind::SimpleNumeric);
// Removes it: the device is unlocked and locking is disabled.
Status clearPasscode();

// Checks the passcode against the verifier (constant time); no state changes.
bool verifyPasscode(std::string_view passcode);
// Unlocks when the passcode is right (or none is set); false otherwise.
bool unlockWithPasscode(std::string_view passcode);
// Locks now when a passcode is set; while a lock assertion is held the lock waits for its release.
void lockDeviceImmediately();
// What the paired phone does when it unlocks the device for the wearer.
void unlockFromPairedDevice();
// A restart of the device: locked when a passcode is set.
void simulateBoot();

// Keeps the device from locking while held. The options hold kAssertionTypeKey with
// kAssertionTypeTransient; another type is refused. On a locked device it changes nothing.
Result<uint64_t> createLockAssertion(const plist::Value& options);
void releaseLockAssertion(uint64_t assertion);
int lockAssertionsHeld();

// The key derivation's rounds for passcodes set from now on (tests lower it).
void setKeyDerivationRounds(uint32_t rounds);

}  // namespace kestros::security::keybag
