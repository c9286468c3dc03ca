#pragma once

// The goal set-up tests' fixture: a device root with the app's bundle (its real string table),
// English in "en_US", kilometres and kilocalories, the larger device, the manual clock, and a
// shortcut that lets time pass on the main run loop (the hold timer) and the queues (animation
// ends, main-queue hops).

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>

#include "Stridelo/App/tests/StrideloTestSupport.h"
#include "Stridelo/Session/SRLSessionActivityFakeDataManager.h"
#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/fitness/Units.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Screen.h"

namespace stridelo::goaltest {

class GoalConfigTest : public stridelo::testing::StrideloDeviceTest {
protected:
    void SetUp() override {
        StrideloDeviceTest::SetUp();
        useStrideloBundle();
        useEnglishUS();
        kestros::ui::Screen::main().setVariant(kestros::ui::DeviceVariant::Regular);
        kestros::fitness::UnitManager::shared().setDistanceUnit(kestros::fitness::DistanceType::WalkingRunning,
                                                               kestros::fitness::DistanceUnit::Kilometers);
        kestros::fitness::UnitManager::shared().setDistanceUnit(kestros::fitness::DistanceType::Cycling,
                                                               kestros::fitness::DistanceUnit::Kilometers);
        kestros::fitness::UnitManager::shared().setEnergyUnit(kestros::fitness::EnergyUnit::Kilocalories);
        SRLSmartGoalStore::setStoreDemoModeForTesting(false);
        previousMask_ = kestros::log::setlogmask(kestros::log::logUpTo(kestros::log::kDebug));
        drain();
    }
    void TearDown() override {
        kestros::log::setlogmask(previousMask_);
        SRLSmartGoalStore::setStoreDemoModeForTesting(false);
        kestros::ui::Screen::main().setVariant(kestros::ui::DeviceVariant::Regular);
        kestros::bundle::setPreferredLanguages({});
        StrideloDeviceTest::TearDown();
    }

    double now() const { return kestros::time::absoluteTime(); }

    // Lets seconds pass in 10 ms steps (finer than the shared 50 ms) on the main run loop (its
    // timers) and the queues.
    void runFor(double seconds) {
        using namespace std::chrono;
        const double end = now() + seconds;
        for (int i = 0; i < 100000 && now() < end - 1e-9; ++i) {
            const double step = std::min(0.01, end - now());
            const double before = now();
            kestros::runloop::RunLoop::main()->runInMode(
                kestros::runloop::kDefaultMode, duration_cast<kestros::time::Duration>(duration<double>(step)));
            drain();
            const double moved = now() - before;
            if (moved < step - 1e-9)
                advance(duration_cast<kestros::time::Duration>(duration<double>(step - moved)));
        }
        drain();
    }

    // Lines that contain text (the shared one counts exact lines).
    size_t logCount(const std::string& text) {
        size_t n = 0;
        for (const auto& m : logs().messages())
            if (m.find(text) != std::string::npos) ++n;
        return n;
    }

    int previousMask_ = 0;
};

}  // namespace stridelo::goaltest
