#pragma once

// The remaining time of a trip or a step as the app writes it: "1 min", minutes, or hours and
// minutes.

#include <string>

namespace peltomaps::PeltoStringExtras {

// At most 60 s: "RemainingTime_1min" filled with 1. Above 60 s and below an hour:
// "RemainingTime_MinutesOnly" with the minutes rounded up (at most 59). From an hour on: hours and
// minutes in "RemainingTime_HoursMinutesShort" when the hours are 10 or more and the short form
// is allowed, else in "RemainingTime_HoursMinutes". A negative time counts as its size unless past
// times are shown, when it is written the same way with "RemainingTime_Past" around it. A time
// that is not a number gives "?".
std::string stringWithRemainingTime(double seconds, bool allowShortForm, bool showPastTimes);
std::string stringWithRemainingTime(double seconds, bool allowShortForm);

}  // namespace peltomaps::PeltoStringExtras
