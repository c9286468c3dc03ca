/*
 * Decodes sensor frames on demand from byte copies taken when a record is made. Header and summary
 * reads all end in byteAt, so a frame that is too short gives zeros instead of an error. The base
 * class maps the header; the image, algs and debug classes add their own offsets into the summary
 * and a text form. Nothing is cached or changed after construction, so the accessors can be called
 * in any order.
 */
#include "PeltoDiagnostics/Drivers/ZRBVesmoCallbackData.h"

#include <fmt/format.h>

namespace diagnostics {

using kestros::plist::Value;

namespace {

uint8_t byteAt(const std::vector<uint8_t>& b, size_t i) { return i < b.size() ? b[i] : 0; }
// Bytes 34 12 give 0x1234. If only the first byte lies inside the data, the result is that byte
// alone.
uint16_t u16At(const std::vector<uint8_t>& b, size_t i) {
    return static_cast<uint16_t>(byteAt(b, i) | (byteAt(b, i + 1) << 8));
}

}  // namespace

// Copies both spans, since the driver passes header bytes that live on its callback's stack.
ZRBVesmoCallbackData::ZRBVesmoCallbackData(std::span<const uint8_t> inputHeader, std::span<const uint8_t> inputSummary)
    : inputHeader_(inputHeader.begin(), inputHeader.end()), summary_(inputSummary.begin(), inputSummary.end()) {}

uint8_t ZRBVesmoCallbackData::frameType() const { return byteAt(inputHeader_, 0); }
uint16_t ZRBVesmoCallbackData::frameNumber() const { return u16At(inputHeader_, 1); }
// The header fields are packed without padding, so this one takes byte 3 from the first header
// word and byte 4 from the second.
uint16_t ZRBVesmoCallbackData::payloadLength() const { return u16At(inputHeader_, 3); }
uint16_t ZRBVesmoCallbackData::timestamp() const { return u16At(inputHeader_, 5); }
uint8_t ZRBVesmoCallbackData::buttonState() const { return byteAt(inputHeader_, 7); }
uint8_t ZRBVesmoCallbackData::DACSource() const { return byteAt(inputHeader_, 8); }
uint16_t ZRBVesmoCallbackData::DACValue() const { return u16At(inputHeader_, 9); }
uint8_t ZRBVesmoCallbackData::calibrationCookie() const { return byteAt(inputHeader_, 11); }

uint8_t ZRBVesmoCallbackData::summaryU8(size_t offset) const { return byteAt(summary_, offset); }
uint16_t ZRBVesmoCallbackData::summaryU16(size_t offset) const { return u16At(summary_, offset); }
// Joins two 16-bit halves, low half first: 78 56 34 12 gives 0x12345678.
uint32_t ZRBVesmoCallbackData::summaryU32(size_t offset) const {
    return static_cast<uint32_t>(summaryU16(offset)) | (static_cast<uint32_t>(summaryU16(offset + 2)) << 16);
}

std::string ZRBVesmoCallbackData::baseDescription(const char* className) const {
    return fmt::format("<{}: {}>", className, static_cast<const void*>(this));
}

std::string ZRBVesmoCallbackData::description() const { return baseDescription("ZRBVesmoCallbackData"); }

uint16_t ZRBVesmoImageData::sample(int slot, int row, int index) const {
    // Without this check an index of 8 in slot 0 would read the same row's first light sample.
    if (slot < 0 || slot > 1 || row < 0 || row > 3 || index < 0 || index > 7) return 0;
    // After 8 leading bytes, each 32-byte row holds its 8 dark samples and then its 8 light ones.
    // sample(1, 2, 3) reads at 8 + 64 + 16 + 6 = 94, and the last sample ends at byte 135.
    return summaryU16(8 + 32 * static_cast<size_t>(row) + 16 * static_cast<size_t>(slot) + 2 * static_cast<size_t>(index));
}

// A slot other than 0 or 1 still gives four rows of eight numbers, all zero.
Value ZRBVesmoImageData::samplesForSlot(int slot) const {
    std::vector<Value> rows;
    rows.reserve(4);
    for (int row = 0; row < 4; ++row) {
        std::vector<Value> samples;
        samples.reserve(8);
        for (int i = 0; i < 8; ++i) samples.emplace_back(sample(slot, row, i));
        rows.push_back(Value::array(std::move(samples)));
    }
    return Value::array(std::move(rows));
}

std::string ZRBVesmoImageData::description() const {
    auto rowsText = [this](int slot) {
        std::string text;
        for (int row = 0; row < 4; ++row) {
            std::string joined;
            for (int i = 0; i < 8; ++i) {
                if (i) joined += ", ";
                joined += std::to_string(sample(slot, row, i));
            }
            text += fmt::format("({}: {}) ", row, joined);
        }
        return text;
    };
    // Light is printed before dark, the reverse of their order in the frame.
    return fmt::format("{} [frameType, frameNumber, payloadLength, timestamp {} {} {} {}] [light {}] [dark {}]",
                       baseDescription("ZRBVesmoImageData"), frameType(), frameNumber(), payloadLength(), timestamp(),
                       rowsText(1), rowsText(0));
}

uint8_t ZRBVesmoAlgsData::packetTrigger() const { return summaryU8(0); }
uint16_t ZRBVesmoAlgsData::countsPerRevolution() const { return summaryU16(1); }
// The cast makes the count signed: 0xFFFF reads as -1.
int16_t ZRBVesmoAlgsData::countDelta() const { return static_cast<int16_t>(summaryU16(8)); }
uint16_t ZRBVesmoAlgsData::fingerDetect() const { return summaryU16(10); }
uint32_t ZRBVesmoAlgsData::timeDelta() const { return summaryU32(12); }

std::string ZRBVesmoAlgsData::description() const {
    return fmt::format("{} [packetTrigger {}, countsPerRevolution {}, countDelta {}, fingerDetect {}, timeDelta {}]",
                       baseDescription("ZRBVesmoAlgsData"), packetTrigger(), countsPerRevolution(), countDelta(),
                       fingerDetect(), timeDelta());
}

// Entry i starts at 8 + 4 * i, so entry 3 has its e-phase in bytes 20 and 21 and its scan type in
// byte 22. The same index in both arrays means the same entry.
Value ZRBVesmoDebugData::ePhaseValues() const {
    std::vector<Value> values;
    values.reserve(32);
    for (size_t i = 0; i < 32; ++i) values.emplace_back(static_cast<int16_t>(summaryU16(8 + 4 * i)));
    return Value::array(std::move(values));
}

Value ZRBVesmoDebugData::scanTypeValues() const {
    std::vector<Value> values;
    values.reserve(32);
    for (size_t i = 0; i < 32; ++i) values.emplace_back(summaryU8(10 + 4 * i));
    return Value::array(std::move(values));
}

// Gives only the frame's type and number; the 32 entries are left out.
std::string ZRBVesmoDebugData::description() const {
    return fmt::format("{} [frameType {}, frameNumber {}]", baseDescription("ZRBVesmoDebugData"), frameType(),
                       frameNumber());
}

}  // namespace diagnostics
