#pragma once

// The shared HID event client of the interactive screens: a caller names the kinds of HID event it
// wants (accelerometer, gyro, touch screen, digital crown), sets itself as the delegate and gets
// every matching raw event on the monitor's serial queue "com.quillon.Diagnostics.hideventmonitor"
// until it stops the monitor. The events still reach the rest of the system (the monitor only
// looks). A second start while monitoring is refused and leaves the running delivery as it is.
// stopMonitoring() and serviceClientSetPropertyValue() from a delegate (the monitor's own queue)
// run in place; a start from there is refused (a stop on another thread may be waiting for it).

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kestros/device/HIDEventSystem.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace diagnostics {

enum DAHIDEventKind : int64_t {
    DAHIDEventAccelerometer = 0,
    DAHIDEventGyro = 1,
    DAHIDEventTouchScreen = 2,
    DAHIDEventDigitalCrown = 3,
};

inline constexpr const char* kDAHIDEventMonitorQueueLabel = "com.quillon.Diagnostics.hideventmonitor";

class DAHIDEventMonitorDelegate {
public:
    virtual ~DAHIDEventMonitorDelegate() = default;
    // On the monitor's queue; the event is only valid for the call.
    virtual void handleHIDEvent(const kestros::plist::Value& event) = 0;
};

class DAHIDEventMonitor {
public:
    // One entry of the kind table.
    struct HIDEventEntry {
        int32_t usagePage;
        int32_t usage;
        bool needServiceClient;
        // While monitoring, for the kinds that need one (owned by the HID client).
        std::weak_ptr<kestros::device::HIDService> serviceClient;
    };

    static DAHIDEventMonitor& sharedInstance();

    void setDelegate(std::weak_ptr<DAHIDEventMonitorDelegate> delegate);
    std::shared_ptr<DAHIDEventMonitorDelegate> delegate() const;

    // NO when already monitoring, when the event system cannot be opened, for a kind outside the
    // table, or when a kind's sensor service is missing.
    bool startMonitoringWithHIDEvents(const std::set<int64_t>& kinds);
    // Safe when idle.
    void stopMonitoring();
    // While monitoring: sets a property on the service of one kind, on the monitor's queue.
    bool serviceClientSetPropertyValue(const kestros::plist::Value& value, const std::string& key, int64_t kind);

    bool systemClientSetupWithHIDEvents(const std::set<int64_t>& kinds);
    bool findServiceClientForHIDEvent(int64_t kind);
    void cleanUpSystemClient();

    bool isMonitoring() const;
    // The kind table ({"usagePage", "usage", "needServiceClient"} per kind, plus
    // "HIDServiceClient": the service's name while one is held).
    kestros::plist::Value HIDEvents() const;
    std::shared_ptr<kestros::dispatch::Queue> HIDEventQueue() const;

    DAHIDEventMonitor();
    ~DAHIDEventMonitor();

private:
    bool deliver(const kestros::plist::Value& event, const kestros::device::HIDServicePtr& sender);

    // Held for the whole of a start or a stop (never by a delivery): they cannot interleave.
    std::mutex transitionMutex_;
    mutable std::mutex mutex_;
    bool currentlyMonitoring_ = false;
    std::weak_ptr<DAHIDEventMonitorDelegate> delegate_;
    std::shared_ptr<kestros::device::HIDEventSystemClient> HIDSystemClient_;
    std::shared_ptr<kestros::dispatch::Queue> mHIDEventQueue_;
    std::vector<HIDEventEntry> HIDEvents_;
    // The sensor streams this start turned on (released on stop).
    std::vector<std::shared_ptr<void>> sensorStreams_;
};

}  // namespace diagnostics
