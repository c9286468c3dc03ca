#pragma once

// The level of one recording: the peak of the cross-correlation of received and played signal
// over the window of expected acoustic delays, in decibels.

#include <cstddef>
#include <cstdint>

#include "PeltoDiagnostics/Audio/DASignalData.h"

namespace diagnostics {

class DAAudioCalculation {
public:
    // The level reported when there is no positive correlation peak (a silent microphone, a
    // peak below zero, a file shorter than the window): JSON has no infinity or NaN, and a
    // non-finite level would lose the whole result.
    static constexpr float kLevelFloor = -200.0f;

    static float calculateCrossCorrelation(const DASignalData& signal);

    // Sum over p < count of received[p] * source[p], in 32-bit floats (eight running sums, so
    // that the loop runs in vector registers).
    static float dotProduct(const float* received, const float* source, size_t count);
};

}  // namespace diagnostics
