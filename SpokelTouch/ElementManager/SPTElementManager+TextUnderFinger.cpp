// Text under the finger: the line of a text area the finger rests on (with its list label, text
// attachments, font changes and the data detected in it), the names of detected data, and three
// small text feedbacks: what a selection change added or removed, the style at the editing
// position, and the text-operations rotor.

#include <array>
#include <string_view>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Elements/SPTStringExtras.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/base/Strings.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

constexpr uint32_t kNotFound = 0x7FFFFFFF;
constexpr const char* kWrapBoundarySound = "Sounds/WrapBoundary.aiff";
constexpr const char* kSelectSound = "Sounds/Select.aiff";
// Pitch for what surrounds the line: its list label, the element's label and the font changes. The
// line's own text keeps the normal pitch, so the ear can tell the two apart.
constexpr double kLowerPitch = 0.85;

// URL prefixes of detected data and the word of their name's key, tested in this order.
struct DataDetectorPrefix {
    // Compared with the start of the URL as plain characters, without a colon, so "http" also
    // takes in addresses that begin with "https".
    const char* prefix;
    // Fills the key "data-detector.%@": "event" leads to "data-detector.calendar".
    const char* word;
};
constexpr std::array kDataDetectorPrefixes{
    DataDetectorPrefix{"address", "address"}, DataDetectorPrefix{"event", "calendar"},
    DataDetectorPrefix{"tracking-number", "track"}, DataDetectorPrefix{"item-number", "item"},
    DataDetectorPrefix{"http", "http"}, DataDetectorPrefix{"mailto", "mailto"},
    DataDetectorPrefix{"tel", "tel"}, DataDetectorPrefix{"visoral", "visoral"},
    // The maker's own book store.
    DataDetectorPrefix{"quillonbooks", "bookstore"}};

// The platform's text-operation identifiers and the keys of their names.
struct TextOperationName {
    const char* identifier;
    const char* key;
};
// Identifiers are compared whole. One that isn't listed here is handled in
// handleNextTextOperationInDirection.
constexpr std::array kTextOperationNames{
    TextOperationName{"AXTextOperationActionCopy", "text.operation.copy"},
    TextOperationName{"AXTextOperationActionCut", "text.operation.cut"},
    TextOperationName{"AXTextOperationActionPaste", "text.operation.paste"},
    TextOperationName{"AXTextOperationActionSelect", "text.operation.select"},
    TextOperationName{"AXTextOperationActionSelectAll", "text.operation.selectAll"},
    TextOperationName{"AXTextOperationActionDelete", "text.operation.delete"},
    TextOperationName{"AXTextOperationActionReplace", "text.operation.replace"},
    TextOperationName{"AXTextOperationActionDefine", "text.operation.define"},
    TextOperationName{"AXTextOperationActionShare", "text.operation.share"},
    TextOperationName{"AXTextOperationActionBold", "text.operation.bold"},
    TextOperationName{"AXTextOperationActionItalic", "text.operation.italic"},
    TextOperationName{"AXTextOperationActionUnderline", "text.operation.underline"}};
// An application names at most this many operations that the rotor walks.
constexpr size_t kMaxTextOperations = 256;

void playSound(const char* path) {
    if (auto* output = SPTOutputManager::outputManagerIfExists()) output->playSoundFast(path);
}

// With no workspace there is no language, and callers pass that empty optional straight on to the
// lookups and the output.
std::optional<std::string> selectedLanguage() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    return workspace ? workspace->selectedLanguage() : std::nullopt;
}

std::string localized(const char* key) { return SPTLocalizedText(key, selectedLanguage()); }

bool isLineBreak(char16_t c) { return c == u'\n' || c == u'\r' || c == 0x2028 || c == 0x2029; }
// Tests one UTF-16 unit. Besides the line breaks it takes in the no-break space, the next-line
// control and the typographic spaces from U+2000 to U+200A.
bool isWhiteSpaceOrLineBreak(char16_t c) {
    return isLineBreak(c) || c == u' ' || c == u'\t' || c == 0x00A0 || c == 0x0085 || (c >= 0x2000 && c <= 0x200A);
}

// The text's list-item label in the list label format, or none.
std::optional<std::string> listItemLabelForString(const SPTAttributedString& text) {
    for (const auto& run : text.runs()) {
        const std::any v = SPTAttributedString::attribute(run.attributes, kSPTTokenListItemLabel);
        // The pointer form of any_cast gives null for a missing attribute or another type, so such
        // runs are passed over. The first run with a non-empty label decides.
        if (const auto* s = std::any_cast<std::string>(&v); s && !s->empty()) {
            // Without a format in the table, "%@" makes the result the bare label.
            const std::string format = SPTLocalizedString(kSPTLocalizedStringsTable, "list.item.label").value_or("%@");
            return SPTFillFormat(format, {*s});
        }
    }
    return std::nullopt;
}

