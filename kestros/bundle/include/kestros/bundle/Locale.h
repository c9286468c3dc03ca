#pragma once

// The current locale and the date formats it gives for a template: only the hour skeleton "j"
// (the locale's preferred hour, with its day-period marker "a" where the locale uses a 12-hour
// clock) is localised; every other character passes through unchanged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>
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

// The localizations a bundle holds: the names of its "<name>.lproj" folders, sorted; empty when
// the real path is no folder.
std::vector<std::string> bundleLocalizations(const std::filesystem::path& bundlePath);
// The first preferred language (in order; "fr-CA" also matches "fr") that is one of the
// localizations; none when no preferred language is.
std::optional<std::string> preferredLocalization(const std::vector<std::string>& localizations,
                                                 const std::vector<std::string>& preferredLanguages);
// The legacy text encoding (script code) of a localization by its language: 0 Roman, 1 Japanese,
// 2 traditional Chinese, 3 Korean, 4 Arabic, 5 Hebrew, 6 Greek, 7 Cyrillic, 21 Thai,
// 25 simplified Chinese, 35 Turkish, 140 Farsi, and so on; none for a language it does not know.
std::optional<uint32_t> legacyTextEncodingForLocalization(std::string_view localization);

}  // namespace kestros::bundle
