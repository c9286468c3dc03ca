#include "PeltoDiagnostics/Drivers/ZRBBluetooth.h"

#include <errno.h>

#include <chrono>
#include <cstring>

#include "PeltoDiagnostics/Drivers/ZRBError.h"
#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/base/Strings.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

namespace bts = kestros::bt::session;
using kestros::dispatch::Duration;
using kestros::dispatch::Semaphore;

namespace {

constexpr double kDefaultScanSeconds = 8;
constexpr double kDefaultGraceSeconds = 2;
constexpr double kAttachWaitSeconds = 5;
constexpr double kUnknownPowerWaitSeconds = 5;
constexpr double kPowerSwitchWaitSeconds = 5;
constexpr int kPowerReadAttempts = 6;
constexpr size_t kDeviceTextBufferSize = 256;

Duration seconds(double s) {
    if (!(s > 0)) return Duration::zero();
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
}

const char* onOff(bool on) { return on ? "ON" : "OFF"; }

const char* messageForCode(int64_t code) {
    switch (code) {
        case kZRBBluetoothAttachFailed: return "Error attaching to BTSession.";
        case kZRBBluetoothNoDefaultDevice: return "Error getting default bluetooth device";
        case kZRBBluetoothCallbacksFailed: return "Error adding bluetooth device callbacks";
        case kZRBBluetoothAgentFailed: return "Error creating bluetooth discovery agent";
        case kZRBBluetoothNoSession: return "Error creating a Bluetooth session";
        case kZRBBluetoothNoLocalDevice: return "Error creating a Bluetooth local device object";
        case kZRBBluetoothPowerOnFailed: return "Error unable to set the bluetooth power state to ON";
        case kZRBBluetoothScanStartFailed: return "Error trying to start a Bluetooth scan";
        case kZRBBluetoothScanStopFailed: return "Error trying to stop a Bluetooth scan";
        default: return "";
    }
}

bool record(std::optional<DAError>* error, int64_t code) {
    return ZRBError::setError(error, kZRBBluetoothErrorDomain, code, "{}", messageForCode(code));
}

std::string describe(const std::optional<ZRBBluetoothDevices>& devices) {
    if (!devices) return "(null)";
    std::string out = "(";
    for (size_t i = 0; i < devices->size(); ++i) {
        out += i ? ",\n    " : "\n    ";
        out += (*devices)[i] ? (*devices)[i]->description() : "(null)";
    }
    out += devices->empty() ? ")" : "\n)";
    return out;
}

// One of the device's texts, read into the zeroed buffer; none when the read fails or the bytes
// are not UTF-8.
using TextRead = int32_t (*)(bts::Device*, char*, size_t);
std::optional<std::string> readText(TextRead read, bts::Device* device, char* buffer) {
    std::memset(buffer, 0, kDeviceTextBufferSize);
    if (read(device, buffer, kDeviceTextBufferSize) != bts::kSuccess) return std::nullopt;
    // The library terminates what it writes; the last byte stays 0 either way.
    buffer[kDeviceTextBufferSize - 1] = 0;
    std::string text(buffer, ::strnlen(buffer, kDeviceTextBufferSize));
    if (!kestros::strings::isValidUtf8(text)) return std::nullopt;
    return text;
}

ZRBBluetooth* fromUserData(void* userData) { return static_cast<ZRBBluetooth*>(userData); }

}  // namespace

ZRBBluetooth& ZRBBluetooth::sharedInstance() {
    static std::once_flag once;
    static ZRBBluetooth* shared = nullptr;
    std::call_once(once, [] { shared = new ZRBBluetooth(); });
    return *shared;
}

ZRBBluetooth::ZRBBluetooth()
    : btQueue_(kestros::dispatch::Queue::createSerial(kZRBBluetoothQueueLabel)),
      statusSema_(std::make_shared<Semaphore>(0)) {
    sessionCallbacks_.sessionEvent = &ZRBBluetooth::sessionEvent;
    discoveryCallbacks_.statusEvent = &ZRBBluetooth::discoveryStatusEvent;
    discoveryCallbacks_.discoveryEvent = &ZRBBluetooth::discoveryEvent;
    localDeviceCallbacks_.statusEvent = &ZRBBluetooth::localDeviceEvent;
}

// ---- properties ---------------------------------------------------------------------------------

