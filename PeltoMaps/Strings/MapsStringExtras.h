#pragma once

// The app's small texts: server-formatted strings expanded in the wearer's locale, durations,
// speeds, altitudes, compass directions and clock times, an ordering of files by modification
// date, speech-markup wrappers and the time part of a short time text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "PeltoMaps/Foundation/MapsTimeZone.h"
#include "PeltoMaps/Strings/ServerFormattedString.h"
#include "kestros/base/Strings.h"
#include "kestros/plist/Value.h"

namespace peltomaps::MapsExtra {

// A server text carries a handful of tokens; more than this are not replaced (and logged), so
// that one text cannot hold the main thread.
inline constexpr size_t kMaxServerFormatTokens = 256;

// The format string with every token replaced by its text (a token without one is removed), or
// nothing when the format string is empty. Overrides map a token's text to a number (its first
// value) or an array of numbers (the first and second values). Each place of the server's text is
// replaced once: a replacement is never searched for later tokens, and a token without text is
// skipped.
std::optional<std::string> _maps_stringForServerFormattedString(const ServerFormattedString& string,
                                                                const TimeZone* timeZone, bool forSpokenText,
                                                                const kestros::plist::Value* overrideVariables);
std::optional<std::string> _maps_stringForServerFormattedString(const ServerFormattedString& string);
std::optional<std::string> _maps_stringForServerFormattedString(const ServerFormattedString& string,
                                                                const TimeZone* timeZone);
// The text of one token; nothing for a price token without a price or an unknown kind.
std::optional<std::string> _maps_replacementForFormatToken(const ServerFormatToken& token,
                                                           const TimeZone* timeStampTimeZone, bool forSpokenText);

std::string _maps_formattedStringForInt(int64_t value);

// The seconds rounded up to whole minutes, in days, hours and minutes (at most two units, zero
// units dropped, no commas), abbreviated or in full words; put into "TimeLabel_WithTraffic" with
// traffic. Nothing when the formatter gives no text.
std::optional<std::string> stringWithSeconds(uint64_t seconds, bool withTraffic, bool abbreviated);

// Miles per hour from metres per second; "?" for a negative speed or one that is not a number.
std::string stringWithSpeed(double metresPerSecond);
std::string stringWithSpeedUnits();
// Feet from metres, with "±" and the accuracy in feet unless the accuracy is exactly 0; "?" for a
// negative accuracy or a value that is not a finite number.
std::string stringWithAltitude(double metres, double accuracy);
std::string stringWithAltitudeUnits();
// The compass word of eight (or its abbreviation); "?" below -360 degrees or for a value that is
// not a finite number.
std::string stringWithDirection(double degrees, bool abbreviated);
// The short clock time of the date in the calendar's zone, without the date.
std::string stringWithTime(AbsoluteTime date);

// -1 when the file at path was modified after the one at other, 1 when before, and the two paths'
// text order when the dates are equal or both files are missing (a missing file counts as the
// oldest). Sorting with it puts the newest first.
int fileCreationDateDescendingSort(const std::string& path, const std::string& other);

// The text between two speech-synthesiser markers; "" for an empty text.
std::string stringByMakingPhonetic(std::string_view text);
std::string stringByMarkingAsAddress(std::string_view text);
std::string stringByMarkingAsNavigationText(std::string_view text);
std::string stringByMarkingAsNormalText(std::string_view text);

// From the first decimal digit to the last (UTF-16 units), or not found in both fields when there
// are fewer than two digits.
kestros::strings::Range _maps_rangeForTimePartOfFormattedShortTimeString(std::string_view text);

}  // namespace peltomaps::MapsExtra
