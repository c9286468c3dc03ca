// First responder, selection and value changes with the typing echo. The manager keeps its own
// copy of the edited field's value and selection (the typing and selection buffers) so that it can
// tell what changed: the characters or word typed or deleted, the text the caret moved over, the
// text that became selected, the edge the caret hit.
//
// Indices count UTF-16 code units, as the applications' ranges do.

#include <algorithm>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/AXObserver.h>
#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/SRDelayedCalls.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/base/Strings.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/ElementManager/SPTTypingEcho.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

// The "no index" value. It is the largest int32_t, so the casts for autofillElementIndex_ keep it
// exact.
constexpr uint32_t kNotFound = 0x7FFFFFFF;
constexpr const char kWrapBoundarySound[] = "Sounds/WrapBoundary.aiff";
constexpr const char kSecureCharacterSound[] = "Sounds/SecureCharacter.aiff";
constexpr const char kBubbleAppearSound[] = "Sounds/BubbleAppear.aiff";
// The runtime's attribute of a misspelled run, and of a keyboard key that is a table index.
constexpr const char kMisspelledAttribute[] = "AXTokenMisspelled";
constexpr const char kTableIndexAttribute[] = "AXTokenTableIndex";
// The data of the first-responder change that asks again after the application settled.
constexpr const char kRetryData[] = "retry";
constexpr double kFirstResponderRetryDelay = 0.25;
// The rotor type of braille gesture input.
constexpr int32_t kBrailleGestureRotorType = 46;
// Attribute 2057: the rectangle of the text selection.
constexpr ax::AXAttribute kTextSelectionRectAttribute = 2057;
// Attribute 3002: an application's first responder.
constexpr ax::AXAttribute kApplicationFirstResponderAttribute = 3002;

// Two nulls match, one null does not; two objects that compare equal count as one element.
bool sameElement(const SPTElementPtr& a, const SPTElementPtr& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

// Offsets and lengths in this file apply to the UTF-16 form only. An "é" is one unit there and two
// bytes in UTF-8, so a range applied to the UTF-8 string would cut in the wrong place.
std::u16string utf16(const std::string& s) { return kestros::strings::toUtf16(s); }
std::string utf8(const std::u16string& s) { return kestros::strings::fromUtf16(s); }

// The element's value as the application gave it, with its attributes; none for a plain value.
std::optional<SPTAttributedString> attributedValue(const SPTElementPtr& element) {
    if (!element || !element->uiElement()) return std::nullopt;
    auto raw = element->uiElement()->objectForAttribute(ax::kAXValueAttribute);
    // A plain string carries no attributes, so callers get nothing here and fall back to the
    // element's value.
    if (!raw || raw->isString()) return std::nullopt;
    return SPTElement::attributedStringFromValue(*raw);
}

// The attributes of the run holding the UTF-16 index (empty when none does).
SPTAttributes attributesAt(const SPTAttributedString& text, uint64_t index) {
    for (const auto& run : text.runs())
        if (index >= run.range.location && index < run.range.location + run.range.length) return run.attributes;
    // An index past the last run, or in text without runs, gives no attributes rather than an
    // error.
    return {};
}

// Whether some run carries the attribute with a true value (an attribute carrying false does not
// count).
bool carriesTrueAttribute(const SPTAttributedString& text, const std::string& key) {
    for (const auto& run : text.runs())
        if (SPTAttributedString::tokenIsTrue(run.attributes, key)) return true;
    return false;
}

// A placeholder counts by its value: one carrying false is no placeholder.
bool carriesPlaceholder(const std::optional<SPTAttributedString>& text) {
    return text && carriesTrueAttribute(*text, kSPTTokenPlaceholder);
}

// The list-item label the first run of the text carries, when it has one.
std::optional<std::string> listItemLabel(const std::optional<SPTAttributedString>& text) {
    if (!text) return std::nullopt;
    // Runs without the label, or with one that is not a string, are passed over, so the first
    // usable label is returned.
    for (const auto& run : text->runs()) {
        auto value = SPTAttributedString::attribute(run.attributes, kSPTTokenListItemLabel);
        if (const auto* s = std::any_cast<std::string>(&value)) return *s;
    }
    return std::nullopt;
}

// The spoken name of a character the punctuation table has one for; none for other characters.
std::optional<std::string> characterDescription(const std::u16string& character, const std::optional<std::string>& language) {
    // Handles exactly one UTF-16 unit: a character stored as a surrogate pair has size 2 and gets
    // no description.
    if (character.size() != 1) return std::nullopt;
    if (!SPTPunctuationTableHasCharacter(character[0])) return std::nullopt;
    return SPTLocalizedStringForCharacter(character[0], "UnicodeHex.", kSPTOutputPunctuationTable, language);
}

// The output manager is made on first use.
void playSound(const char* sound) { SPTOutputManager::outputManager().playSoundFast(sound); }

std::optional<std::string> selectedLanguage() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    return workspace ? workspace->selectedLanguage() : std::nullopt;
}

}  // namespace

// ---- applications ---------------------------------------------------------------------------------

SPTElementPtr SPTElementManager::applicationMatchingBlock(const std::function<bool(const SPTElementPtr&)>& test,
                                                          const std::vector<SPTElementPtr>& applications) {
    // Calling an empty std::function would throw, so a missing test simply matches nothing.
    if (!test) return nullptr;
    for (const auto& app : applications)
        if (app && test(app)) return app;
    return nullptr;
}

bool SPTElementManager::hasApplicationMatchingBlock(const std::function<bool(const SPTElementPtr&)>& test,
                                                    const std::vector<SPTElementPtr>& applications) {
    return applicationMatchingBlock(test, applications) != nullptr;
}

