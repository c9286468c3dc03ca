#pragma once

// What the reminder provider's source files share and nothing else includes.

#include <optional>
#include <string>

#include "PeltoCalendar/AGXPSTDataProvider.h"

namespace peltocalendar::reminders {

// A date as the log lines write it ("2027-01-04 18:00:00 +0000"), "(null)" for none.
std::string describeDate(const std::optional<Date>& date);
// A text as the log lines write it, "(null)" for none.
inline std::string describeText(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

// Whether the device can place cellular calls.
bool deviceCanMakeCellularCalls();
// The URL's scheme ("" when it has none).
std::string schemeOf(const std::optional<std::string>& url);

}  // namespace peltocalendar::reminders
