#include "PeltoDiagnostics/Audio/DAAudioCalculation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace diagnostics {

float DAAudioCalculation::dotProduct(const float* received, const float* source, size_t count) {
    float sums[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    size_t p = 0;
    for (; p + 8 <= count; p += 8)
        for (size_t k = 0; k < 8; ++k) sums[k] += received[p + k] * source[p + k];
    float total = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
    for (; p < count; ++p) total += received[p] * source[p];
    return total;
}

float DAAudioCalculation::calculateCrossCorrelation(const DASignalData& signal) {
    const auto& source = signal.sourceSignal();
    const auto& received = signal.receivedSignal();
    if (!source || !received || signal.maximumDelay() <= signal.minimumDelay()) return kLevelFloor;
    const int64_t lags = int64_t(signal.maximumDelay()) - int64_t(signal.minimumDelay());
    const int64_t span = int64_t(signal.fileTimeInFrames() - float(signal.maximumDelay()));
    // The buffers hold fileTimeInFrames samples; never read past what they really hold.
    const int64_t sourceLimit = int64_t(source->size());
    const int64_t receivedLimit = int64_t(received->size()) - int64_t(signal.minimumDelay()) - lags + 1;
    const int64_t count = std::min({span, sourceLimit, receivedLimit});
    if (count <= 0) return kLevelFloor;
    float peak = -std::numeric_limits<float>::infinity();
    const float* rx = received->data() + signal.minimumDelay();
    for (int64_t n = 0; n < lags; ++n) peak = std::max(peak, dotProduct(rx + n, source->data(), size_t(count)));
    const float level = 10.0f * std::log10(peak);
    return std::isfinite(level) ? level : kLevelFloor;
}

}  // namespace diagnostics
