#pragma once

// Immutable records of one crown sensor frame each: the 12-byte frame header and the frame's record
// bytes (the "summary"). The accessors decode both byte by byte (little-endian). Any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace diagnostics {

class ZRBVesmoCallbackData {
public:
    // initWithInputHeader:inputSummary:
    ZRBVesmoCallbackData(std::span<const uint8_t> inputHeader, std::span<const uint8_t> inputSummary);
    virtual ~ZRBVesmoCallbackData() = default;

    const std::vector<uint8_t>& inputHeader() const { return inputHeader_; }
    const std::vector<uint8_t>& summary() const { return summary_; }

    uint8_t frameType() const;
    uint16_t frameNumber() const;
    uint16_t payloadLength() const;
    uint16_t timestamp() const;
    uint8_t buttonState() const;
    uint8_t DACSource() const;
    uint16_t DACValue() const;
    uint8_t calibrationCookie() const;

    // "<ZRBVesmoCallbackData: frameType 0x80, frameNumber 7>" style text.
    virtual std::string description() const;

protected:
    // Little-endian reads of the summary; 0 past its end.
    uint8_t summaryU8(size_t offset) const;
    uint16_t summaryU16(size_t offset) const;
    uint32_t summaryU32(size_t offset) const;
    std::string baseDescription(const char* className) const;

private:
    const std::vector<uint8_t> inputHeader_;
    const std::vector<uint8_t> summary_;
};

// An image frame: 4 bytes, 4 unused, then 4 rows of 8 dark and 8 light unsigned 16-bit samples.
class ZRBVesmoImageData final : public ZRBVesmoCallbackData {
public:
    using ZRBVesmoCallbackData::ZRBVesmoCallbackData;
    // 4 arrays (rows 0-3) of 8 numbers each.
    kestros::plist::Value darkChannels() const { return samplesForSlot(0); }
    kestros::plist::Value lightChannels() const { return samplesForSlot(1); }
    // Slot 0 dark, 1 light.
    kestros::plist::Value samplesForSlot(int slot) const;
    // One sample without building arrays (slot 0 dark, 1 light; row 0-3; index 0-7).
    uint16_t sample(int slot, int row, int index) const;
    std::string description() const override;
};

// An algorithm frame: the 16-byte algorithm record.
class ZRBVesmoAlgsData final : public ZRBVesmoCallbackData {
public:
    using ZRBVesmoCallbackData::ZRBVesmoCallbackData;
    uint8_t packetTrigger() const;
    uint16_t countsPerRevolution() const;
    int16_t countDelta() const;
    uint16_t fingerDetect() const;
    uint32_t timeDelta() const;
    std::string description() const override;
};

// A debug frame: 8 unused bytes, then 32 entries {s16 e-phase, u8 scan type, u8}.
class ZRBVesmoDebugData final : public ZRBVesmoCallbackData {
public:
    using ZRBVesmoCallbackData::ZRBVesmoCallbackData;
    // 32 numbers each, a new array on every call.
    kestros::plist::Value ePhaseValues() const;
    kestros::plist::Value scanTypeValues() const;
    std::string description() const override;
};

}  // namespace diagnostics
