// The passcode store keeps a salted slow verifier only, and the key bag's lock state survives a
// re-read of its file as another process would see it.
#include <gtest/gtest.h>

#include "kestros/base/Singleton.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"

namespace kestros::security::keybag {
namespace {

class PasscodeStoreTest : public testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        setKeyDerivationRounds(1000);
    }
    // What a fresh process reads from the file.
    void forgetCache() {
        resetSingletonsForTests();
        setKeyDerivationRounds(1000);
    }
};

TEST_F(PasscodeStoreTest, KeepsNeitherThePasscodeNorAnUnsaltedDigestOnDisk) {
    ASSERT_TRUE(setPasscode("5551").ok());
    auto bytes = root::readFile(root::path(kStorePath));
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->find("5551"), std::string::npos);
    auto file = plist::readFile(root::path(kStorePath));
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(file->getData("Salt")->size(), 16u);
    EXPECT_EQ(file->getInt("Rounds"), 1000);
    std::error_code ec;
    auto perms = std::filesystem::status(root::path(kStorePath), ec).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::group_read, std::filesystem::perms::none);

    // The same passcode set again gets another salt, so two devices' files never match.
    auto first = *file->getData("Verifier");
    ASSERT_TRUE(setPasscode("5551").ok());
    EXPECT_NE(plist::readFile(root::path(kStorePath))->getData("Verifier"), first);
}

TEST_F(PasscodeStoreTest, LocksAndUnlocksOnlyWithTheRightPasscode) {
    EXPECT_EQ(deviceLockState(), kDeviceLockStateDisabled);
    EXPECT_TRUE(unlockWithPasscode("anything")) << "without a passcode nothing is locked";
    ASSERT_TRUE(setPasscode("5551").ok());
    EXPECT_EQ(deviceLockState(), kDeviceLockStateUnlocked);
    lockDeviceImmediately();
    EXPECT_EQ(deviceLockState(), kDeviceLockStateLocked);

    struct Case {
        const char* passcode;
        bool unlocks;
    } cases[] = {{"", false}, {"5552", false}, {"55510", false}, {"5551", true}};
    for (auto& c : cases) {
        EXPECT_EQ(verifyPasscode(c.passcode), c.unlocks) << c.passcode;
        EXPECT_EQ(unlockWithPasscode(c.passcode), c.unlocks) << c.passcode;
        EXPECT_EQ(deviceLockState(), c.unlocks ? kDeviceLockStateUnlocked : kDeviceLockStateLocked) << c.passcode;
    }
    EXPECT_FALSE(setPasscode("").ok());
    ASSERT_TRUE(clearPasscode().ok());
    lockDeviceImmediately();
    EXPECT_EQ(deviceLockState(), kDeviceLockStateDisabled);
}

TEST_F(PasscodeStoreTest, TheLockStateAndPasscodeSurviveARestart) {
    ASSERT_TRUE(setPasscode("Example5", PasscodeKind::Alphanumeric).ok());
    lockDeviceImmediately();
    forgetCache();
    EXPECT_EQ(deviceLockState(), kDeviceLockStateLocked);
    EXPECT_EQ(unlockScreenType(), 2);
    EXPECT_TRUE(unlockWithPasscode("Example5"));
    forgetCache();
    EXPECT_EQ(deviceLockState(), kDeviceLockStateUnlocked);
    simulateBoot();
    EXPECT_EQ(deviceLockState(), kDeviceLockStateLocked);
}

