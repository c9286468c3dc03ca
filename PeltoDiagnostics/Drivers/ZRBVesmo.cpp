/*
 * Feeds device frames to handlers and passes mode, DAC, debug and error requests straight to the
 * device. A start call files the handler in its stream's table and hooks the device callback if
 * the stream has none yet. That static callback gets the driver back from refcon, packs the frame
 * words into bytes, builds one record and lets deliver queue an operation for each entry that has
 * a queue. A stop call unhooks the callback and empties the table. Each stream has its own table
 * and flag, all under lock_; the requests use vesmoDevice_ without taking it.
 */
#include "PeltoDiagnostics/Drivers/ZRBVesmo.h"

#include <array>
#include <cstring>

#include "kestros/log/Log.h"

namespace diagnostics {

using kestros::dispatch::OperationQueuePtr;
using kestros::plist::Value;
namespace log = kestros::log;

namespace {

// Writes each word low byte first whatever the host's byte order, which is the layout the record
// accessors read back. For h0 = 0x00010280 the bytes are 80 02 01 00, so frameType gives 0x80 and
// frameNumber 0x0102, or 258. out must have room for four bytes per word: 12 for a header, 16 for
// an algs record.
void putWords(uint8_t* out, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        out[0] = static_cast<uint8_t>(w);
        out[1] = static_cast<uint8_t>(w >> 8);
        out[2] = static_cast<uint8_t>(w >> 16);
        out[3] = static_cast<uint8_t>(w >> 24);
        out += 4;
    }
}

// Compares handler pointers, not what the functions do, so two handlers made from the same lambda
// get two entries. A known handler keeps its place and only changes queue, which keeps the order
// of delivery stable. Callers hold lock_, since the table is changed in place.
template <class Data>
void storeHandler(ZRBVesmoHandlerTable<Data>& table, const OperationQueuePtr& queue,
                  std::shared_ptr<const ZRBVesmoHandler<Data>> handler) {
    for (auto& entry : table)
        if (entry.first == handler) {
            entry.second = queue;
            return;
        }
    table.emplace_back(std::move(handler), queue);
}

}  // namespace

std::shared_ptr<ZRBVesmo> ZRBVesmo::create() {
    auto devices = QuillonVesmoHIDDevice::availableDevices();
    if (devices.empty()) return nullptr;
    auto device = devices.front();
    if (!device->open()) return nullptr;
    // The constructor is private, so std::make_shared cannot reach it and the object is made with
    // new.
    return std::shared_ptr<ZRBVesmo>(new ZRBVesmo(std::move(device)));
}

ZRBVesmo::ZRBVesmo(std::shared_ptr<QuillonVesmoHIDDevice> device) : vesmoDevice_(std::move(device)) {}

ZRBVesmo::~ZRBVesmo() {
    // The device's callback slots hold this object as their reference value: clear them before it
    // goes, so that a report arriving later cannot reach freed memory.
    stopVesmoImageUpdates();
    stopVesmoAlgsUpdates();
    stopVesmoDebugUpdates();
    // Closed last, because the stops above still call the device to unregister.
    vesmoDevice_->close();
}

bool ZRBVesmo::vesmoAvailable() const { return vesmoDevice_ && vesmoDevice_->isOpen(); }

// Every call wraps the function in a new object, so passing the same function twice gives two
// entries and two deliveries per frame. Use the shared_ptr overload if the handler's queue has to
// change later.
void ZRBVesmo::startVesmoImageUpdatesToQueue(const OperationQueuePtr& queue, ZRBVesmoImageHandler handler) {
    startVesmoImageUpdatesToQueue(queue, std::make_shared<const ZRBVesmoImageHandler>(std::move(handler)));
}

void ZRBVesmo::startVesmoImageUpdatesToQueue(const OperationQueuePtr& queue,
                                             std::shared_ptr<const ZRBVesmoImageHandler> handler) {
    // Both tests matter: the overload above turns an empty function into a non-null pointer to an
    // empty function, and calling that on a queue would throw std::bad_function_call.
    if (!handler || !*handler) return;
    std::lock_guard l(lock_);
    storeHandler(imageOperationQueueTable_, queue, std::move(handler));
    // The device callback is hooked once per stream. A second handler only adds a table entry,
    // since one callback serves the whole table.
    if (!imageCallbackRegistered_) {
        vesmoDevice_->registerImageInputCallback(&imageCallback, this);
        imageCallbackRegistered_ = true;
    }
}

