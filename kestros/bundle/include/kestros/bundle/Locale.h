#pragma once

// The current locale and the date formats it gives for a template: only the hour skeleton "j"
// (the locale's preferred hour, with its day-period marker "a" where the locale uses a 12-hour
// clock) is localised; every other character passes through unchanged.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestros::bundle {

// The any-application preference "QuillonLocale" (for example "en_US"); else the first preferred
// language.
std::string currentLocaleIdentifier();

// "j" becomes "h a" in a locale that uses a 12-hour clock, "HH" elsewhere.
std::string dateFormatFromTemplate(std::string_view tmpl, std::string_view localeIdentifier);

// The language part of "ll_RR" or "ll-Script-RR" ("ja" of "ja_JP").
std::string languageCode(std::string_view localeIdentifier);
// A whole number as the locale writes it without a number style: its own digits, no grouping.
std::string localizedInteger(int64_t value, std::string_view localeIdentifier);
// The locale's abbreviated name of a weekday, 0 = Sunday to 6; empty outside that range.
std::string abbreviatedWeekdayName(int weekday, std::string_view localeIdentifier);

}  // namespace kestros::bundle
