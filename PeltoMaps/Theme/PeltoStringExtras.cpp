/*
 * Turns a number of seconds into localized text: the sign is taken off first, the size picks the
 * format and its numbers, and the wrapper for past times goes around the finished text.
 */
#include "PeltoMaps/Theme/PeltoStringExtras.h"

#include <cmath>
#include <cstdint>

#include "PeltoMaps/Foundation/MapsLocalizedString.h"

namespace peltomaps::PeltoStringExtras {

namespace {

std::string remaining(double seconds, bool allowShortForm) {
    if (seconds <= 60) return MapsFormat(MapsLocalizedString("RemainingTime_1min"), {int64_t(1)});
    if (seconds < 3600) {
        // 61 s gives 1.02, rounded up to 2; 3599 s gives 60, which the next line cuts to 59.
        int64_t minutes = int64_t(std::ceil(seconds / 60));
        if (minutes > 59) minutes = 59;
        return MapsFormat(MapsLocalizedString("RemainingTime_MinutesOnly"), {minutes});
    }
    // Whole hours, then whole minutes of what is left; far beyond any trip the hours stop growing.
    const double bounded = std::min(seconds, 1e12);
    // The bound above also keeps this cast defined for infinity.
    const int64_t total = int64_t(bounded);
    const int64_t hours = total / 3600, minutes = (total % 3600) / 60;
    const char* key = hours >= 10 && allowShortForm ? "RemainingTime_HoursMinutesShort" : "RemainingTime_HoursMinutes";
    return MapsFormat(MapsLocalizedString(key), {hours, minutes});
}

}  // namespace

std::string stringWithRemainingTime(double seconds, bool allowShortForm, bool showPastTimes) {
    // NaN must leave here: it fails each comparison in the helper and would reach the integer
    // cast, which is undefined for it.
    if (std::isnan(seconds)) return "?";
    const std::string text = remaining(std::fabs(seconds), allowShortForm);
    if (showPastTimes && seconds < 0) return MapsFormat(MapsLocalizedString("RemainingTime_Past"), {text});
    return text;
}

std::string stringWithRemainingTime(double seconds, bool allowShortForm) {
    return stringWithRemainingTime(seconds, allowShortForm, false);
}

}  // namespace peltomaps::PeltoStringExtras