void ZRBVesmo::startVesmoAlgsUpdatesToQueue(const OperationQueuePtr& queue, ZRBVesmoAlgsHandler handler) {
    startVesmoAlgsUpdatesToQueue(queue, std::make_shared<const ZRBVesmoAlgsHandler>(std::move(handler)));
}

void ZRBVesmo::startVesmoAlgsUpdatesToQueue(const OperationQueuePtr& queue,
                                            std::shared_ptr<const ZRBVesmoAlgsHandler> handler) {
    if (!handler || !*handler) return;
    std::lock_guard l(lock_);
    storeHandler(algsOperationQueueTable_, queue, std::move(handler));
    if (!algsCallbackRegistered_) {
        vesmoDevice_->registerAlgsInputCallback(&algsCallback, this);
        algsCallbackRegistered_ = true;
    }
}

void ZRBVesmo::startVesmoDebugUpdatesToQueue(const OperationQueuePtr& queue, ZRBVesmoDebugHandler handler) {
    startVesmoDebugUpdatesToQueue(queue, std::make_shared<const ZRBVesmoDebugHandler>(std::move(handler)));
}

void ZRBVesmo::startVesmoDebugUpdatesToQueue(const OperationQueuePtr& queue,
                                             std::shared_ptr<const ZRBVesmoDebugHandler> handler) {
    if (!handler || !*handler) return;
    std::lock_guard l(lock_);
    storeHandler(debugOperationQueueTable_, queue, std::move(handler));
    if (!debugCallbackRegistered_) {
        vesmoDevice_->registerDebugInputCallback(&debugCallback, this);
        debugCallbackRegistered_ = true;
    }
}

// Drops all handlers of the stream, not just the caller's. When nothing was started the flag skips
// the device call, and a later start registers again because the flag is back to false.
void ZRBVesmo::stopVesmoImageUpdates() {
    std::lock_guard l(lock_);
    if (imageCallbackRegistered_) {
        vesmoDevice_->unregisterImageInputCallback(&imageCallback);
        imageCallbackRegistered_ = false;
    }
    // Releases the table's hold on handlers and queues; operations already queued keep their own
    // reference to the handler.
    imageOperationQueueTable_.clear();
}

void ZRBVesmo::stopVesmoAlgsUpdates() {
    std::lock_guard l(lock_);
    if (algsCallbackRegistered_) {
        vesmoDevice_->unregisterAlgsInputCallback(&algsCallback);
        algsCallbackRegistered_ = false;
    }
    algsOperationQueueTable_.clear();
}

void ZRBVesmo::stopVesmoDebugUpdates() {
    std::lock_guard l(lock_);
    if (debugCallbackRegistered_) {
        vesmoDevice_->unregisterDebugInputCallback(&debugCallback);
        debugCallbackRegistered_ = false;
    }
    debugOperationQueueTable_.clear();
}

template <class Data>
void ZRBVesmo::deliver(const ZRBVesmoHandlerTable<Data>& table, const std::shared_ptr<Data>& data) {
    // Called with lock_ held: a start or stop on another thread waits for the enqueueing.
    for (const auto& entry : table) {
        // Named locals, not a structured binding: the block captures the handler.
        const auto& handler = entry.first;
        const auto& queue = entry.second;
        // A handler started with a null queue stays in the table but gets no frames until it is
        // started again with a real queue.
        if (!queue) continue;
        // The block copies both shared pointers, so the handler and the record stay alive until it
        // has run, even if a stop clears the table meanwhile. All handlers of a frame get the same
        // record object, not a copy each.
        queue->addOperationWithBlock([handler, data] { (*handler)(data, std::nullopt); });
    }
}

// record must point to at least kVesmoImageRecordSize readable bytes, as no length comes with it.
// The data object copies them, so it does not depend on the device's buffer once this returns.
void ZRBVesmo::imageCallback(QuillonVesmoHIDDevice*, uint32_t h0, uint32_t h1, uint32_t h2, const uint8_t* record,
                             void* refcon) {
    auto* self = static_cast<ZRBVesmo*>(refcon);
    if (!self) return;
    uint8_t header[kVesmoHeaderSize];
    putWords(header, {h0, h1, h2});
    auto data = std::make_shared<ZRBVesmoImageData>(std::span<const uint8_t>(header, sizeof header),
                                                    std::span<const uint8_t>(record, kVesmoImageRecordSize));
    // Taken only after the record is built, so the copying does not hold up a start or stop on
    // another thread.
    std::lock_guard l(self->lock_);
    self->deliver(self->imageOperationQueueTable_, data);
}

