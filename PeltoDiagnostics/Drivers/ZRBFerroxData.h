#pragma once

// One heart-rate sensor input, decoded from the platform's 424-byte input summary (natural
// alignment, little-endian), byte by byte so that every build reads the same layout:
//
//   0 u64 timestamp | 8 u16 sampling rate | 10 u16 frame number | 12 u8 calibration cookie |
//   13 u8 schedule index | 14 u8 digipot source | 15 u8 format options | 16 6 x u16 tuning |
//   35 8 x 2 bool valid | 52 8 x 2 x 2 s32 values | 180 8 x 3 x 2 s32 raw values |
//   384 f64 accelerometer timestamp (the other fields are not decoded)
//
// Filled once at creation and afterwards only read; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

namespace diagnostics {

inline constexpr size_t kFerroxInputSummarySize = 424;

class ZRBFerroxData {
public:
    // initWithInputSummary: summary holds kFerroxInputSummarySize bytes (shorter input is read as
    // if padded with zeros).
    explicit ZRBFerroxData(std::span<const uint8_t> summary);

    uint64_t timestamp() const { return timestamp_; }
    uint16_t samplingRate() const { return samplingRate_; }
    uint16_t frameNumber() const { return frameNumber_; }
    uint8_t calibrationCookie() const { return calibrationCookie_; }
    uint8_t scheduleIndex() const { return scheduleIndex_; }
    uint8_t digipotSource() const { return digipotSource_; }
    uint8_t formatOptions() const { return formatOptions_; }
    // 6 numbers.
    const kestros::plist::Value& tuning() const { return tuning_; }
    // 8 arrays of 2 booleans.
    const kestros::plist::Value& valid() const { return valid_; }
    // 8 arrays of 2 arrays of 2 numbers; entry a, pair b, element c at 52 + 16a + 8b + 4c.
    const kestros::plist::Value& values() const { return values_; }
    // 8 arrays of 3 arrays of 2 numbers; at 180 + 24a + 8b + 4c.
    const kestros::plist::Value& rawvalues() const { return rawvalues_; }
    double accelTimestamp() const { return accelTimestamp_; }
    // A copy of the whole input summary.
    const std::vector<uint8_t>& summary() const { return summary_; }

    void setTimestamp(uint64_t v) { timestamp_ = v; }
    void setSamplingRate(uint16_t v) { samplingRate_ = v; }
    void setFrameNumber(uint16_t v) { frameNumber_ = v; }
    void setCalibrationCookie(uint8_t v) { calibrationCookie_ = v; }
    void setScheduleIndex(uint8_t v) { scheduleIndex_ = v; }
    void setDigipotSource(uint8_t v) { digipotSource_ = v; }
    void setFormatOptions(uint8_t v) { formatOptions_ = v; }
    void setTuning(kestros::plist::Value v) { tuning_ = std::move(v); }
    void setValid(kestros::plist::Value v) { valid_ = std::move(v); }
    void setValues(kestros::plist::Value v) { values_ = std::move(v); }
    void setRawvalues(kestros::plist::Value v) { rawvalues_ = std::move(v); }
    void setAccelTimestamp(double v) { accelTimestamp_ = v; }
    void setSummary(std::vector<uint8_t> v) { summary_ = std::move(v); }

    std::string description() const;

private:
    uint64_t timestamp_ = 0;
    uint16_t samplingRate_ = 0;
    uint16_t frameNumber_ = 0;
    uint8_t calibrationCookie_ = 0;
    uint8_t scheduleIndex_ = 0;
    uint8_t digipotSource_ = 0;
    uint8_t formatOptions_ = 0;
    kestros::plist::Value tuning_;
    kestros::plist::Value valid_;
    kestros::plist::Value values_;
    kestros::plist::Value rawvalues_;
    double accelTimestamp_ = 0;
    std::vector<uint8_t> summary_;
};

}  // namespace diagnostics
