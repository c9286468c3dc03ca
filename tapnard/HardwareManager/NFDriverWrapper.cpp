#include "tapnard/HardwareManager/NFDriverWrapper.h"

#include <cstdlib>
#include <string_view>

#include "kestros/device/DeviceInfo.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/nfc/NFMTXLogger.h"
#include "kestros/nfc/NFPowerAssertion.h"
#include "kestros/time/Clock.h"
#include "tapnard/HardwareManager/NFFonikaConnection.h"
#include "tapnard/HardwareManager/NFHostCardEmulationDeviceHandle.h"
#include "tapnard/HardwareManager/NFLog.h"
#include "tapnard/QPC/Objects/NFTechnologyEvent.h"

namespace tapnard {

namespace nfc = kestros::nfc;
using kestros::plist::Bytes;
using kestros::plist::Value;

namespace {

constexpr const char* kClass = "NFDriverWrapper";
constexpr NFLogUnit kUnit = NFLogUnit::DriverWrapper;

constexpr double kFieldCoalescingSeconds = 0.25;
constexpr double kFieldAssertionSeconds = 60.0;
// A field back within this long after a loss gets the last technology event again: the reader
// that left and came back is taken to be the same one.
constexpr uint64_t kTechnologyReplayMilliseconds = 1000;

constexpr const char* kFieldDetectAssertion = "FieldDetect";
constexpr int kPowerLogCategory = 47;
constexpr const char* kPowerLogFieldEvent = "Field";
constexpr const char* kDeviceEnvironmentVariable = "FJORDEL_DEVICE";
constexpr const char* kDeviceClassNumberKey = "DeviceClassNumber";
// The device-information key of the antenna capability, held only hashed.
constexpr const char* kHasAntennaKey = "OXRhH6MRha94nusLisS/Gw";
static_assert(std::string_view(kHasAntennaKey) == kestros::device::kHasNFCAntennaKey);

NFDriverWrapper* wrapperOf(void* context) { return static_cast<NFDriverWrapper*>(context); }

std::optional<Bytes> copyOf(const nfc::NFData* data) {
    if (!data) return std::nullopt;
    if (!data->bytes || data->length == 0) return Bytes{};
    return Bytes(data->bytes, data->bytes + data->length);
}

// The driver's callbacks, one per slot; the context is the wrapper.
void onHardwareReset(void* context) { wrapperOf(context)->driverDidDetectHardwareReset(); }

void onFieldChange(void* context, uint32_t present) { wrapperOf(context)->driverDidDetectFieldChange(present != 0); }

void onSelect(void* context, const nfc::NFData* aid) {
    // An identifier of no bytes names no applet: a session would take it for a selection.
    if (!aid || !aid->bytes || aid->length == 0) {
        NF_LOG_FUNCTION(kUnit, 3, "Select event without an applet identifier; dropped");
        return;
    }
    wrapperOf(context)->driverSecureElementSelect(std::span<const uint8_t>(aid->bytes, aid->length));
}

void onTransaction(void* context, const nfc::NFData* aid, const nfc::NFData* payload) {
    wrapperOf(context)->driverSecureElementTransaction(copyOf(aid), copyOf(payload));
}

void onRestrictedMode(void* context) { wrapperOf(context)->driverSecureElementRestrictedMode(); }

void onHostCardReader(void* context, void* remoteDevice) {
    wrapperOf(context)->driverDidDetectHostCardReader(remoteDevice);
}

void onTechnology(void* context, uint8_t typeA, uint8_t typeB, uint8_t typeF, uint8_t vas, const uint8_t* bytes,
                  int32_t length) {
    uint32_t technology = 0;
    if (typeA) technology |= NFTechnologyEvent::kTypeA;
    if (typeB) technology |= NFTechnologyEvent::kTypeB;
    if (typeF) technology |= NFTechnologyEvent::kTypeF;
    if (vas) technology |= NFTechnologyEvent::kValueAddedService;
    const uint32_t mode = (bytes && length >= 4) ? (bytes[3] & 0x03) : 4;
    wrapperOf(context)->driverDidReceiveTechnologyEvent(NFTechnologyEvent::initWithTechnology(technology, mode));
}

void onEndOfOperation(void* context) { wrapperOf(context)->driverSecureElementEndOfOperation(); }
void onRAPDUSent(void* context) { wrapperOf(context)->driverSecureElementRADPUSent(); }
void onPLLUnlock(void* context) { wrapperOf(context)->driverPLLUnlock(); }

template <class F>
nfc::NFDriverCallback callback(F f) {
    return reinterpret_cast<nfc::NFDriverCallback>(f);
}

void logFieldToPowerLog(bool present) {
    if (!kestros::metrics::powerLogShouldLogRegisteredEvent(kPowerLogCategory, kPowerLogFieldEvent)) return;
    kestros::metrics::powerLogRegisteredEvent(kPowerLogCategory, kPowerLogFieldEvent,
                                              Value::dictionary({{"State", Value(present)}}));
}

uint64_t machineMilliseconds(uint64_t ticks) {
    const auto tb = kestros::time::timebase();
    return ticks * tb.numer / (uint64_t(tb.denom) * 1000000u);
}

}  // namespace

NFDriverWrapper::NFDriverWrapper() = default;

std::shared_ptr<NFDriverWrapper> NFDriverWrapper::init() {
    auto wrapper = std::make_shared<NFDriverWrapper>();
    wrapper->lastFieldOffTime_ = 0;
    wrapper->ctConnection_ = NFFonikaConnection::init();
    std::weak_ptr<NFDriverWrapper> weak = wrapper;
    wrapper->fieldAssertionTimer_ = std::make_unique<nfc::NFTimer>([weak] {
        auto self = weak.lock();
        if (!self) return;
        NFLogMethod(kUnit, 5, self.get(), false, kClass, "init", __LINE__, "Field assertion timeout.");
        self->_handleFieldExited();
    });
    wrapper->fieldCoalescingTimer_ = std::make_unique<nfc::NFTimer>([weak] {
        if (auto self = weak.lock()) self->_handleFieldExited();
    });
    wrapper->previousFieldState_.store(false);
    wrapper->powersOffOnSleep_ = kestros::device::getIntAnswer(kDeviceClassNumberKey, -1) != 1;
    wrapper->hasAntenna_ = kestros::device::getBoolAnswer(kHasAntennaKey);
    return wrapper;
}

NFDriverWrapper::~NFDriverWrapper() {
    // The driver's callbacks carry this object as their context: a driver left open would call
    // into freed memory.
    std::lock_guard l(lock_);
    if (driver_) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Driver still open at teardown; closing it");
        _closeDriver();
    }
}

