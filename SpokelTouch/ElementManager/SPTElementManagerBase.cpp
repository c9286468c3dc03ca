/*
 * Steps a cursor through an element's text and speaks the piece it passes over.
 * outputNextTextSegmentUnit turns a unit and a direction into a UTF-16 range and moves the cursor;
 * outputTextSegmentForRange then either plays the boundary sound or builds one request and hands
 * it to the subclass through sendRequest. The cursor, the last range, the last seen line start and
 * the phonetic timer stay in the object between calls, so the result of a step depends on the
 * steps before it.
 */
#include "SpokelTouch/ElementManager/SPTElementManagerBase.h"

#include <algorithm>

#include <kestros/accessibility/AXSettings.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Elements/SPTDescriptionText.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Elements/SPTStringExtras.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

namespace {

constexpr const char* kWrapBoundarySound = "Sounds/WrapBoundary.aiff";
constexpr double kListItemLabelPitch = 0.85;

// A zero length counts as unset too, so an empty segment leads to the boundary sound rather than
// to a request with nothing in it.
bool rangeIsUnset(const SPTOutputRange& r) { return r.location == kSPTOutputNotFound || r.length == 0; }

// Gives the first non-empty label among the runs. The pointer form of any_cast yields null for an
// absent attribute or one of another type, so such runs are skipped instead of throwing.
std::optional<std::string> listItemLabel(const SPTAttributedString& text) {
    for (const auto& run : text.runs()) {
        const std::any v = SPTAttributedString::attribute(run.attributes, kSPTTokenListItemLabel);
        if (const auto* s = std::any_cast<std::string>(&v); s && !s->empty()) return *s;
    }
    return std::nullopt;
}

}  // namespace

SPTElementManagerBase::SPTElementManagerBase() = default;
SPTElementManagerBase::~SPTElementManagerBase() = default;

bool SPTElementManagerBase::stringIsTextAttachment(const std::string& text) {
    return description::trimWhitespace(text) == "\xEF\xBF\xBC";  // U+FFFC
}

bool SPTElementManagerBase::queuePhoneticTimerWithLetter(const std::string&, const SPTOutputRequestPtr&) {
    return false;
}

// The cursor stands between characters. In "abc" with the cursor at 1, forwards gives {1, 1} and
// moves it to 2; backwards from there gives {1, 1} again and moves it back to 1, so turning round
// repeats the same letter.
SPTOutputRange SPTElementManagerBase::outputRangeForCharacterSegment(const std::string& text, int32_t direction) {
    const int32_t length = static_cast<int32_t>(SPTUTF16Length(text));
    if (direction == kSPTTextDirectionBackwards) {
        // The text may be shorter than at the last step; a cursor beyond its end is pulled back so
        // that the last character is read next.
        if (elementUnitIndex_ > length) elementUnitIndex_ = length;
        if (elementUnitIndex_ > 0) {
            SPTOutputRange r = description::composedSequenceAt(text, elementUnitIndex_ - 1);
            // Taking the start of the sequence, not the index minus one, steps over a surrogate
            // pair as a whole: from 2, after a pair at 0 and 1, the cursor goes to 0.
            elementUnitIndex_ = static_cast<int32_t>(r.location);
            return r;
        }
        // -1 means before the start; the forwards branch raises it to 0, so the next step forwards
        // reads the first character.
        elementUnitIndex_ = -1;
        return {};
    }
    if (elementUnitIndex_ < 0) elementUnitIndex_ = 0;
    if (elementUnitIndex_ < length) {
        SPTOutputRange r = description::composedSequenceAt(text, elementUnitIndex_);
        elementUnitIndex_ = static_cast<int32_t>(r.location + r.length);
        return r;
    }
    // The cursor stays at the end, so further steps forwards keep giving an unset range and a step
    // backwards reads the last character.
    elementUnitIndex_ = length;
    return {};
}

void SPTElementManagerBase::outputNextTextSegmentUnit(int32_t unit, int32_t direction, const std::string& text,
                                                      const std::shared_ptr<SPTElement>& element) {
    // For an unknown unit the range stays unset and the cursor unmoved, which ends in the boundary
    // sound.
    SPTOutputRange range;
    if (unit == kSPTTextUnitCharacter) {
        range = outputRangeForCharacterSegment(text, direction);
    } else if (unit == kSPTTextUnitWord || unit == kSPTTextUnitLine) {
        const bool forwards = direction == kSPTTextDirectionForwards;
        // The lookups take an unsigned position, so the before-the-start value -1 is passed as 0.
        const uint32_t position = static_cast<uint32_t>(std::max(elementUnitIndex_, 0));
        const SPTRange found = unit == kSPTTextUnitWord ? SPTWordFromPosition(text, position, direction)
                                                        : SPTLineFromPosition(text, position, direction);
        if (!found.isNotFound()) range = {found.location, found.length};
        if (range.location == kSPTOutputNotFound) {
            elementUnitIndex_ = forwards ? static_cast<int32_t>(SPTUTF16Length(text)) : -1;
        } else {
            // A word at {4, 3} leaves the cursor at 7 going forwards and at 4 going backwards.
            elementUnitIndex_ = static_cast<int32_t>(forwards ? range.location + range.length : range.location);
        }
    }
    outputTextSegmentForRange(range, text, element, unit == kSPTTextUnitCharacter);
}

