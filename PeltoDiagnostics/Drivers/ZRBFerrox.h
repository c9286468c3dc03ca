#pragma once

// The heart-rate sensor driver: it starts the platform's accessory-element device manager, waits
// for the heart-rate sensor device to appear (at most 10 s, then 1 s more to settle), turns every
// input summary into a ZRBFerroxData record and hands it to any number of handlers, each on its own
// operation queue. It also reads and writes the digipot source and the LED scan schedule and reads
// the sensor's critical-error report.
//
// create() blocks its thread; the manager's announcements arrive on the platform's own queue and
// input summaries on the device's delivery queue. The driver's recursive object lock guards the
// handler table and the stream flag (the input callback holds it while it enqueues); the held
// device is guarded too, as it can be removed while the driver is in use. Handlers always get no
// error. A handler is identified by its object, as for ZRBVesmo.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "PeltoDiagnostics/Drivers/ZRBFerroxData.h"
#include "PeltoDiagnostics/Support/DAError.h"
#include "kestros/device/AccessoryElements.h"
#include "kestros/dispatch/OperationQueue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

using ZRBFerroxHandler =
    std::function<void(const std::shared_ptr<ZRBFerroxData>& data, const std::optional<DAError>& error)>;
using ZRBFerroxHandlerTable =
    std::vector<std::pair<std::shared_ptr<const ZRBFerroxHandler>, kestros::dispatch::OperationQueuePtr>>;

inline constexpr uint8_t kFerroxReportCriticalErrors = 0xA0;
inline constexpr size_t kFerroxCriticalReportSize = 21;

class ZRBFerrox : public kestros::device::accessory::ElementDeviceManagerDelegate,
                  public kestros::device::accessory::ElementInputDelegate,
                  public std::enable_shared_from_this<ZRBFerrox> {
public:
    // The wait for the device and the settle time after it.
    static constexpr kestros::time::Duration kDeviceWait = std::chrono::seconds(10);
    static constexpr kestros::time::Duration kSettleTime = std::chrono::seconds(1);

    // init: blocks up to about 11 s; null when no heart-rate sensor appeared.
    static std::shared_ptr<ZRBFerrox> create();
    // dealloc stops the manager (owners stop a running stream first).
    ~ZRBFerrox() override;

    bool ferroxAvailable() const;
    kestros::device::accessory::ElementDevicePtr ferroxDevice() const;
    const kestros::device::accessory::ElementDeviceManagerPtr& elementsManager() const { return elementsManager_; }

    void startFerroxUpdatesToQueue(const kestros::dispatch::OperationQueuePtr& queue, ZRBFerroxHandler handler);
    void startFerroxUpdatesToQueue(const kestros::dispatch::OperationQueuePtr& queue,
                                   std::shared_ptr<const ZRBFerroxHandler> handler);
    // On the current operation queue, with a handler that only logs a failure.
    void startFerroxUpdates();
    void stopFerroxUpdates();
    bool startedDataStream() const;
    ZRBFerroxHandlerTable _operationQueueTable() const;

    uint8_t digiPotSource();
    bool setDigiPotSource(uint8_t source);
    uint8_t scanSchedule();
    bool setScanSchedule(uint8_t schedule);
    // Feature report 0xA0: the non-zero fields by "Ferrox*" key; empty when there is none,
    // std::nullopt when the report cannot be read.
    std::optional<kestros::plist::Value> getCrititcalErrors();

    std::shared_ptr<ZRBFerroxData> ferroxData() const;
    void _setFerroxData(std::shared_ptr<ZRBFerroxData> data);
    std::shared_ptr<kestros::dispatch::Semaphore> callbackSemaphore() const;
    void setCallbackSemaphore(std::shared_ptr<kestros::dispatch::Semaphore> semaphore);

    // The platform's calls.
    void deviceManagerAddedDevice(kestros::device::accessory::ElementDeviceManager& manager,
                                  const kestros::device::accessory::ElementDevicePtr& device) override;
    void deviceManagerRemovedDevice(kestros::device::accessory::ElementDeviceManager& manager,
                                    const kestros::device::accessory::ElementDevicePtr& device) override;
    void deviceDidReceiveInput(const uint8_t* summary,
                               const kestros::device::accessory::ElementDevicePtr& device) override;

private:
    ZRBFerrox();
    bool init();

    std::shared_ptr<kestros::dispatch::Semaphore> callbackSemaphore_;
    const kestros::device::accessory::ElementDeviceManagerPtr elementsManager_;
    // The driver's object lock: the table, the flag, the device and the latest record.
    mutable std::recursive_mutex lock_;
    ZRBFerroxHandlerTable operationQueueTable_;
    bool startedDataStream_ = false;
    kestros::device::accessory::ElementDevicePtr ferroxDevice_;
    std::shared_ptr<ZRBFerroxData> ferroxData_;
};

}  // namespace diagnostics