// Sessions

bool NFDriverWrapper::openSession() {
    std::lock_guard l(lock_);
    if (sessionCount_ == 0 && !_openDriver()) return false;
    ++sessionCount_;
    return true;
}

void NFDriverWrapper::closeSession() {
    std::lock_guard l(lock_);
    if (sessionCount_ < 1) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Session over released");
        return;
    }
    if (--sessionCount_ == 0) _closeDriver();
}

bool NFDriverWrapper::openSessionIfDriverOpen() {
    std::lock_guard l(lock_);
    if (!driver_) return false;
    ++sessionCount_;
    return true;
}

bool NFDriverWrapper::isDriverOpen() const {
    std::lock_guard l(lock_);
    return driver_ != nullptr;
}

int32_t NFDriverWrapper::sessionCount() const {
    std::lock_guard l(lock_);
    return sessionCount_;
}

void NFDriverWrapper::_getDriverConfig(nfc::NFDriverConfig* config) {
    const char* device = std::getenv(kDeviceEnvironmentVariable);
    deviceName_ = device ? device : "";
    config->deviceName = device ? deviceName_.c_str() : nullptr;
    config->object = nullptr;
    config->log = kNFDriverLogFunction;
    config->flags = flags_.load();
}

bool NFDriverWrapper::_openDriver() {
    if (driver_) return true;
    NF_LOG_INSTANCE(kUnit, 6, kClass, "starting stack");
    nfc::NFDriverConfig config{};
    _getDriverConfig(&config);
    driver_ = nfc::NFDriverOpen(&config);
    if (!driver_) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Failed to open device: {}", config.deviceName ? config.deviceName : "(null)");
        return false;
    }
    _installCallbacks();
    if (!nfc::NFDriverLoadStack(driver_)) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Failed to start stack");
        nfc::NFDriverClose(driver_);
        driver_ = nullptr;
        return false;
    }
    return true;
}

