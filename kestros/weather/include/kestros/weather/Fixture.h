#pragma once

// The weather fixture: what the weather framework serves in this system, read from JSON.
//
// {
//   "localCity": "harrowmere",                       // identifier of the local city (optional)
//   "cities": [
//     { "identifier": "harrowmere", "name": "Harrowmere",
//       "current": { "startDate": 631152000, "duration": 3600, "conditionCode": 3,
//                    "conditionText": "Partly Cloudy", "temperatureCelsius": 21.6 },
//       "hourly": [ <same form>, ... ], "daily": [ <same form>, ... ] }
//   ]
// }
//
// Dates are seconds since 2001; durations seconds (not negative). Unknown keys are ignored.
// Bounds: at most kMaxCities cities and kMaxForecastEntries entries per list, names and texts
// at most kMaxTextLength bytes; anything beyond is an error, as is a missing or mistyped
// required field ("identifier", and "startDate" of a span).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/weather/Weather.h"

namespace kestros::weather {

inline constexpr size_t kMaxCities = 64;
inline constexpr size_t kMaxForecastEntries = 240;
inline constexpr size_t kMaxTextLength = 256;
inline constexpr size_t kMaxFixtureBytes = 1 << 20;

inline constexpr const char* kWeatherErrorDomain = "kestros.weather";
enum class WeatherError : int64_t { InvalidFixture = 1, TooLarge = 2 };

struct FixtureCity {
    std::string identifier;
    std::string name;
    WeatherDataPtr current;  // may be null
    std::vector<WeatherDataPtr> hourly;
    std::vector<WeatherDataPtr> daily;
};

struct Fixture {
    std::optional<std::string> localCityIdentifier;
    std::vector<FixtureCity> cities;
};

Result<Fixture> parseFixture(std::string_view json);

}  // namespace kestros::weather
