#include "SpokelTouch/Elements/SPTDescriptionText.h"

#include <cctype>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "SpokelTouch/Elements/SPTStringExtras.h"

namespace spokeltouch::description {

namespace {

bool isLineBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0x85; }
bool isBlank(char16_t c) { return u_isUWhiteSpace(c) || isLineBreak(c); }

}  // namespace

std::string joinList(const std::vector<std::optional<std::string>>& parts) {
    std::string out;
    for (const auto& p : parts) SPTAppendStringWithComma(out, p);
    return out;
}

std::string trimWhitespace(const std::string& text) {
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    int32_t b = 0, e = s.length();
    while (b < e && isBlank(s.charAt(b))) ++b;
    while (e > b && isBlank(s.charAt(e - 1))) --e;
    std::string out;
    s.tempSubStringBetween(b, e).toUTF8String(out);
    return out;
}

SPTOutputRange composedSequenceAt(const std::string& text, int64_t index) {
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    if (index < 0 || index >= s.length()) return {};
    const int32_t at = static_cast<int32_t>(index);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return {static_cast<uint64_t>(at), 1};
    it->setText(s);
    int32_t start = it->isBoundary(at) ? at : it->preceding(at);
    if (start == icu::BreakIterator::DONE) start = 0;
    int32_t end = it->following(start);
    if (end == icu::BreakIterator::DONE) end = s.length();
    return {static_cast<uint64_t>(start), static_cast<uint64_t>(end - start)};
}

namespace {

// Line ranges of the text in order, each with its line break.
std::vector<SPTOutputRange> lineRanges(const std::string& text) {
    std::vector<SPTOutputRange> out;
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    const int32_t n = s.length();
    int32_t start = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!isLineBreak(s.charAt(i))) continue;
        int32_t end = i + 1;
        if (s.charAt(i) == u'\r' && end < n && s.charAt(end) == u'\n') ++end;
        out.push_back({static_cast<uint64_t>(start), static_cast<uint64_t>(end - start)});
        start = end;
        i = end - 1;
    }
    if (start < n) out.push_back({static_cast<uint64_t>(start), static_cast<uint64_t>(n - start)});
    return out;
}

}  // namespace

SPTOutputRange lineRangeAroundPosition(const std::string& text, uint64_t position) {
    const auto lines = lineRanges(text);
    if (lines.empty()) return {0, 0};
    for (const auto& r : lines)
        if (position < r.location + r.length) return r;
    const auto& last = lines.back();
    // At the very end: the last line, or the empty line after a final line break.
    const icu::UnicodeString s = icu::UnicodeString::fromUTF8(text);
    if (s.length() > 0 && isLineBreak(s.charAt(s.length() - 1))) return {static_cast<uint64_t>(s.length()), 0};
    return last;
}

}  // namespace spokeltouch::description