std::shared_ptr<Semaphore> ZRBBluetooth::statusSema() const {
    std::lock_guard l(m_);
    return statusSema_;
}
void ZRBBluetooth::setStatusSema(std::shared_ptr<Semaphore> semaphore) {
    std::lock_guard l(m_);
    statusSema_ = std::move(semaphore);
}
std::optional<ZRBBluetoothDevices> ZRBBluetooth::devices() const {
    std::lock_guard l(m_);
    return devices_;
}
void ZRBBluetooth::setDevices(std::optional<ZRBBluetoothDevices> devices) {
    std::lock_guard l(m_);
    devices_ = std::move(devices);
}
bool ZRBBluetooth::started() const {
    std::lock_guard l(m_);
    return started_;
}
void ZRBBluetooth::setStarted(bool started) {
    std::lock_guard l(m_);
    started_ = started;
}
bool ZRBBluetooth::stopped() const {
    std::lock_guard l(m_);
    return stopped_;
}
void ZRBBluetooth::setStopped(bool stopped) {
    std::lock_guard l(m_);
    stopped_ = stopped;
}
bts::Session* ZRBBluetooth::session() const {
    std::lock_guard l(m_);
    return session_;
}
void ZRBBluetooth::setSession(bts::Session* session) {
    std::lock_guard l(m_);
    session_ = session;
}

void ZRBBluetooth::appendDevice(std::shared_ptr<ZRBBluetoothDevice> device) {
    std::lock_guard l(m_);
    // Outside a scan there is no list to add to.
    if (devices_) devices_->push_back(std::move(device));
}

void ZRBBluetooth::signalStatus() {
    if (auto s = statusSema()) s->signal();
}

// A signal already counted when a new library call is made belongs to an earlier event (the
// last scan's detach, say) and would end the new call's wait at once. Runs on btQueue, after
// every callback queued so far.
static void dropStaleSignals(Semaphore& semaphore) {
    while (semaphore.wait(Duration::zero())) {
    }
}

// ---- set-up and tear-down -----------------------------------------------------------------------

bool ZRBBluetooth::_setupBluetoothSessionAndDevice(std::optional<DAError>* error) {
    if (session()) return true;
    auto sema = statusSema();

    int32_t status = bts::kSuccess;
    btQueue_->sync([&] {
        dropStaleSignals(*sema);
        status = bts::attachSession(program_invocation_short_name, &sessionCallbacks_, this, btQueue_);
    });
    sema->wait(seconds(kAttachWaitSeconds));
    if (status != bts::kSuccess) {
        record(error, kZRBBluetoothAttachFailed);
        return false;
    }

    bts::LocalDevice* local = nullptr;
    btQueue_->sync([&] {
        // Read on the queue: the attached event that stores the session ran before this.
        status = bts::defaultLocalDevice(session(), &local);
    });
    if (status != bts::kSuccess) {
        record(error, kZRBBluetoothNoDefaultDevice);
        return false;
    }
    {
        std::lock_guard l(m_);
        localDevice_ = local;
    }

    btQueue_->sync([&] { status = bts::addLocalDeviceCallbacks(local, &localDeviceCallbacks_, this); });
    if (status != bts::kSuccess) {
        record(error, kZRBBluetoothCallbacksFailed);
        return false;
    }

    bts::DiscoveryAgent* agent = nullptr;
    btQueue_->sync([&] { status = bts::createDiscoveryAgent(session(), &discoveryCallbacks_, this, &agent); });
    if (status != bts::kSuccess) {
        record(error, kZRBBluetoothAgentFailed);
        return false;
    }
    bool noSession, noLocal;
    {
        std::lock_guard l(m_);
        discoveryAgent_ = agent;
        noSession = session_ == nullptr;
        noLocal = localDevice_ == nullptr;
    }
    if (noSession) record(error, kZRBBluetoothNoSession);
    if (noLocal) record(error, kZRBBluetoothNoLocalDevice);
    return !noSession && !noLocal;
}

void ZRBBluetooth::_teardownBluetoothSessionAndDevice() {
    btQueue_->sync([&] {
        std::lock_guard l(m_);
        if (discoveryAgent_) {
            bts::destroyDiscoveryAgent(discoveryAgent_);
            discoveryAgent_ = nullptr;
        }
    });
    btQueue_->sync([&] {
        std::lock_guard l(m_);
        if (localDevice_) {
            bts::removeLocalDeviceCallbacks(localDevice_);
            // Its handle dies with the session.
            localDevice_ = nullptr;
        }
    });
    btQueue_->sync([&] {
        std::lock_guard l(m_);
        if (session_) {
            bts::detachSession(&session_);
            session_ = nullptr;
        }
    });
}

