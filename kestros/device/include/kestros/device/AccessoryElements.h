#pragma once

// The accessory-element device manager: once started, a manager announces the sensor devices it
// finds (and their removal) to its delegate; each device streams fixed-size input summaries to its
// input delegate and answers feature reports and a few typed settings. The heart-rate sensor is a
// device of class HeartRateSensorDevice (a kind-of-class test on an announced device).
//
// Announcements arrive on the manager's own serial queue and input summaries on the device's
// delivery queue, never on the thread that started the manager.
//
// The sensors are outside this system, so they are simulated (namespace simulator below). The
// running device has none unless the fixture <root>/System/Library/Kestros/AccessoryElements.plist
// declares some (read when a manager first starts):
//
//   [ {"class": "HeartRateSensor" | "Other", "digipotSource": 2, "scheduleIndex": 1,
//      "featureReports": {"160": <data>},
//      "inputSummary": <data>, "summaryInterval": 1.0}, ... ]
//
// A device with an "inputSummary" delivers it while its input data stream is started: once at the
// start, then every "summaryInterval" seconds (0.01 to 60; 1 by default) until the stream stops.
//
// The simulation is reset with the singletons. Any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"

namespace kestros::device::accessory {

// The input summary every heart-rate input carries.
inline constexpr size_t kHeartRateInputSummarySize = 424;
inline constexpr char kAccessoryElementsFixturePath[] = "/System/Library/Kestros/AccessoryElements.plist";
inline constexpr size_t kMaxFixtureDevices = 16;
inline constexpr size_t kMaxFeatureReportSize = 4096;
inline constexpr double kMinSummaryInterval = 0.01;
inline constexpr double kMaxSummaryInterval = 60;

// Statuses of getFeatureReport.
inline constexpr int32_t kElementSuccess = 0;
inline constexpr int32_t kElementErrorNotFound = static_cast<int32_t>(0xE00002F0u);
inline constexpr int32_t kElementErrorNoDevice = static_cast<int32_t>(0xE00002C0u);

class ElementDevice;
class ElementDeviceManager;
using ElementDevicePtr = std::shared_ptr<ElementDevice>;
using ElementDeviceManagerPtr = std::shared_ptr<ElementDeviceManager>;

class ElementDeviceManagerDelegate {
public:
    virtual ~ElementDeviceManagerDelegate() = default;
    virtual void deviceManagerAddedDevice(ElementDeviceManager& manager, const ElementDevicePtr& device) = 0;
    virtual void deviceManagerRemovedDevice(ElementDeviceManager& manager, const ElementDevicePtr& device) = 0;
};

class ElementInputDelegate {
public:
    virtual ~ElementInputDelegate() = default;
    // summary points at kHeartRateInputSummarySize bytes, valid during the call.
    virtual void deviceDidReceiveInput(const uint8_t* summary, const ElementDevicePtr& device) = 0;
};

class ElementDevice : public std::enable_shared_from_this<ElementDevice> {
public:
    virtual ~ElementDevice();
    ElementDevice(const ElementDevice&) = delete;
    ElementDevice& operator=(const ElementDevice&) = delete;

    // A short text for logs ("<HeartRateSensorDevice 1>").
    virtual std::string description() const;
    uint64_t identifier() const { return identifier_; }

    void setInputDelegate(std::weak_ptr<ElementInputDelegate> delegate);
    void startInputDataStream();
    void stopInputDataStream();
    bool isStreaming() const;

    bool getDigipotSource(uint8_t* source);
    bool setDigipotSource(uint8_t source);
    bool getScheduleIndex(uint8_t* index);
    bool setScheduleIndex(uint8_t index);
    // Fills the buffer (at most its size) with the report's answer; 0 on success.
    int32_t getFeatureReport(uint8_t reportID, std::vector<uint8_t>& buffer);

    struct Script;

protected:
    explicit ElementDevice(uint64_t identifier);

private:
    friend struct ElementAccess;
    const uint64_t identifier_;
    const std::unique_ptr<Script> script_;
    const dispatch::QueuePtr delivery_;
    mutable std::mutex m_;
    std::weak_ptr<ElementInputDelegate> inputDelegate_;
    bool streaming_ = false;
};

// The heart-rate sensor's device class.
class HeartRateSensorDevice final : public ElementDevice {
public:
    std::string description() const override;

private:
    friend struct ElementAccess;
    explicit HeartRateSensorDevice(uint64_t identifier) : ElementDevice(identifier) {}
};

class ElementDeviceManager : public std::enable_shared_from_this<ElementDeviceManager> {
public:
    static ElementDeviceManagerPtr create();
    ~ElementDeviceManager();

    void setDelegate(std::weak_ptr<ElementDeviceManagerDelegate> delegate);
    // Announces the devices present (and later arrivals and removals) on the manager's queue.
    void start();
    void stop();
    bool isStarted() const;

private:
    friend struct ElementAccess;
    ElementDeviceManager();
    void announce(const ElementDevicePtr& device, bool added);

    const dispatch::QueuePtr queue_;
    mutable std::mutex m_;
    std::weak_ptr<ElementDeviceManagerDelegate> delegate_;
    bool started_ = false;
};

namespace simulator {

enum class Kind { HeartRateSensor, Other };

// Declares a device; started managers announce it.
ElementDevicePtr addDevice(Kind kind = Kind::HeartRateSensor);
void removeDevice(const ElementDevicePtr& device);
std::vector<ElementDevicePtr> devices();

// Delivers an input summary to the device's input delegate on its delivery queue (shorter input
// is padded with zeros, longer cut). False when the device has no input delegate.
bool deliverInputSummary(const ElementDevicePtr& device, std::span<const uint8_t> summary);
// The same at once on the calling thread.
bool deliverInputSummaryNow(const ElementDevicePtr& device, std::span<const uint8_t> summary);

// What the device delivers while its input stream is started (padded or cut to the summary's
// size): once at each start, then every interval, on its delivery queue. std::nullopt: nothing.
void setInputSummary(const ElementDevicePtr& device, std::optional<std::vector<uint8_t>> summary,
                     dispatch::Duration interval = std::chrono::seconds(1));
void setDigipotSource(const ElementDevicePtr& device, uint8_t source);
void setScheduleIndex(const ElementDevicePtr& device, uint8_t index);
// The typed get or set calls of the device fail from now on (or succeed again).
void setSettingsFail(const ElementDevicePtr& device, bool getFails, bool setFails);
void setFeatureAnswer(const ElementDevicePtr& device, uint8_t reportID, std::optional<std::vector<uint8_t>> answer);
void setFeatureStatus(const ElementDevicePtr& device, uint8_t reportID, int32_t status);
std::optional<uint8_t> digipotSource(const ElementDevicePtr& device);
std::optional<uint8_t> scheduleIndex(const ElementDevicePtr& device);
// How often the device's input data stream was started and stopped.
int streamStarts(const ElementDevicePtr& device);
int streamStops(const ElementDevicePtr& device);
// Managers started so far (alive or not), and those not stopped yet.
int managersStarted();
int managersRunning();

void reset();

}  // namespace simulator

}  // namespace kestros::device::accessory
