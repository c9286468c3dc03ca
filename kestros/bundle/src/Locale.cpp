#include "kestros/bundle/Locale.h"

#include <algorithm>
#include <array>
#include <map>

#include <unicode/udat.h>
#include <unicode/unum.h>
#include <unicode/ustring.h>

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

std::string languageCode(std::string_view id) { return std::string(id.substr(0, id.find_first_of("_-"))); }

namespace {

std::string toUTF8(const UChar* s, int32_t n) {
    std::string out(size_t(n) * 3 + 1, '\0');
    int32_t len = 0;
    UErrorCode e = U_ZERO_ERROR;
    u_strToUTF8(out.data(), int32_t(out.size()), &len, s, n, &e);
    if (U_FAILURE(e)) return {};
    out.resize(size_t(len));
    return out;
}

// ICU spells locales with underscores and without the script's dash.
std::string icuLocale(std::string_view id) {
    std::string s(id);
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
}

}  // namespace

std::string localizedInteger(int64_t value, std::string_view id) {
    UErrorCode e = U_ZERO_ERROR;
    std::string loc = icuLocale(id);
    UNumberFormat* f = unum_open(UNUM_DECIMAL, nullptr, 0, loc.c_str(), nullptr, &e);
    if (U_FAILURE(e) || !f) return std::to_string(value);
    unum_setAttribute(f, UNUM_GROUPING_USED, 0);
    UChar buf[64];
    int32_t n = unum_formatInt64(f, value, buf, 64, nullptr, &e);
    unum_close(f);
    if (U_FAILURE(e)) return std::to_string(value);
    return toUTF8(buf, n);
}

std::string abbreviatedWeekdayName(int weekday, std::string_view id) {
    if (weekday < 0 || weekday > 6) return {};
    UErrorCode e = U_ZERO_ERROR;
    std::string loc = icuLocale(id);
    UDateFormat* f = udat_open(UDAT_NONE, UDAT_SHORT, loc.c_str(), nullptr, 0, nullptr, 0, &e);
    if (U_FAILURE(e) || !f) return {};
    UChar buf[64];
    // ICU counts Sunday as 1.
    int32_t n = udat_getSymbols(f, UDAT_SHORT_WEEKDAYS, weekday + 1, buf, 64, &e);
    udat_close(f);
    if (U_FAILURE(e)) return {};
    return toUTF8(buf, n);
}

std::vector<std::string> bundleLocalizations(const std::filesystem::path& bundlePath) {
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(bundlePath, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        constexpr std::string_view kSuffix = ".lproj";
        if (name.size() > kSuffix.size() && name.ends_with(kSuffix) && it->is_directory(ec))
            out.push_back(name.substr(0, name.size() - kSuffix.size()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::optional<std::string> preferredLocalization(const std::vector<std::string>& localizations,
                                                 const std::vector<std::string>& preferredLanguages) {
    auto normal = [](std::string v) {
        std::replace(v.begin(), v.end(), '_', '-');
        return v;
    };
    for (const auto& language : preferredLanguages) {
        const auto wanted = normal(language);
        for (const auto& l : localizations)
            if (normal(l) == wanted) return l;
        const auto base = languageCode(wanted);
        for (const auto& l : localizations)
            if (normal(l) == base) return l;
    }
    return std::nullopt;
}

std::optional<uint32_t> legacyTextEncodingForLocalization(std::string_view localization) {
    std::string id(localization);
    std::replace(id.begin(), id.end(), '_', '-');
    if (id == "zh-Hant" || id.starts_with("zh-Hant-") || id == "zh-TW" || id == "zh-HK") return 2;
    if (id == "zh-Hans" || id.starts_with("zh-Hans-") || id == "zh-CN" || id == "zh") return 25;
    static const std::map<std::string, uint32_t, std::less<>> kByLanguage = {
        {"ar", 4},  {"ca", 0},  {"cs", 29}, {"da", 0},  {"de", 0},  {"el", 6},  {"en", 0},  {"es", 0},
        {"fa", 140}, {"fi", 0}, {"fr", 0},  {"he", 5},  {"hi", 9},  {"hr", 36}, {"hu", 29}, {"id", 0},
        {"it", 0},  {"ja", 1},  {"ko", 3},  {"ms", 0},  {"nb", 0},  {"nl", 0},  {"pl", 29}, {"pt", 0},
        {"ro", 38}, {"ru", 7},  {"sk", 29}, {"sv", 0},  {"th", 21}, {"tr", 35}, {"uk", 152}, {"vi", 30},
    };
    auto it = kByLanguage.find(languageCode(id));
    if (it == kByLanguage.end()) return std::nullopt;
    return it->second;
}

}  // namespace kestros::bundle
