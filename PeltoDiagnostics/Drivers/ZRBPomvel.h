#pragma once

// The touch controller's driver: the chip behind the touch screen, which also serves press force
// and a proximity sensing mode, reached through the multitouch library. It reads the controller's
// critical-error word and turns it into messages, reads the firmware and registry properties,
// switches proximity streaming on and off, resets the controller by a power cycle and asks for
// the Doppler variant of its silicon.
//
// One thread at a time (each test or component check makes its own driver). `_enableProx` and
// `startStreaming` block the caller for a second each (on the process clock).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kestros/device/Multitouch.h"
#include "kestros/plist/Value.h"

namespace diagnostics {

using ZRBPomvelBytes = std::vector<uint8_t>;
using ZRBPomvelImageCallback = kestros::device::multitouch::ImageCallback;

inline constexpr uint8_t kZRBPomvelCriticalErrorReport = 0x7F;
inline constexpr uint8_t kZRBPomvelIndirectCommandReport = 0x2C;
inline constexpr uint8_t kZRBPomvelIndirectAnswerReport = 0x2D;
inline constexpr uint8_t kZRBPomvelProxEnableReport = 0xA9;
inline constexpr uint8_t kZRBPomvelDopplerDataReport = 0xC4;
inline constexpr uint8_t kZRBPomvelQuassFrameTypeReport = 0x3B;
inline constexpr uint8_t kZRBPomvelSystemWakeReport = 0xF4;
inline constexpr size_t kZRBPomvelReportBufferSize = 128;
inline constexpr uint32_t kZRBPomvelDefaultStartOptions = 0x10000001;
inline constexpr const char* kZRBPomvelProxCriticalError = "Prox critical error.";

// One bit of the critical-error word and the message that names it.
struct ZRBPomvelCriticalError {
    uint32_t mask;
    const char* message;
};
// The bits in the order the driver looks at them.
const std::vector<ZRBPomvelCriticalError>& ZRBPomvelCriticalErrorTable();

// Decoding of the controller's answers, byte by byte (also what the fuzz harness drives).
// The word of a critical-error report; none unless exactly 4 bytes came back.
std::optional<uint32_t> ZRBPomvelCriticalErrorWord(const uint8_t* bytes, size_t length);
// The messages of the word's known bits.
std::set<std::string> ZRBPomvelMessagesForWord(uint32_t word);
// Bit 3 of byte 2 of the error report (mask 0x00080000 of the word); false when too short.
bool ZRBPomvelDopplerFlag(const uint8_t* bytes, size_t length);
// "TC" (first byte 0x00), "A0" (0x10), else none; none for an empty answer.
std::optional<std::string> ZRBPomvelSiliconVersion(const uint8_t* bytes, size_t length);
// The unsigned little-endian value at bytes 28-31 when more than 32 bytes came back.
std::optional<uint32_t> ZRBPomvelReferenceSignalEvents(const uint8_t* bytes, size_t length);
// [0x40, low, high] of ((seconds mod 65536) x 1000) mod 65536.
std::vector<uint8_t> ZRBPomvelSystemWakeBytes(uint32_t seconds);

class ZRBPomvel {
public:
    // None when the default device cannot be made or started.
    static std::shared_ptr<ZRBPomvel> init();
    ~ZRBPomvel();
    ZRBPomvel(const ZRBPomvel&) = delete;
    ZRBPomvel& operator=(const ZRBPomvel&) = delete;

    // Creates and starts the default device; none (logged) on failure.
    static kestros::device::multitouch::DevicePtr _createMTDevice(uint32_t startOptions);
    bool _refreshPomvelProperties();

    uint32_t multitouchFirmwareVersion();
    // What the registry holds (the null value when nothing); each getter refreshes first.
    kestros::plist::Value constructedFirmwareVersion();
    kestros::plist::Value bcdVersion();
    int32_t resetCount();

    std::optional<ZRBPomvelBytes> quassChipID();
    std::optional<std::set<std::string>> criticalErrorSet(uint64_t* word);
    std::optional<std::set<std::string>> quassErrorDetected();
    bool _pomvelCriticalErrorDetected(const std::set<std::string>& messages);
    bool proxErrorDetected();

    // *size: the capacity in, the length read out.
    bool _getMTReport(uint8_t reportId, uint8_t* payloadBuffer, size_t* bufferSize);
    bool _setMTReport(uint8_t reportId, const uint8_t* payloadBuffer, size_t bufferSize);

    bool scheduleSystemWake(uint32_t seconds);
    bool isPomvelPowered();
    void resetPomvel();

    void startStreaming(ZRBPomvelImageCallback callback);
    void cleanupStreaming(ZRBPomvelImageCallback callback);
    bool _isProxEnabled();
    bool _enableProx(bool enable);
    bool _registerForProx(ZRBPomvelImageCallback callback);
    bool _unregisterForProx(ZRBPomvelImageCallback callback);

    bool isDoppler();
    bool didDopplerErrorOccur();
    std::optional<ZRBPomvelBytes> getDopplerError();
    std::optional<ZRBPomvelBytes> getDopplerDataRegister();
    std::optional<std::string> getDopplerSiliconVersion();
    uint32_t getDopplerReferenceSignalEvents();
    std::optional<ZRBPomvelBytes> _getMTReportErrorFromCommandBuffer(const uint8_t* commandBuffer, size_t length);

    bool _setQuassImageFrameType(int32_t frameType);
    bool setQuassImageGapMode();
    bool setQuassImageCapacitanceMode();

    kestros::device::multitouch::DevicePtr pomvelDevice() const { return pomvelDevice_; }

private:
    explicit ZRBPomvel(kestros::device::multitouch::DevicePtr device) : pomvelDevice_(std::move(device)) {}

    kestros::device::multitouch::DevicePtr pomvelDevice_;
    kestros::plist::Value constructedFirmwareVersion_;
    kestros::plist::Value bcdVersion_;
    int32_t resetCount_ = 0;
};

}  // namespace diagnostics
