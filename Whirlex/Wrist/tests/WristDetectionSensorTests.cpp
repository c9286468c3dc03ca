// The wrist detection sensor: when a detection may run and for how long, what it holds while it
// runs, how readings reach its delegate, and what the time-out observers count.
#include <vector>

#include "Whirlex/Wrist/WLXWristDetectionSensor.h"
#include "Whirlex/Wrist/tests/WristTestSupport.h"
#include "kestros/device/PowerAssertion.h"
#include "kestros/keychain/KeyBag.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/wlx/WLXLogging.h"

namespace {

using namespace whirlex;
using whirlextest::WristTest;

struct RecordingDelegate : WLXWristDetectionSensorDelegate {
    bool allow = true;
    std::vector<std::string> calls;
    void wristDetectionSensorDidBegin(WLXWristDetectionSensor&) override { calls.push_back("begin"); }
    void wristDetectionSensorDidEnd(WLXWristDetectionSensor&) override { calls.push_back("end"); }
    void wristDetectionSensorDidChangeOnWristStatus(WLXWristDetectionSensor& s) override {
        calls.push_back("reading " + std::to_string(s.onWristState()));
    }
    bool canWristDetectionSensorBegin(WLXWristDetectionSensor&) override { return allow; }
};

class WristDetectionSensorTest : public WristTest {
protected:
    void SetUp() override {
        WristTest::SetUp();
        delegate_ = std::make_shared<RecordingDelegate>();
        sensor_ = WLXWristDetectionSensor::create();
        sensor_->setDelegate(delegate_);
    }
    void TearDown() override {
        sensor_.reset();
        WristTest::TearDown();
    }
    // A detection that can begin: the sensor's current event reports no contact.
    void startOffWrist() {
        report(false);
        delegate_->calls.clear();
        sensor_->startWristDetectionIfPossible();
    }
    // How long the next detection runs before its time-out.
    double timeoutOfNextDetection() {
        startOffWrist();
        EXPECT_TRUE(sensor_->isDetectingOnWrist());
        double waited = 0;
        while (sensor_->isDetectingOnWrist() && waited < 30) {
            advanceSeconds(0.5);
            waited += 0.5;
        }
        return waited;
    }
    std::shared_ptr<RecordingDelegate> delegate_;
    std::shared_ptr<WLXWristDetectionSensor> sensor_;
};

TEST_F(WristDetectionSensorTest, TheFirstDetectionBegunUnlockedWithAPasscodeWaitsElevenSecondsLaterOnesSix) {
    struct Case {
        const char* name;
        bool passcode;
        bool locked;
        std::vector<double> timeouts;
    };
    for (const Case& c : {Case{"passcode, unlocked", true, false, {11, 6, 6}}, Case{"passcode, locked", true, true, {6, 6}},
                          Case{"no passcode", false, false, {6, 6}}}) {
        SCOPED_TRACE(c.name);
        setPasscode(c.passcode);
        setLocked(c.locked);
        sensor_ = WLXWristDetectionSensor::create();
        sensor_->setDelegate(delegate_);
        std::vector<double> seen;
        for (size_t i = 0; i < c.timeouts.size(); ++i) seen.push_back(timeoutOfNextDetection());
        EXPECT_EQ(seen, c.timeouts);
    }
}

TEST_F(WristDetectionSensorTest, ALockedStartDoesNotUseUpTheLongFirstDetection) {
    setPasscode(true);
    setLocked(true);
    EXPECT_EQ(timeoutOfNextDetection(), 6);
    setLocked(false);
    EXPECT_EQ(timeoutOfNextDetection(), 11);
}

TEST_F(WristDetectionSensorTest, ADetectionHoldsTheDeviceAwakeAndUnlockedUntilItsEventArrives) {
    const int before = lockAssertions();
    startOffWrist();
    ASSERT_TRUE(sensor_->isDetectingOnWrist());
    EXPECT_EQ(lockAssertions(), before + 1);
    EXPECT_TRUE(kestros::device::isPowerAssertionHeld("PreventUserIdleSystemSleep"));
    const auto assertions = kestros::device::powerAssertions();
    ASSERT_EQ(assertions.size(), 1u);
    EXPECT_EQ(assertions[0].name, "com.quillon.Whirlex.OWD");
    EXPECT_EQ(assertions[0].details, "Keeping system awake while performing OWD");
    EXPECT_TRUE(sensor_->wristDetectTriggerDate().has_value());
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.started"), 1);

    report(true);
    EXPECT_FALSE(sensor_->isDetectingOnWrist());
    EXPECT_EQ(sensor_->onWristState(), 1);
    EXPECT_EQ(lockAssertions(), before);
    EXPECT_FALSE(kestros::device::isPowerAssertionHeld("PreventUserIdleSystemSleep"));
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"begin", "reading 1", "end"}));
    advanceSeconds(20);
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.timeout"), 0) << "an ended detection's timer is gone";
}