void NFDriverWrapper::_installCallbacks() {
    const nfc::NFDriverCallback callbacks[nfc::kNFCallbackSlotCount] = {
        callback(&onHardwareReset), callback(&onFieldChange),    callback(&onSelect),
        callback(&onTransaction),   callback(&onRestrictedMode), callback(&onHostCardReader),
        callback(&onTechnology),    callback(&onEndOfOperation), callback(&onRAPDUSent),
        callback(&onPLLUnlock),
    };
    for (uint32_t slot = 0; slot < nfc::kNFCallbackSlotCount; ++slot)
        nfc::NFDriverSetCallback(driver_, slot, callbacks[slot], this);
}

void NFDriverWrapper::_closeDriver() {
    if (!driver_) return;
    NF_LOG_INSTANCE(kUnit, 6, kClass, "stopping stack");
    nfc::NFDriverUnloadStack(driver_);
    nfc::NFDriverClose(driver_);
    driver_ = nullptr;
}

bool NFDriverWrapper::_requireOpenDriver(const char* method) const {
    if (driver_) return true;
    NFLogMethod(kUnit, 3, this, false, kClass, method, __LINE__, "driver not open");
    return false;
}

// Delegate

std::shared_ptr<NFDriverWrapperDelegate> NFDriverWrapper::delegate() const {
    std::lock_guard l(delegateLock_);
    return delegate_.lock();
}

