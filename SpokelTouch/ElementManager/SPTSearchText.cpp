/*
 * Text tests on UTF-8 strings that may be empty or malformed. The character and trimming functions
 * decode with ICU's macros, which report an ill-formed sequence as a negative code point, so such
 * bytes are tested for before a property lookup. The two number readers differ in strictness: one
 * wants the whole text to be a number, the other takes the digits it finds. Searching for a
 * position goes through a folding that keeps UTF-16 lengths, while the plain containment test
 * needs no positions and folds the whole strings.
 */
#include "SpokelTouch/ElementManager/SPTSearchText.h"

#include <charconv>
#include <climits>

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <kestros/base/Strings.h>

namespace spokeltouch {

namespace {

// The text in UTF-16 with each code point folded on its own (simple case folding); a character
// whose folding would change its length stays as it is, so positions are those of the text.
std::u16string simpleFoldedUtf16(std::string_view utf8) {
    const std::u16string text = kestros::strings::toUtf16(utf8);
    std::u16string out;
    out.reserve(text.size());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t begin = i;
        UChar32 c = 0;
        U16_NEXT(text.data(), i, length, c);
        const UChar32 folded = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        // Compares UTF-16 lengths: "A" folds to "a", one unit each, and is replaced. A folding of
        // another length would shift every later position, so the original units are copied
        // instead.
        if (U16_LENGTH(folded) == i - begin) {
            char16_t units[2];
            int32_t n = 0;
            U16_APPEND_UNSAFE(units, n, folded);
            out.append(units, size_t(n));
        } else {
            out.append(text, size_t(begin), size_t(i - begin));
        }
    }
    return out;
}

}  // namespace

bool SPTIsSingleNonAlphanumericCharacter(std::string_view text) {
    if (text.empty() || text.size() > INT32_MAX) return false;
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(text.size());
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, length, c);
    // Bytes left after the first code point mean more than one character, so "--" is refused.
    if (offset != length) return false;
    if (c < 0) return true;  // an invalid byte is no letter either
    return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) == 0;
}

std::string SPTTrimmedSearchText(std::string_view text) {
    // ICU's macros work on 32-bit offsets, so a longer text is returned untrimmed.
    if (text.size() > INT32_MAX) return std::string(text);
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(bytes, next, length, c);
        // An ill-formed sequence stops the trimming and stays in the result.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    // Text of white space alone has begin at length already, so this loop does not run and the
    // result is empty.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(text.substr(size_t(begin), size_t(end - begin)));
}

std::optional<int64_t> SPTStrictIntegerOfText(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    const size_t last = text.find_last_not_of(" \t");
    const char* begin = text.data() + first;
    const char* end = text.data() + last + 1;
    // from_chars reads a minus but no plus, so the plus is skipped by hand. Without the second
    // test "+-5" would read as -5; a lone "+" leaves an empty range, which from_chars refuses.
    if (*begin == '+' && ++begin != end && *begin == '-') return std::nullopt;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // "12a" stops before the end and a number beyond 64 bits sets ec; both give no value.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

int64_t SPTIntegerValueOfText(const std::optional<std::string>& text) {
    if (!text) return 0;
    const std::string& t = *text;
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r')) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    int64_t value = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
        // Tested before multiplying, so value * 10 + 9 still fits in 64 bits; the remaining digits
        // are ignored. "12abc" ends the loop at "a" and reads 12.
        if (value > (INT64_MAX - 9) / 10) break;  // an absurdly long number stops growing
        value = value * 10 + (t[i] - '0');
    }
    return negative ? -value : value;
}

bool SPTTextContainsIgnoringCase(std::string_view text, std::string_view needle) {
    if (needle.empty()) return false;
    return kestros::strings::foldCase(text).find(kestros::strings::foldCase(needle)) != std::string::npos;
}

size_t SPTFindTextIgnoringCase(std::string_view text, std::string_view needle, size_t from) {
    const std::u16string folded = simpleFoldedUtf16(text);
    const std::u16string wanted = simpleFoldedUtf16(needle);
    // A from equal to the length is allowed and simply finds nothing.
    if (wanted.empty() || from > folded.size()) return kSPTSearchTextNotFound;
    const size_t at = folded.find(wanted, from);
    return at == std::u16string::npos ? kSPTSearchTextNotFound : at;
}

}  // namespace spokeltouch
