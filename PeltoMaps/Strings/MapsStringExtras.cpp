/*
 * Turns numbers, durations, prices, speeds, directions and times into text for the wearer's
 * locale, and fills in the tokens of strings sent by the server. For a server string, each token
 * first takes an override if there is one, then _maps_replacementForFormatToken picks the
 * formatter for its type, and a single pass over the text puts the results in. The ICU formatters
 * are shared by all callers: they are used only with their mutex held and after prepare has
 * succeeded, which also rebuilds them when the locale has changed.
 */
#include "PeltoMaps/Strings/MapsStringExtras.h"

#include <unicode/datefmt.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/measfmt.h>
#include <unicode/measunit.h>
#include <unicode/measure.h>
#include <unicode/numfmt.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>

#include "PeltoMaps/Foundation/MapsLocalizedString.h"
#include "PeltoMaps/Foundation/MapsTimeZoneZone.h"
#include "PeltoMaps/Guidance/RouteFormattingTools.h"
#include "kestros/bundle/Locale.h"
#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"

namespace peltomaps {

namespace {

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

// The shared formatters, made once for the wearer's locale and again only when the locale
// changes; only the duration style and the currency code change between uses.
struct Formatters {
    // Guards all the members below. Formatting changes them as well, since the currency and the
    // time zone are set just before use, so even two plain reads of a price must not overlap. The
    // mutex is not recursive: code that holds it must not call another function that formats.
    std::mutex mutex;
    std::string localeIdentifier;
    std::unique_ptr<icu::NumberFormat> integer;
    std::unique_ptr<icu::NumberFormat> yuan;
    std::unique_ptr<icu::NumberFormat> currency;
    std::unique_ptr<icu::MeasureFormat> shortDuration;
    std::unique_ptr<icu::MeasureFormat> fullDuration;
    std::unique_ptr<icu::DateFormat> time;
};

Formatters& formatters() {
    // Never deleted, so the formatters stay usable for code that still runs while static objects
    // are being destroyed at exit.
    static auto* made = new Formatters;
    return *made;
}

// With the mutex held: the formatters for the current locale, or false when ICU cannot make them.
bool prepare(Formatters& f) {
    const std::string identifier = kestros::bundle::currentLocaleIdentifier();
    // A set is stored only as a whole, so a present integer formatter stands for all of them.
    if (f.integer && identifier == f.localeIdentifier) return true;
    const icu::Locale locale(identifier.c_str());
    UErrorCode status = U_ZERO_ERROR;
    // The new formatters are built in local variables and moved into place only once all of them
    // are complete. On failure the earlier set and its identifier stay as they were, and the next
    // call tries again.
    std::unique_ptr<icu::NumberFormat> integer(icu::NumberFormat::createInstance(locale, status));
    std::unique_ptr<icu::NumberFormat> yuan(icu::NumberFormat::createCurrencyInstance(locale, status));
    std::unique_ptr<icu::NumberFormat> currency(icu::NumberFormat::createCurrencyInstance(locale, status));
    auto shortDuration = std::make_unique<icu::MeasureFormat>(locale, UMEASFMT_WIDTH_SHORT, status);
    auto fullDuration = std::make_unique<icu::MeasureFormat>(locale, UMEASFMT_WIDTH_WIDE, status);
    std::unique_ptr<icu::DateFormat> time(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    // One status runs through the calls above, as ICU functions do nothing once it holds a
    // failure. The time formatter is created without a status, so its null check is the only sign
    // that it failed.
    if (U_FAILURE(status) || !integer || !yuan || !currency || !time) return false;
    integer->setMinimumIntegerDigits(1);
    yuan->setCurrency(u"CNY", status);
    // Lets a whole amount appear without decimals.
    yuan->setMinimumFractionDigits(0);
    if (U_FAILURE(status)) return false;
    f.integer = std::move(integer);
    f.yuan = std::move(yuan);
    f.currency = std::move(currency);
    f.shortDuration = std::move(shortDuration);
    f.fullDuration = std::move(fullDuration);
    f.time = std::move(time);
    f.localeIdentifier = identifier;
    return true;
}

// Accepts exactly three ASCII letters. priceText depends on it when it reads characters 0 to 2 and
// widens each of them to UTF-16.
bool isCurrencyCode(std::string_view code) {
    if (code.size() != 3) return false;
    for (char c : code) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

std::optional<std::string> priceText(const ServerFormatPrice& price) {
    if (!isCurrencyCode(price.currencyCode)) {
        // The log takes at most 16 bytes of the server's text. The cut can fall inside a
        // multi-byte character, so the piece is sanitized after it is cut.
        KESTROS_LOG(kestros::log::kNotice, "PeltoMaps: price token with currency code \"{}\" dropped",
                    kestros::strings::sanitizeUtf8(price.currencyCode.substr(0, 16)));
        return std::nullopt;
    }
    auto& f = formatters();
    icu::UnicodeString text;
    {
        // Setting the currency and formatting have to happen under the same lock, or another
        // thread could change the currency in between. The text clean-up below needs no shared
        // formatter and runs after the lock is released.
        std::lock_guard l(f.mutex);
        if (!prepare(f)) return std::nullopt;
        if (price.currencyCode == "CNY") {
            f.yuan->format(price.value, text);
        } else {
            UErrorCode status = U_ZERO_ERROR;
            // ICU expects the code as UTF-16 ending in a zero, hence four elements for three
            // letters.
            const char16_t code[4] = {char16_t(price.currencyCode[0]), char16_t(price.currencyCode[1]),
                                      char16_t(price.currencyCode[2]), 0};
            f.currency->setCurrency(code, status);
            if (U_FAILURE(status)) return std::nullopt;
            f.currency->format(price.value, text);
        }
    }
    if (price.currencyCode != "CNY") return utf8(text);
    // The yuan sign is written as the plain yen sign, held to the amount by a word joiner.
    UErrorCode status = U_ZERO_ERROR;
    // Matches the full-width or the plain sign together with any white space after it. The
    // replacement puts the joiner before the sign and leaves the white space out, so a sign, a
    // space and 12 become joiner, sign, 12. If the expression fails, ICU's own text is returned.
    icu::RegexMatcher matcher(u"([\uFFE5\u00A5])(\\s*)", 0, status);
    if (U_FAILURE(status)) return utf8(text);
    matcher.reset(text);
    const icu::UnicodeString replaced = matcher.replaceAll(u"\u2060\u00A5", status);
    return U_FAILURE(status) ? utf8(text) : utf8(replaced);
}

// The minutes of a departure frequency: single precision, halves away from zero, at least 1.
int64_t frequencyMinutes(uint32_t seconds) {
    // 89 seconds are 1.48 minutes and give 1, 90 seconds are 1.5 and give 2. 20 seconds round to 0
    // and are raised to 1, so a frequency never reads as every 0 minutes.
    const float minutes = std::round(float(seconds) / 60.0f);
    return minutes < 1.0f ? 1 : int64_t(minutes);
}

// A number of an override as the token's unsigned 32-bit value: integers keep their low 32 bits,
// other numbers are cut to an integer first.
std::optional<uint32_t> overrideNumber(const kestros::plist::Value* value) {
    // No result means that the token keeps its own value, which is different from an override of
    // 0.
    if (!value || !(value->isNumber() || value->isBool())) return std::nullopt;
    if (value->isBool()) return value->boolValue() ? 1u : 0u;
    // For example, 4294967301, which is 2^32 + 5, becomes 5.
    if (!kestros::plist::isFloatKind(value->numberKind())) return uint32_t(value->asUInt64());
    const double d = value->asDouble();
    if (!std::isfinite(d)) return 0u;
    // Converting a double outside the 64-bit range to an integer is undefined, so these values are
    // turned into 0 first; the limit lies just under 2^63. Inside the range -1.5 is cut to -1,
    // whose low 32 bits are 4294967295.
    if (d >= 9.2e18 || d <= -9.2e18) return 0u;
    return uint32_t(uint64_t(int64_t(d)));
}

// Works on a copy, so the caller's token list stays as it was. An array can replace both values,
// and an entry that is no number leaves its value alone; a single number replaces value1 only. The
// price of a token is kept separately and is not touched here.
ServerFormatToken withOverride(const ServerFormatToken& token, const kestros::plist::Value& override) {
    ServerFormatToken changed = token;
    if (override.isArray()) {
        if (auto first = overrideNumber(override.get(size_t(0)))) changed.value1 = *first;
        if (auto second = overrideNumber(override.get(size_t(1)))) changed.value2 = *second;
    } else if (auto number = overrideNumber(&override)) {
        changed.value1 = *number;
    }
    return changed;
}

std::string marked(std::string_view text, std::string_view before, std::string_view after) {
    if (text.empty()) return "";
    std::string out;
    // The 6 covers an escape character and two backslashes for each of the two marks.
    out.reserve(text.size() + before.size() + after.size() + 6);
    out.append("\x1b\\").append(before).append("\\");
    out.append(text);
    out.append("\x1b\\").append(after).append("\\");
    return out;
}

}  // namespace

// The number is turned into text first, so its digits follow the locale before it goes into the
// translated sentence.
std::string descriptionForFrequencyMinuteValue(int64_t minutes) {
    return MapsFormat(MapsLocalizedString("Every %@ min [Transit frequency]"),
                      {MapsExtra::_maps_formattedStringForInt(minutes)});
}

std::string descriptionForFrequencyRangeWithMinFrequency(int64_t minMinutes, int64_t maxMinutes) {
    return MapsFormat(MapsLocalizedString("Every %@–%@ min [Transit frequency]"),
                      {MapsExtra::_maps_formattedStringForInt(minMinutes), MapsExtra::_maps_formattedStringForInt(maxMinutes)});
}

namespace MapsExtra {

// Gives nothing for an unknown type, for a price token without a price, or when the formatter
// gives nothing. The spoken form differs only for distances. A frequency range reads its lower end
// from value1 and its upper end from value2.
std::optional<std::string> _maps_replacementForFormatToken(const ServerFormatToken& token,
                                                           const TimeZone* timeStampTimeZone, bool forSpokenText) {
    switch (token.type) {
    case kServerFormatTokenInteger:
        return _maps_formattedStringForInt(int64_t(token.value1));
    case kServerFormatTokenDistance:
        return forSpokenText ? RouteFormattingTools::_maps_localizedStringForDistance(token.value1)
                             : RouteFormattingTools::_maps_shortLocalizedStringForDistance(token.value1);
    case kServerFormatTokenTime:
    case kServerFormatTokenDepartureTime:
        // The 32-bit value is taken as seconds of AbsoluteTime and shown in the time zone given by
        // the caller.
        return RouteFormattingTools::_maps_localizedTimestampStringForDepartureArrivalDate(
            AbsoluteTime(token.value1), timeStampTimeZone, false, true, false);
    case kServerFormatTokenAbbreviatedDuration:
        return stringWithSeconds(token.value1, false, true);
    case kServerFormatTokenDuration:
        return stringWithSeconds(token.value1, false, false);
    case kServerFormatTokenFrequency:
        return descriptionForFrequencyMinuteValue(frequencyMinutes(token.value1));
    case kServerFormatTokenFrequencyRange:
        return descriptionForFrequencyRangeWithMinFrequency(frequencyMinutes(token.value1), frequencyMinutes(token.value2));
    case kServerFormatTokenPrice:
        if (!token.priceValue) return std::nullopt;
        return priceText(*token.priceValue);
    default:
        return std::nullopt;
    }
}

// Only an empty format gives no result. A token that cannot be formatted is replaced by empty
// text, so its placeholder does not reach the screen.
std::optional<std::string> _maps_stringForServerFormattedString(const ServerFormattedString& string,
                                                                const TimeZone* timeZone, bool forSpokenText,
                                                                const kestros::plist::Value* overrideVariables) {
    const std::string& format = string.formatString;
    if (format.empty()) return std::nullopt;
    struct Replacement {
        // Refers to the token text inside the caller's string, which outlives this list, so
        // nothing is copied.
        std::string_view text;
        std::string replacement;
    };
    std::vector<Replacement> replacements;
    replacements.reserve(std::min(string.formatTokens.size(), kMaxServerFormatTokens));
    if (string.formatTokens.size() > kMaxServerFormatTokens) {
        KESTROS_LOG(kestros::log::kNotice, "PeltoMaps: server string with {} tokens: only the first {} are replaced",
                    string.formatTokens.size(), kMaxServerFormatTokens);
    }
    for (const ServerFormatToken& token : string.formatTokens) {
        // Counts the tokens kept so far, so those with empty text do not use up the limit.
        if (replacements.size() == kMaxServerFormatTokens) break;
        // An empty token text matches everywhere: it is no token.
        if (token.token.empty()) continue;
        // Overrides are looked up by the token's own text, and anything but a dictionary is
        // ignored.
        const kestros::plist::Value* override =
            overrideVariables && overrideVariables->isDictionary() ? overrideVariables->get(token.token) : nullptr;
        std::optional<std::string> text =
            override ? _maps_replacementForFormatToken(withOverride(token, *override), timeZone, forSpokenText)
                     : _maps_replacementForFormatToken(token, timeZone, forSpokenText);
        replacements.push_back({token.token, text.value_or(std::string())});
    }
    // One pass over the server's text: at each place the first token in list order that starts
    // there is replaced, and the scan goes on after it.
    std::string out;
    out.reserve(format.size());
    // Inserted text is not scanned again, so a replacement that happens to contain another token's
    // text stays as it is. List order decides between overlapping tokens: with %1 before %12, the
    // text %12 becomes the replacement for %1 followed by 2.
    size_t i = 0;
    while (i < format.size()) {
        const Replacement* hit = nullptr;
        for (const Replacement& r : replacements) {
            // The length test comes first and keeps the comparison inside the format. Reading the
            // first character of the token needs it to be non-empty, which the loop above made
            // sure of.
            if (r.text.size() <= format.size() - i && r.text[0] == format[i] &&
                std::string_view(format).substr(i, r.text.size()) == r.text) {
                hit = &r;
                break;
            }
        }
        if (hit) {
            out += hit->replacement;
            i += hit->text.size();
        } else {
            out += format[i++];
        }
    }
    return out;
}

std::optional<std::string> _maps_stringForServerFormattedString(const ServerFormattedString& string) {
    return _maps_stringForServerFormattedString(string, nullptr, false, nullptr);
}

std::optional<std::string> _maps_stringForServerFormattedString(const ServerFormattedString& string,
                                                                const TimeZone* timeZone) {
    return _maps_stringForServerFormattedString(string, timeZone, false, nullptr);
}

// Without a formatter the plain decimal digits are returned, so callers always get a number. It
// takes the formatter mutex and must not be called while that is held.
std::string _maps_formattedStringForInt(int64_t value) {
    auto& f = formatters();
    std::lock_guard l(f.mutex);
    if (!prepare(f)) return std::to_string(value);
    icu::UnicodeString text;
    f.integer->format(value, text);
    return utf8(text);
}

// Rounds up to whole minutes and shows at most two neighbouring units. 90061 seconds become 1502
// minutes, that is 1 day, 1 hour and 2 minutes, of which the day and the hour are shown. Nothing
// is returned if formatting fails.
std::optional<std::string> stringWithSeconds(uint64_t seconds, bool withTraffic, bool abbreviated) {
    // 61 seconds become 120, while 60 stay 60. Close to the largest value the addition would wrap
    // round to a small number, so there the last whole minute that fits is used.
    if (seconds % 60 != 0) seconds = seconds > UINT64_MAX - 60 ? UINT64_MAX - UINT64_MAX % 60 : seconds + 60 - seconds % 60;
    const uint64_t minutes = seconds / 60;
    const std::array<uint64_t, 3> amounts{minutes / 1440, minutes / 60 % 24, minutes % 60};
    icu::UnicodeString text;
    {
        auto& f = formatters();
        std::lock_guard l(f.mutex);
        if (!prepare(f)) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        std::vector<icu::Measure> measures;
        // The largest unit that is not zero and the one after it, zero units dropped.
        size_t first = 0;
        while (first < 2 && amounts[first] == 0) ++first;
        for (size_t u = first; u < amounts.size() && u < first + 2; ++u) {
            // The unit after the largest is dropped when it is zero, so 1 day and 5 minutes read
            // as 1 day. Zero minutes are kept only when nothing else was added, so a duration of 0
            // still gives text.
            if (amounts[u] == 0 && !(u == 2 && measures.empty())) continue;
            icu::MeasureUnit* unit = u == 0 ? icu::MeasureUnit::createDay(status)
                                   : u == 1 ? icu::MeasureUnit::createHour(status)
                                            : icu::MeasureUnit::createMinute(status);
            // The Measure takes ownership of the unit, so it is not deleted here.
            measures.emplace_back(icu::Formattable(int64_t(std::min<uint64_t>(amounts[u], INT64_MAX))), unit, status);
        }
        icu::FieldPosition position;
        (abbreviated ? f.shortDuration : f.fullDuration)
            ->formatMeasures(measures.data(), int32_t(measures.size()), text, position, status);
        if (U_FAILURE(status)) return std::nullopt;
    }
    std::string result = utf8(text);
    if (result.empty()) return std::nullopt;
    // Turns "1 hr, 5 min" into "1 hr 5 min". It comes before the traffic sentence is put round it,
    // so commas in that translation are kept. By now the lock is released, too.
    std::erase(result, ',');
    if (withTraffic) result = MapsFormat(MapsLocalizedString("TimeLabel_WithTraffic"), {result});
    return result;
}

// Converts to miles per hour and rounds: 10 metres per second are 22.37 and give 22. Negative or
// non-finite speeds give a question mark, as do values too large for the 64-bit integer below.
std::string stringWithSpeed(double metresPerSecond) {
    if (!std::isfinite(metresPerSecond) || metresPerSecond < 0) return "?";
    const double milesPerHour = std::round(metresPerSecond * 2.2369362920544025);
    if (milesPerHour >= 9.2e18) return "?";
    return MapsFormat(MapsLocalizedString("%ld"), {int64_t(milesPerHour)});
}

std::string stringWithSpeedUnits() { return "m/h"; }

// Converts metres to feet and rounds both numbers: 100 with an accuracy of 5 gives "328 ±16". A
// negative accuracy means no usable altitude and gives a question mark, while exactly 0 leaves the
// ± part out.
std::string stringWithAltitude(double metres, double accuracy) {
    if (!std::isfinite(metres) || !std::isfinite(accuracy) || accuracy < 0) return "?";
    const double feet = std::round(metres * 3.280839895013124);
    const double accuracyFeet = std::round(accuracy * 3.280839895013124);
    if (std::fabs(feet) >= 9.2e18 || accuracyFeet >= 9.2e18) return "?";
    if (accuracy == 0) return MapsFormat("%ld", {int64_t(feet)});
    return MapsFormat("%ld ±%ld", {int64_t(feet), int64_t(accuracyFeet)});
}

std::string stringWithAltitudeUnits() { return "ft"; }

std::string stringWithDirection(double degrees, bool abbreviated) {
    // Built once from the string table, in compass order from North.
    static const std::array<std::string, 8> words = [] {
        std::array<std::string, 8> made;
        const char* keys[] = {"North", "North East", "East", "South East", "South", "South West", "West", "North West"};
        for (size_t i = 0; i < 8; ++i) made[i] = MapsLocalizedString(keys[i]);
        return made;
    }();
    static const std::array<std::string, 8> abbreviations = [] {
        std::array<std::string, 8> made;
        const char* keys[] = {"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
        for (size_t i = 0; i < 8; ++i) made[i] = MapsLocalizedString(keys[i]);
        return made;
    }();
    // One turn is added at most, so -90 becomes 270, but -400 is still negative and gives a
    // question mark. NaN passes this comparison and is caught by the check that follows.
    if (degrees < 0) degrees += 360;
    if (!std::isfinite(degrees) || degrees < 0) return "?";
    // fmod keeps the sector exact for any finite angle, so no conversion can overflow.
    const size_t index = size_t(std::fmod(std::floor((degrees + 22.5) / 45), 8.0));
    return abbreviated ? abbreviations[index] : words[index];
}

std::string stringWithTime(AbsoluteTime date) {
    if (!std::isfinite(date)) return "?";
    date = std::clamp(date, -kMapsDateLimit, kMapsDateLimit);
    const TimeZone zone = TimeZone::defaultTimeZone();
    auto& f = formatters();
    std::lock_guard l(f.mutex);
    if (!prepare(f)) return "?";
    {
        // The zone's mutex is taken while the formatter mutex is held, so other code must not take
        // the two in the opposite order. setTimeZone makes its own copy, so the zone can be
        // released before the time is formatted.
        std::lock_guard z(zone.zone()->mutex);
        f.time->setTimeZone(*zone.zone()->icu);
    }
    icu::UnicodeString text;
    // ICU counts milliseconds from 1970, so the offset between the two epochs is added in seconds
    // before scaling.
    f.time->format((date + double(kestros::time::kAbsoluteTimeEpoch)) * 1000.0, text);
    return utf8(text);
}

// Compares the times of last modification and puts the later one first by returning -1 for it.
// Equal times, or two files that both cannot be read, are ordered by path, so the result is 0 only
// for identical paths.
int fileCreationDateDescendingSort(const std::string& path, const std::string& other) {
    auto modified = [](const std::string& p) -> std::optional<std::filesystem::file_time_type> {
        std::error_code ec;
        auto t = std::filesystem::last_write_time(p, ec);
        if (ec) return std::nullopt;
        return t;
    };
    const auto mine = modified(path);
    const auto theirs = modified(other);
    // Two missing times count as equal here, so the line that compares the times further down has
    // at least one of them.
    if (mine == theirs) {
        const int c = path.compare(other);
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    // A missing file is older than any file.
    const bool mineLater = mine && (!theirs || *mine > *theirs);
    return mineLater ? -1 : 1;
}

// The second mark does not close the first but switches to the mode that applies afterwards: after
// an address the text goes on as navigation text, after navigation text as normal text.
std::string stringByMakingPhonetic(std::string_view text) { return marked(text, "toi=lhp", "toi=orth"); }
std::string stringByMarkingAsAddress(std::string_view text) { return marked(text, "tn=address", "tn=nav"); }
std::string stringByMarkingAsNavigationText(std::string_view text) { return marked(text, "tn=nav", "tn=normal"); }
std::string stringByMarkingAsNormalText(std::string_view text) { return marked(text, "tn=normal", "tn=nav"); }

// Returns the range from the first digit to the last one, counted in UTF-16 units and not in
// bytes. "9:41 AM" gives start 0 and length 4, and "klo 9.41" gives start 4 and length 4. Text
// without digits, or with a single one as in "9 AM", gives not found.
kestros::strings::Range _maps_rangeForTimePartOfFormattedShortTimeString(std::string_view text) {
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    int32_t first = -1;
    int32_t last = -1;
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        if (u_isdigit(u.char32At(i))) {
            if (first < 0) first = i;
            // A digit outside the basic plane takes two units, and the range has to end on the
            // second of them.
            last = i + (U16_IS_LEAD(u.charAt(i)) ? 1 : 0);
        }
    }
    if (first < 0 || last <= first) return {kestros::strings::kNotFound, kestros::strings::kNotFound};
    return {size_t(first), size_t(last - first + 1)};
}

}  // namespace MapsExtra

}  // namespace peltomaps