// ---- callbacks (on btQueue) ---------------------------------------------------------------------

void ZRBBluetooth::sessionEvent(bts::Session* session, int32_t event, int32_t result, void* userData) {
    auto* self = fromUserData(userData);
    if (!self) {
        DALog(kDALogError, "User info was unexpectedly nil!");
        return;
    }
    self->setSession(nullptr);
    if (event == bts::kSessionAttached) {
        if (result == 0) {
            DALog(kDALogInfo, "Successfully attached to BT.");
            self->setSession(session);
        } else {
            DALog(kDALogError, "Received a failing BT attach event with error code: {}", result);
        }
    } else if (event == bts::kSessionDetached) {
        if (result == 0)
            DALog(kDALogInfo, "Successfully detached from BT.");
        else
            DALog(kDALogError, "Received a failing BT detach event with error code: {}", result);
    } else {
        DALog(kDALogError, "Received an unhandled BT session event with event code: {} result code: {}", event, result);
        return;
    }
    self->signalStatus();
}

void ZRBBluetooth::discoveryStatusEvent(bts::DiscoveryAgent*, int32_t status, int32_t result, void* userData) {
    auto* self = fromUserData(userData);
    if (!self) {
        DALog(kDALogError, "User info was unexpectedly nil!");
        return;
    }
    if (status == bts::kDiscoveryScanStopped) {
        DALog(kDALogInfo, "Received discovery status update: BT_DISCOVERY_SCAN_STOPPED.");
        self->setStopped(true);
        self->signalStatus();
    } else if (status == bts::kDiscoveryScanStarted) {
        DALog(kDALogInfo, "Received discovery status update: BT_DISCOVERY_SCAN_STARTED.");
        self->setStarted(true);
    } else {
        DALog(kDALogError, "Received an unhandled discovery status update: {} result: {}", status, result);
    }
}

void ZRBBluetooth::discoveryEvent(bts::DiscoveryAgent*, int32_t event, bts::Device* device, uint32_t flags,
                                  void* userData) {
    auto* self = fromUserData(userData);
    if (!self) {
        DALog(kDALogError, "User info was unexpectedly nil!");
        return;
    }
    if (event != bts::kDiscoveryDeviceFound) {
        DALog(kDALogError, "Received an unhandled discovery event: {} flags: {}", event, flags);
        return;
    }
    char buffer[kDeviceTextBufferSize];
    auto address = readText(&bts::deviceAddressString, device, buffer);
    auto name = readText(&bts::deviceName, device, buffer);
    auto defaultName = readText(&bts::deviceDefaultName, device, buffer);
    uint32_t type = 0, deviceClass = 0;
    bts::deviceType(device, &type);
    bts::deviceClass(device, &deviceClass);
    if (!address || !name || !defaultName) {
        DALog(kDALogError, "Discovered a BT device but could not find an associated name");
        return;
    }
    auto found = std::make_shared<ZRBBluetoothDevice>(std::move(*address), std::move(*name), std::move(*defaultName),
                                                      type, deviceClass);
    self->appendDevice(found);
    DALog(kDALogInfo, "Discovered a BT device: {}", found->description());
}

void ZRBBluetooth::localDeviceEvent(bts::LocalDevice*, int32_t event, int32_t, void* userData) {
    auto* self = fromUserData(userData);
    static constexpr const char* kLogged[] = {
        nullptr,
        "Received a BT_LOCAL_DEVICE_NAME_CHANGED callback: {}",
        "Received a BT_LOCAL_DEVICE_DISCOVERABILITY_CHANGED callback: {}",
        "Received a BT_LOCAL_DEVICE_CONNECTABILITY_CHANGED callback: {}",
        "Received a BT_LOCAL_DEVICE_PAIRING_STATUS_CHANGED callback: {}",
        "Received a BT_LOCAL_DEVICE_CONNECTION_STATUS_CHANGED callback: {}",
        "Received a BT_LOCAL_DEVICE_DISCOVERY_STARTED callback: {}",
        "Received a BT_LOCAL_DEVICE_DISCOVERY_STOPPED callback: {}",
        "Received a BT_LOCAL_DEVICE_ADVERTISING_STATUS_CHANGED callback: {}",
    };
    if (event == bts::kLocalDevicePowerStateChanged) {
        DALog(kDALogInfo, "Received a BT_LOCAL_DEVICE_POWER_STATE_CHANGED callback: {}", event);
        if (self) self->signalStatus();
    } else if (event >= 1 && event <= 8) {
        DALogLazy(kDALogInfo, [&] { return fmt::format(fmt::runtime(kLogged[event]), event); });
    } else {
        DALog(kDALogError, "Received an unhandled local device callback: {}", event);
    }
}

