#include "PeltoDiagnostics/Drivers/ZRBPomvel.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "PeltoDiagnostics/Support/DALog.h"
#include "kestros/dispatch/Semaphore.h"

namespace diagnostics {

namespace mt = kestros::device::multitouch;
using kestros::plist::Value;

namespace {

constexpr uint8_t kQuassChipIdPayload[] = {0x60, 0xB1, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kSiliconVersionPayload[] = {0x58, 0xC1, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00};
constexpr uint8_t kDopplerErrorA0Command[] = {0x2C, 0x58, 0xC1, 0x01, 0x00, 0x00, 0x94, 0x00, 0x00};
constexpr uint8_t kDopplerErrorTCCommand[] = {0x2C, 0x58, 0xC1, 0x01, 0x00, 0x02, 0x80, 0x00, 0x00};
constexpr int32_t kProxImageType = 254;
constexpr int32_t kProxImageOption = 2;
constexpr int32_t kStreamingInputDetectionMode = 1;
constexpr uint32_t kStreamingFirmwareParameter = 172;
constexpr uint8_t kQuassImageGapMode = 0xA5;
constexpr uint8_t kQuassImageCapacitanceMode = 0;
constexpr size_t kReferenceSignalEventsOffset = 28;
constexpr size_t kDataRegisterMinimumLength = 32;

// The controller needs its second after a mode change; on the process clock, so tests move it.
void pauseOneSecond() {
    kestros::dispatch::Semaphore never(0);
    never.wait(std::chrono::seconds(1));
}

}  // namespace

const std::vector<ZRBPomvelCriticalError>& ZRBPomvelCriticalErrorTable() {
    static const std::vector<ZRBPomvelCriticalError> table = {
        {0x00000004, "EEPROM baseline invalid."},
        {0x00000010, "EEPROM calibration checksum error."},
        {0x00000002, "EEPROM calibration invalid."},
        {0x00000001, "EEPROM header invalid."},
        {0x00004000, "Host refclk not detected."},
        {0x80000000, "Unknown Error"},
        {0x00000008, "EEPROM version unsupported."},
        {0x00000800, "KORDANE revert defaults."},
        {0x00200000, "Quass offset calibration missing."},
        {0x00100000, "Quass offset calibration checksum error."},
        {0x00800000, "Quass force calibration missing."},
        {0x00400000, "Quass force calibration checksum error."},
        {0x00020000, "Quass critical error."},
        {0x00080000, kZRBPomvelProxCriticalError},
    };
    return table;
}

std::optional<uint32_t> ZRBPomvelCriticalErrorWord(const uint8_t* bytes, size_t length) {
    if (!bytes || length != 4) return std::nullopt;
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

std::set<std::string> ZRBPomvelMessagesForWord(uint32_t word) {
    std::set<std::string> found;
    for (const auto& e : ZRBPomvelCriticalErrorTable())
        if (word & e.mask) found.insert(e.message);
    return found;
}

bool ZRBPomvelDopplerFlag(const uint8_t* bytes, size_t length) { return bytes && length > 2 && (bytes[2] & 0x08); }

std::optional<std::string> ZRBPomvelSiliconVersion(const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) return std::nullopt;
    if (bytes[0] == 0x00) return std::string("TC");
    if (bytes[0] == 0x10) return std::string("A0");
    return std::nullopt;
}

std::optional<uint32_t> ZRBPomvelReferenceSignalEvents(const uint8_t* bytes, size_t length) {
    if (!bytes || length <= kDataRegisterMinimumLength) return std::nullopt;
    const uint8_t* p = bytes + kReferenceSignalEventsOffset;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::vector<uint8_t> ZRBPomvelSystemWakeBytes(uint32_t seconds) {
    const uint16_t milliseconds = uint16_t(uint32_t(uint16_t(seconds)) * 1000u);
    return {0x40, uint8_t(milliseconds & 0xFF), uint8_t(milliseconds >> 8)};
}

// ---- life ---------------------------------------------------------------------------------------

mt::DevicePtr ZRBPomvel::_createMTDevice(uint32_t startOptions) {
    auto device = mt::Device::createDefault();
    if (!device) {
        DALog(kDALogError, "Could not create default MTDevice.");
        return nullptr;
    }
    const int32_t status = device->start(startOptions);
    if (status != 0) {
        DALog(kDALogError, "Unable to start MTDevice with code: {}", status);
        return nullptr;
    }
    return device;
}

std::shared_ptr<ZRBPomvel> ZRBPomvel::init() {
    auto device = _createMTDevice(kZRBPomvelDefaultStartOptions);
    if (!device) return nullptr;
    return std::shared_ptr<ZRBPomvel>(new ZRBPomvel(std::move(device)));
}

ZRBPomvel::~ZRBPomvel() = default;

// ---- registry -----------------------------------------------------------------------------------

bool ZRBPomvel::_refreshPomvelProperties() {
    auto service = pomvelDevice_ ? pomvelDevice_->registryService() : nullptr;
    if (!service || !service->isAttached()) {
        DALog(kDALogError, "IORegistryEntryCreateCFProperties failure for QuillonMultitouchSPI.");
        return false;
    }
    const Value properties = kestros::device::Registry::shared().copyProperties(service);
    if (!properties.isDictionary()) {
        DALog(kDALogError, "IORegistryEntryCreateCFProperties failure for QuillonMultitouchSPI.");
        return false;
    }
    constructedFirmwareVersion_ = properties["Constructed Firmware Version"];
    bcdVersion_ = properties["bcdVersion"];
    resetCount_ = int32_t(properties["ResetCount"].asInt64());
    return true;
}

uint32_t ZRBPomvel::multitouchFirmwareVersion() { return pomvelDevice_ ? pomvelDevice_->firmwareVersion() : 0; }

Value ZRBPomvel::constructedFirmwareVersion() {
    _refreshPomvelProperties();
    return constructedFirmwareVersion_;
}

Value ZRBPomvel::bcdVersion() {
    _refreshPomvelProperties();
    return bcdVersion_;
}

int32_t ZRBPomvel::resetCount() {
    _refreshPomvelProperties();
    return resetCount_;
}

// ---- reports ------------------------------------------------------------------------------------

bool ZRBPomvel::_getMTReport(uint8_t reportId, uint8_t* payloadBuffer, size_t* bufferSize) {
    if (!bufferSize) return false;
    if (!pomvelDevice_) return false;
    size_t length = 0;
    const int32_t status = pomvelDevice_->getReport(reportId, payloadBuffer, *bufferSize, &length);
    if (status != 0) {
        DALog(kDALogError, "Failed to get MT report with code: {} (0x{:x})", status, uint32_t(status));
        return false;
    }
    // The library never reports more than it was given room for; keep it so anyway.
    *bufferSize = std::min(length, *bufferSize);
    return true;
}

bool ZRBPomvel::_setMTReport(uint8_t reportId, const uint8_t* payloadBuffer, size_t bufferSize) {
    if (!pomvelDevice_) return false;
    const int32_t status = pomvelDevice_->setReport(reportId, payloadBuffer, bufferSize);
    if (status != 0) {
        DALog(kDALogError, "Failed to set MT report with code: {} (0x{:x})", status, uint32_t(status));
        return false;
    }
    return true;
}

std::optional<ZRBPomvelBytes> ZRBPomvel::quassChipID() {
    _setMTReport(kZRBPomvelIndirectCommandReport, kQuassChipIdPayload, sizeof kQuassChipIdPayload);
    uint8_t buffer[kZRBPomvelReportBufferSize] = {};
    size_t size = sizeof buffer;
    if (!_getMTReport(kZRBPomvelIndirectAnswerReport, buffer, &size) || size < 2) return std::nullopt;
    return ZRBPomvelBytes(buffer, buffer + 2);
}

std::optional<std::set<std::string>> ZRBPomvel::criticalErrorSet(uint64_t* word) {
    uint8_t buffer[4] = {};
    size_t size = sizeof buffer;
    if (!_getMTReport(kZRBPomvelCriticalErrorReport, buffer, &size)) {
        DALog(kDALogError, "getMTReport failed");
        return std::nullopt;
    }
    auto value = ZRBPomvelCriticalErrorWord(buffer, size);
    if (!value) {
        DALog(kDALogError, "Unexpected number of bytes returned from MTReport");
        return std::nullopt;
    }
    if (word) *word = *value;
    DALog(kDALogInfo, "Processing \"0x{:x}\" for pomvel critical errors.", *value);
    std::set<std::string> found;
    for (const auto& e : ZRBPomvelCriticalErrorTable()) {
        if (!(*value & e.mask)) continue;
        DALog(kDALogError, "Found Pomvel critical error: {}", e.message);
        found.insert(e.message);
    }
    return found;
}

std::optional<std::set<std::string>> ZRBPomvel::quassErrorDetected() { return criticalErrorSet(nullptr); }

bool ZRBPomvel::_pomvelCriticalErrorDetected(const std::set<std::string>& messages) {
    auto found = criticalErrorSet(nullptr);
    if (!found) {
        DALog(kDALogError, "Unable to read critical errors. Please check pomvel is powered on");
        return true;
    }
    for (const auto& m : messages)
        if (found->count(m)) return true;
    return false;
}

bool ZRBPomvel::proxErrorDetected() { return _pomvelCriticalErrorDetected({kZRBPomvelProxCriticalError}); }

bool ZRBPomvel::scheduleSystemWake(uint32_t seconds) {
    const auto bytes = ZRBPomvelSystemWakeBytes(seconds);
    return _setMTReport(kZRBPomvelSystemWakeReport, bytes.data(), bytes.size());
}

// ---- power --------------------------------------------------------------------------------------

bool ZRBPomvel::isPomvelPowered() {
    bool on = false;
    if (pomvelDevice_) pomvelDevice_->powerState(&on);
    return on;
}

void ZRBPomvel::resetPomvel() {
    if (!pomvelDevice_) return;
    const int32_t off = pomvelDevice_->setPower(false);
    if (off != 0) DALog(kDALogInfo, "Power off : {}", uint32_t(off));
    const int32_t on = pomvelDevice_->setPower(true);
    if (on != 0) DALog(kDALogInfo, "Power on : {}", uint32_t(on));
}

// ---- proximity streaming ------------------------------------------------------------------------

bool ZRBPomvel::_isProxEnabled() {
    uint8_t value = 0;
    size_t size = 1;
    if (!_getMTReport(kZRBPomvelProxEnableReport, &value, &size)) size = 0;
    DALog(kDALogInfo, "Reading Prox enabled status {} bytes value is {}", size, int(value));
    return value != 0;
}

bool ZRBPomvel::_enableProx(bool enable) {
    if (enable && _isProxEnabled()) return true;
    DALog(kDALogInfo, "Enabling prox: {}", int(enable));
    const uint8_t value = enable ? 1 : 0;
    if (!_setMTReport(kZRBPomvelProxEnableReport, &value, 1)) return false;
    pauseOneSecond();
    return true;
}

bool ZRBPomvel::_registerForProx(ZRBPomvelImageCallback callback) {
    return pomvelDevice_ && pomvelDevice_->registerImageCallback(callback, kProxImageType, kProxImageOption) == 0;
}

bool ZRBPomvel::_unregisterForProx(ZRBPomvelImageCallback callback) {
    return pomvelDevice_ && pomvelDevice_->unregisterImageCallback(callback) == 0;
}

void ZRBPomvel::startStreaming(ZRBPomvelImageCallback callback) {
    auto device = _createMTDevice(0);
    if (!device) return;
    pomvelDevice_ = std::move(device);
    if (!_enableProx(true)) DALog(kDALogError, "Enabling prox failed");
    if (!_registerForProx(callback)) DALog(kDALogError, "Registering for prox failed");
    pomvelDevice_->setInputDetectionMode(kStreamingInputDetectionMode);
    pauseOneSecond();
    pomvelDevice_->setFirmwareParameter(kStreamingFirmwareParameter, 1);
}

void ZRBPomvel::cleanupStreaming(ZRBPomvelImageCallback callback) {
    if (!pomvelDevice_) return;
    pomvelDevice_->setFirmwareParameter(kStreamingFirmwareParameter, 0);
    _unregisterForProx(callback);
    _enableProx(false);
    const int32_t off = pomvelDevice_->setPower(false);
    const int32_t on = pomvelDevice_->setPower(true);
    DALog(kDALogInfo, "Power off status: {}", uint32_t(off));
    DALog(kDALogInfo, "Power on status: {}", uint32_t(on));
}

// ---- Doppler ------------------------------------------------------------------------------------

bool ZRBPomvel::isDoppler() {
    const std::string version = fmt::format("{:x}", multitouchFirmwareVersion());
    DALog(kDALogInfo, " FW version {}", version);
    return version.find('d') != std::string::npos;
}

bool ZRBPomvel::didDopplerErrorOccur() {
    uint8_t buffer[kZRBPomvelReportBufferSize] = {};
    size_t size = sizeof buffer;
    if (!_getMTReport(kZRBPomvelCriticalErrorReport, buffer, &size)) {
        DALog(kDALogError, "Unable to get MTReport 0x{:x}", kZRBPomvelCriticalErrorReport);
        return false;
    }
    if (ZRBPomvelDopplerFlag(buffer, size)) {
        DALog(kDALogError, "Doppler error detected");
        return true;
    }
    return false;
}

std::optional<std::string> ZRBPomvel::getDopplerSiliconVersion() {
    if (!_setMTReport(kZRBPomvelIndirectCommandReport, kSiliconVersionPayload, sizeof kSiliconVersionPayload)) {
        DALog(kDALogError, "Unable to set MTReport 0x{:x}", kZRBPomvelIndirectCommandReport);
        return std::nullopt;
    }
    uint8_t buffer[kZRBPomvelReportBufferSize] = {};
    size_t size = sizeof buffer;
    if (!_getMTReport(kZRBPomvelIndirectAnswerReport, buffer, &size)) {
        DALog(kDALogError, "Unable to get MTReport 0x{:x}", kZRBPomvelIndirectAnswerReport);
        return std::nullopt;
    }
    if (size == 0) {
        DALog(kDALogError, "MTReportGet read 0 bytes");
        return std::nullopt;
    }
    DALog(kDALogInfo, "MTReportGet read {} bytes", size);
    auto version = ZRBPomvelSiliconVersion(buffer, size);
    if (!version) DALog(kDALogError, "Doppler register 0 first byte = 0x{:x}", buffer[0]);
    return version;
}

std::optional<ZRBPomvelBytes> ZRBPomvel::getDopplerError() {
    auto version = getDopplerSiliconVersion();
    const uint8_t* command = nullptr;
    if (version == "A0")
        command = kDopplerErrorA0Command;
    else if (version == "TC")
        command = kDopplerErrorTCCommand;
    if (!command) {
        DALog(kDALogError, "Invalid doppler silicon rev");
        return std::nullopt;
    }
    return _getMTReportErrorFromCommandBuffer(command, 8);
}

std::optional<ZRBPomvelBytes> ZRBPomvel::_getMTReportErrorFromCommandBuffer(const uint8_t* commandBuffer,
                                                                             size_t length) {
    if (!commandBuffer) return std::nullopt;
    const uint8_t reportId = commandBuffer[0];
    if (!_setMTReport(reportId, commandBuffer + 1, length)) {
        DALog(kDALogError, "Unable to set MTReport 0x{:x}", reportId);
        return std::nullopt;
    }
    uint8_t buffer[kZRBPomvelReportBufferSize] = {};
    size_t size = sizeof buffer;
    if (!_getMTReport(kZRBPomvelIndirectAnswerReport, buffer, &size)) {
        DALog(kDALogError, "Unable to get MTReport 0x{:x}", kZRBPomvelIndirectAnswerReport);
        return std::nullopt;
    }
    if (size == 0) {
        DALog(kDALogError, "MTReportGet read 0 bytes");
        return std::nullopt;
    }
    return ZRBPomvelBytes(buffer, buffer + size);
}

std::optional<ZRBPomvelBytes> ZRBPomvel::getDopplerDataRegister() {
    uint8_t buffer[kZRBPomvelReportBufferSize] = {};
    size_t size = sizeof buffer;
    if (!_getMTReport(kZRBPomvelDopplerDataReport, buffer, &size)) return std::nullopt;
    return ZRBPomvelBytes(buffer, buffer + size);
}

uint32_t ZRBPomvel::getDopplerReferenceSignalEvents() {
    auto data = getDopplerDataRegister();
    auto events = data ? ZRBPomvelReferenceSignalEvents(data->data(), data->size()) : std::nullopt;
    if (!events) {
        DALog(kDALogError, "Doppler Data Dump Register invalid length");
        return 0;
    }
    return *events;
}

// ---- press-force image mode ---------------------------------------------------------------------

bool ZRBPomvel::_setQuassImageFrameType(int32_t frameType) {
    const uint8_t value = uint8_t(frameType & 0xFF);
    return _setMTReport(kZRBPomvelQuassFrameTypeReport, &value, 1);
}

bool ZRBPomvel::setQuassImageGapMode() { return _setQuassImageFrameType(kQuassImageGapMode); }

bool ZRBPomvel::setQuassImageCapacitanceMode() { return _setQuassImageFrameType(kQuassImageCapacitanceMode); }

}  // namespace diagnostics
