#pragma once

// The HID device interface: a manager that finds HID devices by matching properties, and the
// device objects it hands out (open and close, numbered get-report and set-report calls, an
// input-report callback delivered on a run loop, the device's properties and registry service).
// Every call answers an I/O status, 0 on success.
//
// The devices themselves are outside this system, so they are simulated (namespace simulator
// below): scripted devices that answer feature reports from a table by report id, record every
// write and take injected input reports. The running device has none unless the fixture
// <root>/System/Library/Kestros/HIDDevices.plist declares some (read when a manager first opens):
//
//   [ {"properties": {"DeviceUsagePage": 65291, "DeviceUsage": 1, "Product": "...", ...},
//      "featureReports": {"210": <data: the answer, byte 0 the report id>, ...},
//      "inputOnFeatureWrite": {"featureReport": 0, "value": <data>, "inputReport": 0, "input": <data>}},
//    ... ]
//
// "inputOnFeatureWrite" makes the device stream while the feature report last written holds that
// value (see simulator::setInputOnFeatureWrite).
//
// A device's properties are the properties of its registry service, an entry of class
// "KestrosHIDDevice" under the registry's root, added when the device is declared and removed with
// it. The simulation is reset with the singletons. Any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/device/Registry.h"
#include "kestros/plist/Value.h"
#include "kestros/runloop/RunLoop.h"

namespace kestros::device::hid {

using IOReturn = int32_t;
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = static_cast<int32_t>(0xE00002BCu);
inline constexpr IOReturn kIOReturnNoDevice = static_cast<int32_t>(0xE00002C0u);
inline constexpr IOReturn kIOReturnBadArgument = static_cast<int32_t>(0xE00002C2u);
inline constexpr IOReturn kIOReturnUnsupported = static_cast<int32_t>(0xE00002C7u);
inline constexpr IOReturn kIOReturnNotOpen = static_cast<int32_t>(0xE00002CDu);
inline constexpr IOReturn kIOReturnNotFound = static_cast<int32_t>(0xE00002F0u);

enum class ReportType : uint32_t { Input = 0, Output = 1, Feature = 2 };

inline constexpr char kDeviceUsagePageKey[] = "DeviceUsagePage";
inline constexpr char kDeviceUsageKey[] = "DeviceUsage";
inline constexpr char kProductKey[] = "Product";
inline constexpr char kTransportKey[] = "Transport";
// Set on the properties of a device that replays a recording.
inline constexpr char kRecordingKey[] = "Recording";
inline constexpr char kHIDDeviceClass[] = "KestrosHIDDevice";
inline constexpr char kHIDDevicesFixturePath[] = "/System/Library/Kestros/HIDDevices.plist";
// Bounds on the fixture, so that a broken one cannot exhaust memory.
inline constexpr size_t kMaxFixtureDevices = 64;
inline constexpr size_t kMaxReportSize = 4096;

class Device;
class Manager;
using DevicePtr = std::shared_ptr<Device>;
using ManagerPtr = std::shared_ptr<Manager>;

// (context, result, sender (the Device), type, report id, the registered buffer, bytes in it).
using InputReportCallback = void (*)(void* context, IOReturn result, void* sender, ReportType type,
                                     uint32_t reportID, uint8_t* report, size_t reportLength);

class Device : public std::enable_shared_from_this<Device> {
public:
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    RegistryEntryPtr service() const { return service_; }
    // A property of the device's registry service.
    std::optional<plist::Value> getProperty(std::string_view key) const;
    plist::Value properties() const;

    IOReturn open(uint32_t options = 0);
    IOReturn close(uint32_t options = 0);
    bool isOpen() const;

    // Reads a report: *length is the buffer's capacity on entry and the bytes answered on return
    // (for a numbered report byte 0 is its id). The device answers no more than there is room for.
    IOReturn getReport(ReportType type, uint32_t reportID, uint8_t* report, size_t* length);
    IOReturn setReport(ReportType type, uint32_t reportID, const uint8_t* report, size_t length);

