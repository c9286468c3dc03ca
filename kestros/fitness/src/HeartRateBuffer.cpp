#include "kestros/fitness/HeartRateBuffer.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace kestros::fitness {

namespace {

void putDouble(std::vector<uint8_t>& out, double v) {
    uint64_t bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(bits >> (8 * i)));
}

double getDouble(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(p[i]) << (8 * i);
    return std::bit_cast<double>(bits);
}

}  // namespace

bool appendHeartRate(std::vector<uint8_t>& buffer, double beatsPerMinute, double date) {
    if (!std::isfinite(beatsPerMinute) || !std::isfinite(date) || beatsPerMinute <= 0) return false;
    // A buffer with a partial reading at its end (from a damaged archive) would shift every later
    // reading: cut it off first.
    buffer.resize(buffer.size() - buffer.size() % kHeartRateReadingSize);
    putDouble(buffer, beatsPerMinute);
    putDouble(buffer, date);
    return true;
}

std::vector<HeartRateReading> heartRateReadings(const std::vector<uint8_t>& buffer) {
    std::vector<HeartRateReading> readings;
    size_t count = buffer.size() / kHeartRateReadingSize;
    readings.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = buffer.data() + i * kHeartRateReadingSize;
        HeartRateReading r{getDouble(p), getDouble(p + 8)};
        // Buffers come back from archives: skip what append would never have written.
        if (!std::isfinite(r.beatsPerMinute) || !std::isfinite(r.date) || r.beatsPerMinute <= 0) continue;
        readings.push_back(r);
    }
    return readings;
}

double weightedAverageHeartRate(const std::vector<uint8_t>& buffer, double startDate, double endDate) {
    if (!(endDate >= startDate)) return 0;
    std::vector<HeartRateReading> inside;
    for (const auto& r : heartRateReadings(buffer))
        if (r.date >= startDate && r.date <= endDate) inside.push_back(r);
    if (inside.empty()) return 0;
    std::stable_sort(inside.begin(), inside.end(), [](const auto& a, const auto& b) { return a.date < b.date; });
    // Long double: a span between far-apart dates times a large rate overflows a double, and
    // archived buffers can hold any finite values.
    long double weighted = 0, covered = 0, sum = 0;
    for (size_t i = 0; i < inside.size(); ++i) {
        long double until = i + 1 < inside.size() ? inside[i + 1].date : endDate;
        long double held = until - inside[i].date;
        weighted += inside[i].beatsPerMinute * held;
        covered += held;
        sum += inside[i].beatsPerMinute;
    }
    double average = covered > 0 ? double(weighted / covered) : double(sum / (long double)inside.size());
    return std::isfinite(average) ? average : 0;
}

}  // namespace kestros::fitness
