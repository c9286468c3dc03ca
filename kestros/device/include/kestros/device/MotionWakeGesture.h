#pragma once

// The motion coprocessor's wake-gesture service: it watches the wrist and reports when the
// wearer raises it (a wake gesture is detected) and lowers it again (the gesture is cancelled),
// and a tap on the case while the device lies in night-stand mode. There is no coprocessor on
// this machine, so the reports are simulated: the device simulator (kestrosctl motion ...) and
// tests report them, and every program under the same device root that asked for updates hears
// them. The last report lives in the named-notification broker's state of
// kMotionWakeGestureNotification.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "kestros/dispatch/Queue.h"

namespace kestros::device {

inline constexpr char kMotionWakeGestureNotification[] = "com.quillon.kestros.device.wake-gesture";

// The gesture states the service delivers.
enum WakeGestureState : int64_t {
    kWakeGestureStateUnknown = 0,
    kWakeGestureStateDetected = 1,   // the wrist was raised
    kWakeGestureStateCancelled = 2,  // the wrist was lowered
};

// One report as the broker keeps it: 0 none yet; else bit 0 set, bits 1-2 the event (a gesture
// state, or kMotionEventExternalTap), the bits above count the reports so that the same report
// twice is two events.
inline constexpr uint32_t kMotionEventExternalTap = 3;
struct MotionReport {
    bool hasEvent = false;
    uint32_t event = 0;
    uint64_t serial = 0;

    static MotionReport fromState(uint64_t state);
    uint64_t state() const;
};

// Reports an event to every program under the device root (false when the broker cannot be
// reached or the event is not one the coprocessor makes).
bool reportMotionEvent(uint32_t event);
inline bool reportWakeGesture(WakeGestureState state) { return reportMotionEvent(uint32_t(state)); }
// The last report, if any.
std::optional<MotionReport> lastMotionReport();

class WakeGestureManager;

// Told on the service's own queue.
class WakeGestureDelegate {
public:
    virtual ~WakeGestureDelegate() = default;
    virtual void wakeGestureManagerDidUpdateWakeGesture(WakeGestureManager& manager, int64_t state) = 0;
    // A tap on the case; only while night-stand mode is on.
    virtual void wakeGestureManagerDidReceiveExternalTap(WakeGestureManager&) {}
};

// The process's one connection to the service.
class WakeGestureManager : public std::enable_shared_from_this<WakeGestureManager> {
public:
    static std::shared_ptr<WakeGestureManager> sharedManager();

    void setDelegate(std::weak_ptr<WakeGestureDelegate> delegate);
    // Reports reach the delegate only between a start and the next stop.
    void startWakeGestureUpdates();
    void stopWakeGestureUpdates();
    bool isUpdating() const;

    // Which side the crown is on (true = right) and which arm wears the device (true = right):
    // the coprocessor reads the raise differently for each.
    void setCrownOrientationRight(bool right);
    bool crownOrientationRight() const;
    void setWristOrientationRight(bool right);
    bool wristOrientationRight() const;

    // Night-stand mode: the device lies on its side on the charger; taps on the case count.
    void setNightStandModeEnabled(bool enabled);
    bool nightStandModeEnabled() const;
    // Night-stand mode as a client asks it, with the configuration of the docking accessory
    // attached; false when the service refused (nothing changes then).
    bool setNightStandMode(bool enabled, int64_t configuration);
    int64_t nightStandConfiguration() const;
    // Requests so far, refused ones included.
    uint64_t nightStandRequests() const;
    void setRefusesNightStandRequestsForTests(bool refuses);

    // The queue the delegate is told on.
    dispatch::QueuePtr queue() const { return queue_; }

    ~WakeGestureManager();
    WakeGestureManager();

private:
    void deliver(const MotionReport& report);

    mutable std::mutex m_;
    dispatch::QueuePtr queue_;
    std::weak_ptr<WakeGestureDelegate> delegate_;
    int token_ = -1;
    bool crownRight_ = true;
    bool wristRight_ = false;
    bool nightStand_ = false;
    int64_t nightStandConfiguration_ = 0;
    uint64_t nightStandRequests_ = 0;
    bool refusesNightStand_ = false;
};

}  // namespace kestros::device