    // Input reports are delivered on the run loop the device is scheduled on, in that mode, into
    // the registered buffer (cut to its length). A null callback unregisters.
    void scheduleWithRunLoop(const runloop::RunLoopPtr& loop, const std::string& mode);
    void unscheduleFromRunLoop(const runloop::RunLoopPtr& loop, const std::string& mode);
    void registerInputReportCallback(uint8_t* report, size_t reportLength, InputReportCallback callback,
                                     void* context);

    // The scripted side (see namespace simulator).
    struct Script;

private:
    friend struct DeviceAccess;
    explicit Device(RegistryEntryPtr service);
    bool deliver(uint32_t reportID, std::span<const uint8_t> bytes, bool now);

    const RegistryEntryPtr service_;
    const std::unique_ptr<Script> script_;

    mutable std::mutex m_;
    bool open_ = false;
    std::weak_ptr<runloop::RunLoop> loop_;
    std::string mode_;
    uint8_t* buffer_ = nullptr;
    size_t bufferLength_ = 0;
    InputReportCallback callback_ = nullptr;
    void* context_ = nullptr;
};

class Manager : public std::enable_shared_from_this<Manager> {
public:
    static ManagerPtr create();
    ~Manager();

    // A dictionary of properties every device must have (numbers compare by value); null or an
    // empty dictionary matches every device.
    void setDeviceMatching(const plist::Value& matching);
    IOReturn open(uint32_t options = 0);
    IOReturn close(uint32_t options = 0);
    // The matching devices in the order they were declared; empty before open().
    std::vector<DevicePtr> copyDevices() const;

private:
    Manager() = default;
    mutable std::mutex m_;
    plist::Value matching_;
    bool open_ = false;
};

namespace simulator {

// One write a device received.
struct Write {
    ReportType type;
    uint32_t reportID;
    std::vector<uint8_t> bytes;
};

// Declares a device with these properties (a dictionary); it is found from now on.
DevicePtr addDevice(const plist::Value& properties);
void removeDevice(const DevicePtr& device);
// Every declared device, in order.
std::vector<DevicePtr> devices();

// The answer to a get-report of the id (the bytes as the device sends them, byte 0 the id);
// std::nullopt removes it. Without an answer a get-report fails with kIOReturnNotFound.
void setFeatureAnswer(const DevicePtr& device, uint32_t reportID, std::optional<std::vector<uint8_t>> answer);
// A status every get-report (or set-report) of the id answers instead (0 clears it).
void setGetReportStatus(const DevicePtr& device, uint32_t reportID, IOReturn status);
void setSetReportStatus(const DevicePtr& device, uint32_t reportID, IOReturn status);
void setOpenStatus(const DevicePtr& device, IOReturn status);
void setCloseStatus(const DevicePtr& device, IOReturn status);
std::vector<Write> writes(const DevicePtr& device);
// The report ids read so far, in order.
std::vector<uint32_t> reads(const DevicePtr& device);
// The device streams while the feature report featureID was last written with exactly these bytes:
// at that write, and at each input-callback registration while it streams, it queues the input
// report for its scheduled loop (as injectInputReport does). Another write of the id stops it.
void setInputOnFeatureWrite(const DevicePtr& device, uint32_t featureID, std::vector<uint8_t> value, uint32_t inputID,
                            std::vector<uint8_t> input);
bool isScheduled(const DevicePtr& device);
bool hasInputCallback(const DevicePtr& device);

// Queues an input report for the run loop the device is scheduled on (it arrives when that loop
// runs in the mode). False, and dropped, when the device is not scheduled or has no callback.
bool injectInputReport(const DevicePtr& device, uint32_t reportID, std::span<const uint8_t> bytes);
// Delivers an input report at once on the calling thread (as the scheduled loop would).
bool deliverInputReportNow(const DevicePtr& device, uint32_t reportID, std::span<const uint8_t> bytes);

void reset();

}  // namespace simulator

}  // namespace kestros::device::hid
