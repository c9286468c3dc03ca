/*
 * Chooses text forms that suit the room and the language: a date in the longest style that fits, a
 * font and kerning for a set of strings on one line, and whether a language needs extra line
 * spacing. Dates pass through ICU, so locale and time zone are first converted to the forms it
 * takes and the result comes back as UTF-8. Formatting failures surface as empty strings.
 */
#include "kestros/fitness/TextFitting.h"

#include <unicode/udat.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "kestros/bundle/Locale.h"
#include "kestros/fitness/Fonts.h"
#include "kestros/fitness/Formatting.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Label.h"

namespace kestros::fitness {

namespace {

// Empty means that the current locale decides; a value replaces that decision for the overload
// without arguments.
std::optional<bool> gExtendedLineSpacingOverride;

// Languages whose scripts carry tall marks above or below the letters.
constexpr std::array<std::string_view, 24> kTallScriptLanguages = {
    "ar", "as", "bn", "fa", "gu", "he", "hi", "km", "kn", "lo", "ml", "mr",
    "my", "ne", "or", "pa", "ps", "si", "ta", "te", "th", "ug", "ur", "vi"};

std::u16string utf16(std::string_view s) {
    // UTF-16 never needs more units than UTF-8 needs bytes: a four-byte character takes two units,
    // a three-byte one takes one. The extra unit leaves room for the terminator.
    std::u16string out(s.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &length, s.data(), int32_t(s.size()),
                  &status);
    if (U_FAILURE(status)) return {};
    out.resize(size_t(length));
    return out;
}

std::string formatDate(double date, UDateFormatStyle style, const std::string& locale, const std::u16string& zone) {
    UErrorCode status = U_ZERO_ERROR;
    // An empty zone is passed as null, which makes ICU use its default time zone. A zone name that
    // utf16 could not convert ends up here as well.
    UDateFormat* f = udat_open(UDAT_NONE, style, locale.c_str(),
                               zone.empty() ? nullptr : reinterpret_cast<const UChar*>(zone.data()),
                               zone.empty() ? -1 : int32_t(zone.size()), nullptr, -1, &status);
    if (U_FAILURE(status) || !f) {
        if (f) udat_close(f);
        return {};
    }
    // Dates count seconds from kAbsoluteTimeEpoch, while ICU wants milliseconds from 1970.
    const UDate millis = (date + double(time::kAbsoluteTimeEpoch)) * 1000.0;
    // This call only measures: with no buffer, ICU returns the needed length and sets an overflow
    // error. The status must be reset afterwards, since ICU functions do nothing when handed a
    // failed one.
    const int32_t needed = udat_format(f, millis, nullptr, 0, nullptr, &status);
    std::u16string out(size_t(std::max(needed, 0)) + 1, u'\0');
    status = U_ZERO_ERROR;
    const int32_t n = udat_format(f, millis, reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), nullptr, &status);
    udat_close(f);
    if (U_FAILURE(status) || n <= 0) return {};
    // One UTF-16 unit becomes at most three UTF-8 bytes; a surrogate pair becomes four for its two
    // units.
    std::string text(size_t(n) * 3 + 1, '\0');
    int32_t length = 0;
    u_strToUTF8(text.data(), int32_t(text.size()), &length, reinterpret_cast<const UChar*>(out.data()), n, &status);
    if (U_FAILURE(status)) return {};
    text.resize(size_t(length));
    return text;
}

std::string icuLocaleId(std::string id) {
    id = id.substr(0, id.find('@'));
    std::replace(id.begin(), id.end(), '-', '_');
    return id;
}

}  // namespace

bool languageNeedsExtendedLineSpacing(std::string_view localeIdentifier) {
    // Keywords after '@' are cut off first so that only the language and its subtags are examined.
    const std::string language = bundle::languageCode(localeIdentifier.substr(0, localeIdentifier.find('@')));
    return std::find(kTallScriptLanguages.begin(), kTallScriptLanguages.end(), language) != kTallScriptLanguages.end();
}

bool languageNeedsExtendedLineSpacing() {
    if (gExtendedLineSpacingOverride) return *gExtendedLineSpacingOverride;
    return languageNeedsExtendedLineSpacing(currentLocaleIdentifier());
}

void setLanguageNeedsExtendedLineSpacingForTesting(std::optional<bool> needs) { gExtendedLineSpacingOverride = needs; }

std::string longestFittingDateString(double date, const ui::Font& font, double maxWidth,
                                     const std::optional<std::string>& timeZone) {
    if (!std::isfinite(date)) return {};
    const std::string locale = icuLocaleId(currentLocaleIdentifier());
    const std::u16string zone = timeZone ? utf16(*timeZone) : std::u16string();
    std::string text;
    // Styles run from longest to shortest. If none fits, the loop ends with the short style, which
    // is returned even though it is wider than maxWidth.
    for (UDateFormatStyle style : {UDAT_FULL, UDAT_LONG, UDAT_MEDIUM, UDAT_SHORT}) {
        text = formatDate(date, style, locale, zone);
        if (ui::text::advance(text, font) <= maxWidth) break;
    }
    return text;
}

std::optional<FittedTextAttributes> singleLineFittingAttributes(const std::vector<std::string>& strings,
                                                                const ui::Font& baseFont, double width) {
    if (!(width > 0) || !std::isfinite(width)) return std::nullopt;
    // An empty list also satisfies all_of, so no strings and only blank strings both give no
    // result.
    if (std::all_of(strings.begin(), strings.end(), [](const std::string& s) { return s.empty(); })) return std::nullopt;
    const auto attributes = attributesFittingStrings(strings, baseFont, width);
    // Where the fit names no font or kerning, the base font and a kerning of 0 stand in.
    return FittedTextAttributes{attributes.font.value_or(baseFont), attributes.kern.value_or(0)};
}

}  // namespace kestros::fitness
