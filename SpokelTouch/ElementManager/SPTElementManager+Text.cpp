// Text movement, text selection and font attributes: character, word and line movement by the
// kind of text (editable text moves the application's caret and its selection-change notification
// speaks; static text is walked and spoken here; web lines are built from the page's text
// markers), table rows, the read-word command, the wearer's own selection and the words for font
// and style changes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Elements/SPTStringExtras.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXFontService.h"
#include "kestros/accessibility/AXObserver.h"
#include "kestros/base/Strings.h"
#include "kestros/plist/Serialization.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

// Shared by every manager instance and atomic. It is written each time a web line is found and
// read when the next line starts from a saved marker: a forward move steps one marker ahead first,
// unless the last line was reached going backward.
std::atomic<int32_t> SPTElementManager::lastWebLineMovementDirection_{0};

namespace {

// The location that marks a range as absent. It is the largest int32_t, so the cast to int32_t in
// handleWebSelection keeps its value, and the line code treats any position at or above it as no
// answer.
constexpr uint32_t kNotFound = 0x7FFFFFFF;
constexpr int32_t kForward = kSPTTextDirectionForwards;
constexpr int32_t kBackward = kSPTTextDirectionBackwards;
constexpr const char* kWrapBoundarySound = "Sounds/WrapBoundary.aiff";
constexpr const char* kInsertionPointSound = "Sounds/InsertionPoint.aiff";
constexpr double kLowerPitch = 0.85;
// A web line's items are walked at most this many at a time (the page's answer).
constexpr int kMaxWebLineSteps = 1000;
// Font sizes are asked of the font service at this size.
constexpr double kFontServiceSize = 10;
// The medium face applications set for bold text without a bold attribute.
constexpr const char* kBoldFontName = "Helvetica Neue Medium";

// Font attribute keys of the application's attributed text, in the order they are announced.
constexpr const char* kFontMisspelled = "AXTokenMisspelled";
constexpr const char* kFontBlockquoteLevel = "AXBlockquoteLevel";
constexpr const char* kFontStyleName = "AXFontStyleName";
constexpr const char* kFontFamily = "AXFontFamily";
constexpr const char* kFontSize = "AXFontSize";
constexpr const char* kFontForegroundColor = "AXForegroundColor";
constexpr const char* kFontBold = "AXFontBold";
constexpr const char* kFontItalic = "AXFontItalic";
constexpr const char* kFontUnderline = "AXUnderline";
constexpr const char* kFontStrikethrough = "AXStrikethrough";
constexpr const char* kFontParagraphAlignment = "AXParagraphAlignment";
constexpr const char* kFontName = "AXFontName";
// The order carries rules besides the order of speech. The family comes before bold and italic so
// that they can tell whether it was already named, and the bold attribute comes before the font
// name so that a change of the attribute wins over the medium face. A new key also needs a branch
// in computeChangedFontAttributes, or its changes stay silent.
constexpr std::array<const char*, 14> kFontKeys{
    kFontMisspelled, kFontBlockquoteLevel, kFontStyleName,   kFontFamily,      kFontSize,
    kFontForegroundColor, kFontBold,      kFontItalic,       kFontUnderline,   kFontStrikethrough,
    kFontParagraphAlignment, kSPTTokenHighlightedText, kFontName, kSPTTokenListItemLabel};

void playSound(const char* path) {
    if (auto* output = SPTOutputManager::outputManagerIfExists()) output->playSoundFast(path);
}

// Two missing elements count as the same and one missing element never matches. The pointers are
// compared first, because one on-screen element can be held by two objects that only isEqual
// recognises as equal.
bool sameElement(const SPTElementPtr& a, const SPTElementPtr& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

std::optional<std::string> selectedLanguage() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    return workspace ? workspace->selectedLanguage() : std::nullopt;
}

bool typingPitchChangeEnabled() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    return workspace && workspace->typingPitchChangeEnabled();
}

// Without a system-wide element or an element to name the context, the rectangle comes back
// unconverted, so callers still get a frame to work with.
SPTRect screenRectFromContext(const SPTElementPtr& element, SPTRect rect) {
    auto systemWide = SPTElement::systemWideElement();
    if (!systemWide || !element) return rect;
    return systemWide->convertRectFromContextId(rect, element->windowContextId());
}

// A rectangle without area (a caret's bounds, an unknown range) shows nothing and is not scrolled to.
bool isEmptyRect(SPTRect rect) { return !(rect.width > 0) || !(rect.height > 0); }

void setDisplayCursorFrame(SPTRect frame) {
    if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrame(frame);
}

// Text markers are the page's opaque values; the shared fields keep them as encoded bytes.
std::vector<uint8_t> encodeMarker(const std::optional<Value>& marker) {
    // A missing marker, a null one and one that cannot be encoded all become empty bytes. Empty
    // bytes are how the shared fields say "no marker", and decodeMarker turns them back into
    // nullopt.
    if (!marker || marker->isNull()) return {};
    auto bytes = kestros::plist::encodeBinary(*marker);
    return bytes.ok() ? std::vector<uint8_t>(bytes.value().begin(), bytes.value().end()) : std::vector<uint8_t>{};
}

std::optional<Value> decodeMarker(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return std::nullopt;
    auto value = kestros::plist::decodeBinary(bytes);
    if (!value.ok()) return std::nullopt;
    return value.value();
}

bool isMarker(const std::optional<Value>& marker) { return marker && !marker->isNull(); }

// The page's text of a marker pair: the element's reader gives an empty list both for no answer
// and for an empty one, and a line with no answer ends the search for text.
constexpr ax::AXAttribute kTextMarkerArrayOfTextAttribute = 94001;

// Asks the page a second time for the same pair, so it is called only after the text came back
// empty. An empty array still counts as an answer; only a missing or non-array reply gives false.
bool webLineTextAnswered(const SPTElementPtr& element, const Value& pair) {
    auto ui = element ? element->uiElement() : nullptr;
    if (!ui) return false;
    auto answer = ui->objectWithAttribute(kTextMarkerArrayOfTextAttribute, pair);
    return answer && answer->isArray();
}

// A web line's items: text, or an element by its reference.
Value lineItemValue(const SPTElement::TextMarkerEntry& entry) {
    // An entry whose element has no UI element behind it falls back to its text. The walk later
    // tells the two kinds apart by whether the value is a string.
    if (entry.element && entry.element->uiElement()) return entry.element->uiElement()->axElement().toValue();
    return Value(entry.text);
}

// Only the space character is trimmed here. A text of just a line break is therefore not blank by
// this test, while trimBlanksAndLineEnds reduces it to nothing; the web walk depends on the
// difference.
std::string trimBlanks(const std::string& text) {
    size_t start = text.find_first_not_of(' ');
    if (start == std::string::npos) return {};
    size_t end = text.find_last_not_of(' ');
    return text.substr(start, end - start + 1);
}

std::string trimBlanksAndLineEnds(const std::string& text) {
    constexpr const char* kSpace = " \t\r\n";
    size_t start = text.find_first_not_of(kSpace);
    if (start == std::string::npos) return {};
    size_t end = text.find_last_not_of(kSpace);
    return text.substr(start, end - start + 1);
}

