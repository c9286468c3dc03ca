#include "PeltoDiagnostics/Drivers/ZRBFerrox.h"

#include <cstring>
#include <span>

#include <fmt/format.h>

#include "PeltoDiagnostics/Support/DALog.h"

namespace diagnostics {

using kestros::dispatch::OperationQueuePtr;
using kestros::plist::Value;
namespace accessory = kestros::device::accessory;

namespace {

std::string describe(const accessory::ElementDevicePtr& device) { return device ? device->description() : "(null)"; }

std::string hexData(const std::vector<uint8_t>& bytes) {
    std::string text = "<";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i && i % 4 == 0) text += ' ';
        text += fmt::format("{:02x}", bytes[i]);
    }
    return text + ">";
}

}  // namespace

std::shared_ptr<ZRBFerrox> ZRBFerrox::create() {
    std::shared_ptr<ZRBFerrox> driver(new ZRBFerrox());
    if (!driver->init()) return nullptr;
    return driver;
}

ZRBFerrox::ZRBFerrox()
    : callbackSemaphore_(std::make_shared<kestros::dispatch::Semaphore>(0)),
      elementsManager_(accessory::ElementDeviceManager::create()) {}

ZRBFerrox::~ZRBFerrox() { elementsManager_->stop(); }

bool ZRBFerrox::init() {
    elementsManager_->setDelegate(std::weak_ptr<accessory::ElementDeviceManagerDelegate>(weak_from_this()));
    elementsManager_->start();
    std::shared_ptr<kestros::dispatch::Semaphore> semaphore;
    {
        std::lock_guard l(lock_);
        semaphore = callbackSemaphore_;
    }
    if (semaphore) semaphore->wait(kDeviceWait);
    // The settle time, on the process clock.
    kestros::dispatch::Semaphore settle(0);
    settle.wait(kSettleTime);
    auto device = ferroxDevice();
    DALogLazy(kDALogInfo, [&] { return "Finished waiting, _ferroxDevice = " + describe(device); });
    if (device) return true;
    DALog(kDALogError, "ZRBFerrox::init returns nil");
    return false;
}

bool ZRBFerrox::ferroxAvailable() const { return ferroxDevice() != nullptr; }

accessory::ElementDevicePtr ZRBFerrox::ferroxDevice() const {
    std::lock_guard l(lock_);
    return ferroxDevice_;
}

void ZRBFerrox::deviceManagerAddedDevice(accessory::ElementDeviceManager&, const accessory::ElementDevicePtr& device) {
    if (!std::dynamic_pointer_cast<accessory::HeartRateSensorDevice>(device)) {
        DALogLazy(kDALogInfo, [&] { return "Manager attempted to add unknown Gemrin device: " + describe(device); });
        return;
    }
    DALogLazy(kDALogInfo, [&] { return "Added Gemrin Ferrox device: " + describe(device); });
    std::shared_ptr<kestros::dispatch::Semaphore> semaphore;
    {
        std::lock_guard l(lock_);
        ferroxDevice_ = device;
        semaphore = callbackSemaphore_;
    }
    device->setInputDelegate(std::weak_ptr<accessory::ElementInputDelegate>(weak_from_this()));
    if (semaphore) semaphore->signal();
}

void ZRBFerrox::deviceManagerRemovedDevice(accessory::ElementDeviceManager&, const accessory::ElementDevicePtr& device) {
    std::unique_lock l(lock_);
    if (device && device == ferroxDevice_) {
        ferroxDevice_.reset();
        l.unlock();
        DALogLazy(kDALogInfo, [&] { return "Removed Gemrin Ferrox device: " + describe(device); });
        return;
    }
    l.unlock();
    DALogLazy(kDALogInfo, [&] { return "Manager attempted to remove unknown Gemrin device: " + describe(device); });
}

void ZRBFerrox::startFerroxUpdatesToQueue(const OperationQueuePtr& queue, ZRBFerroxHandler handler) {
    startFerroxUpdatesToQueue(queue, std::make_shared<const ZRBFerroxHandler>(std::move(handler)));
}

void ZRBFerrox::startFerroxUpdatesToQueue(const OperationQueuePtr& queue,
                                          std::shared_ptr<const ZRBFerroxHandler> handler) {
    std::lock_guard l(lock_);
    if (!startedDataStream_ && ferroxDevice_) {
        ferroxDevice_->startInputDataStream();
        startedDataStream_ = true;
        DALog(kDALogInfo, "Started Ferrox data stream");
    }
    if (!handler || !*handler) return;
    for (auto& entry : operationQueueTable_)
        if (entry.first == handler) {
            entry.second = queue;
            return;
        }
    operationQueueTable_.emplace_back(std::move(handler), queue);
}

void ZRBFerrox::startFerroxUpdates() {
    startFerroxUpdatesToQueue(kestros::dispatch::OperationQueue::current(),
                              [](const std::shared_ptr<ZRBFerroxData>&, const std::optional<DAError>& error) {
                                  if (error)
                                      DALogLazy(kDALogError, [&] {
                                          return "Ferrox input report callback failed: " + error->description();
                                      });
                              });
}

