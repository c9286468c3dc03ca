#pragma once

// The motion manager's accelerometer: samples of acceleration (x, y, z in g) at a set interval,
// handed to a queue the client gives. There is no sensor here: the simulator (or a test) feeds
// samples, and every manager that is updating gets each one on its queue. A delivery without a
// sample (the sensor went away) carries no data.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kestros/dispatch/Queue.h"

namespace kestros::motion {

struct Acceleration {
    double x = 0, y = 0, z = 0;
};

class MotionManager : public std::enable_shared_from_this<MotionManager> {
public:
    using AccelerometerHandler = std::function<void(std::optional<Acceleration>)>;

    static std::shared_ptr<MotionManager> create();
    ~MotionManager();

    bool isAccelerometerAvailable() const { return true; }
    void setAccelerometerUpdateInterval(double seconds);
    double accelerometerUpdateInterval() const;
    void startAccelerometerUpdatesToQueue(dispatch::QueuePtr queue, AccelerometerHandler handler);
    void stopAccelerometerUpdates();
    bool isAccelerometerActive() const;

    struct Impl;

private:
    MotionManager();
    std::shared_ptr<Impl> impl_;
};

class SimulatedAccelerometer {
public:
    // One sample (or, with none, a delivery without data) to every manager that is updating.
    static void deliver(std::optional<Acceleration> sample);
    // How many managers are updating now.
    static size_t activeManagers();
};

}  // namespace kestros::motion