// Data protected until the first unlock depends on this: a boot with a passcode clears it until an
// unlock (by passcode or from the phone), whatever process reads the file.
TEST_F(PasscodeStoreTest, UnlockedSinceBootIsClearedByABootAndSetByTheFirstUnlock) {
    EXPECT_TRUE(unlockedSinceBoot()) << "without a passcode";
    simulateBoot();
    EXPECT_TRUE(unlockedSinceBoot()) << "a boot without a passcode locks nothing";
    ASSERT_TRUE(setPasscode("5551").ok());
    EXPECT_TRUE(unlockedSinceBoot());

    struct Case {
        const char* what;
        void (*unlock)();
    } cases[] = {{"passcode", [] { EXPECT_TRUE(unlockWithPasscode("5551")); }},
                 {"paired phone", [] { unlockFromPairedDevice(); }}};
    // Whether the next unlock announces the first unlock since boot (the broker is per process
    // state: registered after the last reset).
    auto unlockAnnouncesFirstUnlock = [](auto unlock) {
        int token = 0, posted = 0;
        EXPECT_EQ(notify::notify_register_check(kFirstUnlockNotification, &token), notify::NOTIFY_STATUS_OK);
        notify::notify_check(token, &posted);
        unlock();
        notify::notify_check(token, &posted);
        notify::notify_cancel(token);
        return posted != 0;
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        lockDeviceImmediately();
        EXPECT_FALSE(unlockAnnouncesFirstUnlock([] { EXPECT_TRUE(unlockWithPasscode("5551")); }))
            << "an unlock after a lock without a boot is no first unlock";
        lockDeviceImmediately();
        EXPECT_TRUE(unlockedSinceBoot()) << "a lock alone is no boot";
        simulateBoot();
        forgetCache();
        EXPECT_FALSE(unlockedSinceBoot());
        simulateBoot();  // booting a locked device again keeps it so
        EXPECT_FALSE(unlockedSinceBoot());
        EXPECT_FALSE(unlockWithPasscode("5552"));
        EXPECT_FALSE(unlockedSinceBoot());
        EXPECT_TRUE(unlockAnnouncesFirstUnlock(c.unlock));
        forgetCache();
        EXPECT_TRUE(unlockedSinceBoot());
    }

    // A locked device booted while already locked announces the change once.
    lockDeviceImmediately();
    int token = 0, check = 0;
    ASSERT_EQ(notify::notify_register_check(kLockStatusNotification, &token), notify::NOTIFY_STATUS_OK);
    notify::notify_check(token, &check);
    simulateBoot();
    notify::notify_check(token, &check);
    EXPECT_EQ(check, 1);
    simulateBoot();
    notify::notify_check(token, &check);
    EXPECT_EQ(check, 0);
    notify::notify_cancel(token);
}

TEST_F(PasscodeStoreTest, ADamagedFileCountsAsLockedOrAsNoPasscodeNeverAsUnlocked) {
    ASSERT_TRUE(setPasscode("5551").ok());
    auto file = *plist::readFile(root::path(kStorePath));
    struct Case {
        const char* name;
        plist::Value content;
        int state;
    } cases[] = {
        {"lock flag of the wrong type", plist::Value::dictionary({{"Salt", *file.get("Salt")},
                                                                  {"Verifier", *file.get("Verifier")},
                                                                  {"Rounds", *file.get("Rounds")},
                                                                  {"Locked", plist::Value("no")}}),
         kDeviceLockStateLocked},
        {"rounds out of range", plist::Value::dictionary({{"Salt", *file.get("Salt")},
                                                          {"Verifier", *file.get("Verifier")},
                                                          {"Rounds", plist::Value::integer(int64_t(1) << 40)}}),
         kDeviceLockStateDisabled},
        {"not a dictionary", plist::Value::array({plist::Value(true)}), kDeviceLockStateDisabled},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(plist::writeFile(root::path(kStorePath), c.content, plist::Format::Binary).ok());
        forgetCache();
        EXPECT_EQ(deviceLockState(), c.state) << c.name;
    }
}

TEST_F(PasscodeStoreTest, ALockAssertionDefersTheLockUntilItsRelease) {
    ASSERT_TRUE(setPasscode("5551").ok());
    auto transient = plist::Value::dictionary({{kAssertionTypeKey, plist::Value(kAssertionTypeTransient)}});
    EXPECT_FALSE(createLockAssertion(plist::Value::dictionary({{kAssertionTypeKey, plist::Value("Other")}})).ok());
    auto held = createLockAssertion(transient);
    ASSERT_TRUE(held.ok());
    lockDeviceImmediately();
    EXPECT_EQ(deviceLockState(), kDeviceLockStateLocking);
    releaseLockAssertion(*held);
    EXPECT_EQ(deviceLockState(), kDeviceLockStateLocked);
    auto late = createLockAssertion(transient);
    ASSERT_TRUE(late.ok());
    EXPECT_EQ(deviceLockState(), kDeviceLockStateLocked) << "an assertion does not unlock";
    releaseLockAssertion(*late);
}

TEST_F(PasscodeStoreTest, EveryLockChangeIsAnnouncedAcrossProcesses) {
    int token = -1, changed = 0;
    ASSERT_EQ(notify::notify_register_check(kLockStatusNotification, &token), notify::NOTIFY_STATUS_OK);
    notify::notify_check(token, &changed);
    ASSERT_TRUE(setPasscode("5551").ok());
    notify::notify_check(token, &changed);
    EXPECT_EQ(changed, 1);
    notify::notify_check(token, &changed);
    lockDeviceImmediately();
    notify::notify_check(token, &changed);
    EXPECT_EQ(changed, 1);
    notify::notify_check(token, &changed);
    lockDeviceImmediately();
    notify::notify_check(token, &changed);
    EXPECT_EQ(changed, 0) << "no change, no notice";
    notify::notify_cancel(token);
}

}  // namespace
}  // namespace kestros::security::keybag
