// The scan rates, the screen and lock state read from the shell's notifications, and the
// scanning set merged into the central's one scan.
#include <gtest/gtest.h>

#include <chrono>

#include "kestros/base/Singleton.h"

#include "kestros/device/DeviceInfo.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/tests/NBLTestSupport.h"

namespace nearbeld {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
namespace n = kestros::notify;

class ScanningTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        kestros::log::addSink(log);
        owner = DaemonBluetooth::shared();
        rates = NBLScanningRates::shared();
        observation = n::NotificationCenter::defaultCenter().addObserver(
            "", nullptr, [this](const n::Notification& note) {
                if (note.name.rfind("nNBRSR", 0) == 0) notices.push_back(note.name);
            });
        drain();
        ASSERT_EQ(owner->centralState(), DBPowerStateOn);
        notices.clear();
        log->clear();
    }
    void TearDown() override {
        n::NotificationCenter::defaultCenter().removeObserver(observation);
        kestros::log::removeSink(log);
        owner.reset();
        rates.reset();
        DeviceTest::TearDown();
    }
    // What the shell does: store the state, then post the name.
    void shellPosts(const char* name, uint64_t state) {
        int token = -1;
        ASSERT_EQ(n::notify_register_check(name, &token), n::NOTIFY_STATUS_OK);
        ASSERT_EQ(n::notify_set_state(token, state), n::NOTIFY_STATUS_OK);
        n::notify_cancel(token);
        ASSERT_EQ(n::notify_post(name), n::NOTIFY_STATUS_OK);
        drain();
    }
    std::optional<kestros::bt::ScanOptions> scan() const { return owner->centralManager()->currentScan(); }
    std::vector<int> scannedTypes() const {
        std::vector<int> types;
        if (auto s = scan())
            for (const auto& r : s->matchingRules) types.push_back(r.type);
        return types;
    }

    std::shared_ptr<testing::LogCapture> log = std::make_shared<testing::LogCapture>();
    std::shared_ptr<DaemonBluetooth> owner;
    std::shared_ptr<NBLScanningRates> rates;
    std::vector<std::string> notices;
    n::ObserverToken observation;
    const int ownerA = 0, ownerB = 0;
};

TEST_F(ScanningTest, RatesFollowTheActiveTypesAndTheScreen) {
    struct Case {
        std::vector<int64_t> types;
        bool screenOff;
        int64_t interval;
        bool active;
        bool allowDuplicates;
    };
    const Case cases[] = {
        {{}, false, 65535, false, false},
        {{1}, false, 966, false, false},
        {{1}, true, 966, false, false},
        {{1, 6}, false, 60, false, false},
        {{1, 6}, true, 966, false, false},
        {{0}, true, 65535, false, false},
        {{0}, false, 300, false, false},
        {{4, 8}, false, 300, true, true},
        {{4, 8}, true, 300, false, true},
        {{11}, false, 60, true, false},
        {{13, 10}, false, 60, true, true},
        {{15}, false, 300, false, true},
        {{5}, true, 300, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.types) + (c.screenOff ? " screen off" : " screen on"));
        shellPosts(kNBLScreenStateNotification, c.screenOff ? 1 : 0);
        for (auto t : c.types) rates->addType(t, &ownerA);
        EXPECT_EQ(rates->window(), 30);
        EXPECT_EQ(rates->interval(), c.interval);
        EXPECT_EQ(rates->active(), c.active);
        EXPECT_EQ(rates->allowDuplicates(), c.allowDuplicates);
        rates->removeAllTypes(&ownerA);
        EXPECT_TRUE(rates->activeScanTypes().empty());
    }
    EXPECT_TRUE(log->has("Warning: scanInterval still at MAX_INTERVAL. activeScanTypes: {(0)} screen is off"));
    EXPECT_TRUE(log->has("Current platform does support extended duplicate filtering"));
    EXPECT_EQ(NBLScanningRates::typeAsString(6), "NBLScanningRateTypeSeamloAggressive");
    EXPECT_EQ(NBLScanningRates::typeAsString(15), "Unknown Type: 15");
}

TEST_F(ScanningTest, WithoutTheExtendedFilterDuplicatesAreAlwaysAllowed) {
    kestros::device::setAnswerForTests("HWModelStr", kestros::plist::Value("N19bAP"));
    auto fresh = std::make_shared<NBLScanningRates>(NBLScanningRates::Private{});
    EXPECT_TRUE(fresh->allowDuplicates());
    fresh->addType(NBLScanningRateTypeSeamlo);
    EXPECT_TRUE(fresh->allowDuplicates());
    EXPECT_TRUE(log->has("Current platform does not support extended duplicate filtering"));
}

