// Passcode compliance: the cached answer and what makes it true, and the silent unlock-only
// pairing with the phone when the policy asks for an alphanumeric passcode.
#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/Lock/WLXDeviceLockManager.h"
#include "Whirlex/Lock/WLXLockScreenViewController.h"
#include "Whirlex/Lock/WLXPasscodeComplianceManager.h"
#include "Whirlex/Lock/WLXPasscodeComplianceViewController.h"
#include "kestros/root/Root.h"
#include "kestros/security/PairedDeviceRegistry.h"
#include "kestros/security/PairedUnlock.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"

namespace whirlex {
namespace {

namespace keybag = kestros::security::keybag;
namespace pu = kestros::security::pairedunlock;

class PasscodeComplianceTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        keybag::setKeyDerivationRounds(100);
        const auto p = kestros::root::path(kestros::security::registry::kPairedDevicesPath);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "<plist version=\"1.0\"><array><string>Example Phone</string></array></plist>";
    }
    // A policy that wants an alphanumeric passcode, a device with a numeric one.
    std::shared_ptr<WLXPasscodeComplianceManager> outOfPolicy(pu::RemoteDeviceState phone) {
        pu::setSimulatedPhoneState(phone);
        keybag::setAlphanumericPasscodeRequired(true);
        EXPECT_TRUE(keybag::setPasscode("5551").ok());
        drain();
        auto m = WLXPasscodeComplianceManager::sharedInstance();
        drain();
        return m;
    }
};

TEST_F(PasscodeComplianceTest, TheFirstAnswerIsTheCachedOneAndTheRefreshFollowsThePolicy) {
    keybag::setAlphanumericPasscodeRequired(true);
    ASSERT_TRUE(keybag::setPasscode("5551").ok());
    auto m = WLXPasscodeComplianceManager::sharedInstance();
    EXPECT_TRUE(m->isPasscodeCompliant()) << "cached true right after creation";
    EXPECT_TRUE(logs().contains("return isCompliant = YES"));
    drain();
    EXPECT_FALSE(m->cachedIsCompliant()) << "the refresh asked the policy";
}

TEST_F(PasscodeComplianceTest, WhatKeepsTheAnswerTrueWithoutACompliantPasscode) {
    // A phone without passcode: the pairing waits for its unlock; the state is known (No).
    auto m = outOfPolicy({false, false});
    EXPECT_EQ(m->phonePasscodeState(), WLXPasscodeCompliancePhonePasscodeStateNo);
    EXPECT_EQ(m->silentPairingState(), WLXPasscodeComplianceSilentPairingStateNone) << "a passcode is set: no pairing path";
    m->isPasscodeCompliant();
    drain();
    EXPECT_FALSE(m->isPasscodeCompliant()) << "nothing holds it true";
    drain();
    {
        auto force = WLXDeviceLockDisableAssertion::create(kWLXDeviceLockDisableAssertionForceNoLock, "Guidel");
        EXPECT_TRUE(m->isPasscodeCompliant()) << "a force-no-lock assertion";
        drain();
    }
    EXPECT_FALSE(m->isPasscodeCompliant());
    drain();
}

TEST_F(PasscodeComplianceTest, AnUnknownPhoneStateCountsAsCompliantUnderTheAlphanumericPolicy) {
    // No paired phone to answer: the phone's passcode state stays unknown.
    std::filesystem::remove(kestros::root::path(kestros::security::registry::kPairedDevicesPath));
    auto m = outOfPolicy({true, true});
    EXPECT_TRUE(logs().contains("Unlock pairing error"));
    EXPECT_EQ(m->phonePasscodeState(), WLXPasscodeCompliancePhonePasscodeStateUnknown);
    m->isPasscodeCompliant();
    drain();
    EXPECT_FALSE(m->cachedIsCompliant());
    EXPECT_TRUE(m->isPasscodeCompliant());
    drain();
}

TEST_F(PasscodeComplianceTest, ALockedPhoneIsAskedToReportItsUnlockWhichEnablesUnlockOnlyPairing) {
    // Without a passcode the pairing path runs: Waiting, the answer makes it Ready.
    keybag::setAlphanumericPasscodeRequired(true);
    pu::setSimulatedPhoneState({true, true});
    auto m = WLXPasscodeComplianceManager::sharedInstance();
    drain();
    EXPECT_EQ(m->silentPairingState(), WLXPasscodeComplianceSilentPairingStateReady);
    EXPECT_EQ(pu::requestLog(), "state,notify") << "a locked phone is asked to tell of its unlock";
    EXPECT_TRUE(m->unlockConnection()->wantsUnlockNotification());
    pu::simulatePhoneUnlock();
    drain();
    EXPECT_EQ(pu::requestLog(), "state,notify,enable");
    EXPECT_EQ(m->silentPairingState(), WLXPasscodeComplianceSilentPairingStateComplete);
    EXPECT_EQ(m->phonePasscodeState(), WLXPasscodeCompliancePhonePasscodeStateYes);
    EXPECT_TRUE(m->cachedIsCompliant());
    EXPECT_TRUE(m->isPasscodeCompliant());
    drain();
}