void ZRBFerrox::stopFerroxUpdates() {
    std::lock_guard l(lock_);
    if (startedDataStream_) {
        if (ferroxDevice_) ferroxDevice_->stopInputDataStream();
        startedDataStream_ = false;
        DALog(kDALogInfo, "Stopped Ferrox data stream");
    }
    operationQueueTable_.clear();
}

bool ZRBFerrox::startedDataStream() const {
    std::lock_guard l(lock_);
    return startedDataStream_;
}

ZRBFerroxHandlerTable ZRBFerrox::_operationQueueTable() const {
    std::lock_guard l(lock_);
    return operationQueueTable_;
}

void ZRBFerrox::deviceDidReceiveInput(const uint8_t* summary, const accessory::ElementDevicePtr&) {
    if (!summary) return;
    auto data = std::make_shared<ZRBFerroxData>(
        std::span<const uint8_t>(summary, accessory::kHeartRateInputSummarySize));
    _setFerroxData(data);
    std::lock_guard l(lock_);
    for (const auto& entry : operationQueueTable_) {
        // Named locals, not a structured binding: the block captures the handler.
        const auto& handler = entry.first;
        const auto& queue = entry.second;
        if (!queue) continue;
        queue->addOperationWithBlock([handler, data] { (*handler)(data, std::nullopt); });
    }
}

// A device that went away answers like a refused call.
uint8_t ZRBFerrox::digiPotSource() {
    uint8_t source = 0;
    auto device = ferroxDevice();
    if (!device || !device->getDigipotSource(&source)) DALog(kDALogError, "Could not get Ferrox digipot source.");
    return source;
}

bool ZRBFerrox::setDigiPotSource(uint8_t source) {
    auto device = ferroxDevice();
    bool ok = device && device->setDigipotSource(source);
    if (!ok) DALog(kDALogError, "Could not set Ferrox digipot source to {}: {:x}", source, 0);
    return ok;
}

uint8_t ZRBFerrox::scanSchedule() {
    uint8_t schedule = 0;
    auto device = ferroxDevice();
    if (!device || !device->getScheduleIndex(&schedule)) DALog(kDALogError, "Could not get Ferrox scan schedule ID.");
    return schedule;
}

bool ZRBFerrox::setScanSchedule(uint8_t schedule) {
    auto device = ferroxDevice();
    bool ok = device && device->setScheduleIndex(schedule);
    if (!ok) DALog(kDALogError, "Could not set Ferrox scan schedule ID to {}: {:x}", schedule, 0);
    return ok;
}

std::optional<Value> ZRBFerrox::getCrititcalErrors() {
    std::vector<uint8_t> buffer(kFerroxCriticalReportSize, 0);
    auto device = ferroxDevice();
    // No device is a failed read, not "no critical error".
    int32_t status = device ? device->getFeatureReport(kFerroxReportCriticalErrors, buffer) : accessory::kElementErrorNoDevice;
    if (status != 0) {
        DALog(kDALogError, "get ferrox feature report failed!");
        return std::nullopt;
    }
    DALogLazy(kDALogInfo, [&] { return "Received ferrox critical error data: " + hexData(buffer); });
    uint8_t record[20] = {};
    std::memcpy(record, buffer.data() + 1, sizeof record);
    auto u32 = [&](size_t i) {
        return static_cast<uint32_t>(record[i]) | (static_cast<uint32_t>(record[i + 1]) << 8) |
               (static_cast<uint32_t>(record[i + 2]) << 16) | (static_cast<uint32_t>(record[i + 3]) << 24);
    };
    kestros::plist::Dictionary errors;
    auto flag = [&](const char* key, uint8_t v) {
        if (v == 0) return;
        DALog(kDALogError, "Found Ferrox critical error: {}", key);
        errors.set(key, Value(v));
    };
    auto count = [&](const char* key, uint32_t v) {
        if (v == 0) return;
        DALog(kDALogError, "Found Ferrox critical error: {} {}", key, v);
        errors.set(key, Value(v));
    };
    // Record offsets: report byte n is record byte n - 1.
    flag("FerroxCalibrationInvalid", record[0]);
    flag("FerroxSystemDefaultsLoaded", record[1]);
    flag("FerroxADCInitFailed", record[2]);
    flag("FerroxDPOTInitFailed", record[3]);
    count("FerroxADC0DRDYGlitchesCount", u32(4));
    count("FerroxADCDRDY1ErrorCount", u32(8));
    count("FerroxModeSwtichFailureCount", u32(12));
    count("FerroxPostProcessorOverflowSamplesCount", u32(16));
    return std::move(errors).freeze();
}

std::shared_ptr<ZRBFerroxData> ZRBFerrox::ferroxData() const {
    std::lock_guard l(lock_);
    return ferroxData_;
}

void ZRBFerrox::_setFerroxData(std::shared_ptr<ZRBFerroxData> data) {
    std::lock_guard l(lock_);
    ferroxData_ = std::move(data);
}

std::shared_ptr<kestros::dispatch::Semaphore> ZRBFerrox::callbackSemaphore() const {
    std::lock_guard l(lock_);
    return callbackSemaphore_;
}

void ZRBFerrox::setCallbackSemaphore(std::shared_ptr<kestros::dispatch::Semaphore> semaphore) {
    std::lock_guard l(lock_);
    callbackSemaphore_ = std::move(semaphore);
}

}  // namespace diagnostics
