#pragma once

// The HID event system's services as a client finds them: matched by primary usage page and
// usage, or by any of a service's usage pairs, each with fixed properties ("Placement",
// "DeviceUsagePairs") and properties the client may set (a sensor's power, for instance). The
// device's services are simulated in process: the default device has its sensors, and tests take
// them away or make the event system unavailable. Every property write is kept, so that tests and
// the device simulator read what the sensors were told.
//
// The screen-cover ("large body contact") sensor and the on-wrist sensor are default services.
// Their readings come from the device simulator (kestros/device/ScreenCover.h,
// kestros/device/WristProximity.h) and reach every scheduled client that matches them as
// proximity events:
//   {"EventType": "Proximity", "DetectionMask": 1 covered or worn | 0 not, "SenderID": the
//    service's registry identifier, "Timestamp": ticks of the report}

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::dispatch {
class Queue;
}

namespace kestros::device {

inline constexpr int32_t kHIDPageVendorVesmo = 0xFF0B;
// The screen-cover sensor: usage pair (digitizer page 13, usage 12), no placement.
inline constexpr int32_t kHIDPageDigitizer = 13;
inline constexpr int32_t kHIDUsageScreenCover = 12;
inline constexpr uint64_t kScreenCoverServiceRegistryID = 0x100000C0C;
// The on-wrist sensor: primary usage (vendor page 0xFF00, usage 8), placement 2. Absent while the
// wrist proximity service is (kestros/device/WristProximity.h).
inline constexpr int32_t kHIDPageVendorSensors = 0xFF00;
inline constexpr int32_t kHIDUsageWristProximity = 8;
inline constexpr int64_t kHIDPlacementOnWrist = 2;
inline constexpr uint64_t kWristProximityServiceRegistryID = 0x100000A08;

// A sensor whose reading lives in the broker state of notification (kestros/device/SensorReading.h).
struct HIDSensorSource {
    const char* notification = nullptr;
    // The reading before anybody reported one; none: no event until then.
    std::optional<bool> beforeFirstReport;
    // Whether the sensor is there at all; null: always.
    bool (*available)() = nullptr;
};

class HIDService {
public:
    // properties: the service's own (for instance "Placement" and "DeviceUsagePairs", an array of
    // {"DeviceUsagePage": n, "DeviceUsage": n}); a service without usage pairs has its primary one.
    HIDService(std::string name, int32_t usagePage, int32_t usage, plist::Value properties = plist::Value::dictionary({}),
               uint64_t registryID = 0, std::optional<HIDSensorSource> sensor = std::nullopt)
        : name_(std::move(name)), usagePage_(usagePage), usage_(usage), properties_(std::move(properties)),
          registryID_(registryID), sensor_(std::move(sensor)) {}
    const std::string& name() const { return name_; }
    int32_t primaryUsagePage() const { return usagePage_; }
    int32_t primaryUsage() const { return usage_; }
    uint64_t registryID() const { return registryID_; }
    std::vector<std::pair<int64_t, int64_t>> usagePairs() const;

    bool setProperty(const std::string& key, const plist::Value& value);
    // The last value written under key, else the service's own.
    std::optional<plist::Value> property(const std::string& key) const;
    // Every value written under key, oldest first.
    std::vector<plist::Value> propertyWrites(const std::string& key) const;

    // The service's current event: a sensor's reading now as a proximity event, else the last
    // event handed out for it; none when it has none (or the sensor is not there).
    std::optional<plist::Value> copyEvent() const;
    // Sets what copyEvent() answers, delivering nothing (a built-in service made with a reading).
    void setCurrentEvent(plist::Value event);
    const std::optional<HIDSensorSource>& sensor() const { return sensor_; }
    // A proximity event of this service with the detection mask.
    plist::Value proximityEvent(uint32_t mask) const;

private:
    friend void deliverHIDEvent(const std::shared_ptr<HIDService>&, const plist::Value&);
    std::string name_;
    int32_t usagePage_;
    int32_t usage_;
    plist::Value properties_;
    uint64_t registryID_;
    std::optional<HIDSensorSource> sensor_;
    mutable std::mutex m_;
    std::map<std::string, std::vector<plist::Value>> writes_;
    std::optional<plist::Value> lastEvent_;
};
using HIDServicePtr = std::shared_ptr<HIDService>;

class HIDEventSystemClient : public std::enable_shared_from_this<HIDEventSystemClient> {
public:
    using EventCallback = std::function<void(const plist::Value& event, const HIDServicePtr& sender)>;
    using DeviceMatchingCallback = std::function<void(const HIDServicePtr& service)>;
    // Sees each event of the matched services before the system does; true (handled) keeps the
    // event from the system and from every client's event callback.
    using EventFilterCallback = std::function<bool(const plist::Value& event, const HIDServicePtr& sender)>;

