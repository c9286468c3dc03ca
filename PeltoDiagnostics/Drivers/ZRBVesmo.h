#pragma once

// The crown optical sensor driver the tests use: it owns one QuillonVesmoHIDDevice (the first
// available, opened at creation and kept for life), turns its frame callbacks into data records and
// delivers them to any number of handlers, each on its own operation queue, and wraps the feature
// reports in typed getters and setters that log their failures.
//
// Frames arrive on the run loop of the thread that first started a stream (it must run). The
// handler tables and stream flags are guarded by the driver's own recursive lock, which the frame
// callback holds while it enqueues, so a start or stop waits for an enqueue in progress; a stopped
// stream may still deliver operations already queued. Handlers always get no error.
//
// A handler is identified by its object: starting the same std::shared_ptr handler again replaces
// its queue; a plain std::function is a new handler each time.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "PeltoDiagnostics/Drivers/QuillonVesmoHIDDevice.h"
#include "PeltoDiagnostics/Drivers/ZRBVesmoCallbackData.h"
#include "PeltoDiagnostics/Support/DAError.h"
#include "kestros/dispatch/OperationQueue.h"
#include "kestros/plist/Value.h"

namespace diagnostics {

template <class Data>
using ZRBVesmoHandler = std::function<void(const std::shared_ptr<Data>& data, const std::optional<DAError>& error)>;
using ZRBVesmoImageHandler = ZRBVesmoHandler<ZRBVesmoImageData>;
using ZRBVesmoAlgsHandler = ZRBVesmoHandler<ZRBVesmoAlgsData>;
using ZRBVesmoDebugHandler = ZRBVesmoHandler<ZRBVesmoDebugData>;

// A handler table: handler object -> the operation queue it runs on (in the order first added).
template <class Data>
using ZRBVesmoHandlerTable =
    std::vector<std::pair<std::shared_ptr<const ZRBVesmoHandler<Data>>, kestros::dispatch::OperationQueuePtr>>;

class ZRBVesmo : public std::enable_shared_from_this<ZRBVesmo> {
public:
    // init: null when there is no sensor or it does not open.
    static std::shared_ptr<ZRBVesmo> create();
    // dealloc closes the device (owners stop their streams first).
    ~ZRBVesmo();
    ZRBVesmo(const ZRBVesmo&) = delete;
    ZRBVesmo& operator=(const ZRBVesmo&) = delete;

    bool vesmoAvailable() const;
    const std::shared_ptr<QuillonVesmoHIDDevice>& vesmoDevice() const { return vesmoDevice_; }

    void startVesmoImageUpdatesToQueue(const kestros::dispatch::OperationQueuePtr& queue, ZRBVesmoImageHandler handler);
    void startVesmoImageUpdatesToQueue(const kestros::dispatch::OperationQueuePtr& queue,
                                       std::shared_ptr<const ZRBVesmoImageHandler> handler);
    void startVesmoAlgsUpdatesToQueue(const kestros::dispatch::OperationQueuePtr& queue, ZRBVesmoAlgsHandler handler);
    void startVesmoAlgsUpdatesToQueue(const kestros::dispatch::OperationQueuePtr& queue,
                                      std::shared_ptr<const ZRBVesmoAlgsHandler> handler);
    void startVesmoDebugUpdatesToQueue(const kestros::dispatch::OperationQueuePtr& queue, ZRBVesmoDebugHandler handler);
    void startVesmoDebugUpdatesToQueue(const kestros::dispatch::OperationQueuePtr& queue,
                                       std::shared_ptr<const ZRBVesmoDebugHandler> handler);
    void stopVesmoImageUpdates();
    void stopVesmoAlgsUpdates();
    void stopVesmoDebugUpdates();

    // Getters answer 0 / NO after a failed read; setters YES when the status is 0.
    uint32_t operatingMode();
    bool setOperatingMode(uint32_t mode);
    uint8_t DACSource();
    bool setDACSource(uint8_t source);
    uint16_t getDACManual();
    bool setDACManual(uint16_t value);
    bool debugMode();
    bool setDebugMode(bool on);
    uint16_t deviceFirmwareVersion();
    // Feature report 0xA0: the non-zero fields by "Vesmo*" key; empty when there is none, null
    // (std::nullopt) when the report cannot be read.
    std::optional<kestros::plist::Value> getCrititcalErrors();

    // Snapshots of the handler tables and flags (for tests).
    ZRBVesmoHandlerTable<ZRBVesmoImageData> _imageOperationQueueTable() const;
    ZRBVesmoHandlerTable<ZRBVesmoAlgsData> _algsOperationQueueTable() const;
    ZRBVesmoHandlerTable<ZRBVesmoDebugData> _debugOperationQueueTable() const;
    bool imageCallbackRegistered() const;
    bool algsCallbackRegistered() const;
    bool debugCallbackRegistered() const;

private:
    explicit ZRBVesmo(std::shared_ptr<QuillonVesmoHIDDevice> device);
    static void imageCallback(QuillonVesmoHIDDevice* device, uint32_t h0, uint32_t h1, uint32_t h2,
                              const uint8_t* record, void* refcon);
    static void debugCallback(QuillonVesmoHIDDevice* device, uint32_t h0, uint32_t h1, uint32_t h2,
                              const uint8_t* record, void* refcon);
    static void algsCallback(QuillonVesmoHIDDevice* device, uint32_t h0, uint32_t h1, uint32_t h2, uint32_t a0,
                             uint32_t a1, uint32_t a2, uint32_t a3, void* refcon);
    template <class Data>
    void deliver(const ZRBVesmoHandlerTable<Data>& table, const std::shared_ptr<Data>& data);

    const std::shared_ptr<QuillonVesmoHIDDevice> vesmoDevice_;
    // The driver's object lock: guards the three tables and their flags.
    mutable std::recursive_mutex lock_;
    ZRBVesmoHandlerTable<ZRBVesmoImageData> imageOperationQueueTable_;
    ZRBVesmoHandlerTable<ZRBVesmoAlgsData> algsOperationQueueTable_;
    ZRBVesmoHandlerTable<ZRBVesmoDebugData> debugOperationQueueTable_;
    bool imageCallbackRegistered_ = false;
    bool algsCallbackRegistered_ = false;
    bool debugCallbackRegistered_ = false;
};

}  // namespace diagnostics