SPTElementPtr SPTElementManager::currentApplicationMatchingBlock(const std::function<bool(const SPTElementPtr&)>& test) const {
    std::vector<SPTElementPtr> applications;
    {
        // The list is copied under the lock and tested after its release, so the caller's test
        // does not run while mutex_ is held and may take time or come back to the manager.
        std::lock_guard lock(mutex_);
        applications = currentApplications_;
    }
    return applicationMatchingBlock(test, applications);
}

// ---- first responder --------------------------------------------------------------------------------

SPTElementPtr SPTElementManager::firstResponderFromCurrentApplications() {
    // The order of the list decides: the first application that names a responder wins.
    for (const auto& app : currentApplications_)
        if (app)
            if (auto responder = app->firstResponderElement()) return responder;
    return nullptr;
}

// A second way to the responder, used when no application gave an element. It reads the raw
// attribute from each current application in turn and asks the system application last.
std::optional<ax::AXElementRef> SPTElementManager::firstResponderAXUIElementRefFromCurrentApplications() {
    auto answerOf = [](const SPTElementPtr& app) -> std::optional<ax::AXElementRef> {
        if (!app || !app->uiElement()) return std::nullopt;
        const auto& proxy = app->uiElement();
        // Refreshed before the reading, otherwise the answer could be the responder from before
        // the change.
        proxy->updateCache(kApplicationFirstResponderAttribute);
        auto value = proxy->objectForAttribute(kApplicationFirstResponderAttribute);
        if (!value) return std::nullopt;
        auto ref = ax::AXElementRef::fromValue(*value);
        // An application names only its own elements.
        return ref ? proxy->acceptedRef(kApplicationFirstResponderAttribute, *ref) : std::nullopt;
    };
    for (const auto& app : currentApplications_)
        if (auto ref = answerOf(app)) return ref;
    return answerOf(SPTElement::systemAppApplication());
}

// Sets the keyboard focus, then brings the rotor and the typing buffer in line with it. If no
// application gives an element, the question is repeated once after 0.25 seconds with the data
// "retry"; only that second round may clear the focus.
void SPTElementManager::handleFirstResponderChangedNotification(const Value& data) {
    const bool retry = data.isString() && data.stringValue() == kRetryData;
    // Kept apart from responder: a result found through the raw reference sets the focus, but the
    // retry is still decided by this first answer.
    const SPTElementPtr fr = firstResponderFromCurrentApplications();
    // The keyboard focus follows the applications' own answer, so that the output gate marks
    // requests secure exactly while a secure field has it. No answer may mean the application has
    // not settled yet: the focus is cleared only when the retry still finds none.
    SPTElementPtr responder = fr;
    if (!responder) {
        if (auto ref = firstResponderAXUIElementRefFromCurrentApplications()) responder = SPTElement::elementWithAXUIElementRef(*ref);
    }
    if (responder || retry) setFirstResponder(responder);

    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    // Asked again through the main thread once the application has settled; a newer change drops
    // the waiting one (the first-responder mask).
    const void* target = this;
    auto askAgainWith = [weak, target](Value again) {
        // The delayed call reaches the manager through the weak pointer, so one destroyed in the
        // meantime is left alone. From the main thread the work is queued back to the manager's
        // own thread, where its state may be changed.
        ax::SRMainThreadCalls::performAfter(target, kFirstResponderRetryDelay, [weak, again] {
            if (auto self = weak.lock()) {
                self->queueOnThread([again](SPTElementManager& m) { m.handleFirstResponderChangedNotification(again); },
                                    kSPTCancelMaskFirstResponderChange);
            }
        });
    };
    // Without the applications' element the change is asked again once, whatever the answer
    // gave; the retry itself only refreshes the focus.
    if (!fr) {
        // Ends the chain: a retry that finds nothing has cleared the focus above and does not ask
        // for another.
        if (retry) return;
        askAgainWith(Value(std::string(kRetryData)));
    }
    // Shortly after an unlock the answer may still change, so it is asked again with the same
    // data. The repeat comes no sooner than 0.25 seconds later, when this test fails unless
    // another unlock happened, so it does not loop.
    if (kestros::time::absoluteTime() - lastExternalUnlockTime_ < 0.25) askAgainWith(data);

    if (currentElement_) currentElement_->clearElementForGesturedTextInput();
    updateLastFirstResponderChangedTime();
    updateRotorForCurrentElement();
    // Takes the new field's text as the base for the echo; without it the first value change would
    // be compared with the text of the field before.
    updateFirstResponderTypingBuffer();
}

// The keyboard focus changes through setFirstResponder only (a tapped field, an alert, the
// first-responder notification); the cursor moving elsewhere leaves it where it is.
void SPTElementManager::updateFirstResponder() {}

void SPTElementManager::reupdateTextSelectionInformation() {
    // Only the stored selection is renewed, so the next caret move is measured from here; the
    // typing buffer is left as it is.
    if (firstResponderElement_) elementSelectionRangeBuffer_ = firstResponderElement_->selectedTextRange();
}

// Decides whether typing or a caret move may pull the cursor to the edited field. Having no
// current element allows it at once; the checks below keep a cursor that the user placed on
// purpose.
bool SPTElementManager::shouldSwitchToFirstResponder(const SPTElementPtr& element) {
    // For half a second after a value was adjusted the cursor stays on the control being adjusted.
    if (kestros::time::absoluteTime() - lastAdjustValueTime_ < 0.5) return false;
    const SPTElementPtr& current = currentElement_;
    if (!current) return true;
    // The cursor is already on the field or on a part of it, so there is nowhere to switch to.
    if (sameElement(current, element) || sameElement(current->textInputElement(), element)) return false;
    if (auto app = current->application(); app && app->isSoftwareKeyboardActive()) return false;
    return !current->doesHaveTraits(ax::kAXTraitKeyboardKey | ax::kAXTraitAllowsDirectInteraction);
}

// ---- selection changes ------------------------------------------------------------------------------

