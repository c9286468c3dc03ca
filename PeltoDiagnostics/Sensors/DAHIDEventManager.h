#pragma once

// The base of the sensor-data presence tests: a private HID client matched to one sensor service,
// the service's report interval set, the sensor's events collected on the calling thread's run
// loop for a while and turned into samples by the subclass's event callback. A failed
// registration still waits the whole duration; its status (2140 no sensor service, 2141 no HID
// event system) stays until getAndResetStatusCode().
//
// One object runs on one thread at a time (the test queue's, or the presence battery's).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "PeltoDiagnostics/Sensors/DAHIDSensorData.h"
#include "PeltoDiagnostics/TestFramework/DAPresenceCheck.h"
#include "kestros/device/HIDEventSystem.h"
#include "kestros/device/HIDSensorServices.h"
#include "kestros/dispatch/OperationQueue.h"

namespace diagnostics {

inline constexpr int64_t kDAHIDStatusNoSensorService = 2140;
inline constexpr int64_t kDAHIDStatusNoEventSystem = 2141;
// Sent when the asked interval is not above 0.
inline constexpr uint64_t kDAHIDDefaultReportIntervalMicroseconds = 250000;

class DAHIDEventManager;
// The platform's event-callback shape: target, reference value, service, event.
using DAHIDEventCallback = void (*)(DAHIDEventManager* target, void* refcon,
                                    const kestros::device::HIDServicePtr& service, const kestros::plist::Value& event);
// What a registered delegate is sent for each sample.
using DAHIDSampleSelector = void (DAHIDEventManager::*)(std::shared_ptr<DAHIDSensorSample> sample);

class DAHIDEventManager : public DAPresenceCheck {
public:
    DAHIDEventManager();
    ~DAHIDEventManager() override;

    // Samples in arrival order; blocks the calling thread for duration seconds.
    std::vector<std::shared_ptr<DAHIDSensorSample>> sampleForDuration(double duration, double sampleInterval);

    // 0 when registered; -1 without a selector, delegate or queue, or when the HID registration failed.
    int registerCallback(DAHIDSampleSelector selector, DAHIDEventManager* delegate,
                         std::shared_ptr<kestros::dispatch::OperationQueue> operationQueue, double sampleInterval);
    void unregisterCallback();
    // From the event callbacks: hands the sample to the registered delegate.
    void enqueueCallback(std::shared_ptr<DAHIDSensorSample> sample);
    // What sampleForDuration registers: appends the sample.
    void sampleReadyCallback(std::shared_ptr<DAHIDSensorSample> sample);

    int registerCallbackDrivox(double sampleInterval);
    void unregisterCallbackDrivox();
    std::shared_ptr<kestros::device::HIDEventSystemClient> getHIDSystem();
    kestros::device::HIDServicePtr getPlugin();

    int64_t getAndResetStatusCode();
    int64_t statusCode() const;
    void setStatusCode(int64_t statusCode);
    kestros::device::HIDServicePtr plugin() const;
    void setPlugin(kestros::device::HIDServicePtr plugin);

    uint32_t primaryUsagePage() const { return primaryUsagePage_; }
    uint32_t primaryUsage() const { return primaryUsage_; }
    bool isRegistered() const;
    // The report interval (microseconds) sent for an interval in seconds.
    static uint64_t reportIntervalForSampleInterval(double seconds);
    // Seconds of an event's host-tick time stamp (0 when it has none).
    static double timestampOfEvent(const kestros::plist::Value& event);

protected:
    // Set by the subclasses' constructors.
    DAHIDEventCallback eventCallBack_ = nullptr;
    uint32_t primaryUsagePage_ = 0;
    uint32_t primaryUsage_ = 0;

private:
    std::shared_ptr<kestros::dispatch::OperationQueue> operationQueue_;
    std::shared_ptr<kestros::device::HIDEventSystemClient> HIDSystemClient_;
    std::shared_ptr<kestros::device::HIDRunLoopSchedule> schedule_;
    // Guards the samples and the registration; re-entered by enqueueCallback's delivery.
    mutable std::recursive_mutex samplesMutex_;
    std::vector<std::shared_ptr<DAHIDSensorSample>> samples_;
    DAHIDSampleSelector registeredCallback_ = nullptr;
    DAHIDEventManager* registeredDelegate_ = nullptr;
    std::shared_ptr<kestros::dispatch::OperationQueue> registeredQueue_;
    kestros::device::HIDServicePtr plugin_;
    int64_t statusCode_ = 0;
};

}  // namespace diagnostics
