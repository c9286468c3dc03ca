#pragma once

// The map framework's instruction-distance formatter: the distance of a guidance step as the
// wearer reads it ("300 m", "12.5 km", "0.3 mi", "150 yd"), rounded to what matters at that
// distance and worded in the locale's digits and separators. The caller decides the units (the
// locale's measurement system, and yards for short distances) and the mode; the formatter only
// rounds and words.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestros::maps {

// Modes of the formatter: driving rounds coarser than walking, whose wearer counts steps.
inline constexpr int32_t kInstructionDistanceModeDriving = 0;
inline constexpr int32_t kInstructionDistanceModeWalking = 2;

namespace InstructionDistanceFormatter {

// The text of a distance in metres. Metric gives metres below 1 km, then kilometres (one decimal
// below 10 km); otherwise feet (or yards with useYards) below a tenth of a mile, then miles (one
// decimal below 10 mi). Metres and feet go in steps of 10 (50 above 100 m or 300 ft when
// driving), yards in steps of 10. Abbreviated units ("km") or full words ("kilometers"). Nothing
// for a distance that is negative or not a finite number, or when the locale cannot word it; a
// mode other than walking words as driving.
std::optional<std::string> stringFromDistance(double metres, bool useMetric, bool useYards, bool abbreviateUnits,
                                              int32_t mode, std::string_view localeIdentifier);

}  // namespace InstructionDistanceFormatter

// The locale's measurement system: metric everywhere but where miles are used (the US system and
// the UK's, which also counts short distances in yards). An unknown locale counts as metric.
bool localeUsesMetricSystem(std::string_view localeIdentifier);
bool localeUsesYards(std::string_view localeIdentifier);

}  // namespace kestros::maps
