#pragma once

// What the app's test fixtures share: a device test with the app's bundle, a way to let time pass
// on the main run loop and the queues, log counting, and the 30-minute run the health service is
// fed with.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "Stridelo/App/tests/StrideloTestBundle.h"
#include "Stridelo/Session/SRLSessionActivityGoal.h"
#include "Stridelo/Setup/SRLSessionActivityType.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/health/HealthService.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace stridelo::testing {

// A 30-minute outdoor run: every minute 170 m, 12 kcal active, 1.5 kcal basal and a heart rate
// rising from 120.
inline kestros::health::WorkoutScript thirtyMinuteRunScript() {
    kestros::health::WorkoutScript script;
    for (int minute = 1; minute <= 30; ++minute) {
        kestros::health::WorkoutScriptStep step;
        step.at = minute * 60.0;
        step.distance = minute * 170.0;
        step.activeEnergy = minute * 12.0;
        step.basalEnergy = minute * 1.5;
        step.heartRates = {120.0 + minute};
        script.timeline.push_back(step);
    }
    return script;
}

inline std::shared_ptr<SRLSessionActivityType> outdoorRunType() {
    return SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(kSRLActivityTypeRunning, false);
}

inline std::shared_ptr<SRLSessionActivityGoal> openGoal() {
    return SRLSessionActivityGoal::goalWithGoalTypeIdentifier(SRLSessionGoalTypeOpen, nullptr);
}

class StrideloDeviceTest : public kestros::testing::DeviceTest {
protected:
    // Lays the app's bundle out in the device root and makes it the main bundle.
    void useStrideloBundle() { setEnvironment("KESTROS_BUNDLE_PATH", layOutStrideloBundle(root()).string()); }

    // English texts and the "en_US" locale's formats; the fixture's TearDown puts the languages back.
    void useEnglishUS() {
        kestros::bundle::setPreferredLanguages({"en"});
        ASSERT_TRUE(kestros::prefs::setAppValue("QuillonLocale", kestros::plist::Value(std::string("en_US")),
                                                kestros::prefs::kAnyApplication));
    }

    // Lets seconds pass in 50 ms steps on the main run loop (its timers) and the queues (the
    // animations' ends and the delayed blocks).
    void runFor(double seconds) {
        using namespace std::chrono;
        const auto step = duration_cast<kestros::time::Duration>(milliseconds(50));
        for (double passed = 0; passed < seconds - 1e-9; passed += 0.05) {
            const double before = kestros::time::absoluteTime();
            kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, step);
            drain();
            const double moved = kestros::time::absoluteTime() - before;
            if (moved < 0.05 - 1e-9)
                advance(duration_cast<kestros::time::Duration>(duration<double>(0.05 - moved)));
        }
        drain();
    }

    // How many captured log lines read exactly so.
    size_t logCount(const std::string& line) {
        size_t n = 0;
        for (const auto& m : logs().messages())
            if (m == line) ++n;
        return n;
    }
};

}  // namespace stridelo::testing
