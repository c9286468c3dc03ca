#pragma once

// The wearer's motion activity as the device's motion processor classifies it (walking, driving,
// ...), with how sure it is. Records come from the simulated back end (SimulatedMotion), which the
// device simulator and tests feed; a manager's handler runs on the motion service's own queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace kestros::motion {

struct MotionActivity {
    int64_t type = 0;        // 0 unknown, 1 frozen, 2 static, 3 moving, 4 walking, 5 driving, ...
    int64_t confidence = 0;  // 0 low, 1 medium, 2 high
    double timestamp = 0;    // absolute time (platform clock)
};

class MotionActivityManager : public std::enable_shared_from_this<MotionActivityManager> {
public:
    using Handler = std::function<void(const MotionActivity&)>;
    static std::shared_ptr<MotionActivityManager> create();
    ~MotionActivityManager();

    // Every record from now on goes to the handler; none stops the delivery.
    void setActivityHandler(Handler handler);
    bool hasActivityHandler() const;

    struct Impl;

private:
    MotionActivityManager() = default;
    friend class SimulatedMotion;
    mutable std::mutex mutex_;
    Handler handler_;
};

class SimulatedMotion {
public:
    static SimulatedMotion& shared();
    // A record for every manager with a handler; a zero time stamp is stamped with the platform clock.
    void deliverActivity(MotionActivity activity);
    size_t managersWithHandlers() const;

    struct Impl;

private:
    friend class MotionActivityManager;
    SimulatedMotion();
    Impl* impl_;
};

}  // namespace kestros::motion