void NFDriverWrapper::setDelegate(std::weak_ptr<NFDriverWrapperDelegate> delegate) {
    std::lock_guard l(delegateLock_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<NFTechnologyEvent> NFDriverWrapper::technologyEvent() const {
    std::lock_guard l(technologyEventLock_);
    return technologyEvent_;
}

// Field presence

void NFDriverWrapper::driverDidDetectFieldChange(bool present) {
    if (present) {
        fieldCoalescingTimer_->stopTimer();
        _handleFieldEntered();
        return;
    }
    fieldCoalescingTimer_->startTimer(kFieldCoalescingSeconds);
    if (auto d = delegate()) d->handleFieldReset();
}

void NFDriverWrapper::_handleFieldEntered() {
    std::lock_guard l(fieldPresentLock_);
    if (fieldPresent_.load()) return;
    fieldPresent_.store(true);
    previousFieldState_.store(true);
    auto d = delegate();
    if (d) d->handleFieldChanged(true);
    nfc::NFMTXLogger::sharedMTXLogger().postMTXFieldEventWithFieldOn(true, 0);
    logFieldToPowerLog(true);
    fieldAssertionTimer_->startTimer(kFieldAssertionSeconds);
    nfc::NFPowerAssertion::sharedPowerAssertion().holdPowerAssertion(kFieldDetectAssertion);
    const uint64_t now = kestros::time::ticks();
    const uint64_t elapsed = machineMilliseconds(now - lastFieldOffTime_);
    auto event = technologyEvent();
    if (event && lastFieldOffTime_ != 0 && elapsed <= kTechnologyReplayMilliseconds && d)
        d->handleTechnologyDetected(event);
    lastFieldOffTime_ = 0;
}

void NFDriverWrapper::_handleFieldExited() {
    std::lock_guard l(fieldPresentLock_);
    if (!fieldPresent_.load()) return;
    lastFieldOffTime_ = kestros::time::ticks();
    fieldPresent_.store(false);
    previousFieldState_.store(false);
    technologyEventSent_ = false;
    if (auto d = delegate()) d->handleFieldChanged(false);
    nfc::NFMTXLogger::sharedMTXLogger().postMTXFieldEventWithFieldOn(false, 0);
    logFieldToPowerLog(false);
    fieldAssertionTimer_->stopTimer();
    nfc::NFPowerAssertion::sharedPowerAssertion().releasePowerAssertion(kFieldDetectAssertion);
}

void NFDriverWrapper::driverDidReceiveTechnologyEvent(std::shared_ptr<NFTechnologyEvent> event) {
    {
        std::lock_guard l(fieldPresentLock_);
        if (technologyEventSent_) return;
        technologyEventSent_ = true;
        {
            std::lock_guard e(technologyEventLock_);
            technologyEvent_ = event;
        }
        nfc::NFMTXLogger::sharedMTXLogger().postMTXFieldEventWithFieldOn(true, event->technology() & 0x0F);
    }
    if (auto d = delegate()) d->handleTechnologyDetected(event);
}

// Other controller events

void NFDriverWrapper::driverDidDetectHardwareReset() {
    if (auto d = delegate()) d->handleHardwareReset();
}

void NFDriverWrapper::driverSecureElementRestrictedMode() {
    if (auto d = delegate()) d->handleSecureElementEnteredRestrictedMode();
}

void NFDriverWrapper::driverSecureElementEndOfOperation() {
    hasTransactionEnded_.store(true);
    if (auto d = delegate()) d->handleSecureElementEndOfOperation();
    nfc::NFMTXLogger::sharedMTXLogger().postMTXTransactionEndOfOperation();
}

void NFDriverWrapper::driverSecureElementRADPUSent() {
    hasSentRAPDU_.store(true);
    nfc::NFMTXLogger::sharedMTXLogger().postMTXTransactionLastRAPDU();
}

void NFDriverWrapper::driverSecureElementSelect(std::span<const uint8_t> aid) {
    if (auto d = delegate()) d->handleSelectEvent(nfc::NF_asHexString(aid));
    nfc::NFMTXLogger::sharedMTXLogger().postMTXSESelectEventWithAID(Bytes(aid.begin(), aid.end()));
}

void NFDriverWrapper::driverDidDetectHostCardReader(void* remoteDevice) {
    // None while the wrapper is being torn down: the driver closes under it.
    auto self = std::static_pointer_cast<NFDriverWrapper>(weak_from_this().lock());
    if (!self) return;
    auto device = std::make_shared<NFHostCardEmulationDeviceHandle>(std::move(self), remoteDevice);
    if (auto d = delegate()) d->handleHostCardReaderDetected(device);
}

void NFDriverWrapper::driverPLLUnlock() {
    nfc::NFMTXLogger::sharedMTXLogger().postMTXPLLUnlockEvent(ctConnection_->isInReset() != 0);
}

void NFDriverWrapper::driverSecureElementTransaction(std::optional<Bytes> aid, std::optional<Bytes> event) {
    _decodeSecureElementTransaction(aid, event);
}

// Routing

bool NFDriverWrapper::setSecureElementRouting(const nfc::NFRoutingTable& table, bool withFieldDetect) {
    std::lock_guard l(lock_);
    if (!_requireOpenDriver(__func__)) return false;
    const bool previousFieldState = previousFieldState_.load();
    // A reconfiguration drops the field for a moment; the controller reports it again when it is
    // still there, and the coalescing timer hides the gap.
    if (table.embedded == 2) {
        if (previousFieldState) fieldCoalescingTimer_->startTimer(kFieldCoalescingSeconds);
    } else if (table.embedded == 1) {
        fieldCoalescingTimer_->stopTimer();
    } else if (table.host == 2) {
        if (previousFieldState) fieldCoalescingTimer_->startTimer(kFieldCoalescingSeconds);
    } else if (withFieldDetect) {
        if (previousFieldState) fieldCoalescingTimer_->startTimer(kFieldCoalescingSeconds);
    }
    if (table.embedded == 2 || table.uicc == 2 || table.host == 2)
        driver_->flags[2] = ctConnection_->lastKnownCountryCode() == kChinaCountryCode ? 1 : 0;
    if (!nfc::NFDriverSetConfiguration(driver_, withFieldDetect, 0, &table)) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Failed to set configuration");
        return false;
    }
    return true;
}

// Secure element, booster

std::optional<Bytes> NFDriverWrapper::secureElementTransceive(std::span<const uint8_t> command) {
    std::lock_guard l(lock_);
    if (!_requireOpenDriver(__func__)) return std::nullopt;
    if (command.empty()) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Missing command");
        return std::nullopt;
    }
    nfc::NFData* capdu = nfc::NFDataCreateWithBytes(command.data(), command.size());
    if (!capdu) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Failed to create CAPDU of length={}", command.size());
        return std::nullopt;
    }
    nfc::NFData* rapdu = nfc::NFDriverSecureElementTransceive(driver_, capdu);
    nfc::NFDataRelease(capdu);
    if (!rapdu) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Transceive failed");
        return std::nullopt;
    }
    Bytes response = rapdu->bytes ? Bytes(rapdu->bytes, rapdu->bytes + rapdu->length) : Bytes{};
    nfc::NFDataRelease(rapdu);
    return response;
}