void ZRBVesmo::debugCallback(QuillonVesmoHIDDevice*, uint32_t h0, uint32_t h1, uint32_t h2, const uint8_t* record,
                             void* refcon) {
    auto* self = static_cast<ZRBVesmo*>(refcon);
    if (!self) return;
    uint8_t header[kVesmoHeaderSize];
    putWords(header, {h0, h1, h2});
    auto data = std::make_shared<ZRBVesmoDebugData>(std::span<const uint8_t>(header, sizeof header),
                                                    std::span<const uint8_t>(record, kVesmoDebugRecordSize));
    std::lock_guard l(self->lock_);
    self->deliver(self->debugOperationQueueTable_, data);
}

// This frame's record comes as four words instead of a pointer, so they are packed into bytes to
// give the record class the same kind of input as the other streams. For example a2 = 0x0003FFFE
// becomes bytes 8 to 11, FE FF 03 00, which read back as countDelta -2 and fingerDetect 3.
void ZRBVesmo::algsCallback(QuillonVesmoHIDDevice*, uint32_t h0, uint32_t h1, uint32_t h2, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3, void* refcon) {
    auto* self = static_cast<ZRBVesmo*>(refcon);
    if (!self) return;
    uint8_t header[kVesmoHeaderSize];
    putWords(header, {h0, h1, h2});
    uint8_t record[kVesmoAlgsRecordSize];
    putWords(record, {a0, a1, a2, a3});
    auto data = std::make_shared<ZRBVesmoAlgsData>(std::span<const uint8_t>(header, sizeof header),
                                                   std::span<const uint8_t>(record, sizeof record));
    std::lock_guard l(self->lock_);
    self->deliver(self->algsOperationQueueTable_, data);
}

// mode is preset so that a read that fails without writing it still returns a defined 0; a caller
// cannot tell that from a device that reports 0. The final cast keeps the bits, so a mode of -1
// comes back as 0xFFFFFFFF.
uint32_t ZRBVesmo::operatingMode() {
    int32_t mode = 0;
    IOReturn status = vesmoDevice_->getOperatingMode(&mode);
    // The status is cast to unsigned so that the hex shows its bit pattern, not a minus sign, for
    // a negative code.
    if (status != 0) log::message(log::kErr, "Could not get Vesmo operating mode: {:x}", static_cast<uint32_t>(status));
    return static_cast<uint32_t>(mode);
}

bool ZRBVesmo::setOperatingMode(uint32_t mode) {
    // Logged before the write, so the request shows in the log even if it then fails; the other
    // setters log only failures.
    log::message(log::kNotice, "Set Vesmo operating mode: {:x}", mode);
    IOReturn status = vesmoDevice_->setOperatingMode(static_cast<int32_t>(mode));
    if (status != 0) log::message(log::kErr, "Could not set Vesmo operating mode: {:x}", static_cast<uint32_t>(status));
    return status == 0;
}

uint8_t ZRBVesmo::DACSource() {
    uint8_t source = 0;
    IOReturn status = vesmoDevice_->getDACSource(&source);
    if (status != 0) log::message(log::kErr, "Could not get Vesmo DAC source: {:x}", static_cast<uint32_t>(status));
    return source;
}

bool ZRBVesmo::setDACSource(uint8_t source) {
    IOReturn status = vesmoDevice_->setDACSource(source);
    if (status != 0) log::message(log::kErr, "Could not set Vesmo DAC source: {:x}", static_cast<uint32_t>(status));
    return status == 0;
}

uint16_t ZRBVesmo::getDACManual() {
    uint16_t value = 0;
    IOReturn status = vesmoDevice_->getDACManual(&value);
    if (status != 0)
        log::message(log::kErr, "Could not get Vesmo DAC manual value: {:x}", static_cast<uint32_t>(status));
    return value;
}

bool ZRBVesmo::setDACManual(uint16_t value) {
    IOReturn status = vesmoDevice_->setDACManual(value);
    if (status != 0)
        log::message(log::kErr, "Could not set Vesmo DAC manual value: {:x}", static_cast<uint32_t>(status));
    return status == 0;
}

