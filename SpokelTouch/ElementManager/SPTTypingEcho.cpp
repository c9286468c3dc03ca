/*
 * Works out what to say after an edit by comparing the old and new text with the help of the
 * caret. A change goes to the first case that fits, tried in this order: phone number, deletion,
 * replacement, insertion. The order matters: a phone number ignores the change type and the
 * feedback setting, and a delete that took a selection has to miss the deletion case to reach the
 * replacement one. Nothing is kept between calls. Indices are checked before a text is read, so an
 * odd caret leaves the answer empty.
 */
#include "SpokelTouch/ElementManager/SPTTypingEcho.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdlib>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/base/Strings.h>

#include "SpokelTouch/ElementManager/SPTElementUtilities.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

namespace {

// A selection location with this value names no caret; the replacement case turns it away before
// it computes an index.
constexpr int64_t kNotFound = 0x7FFFFFFF;

std::string utf8(const std::u16string& s) { return kestros::strings::fromUtf16(s); }
std::u16string utf16(const std::string& s) { return kestros::strings::toUtf16(s); }

// The text that will be indexed goes first: the old one for a deletion, the new one for a
// replacement or an insertion. Callers range-check the result before using it.
int64_t difference(const std::u16string& a, const std::u16string& b) {
    return SPTElementUtilities::findLocationOfDifferenceInOldString(utf8(a), utf8(b));
}

}  // namespace

// Looks at one UTF-16 unit, so half of a surrogate pair is no break. Apostrophes and hyphens are
// punctuation and do break a word; symbols such as + and $ do not.
bool SPTIsWordBreakCharacter(char16_t c) {
    return u_isUWhiteSpace(c) || u_ispunct(c) || c == u'\n' || c == u'\r' || c == 0x00A0;
}

