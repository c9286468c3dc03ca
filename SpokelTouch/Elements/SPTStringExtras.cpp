#include "SpokelTouch/Elements/SPTStringExtras.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

#include "kestros/base/Strings.h"

namespace spokeltouch {

namespace {

bool isLineTerminator(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029 || c == 0x85; }

}  // namespace

std::string SPTStringWithUnichar(char16_t unit) { return kestros::strings::fromUtf16(std::u16string(1, unit)); }

SPTRange SPTLineFromPosition(std::string_view text, uint32_t position, int32_t direction) {
    const std::u16string units = kestros::strings::toUtf16(text);
    const size_t n = units.size();
    if (n == 0) return SPTRange{};
    size_t at = position;
    if (direction != kSPTStringSearchForward) {
        if (at == 0) return SPTRange{};
        at -= 1;
    }
    if (at >= n) {
        if (direction == kSPTStringSearchForward) return SPTRange{};
        at = n - 1;
    }
    // The line holding the unit at "at": from after the previous terminator through its own
    // (a "\r\n" pair is one terminator).
    size_t start = at;
    if (units[at] == u'\n' && at > 0 && units[at - 1] == u'\r') start = at - 1;
    while (start > 0 && !isLineTerminator(units[start - 1])) --start;
    size_t end = start;
    while (end < n && !isLineTerminator(units[end])) ++end;
    if (end < n) {
        if (units[end] == u'\r' && end + 1 < n && units[end + 1] == u'\n') end += 2;
        else end += 1;
    }
    return SPTRange{static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)};
}

SPTRange SPTWordFromPosition(std::string_view text, uint32_t position, int32_t direction) {
    const std::u16string units = kestros::strings::toUtf16(text);
    const int32_t n = static_cast<int32_t>(units.size());
    if (n == 0) return SPTRange{};
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !words) return SPTRange{};
    icu::UnicodeString ustr(false, reinterpret_cast<const UChar*>(units.data()), n);
    words->setText(ustr);
    const int32_t pos = static_cast<int32_t>(std::min<uint32_t>(position, static_cast<uint32_t>(n)));
    SPTRange found;
    int32_t start = words->first();
    for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
        // Words only: spaces and punctuation between them have rule status "none".
        if (words->getRuleStatus() == UBRK_WORD_NONE) continue;
        if (direction == kSPTStringSearchForward) {
            if (end > pos) return SPTRange{static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)};
        } else {
            if (start < pos) found = SPTRange{static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)};
            else break;
        }
    }
    return found;
}

void SPTAppendStringWithComma(std::string& out, const std::optional<std::string>& text) {
    if (!text || text->empty()) return;
    if (!out.empty()) out += ", ";
    out += *text;
}

}  // namespace spokeltouch
