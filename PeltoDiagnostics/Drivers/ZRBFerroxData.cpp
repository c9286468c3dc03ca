#include "PeltoDiagnostics/Drivers/ZRBFerroxData.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace diagnostics {

using kestros::plist::Value;

namespace {

// The summary padded (or cut) to its fixed size, so every offset below is in range.
struct Summary {
    uint8_t b[kFerroxInputSummarySize] = {};
    uint8_t u8(size_t i) const { return b[i]; }
    uint16_t u16(size_t i) const { return static_cast<uint16_t>(b[i] | (b[i + 1] << 8)); }
    uint32_t u32(size_t i) const {
        return static_cast<uint32_t>(b[i]) | (static_cast<uint32_t>(b[i + 1]) << 8) |
               (static_cast<uint32_t>(b[i + 2]) << 16) | (static_cast<uint32_t>(b[i + 3]) << 24);
    }
    int32_t s32(size_t i) const { return static_cast<int32_t>(u32(i)); }
    uint64_t u64(size_t i) const { return static_cast<uint64_t>(u32(i)) | (static_cast<uint64_t>(u32(i + 4)) << 32); }
};

}  // namespace

ZRBFerroxData::ZRBFerroxData(std::span<const uint8_t> input) {
    Summary s;
    if (!input.empty()) std::memcpy(s.b, input.data(), std::min(input.size(), sizeof s.b));
    timestamp_ = s.u64(0);
    samplingRate_ = s.u16(8);
    frameNumber_ = s.u16(10);
    calibrationCookie_ = s.u8(12);
    scheduleIndex_ = s.u8(13);
    digipotSource_ = s.u8(14);
    formatOptions_ = s.u8(15);

    std::vector<Value> tuning;
    for (size_t i = 0; i < 6; ++i) tuning.emplace_back(s.u16(16 + 2 * i));
    tuning_ = Value::array(std::move(tuning));

    std::vector<Value> valid;
    for (size_t a = 0; a < 8; ++a)
        valid.push_back(Value::array({Value(s.u8(35 + 2 * a) != 0), Value(s.u8(36 + 2 * a) != 0)}));
    valid_ = Value::array(std::move(valid));

    std::vector<Value> values;
    for (size_t a = 0; a < 8; ++a) {
        std::vector<Value> pairs;
        for (size_t b = 0; b < 2; ++b)
            pairs.push_back(Value::array({Value(s.s32(52 + 16 * a + 8 * b)), Value(s.s32(56 + 16 * a + 8 * b))}));
        values.push_back(Value::array(std::move(pairs)));
    }
    values_ = Value::array(std::move(values));

    std::vector<Value> raw;
    for (size_t a = 0; a < 8; ++a) {
        std::vector<Value> pairs;
        for (size_t b = 0; b < 3; ++b)
            pairs.push_back(Value::array({Value(s.s32(180 + 24 * a + 8 * b)), Value(s.s32(184 + 24 * a + 8 * b))}));
        raw.push_back(Value::array(std::move(pairs)));
    }
    rawvalues_ = Value::array(std::move(raw));

    accelTimestamp_ = std::bit_cast<double>(s.u64(384));
    summary_.assign(s.b, s.b + sizeof s.b);
}

std::string ZRBFerroxData::description() const {
    return fmt::format("<ZRBFerroxData: timestamp {}, samplingRate {}, frameNumber {}, scheduleIndex {}, digipotSource {}>",
                       timestamp_, samplingRate_, frameNumber_, scheduleIndex_, digipotSource_);
}

}  // namespace diagnostics
