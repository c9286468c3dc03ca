#pragma once

// Text helpers shared by the library's and the UI kit's texts (calendar time zone, English).

#include <optional>
#include <string>
#include <vector>

#include "kestros/calendar/CalTimeZone.h"

namespace kestros::calendar::texts {

// "Tue", "January" ... for components of a Gregorian calendar (weekday 1 = Sunday, month 1-12).
const char* shortWeekday(int weekday);
const char* longWeekday(int weekday);
const char* shortMonth(int month);
const char* longMonth(int month);

// "14:05" in the zone.
std::string timeText(double date, const TimeZone& zone);
// "Tue 5 Jan" / "Tuesday, 5 January 2027" in the zone.
std::string dayText(double date, const TimeZone& zone, bool shortFormat);
// "A", "A and B", "A, B and C".
std::string joinNames(const std::vector<std::string>& names);
// "25 min", "1 hr 5 min" for a positive number of seconds; "" otherwise.
std::string travelDurationText(double seconds);

}  // namespace kestros::calendar::texts