TEST_F(PasscodeComplianceTest, AnUnlockedPhoneWithAPasscodePairsAtOnceAndAFailureStartsOver) {
    keybag::setAlphanumericPasscodeRequired(true);
    pu::setSimulatedPhoneState({true, false});
    pu::setEnableFailure(kestros::Error("example.phone", 3));
    auto m = WLXPasscodeComplianceManager::sharedInstance();
    drain();
    EXPECT_EQ(pu::requestLog(), "state,enable");
    EXPECT_TRUE(logs().contains("Unlock enabling FAILED "));
    EXPECT_EQ(m->silentPairingState(), WLXPasscodeComplianceSilentPairingStateNone) << "a failed enable starts over";
    // The policy changing starts it again; now the phone agrees.
    pu::setEnableFailure(std::nullopt);
    keybag::setAlphanumericPasscodeRequired(false);
    keybag::setAlphanumericPasscodeRequired(true);
    drain();
    EXPECT_TRUE(logs().contains("Passcode policy changed, resetting pairing state!"));
    EXPECT_TRUE(logs().contains("Unlock enabling succeeded"));
    EXPECT_EQ(m->silentPairingState(), WLXPasscodeComplianceSilentPairingStateComplete);
}

TEST_F(PasscodeComplianceTest, RemovingThePasscodeAfterPairingClearsThePairingState) {
    keybag::setAlphanumericPasscodeRequired(true);
    ASSERT_TRUE(keybag::setPasscode("example-555", keybag::PasscodeKind::Alphanumeric).ok());
    auto m = WLXPasscodeComplianceManager::sharedInstance();
    drain();
    // Paired by hand from the compliance screen, then the passcode goes.
    pu::setSimulatedPhoneState({true, false});
    m->unlockConnection()->enableOnlyRemoteUnlockWithPasscode("");
    drain();
    ASSERT_EQ(m->silentPairingState(), WLXPasscodeComplianceSilentPairingStateComplete);
    pu::setSimulatedPhoneState({true, true});
    ASSERT_TRUE(keybag::clearPasscode().ok());
    kestros::notify::NotificationCenter::defaultCenter().post(kestros::wlx::WLXPIBacklightDidTurnOff);
    drain();
    EXPECT_TRUE(logs().contains("Clearing pairing state since there is no longer a passcode"));
    EXPECT_EQ(m->silentPairingState(), WLXPasscodeComplianceSilentPairingStateReady) << "pairing starts over with the phone";
    EXPECT_FALSE(m->cachedIsCompliant());
}

TEST_F(PasscodeComplianceTest, TheBacklightGoingOffRefreshesTheAnswer) {
    auto m = WLXPasscodeComplianceManager::sharedInstance();
    drain();
    ASSERT_TRUE(m->cachedIsCompliant());
    keybag::setAlphanumericPasscodeRequired(true);
    ASSERT_TRUE(keybag::setPasscode("5551").ok());
    drain();
    kestros::notify::NotificationCenter::defaultCenter().post(kestros::wlx::WLXPIBacklightDidTurnOff);
    drain();
    EXPECT_FALSE(m->cachedIsCompliant());
}

TEST_F(PasscodeComplianceTest, ADeviceOutOfComplianceShowsTheLockScreen) {
    keybag::setAlphanumericPasscodeRequired(true);
    auto m = WLXPasscodeComplianceManager::sharedInstance();
    m->isPasscodeCompliant();
    drain();
    ASSERT_FALSE(m->cachedIsCompliant());
    // No passcode, no phone answering: only the cached answer stands in the way.
    std::filesystem::remove(kestros::root::path(kestros::security::registry::kPairedDevicesPath));
    keybag::setAlphanumericPasscodeRequired(false);
    keybag::setAlphanumericPasscodeRequired(true);
    drain();
    m->isPasscodeCompliant();
    drain();
    (void)WLXDeviceLockManager::sharedInstance();
    EXPECT_EQ(WLXLockScreenViewController::shouldAppear(), !m->isPasscodeCompliant());
    drain();
}

TEST_F(PasscodeComplianceTest, TheLockScreenShowsTheComplianceScreenWhileOutOfCompliance) {
    // A numeric passcode under the alphanumeric policy; the phone has no passcode to pair with.
    auto m = outOfPolicy({false, false});
    m->isPasscodeCompliant();
    drain();
    ASSERT_FALSE(m->isPasscodeCompliant());
    drain();
    EXPECT_TRUE(WLXLockScreenViewController::shouldAppear());
    drain();
    auto lock = WLXLockScreenViewController::create();
    lock->view();
    lock->viewWillAppear(false);
    drain();
    EXPECT_EQ(lock->state(), WLXLockScreenViewController::kStatePasscodeCompliance);
    EXPECT_TRUE(std::dynamic_pointer_cast<WLXPasscodeComplianceViewController>(lock->activeViewController()));
}

}  // namespace
}  // namespace whirlex

namespace whirlex {
namespace {

class PasscodeComplianceThreadedTest : public kestros::testing::ThreadedDeviceTest {};

// The phone's reports come from its own thread while the lock screen keeps asking: every answer
// is read on the compliance queue, and pairing ends complete.
TEST_F(PasscodeComplianceThreadedTest, ThePhonesReportsAndTheQuestionsMeetOnTheComplianceQueue) {
    keybag::setKeyDerivationRounds(100);
    const auto p = kestros::root::path(kestros::security::registry::kPairedDevicesPath);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "<plist version=\"1.0\"><array><string>Example Phone</string></array></plist>";
    keybag::setAlphanumericPasscodeRequired(true);
    pu::setSimulatedPhoneState({true, true});
    auto m = WLXPasscodeComplianceManager::sharedInstance();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!m->unlockConnection()->wantsUnlockNotification() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(m->unlockConnection()->wantsUnlockNotification());
    std::thread phone([] { pu::simulatePhoneUnlock(); });
    for (int i = 0; i < 50; ++i) (void)m->isPasscodeCompliant();
    phone.join();
    while (m->silentPairingState() != WLXPasscodeComplianceSilentPairingStateComplete &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(m->silentPairingState(), WLXPasscodeComplianceSilentPairingStateComplete);
    EXPECT_TRUE(m->isPasscodeCompliant());
}

}  // namespace
}  // namespace whirlex
