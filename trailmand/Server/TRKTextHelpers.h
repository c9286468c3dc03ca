#pragma once

// Small text helpers shared by the daemon's log lines and status reports. Every text here is for
// people; the daemon never parses what it prints, except the hex that administrators type back.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trailmand {

using Bytes = std::vector<uint8_t>;

// Kinds of items. 1 to 3 are the kinds that are ever advertised.
enum TRKSuggestedActionType : uint32_t {
    TRKSuggestedActionTypeUserActivity = 1,
    TRKSuggestedActionTypeNotification = 2,
    TRKSuggestedActionTypeHardCoded = 3,
    TRKSuggestedActionTypeHeroApp = 5,
    TRKSuggestedActionTypeOpenURL = 10,
};

// The report name of a kind; unknown kinds read "TRKSuggestedActionType=<n>".
std::string TRKSuggestedActionTypeName(uint32_t kind);
bool TRKIsAdvertisableActionType(uint32_t kind);

// Two lower-case hex digits per byte, no separators.
std::string TRKHexStringFromData(std::span<const uint8_t> data);
// The reverse, forgiving the way people type hex: line feeds, blanks and "$" are skipped, a pair
// whose second character is no hex digit counts that character as 0. Any other character makes
// the whole text unreadable (nullopt).
std::optional<Bytes> TRKDataFromHexString(std::string_view text);
// "$" and hex; data of `limit` bytes or more shows its first and last limit/2 bytes around
// ".. <length> ..". No data reads as "$".
std::string TRKHexSummaryOfData(const std::optional<Bytes>& data, size_t limit);
std::string TRKHexSummaryOfData(std::span<const uint8_t> data, size_t limit);

// A date (seconds since 2001-01-01) relative to now on the process clock: "5.0 seconds from now",
// "90 seconds ago", "12 minutes ago", "at 08:05:09" within twelve hours, else the date's own text;
// no date reads "(nil)".
std::string TRKStringFromDate(std::optional<double> date);
// A span of seconds, sign dropped: "%4.1f seconds" up to minutes, hours, days.
std::string TRKStringFromInterval(double seconds);

// Line feeds removed and runs of two blanks made one, repeated until neither changes anything;
// a text without line feeds stays as it is.
std::string TRKCollapseNewlines(std::string_view text);
// The bytes' text form "<0a1b2c3d 4e...>" of at most their first 64 bytes; no data reads "(null)".
std::string TRKShortDataDescription(const std::optional<Bytes>& data);
// The team of an application identifier "<10-character team>.<bundle id>": the first ten
// characters when the first "." stands right after them; else none.
std::optional<std::string> TRKTeamIDFromApplicationIdentifier(std::string_view identifier);

}  // namespace trailmand