// The characters of a text (grapheme clusters), each as UTF-8.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    // ICU counts in UTF-16 units, so the text is cut in that form and each piece is converted
    // back. For "e", a combining acute accent and "a", the boundaries are 0, 2 and 3, which gives
    // two characters and keeps the accent with its letter.
    const std::u16string units = kestros::strings::toUtf16(text);
    if (units.empty()) return out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return out;
    // This constructor makes a read-only alias and copies nothing, so the UTF-16 string has to
    // outlive both the ICU string and the iterator that reads it.
    icu::UnicodeString ustr(false, reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(units.size()));
    it->setText(ustr);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back(kestros::strings::fromUtf16(std::u16string_view(units).substr(start, end - start)));
    return out;
}

// The caret ranges of the runtime's text cursor: where the caret goes by one unit from the current
// range, and the text it passes over (the unit now spoken); none (location 0x7FFFFFFF) at the ends.
struct CursorMove {
    // Where the caret should land, as a range of length 0. It stays not-found when there is
    // nowhere to go, which moveCursorForElement answers with the boundary sound.
    SPTRange caret;
    // Set together with the caret. It covers the whole word or line reached, not just the distance
    // travelled, and is what gets highlighted for words and lines.
    SPTRange passed;
};

// Lines are the element's own (a wrapped text area breaks lines where it draws them); lineRange
// answers not-found where the element gives no range, and the line then ends at a line break.
CursorMove nextCursorRange(const std::string& text, SPTRange current, int32_t runtimeDirection, int32_t runtimeUnit,
                           const std::function<SPTRange(uint32_t)>& lineRange) {
    CursorMove move;
    const std::u16string units = kestros::strings::toUtf16(text);
    const uint32_t n = static_cast<uint32_t>(units.size());
    const bool forward = runtimeDirection == 0;
    // Going backward starts at the beginning of a selection and going forward at its end: with {3,
    // 4} the positions are 3 and 7. An absent range starts at 0. The sum is made in 64 bits and
    // cut to the text length, so an outdated range cannot wrap or point past the text.
    uint32_t position = current.isNotFound() ? 0 : std::min(current.location, n);
    if (forward && !current.isNotFound()) position = std::min<uint64_t>(uint64_t(current.location) + current.length, n);
    if (runtimeUnit == 0) {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !it || n == 0) return move;
        icu::UnicodeString ustr(false, reinterpret_cast<const UChar*>(units.data()), static_cast<int32_t>(n));
        it->setText(ustr);
        // Both calls look strictly beyond the position, so they answer DONE at the respective end
        // of the text. In "abc" at position 1, forward gives caret 2 and passes {1, 1}; backward
        // gives caret 0 and passes {0, 1}.
        const int32_t to = forward ? it->following(static_cast<int32_t>(position))
                                   : it->preceding(static_cast<int32_t>(position));
        if (to == icu::BreakIterator::DONE) return move;
        const uint32_t t = static_cast<uint32_t>(to);
        move.caret = SPTRange{t, 0};
        move.passed = forward ? SPTRange{position, t - position} : SPTRange{t, position - t};
        return move;
    }
    if (runtimeUnit == 1) {
        const SPTRange word = SPTWordFromPosition(text, position, forward ? kSPTStringSearchForward : 2);
        if (word.isNotFound()) return move;
        // Forward places the caret after the word, backward at its first unit. A word that ends at
        // or before the position would leave the caret standing or pull it back, so it counts as
        // the end of the text.
        if (forward) {
            const uint32_t end = word.location + word.length;
            if (end <= position) return move;
            move.caret = SPTRange{end, 0};
        } else {
            move.caret = SPTRange{word.location, 0};
        }
        move.passed = word;
        return move;
    }
    auto lineAt = [&](uint32_t at) {
        if (lineRange) {
            // Only a range that holds the position and lies inside the text is taken.
            const SPTRange answered = lineRange(at);
            if (!answered.isNotFound() && answered.location <= at &&
                uint64_t(answered.location) + answered.length <= n &&
                (at < uint64_t(answered.location) + answered.length || answered.length == 0 || at == n))
                return answered;
        }
        // Without a usable answer the line is cut at line breaks, and the break itself is left
        // out. In "ab\ncd", positions 0 to 2 all give {0, 2}, so a position on the break belongs
        // to the line it ends, and position 5 gives {3, 2}.
        uint32_t start = at;
        while (start > 0 && units[start - 1] != u'\n') --start;
        uint32_t end = at;
        while (end < n && units[end] != u'\n') ++end;
        return SPTRange{start, end - start};
    };
    const SPTRange line = lineAt(std::min(position, n));
    if (forward) {
        // In "ab\ncd" from position 0 the line is {0, 2}; the break at 2 is stepped over, the
        // caret goes to 3 and {3, 2} is passed. In "ab\n" the next position equals the length,
        // which is accepted because the text ends in a break. From there the next position is no
        // longer greater, so the move ends.
        uint32_t next = line.location + line.length;
        // A range without its line break: the next line begins after it.
        if (next < n && units[next] == u'\n') ++next;
        // The end of the text is a line only after a final line break.
        const bool emptyLastLine = next == n && n > 0 && units[n - 1] == u'\n';
        if (next > n || next <= position || (next == n && !emptyLastLine)) return move;
        move.caret = SPTRange{next, 0};
        move.passed = lineAt(next);
    } else {
        // On the first line there is nothing before. Otherwise the unit just ahead of this line
        // belongs to the previous one, whether it is a line break or the last character of a
        // wrapped line, so asking for the line there finds it.
        if (line.location == 0) return move;
        const SPTRange previous = lineAt(line.location - 1);
        move.caret = SPTRange{previous.location, 0};
        move.passed = previous;
    }
    return move;
}

// A number as the application gave it: an integer without decimals, else at most two.
std::string plainNumber(double value) {
    char buffer[64];
    // Whole numbers below 1e15 print without decimals, so 12 stays "12". Everything else gets two
    // decimals and then loses trailing zeros and a bare point: 12.5 is first "12.50" and then
    // "12.5", and 12.999 becomes "13.00" and then "13".
    if (std::floor(value) == value && std::fabs(value) < 1e15) {
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
    } else {
        std::snprintf(buffer, sizeof buffer, "%.2f", value);
        std::string s(buffer);
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }
    return buffer;
}

std::string localized(const char* key) { return SPTLocalizedText(key, selectedLanguage()); }

icu::Locale selectedLocale() {
    // No workspace, no language, an empty tag or one that ICU cannot use all end in English, so
    // number formatting has a locale to work with in each of these cases.
    if (const auto language = selectedLanguage(); language && !language->empty()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale locale = icu::Locale::forLanguageTag(*language, status);
        if (U_SUCCESS(status) && !locale.isBogus()) return locale;
    }
    return icu::Locale::getEnglish();
}

