#pragma once

// The fixture of the accumulator and timer tests: a fresh device root, the manual clock and
// scheduler, every log level captured, and the app's switches read afresh.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"
#include "kestros/log/Log.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"

namespace stridelo::accumulatortest {

using namespace std::chrono_literals;

class AccumulatorTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        SRLSessionActivityFakeDataManager::resetCachedSwitchesForTesting();
    }
    void TearDown() override {
        kestros::log::setlogmask(previousMask_);
        SRLSessionActivityFakeDataManager::resetCachedSwitchesForTesting();
        DeviceTest::TearDown();
    }

    static kestros::prefs::UserDefaults appDefaults() { return kestros::prefs::UserDefaults(kSRLStrideloPreferencesDomain); }

    // Demonstration data on, with these values.
    static void showFakeData() {
        auto d = appDefaults();
        d.setBool(true, "showFakeData");
        d.setObject(kestros::plist::Value(61.5), "totalDuration");
        d.setObject(kestros::plist::Value(4321.0), "totalDistance");
        d.setObject(kestros::plist::Value(321.0), "totalActiveCalories");
        d.setObject(kestros::plist::Value(123.0), "totalBasalCalories");
        d.setObject(kestros::plist::Value(133.0), "currentHeartRate");
        d.setObject(kestros::plist::Value(0.3), "currentPace");
        SRLSessionActivityFakeDataManager::resetCachedSwitchesForTesting();
    }

    // Runs the main run loop (its timers, display links and the main queue) for d of the manual
    // clock, then every queue until idle.
    void runMainLoop(kestros::time::Duration d) {
        kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, d);
        drain();
    }

    size_t logCount(const std::string& text) { return logs().count(text); }

private:
    int previousMask_ = 0;
};

}  // namespace stridelo::accumulatortest