TEST_F(ScanningTest, EachOwnerHoldsARateTypeOnce) {
    rates->addType(NBLScanningRateTypeSeamloAggressive, &ownerA);
    rates->addType(NBLScanningRateTypeSeamloAggressive, &ownerA);
    rates->removeType(NBLScanningRateTypeSeamloAggressive, &ownerA);
    EXPECT_TRUE(rates->activeScanTypes().empty());
    EXPECT_TRUE(log->has("No active Scan"));

    rates->addType(NBLScanningRateTypeSeamloAggressive, &ownerA);
    rates->addType(NBLScanningRateTypeSeamloAggressive, &ownerB);
    rates->removeType(NBLScanningRateTypeSeamloAggressive, &ownerA);
    EXPECT_EQ(rates->activeScanTypes(), std::set<int64_t>{6});
    EXPECT_EQ(rates->interval(), 60);
    EXPECT_TRUE(log->has("Added scan type: (6) NBLScanningRateTypeSeamloAggressive"));
    EXPECT_TRUE(log->has("1 NBLScanningRateTypeSeamloAggressive"));
    EXPECT_TRUE(log->has("Active Scan Type: 6 (NBLScanningRateTypeSeamloAggressive)"));
}

TEST_F(ScanningTest, ScreenAndLockStatesComeFromTheShellsPosts) {
    EXPECT_EQ(rates->screenOff(), 0);
    EXPECT_EQ(rates->systemLockState(), 0);
    shellPosts(kNBLScreenStateNotification, 1);
    EXPECT_EQ(rates->screenOff(), 1);
    shellPosts(kNBLLockStateNotification, 2);
    EXPECT_EQ(rates->systemLockState(), 2);
    shellPosts(kNBLLockStateNotification, 0);
    shellPosts(kNBLScreenStateNotification, 0);
    EXPECT_EQ(notices, (std::vector<std::string>{kNBRSRScreenOff, kNBRSRSystemLocked, kNBRSRSystemUnlocked,
                                                 kNBRSRScreenOn}));
    EXPECT_TRUE(log->has("Screen state off"));
    EXPECT_TRUE(log->has("lock state locked"));

    // A state that cannot be read keeps the last one.
    n::failNextGetStateForTests(kNBLLockStateNotification, n::NOTIFY_STATUS_FAILED);
    shellPosts(kNBLLockStateNotification, 1);
    EXPECT_EQ(rates->systemLockState(), 0);
    EXPECT_TRUE(log->has("notify_get_state() not returning NOTIFY_STATUS_OK"));
}

TEST_F(ScanningTest, FailedRegistrationIsLogged) {
    // Only the process's instance registers: start over without the owner.
    rates.reset();
    owner.reset();
    kestros::resetSingletonsForTests();
    EXPECT_TRUE(log->has("NBLScanningRates going away"));
    kestros::log::addSink(log);
    n::failNextRegistrationForTests(kNBLScreenStateNotification, n::NOTIFY_STATUS_FAILED);
    rates = NBLScanningRates::shared();
    drain();
    EXPECT_TRUE(log->has("couldn't register for screen on/off"));
    EXPECT_TRUE(log->has("lock state unlocked"));
}

