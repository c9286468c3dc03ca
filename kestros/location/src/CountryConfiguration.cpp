#include "kestros/location/CountryConfiguration.h"

#include "kestros/bundle/Locale.h"
#include "kestros/location/CivicInfo.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"

namespace kestros::location {

namespace {

// Civic information and locale settings come from outside: only two ASCII letters make a code.
std::optional<std::string> twoLetterCode(std::string_view text) {
    if (text.size() != 2) return std::nullopt;
    std::string code;
    for (char c : text) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') return std::nullopt;
        code.push_back(c);
    }
    return code;
}

}  // namespace

std::optional<std::string> CountryConfiguration::countryCode() {
    auto v = prefs::copyAppValue(kGeoCountryCodeKey, kGeoPreferencesDomain);
    if (!v || !v->isString()) return std::nullopt;
    return twoLetterCode(v->stringValue());
}

std::optional<std::string> CountryConfiguration::regionOfLocale(std::string_view localeIdentifier) {
    // "ll[_Script][_RR][_VARIANT][@keywords]", with "_" or "-": the region is the subtag after the
    // language and an optional four-letter script; what follows it (a variant) and the keywords
    // say nothing of the country. A bare language has none, nor does a numeric region.
    localeIdentifier = localeIdentifier.substr(0, localeIdentifier.find('@'));
    auto next = [&localeIdentifier]() -> std::optional<std::string_view> {
        if (localeIdentifier.empty()) return std::nullopt;
        const auto at = localeIdentifier.find_first_of("_-");
        const auto subtag = localeIdentifier.substr(0, at);
        localeIdentifier = at == std::string_view::npos ? std::string_view() : localeIdentifier.substr(at + 1);
        return subtag;
    };
    auto letters = [](std::string_view subtag) {
        for (char c : subtag)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
        return true;
    };
    const auto language = next();
    if (!language || language->size() < 2 || language->size() > 8 || !letters(*language)) return std::nullopt;
    auto subtag = next();
    if (subtag && subtag->size() == 4 && letters(*subtag)) subtag = next();
    if (!subtag) return std::nullopt;
    return twoLetterCode(*subtag);
}

std::optional<std::string> CountryConfiguration::updateProvidersForCurrentCountry() {
    std::optional<std::string> found;
    if (auto civic = CivicInfoService::shared().current()) found = twoLetterCode(civic->country);
    if (!found) found = regionOfLocale(bundle::currentLocaleIdentifier());
    const auto stored = countryCode();
    if (!found || found == stored) return stored;
    auto set = prefs::setAppValue(kGeoCountryCodeKey, plist::Value(*found), kGeoPreferencesDomain);
    if (!set) {
        log::message(log::kErr, "geo: could not store the country code: {}", set.error().description());
        return stored;
    }
    prefs::appSynchronize(kGeoPreferencesDomain);
    log::message(log::kInfo, "geo: country code is now {}", *found);
    notify::notify_post(kGeoCountryCodeChangedNotification);
    return found;
}

}  // namespace kestros::location