    // None when the event system cannot be opened.
    static std::shared_ptr<HIDEventSystemClient> create();
    ~HIDEventSystemClient();
    // {"PrimaryUsagePage": n, "PrimaryUsage": n} and/or {"DeviceUsagePage": n, "DeviceUsage": n}
    // (any of the service's usage pairs), every key optional; an empty dictionary matches all. An
    // array of such dictionaries matches a service that any of them matches (an empty array none).
    void setMatching(const plist::Value& matching);
    bool matches(const HIDService& service) const;
    std::vector<HIDServicePtr> copyServices() const;
    // The events of the matched services, and services that appear after scheduling.
    void registerEventCallback(EventCallback callback);
    void registerDeviceMatchingCallback(DeviceMatchingCallback callback);
    // One filter per client; a later registration replaces it, unregistering removes it.
    void registerEventFilterCallback(EventFilterCallback callback);
    void unregisterEventFilterCallback();
    bool hasEventFilter() const;
    // Events, matches and the filter are delivered on this queue instead of the main queue
    // (from the moment it is scheduled until it is cancelled or destroyed).
    void scheduleWithDispatchQueue(std::shared_ptr<dispatch::Queue> queue);
    // Events and matches are delivered on the main queue (the run loop of the main thread, the
    // only one that schedules clients) until the client is cancelled or destroyed.
    void scheduleWithRunLoop();
    void cancel();
    bool isScheduled() const { return scheduled_; }

    HIDEventSystemClient() = default;

private:
    friend void deliverHIDEvent(const HIDServicePtr&, const plist::Value&);
    friend void addHIDServiceForTests(HIDServicePtr);
    friend bool injectHIDEvent(const HIDServicePtr&, const plist::Value&);
    std::shared_ptr<dispatch::Queue> deliveryQueue() const;
    plist::Value matching_ = plist::Value::dictionary({});
    // Read by injecting threads while the owner cancels.
    std::atomic<bool> scheduled_{false};
    mutable std::mutex filterMutex_;
    EventFilterCallback filterCallback_;
    std::shared_ptr<dispatch::Queue> queue_;
    EventCallback eventCallback_;
    DeviceMatchingCallback matchingCallback_;
    std::vector<std::shared_ptr<void>> sensorObservations_;
};

// The simulated device's services (the same objects for every client of the process); a sensor
// that is not there is left out.
std::vector<HIDServicePtr> hidServices();
// Tests: replace the device's services (kept until the singleton reset), and make the event
// system fail to open.
void setHIDServicesForTests(std::vector<HIDServicePtr> services);
void setHIDEventSystemAvailableForTests(bool available);
// A service that appears now (a sensor attached late): scheduled clients that match it are told.
void addHIDServiceForTests(HIDServicePtr service);
// Hands an event of service to every scheduled client that matches it (on the main queue).
void deliverHIDEvent(const HIDServicePtr& service, const plist::Value& event);

// An event as the device's hardware reports it: first the event filters of the scheduled clients
// that match the service, in the order they were scheduled, each on its client's queue (this call
// waits for each answer); the first that answers handled keeps the event from everybody else.
// Otherwise the event goes to the clients' event callbacks (deliverHIDEvent) and reaches the
// system (HIDKeyboardEvents.h: the system's observers and the test record). Returns whether a
// filter handled it. Must not be called from a queue a filtering client is scheduled on.
bool injectHIDEvent(const HIDServicePtr& service, const plist::Value& event);

// The system's side of injected events: what no filter handled. Observers run on the injecting
// thread; tests read the record (the latest kHIDEventsReachedSystemKept events, kept until the
// singleton reset or a clear).
using HIDSystemEventObserver = std::function<void(const plist::Value& event, const HIDServicePtr& sender)>;
uint64_t addHIDSystemEventObserver(HIDSystemEventObserver observer);
void removeHIDSystemEventObserver(uint64_t id);
inline constexpr size_t kHIDEventsReachedSystemKept = 256;
std::vector<plist::Value> hidEventsReachedSystemForTests();
void clearHIDEventsReachedSystemForTests();

}  // namespace kestros::device
