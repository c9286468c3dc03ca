/*
 * Gives the activity list tests a fixture that sets up a window, bundle, language and screen
 * variant for each test, along with builders for workouts and activity types and readers for
 * recorded trace points. Much of what it touches is shared by the whole process, so TearDown puts
 * those settings back even when a test did not change them. A derived fixture should release its
 * own controllers and then call ListTest::TearDown, which detaches the window's root before the
 * window goes.
 */
#pragma once

// The activity list's tests: the app's bundle from the source tree (its real string table),
// English in "en_US", the larger device unless a test picks the smaller, the manual clock, a
// window for the screens, and the health store's saved workouts.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Stridelo/App/tests/StrideloTestSupport.h"
#include "Stridelo/Setup/SRLActivityLastWorkoutCollectionViewCell.h"
#include "Stridelo/Setup/SRLActivityListTextSupport.h"
#include "kestros/fitness/TextFitting.h"
#include "kestros/fitness/Units.h"
#include "Stridelo/Setup/SRLActivityListViewController.h"
#include "Stridelo/Setup/SRLSmartGoalStore.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/health/HealthStore.h"
#include "kestros/health/HealthUnits.h"
#include "kestros/health/Quantity.h"
#include "kestros/health/Workout.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Settings.h"
#include "kestros/ui/StatusBarItem.h"
#include "kestros/ui/Window.h"

namespace stridelo::listtest {

using namespace std::chrono_literals;

// 2027-01-03 12:00 UTC, in seconds since 2001.
inline constexpr double kNoonYesterday = 820670400.0;

class ListTest : public stridelo::testing::StrideloDeviceTest {
protected:
    void SetUp() override {
        StrideloDeviceTest::SetUp();
        useStrideloBundle();
        useEnglishUS();
        kestros::ui::Screen::main().setVariant(kestros::ui::DeviceVariant::Regular);
        kestros::ui::VUKApplicationStatusBar::shared().resetForTesting();
        window = kestros::ui::Window::create();
        window->makeKeyAndVisible();
        // Cleared last, so that trace points recorded while the window was being set up do not
        // count towards a test's own.
        kestros::metrics::recorder().clear();
    }
    void TearDown() override {
        // The root controller is detached before the window is released, and the drain then runs
        // queued work while the test's language and screen settings still hold. The check allows
        // for a test that has already dropped the window.
        if (window) window->setRootViewController(nullptr);
        window.reset();
        drain();
        kestros::fitness::setLanguageNeedsExtendedLineSpacingForTesting(std::nullopt);
        SRLSmartGoalStore::setStoreDemoModeForTesting(false);
        kestros::ui::Settings::setAnimationDragCoefficient(1);
        kestros::ui::Screen::main().setVariant(kestros::ui::DeviceVariant::Regular);
        kestros::ui::VUKApplicationStatusBar::shared().resetForTesting();
        kestros::bundle::setPreferredLanguages({});
        StrideloDeviceTest::TearDown();
    }

    // Workouts differ just in the arguments given here: the length is fixed at 1800 seconds, or 30
    // minutes, and the energy at 320 kilocalories. The indoor flag has no parameter of its own in
    // the workout and travels in the metadata.
    static std::shared_ptr<kestros::health::Workout> makeWorkout(uint64_t activityType, bool indoor, double meters,
                                                                double start = kNoonYesterday) {
        auto metadata = kestros::plist::Value::dictionary(
            {{kestros::health::kMetadataKeyIndoorWorkout, kestros::plist::Value(indoor)}});
        return kestros::health::Workout::workoutWithActivityType(
            activityType, start, start + 1800, {},
            kestros::health::Quantity::quantityWithUnit(kestros::health::kUnitKilocalorie, 320),
            kestros::health::Quantity::quantityWithUnit(kestros::health::kUnitMeter, meters), metadata);
    }
    void saveWorkout(const std::shared_ptr<kestros::health::Workout>& workout) {
        // The result of the save is ignored, so a failure would show up only in what the test
        // checks afterwards. The drain lets queued work run before the caller goes on.
        healthStore->saveObject(workout, [](bool, const std::optional<kestros::Error>&) {});
        drain();
    }

    static SRLSessionActivityTypePtr type(uint32_t identifier, bool indoor = false) {
        return SRLSessionActivityType::activityTypeWithVXWorkoutActivityTypeIdentifier(identifier, indoor);
    }
    // The order is fixed as walking, running, cycling, so tests can refer to positions.
    static std::vector<SRLSessionActivityTypePtr> threeTypes() {
        return {type(kSRLActivityTypeWalking), type(kSRLActivityTypeRunning), type(kSRLActivityTypeCycling)};
    }

    // The trace point codes since the last clear, in order.
    static std::vector<uint32_t> traceCodes() {
        std::vector<uint32_t> out;
        for (const auto& r : kestros::metrics::recorder().ofKind(kestros::metrics::Kind::TracePoint))
            out.push_back(r.metricId);
        return out;
    }
    static size_t traceCount(uint32_t code) {
        size_t n = 0;
        // The comparison adds 1 for a match and 0 otherwise: with codes 7, 9, 7, asking for 7
        // gives 2.
        for (auto c : traceCodes()) n += c == code;
        return n;
    }

    // The test framework builds a new fixture object for each test, so each test also starts with
    // its own store object.
    std::shared_ptr<kestros::health::HealthStore> healthStore = kestros::health::HealthStore::create();
    kestros::ui::WindowPtr window;
};

}  // namespace stridelo::listtest