// ---- power --------------------------------------------------------------------------------------

int32_t ZRBBluetooth::_bluetoothPower(bts::LocalDevice* localDevice, bool* isEnabled) {
    auto sema = statusSema();
    for (int attempt = 0; attempt < kPowerReadAttempts; ++attempt) {
        int32_t result = 0;
        bool known = false;
        btQueue_->sync([&] {
            uint32_t state = 0;
            const int32_t status = bts::getModulePower(localDevice, bts::kRadioModule, &state);
            if (status != bts::kSuccess) {
                DALog(kDALogInfo, "Error while trying to get the BT module power.");
                result = status;
                known = true;
                return;
            }
            if (state == bts::kModulePowerUnknown) {
                DALog(kDALogInfo, "Read BT module powerstate: {:x}. Starting runloop", state);
                sema->wait(seconds(kUnknownPowerWaitSeconds));
                return;
            }
            const bool on = state == bts::kModulePowerOn;
            DALog(kDALogInfo, "Read BT module power: {}. Powerstate: {:x}", onOff(on), state);
            if (isEnabled)
                *isEnabled = on;
            else
                DALog(kDALogInfo, "Callback pointer passed to isEnabled was NULL");
            known = true;
        });
        if (known) return result;
    }
    return 0;
}

bool ZRBBluetooth::_setBluetoothPower(bts::LocalDevice* localDevice, bool enabled, double timeout) {
    bool on = false;
    if (_bluetoothPower(localDevice, &on) != 0) {
        DALog(kDALogError, "Error while trying to get the BT module power.");
        return false;
    }
    if (on == enabled) {
        DALog(kDALogInfo, "BT module was already in the correct power state; doing nothing.");
        return true;
    }
    auto sema = statusSema();
    int32_t status = bts::kSuccess;
    btQueue_->sync([&] {
        dropStaleSignals(*sema);
        status = bts::setModulePower(localDevice, bts::kRadioModule, enabled ? bts::kModulePowerOn : bts::kModulePowerOff);
    });
    sema->wait(seconds(timeout));
    if (status != bts::kSuccess) {
        DALog(kDALogError, "Could not set BT module power: {}", onOff(enabled));
        return false;
    }
    DALog(kDALogInfo, "Set BT module power: {}", onOff(enabled));
    return true;
}

bool ZRBBluetooth::setBluetoothPowerOn(bool on) {
    _setupBluetoothSessionAndDevice(nullptr);
    bts::LocalDevice* local;
    {
        std::lock_guard l(m_);
        local = localDevice_;
    }
    const bool switched = _setBluetoothPower(local, on, kPowerSwitchWaitSeconds);
    _teardownBluetoothSessionAndDevice();
    return switched;
}

// ---- scans --------------------------------------------------------------------------------------

void ZRBBluetooth::performScanOnQueue(kestros::dispatch::QueuePtr queue, double timeout, double gracePeriod,
                                      ScanCompletion completion) {
    if (!(timeout > 0)) timeout = kDefaultScanSeconds;
    if (!(gracePeriod > 0)) gracePeriod = kDefaultGraceSeconds;
    if (!queue) queue = kestros::dispatch::Queue::global();
    queue->async([this, request = ScanRequest{queue, timeout, gracePeriod, std::move(completion)}]() mutable {
        startOrQueueScan(std::move(request));
    });
}

void ZRBBluetooth::startOrQueueScan(ScanRequest request) {
    {
        std::lock_guard l(scansM_);
        if (scanning_) {
            DALog(kDALogInfo, "A Bluetooth scan is already running; this scan starts after it.");
            waitingScans_.push_back(std::move(request));
            return;
        }
        scanning_ = true;
    }
    runScanAndContinue(request);
}

