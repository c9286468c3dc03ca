/*
 * Keeps a process-wide record of which features are switched off per country, and checks country
 * codes against ICU's list. Only the unsupported pairs are stored, so a pair that was not set
 * counts as supported. Codes are upper-cased on both writing and reading, and a mutex guards the
 * set.
 */
#include "kestros/maps/GeoCountryConfiguration.h"

#include <unicode/uloc.h>

#include <mutex>
#include <set>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/location/CountryConfiguration.h"

namespace kestros::maps {

namespace {

// Changes ASCII letters only, so the result does not depend on the process locale.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return out;
}

struct State {
    std::mutex m;
    std::set<std::pair<std::string, int32_t>> unsupported;
};

State& state() {
    static State* s = [] {
        auto* made = new State;
        // The state is created once and not freed, so the pointer held by the reset callback stays
        // valid. A reset empties the set, which makes every feature supported again.
        registerSingletonReset([made] {
            std::lock_guard l(made->m);
            made->unsupported.clear();
        });
        return made;
    }();
    return *s;
}

}  // namespace

GeoCountryConfiguration& GeoCountryConfiguration::sharedConfiguration() {
    static GeoCountryConfiguration c;
    return c;
}

bool GeoCountryConfiguration::countryCodeSupportsFeature(std::string_view countryCode, int32_t feature) const {
    auto& s = state();
    std::lock_guard l(s.m);
    return !s.unsupported.count({upper(countryCode), feature});
}

bool GeoCountryConfiguration::currentCountrySupportsFeature(int32_t feature) const {
    const auto current = location::CountryConfiguration::countryCode();
    // An unknown or empty current country counts as supporting the feature.
    return !current || current->empty() || countryCodeSupportsFeature(*current, feature);
}

bool GeoCountryConfiguration::isISOCountryCode(std::string_view code) {
    if (code.size() != 2) return false;
    const std::string wanted = upper(code);
    // A null-terminated list owned by the locale data.
    const char* const* countries = uloc_getISOCountries();
    // Matching ignores ASCII case, so "us" is found as "US". The loop stops at the null
    // terminator, with a fixed bound as a second limit.
    for (size_t i = 0; countries && countries[i] && i < 1000; ++i)
        if (wanted == countries[i]) return true;
    return false;
}

void GeoCountryConfiguration::setCountryCodeSupportsFeature(std::string_view countryCode, int32_t feature, bool supported) {
    auto& s = state();
    std::lock_guard l(s.m);
    // Setting the same value twice is harmless: erasing a missing pair or inserting a present one
    // changes nothing.
    if (supported)
        s.unsupported.erase({upper(countryCode), feature});
    else
        s.unsupported.insert({upper(countryCode), feature});
}

}  // namespace kestros::maps
