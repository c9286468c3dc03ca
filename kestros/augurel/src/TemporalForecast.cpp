/*
 * Turns recorded events into a 96-slot forecast by counting, for each quarter hour of the day and
 * each value, the distinct days with such an event. The window is validated first, then the events
 * are filtered and grouped, and finally the slots are read out starting from now. A probability is
 * the day count divided by the window's length in days.
 */
#include "kestros/augurel/TemporalForecast.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kestros::augurel {

namespace {
constexpr double kDay = 86400;

// fmod keeps the sign of the date, so times before the reference date are shifted up a day: -900
// becomes 85500, slot 95. A tiny negative remainder can round to a full day, which would give slot
// 96; the min holds it at 95.
size_t slotOfDay(double date) {
    double t = std::fmod(date, kDay);
    if (t < 0) t += kDay;
    return std::min(size_t(t / kForecastSlotSeconds), size_t(kDay / kForecastSlotSeconds) - 1);
}

bool inWindow(double date, const HistoryWindow& w) {
    if (!(date >= w.start && date < w.start + w.duration)) return false;
    if (w.recurrence <= 0 || w.width <= 0) return true;
    // The check above ensures date >= start, so the remainder is not negative.
    return std::fmod(date - w.start, w.recurrence) < w.width;
}
}  // namespace

Result<SlotForecast> temporalForecast(std::span<const UsageEvent> events, const HistoryWindow& window, double now,
                                      const std::optional<std::string>& value, size_t maxElements) {
    const bool sane = std::isfinite(window.start) && std::isfinite(window.duration) && window.duration > 0 &&
                      std::isfinite(window.recurrence) && window.recurrence >= 0 && std::isfinite(window.width) &&
                      window.width >= 0 && (window.recurrence == 0 || window.width <= window.recurrence) && std::isfinite(now);
    if (!sane) return Error(kAugurelForecastErrorDomain, kAugurelForecastErrorWindow, "the history window is not usable");

    // Per slot of the day and value, the days that had such an event. A day is kept as the double it
    // is: a date inside a vast window may be past any integer's range.
    std::map<std::pair<size_t, std::string>, std::set<double>> days;
    for (const auto& e : events) {
        if (!std::isfinite(e.date) || e.value.empty() || (value && e.value != *value) || !inWindow(e.date, window)) continue;
        // The set makes repeats on one day count once: two events at 08:05 and 08:10 add a single
        // day.
        days[{slotOfDay(e.date), e.value}].insert(std::floor(e.date / kDay));
    }
    const double historyDays = std::max(1.0, std::ceil(window.duration / kDay));

    SlotForecast forecast(kForecastSlots);
    for (size_t i = 0; i < kForecastSlots; ++i) {
        const size_t slot = slotOfDay(now + kForecastSlotSeconds * double(i));
        std::vector<std::pair<std::string, double>> slotValues;
        // The empty string sorts before any other value, so this finds the slot's first entry. A
        // window starting mid-slot can touch one more day than its length, hence the cap at 1.
        for (auto it = days.lower_bound({slot, std::string()}); it != days.end() && it->first.first == slot; ++it)
            slotValues.emplace_back(it->first.second, std::min(1.0, double(it->second.size()) / historyDays));
        if (maxElements && slotValues.size() > maxElements) {
            // Equal probabilities keep the map's alphabetical order, which decides the values that
            // survive the cut.
            std::stable_sort(slotValues.begin(), slotValues.end(), [](auto& a, auto& b) { return a.second > b.second; });
            slotValues.resize(maxElements);
        }
        forecast[i] = std::map<std::string, double>(slotValues.begin(), slotValues.end());
    }
    return forecast;
}

}  // namespace kestros::augurel
