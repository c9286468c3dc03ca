#pragma once

// What the provider base's source files share: the log shorthand, the readings of now, URL
// schemes and the date text of log lines.

#include <optional>
#include <string>
#include <string_view>

#include "PeltoCalendar/AGXPSTDataProvider.h"
#include "PeltoCalendar/TSVNLog.h"

#define AGXDPLog(level, ...) TSVNLog(level, TSVNDataProviderLogFacility, __VA_ARGS__)

namespace peltocalendar::detail {

// The calendar's simulated now, and the real current time.
Date simulatedNow();
Date realNow();

bool isEventURL(std::string_view url);
bool isReminderURL(std::string_view url);

// The request's context value "externalID", when it is a text.
std::optional<std::string> externalIDOfRequest(const BulletinRequestPtr& request);

// A date as log lines show one ("2026-01-01 09:00:00 +0000"), "(null)" for none.
std::string dateText(std::optional<Date> date);

// Percent-escaping in UTF-8 of everything a URL does not allow plus "/?&:$+,;=@" (and "%").
std::string percentEscapeForURLComponent(std::string_view text);

}  // namespace peltocalendar::detail
