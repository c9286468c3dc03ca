#pragma once

// The fitness UI framework's time formatter: times of day in the short style of the current
// locale ("7:05 AM", "19:05"), with the locale's morning and afternoon symbols, in a time zone
// (the system's unless one is given, so that tests pin one). timeText() drops the spaces, as the
// workout screens show times ("7:05AM").

#include <memory>
#include <optional>
#include <string>

namespace kestros::fitness {

class TimeFormatter {
public:
    // timeZoneId: an Olson name or "GMT+hh:mm"; none = the system time zone. localeIdentifier:
    // none = the current locale.
    explicit TimeFormatter(std::optional<std::string> timeZoneId = std::nullopt,
                           std::optional<std::string> localeIdentifier = std::nullopt);
    ~TimeFormatter();
    TimeFormatter(const TimeFormatter&) = delete;
    TimeFormatter& operator=(const TimeFormatter&) = delete;

    // date: seconds since 2001. A date that is not finite gives "".
    std::string stringFromDate(double date) const;
    const std::string& amSymbol() const { return am_; }
    const std::string& pmSymbol() const { return pm_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string am_, pm_;
};

// The formatter's text of the date without any spaces (also narrow and no-break ones).
std::string timeText(double date, const TimeFormatter& formatter);

}  // namespace kestros::fitness
