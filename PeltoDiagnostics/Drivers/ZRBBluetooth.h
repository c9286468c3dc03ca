#pragma once

// The Bluetooth discovery driver: one scan at a time through the platform's Bluetooth session
// library. It attaches a session, takes the default local device, switches the radio on when it
// is off, scans for a bounded time, stops the scan, switches the radio back off when it was off
// before, detaches, and reports the devices it saw with the first error of the scan.
//
// Every library call runs on `btQueue` ("com.quillon.Diagnostics.DABluetooth"), which is also
// where the library calls back; a scan's own steps run on the queue it is given and wait on
// `statusSema`, which the callbacks signal. `devices`, `started` and `stopped` are written by the
// callbacks and read by the scan, under the driver's lock.
//
// The driver is shared, and a scan owns the session, the fields and the signal from its set-up to
// the end of its completion, so scans run one at a time: a scan asked for while another runs waits
// in line (without blocking its queue) and starts on its own queue once the earlier ones ended.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PeltoDiagnostics/Drivers/ZRBBluetoothDevice.h"
#include "PeltoDiagnostics/Support/DAError.h"
#include "kestros/bt/BluetoothSession.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"

namespace diagnostics {

inline constexpr const char* kZRBBluetoothErrorDomain = "com.quillon.Diagnostics.DABluetooth";
inline constexpr const char* kZRBBluetoothQueueLabel = "com.quillon.Diagnostics.DABluetooth";

enum ZRBBluetoothStatus : int64_t {
    kZRBBluetoothAttachFailed = 2101,
    kZRBBluetoothNoDefaultDevice = 2102,
    kZRBBluetoothCallbacksFailed = 2103,
    kZRBBluetoothAgentFailed = 2104,
    kZRBBluetoothNoSession = 2105,
    kZRBBluetoothNoLocalDevice = 2106,
    kZRBBluetoothPowerOnFailed = 2107,
    kZRBBluetoothScanStartFailed = 2108,
    kZRBBluetoothScanStopFailed = 2109,
    kZRBBluetoothNoDevicesFound = 2110,
};

class ZRBBluetooth {
public:
    // The devices (none when the scan did not complete) and the scan's first error.
    using ScanCompletion = std::function<void(std::optional<ZRBBluetoothDevices>, std::optional<DAError>)>;

    // The one driver, made on first use; it lives for the whole process.
    static ZRBBluetooth& sharedInstance();

    // Scans for `seconds` (grace 2 s) and blocks until the scan ended. The status: 0, the
    // scan's error code, or 2110 when a list was given and nothing was found; with a list, the
    // found devices' default names are appended to it in the order they were found.
    int64_t performBluetoothScanWithTimeout(double seconds, std::vector<std::string>* foundDevices);
    // Runs one scan as a task on the queue and returns at once; the completion runs exactly once.
    void performScanOnQueue(kestros::dispatch::QueuePtr queue, double timeout, double gracePeriod,
                            ScanCompletion completion);
    // Switches the radio outside a scan.
    bool setBluetoothPowerOn(bool on);

    bool _setupBluetoothSessionAndDevice(std::optional<DAError>* error);
    void _teardownBluetoothSessionAndDevice();
    // The library's status (0 on success); *isEnabled is set once the state is known.
    int32_t _bluetoothPower(kestros::bt::session::LocalDevice* localDevice, bool* isEnabled);
    bool _setBluetoothPower(kestros::bt::session::LocalDevice* localDevice, bool enabled, double timeout);

    std::shared_ptr<kestros::dispatch::Semaphore> statusSema() const;
    void setStatusSema(std::shared_ptr<kestros::dispatch::Semaphore> semaphore);
    std::optional<ZRBBluetoothDevices> devices() const;
    void setDevices(std::optional<ZRBBluetoothDevices> devices);
    bool started() const;
    void setStarted(bool started);
    bool stopped() const;
    void setStopped(bool stopped);
    kestros::bt::session::Session* session() const;
    void setSession(kestros::bt::session::Session* session);

    kestros::dispatch::QueuePtr btQueue() const { return btQueue_; }

    // The library's callbacks (public so that the C tables can name them).
    static void sessionEvent(kestros::bt::session::Session* session, int32_t event, int32_t result, void* userData);
    static void discoveryStatusEvent(kestros::bt::session::DiscoveryAgent* agent, int32_t status, int32_t result,
                                     void* userData);
    static void discoveryEvent(kestros::bt::session::DiscoveryAgent* agent, int32_t event,
                               kestros::bt::session::Device* device, uint32_t flags, void* userData);
    static void localDeviceEvent(kestros::bt::session::LocalDevice* device, int32_t event, int32_t result,
                                 void* userData);

private:
    struct ScanRequest {
        kestros::dispatch::QueuePtr queue;
        double timeout;
        double gracePeriod;
        ScanCompletion completion;
    };

    ZRBBluetooth();
    // On the request's queue: runs it now, or puts it in line when another scan runs.
    void startOrQueueScan(ScanRequest request);
    // Runs the scan, then hands the driver to the next scan in line.
    void runScanAndContinue(const ScanRequest& request);
    void runScan(double timeout, double gracePeriod, const ScanCompletion& completion);
    void appendDevice(std::shared_ptr<ZRBBluetoothDevice> device);
    void signalStatus();

    const kestros::dispatch::QueuePtr btQueue_;
    kestros::bt::session::SessionCallbacks sessionCallbacks_;
    kestros::bt::session::DiscoveryCallbacks discoveryCallbacks_;
    kestros::bt::session::LocalDeviceCallbacks localDeviceCallbacks_;

    mutable std::mutex m_;
    kestros::bt::session::Session* session_ = nullptr;
    kestros::bt::session::LocalDevice* localDevice_ = nullptr;
    kestros::bt::session::DiscoveryAgent* discoveryAgent_ = nullptr;
    bool started_ = false;
    bool stopped_ = false;
    std::shared_ptr<kestros::dispatch::Semaphore> statusSema_;
    std::optional<ZRBBluetoothDevices> devices_;

    std::mutex scansM_;
    bool scanning_ = false;
    std::deque<ScanRequest> waitingScans_;
};

}  // namespace diagnostics