SPTTypingEcho SPTComputeTypingEcho(const SPTTypingEchoInput& in) {
    SPTTypingEcho out;
    const std::u16string& old = in.oldText;
    const std::u16string& now = in.newText;
    const int64_t oldLength = int64_t(old.size());
    const int64_t newLength = int64_t(now.size());
    const int64_t location = in.selection.location;
    // An absent type compares unequal to every string, so all three flags are then false and the
    // text lengths alone choose the case.
    const bool isDelete = in.type == std::string(ax::kAXValueChangeTypeDelete);
    const bool isSingleInsert = in.type == std::string(ax::kAXValueChangeTypeSingleInsert);
    const bool isInsert = in.type == std::string(ax::kAXValueChangeTypeInsert) || isSingleInsert;
    // With the feedback set to nothing, both this and hasWords are false. Deletions, phone numbers
    // and pasted text are still reported, because they do not depend on these flags.
    const bool hasCharacters =
        in.feedback == kSPTTypingFeedbackCharacters || in.feedback == kSPTTypingFeedbackCharactersAndWords;
    const bool hasWords = in.feedback == kSPTTypingFeedbackWords || in.feedback == kSPTTypingFeedbackCharactersAndWords;
    const bool selectionDeleted = in.selection.length == 0 && in.oldSelection.length != 0;
    out.selectionDeleted = selectionDeleted;

    if (in.phoneNumber) {
        // Digits only: the field's formatting comes and goes with them.
        const std::string oldString = utf8(old), newString = utf8(now);
        const size_t oldDigits = utf16(SPTElementUtilities::phoneNumberWithoutFormattingCharacters(oldString)).size();
        const size_t newDigits = utf16(SPTElementUtilities::phoneNumberWithoutFormattingCharacters(newString)).size();
        if (oldDigits > newDigits) {
            if (auto t = SPTElementUtilities::handleValueChangeForPhoneDeletionWithOldString(oldString, newString)) out.text = utf16(*t);
            out.deleted = true;
        } else if (newDigits > oldDigits) {
            // The arguments are swapped: typed digits are found as the digits that would go if the
            // new text were cut back to the old. With equal digit counts neither call is made and
            // no text is set.
            if (auto t = SPTElementUtilities::handleValueChangeForPhoneDeletionWithOldString(newString, oldString)) out.text = utf16(*t);
            out.inserted = true;
        }
        out.stripDashes = true;
    } else if (!selectionDeleted && !isInsert && (isDelete || newLength < oldLength)) {
        // A deletion: the text that went, from the caret (a delete) or the first difference.
        const int64_t k = isDelete ? location : difference(old, now);
        // For old "hello", new "heo" and a caret at 2, k is 2 and count is 2, which gives "ll".
        // When k falls outside the old text, the edit is still marked as deleted but has no text.
        if (k >= 0 && k < oldLength) {
            int64_t count = oldLength - newLength;
            // Only a change typed as a delete gets here with equal lengths. It counts as one
            // character at the caret, unless the caret is at 0 and the text is unchanged, when
            // nothing was removed.
            if (oldLength == newLength) {
                count = 1;
                if (k == 0 && now == old) {
                    out.boundary = true;
                    count = 0;
                }
            }
            if (count > 0 && k + count <= oldLength) out.text = old.substr(size_t(k), size_t(count));
            if (out.text && (*out.text == u" " || (!out.text->empty() && (*out.text)[0] == 0x00A0))) out.deletedSpace = true;
        }
        out.deleted = true;
    } else if ((isDelete && selectionDeleted) || (!isInsert && !isDelete && !selectionDeleted && oldLength == newLength)) {
        // A replacement: a character swapped for another (an accent, a case change).
        if (hasCharacters && newLength == 1 && now == old) {
            int64_t p = location - 1;
            if (p > newLength) p = difference(now, old);
            if (p >= 0 && p < newLength) out.characterAt = uint32_t(p);
        } else if (hasCharacters && oldLength == newLength && newLength != 0 && now != old) {
            const int64_t l = location;
            if (l != 0 && l != kNotFound && l <= newLength) {
                // With "cafe" turned into "café" and the caret at 4, the first three characters
                // match and index 3 differs, so "é" is said.
                if (old.compare(0, size_t(l - 1), now, 0, size_t(l - 1)) == 0) {
                    if (old[size_t(l - 1)] != now[size_t(l - 1)]) {
                        out.text = now.substr(size_t(l - 1), 1);
                        out.inserted = true;
                    }
                } else {
                    // The run of changed characters that ends at the caret.
                    int64_t i = l - 1;
                    while (i >= 0 && now[size_t(i)] != old[size_t(i)]) --i;
                    // For "abcd" turned into "aXYd" with the caret at 3, the walk back stops at
                    // index 0, so from is 1 and "XY" is said. If the character before the caret is
                    // unchanged, from equals l and nothing is said.
                    const int64_t from = i + 1;
                    if (from < l) {
                        out.text = now.substr(size_t(from), size_t(l - from));
                        out.inserted = true;
                    }
                }
            }
        }
    } else {
        // An insertion.
        int64_t p = location - 1;
        // A caret past the end of the new text cannot point at the typed character, so the first
        // difference stands in for it. A caret at 0 gives -1, which the checks below reject.
        if (p > newLength) p = difference(now, old);
        const int64_t growth = newLength - oldLength;
        const bool single = isSingleInsert || oldLength - newLength == -1;
        if (std::llabs(growth) < 2 || single || selectionDeleted) {
            if (single || selectionDeleted) {
                if (hasCharacters && p >= 0 && p < newLength) {
                    out.characterAt = uint32_t(p);
                    out.characterTrimsListItem = true;
                }
                out.endsTextOperation = true;
            }
        } else {
            // A longer insertion: its word ends at the next break.
            int64_t q = std::max<int64_t>(p, 0);
            while (q < newLength && !SPTIsWordBreakCharacter(now[size_t(q)])) ++q;
            p = q;
        }
        // The word a break character just ended.
        const int64_t w = (!now.empty() && p >= newLength) ? newLength - 1 : p;
        const bool wordEnded = w >= 0 && w < newLength && SPTIsWordBreakCharacter(now[size_t(w)]) &&
                               std::llabs(oldLength - newLength) == 1;
        if (wordEnded) {
            // A break that follows another break, such as a second space, ends no word, so the
            // earlier word is not said again.
            if (!(w >= 1 && SPTIsWordBreakCharacter(now[size_t(w - 1)]))) {
                int64_t s = w - 1;
                while (s >= 0 && !SPTIsWordBreakCharacter(now[size_t(s)])) --s;
                // With the break in front of it, when there is one.
                const int64_t from = std::max<int64_t>(s, 0);
                // For "the cat " with the caret at 8, w is 7 and s stops at 3, so the word is "
                // cat" with range {3, 4}. A break typed at index 0 gives an empty word, which
                // hasLetters turns away.
                const std::u16string word = now.substr(size_t(from), size_t(w - from));
                const bool hasLetters = std::any_of(word.begin(), word.end(), [](char16_t c) { return !SPTIsWordBreakCharacter(c); });
                if (hasWords && hasLetters) {
                    out.text = word;
                    out.wordRange = SPTRange{uint32_t(from), uint32_t(w - from)};
                }
            }
        } else if (!single) {
            // Pasted or dictated text: the range the caret ends, as long as the text grew.
            const int64_t l = location;
            // For "ab" turned into "aXYZb" with the caret at 4, growth is 3 and the text is the
            // three units from index 1, "XYZ".
            const bool fits = growth > 0 && l >= growth && l <= newLength;
            if (in.textOperation) {
                if (fits) {
                    out.text = now.substr(size_t(l - growth), size_t(growth));
                    out.pasted = true;
                }
            } else if (in.feedback != kSPTTypingFeedbackNothing && fits) {
                out.text = now.substr(size_t(l - growth), size_t(growth));
                out.inserted = true;
            }
        }
        // This matters for a one-letter word at the start of the text: "a " gives "a", which is
        // then marked as inserted. Further in, the leading break makes the word two units long.
        if (out.text && out.text->size() == 1 && !out.pasted) out.inserted = true;
    }
    return out;
}

}  // namespace spokeltouch
