#include "PeltoDiagnostics/Support/DADateFormatter.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kestros/bundle/Locale.h"
#include "kestros/time/Clock.h"

namespace diagnostics {

namespace {

constexpr const char* kMonthsShort[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kMonthsLong[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
constexpr const char* kDaysShort[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kDaysLong[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

struct Token {
    char letter = 0;  // 0: literal
    int count = 0;
    std::string literal;
};

std::vector<Token> tokenize(const std::string& pattern) {
    std::vector<Token> out;
    auto addLiteral = [&](char c) {
        if (out.empty() || out.back().letter != 0) out.push_back(Token{});
        out.back().literal += c;
    };
    for (size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        if (c == '\'') {
            if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
                addLiteral('\'');
                i += 2;
                continue;
            }
            size_t j = i + 1;
            while (j < pattern.size()) {
                if (pattern[j] == '\'') {
                    if (j + 1 < pattern.size() && pattern[j + 1] == '\'') {
                        addLiteral('\'');
                        j += 2;
                        continue;
                    }
                    break;
                }
                addLiteral(pattern[j]);
                ++j;
            }
            i = j + 1;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c))) {
            size_t j = i;
            while (j < pattern.size() && pattern[j] == c) ++j;
            out.push_back(Token{c, int(j - i), {}});
            i = j;
            continue;
        }
        addLiteral(c);
        ++i;
    }
    return out;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool isLeap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int64_t y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

std::string padded(int64_t value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    while (int(digits.size()) < width) digits.insert(digits.begin(), '0');
    return value < 0 ? "-" + digits : digits;
}

std::string offsetText(int offsetSeconds, bool colon, bool zulu) {
    if (zulu && offsetSeconds == 0) return "Z";
    int a = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    std::string s = offsetSeconds < 0 ? "-" : "+";
    s += padded(a / 3600, 2);
    if (colon) s += ":";
    s += padded((a / 60) % 60, 2);
    return s;
}

std::string gmtText(int offsetSeconds) {
    if (offsetSeconds == 0) return "GMT";
    int a = offsetSeconds < 0 ? -offsetSeconds : offsetSeconds;
    std::string s = offsetSeconds < 0 ? "GMT-" : "GMT+";
    s += std::to_string(a / 3600);
    if ((a / 60) % 60) s += ":" + padded((a / 60) % 60, 2);
    return s;
}

// The week-based year of the wrist platform's POSIX locale (weeks from Sunday; the week that
// holds 1 January is week 1 of its year).
int64_t weekYear(int64_t year, int month, int day, int weekday) {
    if (month == 12) {
        int toSaturday = 6 - weekday;
        if (day + toSaturday > 31) return year + 1;
    }
    return year;
}

int localOffset(int64_t unixSeconds) { return kestros::time::localTime(unixSeconds).utcOffsetSeconds; }

// Abbreviations a log may carry; anything else must be written as an offset.
std::optional<int> abbreviationOffset(const std::string& name) {
    struct Entry {
        const char* name;
        int hours;
    };
    static constexpr Entry kZones[] = {{"GMT", 0},  {"UTC", 0},  {"UT", 0},   {"Z", 0},    {"PST", -8}, {"PDT", -7},
                                       {"MST", -7}, {"MDT", -6}, {"CST", -6}, {"CDT", -5}, {"EST", -5}, {"EDT", -4},
                                       {"CET", 1},  {"CEST", 2}, {"BST", 1},  {"EET", 2},  {"EEST", 3}, {"JST", 9}};
    for (auto& z : kZones)
        if (name == z.name) return z.hours * 3600;
    return std::nullopt;
}

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}
    bool atEnd() const { return pos_ >= text_.size(); }
    size_t pos() const { return pos_; }
    void setPos(size_t p) { pos_ = p; }
    std::optional<int64_t> digits(int minCount, int maxCount) {
        size_t start = pos_;
        int64_t v = 0;
        int n = 0;
        while (pos_ < text_.size() && n < maxCount && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
            v = v * 10 + (text_[pos_] - '0');
            ++pos_;
            ++n;
        }
        if (n < minCount) {
            pos_ = start;
            return std::nullopt;
        }
        return v;
    }
    bool literal(std::string_view s) {
        if (text_.substr(pos_, s.size()) != s) return false;
        pos_ += s.size();
        return true;
    }
    // The index of the name that matches here (case-insensitive), longest first.
    std::optional<int> name(const char* const* names, int count) {
        int best = -1;
        size_t bestLen = 0;
        for (int i = 0; i < count; ++i) {
            std::string_view n = names[i];
            if (n.size() <= bestLen || text_.size() - pos_ < n.size()) continue;
            bool same = true;
            for (size_t k = 0; k < n.size(); ++k)
                if (std::tolower(static_cast<unsigned char>(text_[pos_ + k])) != std::tolower(static_cast<unsigned char>(n[k])))
                    same = false;
            if (same) {
                best = i;
                bestLen = n.size();
            }
        }
        if (best < 0) return std::nullopt;
        pos_ += bestLen;
        return best;
    }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    void skip() { ++pos_; }

    // "+hhmm", "+hh:mm", "+hh", "Z".
    std::optional<int> offset() {
        if (peek() == 'Z') {
            skip();
            return 0;
        }
        char sign = peek();
        if (sign != '+' && sign != '-') return std::nullopt;
        size_t start = pos_;
        skip();
        auto h = digits(1, 2);
        if (!h) {
            pos_ = start;
            return std::nullopt;
        }
        int64_t m = 0;
        if (peek() == ':') skip();
        if (auto mm = digits(2, 2)) m = *mm;
        if (*h > 23 || m > 59) {
            pos_ = start;
            return std::nullopt;
        }
        int v = int(*h * 3600 + m * 60);
        return sign == '-' ? -v : v;
    }

    std::optional<int> zoneName() {
        size_t start = pos_;
        std::string letters;
        while (!atEnd() && std::isalpha(static_cast<unsigned char>(peek()))) {
            letters += peek();
            skip();
        }
        if (letters.empty()) return offset();
        auto base = abbreviationOffset(letters);
        if (!base) {
            pos_ = start;
            return std::nullopt;
        }
        if ((letters == "GMT" || letters == "UTC" || letters == "UT") && (peek() == '+' || peek() == '-')) {
            if (auto o = offset()) return *o;
        }
        return *base;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

}  // namespace

DAFormatter::DAFormatter(std::optional<std::string> pattern, std::string localeIdentifier,
                         std::optional<int> timeZoneOffsetSeconds)
    : pattern_(std::move(pattern)), locale_(std::move(localeIdentifier)), zone_(timeZoneOffsetSeconds) {}

std::string DAFormatter::stringFromDate(double absoluteTime) const {
    if (!pattern_ || !std::isfinite(absoluteTime)) return "";
    double unix = absoluteTime + double(kestros::time::kAbsoluteTimeEpoch);
    double whole = std::floor(unix);
    double fraction = unix - whole;
    int64_t seconds = int64_t(whole);
    int offset = zone_ ? *zone_ : localOffset(seconds);
    auto t = kestros::time::utcTime(seconds + offset);
    std::string out;
    for (const Token& tok : tokenize(*pattern_)) {
        int n = tok.count;
        switch (tok.letter) {
        case 0: out += tok.literal; break;
        case 'y':
        case 'Y': {
            int64_t y = tok.letter == 'y' ? t.year : weekYear(t.year, t.month, t.day, t.weekday);
            out += n == 2 ? padded(y % 100, 2) : padded(y, n);
            break;
        }
        case 'M':
        case 'L':
            if (n >= 4) out += kMonthsLong[t.month - 1];
            else if (n == 3) out += kMonthsShort[t.month - 1];
            else out += padded(t.month, n);
            break;
        case 'd': out += padded(t.day, n); break;
        case 'E': out += n >= 4 ? kDaysLong[t.weekday] : kDaysShort[t.weekday]; break;
        case 'H': out += padded(t.hour, n); break;
        case 'h': out += padded(t.hour % 12 == 0 ? 12 : t.hour % 12, n); break;
        case 'a': out += t.hour < 12 ? "AM" : "PM"; break;
        case 'm': out += padded(t.minute, n); break;
        case 's': out += padded(t.second, n); break;
        case 'S': {
            // Cut, not rounded, to the number of digits.
            double scaled = std::floor(fraction * std::pow(10.0, n) + 1e-6);
            out += padded(int64_t(scaled), n);
            break;
        }
        case 'Z':
            if (n <= 3) out += offsetText(offset, false, false);
            else if (n == 4) out += offset == 0 ? "GMT" : "GMT" + offsetText(offset, true, false);
            else out += offsetText(offset, true, true);
            break;
        case 'z': out += gmtText(offset); break;
        default: out.append(size_t(n), tok.letter); break;
        }
    }
    return out;
}

std::optional<double> DAFormatter::dateFromString(std::string_view text) const {
    if (!pattern_) return std::nullopt;
    int64_t year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    double fraction = 0;
    std::optional<int> offset;
    std::optional<bool> pm;
    bool twelveHour = false;
    Reader r(text);
    for (const Token& tok : tokenize(*pattern_)) {
        int n = tok.count;
        std::optional<int64_t> v;
        switch (tok.letter) {
        case 0:
            if (!r.literal(tok.literal)) return std::nullopt;
            continue;
        case 'y':
        case 'Y':
            if (n == 2) {
                v = r.digits(2, 2);
                if (!v) return std::nullopt;
                year = 2000 + *v;
            } else {
                v = r.digits(std::max(1, std::min(n, 4)), 6);
                if (!v) return std::nullopt;
                year = *v;
            }
            continue;
        case 'M':
        case 'L':
            if (n >= 3) {
                auto i = n >= 4 ? r.name(kMonthsLong, 12) : r.name(kMonthsShort, 12);
                if (!i) return std::nullopt;
                month = *i + 1;
                continue;
            }
            v = r.digits(1, 2);
            if (!v) return std::nullopt;
            month = *v;
            continue;
        case 'd': v = r.digits(1, 2); if (!v) return std::nullopt; day = *v; continue;
        case 'E': {
            auto i = n >= 4 ? r.name(kDaysLong, 7) : r.name(kDaysShort, 7);
            if (!i) return std::nullopt;
            continue;
        }
        case 'H': v = r.digits(1, 2); if (!v) return std::nullopt; hour = *v; continue;
        case 'h':
            v = r.digits(1, 2);
            if (!v || *v < 1 || *v > 12) return std::nullopt;
            hour = *v % 12;
            twelveHour = true;
            continue;
        case 'a':
            if (r.literal("AM") || r.literal("am")) pm = false;
            else if (r.literal("PM") || r.literal("pm")) pm = true;
            else return std::nullopt;
            continue;
        case 'm': v = r.digits(1, 2); if (!v) return std::nullopt; minute = *v; continue;
        case 's': v = r.digits(1, 2); if (!v) return std::nullopt; second = *v; continue;
        case 'S': {
            size_t start = r.pos();
            v = r.digits(1, 9);
            if (!v) return std::nullopt;
            fraction = double(*v) / std::pow(10.0, double(r.pos() - start));
            continue;
        }
        case 'Z':
        case 'z': {
            auto o = tok.letter == 'z' || n == 4 ? r.zoneName() : r.offset();
            if (!o) o = r.zoneName();
            if (!o) return std::nullopt;
            offset = *o;
            continue;
        }
        default:
            for (int k = 0; k < n; ++k) {
                if (r.peek() != tok.letter) return std::nullopt;
                r.skip();
            }
            continue;
        }
    }
    if (!r.atEnd()) return std::nullopt;
    if (twelveHour && pm && *pm) hour += 12;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, int(month)) || hour > 23 || minute > 59 ||
        second > 60)
        return std::nullopt;
    int64_t localSeconds = daysFromCivil(year, unsigned(month), unsigned(day)) * 86400 + hour * 3600 + minute * 60 + second;
    int zone = 0;
    if (offset) zone = *offset;
    else if (zone_) zone = *zone_;
    else {
        // The device zone's offset at that local time: guess, then correct once for a change
        // between the guess and the instant.
        zone = localOffset(localSeconds);
        zone = localOffset(localSeconds - zone);
    }
    double unix = double(localSeconds - zone) + fraction;
    return unix - double(kestros::time::kAbsoluteTimeEpoch);
}

DADateFormatter& DADateFormatter::sharedFormatter() {
    static auto* shared = new DADateFormatter;
    return *shared;
}

std::shared_ptr<const DAFormatter> DADateFormatter::formatterWithType(int type) {
    std::lock_guard l(mutex_);
    if (auto it = dateFormatters_.find(type); it != dateFormatters_.end()) return it->second;
    std::optional<std::string> pattern;
    std::string locale = "en_US_POSIX";
    std::optional<int> zone;
    switch (type) {
    case 0: pattern = "yyyy-MM-dd'T'HH:mm:ssZZZZZ"; break;
    case 1:
        pattern = "MM/dd/yyyy HH:mm:ss ZZZ";
        zone = 0;
        break;
    case 2: pattern = "yyyy-MM-dd HH:mm:ss Z"; break;
    case 3: pattern = "yyyy-MM-dd"; break;
    case 4: pattern = "EEE MMM dd HH:mm:ss z yyyy"; break;
    case 5:
        pattern = "yyyy-MM-dd";
        locale = kestros::bundle::currentLocaleIdentifier();
        break;
    case 6: pattern = "yyyy-MM-dd HH.mm.ss.SSS Z"; break;
    default: break;
    }
    auto made = std::make_shared<const DAFormatter>(pattern, locale, zone);
    dateFormatters_[type] = made;
    return made;
}

}  // namespace diagnostics
