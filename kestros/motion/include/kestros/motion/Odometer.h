#pragma once

// The GPS-backed odometer: while updating for an activity, each reading of the motion feed
// (MotionFeed.h) that carries a speed or distance reaches the handler, and each change of GPS
// availability reaches the delegate; both on the motion service's queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "kestros/base/Error.h"

namespace kestros::motion {

// Activity codes of odometer updates.
inline constexpr int64_t kOdometerActivityWalking = 1;
inline constexpr int64_t kOdometerActivityCycling = 2;
inline constexpr int64_t kOdometerActivityRunning = 3;

struct OdometerData {
    double startDate = 0;           // when the updates started
    double endDate = 0;             // the time of this reading
    std::optional<double> speed;    // meters per second, when known
    std::optional<double> distance; // meters since the start, when known
};

class Odometer;

class OdometerDelegate {
public:
    virtual ~OdometerDelegate() = default;
    virtual void odometerDidUpdateGpsAvailability(const std::shared_ptr<Odometer>& odometer, bool available) = 0;
};

class Odometer : public std::enable_shared_from_this<Odometer> {
public:
    using Handler = std::function<void(const std::optional<OdometerData>& data, const std::optional<Error>& error)>;

    static std::shared_ptr<Odometer> create();
    ~Odometer();

    static bool isOdometerAvailable() { return true; }

    // Replaces earlier updates of this odometer.
    void startOdometerUpdatesForActivity(int64_t activity, Handler handler);
    void stopOdometerUpdates();
    bool isUpdating() const;
    int64_t activity() const;

    void setDelegate(std::weak_ptr<OdometerDelegate> delegate);
    std::shared_ptr<OdometerDelegate> delegate() const;

    struct Impl;

private:
    Odometer() = default;
    friend class SimulatedMotionFeed;
    mutable std::mutex mutex_;
    Handler handler_;
    int64_t activity_ = 0;
    double startDate_ = 0;
    std::weak_ptr<OdometerDelegate> delegate_;
};

}  // namespace kestros::motion