void SPTElementManager::handleSelectionChangedNotification(const Value& data) {
    // Kept to notice whether making the field current below replaces the first responder.
    const SPTElementPtr previous = firstResponderElement_;
    if (auto timer = phoneticLetterTimer()) timer->cancel();
    bool suppress = false;
    if (data.isDictionary())
        if (const Value* v = data.get(ax::kAXSelectionChangeSuppressSpeechKey)) suppress = v->truthValue();
    const double now = kestros::time::absoluteTime();
    lastSelectionChangeTime_ = now;

    // The first selection change after a first-responder change only places the caret.
    if (!didIgnoreLastFirstResponderChangeOnSelectionChange_ && now - lastFirstResponderChangeTime_ < 1.5) {
        // Swallows one change per first-responder change. With the focus set at 10.0, a selection
        // change at 10.4 stops here and the next one at 10.6 is handled.
        didIgnoreLastFirstResponderChangeOnSelectionChange_ = true;
        return;
    }
    // The value change speaks for its own caret move; a media press is still being announced.
    if (now - lastValueChangeTime_ < 0.1 || now - lastPressOnMediaSessionElement_ < 3.5) return;

    bool switched = false;
    if (const SPTElementPtr responder = firstResponderElement_) {
        if (shouldSwitchToFirstResponder(responder) && responder->isAccessibleElement()) {
            setCurrentElementOnThread(responder);
            if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(responder);
            switched = true;
        }
        // If the first responder changed on the way, the stored range belongs to another field,
        // and comparing the two would announce text nobody selected.
        if (!sameElement(firstResponderElement_, previous)) return;
        const SPTRange newRange = responder->selectedTextRange();
        const SPTRange oldRange = elementSelectionRangeBuffer_;
        // A length on either side means that text was selected or unselected; two empty ranges
        // mean that a bare caret moved. Suppression skips the first output entirely but is handed
        // on to the second, which still has to follow the line and the fonts.
        if (newRange.length != 0 || oldRange.length != 0) {
            if (!suppress) outputSelectionDifference(newRange, oldRange, responder->value());
        } else {
            outputCaretMovement(responder, newRange, oldRange, suppress);
        }
        // Stored even when nothing was spoken, so a suppressed move is not announced as part of
        // the next one.
        elementSelectionRangeBuffer_ = newRange;
    }
    if (!switched) {
        if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->refreshBraille(true, currentRotorSelection());
    }
    resetRotorTextNavigation();
    updateCurrentElementForTextInputSelectionChangeIfNeeded();
}

// Speaks the text between the old and the new caret. In "hello", moving from 2 to 3 gives start 2
// and count 1, the first "l"; moving back from 3 to 2 gives the same letter. A caret that did not
// move is checked against the edges instead.
void SPTElementManager::outputCaretMovement(const SPTElementPtr& responder, SPTRange newRange, SPTRange oldRange,
                                            bool suppress) {
    const std::u16string value = utf16(responder->value().value_or(std::string()));
    const uint64_t length = value.size();
    uint64_t start = 0;
    uint64_t count = 0;
    if (newRange.location > oldRange.location) {
        start = oldRange.isNotFound() ? 0 : uint64_t(oldRange.location) + oldRange.length;
        count = newRange.location > start ? newRange.location - start : 0;
        cursorBorderHitCount_ = 0;
    } else if (newRange.location < oldRange.location) {
        cursorBorderHitCount_ = 0;
        // Without a known old position there is no distance to read.
        if (oldRange.isNotFound()) return;
        start = newRange.location;
        count = oldRange.location - newRange.location;
    } else {
        // The caret did not move: at an edge it bumped against it.
        if (newRange.location == 0 || newRange.location == length) {
            auto factory = SPTWorkspace::sharedWorkspace() ? SPTWorkspace::sharedWorkspace()->eventFactory() : nullptr;
            // A finger on the screen or running dictation keeps the edge silent.
            const bool fingers = factory && factory->fingerCount() != 0;
            auto app = responder->application();
            const bool dictation = app && app->isDictationListening();
            if (!fingers && !dictation) {
                playSound(kWrapBoundarySound);
                // An empty text area gets the sound without words, since its start and its end are
                // the same place.
                if (length != 0 && responder->doesHaveTraits(ax::kAXTraitTextArea)) {
                    const char* key = newRange.location != 0 ? "bottom.document" : "top.document";
                    SPTOutputManager::outputManager().speakSimpleString(SPTLocalizedText(key, selectedLanguage()));
                }
            }
            lastCursorBorderHitTime_ = kestros::time::absoluteTime();
        }
        return;
    }
    // The sum is made in 64 bits and cannot wrap. A caret beyond the value just read stops here,
    // before substr, which throws when the start lies past the end.
    if (count < 1 || start + count > length) return;

    const SPTRange range{uint32_t(start), uint32_t(count)};
    std::optional<SPTAttributedString> attributed = responder->attributedValueForRange(range);
    std::optional<std::string> passed = attributed ? std::optional<std::string>(attributed->string()) : responder->valueForRange(range);
    // An application that answers no range reads gives the same text through its value.
    std::string text = passed && !passed->empty() ? *passed : utf8(value.substr(start, count));
    if (!performedRotorTextNavigation_) {
        // The caret stands on an empty line: the next position starts the next line.
        const SPTRange here = responder->lineRangeForPosition(newRange.location);
        // In "a\n\nb" the caret at 2 is on a line starting at 2, and position 3 is on a line
        // starting at 3, exactly one further, so the line holds only its break.
        const SPTRange next = responder->lineRangeForPosition(newRange.location + 1);
        const bool emptyLine = !here.isNotFound() && !next.isNotFound() && next.location == here.location + 1;
        if (emptyLine || text == "\n") text = SPTLocalizedText("empty.line", selectedLanguage());
    }
    // Fewer than two spaces marks a short piece such as a character or a word, which gets
    // punctuation level 3 below. Counted before line breaks turn into spaces, so they do not add
    // to the number.
    bool fewSpaces = text.empty() || std::count(text.begin(), text.end(), ' ') < 2;
    // Breaks inside longer text become spaces; a text that is one single break is left alone.
    if (utf16(text).size() > 1) std::replace(text.begin(), text.end(), '\n', ' ');

    std::optional<std::string> listLabel;
    SPTElementPtr attachment;
    std::string fontChange;
    // For a secure field neither list labels, attachments nor font changes are looked up.
    if (!responder->doesHaveTraits(ax::kAXTraitSecureTextField)) {
        const int64_t lineStart = responder->lineStartPosition();
        if (lineStart < 0 || uint64_t(lineStart) > kNotFound) {
            // No line start answered: nothing to compare.
        } else if (lastSeenLineStartPositionForFontProperties() != std::optional<uint32_t>(uint32_t(lineStart))) {
            // Read only when the line start differs from the last one seen, so moving along one
            // list item does not repeat its label.
            listLabel = listItemLabel(responder->attributedValueForRange(responder->lineRangeForPosition(newRange.location)));
            setLastSeenLineStartPositionForFontProperties(uint32_t(lineStart));
        }
        if (attributed && stringIsTextAttachment(attributed->string())) {
            attachment = textAttachmentElementForString(*attributed);
            // Without an element to describe the attachment, the localized word takes the place of
            // its placeholder character.
            if (!attachment) text = SPTLocalizedText("attachment", selectedLanguage());
            fewSpaces = false;
        } else {
            // Text that came without attributes is wrapped as plain text, so that the font
            // comparison still takes place for it.
            const SPTAttributedString fonts = attributed ? *attributed : SPTAttributedString(text);
            fontChange = computeChangedFontAttributes(coalescedFontAttributes(fonts), &lastSeenFontProperties_, true);
        }
    }
    // Suppression takes effect here and not earlier: the line start and the fonts have been looked
    // at by now, so the next spoken move is compared with where the caret really was.
    if (suppress) return;

    auto request = SPTOutputRequest::createRequest();
    // The order heard is attachment, list label, text, font change.
    if (attachment) attachment->addTextualInformationToRequest(*request, 0);
    if (listLabel && !listLabel->empty()) {
        request->addString(*listLabel);
        if (auto action = request->lastAction()) action->setObject(0.85, SPTOutputVariantPitch);
    }
    // Measured in UTF-16 units, because one accented letter is several bytes in UTF-8.
    const bool oneCharacter = utf16(text).size() == 1;
    std::string spoken = text;
    // With this setting the phonetic form replaces the character at once; a character that has
    // none is spoken as it is.
    if (oneCharacter && ax::AXSettings::shared().phoneticsFeedback() == 2)
        spoken = SPTPhoneticDescription(text, selectedLanguage()).value_or(text);
    request->addString(spoken);
    if (auto action = request->lastAction()) {
        action->setObject(true, SPTOutputVariantTextEcho);
        // Set just for short pieces, where a punctuation mark may be all there is to hear.
        if (fewSpaces) action->setObject(int64_t{3}, SPTOutputVariantPunctuationLevel);
    }
    if (!fontChange.empty()) {
        request->addAttributedString(SPTAttributedString(fontChange));
        auto workspace = SPTWorkspace::sharedWorkspace();
        if (workspace && workspace->typingPitchChangeEnabled())
            if (auto action = request->lastAction()) action->setObject(0.85, SPTOutputVariantPitch);
    }
    // The timer gets the character itself, not the phonetic form that may have been spoken. The
    // next selection change cancels it.
    if (oneCharacter) queuePhoneticTimerWithLetter(text, request);
    sendRequest(request);
}

