#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"

// String helpers. Text is UTF-8 in std::string; the platform's string indices and lengths count
// UTF-16 code units, so the helpers here convert between the two. Malformed UTF-8 is read as one
// U+FFFD per bad byte (one UTF-16 unit) everywhere, so that lengths and offsets agree.
namespace kestros::strings {

// The "not found" location of a UTF-16 range.
constexpr size_t kNotFound = 0x7FFFFFFF;

struct Range {
    size_t location = kNotFound;
    size_t length = 0;
    bool found() const { return location != kNotFound; }
    bool operator==(const Range&) const = default;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view s);
// Malformed bytes replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view s);

size_t utf16Length(std::string_view utf8);
// Byte offset of UTF-16 index i; i == utf16Length gives s.size(). kNotFound when i is past the
// end or falls between the two halves of a surrogate pair.
size_t utf8OffsetForUtf16Index(std::string_view utf8, size_t index);
// UTF-16 index of a byte offset; kNotFound when past the end or inside a sequence.
size_t utf16IndexForUtf8Offset(std::string_view utf8, size_t offset);
// The text of a UTF-16 range, the length clamped to the end; empty when the location is
// kNotFound, past the end or splits a surrogate pair.
std::string substringUtf16(std::string_view utf8, size_t location, size_t length);
inline std::string substringUtf16(std::string_view utf8, Range r) {
    return substringUtf16(utf8, r.location, r.length);
}
// First occurrence of needle, as a UTF-16 range; {kNotFound, 0} when absent or needle empty.
Range rangeOf(std::string_view haystack, std::string_view needle);

std::u16string toUtf16(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string fromUtf16(std::u16string_view utf16);
// Appends the UTF-8 form of a code point (invalid ones as U+FFFD).
void appendUtf8(std::string& out, char32_t cp);

// Copies s into buf as a NUL-terminated string of at most size - 1 bytes, never cutting a UTF-8
// sequence. Returns the bytes copied (without the NUL); nothing is written when size is 0.
size_t copyToBuffer(std::string_view s, char* buf, size_t size);

// Ordering with runs of digits compared as numbers ("9" < "10", "1.9" < "1.10"); -1, 0 or 1.
int compareNumeric(std::string_view a, std::string_view b);
// Full Unicode case folding; -1, 0 or 1.
int compareCaseInsensitive(std::string_view a, std::string_view b);
bool equalsCaseInsensitive(std::string_view a, std::string_view b);
// Locale-independent case mapping (root locale) unless a locale id like "tr" is given.
std::string lowercase(std::string_view s, const char* locale = "");
std::string uppercase(std::string_view s, const char* locale = "");
std::string foldCase(std::string_view s);

// Applies a transform by id, for example "Any-Latin" or "Latin-ASCII"; an unknown id is an error.
Result<std::string> transliterate(std::string_view text, std::string_view transformId);
// Bytes of a legacy encoding to UTF-8; charset is a converter name ("EUC-KR", "Shift_JIS") or a
// code page number ("949"). Unmappable bytes become U+FFFD; an unknown charset is an error.
Result<std::string> convertToUtf8(std::string_view bytes, std::string_view charset);
Result<std::string> convertFromCodePage(std::string_view bytes, int codePage);

// ASCII white space (space, \t, \n, \v, \f, \r).
std::string_view trim(std::string_view s);
// Every field, empty ones included; an empty separator gives s as the only field.
std::vector<std::string> split(std::string_view s, std::string_view separator);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
inline bool hasPrefix(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
inline bool hasSuffix(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// printf-style formatting into a string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace kestros::strings
