/*
 * Turns bytes, dates, spans of time and identifiers into short text, and reads typed hex back into
 * bytes. The functions keep no changeable state, so each result depends on the arguments alone,
 * except that a date's text also depends on the process clock and, within twelve hours, on the
 * local time zone. Plain hex and the shortened summary go through one appender, so both print the
 * same lower-case digits, and the plain form reads back to the same bytes.
 */
#include "trailmand/Server/TRKTextHelpers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "kestros/plist/Value.h"
#include "kestros/time/Clock.h"

namespace trailmand {

namespace {
constexpr char kHexDigits[] = "0123456789abcdef";

// The -1 matters to the parser below: as a pair's first character it refuses the whole text, as
// the second it is raised to 0.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendHex(std::string& out, std::span<const uint8_t> data) {
    for (uint8_t b : data) {
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0x0f];
    }
}
}  // namespace

std::string TRKSuggestedActionTypeName(uint32_t kind) {
    switch (kind) {
        case TRKSuggestedActionTypeUserActivity: return "Trailmark";
        case TRKSuggestedActionTypeNotification: return "NotificationType";
        case TRKSuggestedActionTypeHardCoded: return "HardCodedType ";
        case TRKSuggestedActionTypeHeroApp: return "HeroApp ";
        case TRKSuggestedActionTypeOpenURL: return "OpenURL ";
        default: return fmt::format("TRKSuggestedActionType={}", kind);
    }
}

// The subtraction is unsigned: 0 wraps to the largest value and fails along with 5 (which gives
// 4), while 1 to 3 give 0 to 2 and pass.
bool TRKIsAdvertisableActionType(uint32_t kind) { return kind - 1u < 3u; }

std::string TRKHexStringFromData(std::span<const uint8_t> data) {
    std::string out;
    out.reserve(data.size() * 2);
    appendHex(out, data);
    return out;
}

std::optional<Bytes> TRKDataFromHexString(std::string_view text) {
    Bytes out;
    out.reserve(text.size() / 2);
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || c == ' ' || c == '$') continue;
        int high = hexValue(c);
        if (high < 0) return std::nullopt;
        // The second character is consumed whatever it is, so blanks are skipped only where a pair
        // would start: "4 1" reads as 0x40, 0x10. A lone last digit is a high half, so "4" gives
        // 0x40.
        int low = 0;
        if (i + 1 < text.size()) {
            low = std::max(hexValue(text[i + 1]), 0);
            ++i;
        }
        out.push_back(uint8_t(high << 4 | low));
    }
    return out;
}

std::string TRKHexSummaryOfData(std::span<const uint8_t> data, size_t limit) {
    std::string out = "$";
    // Half the limit never exceeds the size here, so first(n) and last(n) stay in range. With
    // limit 8, exactly 8 bytes give n = 4 and already print in the split form, with all their
    // bytes shown.
    size_t n = data.size() < limit ? data.size() : limit / 2;
    appendHex(out, data.first(n));
    if (n < data.size()) {
        out += fmt::format(".. {} ..", data.size());
        appendHex(out, data.last(n));
    }
    return out;
}

std::string TRKHexSummaryOfData(const std::optional<Bytes>& data, size_t limit) {
    if (!data) return "$";
    return TRKHexSummaryOfData(std::span<const uint8_t>(*data), limit);
}

std::string TRKStringFromDate(std::optional<double> date) {
    if (!date) return "(nil)";
    double t = *date - kestros::time::absoluteTime();
    double a = std::fabs(t);
    const char* direction = t > 0 ? "from now" : "ago";
    if (a < 15) return fmt::format("{:.1f} seconds {}", a, direction);
    if (a < 200) return fmt::format("{} seconds {}", long(a), direction);
    if (a < 3600) return fmt::format("{} minutes {}", long(a / 60), direction);
    if (a < 43200) {
        // Rounds down rather than towards zero, so a fractional time before 1970 also falls in the
        // second it belongs to.
        auto unixSeconds = int64_t(std::floor(kestros::time::unixFromAbsoluteTime(*date)));
        auto local = kestros::time::localTime(unixSeconds);
        return fmt::format("at {:02}:{:02}:{:02}", local.hour, local.minute, local.second);
    }
    return kestros::plist::Value::date(*date).description();
}

std::string TRKStringFromInterval(double seconds) {
    double a = std::fabs(seconds);
    if (a < 15) return fmt::format("{:4.1f} seconds", a);
    if (a < 200) return fmt::format("{} seconds", long(a));
    if (a < 3600) return fmt::format("{:2} minutes", long(a / 60));
    // From here the unit is hours; 504 of them are 21 days. 100000 s is 27.8 h and reads " 1 days,
    // 3 hours"; from 21 days on the hours are dropped.
    double h = a / 3600;
    if (h < 24) return fmt::format("{:9.3f} hours", h);
    long hours = long(h);
    long days = hours / 24;
    if (h < 504) return fmt::format("{:2} days, {} hours", days, hours - 24 * days);
    return fmt::format("{:5} days", days);
}

std::string TRKCollapseNewlines(std::string_view text) {
    std::string out(text);
    if (out.find('\n') == std::string::npos) return out;
    // Line feeds go first because removing one can bring blanks together: "a \n b" becomes "a  b",
    // then "a b". The search resumes at the same place after an erase, so a run of three shrinks
    // to one. A last round that changes nothing ends the loop.
    for (bool changed = true; changed;) {
        changed = false;
        if (auto n = std::erase(out, '\n'); n > 0) changed = true;
        for (size_t at = out.find("  "); at != std::string::npos; at = out.find("  ", at)) {
            out.erase(at, 1);
            changed = true;
        }
    }
    return out;
}

std::string TRKShortDataDescription(const std::optional<Bytes>& data) {
    if (!data) return "(null)";
    static const char hex[] = "0123456789abcdef";
    const size_t shown = std::min<size_t>(data->size(), 64);
    std::string out = "<";
    for (size_t i = 0; i < shown; ++i) {
        if (i && i % 4 == 0) out += ' ';
        out += hex[(*data)[i] >> 4];
        out += hex[(*data)[i] & 15];
    }
    out += '>';
    return out;
}

std::optional<std::string> TRKTeamIDFromApplicationIdentifier(std::string_view identifier) {
    // Only the first "." counts: "com.birch.notes" has it at 3 and yields none. The size check
    // also lets substr take ten characters without coming up short.
    if (identifier.size() < 11 || identifier.find('.') != 10) return std::nullopt;
    return std::string(identifier.substr(0, 10));
}

}  // namespace trailmand