// ---- the cursor follows the caret --------------------------------------------------------------------

void SPTElementManager::updateCurrentElementForTextInputSelectionChangeIfNeeded() {
    const SPTElementPtr current = currentElement_;
    const SPTElementPtr responder = firstResponderElement_;
    // Applies only while the cursor is inside the edited field; a cursor elsewhere on the screen
    // is not moved by the caret.
    if (!current || !responder || !sameElement(current->textInputElement(), responder)) return;
    const SPTRange range = current->textInputElementRange();
    if (range.isNotFound()) return;
    // The cached rectangle is from before the caret moved, so it is renewed first.
    responder->uiElement()->updateCache(kTextSelectionRectAttribute);
    const auto axRect = responder->uiElement()->rectForAttribute(kTextSelectionRectAttribute);
    const SPTRect caret =
        axRect ? SPTRect{float(axRect->x), float(axRect->y), float(axRect->width), float(axRect->height)} : SPTRect{};
    const SPTRange selection = elementSelectionRangeBuffer_;
    // Ends are computed in 64 bits, as a large 32-bit location plus a length could wrap and look
    // like a small index.
    const uint64_t rangeEnd = uint64_t(range.location) + range.length;
    const uint64_t selectionEnd = uint64_t(selection.location) + selection.length;
    // Strict on all sides: rectangles that merely touch along an edge do not intersect.
    auto intersects = [](const SPTRect& a, const SPTRect& b) {
        return a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
    };
    // For a part covering 0 to 10, a caret at 11 is ahead. A caret at exactly 10 is not, as it may
    // stand at the end of this line or the start of the next, and goes on to the check on screen.
    bool forward = rangeEnd < selection.location;
    bool backward = selectionEnd < range.location;
    if (!forward && !backward) {
        current->updateFrame();
        const SPTRect frame = current->frame();
        if (!intersects(frame, caret)) {
            // Screen y grows downwards: a frame that starts at or below the caret's bottom means
            // that the caret lies further back, one that ends at or above its top means that it
            // lies ahead.
            backward = frame.y >= caret.maxY();
            forward = frame.maxY() <= caret.y;
        }
    }
    // The caret is still within the current part, so the cursor stays.
    if (!forward && !backward) return;
    performedElementUpdateForSelectionChange_ = true;
    // An older search must not finish later and move the cursor to where the caret used to be.
    fetchManager_->cancelPreviousSearch();
    // The part of the text input that holds the caret: same input, overlapping the selection,
    // on screen where the caret is.
    SPTElementMatchBlock match = [responder, selection, selectionEnd, caret, intersects](const SPTElementPtr& element) {
        // The captures are copies, so the test does not depend on this method's locals once the
        // fetch manager holds it.
        if (!element || !sameElement(element->textInputElement(), responder)) return false;
        const SPTRange r = element->textInputElementRange();
        if (r.isNotFound()) return false;
        // Inclusive at both ends, so a caret on the border of two parts fits both by range; the
        // frame below then picks the one where it is drawn.
        if (!(r.location <= selectionEnd && selection.location <= uint64_t(r.location) + r.length)) return false;
        element->updateFrame();
        return intersects(element->frame(), caret);
    };
    // Direction 2 searches back and 1 ahead, starting from the current element.
    fetchManager_->searchForElementInDirection(backward ? 2 : 1, current, std::move(match), ~uint64_t{0});
}

