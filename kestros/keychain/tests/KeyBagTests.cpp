/*
 * Checks how the key bag's lock state decides which keychain items can be read, written or
 * deleted. The state has two parts, locked now and unlocked at least once since boot, and items
 * follow one, the other or neither according to their accessibility. It comes from the device's
 * passcode store until keybag::simulateBoot or keybag::setLocked puts a simulated state in its
 * place. The tests walk from one state to the next, so moving a call changes what the later checks
 * should see.
 */
#include <gtest/gtest.h>

#include "KeychainTestSupport.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/keychain/Keychain.h"
#include "kestros/notify/Notify.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::keychain {
namespace {

using namespace test;

class KeyBagTest : public testing::DeviceTest {};

TEST_F(KeyBagTest, StartsUnlockedAndBootLocksUntilFirstUnlock) {
    EXPECT_EQ(keybag::lockState(), keybag::LockState::Unlocked);
    EXPECT_TRUE(keybag::unlockedSinceBoot());
    keybag::simulateBoot();
    EXPECT_EQ(keybag::lockState(), keybag::LockState::Locked);
    EXPECT_FALSE(keybag::unlockedSinceBoot());
    // Unlocking and locking again separates the two parts of the state: the device is locked as
    // after boot, yet it now counts as unlocked since boot.
    keybag::setLocked(false);
    keybag::setLocked(true);
    EXPECT_TRUE(keybag::isLocked());
    EXPECT_TRUE(keybag::unlockedSinceBoot());
}

// Without a simulated state the keychain follows the device's passcode store, so the shell's lock
// and a restart of the device reach every program's keychain.
TEST_F(KeyBagTest, FollowsTheDeviceLockStateUntilAStateIsSimulated) {
    security::keybag::setKeyDerivationRounds(100);
    ASSERT_TRUE(security::keybag::setPasscode("5551").ok());
    EXPECT_FALSE(keybag::isLocked());
    security::keybag::lockDeviceImmediately();
    EXPECT_TRUE(keybag::isLocked());
    EXPECT_TRUE(keybag::unlockedSinceBoot());
    // This is the simulateBoot of security::keybag, which restarts the device's own state. The
    // keychain's function of the same name would set a simulated state and end the following
    // tested here.
    security::keybag::simulateBoot();
    EXPECT_FALSE(keybag::unlockedSinceBoot());
    ASSERT_TRUE(security::keybag::unlockWithPasscode("5551"));
    EXPECT_EQ(keybag::lockState(), keybag::LockState::Unlocked);
    EXPECT_TRUE(keybag::unlockedSinceBoot());

    keybag::setLocked(true);
    EXPECT_TRUE(keybag::isLocked()) << "the simulated state wins";
    // The override goes one way: locking the keychain's key bag leaves the device's state as it
    // was.
    EXPECT_EQ(security::keybag::deviceLockState(), security::keybag::kDeviceLockStateUnlocked);
}

TEST_F(KeyBagTest, PostsTheLockStatusNotificationOnChangeOnly) {
    int token = 0, check = 0;
    ASSERT_EQ(notify::notify_register_check(keybag::kLockStatusNotification, &token), notify::NOTIFY_STATUS_OK);
    notify::notify_check(token, &check);  // the first check always reports a change
    keybag::setLocked(false);             // already unlocked
    notify::notify_check(token, &check);
    EXPECT_EQ(check, 0);
    keybag::setLocked(true);
    notify::notify_check(token, &check);
    EXPECT_EQ(check, 1);
}

TEST_F(KeyBagTest, AccessibilityFollowsLockState) {
    // The order is tied to expected[] below, which is read with the same index: two classes for
    // each of the three policies.
    const char* classes[] = {kAccessibleWhenUnlocked,     kAccessibleWhenUnlockedThisDeviceOnly,
                             kAccessibleAfterFirstUnlock, kAccessibleAfterFirstUnlockThisDeviceOnly,
                             kAccessibleAlways,           kAccessibleAlwaysThisDeviceOnly};
    // The class string doubles as the account name, so byAccount(classes[i]) finds its item. The
    // adds come before any phase because a locked key bag refuses new protected items.
    for (const char* c : classes) ASSERT_EQ(add(item(c, "secret", c)), errSecSuccess);

    // The phases build on each other. "locked again" can read the after-first-unlock items only
    // because "unlocked" ran before it; straight after the boot phase they would still be refused.
    struct Phase {
        const char* what;
        void (*enter)();
        OSStatus whenUnlocked, afterFirstUnlock, always;
    } phases[] = {
        {"after boot", [] { keybag::simulateBoot(); }, errSecInteractionNotAllowed, errSecInteractionNotAllowed,
         errSecSuccess},
        {"unlocked", [] { keybag::setLocked(false); }, errSecSuccess, errSecSuccess, errSecSuccess},
        {"locked again", [] { keybag::setLocked(true); }, errSecInteractionNotAllowed, errSecSuccess,
         errSecSuccess},
    };
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.what);
        phase.enter();
        // Spreads three statuses over six classes, since a ThisDeviceOnly class behaves like its
        // plain counterpart here. After boot that gives four refusals followed by two successes.
        OSStatus expected[] = {phase.whenUnlocked, phase.whenUnlocked, phase.afterFirstUnlock,
                               phase.afterFirstUnlock, phase.always, phase.always};
        for (size_t i = 0; i < std::size(classes); ++i) {
            SCOPED_TRACE(classes[i]);
            plist::Value result;
            EXPECT_EQ(copyMatching(byAccount(classes[i]), &result), expected[i]);
            if (expected[i] == errSecSuccess) {
                EXPECT_EQ(text(result), "secret");
            }
        }
    }
}

TEST_F(KeyBagTest, LockedDeviceRefusesWritesOfProtectedItemsButAllowsDeletes) {
    ASSERT_EQ(add(item("protected", "1", kAccessibleWhenUnlocked)), errSecSuccess);
    keybag::setLocked(true);
    EXPECT_EQ(add(item("new", "2", kAccessibleWhenUnlocked)), errSecInteractionNotAllowed);
    EXPECT_EQ(add(item("always", "3", kAccessibleAlways)), errSecSuccess);
    auto query = plist::Value::dictionary({{kClass, kClassGenericPassword}, {kAccount, "protected"}});
    // The same query is refused for an update here and accepted for a delete at the end, so the
    // operation makes the difference, not the match.
    EXPECT_EQ(update(query, plist::Value::dictionary({{kValueData, bytes("x")}})), errSecInteractionNotAllowed);

    // Listing everything while locked returns what may be read and leaves the rest out.
    plist::Value result;
    auto all = plist::Value::dictionary(
        {{kClass, kClassGenericPassword}, {kReturnAttributes, true}, {kMatchLimit, kMatchLimitAll}});
    ASSERT_EQ(copyMatching(all, &result), errSecSuccess);
    // Two items are stored by now, "protected" and "always"; the add of "new" was refused. The
    // unreadable one is dropped without turning the whole listing into an error.
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].getString(kAccount), "always");

    EXPECT_EQ(deleteItems(query), errSecSuccess);
}

}  // namespace
}  // namespace kestros::keychain
