#pragma once

// The country the device is in, for services that adapt to it (the assistant's description of the
// device, for one). The code is kept in the geo preference domain. Updating the providers works it
// out again, from the civic information of the last fix when there is one, else from the region of
// the device's locale setting; a code that differs from the stored one is stored and announced with
// a named notification, so that every process that follows the country hears of it.

#include <optional>
#include <string>
#include <string_view>

namespace kestros::location {

inline constexpr const char* kGeoPreferencesDomain = "com.quillon.geo";
inline constexpr const char* kGeoCountryCodeKey = "CountryCode";
inline constexpr const char* kGeoCountryCodeChangedNotification = "com.quillon.geo.countrycodechanged";

class CountryConfiguration {
public:
    // The stored code (two upper-case letters); none until an update found one.
    static std::optional<std::string> countryCode();
    // Works the country out now (see above) and returns the stored code afterwards. A source that
    // gives no two-letter code is passed over; with neither, the stored code stays as it was.
    static std::optional<std::string> updateProvidersForCurrentCountry();
    // The two-letter region of a locale identifier ("GB" of "en_GB" or "zh-Hant-TW"), upper-cased.
    static std::optional<std::string> regionOfLocale(std::string_view localeIdentifier);
};

}  // namespace kestros::location