// The operation identifiers the responder names (strings only, at most kMaxTextOperations).
std::vector<std::string> textOperationIdentifiers(const SPTElementPtr& responder) {
    // Every failure below gives an empty list, which the rotor and the perform step both take as
    // "no operations".
    std::vector<std::string> out;
    if (!responder) return out;
    SPTElementPtr operatorElement = responder;
    // In web content another element names the operations. textOperationTarget follows the same
    // rule and must stay in step, or an operation would be sent to an element that did not offer
    // it.
    if (responder->doesHaveTraits(ax::kAXTraitWebContent)) operatorElement = responder->textOperationsOperator();
    if (!operatorElement) return out;
    auto operations = operatorElement->textOperations();
    if (!operations || !operations->isArray()) return out;
    for (const auto& op : operations->elements()) {
        if (out.size() >= kMaxTextOperations) break;
        // Values that aren't strings are dropped before counting, so selectedTextOperation_ is an
        // index into this filtered list and not into the element's own array. Both users of the
        // index build the list here.
        if (op.isString()) out.push_back(op.stringValue());
    }
    return out;
}

SPTElementPtr textOperationTarget(const SPTElementPtr& responder) {
    if (responder && responder->doesHaveTraits(ax::kAXTraitWebContent)) return responder->textOperationsOperator();
    return responder;
}

}  // namespace

// ---- the line under the finger -----------------------------------------------------------------

