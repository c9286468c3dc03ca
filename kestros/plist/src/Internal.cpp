/*
 * Converts between plain values and their text forms: bytes and base64, seconds since the start of
 * 2001 and calendar text, doubles and decimal text, UTF-8 and UTF-16. The functions share no
 * mutable state, so they can be called in any order. Dates are written by way of toCivil, which
 * clamps a time and splits it into calendar fields, and read back by way of daysFromCivil.
 * Malformed base64 or date text gives nullopt, while malformed Unicode is replaced by U+FFFD and
 * the conversion goes on.
 */
#include "Internal.h"

#include <cstring>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace kestros::plist::detail {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Days since 1970-01-01 <-> civil date, proleptic Gregorian.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Years start in March here, so the leap day comes last and shifts no other month. 1970-01-01
    // becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 -
    // 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // The -3 wraps as unsigned, but the sum lands back in 0..11, with March as 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    // Subtracting 146096 first makes the division round down for negative z, which keeps doe in
    // 0..146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // The corrections take out leap days. For the last day of an era, 146096 / 365 would give year
    // 400; with them it is 145999 / 365 = 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// 2001-01-01T00:00:00Z in Unix seconds: 11323 days of 86400.
constexpr int64_t kAbsoluteEpochUnix = 978307200;
// Dates far outside any calendar use are clamped so that the arithmetic cannot overflow.
constexpr double kDateLimit = 1e14;

struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second;
    double fraction;
};

// NaN and infinities become time 0, since converting them to an integer is undefined. The floor
// keeps fraction in [0, 1) before 2001 too: -0.25 splits into -1 and 0.75, which is 23:59:59.75 on
// 2000-12-31.
Civil toCivil(double absoluteTime) {
    if (!std::isfinite(absoluteTime)) absoluteTime = 0;
    if (absoluteTime > kDateLimit) absoluteTime = kDateLimit;
    if (absoluteTime < -kDateLimit) absoluteTime = -kDateLimit;
    double whole = std::floor(absoluteTime);
    Civil c{};
    c.fraction = absoluteTime - whole;
    int64_t unix = static_cast<int64_t>(whole) + kAbsoluteEpochUnix;
    // Rounds down, so that secs stays in 0..86399: unix -1 gives day -1 and second 86399, where
    // plain division would give day 0 and a negative second.
    int64_t days = unix >= 0 ? unix / 86400 : -((-unix + 86399) / 86400);
    int64_t secs = unix - days * 86400;
    civilFromDays(days, c.year, c.month, c.day);
    c.hour = static_cast<unsigned>(secs / 3600);
    c.minute = static_cast<unsigned>(secs / 60 % 60);
    c.second = static_cast<unsigned>(secs % 60);
    return c;
}

}  // namespace

// With lineLength 0 there is neither wrapping nor prefix. Otherwise the prefix is written lazily
// with the first character of a line and the last line also ends in a newline, so empty input
// gives an empty string, without a stray prefix.
std::string base64Encode(const uint8_t* data, size_t size, size_t lineLength, std::string_view linePrefix) {
    std::string out;
    size_t encoded = (size + 2) / 3 * 4;
    out.reserve(encoded + (lineLength ? (encoded / lineLength + 1) * (linePrefix.size() + 1) : 0));
    size_t column = 0;
    auto put = [&](char c) {
        if (lineLength && column == 0) out.append(linePrefix);
        out.push_back(c);
        if (lineLength && ++column == lineLength) {
            out.push_back('\n');
            column = 0;
        }
    };
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        uint32_t n = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        put(kAlphabet[n >> 18]);
        put(kAlphabet[(n >> 12) & 63]);
        put(kAlphabet[(n >> 6) & 63]);
        put(kAlphabet[n & 63]);
    }
    // One byte left over fills two characters: 0x41 gives n = 0x410000, indices 16 and 16, hence
    // "QQ==".
    if (size - i == 1) {
        uint32_t n = uint32_t(data[i]) << 16;
        put(kAlphabet[n >> 18]);
        put(kAlphabet[(n >> 12) & 63]);
        put('=');
        put('=');
    } else if (size - i == 2) {
        uint32_t n = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8);
        put(kAlphabet[n >> 18]);
        put(kAlphabet[(n >> 12) & 63]);
        put(kAlphabet[(n >> 6) & 63]);
        put('=');
    }
    if (lineLength && column != 0) out.push_back('\n');
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    static const auto table = [] {
        std::array<int8_t, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
        return t;
    }();
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    int padding = 0;
    for (char ch : text) {
        auto c = static_cast<uint8_t>(ch);
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        if (padding || table[c] < 0) return std::nullopt;  // data after padding, or a stray char
        acc = (acc << 6) | static_cast<uint32_t>(table[c]);
        bits += 6;
        // At most 7 bits are pending before a character adds 6, so one byte per step is enough.
        // Bits already written stay in acc and are cut off by the cast or shifted out.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    // Six bits left mean a lone final character, which cannot hold a byte. Two or three final
    // characters leave 4 or 2 bits, which are dropped, with or without '=' after them.
    if (padding > 2 || bits >= 6) return std::nullopt;
    return out;
}