void SPTElementManagerBase::outputTextSegmentForRange(SPTOutputRange range, const std::string& text,
                                                      const std::shared_ptr<SPTElement>& element,
                                                      bool usePhoneticLetterTimer) {
    elementUnitOutputRange_ = range;
    const uint64_t textLength = SPTUTF16Length(text);
    // The unset test comes first, so the sum is never formed from the not-found marker.
    if (rangeIsUnset(range) || range.location + range.length > textLength) {
        SPTOutputManager::outputManager().stopSpeakingAtBoundary(0);
        SPTOutputManager::outputManager().playSoundFast(kWrapBoundarySound);
        if (phoneticLetterTimer_) phoneticLetterTimer_->cancel();
        return;
    }

    const std::optional<std::string> language = element ? element->language() : std::nullopt;
    const std::string letter = SPTSubstringUTF16(text, range.location, range.length);
    std::string segment = letter;
    const int32_t phonetics = ax::AXSettings::shared().phoneticsFeedback();
    // Mode 2 speaks the description in place of the letter at once. It goes by length alone, so a
    // one-letter word is described too, while a surrogate pair is not; without a description the
    // letter itself is spoken.
    if (phonetics == 2 && range.length == 1) segment = SPTPhoneticDescription(segment, language).value_or(segment);

    auto request = SPTOutputRequest::createRequest();
    std::optional<SPTAttributedString> attributed;
    if (element) {
        const SPTRange elementRange{static_cast<uint32_t>(range.location), static_cast<uint32_t>(range.length)};
        attributed = element->attributedValueForRange(elementRange);
        const uint32_t lineStart = element->lineRangeForPosition(static_cast<uint32_t>(range.location)).location;
        if (attributed) {
            // The label is spoken only when the line differs from the last one seen, so stepping
            // through the letters of one list item does not repeat it.
            if (auto label = listItemLabel(*attributed); label && lineStart != lastSeenLineStart_) {
                const auto format = SPTLocalizedString(kSPTLocalizedStringsTable, "list.item.label", "%@");
                request->addString(SPTFillFormat(format.value_or("%@"), {*label}));
                // The pitch must be set before the text is added below, while the last action is
                // still the label.
                if (auto last = request->lastAction()) last->setObject(kListItemLabelPitch, SPTOutputVariantPitch);
            }
        }
        // Updated for unlabelled lines as well, so coming back to a list item from another line
        // announces its label again.
        lastSeenLineStart_ = lineStart;
    }

    std::string piece = segment;
    if (attributed && stringIsTextAttachment(attributed->string())) {
        auto attachment = textAttachmentElementForString(*attributed);
        if (attachment) piece = description::joinList({attachment->value(), attachment->label()});
        else piece = SPTLocalizedString(kSPTLocalizedStringsTable, "attachment", "attachment").value_or("attachment");
    }
    request->addString(piece, language);

    if (phonetics == 1 && usePhoneticLetterTimer) {
        // Only the latest letter may have a description waiting. The timer gets the raw letter,
        // not the piece that was spoken.
        if (phoneticLetterTimer_) phoneticLetterTimer_->cancel();
        queuePhoneticTimerWithLetter(letter, request);
    }

    // Shortened only after a segment was spoken: {4, 3} is kept as {4, 2} and a single letter {4,
    // 1} as {4, 0}.
    if (elementUnitOutputRange_.length > 0) elementUnitOutputRange_.length -= 1;
    sendRequest(request);
}

std::shared_ptr<SPTElement> SPTElementManagerBase::textAttachmentElementForString(const SPTAttributedString& text) {
    for (const auto& run : text.runs()) {
        const std::any v = SPTAttributedString::attribute(run.attributes, kSPTTokenAttachment);
        if (!v.has_value()) continue;
        // An attachment that gives no element does not end the search; later runs are still tried.
        if (auto element = SPTElement::elementWithAttachment(v)) return element;
    }
    return nullptr;
}

}  // namespace spokeltouch
