/*
 * Turns the callbacks of a live workout into short strings that a test can compare as a list, and
 * supplies the fixture that produces them. A test installs a script in the shared service, begins
 * and activates a workout, then advances the clock and takes the recorded calls. The fixture and
 * its recorder share one start time, so state changes read as seconds from the start.
 */
#pragma once

// What the health tests share: a delegate that writes down what the live workout reports, and a
// fixture that begins and activates a workout over a script given as JSON text.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/health/HealthService.h"
#include "kestros/health/HealthStore.h"
#include "kestros/testing/DeviceTest.h"
#include "kestros/time/Clock.h"

namespace kestros::health::testing {

// "distance 190", "active 14.5", "basal 1", "state 2 @600" (seconds after start), "error <domain> 8".
class RecordingDelegate final : public ActiveWorkoutDelegate {
public:
    explicit RecordingDelegate(double start) : start_(start) {}
    void activeWorkoutDidUpdateTotalDistance(const ActiveWorkoutPtr&, const QuantityPtr& q) override {
        // A quantity that does not convert to metres is recorded as -1, which shows up as a
        // mismatch in the list. The format drops trailing zeros, so 190.0 reads "190".
        calls.push_back(fmt::format("distance {:g}", q->doubleValueForUnit(kUnitMeter).value_or(-1)));
    }
    void activeWorkoutDidUpdateTotalActiveEnergyBurned(const ActiveWorkoutPtr&, const QuantityPtr& q) override {
        calls.push_back(fmt::format("active {:g}", q->doubleValueForUnit(kUnitKilocalorie).value_or(-1)));
    }
    void activeWorkoutDidUpdateTotalBasalEnergyBurned(const ActiveWorkoutPtr&, const QuantityPtr& q) override {
        calls.push_back(fmt::format("basal {:g}", q->doubleValueForUnit(kUnitKilocalorie).value_or(-1)));
    }
    void activeWorkoutDidUpdateState(const ActiveWorkoutPtr&, int64_t state, double date) override {
        // With a start of 1000, state 2 dated 1600 is recorded as "state 2 @600".
        calls.push_back(fmt::format("state {} @{:g}", state, date - start_));
    }
    void activeWorkoutDidEncounterError(const ActiveWorkoutPtr&, const Error& e) override {
        calls.push_back(fmt::format("error {} {}", e.domain(), e.code()));
    }
    // Empties the list as it returns it, so each take covers just the calls since the one before.
    std::vector<std::string> take() { return std::exchange(calls, {}); }
    std::vector<std::string> calls;

private:
    double start_;
};

// The base is spelled out in full because a bare testing:: here would find this header's own
// namespace.
class LiveWorkoutTest : public kestros::testing::DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        // Read after the base set-up, and before the recorder is made from it.
        start = time::absoluteTime();
        delegate = std::make_shared<RecordingDelegate>(start);
    }

    void useScript(std::string_view json) {
        auto script = parseWorkoutScript(json);
        // A fatal failure leaves this helper but not the test that called it.
        ASSERT_TRUE(script) << script.error().localizedDescription();
        HealthService::shared().setWorkoutScript(*script);
    }

    // Begins (activity type 37, outdoor run) and activates; the delegate is set before activation.
    ActiveWorkoutPtr beginAndActivate(uint64_t activityType = kWorkoutActivityTypeRunning) {
        ActiveWorkoutPtr workout;
        std::optional<Error> error;
        store._beginWorkoutWithActivityType(activityType, start, kWorkoutGoalTypeDistance,
                                                         Quantity::quantityWithUnit(kUnitMeter, 5000), {}, true,
                                                         [&](const ActiveWorkoutPtr& w, const std::optional<Error>& e) {
                                                             workout = w;
                                                             error = e;
                                                         });
        // The completion writes to locals by reference, so the queue is drained before they are
        // read.
        drain();
        // ASSERT cannot be used in a function that returns a value, so a failed begin is recorded
        // here and handed to the caller as null.
        EXPECT_TRUE(workout) << (error ? error->description() : "no answer");
        if (!workout) return nullptr;
        workout->setDelegate(delegate);
        bool activated = false;
        workout->activateWorkoutWithCompletion([&](bool ok, const std::optional<Error>&) { activated = ok; });
        drain();
        EXPECT_TRUE(activated);
        return workout;
    }

    // Takes fractions such as 0.5; whatever is finer than the clock's own tick is cut off.
    void advanceSeconds(double s) { advance(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(s))); }

    double start = 0;
    HealthStore store;
    std::shared_ptr<RecordingDelegate> delegate;
};

}  // namespace kestros::health::testing