TEST_F(ScanningTest, ARuleReachesTheCentralsScanWithItsPatternMaskAndPeers) {
    owner->addScanningRateTypeForDeviceType(DBDeviceTypeSeamlo, &ownerA);
    auto peer = kestros::UUID::parse("6B1D2C3E-4F50-4A61-8B72-93A4B5C6D7E8");
    ASSERT_TRUE(peer);
    auto options = Object::dictionaryOf({{Object::int64(12), Object::array({Object::text(peer->string())})}});
    Bytes blob{1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(owner->startDeviceScan(DBDeviceTypeSeamlo, -70, blob, std::nullopt, options, &ownerA));
    auto s = scan();
    ASSERT_TRUE(s);
    ASSERT_EQ(s->matchingRules.size(), 1u);
    const auto& rule = s->matchingRules[0];
    EXPECT_EQ(rule.type, 12);
    EXPECT_EQ(rule.rssiThreshold, -70);
    Bytes pattern(22, 0), mask(22, 0);
    std::copy(blob.begin(), blob.end(), pattern.begin());
    std::fill_n(mask.begin(), 6, 0xFF);
    EXPECT_EQ(rule.pattern, pattern);
    EXPECT_EQ(rule.mask, mask);
    EXPECT_EQ(rule.peers, std::vector<kestros::UUID>{*peer});
    EXPECT_EQ(s->window, 30);
    EXPECT_EQ(s->interval, 60);
    EXPECT_FALSE(s->active);
    EXPECT_TRUE(s->privileged);
    EXPECT_FALSE(s->allowDuplicates);
    EXPECT_TRUE(log->has("startDeviceScan: DBDeviceTypeSeamlo (12)"));
    EXPECT_TRUE(log->has("scanningSet:  12"));
    EXPECT_TRUE(log->has("type: 12 - rssi: -70 - payload: <01020304 0506"));
    EXPECT_TRUE(log->has("Started Passive scanning: (30/60)"));

    // Without a pattern: threshold -90, all-zero pattern and mask, no peers; a given mask is kept.
    Bytes givenMask{0xF0, 0x0F};
    ASSERT_TRUE(owner->startDeviceScan(DBDeviceTypeSwivra, std::nullopt, std::nullopt, givenMask, std::nullopt,
                                       &ownerA));
    s = scan();
    ASSERT_EQ(s->matchingRules.size(), 2u);
    EXPECT_EQ(s->matchingRules[0].type, 12);
    EXPECT_EQ(s->matchingRules[1].type, 11);
    EXPECT_EQ(s->matchingRules[1].rssiThreshold, -90);
    EXPECT_EQ(s->matchingRules[1].pattern, Bytes(22, 0));
    Bytes expectedMask(22, 0);
    expectedMask[0] = 0xF0;
    expectedMask[1] = 0x0F;
    EXPECT_EQ(s->matchingRules[1].mask, expectedMask);
    EXPECT_TRUE(s->matchingRules[1].peers.empty());
}

TEST_F(ScanningTest, RefusedRequestsLeaveTheRunningScanAlone) {
    owner->addScanningRateTypeForDeviceType(DBDeviceTypeSwivra, &ownerA);
    ASSERT_TRUE(owner->startDeviceScan(DBDeviceTypeSwivra, -60, Bytes{9}, std::nullopt, std::nullopt, &ownerA));
    auto before = scan();
    ASSERT_TRUE(before);
    struct Case {
        const char* what;
        int32_t type;
        std::optional<Bytes> blob, mask;
        const char* line;
    };
    const Case cases[] = {
        {"pattern over 22 bytes", DBDeviceTypeSeamlo, Bytes(23, 1), std::nullopt, "Blob or mask value is > max value"},
        {"mask over 22 bytes", DBDeviceTypeSeamlo, Bytes(2, 1), Bytes(23, 0xFF), "Blob or mask value is > max value"},
        {"type 0", DBDeviceTypeUnknown, std::nullopt, std::nullopt, "startDeviceScan: DBDeviceTypeUnknown (0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log->clear();
        EXPECT_FALSE(owner->startDeviceScan(c.type, std::nullopt, c.blob, c.mask, std::nullopt, &ownerB));
        EXPECT_TRUE(log->has(c.line));
        EXPECT_FALSE(owner->hasDeviceScanRule(c.type, &ownerB));
        EXPECT_TRUE(owner->centralManager()->isScanning());
        EXPECT_EQ(scan()->matchingRules, before->matchingRules);
    }
    // A pattern of exactly 22 bytes is taken.
    EXPECT_TRUE(owner->startDeviceScan(DBDeviceTypeSeamlo, std::nullopt, Bytes(22, 7), std::nullopt, std::nullopt,
                                       &ownerB));

    // With the central off a request is refused and not remembered.
    owner->centralManagerDidUpdateState(kestros::bt::ManagerState::PoweredOff);
    EXPECT_FALSE(owner->startDeviceScan(DBDeviceTypeDomilo, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                        &ownerB));
    EXPECT_TRUE(log->has("Failed to start a scan - central is not powered on: 2"));
    EXPECT_FALSE(owner->hasDeviceScanRule(DBDeviceTypeDomilo, &ownerB));
    owner->stopDeviceScan(DBDeviceTypeSwivra, &ownerA);
    EXPECT_TRUE(log->has("Failed to stop a scan - central is not powered on: 2"));
    EXPECT_TRUE(owner->hasDeviceScanRule(DBDeviceTypeSwivra, &ownerA));
}

TEST_F(ScanningTest, TwoOwnersOfOneTypeKeepEachOthersRule) {
    for (const int* who : {&ownerA, &ownerB}) {
        owner->addScanningRateTypeForDeviceType(DBDeviceTypeSeamlo, who);
        ASSERT_TRUE(owner->startDeviceScan(DBDeviceTypeSeamlo, std::nullopt, Bytes{0x10}, std::nullopt, std::nullopt,
                                           who));
    }
    // The same rule asked twice is one entry of the scan.
    EXPECT_EQ(scannedTypes(), std::vector<int>{12});

    owner->stopDeviceScan(DBDeviceTypeSeamlo, &ownerA);
    owner->removeScanningRateTypeForDeviceType(DBDeviceTypeSeamlo, &ownerA);
    owner->updateScanner();
    EXPECT_EQ(scannedTypes(), std::vector<int>{12});
    EXPECT_EQ(scan()->interval, 60);

    // A client gone takes only its own rules and rates.
    owner->stopAllDeviceScans(&ownerB);
    EXPECT_FALSE(owner->centralManager()->isScanning());
    EXPECT_TRUE(log->has("Nothing left to scan for - stopping scan"));
    EXPECT_TRUE(rates->activeScanTypes().empty());
}

TEST_F(ScanningTest, ScreenOffDropsTheTypesThatDoNotScanInTheDark) {
    owner->addScanningRateTypeForDeviceType(DBDeviceTypeTetheringTarget, &ownerA);
    for (int32_t t : {2, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14})
        ASSERT_TRUE(owner->startDeviceScan(t, std::nullopt, std::nullopt, std::nullopt, std::nullopt, &ownerA));
    EXPECT_EQ(scannedTypes(), (std::vector<int>{14, 13, 12, 11, 10, 9, 7, 6, 5, 4, 2}));
    shellPosts(kNBLScreenStateNotification, 1);
    EXPECT_EQ(scannedTypes(), (std::vector<int>{13, 11, 10, 6, 2}));
    EXPECT_EQ(scan()->interval, 966);
    EXPECT_TRUE(log->has("Don't scan for type 12 when screen is off"));
    shellPosts(kNBLScreenStateNotification, 0);
    EXPECT_EQ(scannedTypes().size(), 11u);
    EXPECT_EQ(scan()->interval, 300);
}

TEST_F(ScanningTest, RulesExistButTheRateDoesNotScan) {
    owner->addScanningRateTypeForDeviceType(DBDeviceTypeWispen, &ownerA);
    ASSERT_TRUE(owner->startDeviceScan(DBDeviceTypeWispen, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       &ownerA));
    EXPECT_TRUE(owner->centralManager()->isScanning());
    shellPosts(kNBLScreenStateNotification, 1);
    // Type 5 is left out with the screen off, and rate 0 would not scan anyway.
    EXPECT_FALSE(owner->centralManager()->isScanning());
    EXPECT_TRUE(log->has("Scanning rate too high or No Rules (0) to scan for - explicitly stopping scan"));
    owner->addScanningRateTypeForDeviceType(DBDeviceTypeSeamlo, &ownerA);
    ASSERT_TRUE(owner->startDeviceScan(DBDeviceTypeTetheringTarget, std::nullopt, std::nullopt, std::nullopt,
                                       std::nullopt, &ownerA));
    EXPECT_FALSE(owner->centralManager()->isScanning());
    EXPECT_TRUE(log->has("Scanning rate too high or No Rules (1) to scan for - explicitly stopping scan"));
}

TEST_F(ScanningTest, ATimeAfterUnlockRuleIsScannedOnlyInItsSpanAfterUnlock) {
    // A rule scanned all the time keeps the scan running throughout.
    owner->addScanningRateTypeForDeviceType(DBDeviceTypeCastrelSolo, &ownerA);
    ASSERT_TRUE(owner->startDeviceScan(DBDeviceTypeCastrelSolo, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       &ownerA));
    auto tenSeconds = Object::dictionary({{"NBRTimeAfterUnlock", Object::int64(10)}});

    // Installed long after the unlock at start: left out at once, out of the set at its timer's end.
    advance(60s);
    ASSERT_TRUE(owner->startDeviceScan(DBDeviceTypeTetheringTarget, std::nullopt, std::nullopt, std::nullopt,
                                       tenSeconds, &ownerB));
    EXPECT_TRUE(log->has("startDeviceScan: Scan for type: 13 for 10.0000 seconds"));
    EXPECT_TRUE(log->has("No longer scanning for 13"));
    EXPECT_EQ(scannedTypes(), std::vector<int>{10});
    EXPECT_EQ(owner->scanningSet(), (std::vector<int32_t>{13, 10}));
    advance(10s);
    EXPECT_TRUE(log->has("timeAfterUnlockFired: Stop scanning for type: 13 after scanning timer fired"));
    EXPECT_EQ(owner->scanningSet(), std::vector<int32_t>{10});
    EXPECT_EQ(owner->unlockTimerCount(), 0u);

    // Lock, unlock: scanned for 10 seconds.
    shellPosts(kNBLLockStateNotification, 1);
    shellPosts(kNBLLockStateNotification, 0);
    EXPECT_TRUE(log->has("updateLockState: Unlocked - Scan for type: 13 for 10.0000 seconds after unlock"));
    EXPECT_EQ(scannedTypes(), (std::vector<int>{13, 10}));
    EXPECT_TRUE(rates->activeScanTypes().count(NBLScanningRateTypeTetheringTarget));
    advance(9s);
    EXPECT_EQ(scannedTypes(), (std::vector<int>{13, 10}));
    advance(1s);
    EXPECT_EQ(scannedTypes(), std::vector<int>{10});
    EXPECT_FALSE(rates->activeScanTypes().count(NBLScanningRateTypeTetheringTarget));
    EXPECT_TRUE(owner->hasDeviceScanRule(DBDeviceTypeTetheringTarget, &ownerB));

    // A lock within the span takes the type out until the next unlock; the next rebuild leaves it out.
    shellPosts(kNBLLockStateNotification, 0);
    EXPECT_EQ(scannedTypes(), (std::vector<int>{13, 10}));
    advance(3s);
    shellPosts(kNBLLockStateNotification, 1);
    EXPECT_TRUE(log->has("updateLockState: Locked - Stop scanning for type: 13"));
    EXPECT_EQ(owner->unlockTimerCount(), 0u);
    EXPECT_EQ(owner->scanningSet(), std::vector<int32_t>{10});
    owner->updateScanner();
    EXPECT_EQ(scannedTypes(), std::vector<int>{10});
    advance(30s);
    EXPECT_EQ(scannedTypes(), std::vector<int>{10});
    shellPosts(kNBLLockStateNotification, 0);
    EXPECT_EQ(scannedTypes(), (std::vector<int>{13, 10}));
}

TEST_F(ScanningTest, ARuleInstalledAgainWithoutASpanOutlivesTheEarlierSpansTimer) {
    auto tenSeconds = Object::dictionary({{"NBRTimeAfterUnlock", Object::int64(10)}});
    struct Case {
        const char* name;
        bool stopFirst;
    };
    for (const Case c : {Case{"replaced", false}, Case{"stopped and started again", true}}) {
        SCOPED_TRACE(c.name);
        owner->addScanningRateTypeForDeviceType(DBDeviceTypeTetheringTarget, &ownerA);
        ASSERT_TRUE(owner->startDeviceScan(DBDeviceTypeTetheringTarget, std::nullopt, std::nullopt, std::nullopt,
                                           tenSeconds, &ownerA));
        EXPECT_EQ(owner->unlockTimerCount(), 1u);
        if (c.stopFirst) owner->stopDeviceScan(DBDeviceTypeTetheringTarget, &ownerA);
        ASSERT_TRUE(owner->startDeviceScan(DBDeviceTypeTetheringTarget, std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, &ownerA));
        EXPECT_EQ(owner->unlockTimerCount(), 0u);
        advance(11s);
        EXPECT_EQ(scannedTypes(), std::vector<int>{13});
        EXPECT_TRUE(rates->activeScanTypes().count(NBLScanningRateTypeTetheringTarget));
        owner->stopDeviceScan(DBDeviceTypeTetheringTarget, &ownerA);
        owner->removeScanningRateTypeForDeviceType(DBDeviceTypeTetheringTarget, &ownerA);
    }
}

TEST_F(ScanningTest, UndefinedDeviceTypesHaveNoRates) {
    owner->addScanningRateTypeForDeviceType(DBDeviceTypeHash, &ownerA);
    owner->removeScanningRateTypeForDeviceType(DBDeviceTypeFloor, &ownerA);
    EXPECT_TRUE(log->has("Adding active scan for undefined Device type: 1"));
    EXPECT_TRUE(log->has("Removing active scan for undefined Device type: 8"));
    owner->addScanningRateTypeForDeviceType(DBDeviceTypeCompany, &ownerA);
    EXPECT_EQ(rates->activeScanTypes(), (std::set<int64_t>{4, 5}));
    EXPECT_TRUE(rates->active());
}

}  // namespace
}  // namespace nearbeld