std::string isoDate(double absoluteTime) {
    Civil c = toCivil(absoluteTime);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02u:%02u:%02u", static_cast<long long>(c.year), c.month,
                  c.day, c.hour, c.minute, c.second);
    std::string s = buf;
    if (c.fraction > 0) {
        // Microseconds are as much as the double carries for present-day dates.
        long micros = std::lround(c.fraction * 1e6);
        // A fraction that rounds to 0 or to a full 1000000 is left out. Since micros is above 0,
        // the loop that strips zeros stops at a digit: 0.5 goes from ".500000" to ".5".
        if (micros > 0 && micros < 1000000) {
            std::snprintf(buf, sizeof buf, ".%06ld", micros);
            std::string f = buf;
            while (f.back() == '0') f.pop_back();
            s += f;
        }
    }
    return s + "Z";
}

std::optional<double> parseIsoDate(std::string_view t) {
    // Takes digits alone, so signs and spaces are refused, and checks the length itself, so it may
    // run on text of any size.
    auto num = [&](size_t pos, size_t len, int64_t& out) {
        if (pos + len > t.size()) return false;
        out = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            if (t[i] < '0' || t[i] > '9') return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int64_t y, mo, d, h, mi, s;
    // The size test must come before the indexing. 20 is the length of the form without a
    // fraction, so t[19] below exists as well.
    if (!num(0, 4, y) || t.size() < 20 || t[4] != '-' || !num(5, 2, mo) || t[7] != '-' || !num(8, 2, d) ||
        t[10] != 'T' || !num(11, 2, h) || t[13] != ':' || !num(14, 2, mi) || t[16] != ':' || !num(17, 2, s))
        return std::nullopt;
    // Second 60 is let through for leap seconds and counts as the first second of the next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    size_t pos = 19;
    double fraction = 0;
    if (t[pos] == '.') {
        ++pos;
        double scale = 0.1;
        size_t start = pos;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            fraction += (t[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos + 1 != t.size() || t[pos] != 'Z') return std::nullopt;
    int64_t days = daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    int64_t unix = days * 86400 + h * 3600 + mi * 60 + s;
    return static_cast<double>(unix - kAbsoluteEpochUnix) + fraction;
}

std::string descriptionDate(double absoluteTime) {
    Civil c = toCivil(absoluteTime);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u +0000", static_cast<long long>(c.year),
                  c.month, c.day, c.hour, c.minute, c.second);
    return buf;
}

std::string formatReal(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
    char buf[64];
    // to_chars writes no terminator, so the string is cut at r.ptr.
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Ors the text together eight bytes at a time and tests the top bits once at the end. The memcpy
// avoids an unaligned read, and the tail goes into the low byte, which the mask covers too.
bool isAscii(std::string_view s) {
    const char* p = s.data();
    size_t n = s.size();
    uint64_t high = 0;
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        high |= w;
    }
    for (; n > 0; ++p, --n) high |= uint8_t(*p);
    return (high & 0x8080808080808080ULL) == 0;
}

std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    // Enough for the whole result: no byte yields more than one unit, as four bytes make at most a
    // surrogate pair.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<uint8_t>(s[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        bool ok = i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            auto cc = static_cast<uint8_t>(s[i + k]);
            if ((cc & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (cc & 0x3F);
        }
        static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses truncated and overlong forms, surrogates and values past U+10FFFF. Stepping one
        // byte and not len resumes at the next byte, so the overlong C0 80 becomes two U+FFFD.
        if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200, giving D83D DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

std::string utf16ToUtf8(const char16_t* u, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = u[i];
        // A high surrogate counts just when a low one follows within n; the pair is then consumed
        // together. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (u[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace kestros::plist::detail