void ZRBBluetooth::runScanAndContinue(const ScanRequest& request) {
    runScan(request.timeout, request.gracePeriod, request.completion);
    ScanRequest next;
    {
        std::lock_guard l(scansM_);
        if (waitingScans_.empty()) {
            scanning_ = false;
            return;
        }
        // The driver stays taken: it passes straight to the next scan.
        next = std::move(waitingScans_.front());
        waitingScans_.pop_front();
    }
    auto queue = next.queue;
    queue->async([this, next = std::move(next)] { runScanAndContinue(next); });
}

void ZRBBluetooth::runScan(double timeout, double gracePeriod, const ScanCompletion& completion) {
    std::optional<DAError> error;
    _setupBluetoothSessionAndDevice(&error);
    bts::LocalDevice* local;
    bts::DiscoveryAgent* agent;
    {
        std::lock_guard l(m_);
        devices_ = ZRBBluetoothDevices{};
        started_ = false;
        stopped_ = false;
        local = localDevice_;
        agent = discoveryAgent_;
    }
    auto sema = statusSema();

    bool wasOn = false;
    _bluetoothPower(local, &wasOn);
    DALog(kDALogInfo, "Initial Bluetooth power state is {}", onOff(wasOn));
    DALog(kDALogInfo, "Attempting to power on Bluetooth... (if necessary)");
    if (!_setBluetoothPower(local, true, timeout)) record(&error, kZRBBluetoothPowerOnFailed);

    const int64_t deadline = kestros::time::monotonicNanoseconds() + seconds(timeout).count();
    DALog(kDALogInfo, "Attempting to do a Bluetooth scan...");
    int32_t status = bts::kSuccess;
    btQueue_->sync([&] {
        dropStaleSignals(*sema);
        status = bts::startScan(agent, 0, -1);
    });
    if (status != bts::kSuccess) {
        record(&error, kZRBBluetoothScanStartFailed);
    } else {
        sema->wait(Duration(std::max<int64_t>(0, deadline - kestros::time::monotonicNanoseconds())));
    }

    DALog(kDALogInfo, "Scan complete. Started: {} Stopped: {}", int(started()), int(stopped()));
    bool complete = started() && stopped();

    if (started() && !stopped()) {
        DALog(kDALogInfo, "Sending a stop scan command...");
        btQueue_->sync([&] {
            dropStaleSignals(*sema);
            bts::stopScan(agent);
        });
        DALog(kDALogInfo, "Adding grace period delay of {:.2f} sec for stop notification...", gracePeriod);
        sema->wait(seconds(gracePeriod));
        DALog(kDALogInfo, "Overtime-scan complete. Started: {} Stopped: {}", int(started()), int(stopped()));
        complete = started() && stopped();
    }

    if (!wasOn) {
        DALog(kDALogInfo, "Attempting to power off Bluetooth...");
        _setBluetoothPower(local, false, kPowerSwitchWaitSeconds);
    }

    if (!started()) record(&error, kZRBBluetoothScanStartFailed);
    if (!stopped()) record(&error, kZRBBluetoothScanStopFailed);

    _teardownBluetoothSessionAndDevice();
    if (!complete) setDevices(std::nullopt);
    auto found = devices();
    if (completion) completion(found, error);
    setDevices(std::nullopt);
}

int64_t ZRBBluetooth::performBluetoothScanWithTimeout(double seconds, std::vector<std::string>* foundDevices) {
    auto queue = kestros::dispatch::Queue::createSerial(kZRBBluetoothQueueLabel);
    Semaphore done(0);
    int64_t status = 0;
    performScanOnQueue(queue, seconds, kDefaultGraceSeconds,
                       [&](std::optional<ZRBBluetoothDevices> devices, std::optional<DAError> error) {
                           if (error) {
                               DALog(kDALogError, "Bluetooth scan error: {}", error->description());
                               status = error->code();
                           } else {
                               DALogLazy(kDALogInfo, [&] {
                                   return "Bluetooth scan completed successfully. Devices: " + describe(devices);
                               });
                               if (!foundDevices) {
                                   status = 0;
                               } else if (devices && !devices->empty()) {
                                   for (const auto& d : *devices)
                                       if (d) foundDevices->push_back(d->defaultName());
                                   status = 0;
                               } else {
                                   DALog(kDALogError, "No Bluetooth devices found; failing.");
                                   status = kZRBBluetoothNoDevicesFound;
                               }
                           }
                           done.signal();
                       });
    done.wait();
    return status;
}

}  // namespace diagnostics