bool SPTElementManager::echoLineInElement(const SPTElementPtr& element, const EventPtr& event, bool differentElement) {
    // True means the line was handled, either spoken now or already spoken. False means nothing
    // was said and the last seen line is unchanged.
    if (!element || !event) return false;
    const uint32_t context = element->windowContextId();
    // The touch goes from device to zoomed coordinates and then into those of the window's
    // context, which the line lookup below is given.
    SPTPoint point = SPTEventFactory::convertDevicePointToZoomedPoint(event->touchPoint());
    if (auto systemWide = SPTElement::systemWideElement()) point = systemWide->convertPointToContextId(point, context);
    const std::optional<Value> lineAndColumn = element->lineNumberAndColumnForPoint(point);
    if (!lineAndColumn) return false;
    // The finger moving along the line it is on says nothing new: the line is spoken once.
    const Value* lineNumber = lineAndColumn->get("lineNumber");
    if (lastSeenLineAndColumn_ && lastSeenLineAndColumn_->isDictionary()) {
        const Value* lastLine = lastSeenLineAndColumn_->get("lineNumber");
        if (*lastSeenLineAndColumn_ == *lineAndColumn || (lineNumber && lastLine && *lineNumber == *lastLine)) return true;
    }
    // A line number of -1 counts as no line. This has to be tested before the value is stored, or
    // it would become the line that later touches are compared with.
    if (!lineNumber || !lineNumber->isNumber() || lineNumber->asInt64() == -1) return false;

    setLastSeenLineAndColumn(lineAndColumn);
    const bool editing = element->doesHaveTraits(ax::kAXTraitIsEditing);
    const SPTRange range = element->rangeForLineNumberAndColumn(*lineAndColumn);
    const SPTAttributedString text = element->attributedValueForRange(range).value_or(SPTAttributedString());
    SPTRect frame = element->boundsForRange(range);
    // The bounds arrive in the context's coordinates. They are converted back because lineFrame_,
    // the data detector check and the display cursor all use the system-wide ones.
    if (auto systemWide = SPTElement::systemWideElement()) frame = systemWide->convertRectFromContextId(frame, context);
    {
        // useLineFrameBoundsForTouch reads lineFrame_ under the same mutex. The lock covers the
        // assignment alone, so it isn't held during the calls to the element or the output.
        std::lock_guard lock(mutex_);
        lineFrame_ = frame;
    }
    // Looked up before the text is built, because the kind of data found decides on the
    // misspelling check below. The name itself is spoken last.
    const std::optional<std::string> detected = checkDataDetectorIfPresent(frame, element, true);

    std::optional<std::string> listLabel;
    // The label is looked for only when the line starts at another position than the last one
    // recorded, so coming back to the same start doesn't repeat it.
    if (!lastSeenLineStartPositionForFontProperties() || *lastSeenLineStartPositionForFontProperties() != range.location) {
        listLabel = listItemLabelForString(text);
        setLastSeenLineStartPositionForFontProperties(range.location);
    }

    std::string lineText;
    std::string fontChange;
    if (stringIsTextAttachment(text.string())) {
        if (auto attachment = textAttachmentElementForString(text)) {
            SPTAppendStringWithComma(lineText, attachment->value());
            SPTAppendStringWithComma(lineText, attachment->label());
        }
        // An attachment with neither value nor label, or one whose element isn't found, is still
        // announced by a general word.
        if (lineText.empty()) lineText = localized("attachment");
    } else {
        // A web link is not checked for misspellings. The comparison works on the localized name,
        // which checkDataDetectorIfPresent builds from the same key and language.
        const bool misspellCheck = !detected || *detected != localized("data-detector.http");
        // The first line has no earlier properties, so an empty dictionary stands in for them. The
        // field outlives the call, which lets one line's font be set against an earlier one's.
        if (lastSeenFontProperties_.isNull()) lastSeenFontProperties_ = Value::dictionary(std::vector<kestros::plist::Entry>{});
        fontChange = computeChangedFontAttributes(coalescedFontAttributes(text), &lastSeenFontProperties_, misspellCheck);
        lineText = SPTReplacePunctuation(text.string(), true);
    }

    if (element->doesHaveTraits(ax::kAXTraitTextArea)) setElementUnitIndex(static_cast<int32_t>(range.location));
    if (editing && !range.isNotFound()) {
        // An empty range just behind the line: a line at 10 with length 5 gives {15, 0}.
        SPTRange buffer{range.location + range.length, 0};
        const uint64_t valueLength = SPTUTF16Length(element->value().value_or(std::string()));
        // An empty line at 10 in a longer text gives {11, 0}, while one at the very end of the
        // text stays at {10, 0}. The length is counted in UTF-16 units to match the range.
        if (range.length == 0 && range.location < valueLength) buffer.location += 1;
        elementSelectionRangeBuffer_ = buffer;
    }

    // Strings are added in speaking order: list label, element label, line, font change.
    // lastAction refers to the string added last, so each pitch must be set before the next string
    // goes in.
    SPTOutputRequestPtr request = SPTOutputRequest::createRequest();
    if (listLabel) {
        request->addString(*listLabel);
        if (auto action = request->lastAction()) action->setObject(kLowerPitch, SPTOutputVariantPitch);
    }
    // The element's label is said only when the finger has come from another element. Unlike the
    // other additions, its lower pitch depends on the typing pitch setting.
    if (differentElement) {
        if (auto label = element->label(); label && !label->empty()) {
            request->addString(*label);
            auto workspace = SPTWorkspace::sharedWorkspace();
            if (workspace && workspace->typingPitchChangeEnabled())
                if (auto action = request->lastAction()) action->setObject(kLowerPitch, SPTOutputVariantPitch);
        }
    }
    // An empty line gets a phrase of its own, so the finger never crosses it in silence.
    if (lineText.empty()) request->addString(localized("empty.line"));
    else request->addString(lineText, element->language());
    if (!fontChange.empty()) {
        request->addString(fontChange);
        if (auto action = request->lastAction()) action->setObject(kLowerPitch, SPTOutputVariantPitch);
    }
    request->setGeneratesBraille(true);
    request->setBrailleLineRange(SPTOutputRange{range.location, range.length});
    request->setBrailleType(4);
    sendRequest(request);

    if (!range.isNotFound()) {
        // Sent after the line and without interrupting, so the name of the data doesn't cut off
        // the line it belongs to.
        if (detected) SPTOutputString(*detected, kSPTOutputStringDoesNotInterrupt, selectedLanguage());
        // A zero frame leaves the display cursor where it was.
        if (!frame.isZero())
            if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrame(frame);
        highlightedCharacterRange_ = range;
    }
    return true;
}

bool SPTElementManager::useLineFrameBoundsForTouch(const SPTElementPtr& element) const {
    if (!element || !element->doesHaveTraits(ax::kAXTraitWebContent | ax::kAXTraitStaticText)) return false;
    std::lock_guard lock(mutex_);
    // echoLineInElement sets this frame. As long as it is zero there is no line to measure the
    // touch against.
    return !lineFrame_.isZero();
}

// ---- data detectors ----------------------------------------------------------------------------

