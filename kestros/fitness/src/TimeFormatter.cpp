/*
 * Formats the time of day in a locale's short style through ICU and keeps that locale's morning
 * and afternoon markers. The constructor does the costly setup once, and stringFromDate reuses the
 * formatter. timeText then strips the spaces for compact display.
 */
#include "kestros/fitness/TimeFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/dtfmtsym.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "kestros/fitness/Formatting.h"
#include "kestros/time/Clock.h"

namespace kestros::fitness {

namespace {

std::string icuLocaleId(const std::string& id) {
    std::string s = id.substr(0, id.find('@'));
    std::replace(s.begin(), s.end(), '-', '_');
    return s;
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

// Defined here so that the class can hold the ICU formatter behind a pointer.
struct TimeFormatter::Impl {
    std::unique_ptr<icu::DateFormat> format;
};

TimeFormatter::TimeFormatter(std::optional<std::string> timeZoneId, std::optional<std::string> localeIdentifier)
    : impl_(std::make_unique<Impl>()) {
    const icu::Locale locale(icuLocaleId(localeIdentifier.value_or(currentLocaleIdentifier())).c_str());
    // ICU may return null here; stringFromDate checks for that and gives an empty string.
    impl_->format.reset(icu::DateFormat::createTimeInstance(icu::DateFormat::kShort, locale));
    // adoptTimeZone takes ownership of the new zone. Without an identifier the formatter keeps
    // ICU's default zone.
    if (impl_->format && timeZoneId)
        impl_->format->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(*timeZoneId)));
    UErrorCode e = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(locale, e);
    if (U_SUCCESS(e)) {
        int32_t count = 0;
        const icu::UnicodeString* ampm = symbols.getAmPmStrings(count);
        // The markers are set as a pair or not at all.
        if (ampm && count >= 2) {
            am_ = utf8(ampm[0]);
            pm_ = utf8(ampm[1]);
        }
    }
}

// Must stay after Impl's definition, because unique_ptr needs the complete type to delete it.
TimeFormatter::~TimeFormatter() = default;

std::string TimeFormatter::stringFromDate(double date) const {
    if (!std::isfinite(date) || !impl_->format) return {};
    const UDate millis = (date + double(time::kAbsoluteTimeEpoch)) * 1000.0;
    icu::UnicodeString out;
    impl_->format->format(millis, out);
    return utf8(out);
}

std::string timeText(double date, const TimeFormatter& formatter) {
    std::string s = formatter.stringFromDate(date);
    std::string out;
    for (size_t i = 0; i < s.size();) {
        // U+00A0 (C2 A0), U+202F (E2 80 AF) and U+2009 (E2 80 89) are spaces too.
        if (s[i] == ' ') {
            ++i;
        } else if (s.compare(i, 2, "\xC2\xA0") == 0) {
            i += 2;
        } else if (s.compare(i, 3, "\xE2\x80\xAF") == 0 || s.compare(i, 3, "\xE2\x80\x89") == 0) {
            i += 3;
        } else {
            // Copying byte by byte keeps longer characters whole: the space patterns start with
            // lead bytes, which cannot occur inside another UTF-8 character.
            out += s[i++];
        }
    }
    return out;
}

}  // namespace kestros::fitness