bool ZRBVesmo::debugMode() {
    bool on = false;
    IOReturn status = vesmoDevice_->getDebugMode(&on);
    if (status != 0)
        log::message(log::kErr, "Could not get Vesmo debug mode value: {:x}", static_cast<uint32_t>(status));
    return on;
}

bool ZRBVesmo::setDebugMode(bool on) {
    IOReturn status = vesmoDevice_->setDebugMode(on);
    if (status != 0)
        log::message(log::kErr, "Could not set Vesmo debug mode value: {:x}", static_cast<uint32_t>(status));
    return status == 0;
}

uint16_t ZRBVesmo::deviceFirmwareVersion() {
    uint16_t version = 0;
    IOReturn status = vesmoDevice_->getDeviceFWVersions(&version);
    if (status != 0)
        log::message(log::kErr, "Could not get Vesmo device firmware version: {:x}", static_cast<uint32_t>(status));
    return version;
}

// Byte 0 carries the report ID, two flag bytes follow at 1 and 2, and two 32-bit counts start at 3
// and 7, so the buffer is read up to byte 10.
std::optional<Value> ZRBVesmo::getCrititcalErrors() {
    std::array<uint8_t, kVesmoFeatureBufferSize> buffer{};
    buffer[0] = kVesmoReportCriticalErrors;
    // Goes in as the buffer's capacity and comes back as the length of the answer, which the
    // clearing below relies on.
    size_t length = buffer.size();
    if (vesmoDevice_->getFeatureReport(kVesmoReportCriticalErrors, buffer.data(), &length) != 0) {
        log::message(log::kErr, "get vesmo feature report failed!");
        return std::nullopt;
    }
    // Bytes past the answer stay zero, so a short answer reports nothing it did not send.
    if (length < buffer.size()) std::memset(buffer.data() + length, 0, buffer.size() - length);
    // The counts start at odd offsets, so they are built byte by byte, low byte first: 05 01 00 00
    // gives 0x105, or 261. Each byte is widened before its shift, so a top byte of 0x80 or more
    // does not overflow a signed int.
    auto u32 = [&](size_t i) {
        return static_cast<uint32_t>(buffer[i]) | (static_cast<uint32_t>(buffer[i + 1]) << 8) |
               (static_cast<uint32_t>(buffer[i + 2]) << 16) | (static_cast<uint32_t>(buffer[i + 3]) << 24);
    };
    kestros::plist::Dictionary errors;
    // The log line names the flag only, but the dictionary keeps the raw byte, so a value other
    // than 1 can still be seen there.
    auto flag = [&](const char* key, uint8_t v) {
        if (v == 0) return;
        log::message(log::kErr, "Found Vesmo critical error: {}", key);
        errors.set(key, Value(v));
    };
    auto count = [&](const char* key, uint32_t v) {
        if (v == 0) return;
        log::message(log::kErr, "Found Vesmo critical error: {} {}", key, v);
        errors.set(key, Value(v));
    };
    flag("VesmoCalibrationInvalid", buffer[1]);
    flag("VesmoSystemDefaultsLoaded", buffer[2]);
    count("VesmoSampleQueueOverrunCount", u32(3));
    count("VesmoDRCOverrunCount", u32(7));
    return std::move(errors).freeze();
}

// Returns a copy made under the lock, so the caller can walk it while other threads start or stop
// streams. The copied pointers keep the handlers alive as long as the snapshot lives.
ZRBVesmoHandlerTable<ZRBVesmoImageData> ZRBVesmo::_imageOperationQueueTable() const {
    std::lock_guard l(lock_);
    return imageOperationQueueTable_;
}
ZRBVesmoHandlerTable<ZRBVesmoAlgsData> ZRBVesmo::_algsOperationQueueTable() const {
    std::lock_guard l(lock_);
    return algsOperationQueueTable_;
}
ZRBVesmoHandlerTable<ZRBVesmoDebugData> ZRBVesmo::_debugOperationQueueTable() const {
    std::lock_guard l(lock_);
    return debugOperationQueueTable_;
}
bool ZRBVesmo::imageCallbackRegistered() const {
    std::lock_guard l(lock_);
    return imageCallbackRegistered_;
}
bool ZRBVesmo::algsCallbackRegistered() const {
    std::lock_guard l(lock_);
    return algsCallbackRegistered_;
}
bool ZRBVesmo::debugCallbackRegistered() const {
    std::lock_guard l(lock_);
    return debugCallbackRegistered_;
}

}  // namespace diagnostics
