#pragma once

// The device's motion and light sensors as HID services of the vendor sensor page (0xFF00):
// accelerometer (usage 3), gyro (9), compass (10) and ambient light (4). A sensor reports at the
// interval a client last wrote to its service's "ReportInterval" (microseconds; 250 ms when
// nobody did), to clients that take their events on a run loop (HIDRunLoopSchedule): the
// sensor's reports are timers of that loop, so a thread that runs its loop for a while gets the
// reports of that while, also under the manual clock. A client on a dispatch queue turns a
// sensor's stream on (startHIDSensorStream): its reports then go through the event system as the
// hardware's do, to every matching scheduled client, event filters first.
//
// A sensor event: {"EventType": "Sensor", "Type": t, "Timestamp": host ticks,
//                  "Fields": {"<t × 65536 + n>": value, ...}}
// with the field numbers of HIDKeyboardEvents.h (the event type times 65536 plus the index).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kestros/device/HIDEventSystem.h"
#include "kestros/plist/Value.h"
#include "kestros/runloop/RunLoop.h"

namespace kestros::device {

inline constexpr int32_t kHIDUsageAccelerometer = 3;
inline constexpr int32_t kHIDUsageAmbientLight = 4;
inline constexpr int32_t kHIDUsageGyro = 9;
inline constexpr int32_t kHIDUsageCompass = 10;

inline constexpr int64_t kHIDEventTypeAmbientLight = 12;
inline constexpr int64_t kHIDEventTypeAccelerometer = 13;
inline constexpr int64_t kHIDEventTypeGyro = 20;
inline constexpr int64_t kHIDEventTypeCompass = 21;

inline constexpr char kHIDSensorReportIntervalKey[] = "ReportInterval";
inline constexpr int64_t kHIDSensorDefaultReportInterval = 250000;

// Report number sequence (0, 1, ... for one scheduled client) at ticks; none: the sensor stays
// silent this time.
using HIDSensorReports = std::function<std::optional<plist::Value>(uint64_t sequence, uint64_t ticks)>;

// A sensor event of type with the floating-point fields 0.. values, plus integer fields by index.
plist::Value hidSensorEvent(int64_t type, uint64_t ticks, const std::vector<double>& values,
                            const std::vector<std::pair<uint32_t, int64_t>>& integerFields = {});
// A field as a number (integer fields too); none when the event lacks it.
std::optional<double> hidEventFloatValue(const plist::Value& event, uint32_t field);
// The event's "Timestamp" in host ticks; none when it has none.
std::optional<uint64_t> hidEventTimestamp(const plist::Value& event);

// A sensor service of the vendor sensor page whose reports come from reports (a silent sensor:
// reports that answer none).
HIDServicePtr makeHIDSensorService(std::string name, int32_t usage, HIDSensorReports reports,
                                   plist::Value properties = plist::Value::dictionary({}), uint64_t registryID = 0);
// The reports of a service made by makeHIDSensorService; empty for any other service.
HIDSensorReports hidSensorReports(const HIDService& service);
// Plausible readings of the sensor of usage (a wrist at rest in room light).
HIDSensorReports defaultHIDSensorReports(int32_t usage);
// The device's four sensors with their default readings (new objects each call; the event
// system's default services hold one set).
std::vector<HIDServicePtr> hidSensorServices();

// Reports of service through the event system (injectHIDEvent) at its report interval, from a
// queue of the stream's own, until the returned object is released; none for a service that is
// no sensor of this file.
std::shared_ptr<void> startHIDSensorStream(const HIDServicePtr& service);

// The digital crown turned by revolutions (negative: the other way), as its HID service
// (0xFF0B/1, "vesmo") reports it: {"EventType": "Vendor", "Type": 1, "Delta": revolutions,
// "Timestamp": ticks}. Injected through the event system (event filters first); false when the
// device has no crown service. Never from a queue a filtering client is scheduled on.
plist::Value crownRotationEvent(double revolutions, uint64_t ticks);
bool injectCrownRotation(double revolutions);

// A client whose events are delivered on a run loop in one mode, on the thread that runs it:
// the reports of every sensor service the client matches when scheduled, each at the service's
// report interval as it stands when the loop first runs in the mode and after each report.
class HIDRunLoopSchedule : public std::enable_shared_from_this<HIDRunLoopSchedule> {
public:
    static std::shared_ptr<HIDRunLoopSchedule> schedule(std::shared_ptr<HIDEventSystemClient> client,
                                                        runloop::RunLoopPtr loop, std::string mode);
    ~HIDRunLoopSchedule();
    void registerEventCallback(HIDEventSystemClient::EventCallback callback);
    void unregisterEventCallback();
    // Stops the reports; safe more than once.
    void unschedule();
    const std::shared_ptr<HIDEventSystemClient>& client() const { return client_; }

    struct Stream;

private:
    HIDRunLoopSchedule() = default;
    void deliver(const plist::Value& event, const HIDServicePtr& sender);

    std::shared_ptr<HIDEventSystemClient> client_;
    runloop::RunLoopPtr loop_;
    std::string mode_;
    mutable std::mutex mutex_;
    HIDEventSystemClient::EventCallback callback_;
    std::vector<std::shared_ptr<Stream>> streams_;
};

}  // namespace kestros::device