TEST_F(WristDetectionSensorTest, ABegunDetectionGoesToThePowerLogWhenThePowerLogTakesIt) {
    auto forcedDetects = [] {
        int n = 0;
        for (auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::PowerLog))
            if (r.category == "42" && r.name == "onWristDetect" &&
                r.payload.getString("event") == std::optional<std::string>("forceDetect"))
                ++n;
        return n;
    };
    startOffWrist();
    EXPECT_EQ(forcedDetects(), 1);
    report(false);
    kestros::metrics::setPowerLogAcceptsRegisteredEvents(42, "onWristDetect", false);
    startOffWrist();
    ASSERT_TRUE(sensor_->isDetectingOnWrist());
    EXPECT_EQ(forcedDetects(), 1) << "the power log turned the event away";
}

TEST_F(WristDetectionSensorTest, EachStepOfADetectionIsLoggedInItsOwnWords) {
    kestros::wlx::WLXLoggingSetMaskForTests(kestros::wlx::WLXLogCategory::kSeriousError | kestros::wlx::WLXLogCategory::kOnWrist);
    startOffWrist();
    advanceSeconds(6);
    advanceSeconds(3.4);
    report(true);
    sensor_->startWristDetectionIfPossible();
    report(false);
    startOffWrist();
    advanceSeconds(6);
    sensor_->startWristDetectionIfPossible();
    kestros::wlx::WLXLoggingSetMaskForTests(kestros::wlx::WLXLogCategory::kSeriousError);
    for (const char* line :
         {"Did begin on wrist detection with timeout of 6 seconds", "Taking lock assertion for OWD",
          "Timeout fired for OWD after ", "Did end on wrist detection",
          "Got OWD proximity notification - large body contact is ", "Proximity event was delayed past timeout by 3.4",
          "Force wrist detect failed because the sensor thinks we're already on wrist.  Setting wrist state to ON.",
          "Began a new wrist detect after timing out before receiving HID event."})
        EXPECT_TRUE(logs().contains(line)) << line;
}

TEST_F(WristDetectionSensorTest, ATimeOutEndsTheDetectionAndKeepsTheReading) {
    startOffWrist();
    advanceSeconds(6);
    EXPECT_FALSE(sensor_->isDetectingOnWrist());
    EXPECT_EQ(sensor_->onWristState(), 2);
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.timeout"), 1);
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"begin", "end"}));
    EXPECT_FALSE(kestros::device::isPowerAssertionHeld("PreventUserIdleSystemSleep"));
}

TEST_F(WristDetectionSensorTest, WhatStopsADetectionFromBeginning) {
    // A running detection: a second request starts nothing.
    startOffWrist();
    sensor_->startWristDetectionIfPossible();
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.started"), 1);
    report(false);

    // The delegate says no.
    delegate_->allow = false;
    sensor_->startWristDetectionIfPossible();
    EXPECT_FALSE(sensor_->isDetectingOnWrist());
    delegate_->allow = true;

    // No proximity service.
    kestros::device::setWristProximityServiceAvailableForTests(false);
    sensor_->startWristDetectionIfPossible();
    EXPECT_FALSE(sensor_->isDetectingOnWrist());
    kestros::device::setWristProximityServiceAvailableForTests(true);
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.started"), 1);
}

TEST_F(WristDetectionSensorTest, WithoutAProximityServiceARequestDoesNothing) {
    report(false);
    delegate_->calls.clear();
    kestros::device::setWristProximityServiceAvailableForTests(false);
    sensor_->startWristDetectionIfPossible();
    EXPECT_FALSE(sensor_->isDetectingOnWrist());
    EXPECT_EQ(sensor_->onWristState(), 2);
    EXPECT_TRUE(delegate_->calls.empty());
}

TEST_F(WristDetectionSensorTest, ContactWhenADetectionIsAskedForSetsTheReadingWithoutDetecting) {
    report(true);
    delegate_->calls.clear();
    // Taken back to off wrist by an event the sensor missed (the reading is still 1).
    sensor_->startWristDetectionIfPossible();
    EXPECT_FALSE(sensor_->isDetectingOnWrist());
    EXPECT_EQ(sensor_->onWristState(), 1);
    EXPECT_TRUE(delegate_->calls.empty()) << "the reading did not change";
}

