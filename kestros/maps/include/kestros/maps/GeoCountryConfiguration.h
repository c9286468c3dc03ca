#pragma once

// The geo services' country configuration: which map features a country supports. The current
// country is the one location services worked out (kestros/location CountryConfiguration). Every
// feature is supported everywhere unless the device's configuration says otherwise: the simulated
// services keep the unsupported (country, feature) pairs, which a test or a tool sets.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestros::maps {

// Feature 1: travel-time estimates and directions.
inline constexpr int32_t kGeoCountryFeatureDirections = 1;

class GeoCountryConfiguration {
public:
    static GeoCountryConfiguration& sharedConfiguration();

    // Country codes are compared upper-cased.
    bool countryCodeSupportsFeature(std::string_view countryCode, int32_t feature) const;
    // The current country's answer; with no current country, supported.
    bool currentCountrySupportsFeature(int32_t feature) const;
    // Whether the two letters are one of the locale data's ISO 3166 country codes.
    static bool isISOCountryCode(std::string_view code);

    void setCountryCodeSupportsFeature(std::string_view countryCode, int32_t feature, bool supported);
};

}  // namespace kestros::maps