// ---- web selection ---------------------------------------------------------------------------------

void SPTElementManager::outputWebLineWithMarkerRange(const Value& markers, const SPTElementPtr& element) {
    // Expects a pair of start and end markers. Each end is moved out to the border of its line, so
    // a selection within a line reads the full line. Markers that cannot be resolved end in
    // silence.
    if (!element || !markers.isArray() || markers.size() != 2) return;
    auto start = element->textLineStartMarker(markers[size_t(0)]);
    auto end = element->textLineEndMarker(markers[size_t(1)]);
    if (!start || !end) return;
    auto text = element->stringForTextMarkers(Value::array({*start, *end}));
    if (!text) return;
    auto request = SPTOutputRequest::createRequest();
    request->addString(SPTReplacePunctuation(*text, true), element->language());
    sendRequest(request);
}

// Speaks what was added to or taken from a web selection by comparing its text with
// webSelectionText_, the text from the last change. Outside web content it reads the browser's
// selected line instead.
void SPTElementManager::handleWebSelectionChangedNotification(const Value&) {
    SPTElementPtr element = currentElement_;
    const SPTElementPtr responder = firstResponderElement_;
    // While the cursor is on a keyboard key, the selection being changed is that of the web field
    // being edited, so the field is used in its place.
    if (element && element->doesHaveTraits(ax::kAXTraitKeyboardKey) && responder &&
        responder->doesHaveTraits(ax::kAXTraitWebContent))
        element = responder;
    if (!element || (!element->doesHaveTraits(ax::kAXTraitWebContent) && !element->isReadingContent())) {
        // Outside web content (or with the cursor nowhere): the browser's selected line, when a
        // browser is up.
        if (auto app = currentApplicationMatchingBlock([](const SPTElementPtr& a) { return a->isWebBrowserApp(); })) {
            if (auto web = nearestWebElement(app->firstElementInApplicationForFocus())) {
                if (auto markers = web->textMarkerRangeForSelection()) outputWebLineWithMarkerRange(*markers, web);
            }
        }
        // This path does not touch webSelectionText_, so a later change in web content is compared
        // with the last web selection handled.
        return;
    }
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (workspace) workspace->refreshBraille(true, currentRotorSelection());

    std::u16string newText;
    if (auto markers = element->textMarkerRangeForSelection())
        newText = utf16(element->stringForTextMarkers(*markers).value_or(std::string()));
    const std::u16string oldText = utf16(webSelectionText_.value_or(std::string()));
    const size_t oldLength = oldText.size();
    const size_t newLength = newText.size();
    if (newLength == 0 && responder && responder->doesHaveTraits(ax::kAXTraitWebContent)) {
        // A web text field's selection cleared: its caret is the plain selection handler's.
        handleSelectionChangedNotification(Value());
        // With the old text forgotten, the next selection is spoken in full.
        webSelectionText_.reset();
        return;
    }

    std::optional<std::u16string> part;
    const char* key = "element.selected.text";
    // Here 2 means backwards: it picks the text in front when the selection grows.
    const int32_t direction = lastUserTextSelectionDirection_;
    if (oldLength < 1) {
        // With no earlier selection the whole text is new. If both are empty the part is empty
        // too, and nothing is sent.
        part = newText;
    } else if (newLength > oldLength) {
        if (auto at = newText.find(oldText); at != std::u16string::npos) {
            // Growing from "quick" to "quick brown" speaks " brown". Growing backwards from
            // "brown" to "quick brown" finds the old text at 6 and speaks the first 6 units,
            // "quick ". If the old text is not inside the new one, part stays unset and nothing is
            // said.
            part = direction == 2 ? newText.substr(0, at) : newText.substr(at + oldLength);
        }
    } else if (newLength < oldLength) {
        key = "element.unselected.text";
        if (newLength == 0) {
            part = oldText;
        } else if (auto at = oldText.find(newText); at != std::u16string::npos) {
            // When "quick brown" shrinks to "quick", directions 0 and 2 speak the lost end, "
            // brown". Direction 1 cuts from the front, so the text before the remaining piece is
            // spoken.
            if (direction == 0 || direction == 2) part = oldText.substr(at + newLength);
            else if (direction == 1) part = oldText.substr(0, at);
        }
    }
    if (part && !part->empty()) {
        auto request = SPTOutputRequest::createRequest();
        const std::optional<std::string> language = selectedLanguage();
        // The selected text keeps the element's language, while the word after it uses the user's.
        request->addString(utf8(*part), element->language());
        request->addString(SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, key, std::string(key), language), language);
        request->setInterruptsEverything(true);
        request->setGeneratesBraille(true);
        request->setBrailleType(1);
        sendRequest(request);
    }
    // Updated even when nothing was spoken, for example after a change between two texts of equal
    // length.
    webSelectionText_ = utf8(newText);
}

// ---- value changes and the typing echo ----------------------------------------------------------------

