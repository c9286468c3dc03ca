#pragma once

// Heart-rate readings kept in a byte buffer, as the heart-rate accumulator stores them: each
// reading is 16 bytes, the rate (beats per minute, IEEE double) then its date (seconds since
// 2001, IEEE double), both little-endian. The buffer grows by appending; readings are expected
// in date order but need not be.

#include <cstdint>
#include <optional>
#include <vector>

namespace kestros::fitness {

inline constexpr size_t kHeartRateReadingSize = 16;

struct HeartRateReading {
    double beatsPerMinute = 0;
    double date = 0;
    bool operator==(const HeartRateReading&) const = default;
};

// Appends one reading. NaN or infinite rates or dates, and rates that are not positive, are
// dropped (answer false).
bool appendHeartRate(std::vector<uint8_t>& buffer, double beatsPerMinute, double date);
// The readings of a buffer; a trailing partial reading is ignored.
std::vector<HeartRateReading> heartRateReadings(const std::vector<uint8_t>& buffer);

// The time-weighted average of the readings dated in [startDate, endDate]: after sorting by date,
// each reading holds until the next one (the last until endDate), and the average weighs each
// rate by the time it held. When the readings inside cover no time (one reading, or all at one
// date) the plain mean of them. 0 when no reading lies inside or endDate < startDate.
double weightedAverageHeartRate(const std::vector<uint8_t>& buffer, double startDate, double endDate);

}  // namespace kestros::fitness