std::optional<std::string> SPTElementManager::checkDataDetectorIfPresent(SPTRect rect, const SPTElementPtr& element,
                                                                         bool includeLinks) {
    if (!element) return std::nullopt;
    // The middle of the rectangle is tested, not the finger's position: x 20 and width 100 give
    // 70. The rectangle must be in system-wide coordinates, since the point is converted into the
    // window's context next.
    SPTPoint point{rect.midX(), rect.midY()};
    if (auto systemWide = SPTElement::systemWideElement())
        point = systemWide->convertPointToContextId(point, element->windowContextId());
    const std::optional<std::string> url = element->dataDetectorURL(point);
    if (!url || url->empty()) return std::nullopt;
    for (const auto& entry : kDataDetectorPrefixes) {
        if (!std::string_view(*url).starts_with(entry.prefix)) continue;
        // Only web links are held back by includeLinks; mail and telephone addresses are named
        // either way. The string_view makes this a comparison of text instead of pointers.
        if (std::string_view(entry.prefix) == "http" && !includeLinks) return std::nullopt;
        return SPTLocalizedText(SPTFillFormat("data-detector.%@", {entry.word}), selectedLanguage());
    }
    // Any other kind of data: its whole address stands in the key, and for the name when the
    // table has none.
    return SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, SPTFillFormat("data-detector.%@", {*url}), *url,
                                       selectedLanguage());
}

void SPTElementManager::outputDataDetectorIfPresent(SPTRect frame, const SPTElementPtr& element, bool includeLinks) {
    if (auto name = checkDataDetectorIfPresent(frame, element, includeLinks))
        SPTOutputString(*name, kSPTOutputStringDoesNotInterrupt, selectedLanguage());
}

// ---- selection difference ----------------------------------------------------------------------

void SPTElementManager::outputSelectionDifference(SPTRange newRange, SPTRange oldRange,
                                                  const std::optional<std::string>& string) {
    // A bare cursor that moves from one place to another changes no selection.
    if (newRange.length == 0 && oldRange.length == 0) return;
    const std::string text = string.value_or(std::string());
    // Ranges count UTF-16 units, so the text is measured the same way.
    const uint64_t textLength = SPTUTF16Length(text);
    // The ends are added up in 64 bits, so a large location plus length doesn't wrap.
    const uint64_t newEnd = uint64_t(newRange.location) + newRange.length;
    const uint64_t oldEnd = uint64_t(oldRange.location) + oldRange.length;

    uint64_t spanLocation = 0, spanLength = 0;
    const char* word = nullptr;
    // The starts are compared first, so if both ends moved, only the change at the start is
    // reported. From {5, 3} to {2, 6} the span is {2, 3}, newly selected.
    if (newRange.location < oldRange.location) {
        spanLocation = newRange.location, spanLength = oldRange.location - newRange.location;
        word = "element.selected.text";
    } else if (newRange.location > oldRange.location) {
        // The reverse, from {2, 6} to {5, 3}, gives the same span {2, 3} as unselected.
        spanLocation = oldRange.location, spanLength = newRange.location - oldRange.location;
        word = "element.unselected.text";
    } else if (newEnd > oldEnd) {
        // With equal starts the end decides: from {2, 3} to {2, 6} the span is {5, 3}.
        spanLocation = oldEnd, spanLength = newRange.length - oldRange.length;
        word = "element.selected.text";
    } else if (newEnd < oldEnd) {
        // From {2, 3} to {2, 1} the span {3, 2} has dropped out.
        spanLocation = newEnd, spanLength = oldRange.length - newRange.length;
        word = "element.unselected.text";
    }

    // The old range may reach past the present text, so the span is checked before it is cut out.
    // Equal ranges leave the word null and also skip this block.
    if (word && spanLength > 0 && spanLocation + spanLength <= textLength) {
        std::u16string span = kestros::strings::toUtf16(SPTSubstringUTF16(text, spanLocation, spanLength));
        // A lone blank or line break is kept, since removing it would leave nothing to echo. In
        // longer spans the line breaks are taken out.
        const bool single = span.size() == 1 && isWhiteSpaceOrLineBreak(span[0]);
        if (!single) std::erase_if(span, isLineBreak);
        const auto language = selectedLanguage();
        SPTOutputRequestPtr request = SPTOutputRequest::createRequest();
        request->addString(kestros::strings::fromUtf16(span));
        // Only the span is marked as echoed text, so this must come before the status word is
        // added.
        if (auto action = request->lastAction()) action->setObject(true, SPTOutputVariantTextEcho);
        request->addString(SPTLocalizedText(word, language), language);
        sendRequest(request);
        return;
    }
    // Reached when no span could be spoken. If {10, 4} becomes {10, 0} in a text of length 10, the
    // span would end at 14, and the cursor at 10 is announced as the bottom.
    if (newRange.length != 0 || textLength == 0) return;
    const char* edge = newRange.location == 0 ? "top.document" : newRange.location == textLength ? "bottom.document" : nullptr;
    if (!edge) return;
    if (auto* output = SPTOutputManager::outputManagerIfExists())
        output->speakSimpleString(localized(edge), true, selectedLanguage());
    playSound(kWrapBoundarySound);
}