int32_t SPTElementManager::typingFeedbackForKeyboardType() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (!workspace) return 0;
    // Braille gesture input is checked first, so it keeps its own setting while a hardware
    // keyboard is connected.
    if (currentRotorType() == kBrailleGestureRotorType) return workspace->brailleGesturesTypingFeedback();
    // One current application reporting a hardware keyboard is enough.
    const bool hardware = hasCurrentApplicationMatchingBlock([](const SPTElementPtr& app) { return app->usingHardwareKeyboard(); });
    return hardware ? workspace->hwTypingFeedback() : workspace->swTypingFeedback();
}

// Handles a change of the edited field's value: a secure field gets a sound, other fields go to
// processValueChange for the echo. The type of change comes as a plain string or inside a
// dictionary, and may be absent.
void SPTElementManager::handleValueChangedNotification(const Value& data) {
    std::optional<std::string> type;
    if (data.isString()) type = data.stringValue();
    else if (data.isDictionary()) type = data.getString(ax::kAXValueChangeTypeKey);

    auto workspace = SPTWorkspace::sharedWorkspace();
    // The count says how many coming notifications to swallow; each one uses up 1 and returns
    // before any state is changed.
    if (workspace && workspace->suppressValueChangeNotificationCount() > 0) {
        workspace->setSuppressValueChangeNotificationCount(workspace->suppressValueChangeNotificationCount() - 1);
        return;
    }
    const SPTElementPtr responder = firstResponderElement_;
    // Remembered for a change that arrives after the field has lost the focus.
    if (responder) previousFirstResponder_ = responder;
    const double now = kestros::time::absoluteTime();
    // The adjust command speaks the new value itself.
    if (!isElementValidForFirstResponder(currentElement_) && currentElement_ &&
        currentElement_->doesHaveTraits(ax::kAXTraitAdjustable) && now - lastAdjustValueTime_ < 0.2)
        return;

    const bool fallback = !responder;
    // Without a first responder the previous one serves for this one change and is dropped below.
    // If it is not secure, nothing is spoken for it and just its value is read again.
    const SPTElementPtr element = responder ? responder : previousFirstResponder_;
    // Copied before it is overwritten at the end; the secure branch needs the length from before
    // the change.
    const std::optional<std::string> oldValue = previousFirstResponderValue_;
    std::optional<std::string> value;
    if (element) {
        element->updateValue();
        value = element->value();
        if (element->doesHaveTraits(ax::kAXTraitSecureTextField)) {
            // A secure field's characters are never said: only that one was typed, or that the
            // field was emptied.
            const bool typed = (value && !value->empty()) || (oldValue && utf16(*oldValue).size() == 1);
            // Going from 3 characters to none plays the boundary sound; going from 1 to none, or
            // to any text, plays the character sound.
            playSound(typed ? kSecureCharacterSound : kWrapBoundarySound);
            if (workspace) workspace->refreshBraille(true, currentRotorSelection());
            lastValueChangeTime_ = now;
        } else if (responder) {
            const bool hardware =
                hasCurrentApplicationMatchingBlock([](const SPTElementPtr& app) { return app->usingHardwareKeyboard(); });
            processValueChange(responder, true, type, hardware, currentRotorType() == kBrailleGestureRotorType);
            // For the next 0.1 seconds handleSelectionChangedNotification stays silent, because
            // the caret moved as a result of this change and the echo has covered it.
            lastValueChangeTime_ = now;
        }
    }
    if (fallback) previousFirstResponder_.reset();
    // The base for the next change, stored even if no field was found; it is then empty.
    previousFirstResponderValue_ = value;
    autofillElementIndex_ = int32_t(kNotFound);
}

// Takes over the field's text and selection without speaking. Skipping this would make the next
// typed character be compared with outdated text, and the silent change would be announced along
// with it.
void SPTElementManager::processSilentValueChange() {
    if (const SPTElementPtr responder = firstResponderElement_) {
        elementTypingBuffer_ = responder->value().value_or(std::string());
        elementSelectionRangeBuffer_ = responder->selectedTextRange();
    }
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->refreshBraille(true, currentRotorSelection());
}