bool NFDriverWrapper::setSecureElementAlwaysOn(bool on) {
    std::lock_guard l(lock_);
    if (!_requireOpenDriver(__func__)) return false;
    if (!nfc::NFDriverSetSecureElementAlwaysOn(driver_, on)) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Failed to send command");
        return false;
    }
    return true;
}

bool NFDriverWrapper::readBoosterRegister(uint8_t reg, uint8_t* value) {
    std::lock_guard l(lock_);
    if (!_requireOpenDriver(__func__)) return false;
    if (!nfc::NFDriverReadBoosterRegister(driver_, reg, value)) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Failed to read register");
        return false;
    }
    return true;
}

bool NFDriverWrapper::sendBoosterCommand(std::span<const uint8_t> command) {
    std::lock_guard l(lock_);
    if (!_requireOpenDriver(__func__)) return false;
    nfc::NFData record{const_cast<uint8_t*>(command.data()), static_cast<uint32_t>(command.size()), nullptr};
    if (!nfc::NFDriverSendBoosterCommand(driver_, &record)) {
        NF_LOG_INSTANCE(kUnit, 3, kClass, "Failed to send command");
        return false;
    }
    return true;
}

uint32_t NFDriverWrapper::triggerAssertion(int32_t code) {
    (void)code;
    std::lock_guard l(lock_);
    return kTriggerAssertionNotSupported;
}

// Remote device I/O and wake. The handle is checked under the lock, so that none of these runs
// against a driver a close has just freed.

NFDataPtr NFDriverWrapper::readFromHCEDevice(void* remoteDevice) {
    nfc::NFDriver* driver;
    {
        std::lock_guard l(lock_);
        if (!_requireOpenDriver(__func__)) return nullptr;
        driver = driver_;
    }
    // The read blocks until the reader's next command: holding the lock across it would stall
    // every other driver call while a reader stays in the field. A close meanwhile wakes it and
    // the driver refuses a closed handle.
    return NFDataPtr(nfc::NFDriverRemoteDevReceive(driver, remoteDevice));
}

bool NFDriverWrapper::sendToHCEDevice(void* remoteDevice, const uint8_t* buffer, uint32_t length) {
    std::lock_guard l(lock_);
    if (!_requireOpenDriver(__func__)) return false;
    return nfc::NFDriverRemoteDevSend(driver_, remoteDevice, buffer, length) != 0;
}

bool NFDriverWrapper::triggerDelayedWake(uint8_t value) {
    std::lock_guard l(lock_);
    if (!_requireOpenDriver(__func__)) return false;
    return nfc::NFDriverTriggerDelayedWake(driver_, value) != 0;
}

}  // namespace tapnard
