#include "kestros/bundle/StringsTable.h"

#include <cctype>

#include "kestros/base/Strings.h"
#include "kestros/plist/Serialization.h"

namespace kestros::bundle {

namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    Result<StringsTable> run() {
        StringsTable table;
        while (true) {
            if (auto st = skipSpace(); !st) return st.error();
            if (at_ >= s_.size()) return table;
            auto key = token();
            if (!key) return key.error();
            if (auto st = skipSpace(); !st) return st.error();
            std::string value;
            if (peek() == ';') {
                value = *key;
            } else {
                if (peek() != '=') return fail("expected '=' or ';' after a key");
                ++at_;
                if (auto st = skipSpace(); !st) return st.error();
                auto v = token();
                if (!v) return v.error();
                value = std::move(*v);
                if (auto st = skipSpace(); !st) return st.error();
                if (peek() != ';') return fail("expected ';' after a value");
            }
            ++at_;
            table[std::move(*key)] = std::move(value);
        }
    }

private:
    char peek() const { return at_ < s_.size() ? s_[at_] : '\0'; }

    Error fail(const std::string& what) const {
        size_t line = 1;
        for (size_t i = 0; i < at_ && i < s_.size(); ++i) line += s_[i] == '\n';
        return bundleError(ErrorCode::InvalidTable, "string table line " + std::to_string(line) + ": " + what);
    }

    Status skipSpace() {
        while (at_ < s_.size()) {
            char c = s_[at_];
            if (std::isspace(static_cast<unsigned char>(c))) {
                ++at_;
            } else if (s_.substr(at_, 2) == "//") {
                size_t end = s_.find('\n', at_);
                at_ = end == std::string_view::npos ? s_.size() : end + 1;
            } else if (s_.substr(at_, 2) == "/*") {
                size_t end = s_.find("*/", at_ + 2);
                if (end == std::string_view::npos) return fail("unterminated comment");
                at_ = end + 2;
            } else {
                break;
            }
        }
        return {};
    }

    static bool isBare(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '$' || c == ':' ||
               c == '/' || c == '-';
    }

    Result<std::string> token() {
        if (peek() == '"') return quoted();
        size_t start = at_;
        while (at_ < s_.size() && isBare(s_[at_])) ++at_;
        if (at_ == start) return fail("expected a string");
        return std::string(s_.substr(start, at_ - start));
    }

    int hexDigits(size_t n) {
        if (at_ + n > s_.size()) return -1;
        int v = 0;
        for (size_t i = 0; i < n; ++i) {
            char c = s_[at_ + i];
            if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
            v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10));
        }
        at_ += n;
        return v;
    }

    Result<std::string> quoted() {
        ++at_;
        std::string out;
        while (true) {
            if (at_ >= s_.size()) return fail("unterminated string");
            char c = s_[at_++];
            if (c == '"') return out;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= s_.size()) return fail("unterminated string");
            char e = s_[at_++];
            switch (e) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'a': out += '\a'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'v': out += '\v'; break;
            case 'u':
            case 'U': {
                int unit = hexDigits(4);
                if (unit < 0) return fail("bad \\u escape");
                char32_t cp = char32_t(unit);
                if (unit >= 0xD800 && unit < 0xDC00 && s_.substr(at_, 2) == "\\u") {
                    size_t save = at_;
                    at_ += 2;
                    int low = hexDigits(4);
                    if (low >= 0xDC00 && low < 0xE000) cp = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00);
                    else at_ = save;
                }
                strings::appendUtf8(out, cp);  // a lone surrogate becomes U+FFFD
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    int v = e - '0';
                    for (int i = 0; i < 2 && peek() >= '0' && peek() <= '7'; ++i) v = v * 8 + (s_[at_++] - '0');
                    out += char(v & 0xff);
                } else {
                    out += e;  // \" \' \\ and anything else stand for themselves
                }
            }
        }
    }

    std::string_view s_;
    size_t at_ = 0;
};

}  // namespace

Result<StringsTable> parseStringsTable(std::string_view bytes) {
    auto format = plist::sniffFormat(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (format && *format != plist::Format::Json) {
        auto v = plist::decode(bytes);
        if (v && v->isDictionary()) {
            StringsTable table;
            for (const auto& [k, val] : v->entries())
                if (val.isString()) table[k] = val.stringValue();
            return table;
        }
        // '<' can also start nothing but a broken plist; a text table never starts with it.
        if (*format == plist::Format::Binary || !v.ok())
            return bundleError(ErrorCode::InvalidTable,
                               "string table property list: " + (v ? std::string("not a dictionary") : v.error().localizedDescription()));
    }
    std::string text;
    if (bytes.size() >= 2 && (uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE)) {
        std::u16string u;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) u += char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
        text = strings::fromUtf16(u);
    } else if (bytes.size() >= 2 && (uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF)) {
        std::u16string u;
        for (size_t i = 2; i + 1 < bytes.size(); i += 2) u += char16_t((uint8_t(bytes[i]) << 8) | uint8_t(bytes[i + 1]));
        text = strings::fromUtf16(u);
    } else {
        if (strings::hasPrefix(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
        text = strings::sanitizeUtf8(bytes);
    }
    return Parser(text).run();
}

}  // namespace kestros::bundle