// Compares the field with the two buffers, lets SPTComputeTypingEcho decide what to say, and turns
// that into one request. The buffers are read at the start and replaced before the request is
// sent.
void SPTElementManager::processValueChange(const SPTElementPtr& responder, bool existing,
                                           const std::optional<std::string>& type, bool hardwareKeyboard,
                                           bool brailleGestures) {
    if (!responder) return;
    auto workspace = SPTWorkspace::sharedWorkspace();
    const bool pitchChange = workspace && workspace->typingPitchChangeEnabled();

    // 1. The buffer against the field's new state.
    const std::u16string old = utf16(elementTypingBuffer_);
    // Comes before both readings of the value, so that the attributes and the plain text describe
    // the same state.
    responder->updateValue();
    const std::optional<SPTAttributedString> attributed = attributedValue(responder);
    const bool placeholder = carriesPlaceholder(attributed);
    // A placeholder counts as an empty field. When the last letter is deleted and "Search" appears
    // as a hint, the new text is "" and not six freshly typed letters.
    const std::u16string now = placeholder ? std::u16string() : utf16(responder->value().value_or(std::string()));
    const SPTRange selection = responder->selectedTextRange();
    // Copied before step 8 overwrites the buffer.
    const SPTRange oldSelection = elementSelectionRangeBuffer_;
    const int64_t oldLength = int64_t(old.size());
    const int64_t newLength = int64_t(now.size());

    // 2.
    auto request = SPTOutputRequest::createRequest();
    auto app = responder->application();
    // The language of the on-screen keyboard goes along with the typed text; with no application
    // there is no hint.
    const std::optional<std::string> hint = app ? app->currentSoftwareKeyboardLanguage() : std::nullopt;
    request->setKeyboardLanguageHint(hint);

    // 3. Typing moves the cursor to the field.
    if (oldLength != newLength && shouldSwitchToFirstResponder(responder)) {
        // Only a change of length moves the cursor, so replacing text with the same number of
        // units leaves it where it is.
        setCurrentElementOnThread(responder);
        if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(responder);
    }

    // 4-6. What is said.
    SPTTypingEchoInput input;
    input.oldText = old;
    input.newText = now;
    input.selection = selection;
    input.oldSelection = oldSelection;
    input.type = type;
    // Without a workspace the setting is characters. Otherwise braille gestures go before the
    // hardware keyboard, and that before the on-screen one, the same order as in
    // typingFeedbackForKeyboardType.
    input.feedback = !workspace ? kSPTTypingFeedbackCharacters
                     : brailleGestures ? workspace->brailleGesturesTypingFeedback()
                     : hardwareKeyboard ? workspace->hwTypingFeedback()
                                        : workspace->swTypingFeedback();
    // The attributes at the first character stand for the whole value here; an empty value has
    // none and does not count as a phone number.
    input.phoneNumber = attributed && SPTAttributedString::tokenIsTrue(attributesAt(*attributed, 0), kSPTTokenPhoneContext);
    input.textOperation = tapShouldHandleTextOperation_;
    // The choice is made from this input alone; everything after it carries the result out.
    const SPTTypingEcho echo = SPTComputeTypingEcho(input);
    const bool selectionDeleted = echo.selectionDeleted;

    if (echo.characterAt) {
        // A character of the new value, spoken at once with the new value's attributes there.
        const uint32_t p = *echo.characterAt;
        // The index refers to the new text and has to lie within it, since substr throws beyond
        // the end.
        const std::string character = utf8(now.substr(p, 1));
        if (attributed) {
            SPTAttributes attributes = attributesAt(*attributed, p);
            if (echo.characterTrimsListItem && attributes.count(kSPTTokenListItemIdentifier)) {
                // A list item's label is said where its item starts, not on each character.
                bool startsHere = false;
                // For an item whose run starts at 10 with length 8, a character typed at 10 keeps
                // the label and one typed at 13 loses it.
                for (const auto& run : attributed->runs())
                    if (run.attributes.count(kSPTTokenListItemIdentifier) && p >= run.range.location &&
                        p < run.range.location + run.range.length)
                        startsHere = run.range.location == p;
                if (!startsHere) {
                    attributes.erase(kSPTTokenListItemIdentifier);
                    attributes.erase(kSPTTokenListItemLabel);
                }
            }
            request->addAttributedString(SPTAttributedString(character, std::move(attributes)), hint);
        } else {
            request->addString(character, hint);
        }
        // Raises the pitch of the character just added; the loop in the later step does this for
        // words and deletions.
        if (pitchChange)
            if (auto action = request->lastAction()) action->setObject(1.5, SPTOutputVariantPitch);
    }
    // The text operation is used up by this change, so the next one is treated as ordinary typing.
    if (echo.endsTextOperation) tapShouldHandleTextOperation_ = false;
    if (echo.boundary) playSound(kWrapBoundarySound);
    std::optional<std::u16string> text = echo.text;
    if (echo.deletedSpace) {
        // A lone space would be hard to hear, so its name is spoken. The plain space is the
        // fallback when the table gives none.
        text = utf16(SPTLocalizedStringForCharacter(0x20, "UnicodeHex.", kSPTOutputPunctuationTable, selectedLanguage())
                         .value_or(std::string(" ")));
    }
    // Joined to the spoken text, so the pasted text and the confirmation are one utterance:
    // "hello" is followed by a comma and the message.
    if (text && echo.pasted) *text += u", " + utf16(SPTLocalizedText("paste.operation.succeeded", selectedLanguage()));
    const bool deleted = echo.deleted, inserted = echo.inserted, stripDashes = echo.stripDashes;
    bool misspelled = false;
    if (echo.wordRange) {
        // Asked from the field for the finished word alone, so a misspelling elsewhere in the text
        // is not reported again.
        auto wordAttributes = responder->attributedValueForRange(*echo.wordRange);
        misspelled = wordAttributes && carriesTrueAttribute(*wordAttributes, kMisspelledAttribute);
    }

    // 7. A deletion in an empty field bumps against its start.
    if (existing && !responder->doesHaveTraits(ax::kAXTraitSecureTextField) && old == now && now.empty()) {
        // Just after the field got the focus an unchanged empty value is part of settling in, not
        // a key press, so the sound waits until 0.25 seconds have passed.
        if (kestros::time::absoluteTime() - lastFirstResponderChangeTime_ > 0.25) playSound(kWrapBoundarySound);
    }

    // 8. The buffers follow the field, whatever is said.
    elementTypingBuffer_ = utf8(now);
    elementSelectionRangeBuffer_ = selection;

    // 9-11.
    if (selectionDeleted) request->addString(SPTLocalizedText("selection.deleted", selectedLanguage()));
    // Affects the spoken text alone: "12-34" is read as "1234", while the typing buffer above has
    // stored the dashes.
    if (text && stripDashes) text->erase(std::remove(text->begin(), text->end(), u'-'), text->end());
    if (text && !text->empty()) {
        const std::string spoken = utf8(*text);
        if (attributed) {
            // The whole spoken text takes the attributes found at the start of the value.
            request->addAttributedString(SPTAttributedString(spoken, attributesAt(*attributed, 0)), hint);
        } else {
            request->addString(spoken, hint);
        }
        // A deleted punctuation mark may be silent when spoken as it is, so its name is added. A
        // deleted space was replaced by its name earlier and is not named twice when that name is
        // longer than one unit.
        if (deleted && text->size() == 1) {
            if (auto description = characterDescription(*text, hint); description && !description->empty())
                request->addString(*description, hint);
        }
        if (pitchChange && (deleted || inserted)) {
            // Covers every action added so far, the message about a deleted selection included:
            // 0.75 for a deletion, 1.5 for an insertion. The misspelling notice comes after the
            // loop so that it can have a pitch of its own.
            for (const auto& action : request->outputActions()) action->setObject(deleted ? 0.75 : 1.5, SPTOutputVariantPitch);
        }
        if (misspelled) {
            request->addString(SPTLocalizedText("misspelled", selectedLanguage()));
            if (pitchChange)
                if (auto action = request->lastAction()) action->setObject(0.85, SPTOutputVariantPitch);
        }
    }

    // 12. Dictation updates the buffers silently.
    if (request->containsActions() && type != std::string(ax::kAXValueChangeTypeDictation)) {
        // A phonetic form still waiting belongs to the letter before this one, so it is dropped
        // before the new echo goes out.
        if (auto timer = phoneticLetterTimer()) timer->cancel();
        phoneticLetter_.reset();
        request->setGeneratesBraille(true);
        // The first match decides the braille type: the display's input mode, then a misspelling,
        // then a text longer than one unit. For a single ordinary character the type is left
        // unset.
        if (ax::AXSettings::shared().brailleDisplayInputMode() == 2) {
            request->setBrailleType(4);
        } else if (misspelled) {
            request->setBrailleType(2);
        } else if (request->numberOfActions() > 0 && utf16(request->actionStringAtIndex(0)).size() > 1) {
            request->setBrailleType(1);
        }
        sendRequest(request);
    }

    // 13.
    if (workspace) workspace->refreshBraille(true, currentRotorSelection());
    // The text under the highlighted range may have changed, so the range is cleared.
    highlightedCharacterRange_ = SPTRange{kNotFound, 0};
}

