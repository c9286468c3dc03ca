#pragma once

// The step-based pedometer and the GPS-backed odometer of the motion services (Pedometer.h,
// Odometer.h) take their readings from this feed, which stands in for the motion processor: a
// timeline of readings (pace, speed, GPS availability) at offsets from a start date, played on
// timers of the platform clock (the manual clock in tests), or single readings delivered at once.
// The health service plays the motion section of its workout script here while a live workout
// runs. Deliveries run on the motion service's queue.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kestros::motion {

// One reading of the timeline. Absent fields are not part of the reading.
struct MotionFeedStep {
    double at = 0;                      // seconds after the timeline's start date
    std::optional<double> pace{};       // seconds per meter (pedometer)
    std::optional<double> speed{};      // meters per second (odometer)
    std::optional<bool> gpsAvailable{}; // the odometer's GPS availability changed
    std::optional<int64_t> steps{};     // cumulative steps (pedometer)
    std::optional<double> distance{};   // cumulative meters (pedometer and odometer)
    // A reading that failed: the pedometer's or odometer's handler gets an error and no value.
    std::optional<int64_t> errorCode{};
};

struct PedometerReading;
struct OdometerReading;

class SimulatedMotionFeed {
public:
    static SimulatedMotionFeed& shared();

    // Plays the steps (sorted by offset) from startDate (absolute time): a step whose time has
    // come is delivered at once, later ones when the clock gets there. Replaces a timeline that
    // plays.
    void playTimeline(std::vector<MotionFeedStep> steps, double startDate);
    void stopTimeline();
    bool isPlaying() const;

    // One reading now, to every pedometer or odometer that is updating.
    void deliver(const MotionFeedStep& step);

    struct Impl;

private:
    friend class Pedometer;
    friend class Odometer;
    SimulatedMotionFeed();
    Impl* impl_;
};

}  // namespace kestros::motion
