#pragma once

// The engine's shared date formatters, one per type, made on first use and kept:
//   0 "yyyy-MM-dd'T'HH:mm:ssZZZZZ"
//   1 "MM/dd/yyyy HH:mm:ss ZZZ"      in GMT
//   2 "yyyy-MM-dd HH:mm:ss Z"
//   3 "yyyy-MM-dd"
//   4 "EEE MMM dd HH:mm:ss z yyyy"
//   5 "yyyy-MM-dd"                   with the system locale
//   6 "yyyy-MM-dd HH.mm.ss.SSS Z"
//   other: a formatter without pattern (formats to "" and parses nothing)
// Type 1 uses the calendar year "yyyy": the week-based year would put the last days of December
// into the next year.
//
// Patterns know the fields y (calendar year), Y (week-based year, ISO weeks), M/MM/MMM/MMMM,
// d/dd, E/EEE/EEEE, H/HH, h/hh, a, m/mm, s/ss, S.. (fraction), Z/ZZ/ZZZ (+hhmm), ZZZZZ (+hh:mm or
// "Z"), z (GMT, or GMT+h[:mm]) and 'quoted' literals. Dates are absolute time (seconds since 2001).
// Formatters are immutable once made, so any thread may use them.

#include <memory>
#include <mutex>
#include <optional>
#include <map>
#include <string>
#include <string_view>

namespace diagnostics {

class DAFormatter {
public:
    // timeZoneOffsetSeconds none: the device's own zone at each instant.
    DAFormatter(std::optional<std::string> pattern, std::string localeIdentifier,
                std::optional<int> timeZoneOffsetSeconds);

    const std::optional<std::string>& dateFormat() const { return pattern_; }
    const std::string& localeIdentifier() const { return locale_; }
    const std::optional<int>& timeZoneOffsetSeconds() const { return zone_; }
    // The platform's formatter behaviour value these formatters are made with.
    int formatterBehavior() const { return 1040; }

    std::string stringFromDate(double absoluteTime) const;
    // None when the text does not match the pattern (or there is no pattern).
    std::optional<double> dateFromString(std::string_view text) const;

private:
    std::optional<std::string> pattern_;
    std::string locale_;
    std::optional<int> zone_;
};

class DADateFormatter {
public:
    static DADateFormatter& sharedFormatter();
    std::shared_ptr<const DAFormatter> formatterWithType(int type);

private:
    std::mutex mutex_;
    std::map<int, std::shared_ptr<const DAFormatter>> dateFormatters_;
};

}  // namespace diagnostics
