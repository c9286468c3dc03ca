/*
 * Turns fixture JSON into a Fixture, or into the first error met. parseFixture checks size and top
 * level, then walks the cities; text reads their strings, and spans and span read their weather,
 * with number for the numeric fields. Each helper takes a "where" path that names the failing
 * element in the message. An error is passed straight up, so a caller gets a complete fixture or
 * none.
 */
#include "kestros/weather/Fixture.h"

#include <cmath>

#include "kestros/plist/Serialization.h"

namespace kestros::weather {

namespace {

Error invalid(std::string message) {
    return Error(kWeatherErrorDomain, int64_t(WeatherError::InvalidFixture), "weather fixture: " + std::move(message));
}

// A numeric field: absent gives no value; present, it must be a finite number (a text such as
// "1h" or "warm" is damage, not 0).
Result<std::optional<double>> number(const plist::Value& dict, std::string_view key, const std::string& where) {
    const plist::Value* v = dict.get(key);
    if (!v) return std::optional<double>();
    if (!v->isNumber()) return invalid(where + ": \"" + std::string(key) + "\" is not a number");
    double d = v->asDouble();
    if (!std::isfinite(d)) return invalid(where + ": \"" + std::string(key) + "\" is not a finite number");
    return std::optional<double>(d);
}

// An absent optional field and a present empty one both give "", so callers cannot tell them
// apart. A required field may still be empty here; parseFixture refuses an empty identifier
// itself.
Result<std::string> text(const plist::Value& dict, std::string_view key, bool required, const std::string& where) {
    const plist::Value* v = dict.get(key);
    if (!v) {
        if (required) return invalid(where + ": missing \"" + std::string(key) + "\"");
        return std::string();
    }
    if (!v->isString()) return invalid(where + ": \"" + std::string(key) + "\" is not a string");
    if (v->stringValue().size() > kMaxTextLength) return invalid(where + ": \"" + std::string(key) + "\" is too long");
    return v->stringValue();
}

Result<WeatherDataPtr> span(const plist::Value& v, const std::string& where) {
    if (!v.isDictionary()) return invalid(where + " is not an object");
    auto start = number(v, "startDate", where);
    if (!start) return start.error();
    if (!start.value()) return invalid(where + ": missing \"startDate\"");
    auto duration = number(v, "duration", where);
    if (!duration) return duration.error();
    // An absent duration counts as 0, which makes a span that appliesToDate matches for no date.
    if (duration.value().value_or(0) < 0) return invalid(where + ": negative \"duration\"");
    int64_t code = 0;
    if (const plist::Value* c = v.get("conditionCode")) {
        if (!c->isNumber()) return invalid(where + ": \"conditionCode\" is not a number");
        double d = c->asDouble();
        // Checked on the double before the integer is read: 1e15 is below 2^53 (about 9.007e15),
        // so whole numbers in this range are exact and fit int64_t.
        if (!std::isfinite(d) || d < -1e15 || d > 1e15) return invalid(where + ": \"conditionCode\" out of range");
        code = c->asInt64();
    }
    auto condition = text(v, "conditionText", false, where);
    if (!condition) return condition.error();
    auto temperature = number(v, "temperatureCelsius", where);
    if (!temperature) return temperature.error();
    return WeatherDataPtr(std::make_shared<WeatherData>(*start.value(), duration.value().value_or(0), code,
                                                        condition.value(), temperature.value().value_or(0)));
}

// An absent list is an empty one. Entries keep their order, and one bad entry fails the whole list
// rather than being skipped.
Result<std::vector<WeatherDataPtr>> spans(const plist::Value& city, std::string_view key, const std::string& where) {
    std::vector<WeatherDataPtr> out;
    const plist::Value* list = city.get(key);
    if (!list) return out;
    if (!list->isArray()) return invalid(where + ": \"" + std::string(key) + "\" is not a list");
    if (list->size() > kMaxForecastEntries) return invalid(where + ": too many \"" + std::string(key) + "\" entries");
    size_t i = 0;
    for (const plist::Value& e : list->elements()) {
        // Builds a path such as "cities[0].hourly[2]" for the third hourly entry of the first
        // city.
        auto s = span(e, where + "." + std::string(key) + "[" + std::to_string(i++) + "]");
        if (!s) return s.error();
        out.push_back(s.value());
    }
    return out;
}

}  // namespace

Result<Fixture> parseFixture(std::string_view json) {
    // Tested before decoding, so the decoder is not given more than kMaxFixtureBytes. This is the
    // one error with the code TooLarge; the others are InvalidFixture.
    if (json.size() > kMaxFixtureBytes)
        return Error(kWeatherErrorDomain, int64_t(WeatherError::TooLarge), "weather fixture: larger than 1 MiB");
    auto decoded = plist::decodeJson(json);
    if (!decoded) return invalid(decoded.error().description());
    const plist::Value& root = decoded.value();
    if (!root.isDictionary()) return invalid("the top level is not an object");
    Fixture fixture;
    // The name is not checked against the cities. If none carries it, citiesFor in Weather.cpp
    // finds no local city and the list reports null.
    if (const plist::Value* local = root.get("localCity")) {
        if (!local->isString()) return invalid("\"localCity\" is not a string");
        if (local->stringValue().size() > kMaxTextLength) return invalid("\"localCity\" is too long");
        fixture.localCityIdentifier = local->stringValue();
    }
    // Without "cities" the fixture is still valid and has no cities, the same as what refresh()
    // applies for a missing file.
    if (const plist::Value* cities = root.get("cities")) {
        if (!cities->isArray()) return invalid("\"cities\" is not a list");
        if (cities->size() > kMaxCities) return invalid("too many cities");
        size_t i = 0;
        for (const plist::Value& c : cities->elements()) {
            std::string where = "cities[" + std::to_string(i++) + "]";
            if (!c.isDictionary()) return invalid(where + " is not an object");
            FixtureCity city;
            auto identifier = text(c, "identifier", true, where);
            if (!identifier) return identifier.error();
            if (identifier.value().empty()) return invalid(where + ": empty \"identifier\"");
            city.identifier = identifier.value();
            auto name = text(c, "name", false, where);
            if (!name) return name.error();
            // A city without a name, or with an empty one, is shown by its identifier.
            city.name = name.value().empty() ? city.identifier : name.value();
            // Without "current" the pointer stays null, which the weather code reads as no current
            // conditions.
            if (const plist::Value* current = c.get("current")) {
                auto s = span(*current, where + ".current");
                if (!s) return s.error();
                city.current = s.value();
            }
            auto hourly = spans(c, "hourly", where);
            if (!hourly) return hourly.error();
            city.hourly = hourly.value();
            auto daily = spans(c, "daily", where);
            if (!daily) return daily.error();
            city.daily = daily.value();
            // Identifiers key the process-wide forecast map, so two cities with one identifier
            // would share a single Forecast. The pairwise scan stays small: 64 cities need at most
            // 2016 comparisons.
            for (const auto& other : fixture.cities)
                if (other.identifier == city.identifier) return invalid(where + ": duplicate identifier");
            fixture.cities.push_back(std::move(city));
        }
    }
    return fixture;
}

}  // namespace kestros::weather
