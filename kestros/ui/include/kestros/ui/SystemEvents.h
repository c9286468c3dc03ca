#pragma once

// Names of the in-process notifications the toolkit posts on the default notification centre
// when the time or the locale moves under the application.

namespace kestros::ui {

// The clock jumped, the time zone changed or midnight passed.
inline constexpr const char* kSignificantTimeChangeNotification = "kestros.ui.SignificantTimeChange";
// The calendar day changed.
inline constexpr const char* kCalendarDayChangedNotification = "kestros.ui.CalendarDayChanged";
// The user's locale changed.
inline constexpr const char* kCurrentLocaleDidChangeNotification = "kestros.ui.CurrentLocaleDidChange";

}  // namespace kestros::ui
