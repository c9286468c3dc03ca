/*
 * Finds which character a phone-number field lost by stripping the formatting from the old and new
 * values and comparing what remains, and adds two small guarded operations on an event record and
 * a run loop. The comparison works on UTF-16 units, and the strings are converted from and back to
 * UTF-8 at the public methods.
 */
#include "SpokelTouch/ElementManager/SPTElementUtilities.h"

#include <unicode/uchar.h>

#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/base/Strings.h"

namespace spokeltouch {

namespace {

// The formatting a phone-number field adds: hyphens, parentheses and any white space (every
// white-space code point is in the basic plane, so UTF-16 units can be tested one by one).
bool isPhoneFormattingCharacter(char16_t c) {
    return c == u'-' || c == u'(' || c == u')' || u_isUWhiteSpace(c);
}

std::u16string stripFormatting(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text)
        if (!isPhoneFormattingCharacter(c)) out.push_back(c);
    return out;
}

int32_t differenceLocation(const std::u16string& oldText, const std::u16string& newText) {
    const size_t shorter = std::min(oldText.size(), newText.size());
    size_t i = 0;
    for (; i < shorter; ++i) {
        // Both sides are mapped, so a space replaced by a no-break space, or the reverse, is not a
        // difference.
        char16_t a = oldText[i] == u'\u00A0' ? u' ' : oldText[i];
        char16_t b = newText[i] == u'\u00A0' ? u' ' : newText[i];
        if (a != b) break;
    }
    // The index reaches the old length here only when the texts are equal: "123" against "123"
    // gives 2. Against "12" the loop stops at 2 and that is returned; against "1234" the result is
    // 3, one past the old text. Two empty texts give -1.
    if (i == oldText.size() && oldText.size() >= newText.size()) return static_cast<int32_t>(oldText.size()) - 1;
    return static_cast<int32_t>(i);
}

}  // namespace

std::string SPTElementUtilities::phoneNumberWithoutFormattingCharacters(const std::string& string) {
    return kestros::strings::fromUtf16(stripFormatting(kestros::strings::toUtf16(string)));
}

int32_t SPTElementUtilities::findLocationOfDifferenceInOldString(const std::string& oldString,
                                                                 const std::string& newString) {
    return differenceLocation(kestros::strings::toUtf16(oldString), kestros::strings::toUtf16(newString));
}

std::optional<std::string> SPTElementUtilities::handleValueChangeForPhoneDeletionWithOldString(
    const std::string& oldString, const std::string& newString) {
    const std::u16string oldText = stripFormatting(kestros::strings::toUtf16(oldString));
    const std::u16string newText = stripFormatting(kestros::strings::toUtf16(newString));
    // "(555) 12" and "(555) 1" become "55512" and "5551", which differ at 4, so the result is "2".
    // When either text is empty the index is 0: a field cleared of "5" gives "5", and an empty old
    // text fails the range check below.
    const int32_t index = (!oldText.empty() && !newText.empty()) ? differenceLocation(oldText, newText) : 0;
    // An index equal to the old length means that characters were only appended, so nothing was
    // lost.
    if (index < 0 || static_cast<size_t>(index) >= oldText.size()) return std::nullopt;
    return kestros::strings::fromUtf16(oldText.substr(static_cast<size_t>(index), 1));
}

void SPTEventSetSinglePathLocation(kestros::accessibility::AXEventRecord& record, SPTPoint point) {
    if (!record.handInfo || record.handInfo->paths.size() != 1) return;
    record.handInfo->paths.front().location = kestros::accessibility::AXPoint{point.x, point.y};
}

void SPTStopRunLoop(const kestros::runloop::RunLoopPtr& runLoop) {
    if (runLoop) runLoop->stop();
}

}  // namespace spokeltouch
