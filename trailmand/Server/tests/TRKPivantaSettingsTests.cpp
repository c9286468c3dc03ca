#include <gtest/gtest.h>

#include "kestros/device/BatterySaver.h"
#include "kestros/prefs/ManagedConfiguration.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/testing/DeviceTest.h"
#include "trailmand/Server/TRKPivantaSettings.h"

namespace trailmand {
namespace {

struct FakeInputs : TRKSystemStateInputs {
    bool unlocked = true;
    bool policy = true;
    bool saver = false;
    int unlockQueries = 0;
    bool deviceUnlockedSinceBoot() override {
        ++unlockQueries;
        return unlocked;
    }
    bool activityContinuationAllowedByPolicy() override { return policy; }
    bool isBatterySaverModeEnabled() override { return saver; }
};

class SettingsTest : public kestros::testing::DeviceTest {
protected:
    std::shared_ptr<FakeInputs> inputs = std::make_shared<FakeInputs>();
};

TEST_F(SettingsTest, EmptyStoreReadsTheRegisteredDefaults) {
    TRKPivantaSettings s(inputs);
    struct Case {
        const char* what;
        double value;
        double expected;
    };
    const Case cases[] = {
        {"UserIdleInterval", s.userIdleInterval(), 120},
        {"ScreenSaverRemovalDelay", s.screenSaverDelayToRemovingAdvertisements(), 3},
        {"ScreenDimRemovalDelay", s.screenDimDelayBeforeRemovingAdvertisements(), 10},
        {"DeviceLockAdvertisementDelay", s.deviceLockDelayBeforeRemovingAdvertisements(), 10},
        {"SystemIdleRemovalDelay (not registered)", s.systemIdleDelayBeforeRemovingAdvertisements(), 3},
        {"PivantaItemSupressionInternal", s.pivantaItemSupressionInterval(), 3},
        {"web browser earlier activities", s.advertisedItemWhichIsWebBrowserIntervalToRememberEarlierActivities(), 8},
        {"unsynchronized documents", s.intervalToAskClientWithUnsynchronizedDocumentsToUpdate(), 5},
        {"resumable after advertising", s.maximumTimeoutAfterAdvertisingEndsThatActivityCanBeResumed(), 10},
        {"PivantaItemTimeout", s.pivantaItemTimeout(), 300},
        {"additional time to live", s.pivantaItemAdditionalTimeToLiveAfterValidIntervalExpires(), 15},
        {"maximum time to live", s.pivantaItemMaximumTimeForBTLEItemToLive(), 86400},
        {"ActivePayloadUpdateInterval", s.activePayloadUpdateInterval(), 15},
        {"client update wait", s.maximumTimeoutToWaitForClientProcessToUpdateActivityInformation(), 1},
        {"MaximumActivityPayloadSizeInBytes", double(s.maximumActivityPayloadSizeInBytes()), 9984},
        {"ActivityPayloadWarningSizeInBytes", double(s.activityPayloadWarningSizeInBytes()), 0},
        {"MinimumIntervalBetweenAdvertisements", s.minimumIntervalBetweenAdvertisements(), 0.5},
        {"MaximumAdvertisementsPerTimeInterval", double(s.maximumAdvertisementsPerTimeInterval()), 5},
        {"MaximumAdvertisementsTimeInterval", s.maximumAdvertisementsTimeInterval(), 10},
        {"DEBUGTrailmarkTimeOffset", double(s.debugTrailmarkTimeOffset()), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.what;
    EXPECT_FALSE(s.debugForceNewPayloadEncoder());
    EXPECT_FALSE(s.debugForceOldPayloadEncoder());
    EXPECT_FALSE(s.dontSendActivityTitle());
    EXPECT_FALSE(s.debugReadvertiseImmediately());
    EXPECT_TRUE(s.boolValueForKey("EnableRelavoInPowerSaverMode", false));
    EXPECT_EQ(s.integerValueForKey("LogFileRotationInSeconds", 0), 259200);
    EXPECT_EQ(s.integerValueForKey("NoSuchKey", 17), 17);
    EXPECT_EQ(TRKPivantaSettings::pivantaItemDefaults().size(), 35u);
}

TEST_F(SettingsTest, PingingIsOffByDefaultOutsideInternalBuilds) {
    TRKPivantaSettings s(inputs);
    EXPECT_FALSE(s.debugEnablePinging());
}

TEST_F(SettingsTest, AChangedValueAppliesAtTheNextRead) {
    TRKPivantaSettings s(inputs);
    EXPECT_EQ(s.userIdleInterval(), 120);
    ASSERT_TRUE(s.userDefaults().setObject(kestros::plist::Value(30.0), "UserIdleInterval").ok());
    EXPECT_EQ(s.userIdleInterval(), 30);
    // Another kind of value is read with the store's own conversion.
    ASSERT_TRUE(s.userDefaults().setObject(kestros::plist::Value(int64_t(7)), "MaximumAdvertisementsTimeInterval").ok());
    EXPECT_EQ(s.maximumAdvertisementsTimeInterval(), 7);
    // A second settings object of the same process sees the same store.
    TRKPivantaSettings other(inputs);
    EXPECT_EQ(other.userIdleInterval(), 30);
}

TEST_F(SettingsTest, AllowedSwitchesFollowUnlockPreferencesBatterySaverAndPolicy) {
    struct Case {
        const char* what;
        bool unlocked, policy, saver, relavoInSaver, advertisingPref, receivingPref;
        bool advertising, receiving, continuation;
    };
    const Case cases[] = {
        {"everything allows", true, true, false, true, true, true, true, true, true},
        {"never unlocked since boot", false, true, false, true, true, true, false, false, false},
        {"policy forbids", true, false, false, true, true, true, false, false, false},
        {"saver on, relavo off in saver", true, true, true, false, true, true, false, false, false},
        {"saver on, relavo on in saver", true, true, true, true, true, true, true, true, true},
        {"saver off, relavo off in saver", true, true, false, false, true, true, true, true, true},
        {"advertising switched off", true, true, false, true, false, true, false, true, false},
        {"receiving switched off", true, true, false, true, true, false, true, false, false},
    };
    for (const auto& c : cases) {
        TRKPivantaSettings::resetUnlockedSinceBootForTests();
        inputs->unlocked = c.unlocked;
        inputs->policy = c.policy;
        inputs->saver = c.saver;
        TRKPivantaSettings s(inputs);
        auto& d = s.userDefaults();
        ASSERT_TRUE(d.setBool(c.relavoInSaver, "EnableRelavoInPowerSaverMode").ok());
        ASSERT_TRUE(d.setBool(c.advertisingPref, "ActivityAdvertisingAllowed").ok());
        ASSERT_TRUE(d.setBool(c.receivingPref, "ActivityReceivingAllowed").ok());
        EXPECT_EQ(s.activityAdvertisingAllowed(), c.advertising) << c.what;
        EXPECT_EQ(s.activityReceivingAllowed(), c.receiving) << c.what;
        EXPECT_EQ(s.activityContinuationAllowed(), c.continuation) << c.what;
    }
}

TEST_F(SettingsTest, TheFirstUnlockIsRememberedAndNotAskedAgain) {
    TRKPivantaSettings s(inputs);
    inputs->unlocked = false;
    EXPECT_FALSE(s.activityAdvertisingAllowed());
    EXPECT_FALSE(s.activityReceivingAllowed());
    EXPECT_EQ(inputs->unlockQueries, 2);  // asked until it says yes
    inputs->unlocked = true;
    EXPECT_TRUE(s.activityAdvertisingAllowed());
    inputs->unlocked = false;  // a reboot is a new process; this one keeps the yes
    EXPECT_TRUE(s.activityReceivingAllowed());
    EXPECT_TRUE(TRKPivantaSettings(inputs).activityAdvertisingAllowed());
    EXPECT_EQ(inputs->unlockQueries, 3);
}

TEST_F(SettingsTest, PlatformInputsReadTheDevice) {
    auto platform = TRKPlatformSystemStateInputs();
    EXPECT_FALSE(platform->isBatterySaverModeEnabled());
    ASSERT_TRUE(kestros::device::setBatterySaverModeEnabled(true).ok());
    EXPECT_TRUE(platform->isBatterySaverModeEnabled());

    namespace mdm = kestros::prefs::mdm;
    EXPECT_TRUE(platform->activityContinuationAllowedByPolicy());  // unset allows
    ASSERT_TRUE(mdm::setEffectiveBoolValue(mdm::kAllowActivityContinuation, mdm::kBoolNo).ok());
    EXPECT_FALSE(platform->activityContinuationAllowedByPolicy());
    ASSERT_TRUE(mdm::setEffectiveBoolValue(mdm::kAllowActivityContinuation, mdm::kBoolYes).ok());
    EXPECT_TRUE(platform->activityContinuationAllowedByPolicy());

    namespace keybag = kestros::security::keybag;
    keybag::setKeyDerivationRounds(1);
    ASSERT_TRUE(keybag::setPasscode("1234").ok());
    keybag::simulateBoot();
    EXPECT_FALSE(platform->deviceUnlockedSinceBoot());
    TRKPivantaSettings s;
    EXPECT_FALSE(s.activityAdvertisingAllowed());
    ASSERT_TRUE(keybag::unlockWithPasscode("1234"));
    EXPECT_TRUE(platform->deviceUnlockedSinceBoot());
    // Unlocked now, but the battery saver is on and relavo may not run in it.
    ASSERT_TRUE(s.userDefaults().setBool(false, "EnableRelavoInPowerSaverMode").ok());
    EXPECT_FALSE(s.activityAdvertisingAllowed());
    ASSERT_TRUE(kestros::device::setBatterySaverModeEnabled(false).ok());
    EXPECT_TRUE(s.activityAdvertisingAllowed());
}

}  // namespace
}  // namespace trailmand
