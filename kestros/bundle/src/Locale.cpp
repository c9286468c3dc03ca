#include "kestros/bundle/Locale.h"

#include <algorithm>
#include <array>

#include "kestros/bundle/Bundle.h"
#include "kestros/prefs/Preferences.h"

namespace kestros::bundle {

namespace {

// Regions whose usual clock has 12 hours and a day-period marker.
constexpr std::array<std::string_view, 14> kTwelveHourRegions = {"US", "CA", "AU", "NZ", "IN", "PH", "PK",
                                                                 "EG", "SA", "KR", "TW", "MY", "CO", "BD"};

// The region of "ll_RR", "ll-RR" or "ll-Script-RR"; a bare language takes its usual region.
std::string regionOf(std::string_view id) {
    std::string_view region;
    for (size_t start = 0; start < id.size();) {
        size_t end = id.find_first_of("_-", start);
        if (end == std::string_view::npos) end = id.size();
        auto part = id.substr(start, end - start);
        if (start > 0 && part.size() == 2) region = part;
        start = end + 1;
    }
    if (!region.empty()) return std::string(region);
    auto language = id.substr(0, id.find_first_of("_-"));
    if (language == "en") return "US";
    if (language == "ko") return "KR";
    return {};
}

}  // namespace

std::string currentLocaleIdentifier() {
    if (auto v = prefs::copyAppValue("QuillonLocale", prefs::kAnyApplication); v && v->isString() &&
                                                                              !v->stringValue().empty())
        return v->stringValue();
    auto languages = preferredLanguages();
    return languages.empty() ? std::string("en") : languages.front();
}

std::string dateFormatFromTemplate(std::string_view tmpl, std::string_view localeIdentifier) {
    const auto region = regionOf(localeIdentifier);
    const bool twelveHour =
        std::find(kTwelveHourRegions.begin(), kTwelveHourRegions.end(), region) != kTwelveHourRegions.end();
    std::string out;
    bool hourDone = false;
    for (char c : tmpl) {
        if (c != 'j') {
            out.push_back(c);
            continue;
        }
        if (std::exchange(hourDone, true)) continue;  // "jj" is one hour field
        out += twelveHour ? "h a" : "HH";
    }
    return out;
}

}  // namespace kestros::bundle