// ---- the small text-input notifications ---------------------------------------------------------------

void SPTElementManager::handleAutoCorrectionMadeNotification(const Value& data) {
    auto workspace = SPTWorkspace::sharedWorkspace();
    // Returns before the buffer is renewed as well.
    if (workspace && workspace->inspectorModeEnabled()) return;
    if (data.isString() && !data.stringValue().empty()) {
        const std::string format = SPTLocalizedText("autocorrection.text", selectedLanguage());
        SPTOutputManager::outputManager().speakSimpleString(SPTFillFormat(format, {SPTSanitizeOutputText(data.stringValue())}));
    }
    // Done even when no text came with the notification. The corrected text becomes the base for
    // the next comparison, so it is not echoed a second time as typing.
    updateFirstResponderTypingBuffer();
}

// Announces the key selected on the keyboard. Null data means that no key was selected, a string
// is a plain key, a dictionary is text with attributes, and anything else is logged and ignored.
void SPTElementManager::handleKeyboardKeySelectedNotification(const Value& data) {
    std::optional<std::string> plain;
    std::optional<SPTAttributedString> attributed;
    if (data.isString()) {
        plain = data.stringValue();
    } else if (data.isDictionary()) {
        attributed = SPTElement::attributedStringFromValue(data);
        if (!attributed) {
            SR_LOG(ax::kSRLogNotifications, 2, "Keyboard key selected with unreadable data: ignored");
            return;
        }
    } else if (!data.isNull()) {
        SR_LOG(ax::kSRLogNotifications, 2, "Keyboard key selected with unreadable data: ignored");
        return;
    }
    const bool tableIndex = attributed && carriesTrueAttribute(*attributed, kTableIndexAttribute);
    auto workspace = SPTWorkspace::sharedWorkspace();
    // In typing mode 2 ordinary keys are not announced here, but a table index still is.
    if (!tableIndex && workspace && workspace->typingMode() == 2) return;

    // No key was selected: speech about the previous key is cut off and the boundary sound played
    // in its place.
    if (!plain && !attributed) {
        if (auto* output = SPTOutputManager::outputManagerIfExists()) output->stopSpeakingAtBoundary(0);
        playSound(kWrapBoundarySound);
        return;
    }
    auto request = SPTOutputRequest::createRequest();
    const std::string text = attributed ? attributed->string() : *plain;
    std::optional<std::string> phonetic;
    if (ax::AXSettings::shared().phoneticsFeedback() == 2) phonetic = SPTPhoneticDescription(text, selectedLanguage());
    // The phonetic form is used only if it says something different. Otherwise the attributed text
    // is preferred, so that its attributes reach the output.
    if (phonetic && *phonetic != text) request->addString(*phonetic);
    else if (attributed) request->addAttributedString(*attributed);
    else request->addString(text);
    request->addString(SPTLocalizedText("element.selected.text", selectedLanguage()));
    request->setGeneratesBraille(true);
    request->setBrailleType(2);
    sendRequest(request);
}

void SPTElementManager::handleAutoCorrectionDisplayNotification(const Value&) {
    // A new suggestion makes the stored index meaningless, so it is cleared before the sound
    // announces the bubble.
    autofillElementIndex_ = int32_t(kNotFound);
    playSound(kBubbleAppearSound);
}

// There is no hardware keyboard manager on this device to reload a keyboard map.
void SPTElementManager::handleKeyboardChangedNotification() {}

void SPTElementManager::handleInvalidTextInputNotification(const Value&) { playSound(kWrapBoundarySound); }

void SPTElementManager::handleInvalidStatusChanged(const Value&) {
    const SPTElementPtr responder = firstResponderElement_;
    // A status change matters just for the field being edited; others stay silent.
    if (!responder || !responder->doesHaveTraits(ax::kAXTraitIsEditing)) return;
    const auto status = responder->invalidStatus();
    // A missing or empty status, "0" and "false" all mean that nothing is invalid; any other text
    // leads to the announcement.
    if (!status || status->empty() || *status == "0" || *status == "false") return;
    auto request = SPTOutputRequest::createRequest();
    responder->addTextualInformationToRequest(*request, 1);
    // Sent at once, past the gate's silencing; a secure field still keeps it out of the record.
    if (responder->doesHaveTraits(ax::kAXTraitSecureTextField)) request->setSecure(true);
    request->send();
}

}  // namespace spokeltouch
