// Heart-rate buffers come back from archives on disk: any bytes must read as readings that
// append would have written, and the average must stay within the rates read.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kestros/fitness/HeartRateBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestros::fitness;
    // The first 16 bytes (when there are) choose the averaging window; the rest is the buffer.
    double window[2] = {0, 1e9};
    if (size >= 16) {
        std::memcpy(window, data, 16);
        data += 16;
        size -= 16;
    }
    std::vector<uint8_t> buffer(data, data + size);
    auto readings = heartRateReadings(buffer);
    double low = INFINITY, high = -INFINITY;
    for (const auto& r : readings) {
        if (!std::isfinite(r.beatsPerMinute) || !std::isfinite(r.date) || r.beatsPerMinute <= 0) std::abort();
        low = std::min(low, r.beatsPerMinute);
        high = std::max(high, r.beatsPerMinute);
    }
    double average = weightedAverageHeartRate(buffer, window[0], window[1]);
    if (std::isnan(average) || average < 0) std::abort();
    if (average > 0 && (average < low * (1 - 1e-9) || average > high * (1 + 1e-9))) std::abort();
    appendHeartRate(buffer, 100, 0);
    if (buffer.size() % kHeartRateReadingSize != 0) std::abort();
    return 0;
}