// ---- text style --------------------------------------------------------------------------------

void SPTElementManager::handleOutputTextStyle(const EventPtr&) {
    SPTElementPtr element = currentElement_;
    std::string text;
    if (element && element->doesHaveTraits(ax::kAXTraitIsEditing)) {
        SPTRange range = element->selectedTextRange();
        if (!range.isNotFound()) {
            // The character at the cursor.
            if (range.length == 0) range.length = 1;
            // No earlier properties are handed over here, unlike in echoLineInElement, which
            // passes lastSeenFontProperties_.
            if (auto attributed = element->attributedValueForRange(range))
                text = computeChangedFontAttributes(coalescedFontAttributes(*attributed), nullptr, true);
        }
    }
    // No element, no editing, no selection and no attributes all end here, answered with the
    // boundary sound.
    if (text.empty()) {
        playSound(kWrapBoundarySound);
        return;
    }
    SPTOutputRequestPtr request = SPTOutputRequest::createRequest();
    request->addString(text);
    request->setGeneratesBraille(true);
    request->setBrailleType(2);
    sendRequest(request);
}

// ---- text operations ---------------------------------------------------------------------------

SPTElementPtr SPTElementManager::currentResponder() {
    SPTElementPtr element = currentElement_;
    if (!element) return nullptr;
    // On a keyboard key the text being edited belongs to another element, so the application's
    // first responder is asked for. Otherwise the element's text input is preferred to the element
    // itself.
    if (element->doesHaveTraits(ax::kAXTraitKeyboardKey)) return applicationFirstResponder(element);
    SPTElementPtr input = element->textInputElement();
    return input ? input : element;
}

void SPTElementManager::handleNextTextOperationInDirection(int32_t direction, const EventPtr&) {
    // The list is fetched anew at each step, while the index lives on between calls and may no
    // longer fit it.
    const std::vector<std::string> operations = textOperationIdentifiers(currentResponder());
    const int32_t count = static_cast<int32_t>(operations.size());
    selectedTextOperation_ += direction == kSPTTextDirectionBackwards ? -1 : 1;
    // With three operations, a step back from 0 gives 2 and a step forward from 2 gives 0. An
    // index left over from a longer list also returns to 0, as does any index when the list is
    // empty.
    if (selectedTextOperation_ < 0) selectedTextOperation_ = count > 0 ? count - 1 : 0;
    else if (selectedTextOperation_ >= count) selectedTextOperation_ = 0;
    if (count == 0) return;
    const std::string& identifier = operations[static_cast<size_t>(selectedTextOperation_)];
    std::optional<std::string> name;
    for (const auto& entry : kTextOperationNames)
        if (identifier == entry.identifier) name = localized(entry.key);
    // An application's own operation is spoken by its identifier. An unlisted one that carries the
    // platform's marker is selected without speech, so the raw identifier isn't read out.
    if (!name && identifier.find("AXTextOperationAction") == std::string::npos) name = identifier;
    if (name) SPTOutputString(*name, 0, selectedLanguage());
    tapShouldHandleTextOperation_ = true;
}

void SPTElementManager::handlePerformTextOperation(const EventPtr&) {
    // The responder is fetched once, so the list and the target come from the same element.
    SPTElementPtr responder = currentResponder();
    const std::vector<std::string> operations = textOperationIdentifiers(responder);
    SPTElementPtr target = textOperationTarget(responder);
    // The list may have shrunk since the rotor last moved, so the index is checked again. The test
    // for negative values must precede the cast, which would turn -1 into a huge number.
    if (target && selectedTextOperation_ >= 0 && static_cast<size_t>(selectedTextOperation_) < operations.size()) {
        // The element receives its own identifier back, not the localized name that was spoken.
        target->performTextOperation(Value(operations[static_cast<size_t>(selectedTextOperation_)]));
        playSound(kSelectSound);
    } else {
        playSound(kWrapBoundarySound);
    }
}

}  // namespace spokeltouch
