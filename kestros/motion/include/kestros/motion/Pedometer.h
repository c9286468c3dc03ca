#pragma once

// The step-based pedometer: while updating, each reading of the motion feed (MotionFeed.h) that
// carries a pace, steps or distance reaches the handler, on the motion service's queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "kestros/base/Error.h"

namespace kestros::motion {

inline constexpr char kMotionErrorDomain[] = "com.quillon.motion.ErrorDomain";

struct PedometerData {
    double startDate = 0;                // the start date of the updates
    double endDate = 0;                  // the time of this reading
    int64_t numberOfSteps = 0;           // since the start date
    std::optional<double> distance;      // meters since the start date
    std::optional<double> currentPace;   // seconds per meter, when known
    std::optional<double> currentCadence;  // steps per second, when known
};

class Pedometer : public std::enable_shared_from_this<Pedometer> {
public:
    using Handler = std::function<void(const std::optional<PedometerData>& data, const std::optional<Error>& error)>;

    static std::shared_ptr<Pedometer> create();
    ~Pedometer();

    static bool isStepCountingAvailable() { return true; }
    static bool isPaceAvailable() { return true; }

    // Replaces earlier updates of this pedometer.
    void startPedometerUpdatesFromDate(double startDate, Handler handler);
    void stopPedometerUpdates();
    bool isUpdating() const;

    struct Impl;

private:
    Pedometer() = default;
    friend class SimulatedMotionFeed;
    mutable std::mutex mutex_;
    Handler handler_;
    double startDate_ = 0;
};

}  // namespace kestros::motion
