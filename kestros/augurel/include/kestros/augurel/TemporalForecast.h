#pragma once

// The usage-prediction service's temporal forecast, computed from the events it has recorded: for
// each 15-minute slot of the next day, how likely each value is, judged by how many days of the
// history window had an event of that value at the same time of day. Days are folded on the
// absolute-time day (the reference date's midnight), so a slot means the same quarter hour on
// every day of the window.

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

namespace kestros::augurel {

inline constexpr const char* kAugurelForecastErrorDomain = "com.quillon.augurel.forecast";
inline constexpr int kAugurelForecastErrorWindow = 1;
inline constexpr double kForecastSlotSeconds = 900;
inline constexpr size_t kForecastSlots = 96;

// From start for duration seconds; with a recurrence, only the first width seconds of every
// recurrence count (width 0: all of it).
struct HistoryWindow {
    double start = 0;
    double duration = 0;
    double recurrence = 0;
    double width = 0;
};

// One recorded event: the attribute's value and when it happened (absolute time).
struct UsageEvent {
    std::string value;
    double date = 0;
};

// Slot i covers now + 900·i s to now + 900·(i+1) s; each maps values to probabilities in (0, 1].
using SlotForecast = std::vector<std::map<std::string, double>>;

// Events outside the window, of another value (when one is given) or without a usable date take
// no part. maxElements (0: no limit) keeps the likeliest values of each slot. A window without a
// positive duration, or with a negative or over-wide recurrence, is an error.
Result<SlotForecast> temporalForecast(std::span<const UsageEvent> events, const HistoryWindow& window, double now,
                                      const std::optional<std::string>& value = std::nullopt, size_t maxElements = 0);

}  // namespace kestros::augurel