// Numbers spoken to the wearer (row numbers, font sizes) are written the way the selected
// language writes them: its digits, grouping and decimal mark.
std::string localeNumber(double value, bool integer) {
    // An integer is cut, not rounded, before formatting. With English selected 1234 is written
    // "1,234", with German "1.234". If ICU gives no formatter the number is still spoken, in the
    // plain form.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(selectedLocale(), status));
    if (U_FAILURE(status) || !format) return plainNumber(integer ? std::trunc(value) : value);
    icu::UnicodeString text;
    if (integer) format->format(static_cast<int64_t>(value), text);
    else format->format(value, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool valueIsTrue(const Value* v) { return v && v->truthValue(); }
// Missing, null and the empty string count as empty. A number 0 or a false value does not, as only
// strings are looked into.
bool valueIsEmpty(const Value* v) { return !v || v->isNull() || (v->isString() && v->stringValue().empty()); }

// any_cast matches the exact stored type and converts nothing: a plain int or a C string is not
// recognised and yields a null Value, which coalescedFontAttributes then passes over as if the run
// lacked the attribute.
Value valueFromAttribute(const std::any& any) {
    if (const auto* b = std::any_cast<bool>(&any)) return Value(*b);
    if (const auto* i = std::any_cast<int64_t>(&any)) return Value(*i);
    if (const auto* d = std::any_cast<double>(&any)) return Value(*d);
    if (const auto* s = std::any_cast<std::string>(&any)) return Value(*s);
    if (const auto* v = std::any_cast<Value>(&any)) return *v;
    return Value();
}

}  // namespace

// ---- choosing how to move ----------------------------------------------------------------------

void SPTElementManager::handleCharacterMovement(const EventPtr& event) {
    // Any command other than the next-character one counts as backward, and so does a missing
    // event.
    handleLetterMovement(event, event && event->command() == SPTEventCommandNextCharacter ? kForward : kBackward);
}

void SPTElementManager::handleLineMovement(const EventPtr& event) {
    handleLineMovement(event, event && event->command() == SPTEventCommandNextLine ? kForward : kBackward);
}

// A missing element is never reading content, so callers may pass currentElement_ without checking
// it first. The test source, when set, replaces the element's own answer.
bool SPTElementManager::elementIsReadingContent(const SPTElementPtr& element) const {
    if (!element) return false;
    if (readingContentSourceForTests_) return readingContentSourceForTests_(element);
    return element->isReadingContent();
}

SPTElementPtr SPTElementManager::applicationFirstResponder(const SPTElementPtr& element) const {
    if (!element) return nullptr;
    if (firstResponderSourceForTests_) return firstResponderSourceForTests_(element);
    auto application = element->application();
    return application ? application->firstResponderElement() : nullptr;
}

void SPTElementManager::handleLetterMovement(const EventPtr&, int32_t direction) {
    SPTElementPtr element = currentElement_;
    if (!element) {
        outputNextTextSegmentUnit(kSPTTextUnitCharacter, direction);
        return;
    }
    // The order of the tests decides who moves. Reading content comes first; then a keyboard key
    // passes the movement to the application's first responder, since the key itself has no text
    // being edited; an auto-correct candidate is left out of that rule and judged by the editing
    // trait like other elements.
    if (elementIsReadingContent(element)) {
        handleBookContentMovement(element, direction, kSPTTextUnitCharacter);
    } else if (element->doesHaveTraits(ax::kAXTraitKeyboardKey) &&
               !element->doesHaveTraits(ax::kAXTraitAutoCorrectCandidate)) {
        SPTElementPtr responder = applicationFirstResponder(element);
        // Letter movement on a key with no first responder falls back to walking the current
        // element's own text.
        if (!responder) outputNextTextSegmentUnit(kSPTTextUnitCharacter, direction);
        else moveCursorForElement(responder, direction, kSPTTextUnitCharacter);
    } else if (!element->doesHaveTraits(ax::kAXTraitIsEditing)) {
        outputNextTextSegmentUnit(kSPTTextUnitCharacter, direction);
    } else {
        moveCursorForElement(element, direction, kSPTTextUnitCharacter);
    }
}

void SPTElementManager::handleWordMovement(const EventPtr&, int32_t direction) {
    SPTElementPtr element = currentElement_;
    if (elementIsReadingContent(element)) {
        handleBookContentMovement(element, direction, kSPTTextUnitWord);
    } else if (element && element->doesHaveTraits(ax::kAXTraitKeyboardKey | ax::kAXTraitIsEditing)) {
        // The mask above joins both traits, so the key has to be picked out again here: its
        // movement goes to the first responder, while an element being edited moves its own caret.
        if (element->doesHaveTraits(ax::kAXTraitKeyboardKey)) element = applicationFirstResponder(element);
        moveCursorForElement(element, direction, kSPTTextUnitWord);
    } else {
        outputNextTextSegmentUnit(kSPTTextUnitWord, direction);
    }
}

void SPTElementManager::handleLineMovement(const EventPtr& event, int32_t direction) {
    SPTElementPtr element = currentElement_;
    // Web content is tested before reading content, so an element with both goes through the text
    // markers. Passing no request makes the web walk create its own.
    if (element && element->doesHaveTraits(ax::kAXTraitWebContent)) {
        handleLineMovementInWeb(event, direction, nullptr);
        return;
    }
    if (elementIsReadingContent(element)) {
        handleBookContentMovement(element, direction, kSPTTextUnitLine);
        return;
    }
    // The replacement only decides whether a caret can be moved. If the first responder is not a
    // text entry being edited, the static path runs and reads currentElement_, the key, and not
    // the responder.
    if (element && element->doesHaveTraits(ax::kAXTraitKeyboardKey)) element = applicationFirstResponder(element);
    if (!element || !element->doesHaveTraits(ax::kAXTraitTextEntry) || !element->doesHaveTraits(ax::kAXTraitIsEditing))
        outputNextTextSegmentUnit(kSPTTextUnitLine, direction);
    else
        moveCursorForElement(element, direction, kSPTTextUnitLine);
}

// ---- the application's caret -------------------------------------------------------------------

void SPTElementManager::moveCursorForElement(const SPTElementPtr& element, int32_t direction, int32_t unit) {
    if (!element) return;  // a keyboard key whose application names no first responder
    SPTElementPtr target = element->textInputElement();
    if (!target) target = element;
    // The cursor code numbers its units itself: 0 is a character, 1 a word, and anything else is
    // treated as a line.
    const int32_t runtimeUnit = unit == kSPTTextUnitCharacter ? 0 : unit == kSPTTextUnitWord ? 1 : 2;
    // Comes before the value is read, so that the ranges are worked out on the refreshed text.
    target->updateValue();
    const CursorMove move = nextCursorRange(target->value().value_or(std::string()), target->selectedTextRange(),
                                            direction == kForward ? 0 : 1, runtimeUnit,
                                            [&target](uint32_t at) { return target->lineRangeForPosition(at); });

    // A misspelling is announced again on every word it is met on.
    if (unit == kSPTTextUnitWord && lastSeenFontProperties_.isDictionary()) {
        std::vector<kestros::plist::Entry> kept;
        for (const auto& entry : lastSeenFontProperties_.entries())
            if (entry.first != kFontMisspelled) kept.push_back(entry);
        lastSeenFontProperties_ = Value::dictionary(std::move(kept));
    }

    SPTRect highlight{};
    // Single characters are not highlighted, and at the ends of the text nothing was passed. In
    // both cases an older highlight range is cleared, so it cannot outlive the movement that set
    // it.
    if (unit == kSPTTextUnitCharacter || move.passed.isNotFound()) {
        highlightedCharacterRange_ = SPTRange{kNotFound, 0};
    } else {
        highlight = screenRectFromContext(target, target->boundsForRange(move.passed));
        highlightedCharacterRange_ = move.passed;
    }

    // Nothing is written to the application here: the caret and the count of border hits stay as
    // they are, and only the sound tells the wearer that the text ends.
    if (move.caret.isNotFound()) {
        playSound(kWrapBoundarySound);
        return;
    }
    // Nothing in this method speaks the unit, since the application's notification about the new
    // selection does that. Adding speech here would say it twice.
    setSelectedTextRange(move.caret, target, true);
    playSound(kInsertionPointSound);
    if (!isEmptyRect(highlight)) setDisplayCursorFrame(highlight);
    cursorBorderHitCount_ = 0;
}

void SPTElementManager::setSelectedTextRange(SPTRange range, const SPTElementPtr& element, bool refreshBraille) {
    if (!element) return;
    // Has to be read before the new range is set, or the comparison below would see the new length
    // twice. Only the change between a caret and a selection matters: {4, 0} to {4, 1} asks for a
    // rotor update, {4, 1} to {4, 2} does not.
    const uint32_t oldLength = element->selectedTextRange().length;
    element->setSelectedTextRange(range, refreshBraille);
    // The rotor offers other items while a selection exists.
    if ((oldLength == 0) != (range.length == 0) && !inTextSelectionRotorMode_) shouldUpdateRotorForElement_ = true;
}

// ---- static text -------------------------------------------------------------------------------

void SPTElementManager::outputNextTextSegmentUnit(int32_t unit, int32_t direction) {
    SPTElementPtr target = currentElement_ ? currentElement_->textInputElement() : nullptr;
    if (!target) target = currentElement_;
    const std::string text = target ? target->staticTextString() : std::string();
    // This call speaks the unit and must come first, because the frame below is built from the
    // unit range read after it. It also runs without a target, with an empty text, so that the
    // boundary case is dealt with in one place.
    outputNextTextSegmentUnit(unit, direction, text, target);
    if (!target) return;
    // Only text areas and web content get a frame around the spoken unit. For other elements the
    // cursor stays around the whole element.
    if (!target->doesHaveTraits(ax::kAXTraitTextArea | ax::kAXTraitWebContent)) {
        if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(target);
        return;
    }
    const SPTOutputRange spoken = elementUnitOutputRange();
    if (spoken.location == kSPTOutputNotFound) return;
    // The spoken range is taken one unit longer than its stored length, as handleReadWord also
    // does: {4, 2} asks for the bounds of {4, 3}.
    const SPTRange range{static_cast<uint32_t>(spoken.location), static_cast<uint32_t>(spoken.length + 1)};
    const SPTRect frame = screenRectFromContext(target, target->boundsForRange(range));
    {
        // lineFrame_ is shared under this lock. The bounds are fetched from the application
        // beforehand, so the lock is held only for the assignment and not during that call.
        std::lock_guard lock(mutex_);
        lineFrame_ = frame;
    }
    if (unit != kSPTTextUnitCharacter) outputDataDetectorIfPresent(frame, target, true);
    if (isEmptyRect(frame)) return;
    // Scrolling finishes later and perhaps elsewhere, so the callback only passes the work on to
    // the manager's own thread. The weak pointer keeps a pending scroll from holding the manager
    // alive; if it is gone by then, nothing happens. The target is held strongly until the
    // callback is released.
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    auto thread = thread_;
    target->scrollRectToVisible(frame, [weak, thread, target] {
        if (!thread) return;
        thread->perform([weak, target] {
            if (auto self = weak.lock()) self->updateCursorFrameForLineFrameMovement(target);
        });
    });
}

// ---- web lines ---------------------------------------------------------------------------------

void SPTElementManager::handleLineMovementInWeb(const EventPtr& event, int32_t direction,
                                                SPTOutputRequestPtr existingRequest, int32_t linesWalked) {
    // Forward walks the items of a line up and backward walks them down, so the walk ends when the
    // position leaves the array at either end. That, or an empty array, leads on to the search for
    // a new line.
    const int32_t stepBy = direction == kForward ? 1 : -1;
    // A line of blank items leads on to the next line, which may be blank too: the walk is a loop,
    // and every line the page is asked for counts against one budget for the whole movement (the
    // scroll into another element carries the count across).
    for (int32_t pass = 0; pass <= kMaxWebLinesPerMovement; ++pass) {
        // 1. Speak the next item of the line being walked; blank text items are stepped over.
        for (int step = 0; step < kMaxWebLineSteps && lineArrayPosition_ >= 0 &&
                           static_cast<size_t>(lineArrayPosition_) < lineArray_.size();
             ++step) {
            // A request handed in already carries the headers of an element just entered. It is
            // used for one item only and then cleared, so later items do not repeat those headers.
            SPTOutputRequestPtr request = existingRequest ? existingRequest : SPTOutputRequest::createRequest();
            existingRequest = nullptr;
            const Value item = lineArray_[static_cast<size_t>(lineArrayPosition_)];
            if (item.isString()) {
                const std::string text = item.stringValue();
                // An item of spaces is stepped over without ending the movement. An item of just a
                // line break is not blank by this test: it moves the cursor to the line's frame
                // and ends the movement with a request that gets no string.
                if (trimBlanks(text).empty()) {
                    lineArrayPosition_ += stepBy;
                    continue;
                }
                SPTRect frame;
                {
                    std::lock_guard lock(mutex_);
                    frame = lineFrame_;
                }
                setDisplayCursorFrame(frame);
                if (!trimBlanksAndLineEnds(text).empty()) {
                    // Headers are applied only when the request brought some along, and ahead of
                    // the text, so that they are heard first.
                    if (!request->elementHeadersForOutput().empty() && currentElement_)
                        currentElement_->applyHeaderElementsToRequest(*request);
                    request->addString(SPTReplacePunctuation(text, true));
                }
            } else {
                auto ref = ax::AXElementRef::fromValue(item);
                SPTElementPtr element = ref ? SPTElement::elementWithAXUIElementRef(*ref) : nullptr;
                // A reference that no longer leads to an element is stepped over like a blank, so
                // a part removed from the page does not stop the walk.
                if (!element) {
                    lineArrayPosition_ += stepBy;
                    continue;
                }
                addDescription(element, *request, 1);
                // Both flags are taken before the element becomes current, as that change ends the
                // line and the array could no longer tell where the item stood.
                const bool lastItem = static_cast<size_t>(lineArrayPosition_) + 1 == lineArray_.size();
                const bool firstItem = lineArrayPosition_ == 0;
                // The element becomes current, which ends the line: the next movement starts a line
                // from the marker left here.
                setCurrentElementOnThread(element);
                scrollIntoViewAndUpdateCursor(element);
                auto markers = element->textMarkerRange();
                // The element's range is a pair of markers, start then end. Going forward past the
                // last item needs the second one, hence more than one; going backward past the
                // first item needs only the first. A range that is no array counts as having none.
                const size_t count = markers && markers->isArray() ? markers->size() : 0;
                if (direction == kForward && lastItem && count > 1)
                    textMarker_ = encodeMarker((*markers)[size_t(1)]);
                else if (direction != kForward && firstItem && count > 0)
                    textMarker_ = encodeMarker((*markers)[size_t(0)]);
            }
            sendRequest(request);
            lineArrayPosition_ += stepBy;
            return;
        }

        // 2. A new line from the marker last reached.
        lineArrayPosition_ = 0;
        // The finished line is dropped before any of the returns below, so a movement that fails
        // cannot leave old items to be spoken next time.
        lineArray_.clear();
        SPTElementPtr current = currentElement_;
        if (!current) return;
        std::optional<Value> marker = decodeMarker(textMarker_);
        if (isMarker(marker)) {
            // After a forward line the saved marker is that line's end, and one step ahead enters
            // the next line. After a backward line it is the line's start and is used as it
            // stands.
            if (direction == kForward && lastWebLineMovementDirection_.load() != kBackward)
                marker = current->textNextMarker(*marker);
        } else {
            // With no usable saved marker, as on the first movement in an element, the search
            // starts from the element's first marker in both directions.
            auto range = current->textMarkerRange();
            if (!range || !range->isArray() || range->size() == 0) return;
            marker = (*range)[size_t(0)];
        }

        // 3. Find the line's text, stepping over empty lines. A page that answers no text at all
        // (rather than an empty list) ends the search with a line of nothing to speak.
        std::optional<Value> start, end, previousStart, previousEnd;
        std::vector<SPTElement::TextMarkerEntry> text;
        bool found = false;
        for (int step = 0; linesWalked < kMaxWebLinesPerMovement && isMarker(marker); ++step, ++linesWalked) {
            if (direction == kForward) {
                start = marker;
                end = current->textLineEndMarker(*marker);
            } else {
                // Going backward from a saved line start, the first pair can be that start twice.
                // If the page answers it with an empty list, the loop goes on through
                // textPreviousMarker into the line before.
                start = current->textLineStartMarker(*marker);
                end = marker;
            }
            if (!isMarker(start) || !isMarker(end)) break;
            // The same pair twice in a row means the page does not get any further, so the search
            // stops instead of using up its budget. The first step has nothing to compare with.
            if (step > 0 && start == previousStart && end == previousEnd) break;
            previousStart = start;
            previousEnd = end;
            const Value pair = Value::array({*start, *end});
            text = current->textMarkerArrayOfText(pair);
            // Text ends the search, and so does no answer at all. Only an answered but empty line
            // is stepped over. In the unanswered case the line counts as found with no items, and
            // the movement then ends without a sound.
            if (!text.empty() || !webLineTextAnswered(current, pair)) {
                found = true;
                // The break skips the loop's own increment, so the line that was found is counted
                // here.
                ++linesWalked;
                break;
            }
            marker = direction == kForward ? current->textNextMarker(*end) : current->textPreviousMarker(*start);
        }

        // 4. No further line (or none within the budget).
        if (!found) {
            // The saved marker was not touched, so the next movement starts its search from the
            // same place.
            playSound(kWrapBoundarySound);
            return;
        }

        // 5. The line becomes the walk.
        const Value pair = Value::array({*start, *end});
        std::vector<Value> items;
        items.reserve(text.size());
        for (const auto& entry : text) items.push_back(lineItemValue(entry));
        // A copy, not a move: the items are needed again if another element has to become current,
        // because that change ends the line.
        lineArray_ = items;
        // A forward walk starts at the first item and a backward one at the last: for three items
        // that is 0 or 2. The lower limit keeps an empty line at 0 instead of -1.
        lineArrayPosition_ = direction == kForward ? 0 : std::max(static_cast<int32_t>(lineArray_.size()) - 1, 0);
        // Keeps the edge of the line in the direction of travel, where the next line search
        // begins. The whole range is kept beside it, and handleWebSelection takes its start from
        // there.
        textMarker_ = encodeMarker(direction == kForward ? end : start);
        textMarkerRange_ = SPTTextMarkerRange{encodeMarker(start), encodeMarker(end)};
        const SPTRange first = current->rangeForTextMarker(*start);
        if (!first.isNotFound()) {
            auto range = current->textMarkerRange();
            SPTRange elementStart;
            if (range && range->isArray() && range->size() > 0)
                elementStart = current->rangeForTextMarker((*range)[size_t(0)]);
            // The index is the distance from the element's start to the line's: with the line at
            // 120 and the element at 100 it is 20. The subtraction is signed and 64 bits wide, so
            // a line that begins before the element gives a negative index and not a huge one.
            if (!elementStart.isNotFound())
                setElementUnitIndex(static_cast<int32_t>(int64_t(first.location) - int64_t(elementStart.location)));
        }

        // 6. The line may begin in another element: move there first.
        SPTElementPtr holder = current->elementForTextMarker(direction == kForward ? *end : *start);
        // Stored before the paths divide, so it is up to date whether the walk goes on here or
        // after the scroll.
        lastWebLineMovementDirection_ = direction;
        if (!holder || sameElement(holder, current)) {
            // The finishing step, here: the loop walks the new line.
            if (!placeWebLineFrame(current, pair)) return;
            existingRequest = nullptr;
            continue;
        }
        setCurrentElementOnThread(holder);
        SPTOutputRequestPtr request = SPTOutputRequest::createRequest();
        prepareElementOutputHeaders(holder, current, *request);
        // Puts the line back after the change of the current element has ended it. Without this
        // the finishing step would find no items and stop without speaking.
        lineArray_ = std::move(items);
        std::weak_ptr<SPTElementManager> weak = weak_from_this();
        auto thread = thread_;
        // The rest of the movement waits until the holder is on screen, as the line's frame is
        // asked for only then. The line count travels along, so a page that keeps leading into
        // further elements still uses one budget.
        holder->scrollToElementWithCompletion([weak, thread, event, direction, holder, pair, text, request, linesWalked] {
            if (!thread) return;
            thread->perform([weak, event, direction, holder, pair, text, request, linesWalked] {
                if (auto self = weak.lock())
                    self->finishHandlingLineMovementInWeb(event, direction, holder, pair, text, request, linesWalked);
            });
        });
        return;
    }
    // Reached only when every pass found a line but none of them had anything to speak.
    playSound(kWrapBoundarySound);
}

// The result says whether there is anything to walk. It is false for a line the page gave no text
// for, which ends the movement even though the cursor was placed.
bool SPTElementManager::placeWebLineFrame(const SPTElementPtr& element, const Value& markers) {
    // The page answers in its window; the line frame and the cursor are the screen's.
    const SPTRect frame = screenRectFromContext(element, element->textMarkerFrame(markers));
    {
        std::lock_guard lock(mutex_);
        lineFrame_ = frame;
    }
    setDisplayCursorFrame(frame);
    return !lineArray_.empty();
}

void SPTElementManager::finishHandlingLineMovementInWeb(const EventPtr& event, int32_t direction,
                                                        const SPTElementPtr& element, const Value& markers,
                                                        const std::vector<SPTElement::TextMarkerEntry>&,
                                                        SPTOutputRequestPtr existingRequest, int32_t linesWalked) {
    // The wearer may have moved on while the page scrolled. A late completion for an element that
    // is no longer current is dropped, so it cannot pull the cursor back or speak an old line.
    if (!element || !sameElement(element, currentElement_)) return;
    if (placeWebLineFrame(element, markers))
        handleLineMovementInWeb(event, direction, std::move(existingRequest), linesWalked);
}

// ---- table rows --------------------------------------------------------------------------------

void SPTElementManager::handleRowMovement(const EventPtr&, int32_t direction) {
    SPTElementPtr element = currentElement_;
    if (!element) {
        playSound(kWrapBoundarySound);
        return;
    }
    const SPTRange rows = element->rowRange();
    const SPTRange columns = element->columnRange();
    // Signed, so stepping back from row 0 gives -1 and does not wrap. Forward adds the span: a
    // cell covering {3, 2} asks for row 5, the first row below it. The column stays at the cell's
    // first one.
    int64_t row = rows.location;
    if (direction == kBackward) row -= rows.length;
    else if (direction == kForward) row += rows.length;
    SPTElementPtr target = element->elementAtRow(row, columns.location);
    // A cell can answer for its neighbour's position, for instance when the row did not change.
    // Landing on the same element is treated as the edge of the table.
    if (!target || sameElement(target, element)) {
        playSound(kWrapBoundarySound);
        return;
    }
    SPTOutputRequestPtr request = SPTOutputRequest::createRequest();
    prepareElementOutputHeaders(target, element, *request);
    // The row number is spoken only when there are no headers to announce.
    if (request->elementHeadersForOutput().empty()) {
        const std::string format = localized("row.change");
        request->addString(SPTFillFormat(format, {localeNumber(double(target->rowRange().location), true)}));
        // The lower pitch goes on the last action, which is the row text only because the
        // description has not been added yet. Adding the description first would lower the wrong
        // part.
        if (typingPitchChangeEnabled())
            if (auto action = request->lastAction()) action->setObject(kLowerPitch, SPTOutputVariantPitch);
    }
    addDescription(target, *request, 2);
    sendRequest(request);
    setCurrentElementOnThread(target);
    scrollIntoViewAndUpdateCursor(target);
}

// ---- read word ---------------------------------------------------------------------------------

void SPTElementManager::handleReadWord(const EventPtr&) {
    SPTElementPtr element = currentElement_;
    if (!element) {
        playSound(kWrapBoundarySound);
        return;
    }
    std::optional<std::string> word;
    if (element->doesHaveTraits(ax::kAXTraitIsEditing)) {
        const std::string value = element->value().value_or(std::string());
        const SPTRange selection = element->selectedTextRange();
        if (!selection.isNotFound()) {
            // While editing, the word is looked up from the start of the selection. The range is
            // checked against the length of the same value before it is cut out.
            const SPTRange range = SPTWordFromPosition(value, selection.location, kSPTStringSearchForward);
            if (!range.isNotFound() && range.location + uint64_t(range.length) <= SPTUTF16Length(value))
                word = SPTSubstringUTF16(value, range.location, range.length);
        }
    } else {
        const std::string text = element->staticTextString();
        const uint64_t length = SPTUTF16Length(text);
        const SPTOutputRange spoken = elementUnitOutputRange();
        if (spoken.location != kSPTOutputNotFound && spoken.location < length) {
            // A stored length of 0 means the rest of the text. Otherwise one unit is added and the
            // count is limited to what is left: in "hello world", 11 units long, the range {6, 4}
            // gives a count of 5 and reads "world".
            const uint64_t count = spoken.length == 0 ? length - spoken.location
                                                      : std::min<uint64_t>(spoken.length + 1, length - spoken.location);
            word = SPTSubstringUTF16(text, spoken.location, count);
        }
    }
    if (!word || word->empty()) {
        playSound(kWrapBoundarySound);
        return;
    }

    // Repeated commands go round three forms: the word as it is, its characters, and its
    // characters by phonetic description. "cat" is first "cat" and then "c, a, t".
    const int32_t mode = readWordCyclingCount_ % 3;
    std::string spoken;
    if (mode == 0) {
        spoken = *word;
    } else {
        const auto language = selectedLanguage();
        for (const std::string& character : characters(*word)) {
            std::string said = character;
            // A bare space would not be heard, so it is spoken by its localized name in both
            // spelling modes. Where a name or a phonetic description is missing, the character
            // itself is used.
            if (character == " ") {
                said = SPTLocalizedStringForCharacter(U' ', "UnicodeHex.", kSPTOutputPunctuationTable, language)
                           .value_or(character);
            } else if (mode == 2) {
                said = SPTPhoneticDescription(character, language).value_or(character);
            }
            if (!spoken.empty()) spoken += ", ";
            spoken += said;
        }
    }
    SPTOutputRequestPtr request = SPTOutputRequest::createRequest();
    request->addString(spoken, element->language());
    sendRequest(request);
    // Counted only after a word was sent, so a command that found no word does not use up a form.
    ++readWordCyclingCount_;
}

// ---- text selection ----------------------------------------------------------------------------

void SPTElementManager::handleRotorTextSelectionMovement(const EventPtr&, int32_t direction) {
    static constexpr std::array<const char*, 5> kNames{"search.rotor.select.character", "search.rotor.select.word",
                                                       "search.rotor.select.line", "search.rotor.select.page",
                                                       "text.operation.selectAll"};
    // While this flag is set, setSelectedTextRange stops asking for a rotor update, and
    // handleWebSelection takes its step size from the chosen selection type and not from the
    // rotor.
    inTextSelectionRotorMode_ = true;
    int32_t type = std::clamp(textSelectionRotorType_, 0, 4);
    // Moves round the five kinds in both directions. Adding 4 stands in for subtracting 1, so the
    // remainder is never negative: backward from 0 gives 4, forward from 4 gives 0. The clamp
    // before it keeps the index inside the name table.
    type = direction == kBackward ? (type + 4) % 5 : (type + 1) % 5;
    textSelectionRotorType_ = type;
    const auto language = selectedLanguage();
    SPTOutputString(SPTLocalizedText(kNames[static_cast<size_t>(type)], language), 0, language);
}

void SPTElementManager::handleTextRotorSelectionAction(bool forward) {
    // The rotor action is turned into the same command the wearer could give directly, so both
    // ways of selecting follow the same rules.
    handleUserSelection(SPTEvent::internalEventWithCommand(forward ? SPTEventCommandSelectRight : SPTEventCommandSelectLeft));
}

void SPTElementManager::handleUserSelection(const EventPtr& event) {
    const bool forward = event && event->command() == SPTEventCommandSelectRight;
    lastUserTextSelectionDirection_ = forward ? kForward : kBackward;
    SPTElementPtr responder = currentResponder();
    if (!responder) {
        playSound(kWrapBoundarySound);
        return;
    }
    // Editable text inside a page is handled below through its text range. Only a responder that
    // is not being edited hands over to the page's own selection.
    if (!responder->doesHaveTraits(ax::kAXTraitIsEditing) && currentElement_ &&
        currentElement_->doesHaveTraits(ax::kAXTraitWebContent)) {
        handleWebSelection(event);
        return;
    }

    const SPTRange selection = responder->selectedTextRange();
    if (selection.isNotFound()) {
        playSound(kWrapBoundarySound);
        return;
    }
    const int64_t L = selection.location;
    const int64_t N = selection.length;
    // The place where a selection began is its fixed end. It is set only while there is a caret
    // and nothing selected, and it decides later which edge moves: the left one if the selection
    // starts before it, else the right one.
    if (N == 0) selectedTextStartLocation_ = static_cast<int32_t>(L);  // a fresh selection
    responder->updateValue();
    const std::string value = responder->value().value_or(std::string());
    const int64_t length = static_cast<int64_t>(SPTUTF16Length(value));
    // A placeholder is no text to select.
    if (auto attributed = responder->attributedValueForRange(SPTRange{0, static_cast<uint32_t>(length)})) {
        // One run marked as a placeholder is enough to refuse, as the value is then a hint and not
        // something the wearer typed.
        for (const auto& run : attributed->runs())
            if (SPTAttributedString::tokenIsTrue(run.attributes, kSPTTokenPlaceholder)) {
                playSound(kWrapBoundarySound);
                return;
            }
    }
    const int64_t A = selectedTextStartLocation_;
    const int64_t end = L + N;

    const int32_t rotorType = currentRotorType();
    const int32_t selectionType = textSelectionRotorType_;
    int64_t L2 = L, N2 = N;
    // The branches are tried in order and either the rotor or the selection type can choose one. A
    // rotor set to words therefore wins even if the selection type is line, page or everything.
    if (rotorType == kSPTRotorTypeWord || selectionType == 1) {
        // The search starts from the edge that moves: the left edge if the selection lies before
        // its fixed end, else the right one. For {0, 3} begun at 0 it starts at 3; if the word
        // found is {4, 3}, the new length is 7.
        const int64_t P = L < A ? L : end;
        const SPTRange word = SPTWordFromPosition(value, static_cast<uint32_t>(std::max<int64_t>(P, 0)),
                                                  forward ? kSPTStringSearchForward : 2);
        if (forward) {
            if (L >= A && !word.isNotFound()) N2 = int64_t(word.location) + word.length - L;
        } else if (P >= 1 && !word.isNotFound()) {
            // Going back, a word that starts inside the selection shortens it to that word's
            // start. A word that starts before the selection leaves nothing to keep, so it
            // collapses to a caret at the place where it began.
            if (int64_t(word.location) >= L) N2 = int64_t(word.location) - L;
            else if (N >= 1) L2 = A, N2 = 0;
        }
    } else if (rotorType == kSPTRotorTypeLine || selectionType == 2) {
        if (forward) {
            int64_t lineEnd = responder->lineEndPosition();
            if (lineEnd >= 0 && lineEnd < kNotFound) {
                // With the selection already at the end of a line, the same line would change
                // nothing, so the next one is used. Starting at 0 and ending at 10, a next line of
                // {11, 9} gives the end 20 and a new length of 20.
                if (end == lineEnd) {
                    const SPTRange next = responder->lineRangeForPosition(static_cast<uint32_t>(end + 1));
                    if (!next.isNotFound()) lineEnd = int64_t(next.location) + next.length;
                }
                N2 = lineEnd - L;
            }
        } else {
            int64_t lineStart = responder->lineStartPosition();
            if (lineStart >= 0 && lineStart < kNotFound) {
                // The same idea backward: if the selection ends exactly where a line starts, it
                // shrinks to the start of the line before. The length is held at 0 when that start
                // lies ahead of the selection.
                if (lineStart == end && lineStart >= 1) {
                    const SPTRange previous = responder->lineRangeForPosition(static_cast<uint32_t>(lineStart - 1));
                    if (!previous.isNotFound()) lineStart = previous.location;
                }
                N2 = std::max<int64_t>(lineStart - L, 0);
            }
        }
    } else if (selectionType == 4) {
        // Forward takes the whole text wherever the caret was. Backward gives up the selection and
        // leaves a caret at its start.
        if (forward) L2 = 0, N2 = length;
        else N2 = 0;
    } else if (selectionType == 3) {
        if (forward) N2 = length - L;
        else if (N > 0) N2 = 0;
    } else {
        // One unit at a time, on the edge away from the fixed end. With {3, 2} begun at 5, forward
        // gives {4, 1} and backward {2, 3}. With {5, 2} begun at 5, they give {5, 3} and {5, 1}.
        // From a bare caret only forward selects something.
        if (L < A) {
            if (forward) L2 = L + 1, N2 = N - 1;
            else L2 = L - 1, N2 = N + 1;
        } else if (L > A || N > 0) {
            N2 = forward ? N + 1 : N - 1;
        } else if (forward) {
            N2 = 1;
        }
    }

    // An unchanged length is enough to show that nothing moved, since each branch that changes the
    // start changes the length as well. Branches without a usable answer leave the length alone
    // and so end here too. Negative values are refused before the casts to unsigned below.
    if (L2 < 0 || N2 < 0 || N2 == N || L2 + N2 > length) {
        playSound(kWrapBoundarySound);
        return;
    }
    const SPTRange newRange{static_cast<uint32_t>(L2), static_cast<uint32_t>(N2)};
    setSelectedTextRange(newRange, responder, true);
    playSound(kInsertionPointSound);
    // Works from the new range, the old one and the value read earlier, so the old range had to be
    // saved before the selection was set.
    outputSelectionDifference(newRange, selection, value);
    updateCurrentElementForTextInputSelectionChangeIfNeeded();
}

void SPTElementManager::handleWebSelection(const EventPtr& event) {
    SPTElementPtr element = currentElement_;
    if (!element) return;
    const bool forward = event && event->command() == SPTEventCommandSelectRight;
    int32_t granularity = 1;
    if (inTextSelectionRotorMode_) {
        // Selection types 1 to 4 become step sizes 2 to 5. Type 0, characters, keeps the starting
        // value of 1.
        if (textSelectionRotorType_ >= 1 && textSelectionRotorType_ <= 4) granularity = textSelectionRotorType_ + 1;
    } else {
        const int32_t rotorType = currentRotorType();
        granularity = rotorType == kSPTRotorTypeWord ? 2 : rotorType == kSPTRotorTypeLine ? 3 : 1;
    }
    // Only a page without a selection needs a starting point. Once text is selected, its start is
    // left alone and the calls below just change its extent.
    if (!webSelectionText_ || webSelectionText_->empty()) {
        std::optional<Value> marker;
        const SPTOutputRange unit = elementUnitOutputRange();
        if (!textMarker_.empty()) {
            // After a line was walked, the selection begins at that line's start, even though the
            // saved single marker may be its end.
            marker = decodeMarker(textMarkerRange_.startMarker);
        } else if (elementUnitIndex() == static_cast<int32_t>(kNotFound)) {
            marker = std::nullopt;
        } else if (lineArray_.size() == 2) {
            marker = lineArray_[0];
            auto page = element->pageTextMarkerRange();
            if (unit.length > 0 && page && page->isArray() && page->size() > 0) {
                const SPTRange pageStart = element->rangeForTextMarker((*page)[size_t(0)]);
                if (!pageStart.isNotFound() && unit.location != kSPTOutputNotFound) {
                    auto refined = element->textMarkersForRange(
                        SPTRange{static_cast<uint32_t>(pageStart.location + unit.location), static_cast<uint32_t>(unit.length)});
                    if (refined && refined->size() == 2) marker = (*refined)[size_t(0)];
                }
            }
        } else if (unit.location != kSPTOutputNotFound) {
            auto markers = element->textMarkersForRange(
                SPTRange{static_cast<uint32_t>(unit.location), static_cast<uint32_t>(unit.length)});
            if (markers && markers->size() > 0) marker = (*markers)[size_t(0)];
        }
        // Without a marker the page is not told where to begin, and the calls below work from
        // whatever position it already has.
        if (isMarker(marker)) element->setSelectionToTextMarker(*marker);
    }
    if (forward) element->increaseWebSelection(granularity);
    else element->decreaseWebSelection(granularity);
    if (auto parent = element->remoteParent()) parent->increaseWebSelection(granularity);
    // Web selections do not pass through setSelectedTextRange, so the rotor update is asked for
    // here.
    shouldUpdateRotorForElement_ = true;
}

// ---- font attributes ---------------------------------------------------------------------------

Value SPTElementManager::coalescedFontAttributes(const SPTAttributedString& text) {
    std::vector<kestros::plist::Entry> entries;
    for (const char* key : kFontKeys) {
        // For each key the first run with a usable value wins and the later runs are ignored. With
        // runs of size 12 and of size 14 in bold, the result is size 12 and bold, so it can mix
        // values from different runs.
        for (const auto& run : text.runs()) {
            const std::any value = SPTAttributedString::attribute(run.attributes, key);
            if (!value.has_value()) continue;
            Value v = valueFromAttribute(value);
            if (v.isNull()) continue;
            entries.emplace_back(key, std::move(v));
            break;
        }
    }
    return Value::dictionary(std::move(entries));
}

std::string SPTElementManager::fontDisplayNameForFontName(const std::string& fontName) {
    auto font = ax::AXFont::fontWithName(fontName, kFontServiceSize);
    // An unknown font gives an empty name, which the caller's append drops without adding a
    // separator.
    if (!font) return {};
    std::string name = font->displayName();
    // Display names that begin with a dot belong to the system's own fonts and are not fit to be
    // spoken, so a localized name takes their place.
    if (!name.empty() && name.front() == '.') name = localized("system.font.name");
    return name;
}

std::string SPTElementManager::computeChangedFontAttributes(const Value& newAttributes, Value* storedAttributes,
                                                            bool haveMisspellCheck) {
    const Value empty = Value::dictionary(std::vector<kestros::plist::Entry>{});
    const Value& fresh = newAttributes.isDictionary() ? newAttributes : empty;
    const Value& stored = storedAttributes && storedAttributes->isDictionary() ? *storedAttributes : empty;
    // The first responder can turn off font names and sizes. Bold, italic, colour and the other
    // attributes are still announced.
    const bool suppressFonts = firstResponderElement_ && !firstResponderElement_->shouldAnnounceFontInfo();

    std::string result;
    // Each word brings its separator in front, so a result that is not empty begins with ", " and
    // can be joined straight onto other text. Empty words add nothing.
    auto append = [&](const std::string& word) {
        if (word.empty()) return;
        result += ", ";
        result += word;
    };
    // Keeps the family from being named twice when several attributes change together, for
    // instance family, bold and italic in one step.
    bool fontNamed = false;
    bool boldHandled = false;
    auto familyDisplayName = [&]() -> std::string {
        const Value* family = fresh.get(kFontFamily);
        if (!family || !family->isString() || family->stringValue().empty()) return {};
        return fontDisplayNameForFontName(family->stringValue());
    };
    // Speaks the "on" word for a true value and the "off" word only if the value was true before.
    // A false value that appears or disappears is a change but says nothing.
    auto onOff = [&](const Value* now, const Value* before, const char* on, const char* off) {
        if (valueIsTrue(now)) append(localized(on));
        else if (valueIsTrue(before)) append(localized(off));
    };

    for (const char* key : kFontKeys) {
        const Value* now = fresh.get(key);
        const Value* before = stored.get(key);
        const std::string_view k = key;
        if (k == kSPTTokenListItemLabel) {
            // Only going between no label and some label counts, so moving from item "1." to item
            // "2." of a list stays silent. This is why the key is handled ahead of the general
            // comparison.
            if (valueIsEmpty(before) && !valueIsEmpty(now)) append(localized("entered.list"));
            else if (!valueIsEmpty(before) && valueIsEmpty(now)) append(localized("exited.list"));
            continue;
        }
        // An attribute has changed if only one side has it, or if both have it with different
        // values. Missing on both sides is no change.
        const bool changed = (now == nullptr) != (before == nullptr) || (now && before && !(*now == *before));
        if (!changed) continue;
        if (k == kFontMisspelled) {
            // A misspelling is spoken only if the caller asks for that check. It is stored either
            // way, so the next comparison already knows it.
            if (valueIsTrue(now) && haveMisspellCheck) append(localized("misspelled"));
        } else if (k == kFontStyleName) {
            if (now && now->isString()) append(now->stringValue());
        } else if (k == kFontFamily) {
            if (!suppressFonts && now && now->isString() && !now->stringValue().empty())
                append(fontDisplayNameForFontName(now->stringValue()));
            // Set even if nothing was spoken, because the family was muted or has gone; the bold
            // and italic branches then leave it alone as well.
            fontNamed = true;
        } else if (k == kFontSize) {
            if (!suppressFonts && now && now->isNumber()) {
                append(SPTFillFormat(localized("font.size.format"), {localeNumber(now->asDouble(), false)}));
            }
        } else if (k == kFontForegroundColor) {
            // Applications name the colour, or give its number or components.
            if (now && now->isString()) append(now->stringValue());
            else if (now && now->isNumber()) append(plainNumber(now->asDouble()));
            else if (now && !now->isNull()) append(now->description());
        } else if ((k == kFontBold || k == kFontName) && !boldHandled) {
            if (k == kFontBold) {
                // The attribute comes up first in the key order. The font name is consulted only
                // if the attribute did not change, and then only the medium face counts as bold:
                // changing to it says bold, changing away from it says not bold.
                onOff(now, before, "bold", "bold.not");
            } else if (now && now->isString() && now->stringValue() == kBoldFontName) {
                append(localized("bold"));
            } else if (before && before->isString() && before->stringValue() == kBoldFontName) {
                append(localized("bold.not"));
            }
            // A change of weight also names the family, unless that was done already or is muted,
            // so the wearer hears which font the change belongs to.
            if (!fontNamed && !suppressFonts) {
                const std::string name = familyDisplayName();
                if (!name.empty()) {
                    append(name);
                    fontNamed = true;
                }
            }
            boldHandled = true;
        } else if (k == kSPTTokenHighlightedText) {
            if (now && now->isString() && !now->stringValue().empty()) append(now->stringValue());
            else if (now) append(localized("highlighted"));
            else append(localized("unhighlighted"));
        } else if (k == kFontItalic) {
            onOff(now, before, "italic", "italic.not");
            if (!fontNamed && !suppressFonts) {
                const Value* family = fresh.get(kFontFamily);
                if (family && family->isString() && !family->stringValue().empty()) {
                    append(family->stringValue());
                    fontNamed = true;
                }
            }
        } else if (k == kFontUnderline) {
            onOff(now, before, "underline", "underline.not");
        } else if (k == kFontStrikethrough) {
            onOff(now, before, "strikethrough", "strikethrough.not");
        } else if (k == kFontBlockquoteLevel) {
            if (now && now->isNumber()) {
                const int64_t level = now->asInt64();
                // Any new level above 0 is spoken. Level 0 is spoken when it replaces another
                // level, as in going from 2 to 0, or when no number was stored. If the attribute
                // just disappears, nothing is said.
                if (level > 0 || (level == 0 && (!before || !before->isNumber() || before->asInt64() != 0))) {
                    append(SPTFillFormat(localized("blockquote.level"), {plainNumber(double(level))}));
                }
            }
        } else if (k == kFontParagraphAlignment) {
            static constexpr std::array<const char*, 5> kAlignments{"alignment.left", "alignment.right",
                                                                    "alignment.center", "alignment.full",
                                                                    "alignment.natural"};
            // The number is an index into the table above, so it is checked against both ends
            // first; a value outside 0 to 4 stays silent.
            if (now && now->isNumber() && now->asInt64() >= 0 && now->asInt64() <= 4)
                append(localized(kAlignments[static_cast<size_t>(now->asInt64())]));
        }
    }
    // Must come last, since the stored reference used throughout points at this same object. The
    // whole set is replaced and not merged: an attribute missing now is forgotten and counts as
    // new when it returns.
    if (storedAttributes) *storedAttributes = fresh;
    return result;
}

}  // namespace spokeltouch
