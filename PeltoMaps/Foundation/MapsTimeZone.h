#pragma once

// Time zones as the app's texts use them: a zone's offset from GMT at a moment, and whether two
// zones show the same clock time.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace peltomaps {

// Seconds since 1 January 2001 00:00 UTC.
using AbsoluteTime = double;

// Dates are taken within ±10^13 seconds (about 300,000 years) of 2001 by the formatters.
inline constexpr double kMapsDateLimit = 1e13;

// Now, by the process clock.
AbsoluteTime currentAbsoluteTime();

class TimeZone {
public:
    // A zone of the time-zone database ("Europe/Kestrel" style names); nothing for a name the
    // database does not know.
    static std::optional<TimeZone> withName(std::string_view name);
    // A zone with a fixed offset (within a day of GMT) and no daylight saving.
    static TimeZone forSecondsFromGMT(int32_t seconds);
    // The zone of the wearer's calendar: the one set here, else the system's.
    static TimeZone defaultTimeZone();
    static void setDefaultTimeZone(std::optional<TimeZone> zone);

    const std::string& name() const;
    // Whole seconds east of GMT at the moment, daylight saving included.
    int32_t secondsFromGMTForDate(AbsoluteTime date) const;
    int32_t secondsFromGMT() const;

    // The zone behind the value, for the app's date formatters.
    struct Zone;
    const std::shared_ptr<const Zone>& zone() const { return zone_; }

private:
    explicit TimeZone(std::shared_ptr<const Zone> zone) : zone_(std::move(zone)) {}
    std::shared_ptr<const Zone> zone_;
};

namespace MapsExtra {

// Whether two zones show the same clock time: equal offsets from GMT at the date (now without
// one), whatever their names. No other zone is never equivalent.
bool _maps_isEquivalentToTimeZone(const TimeZone& zone, const TimeZone* other, std::optional<AbsoluteTime> date);
// The same at every date of the list, in order; an absent or empty list compares now.
bool _maps_isEquivalentToTimeZone(const TimeZone& zone, const TimeZone* other, const std::vector<AbsoluteTime>* dates);
bool _maps_hasSameOffsetFromGMTAsTimeZone(const TimeZone& zone, const TimeZone* other);

}  // namespace MapsExtra

}  // namespace peltomaps