TEST_F(WristDetectionSensorTest, AnEventWhileIdleChangesTheReadingOnceAndTheSameEventAgainNothing) {
    report(true);
    report(true);
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"reading 1"}));
    report(false);
    EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"reading 1", "reading 2"}));
    EXPECT_FALSE(sensor_->isDetectingOnWrist());
}

TEST_F(WristDetectionSensorTest, ALateEventIsCountedByHowLateItCame) {
    struct Case {
        double late;
        const char* key;
    };
    for (const Case& c : {Case{0.2, "com.quillon.Whirlex.OWD.timeout.<0.5s"}, Case{0.7, "com.quillon.Whirlex.OWD.timeout.0.5s-1s"},
                          Case{2.0, "com.quillon.Whirlex.OWD.timeout.2s-3s"}, Case{3.4, "com.quillon.Whirlex.OWD.timeout.3s-4s"},
                          Case{12, "com.quillon.Whirlex.OWD.timeout.>10s"}}) {
        SCOPED_TRACE(c.key);
        kestros::metrics::recorder().clear();
        startOffWrist();
        advanceSeconds(6);
        ASSERT_FALSE(sensor_->isDetectingOnWrist());
        advanceSeconds(c.late);
        report(true);
        EXPECT_EQ(sensor_->onWristState(), 1) << "a late event still sets the reading";
        EXPECT_EQ(counter(c.key), 1);
        int64_t delayed = 0;
        for (auto& [key, value] : kestros::metrics::recorder().counters())
            if (key.rfind("com.quillon.Whirlex.OWD.timeout.", 0) == 0) delayed += value;
        EXPECT_EQ(delayed, 1) << "one delay key per late event";
        report(false);
    }
}

TEST_F(WristDetectionSensorTest, ANewDetectionAfterATimeOutIsCountedOnce) {
    startOffWrist();
    advanceSeconds(6);
    sensor_->startWristDetectionIfPossible();
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.restartAfterTimeout"), 1);
    report(false);
    sensor_->startWristDetectionIfPossible();
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.restartAfterTimeout"), 1);
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.timeout.<0.5s"), 0) << "the time-out was reported by the restart";
}

TEST_F(WristDetectionSensorTest, PasscodeStatisticsAreKeptOnlyOnADeviceWithAPasscode) {
    startOffWrist();
    advanceSeconds(6);
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.passcodeEnabled.started"), 0);
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.passcodeEnabled.timeout"), 0);

    setPasscode(true);
    setLocked(true);
    startOffWrist();
    advanceSeconds(6);
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.beforeUnlock.started"), 1);
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.beforeUnlock.timeout"), 1);
    setLocked(false);
    startOffWrist();
    report(true);
    report(false);
    startOffWrist();
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.firstAttemptAfterUnlock.started"), 1);
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.subsequentAttempt.started"), 1);
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.passcodeEnabled.started"), 3);
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.passcodeEnabled.timeout"), 1);
}

TEST_F(WristDetectionSensorTest, ATimeOutBeforeTheFirstUnlockIsCounted) {
    kestros::keychain::keybag::simulateBoot();
    startOffWrist();
    advanceSeconds(6);
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.timeout.beforeFirstUnlock"), 1);
    kestros::keychain::keybag::setLocked(false);
    startOffWrist();
    advanceSeconds(6);
    EXPECT_EQ(counter("com.quillon.Whirlex.OWD.timeout.beforeFirstUnlock"), 1);
}

TEST_F(WristDetectionSensorTest, ALockTheMomentTheAssertionGoesAfterATimeOutIsCounted) {
    struct Case {
        const char* name;
        bool timedOut;
        bool lockedBefore;
        int64_t counted;
    };
    for (const Case& c : {Case{"after a time-out", true, false, 1}, Case{"after an event", false, false, 0},
                          Case{"locked already", true, true, 0}}) {
        SCOPED_TRACE(c.name);
        kestros::metrics::recorder().clear();
        WLXOWDTimeoutLockObserver observer;
        observer.wristDetectionSensorDidBegin(*sensor_);
        if (c.timedOut) observer.wristDetectionSensorDidTimeout(*sensor_);
        setLocked(c.lockedBefore);
        observer.wristDetectionSensorWillReleaseLockAssertion(*sensor_);
        setLocked(true);
        observer.wristDetectionSensorDidReleaseLockAssertion(*sensor_);
        EXPECT_EQ(counter("com.quillon.Whirlex.OWD.timeoutLock"), c.counted);
        setLocked(false);
    }
}

}  // namespace
