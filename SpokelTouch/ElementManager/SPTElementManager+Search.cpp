// Rotor searches: a vertical flick does what the rotor's current type asks (a setting, a text
// unit, or a search for the next element of a kind), and the tests the fetcher searches and counts
// with. Text search from a hardware keyboard uses the same search path.

#include <kestros/accessibility/AXConstants.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/ElementManager/SPTSearchText.h"
#include "SpokelTouch/ElementManager/SPTTextSearchManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTKeyInfo.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

namespace {

constexpr uint32_t kReturnKeyCode = 40;
// The location of a selected range when there is no selection; handleSearchTextEvent then searches
// from the start of the text.
constexpr uint32_t kNotFound = 0x7FFFFFFF;
// Same-item searches within this long of the previous search keep looking for the same kind.
constexpr double kSimilarTraitsHold = 1.5;
constexpr const char* kWrapBoundarySound = "Sounds/WrapBoundary.aiff";

// Uses the output manager only if there is one already, so playing a sound does not create it.
void playSound(const char* path) {
    if (auto* output = SPTOutputManager::outputManagerIfExists()) output->playSoundFast(path);
}

// Adds a null check to the element's own test. Having any one trait of the mask is enough, which
// the rules with several alternatives depend on; doesHaveAllTraits is the call that requires the
// whole mask.
bool hasTraits(const SPTElementPtr& element, uint64_t traits) { return element && element->doesHaveTraits(traits); }

}  // namespace

// ---- vertical flicks ---------------------------------------------------------------------------------

void SPTElementManager::handleSearchRotorUp(const EventPtr& event) { handleSearchRotorMovement(true, event); }
// Down means next and up means previous throughout the dispatch below.
void SPTElementManager::handleSearchRotorDown(const EventPtr& event) { handleSearchRotorMovement(false, event); }

// The rotor is updated before the flick acts, so the type it obeys suits the current element. The
// action mark is set last: the update here still sees the mark from before this flick, and the
// next update sees 1.
void SPTElementManager::handleSearchRotorMovement(bool up, const EventPtr& event) {
    if (shouldUpdateRotorForElement_) updateRotorForCurrentElement();
    handleSearchRotorMovementWithoutRotorUpdate(up, event);
    setLastElementChangeAction(1);
}

void SPTElementManager::handleSearchRotorMovementWithoutRotorUpdate(bool up, const EventPtr& event) {
    auto workspace = SPTWorkspace::sharedWorkspace();
    // Rotation can change which types the rotor offers, so it is refreshed before its type is
    // read. The update records the orientation, which keeps this from repeating on the next flick.
    if (workspace && lastSeenApplicationOrientation_ != workspace->applicationOrientation()) {
        updateRotorForCurrentElement();
    }
    // The handlers below differ in what they take. Most get this direction, some get up itself,
    // and adjusting, audio ducking and audio destination get the opposite of up. Check the
    // parameter before adding a case.
    const int32_t direction = up ? kSPTDirectionPrevious : kSPTDirectionNext;
    // Without a rotor the type is none: the switch does nothing, but the steps after it still run.
    const int32_t type = elementRotor_ ? elementRotor_->currentRotorType() : kSPTRotorTypeNone;
    switch (type) {
        case kSPTRotorTypeAdjust: handleAdjustValue(event, !up); break;
        case kSPTRotorTypeAutofill: handleNextAutofill(event, up); break;
        case kSPTRotorTypeCharacter: handleLetterMovement(event, direction); break;
        case kSPTRotorTypeWord: handleWordMovement(event, direction); break;
        case kSPTRotorTypeLine: handleLineMovement(event, direction); break;
        case kSPTRotorTypeTextSelection: handleRotorTextSelectionMovement(event, direction); break;
        case kSPTRotorTypeVerticalNavigation: handleVerticalMovement(event, direction); break;
        // These types all become a search for the next matching element. Each one also needs a
        // rule in copyMatchBlockForRotorType; without it the flick would be dropped silently.
        case kSPTRotorTypeHeader:
        case kSPTRotorTypeLink:
        case kSPTRotorTypeFormElement:
        case kSPTRotorTypeTable:
        case kSPTRotorTypeList:
        case kSPTRotorTypeVisitedLink:
        case kSPTRotorTypeNonVisitedLink:
        case kSPTRotorTypeImage:
        case kSPTRotorTypeStaticText:
        case kSPTRotorTypeLandmark:
        case kSPTRotorTypeButton:
        case kSPTRotorTypeTextField:
        case kSPTRotorTypeInternalLink:
        case kSPTRotorTypeSearchField:
        case kSPTRotorTypeSameItem:
        case kSPTRotorTypeAllItems: handleElementSearch(event, type, direction); break;
        case kSPTRotorTypeTextOperation: handleNextTextOperationInDirection(direction, event); break;
        // Flicking up zooms out (4) and flicking down zooms in (3), the kinds handleZoomMovement
        // tests for.
        case kSPTRotorTypeZoom: handleZoomMovement(up ? 4 : 3, event); break;
        case kSPTRotorTypeTypingMode: handleRotorTypingModeMovement(direction, event); break;
        case kSPTRotorTypeLanguages: handleRotorLanguageMovement(direction, event); break;
        case kSPTRotorTypeTableRow: handleRowMovement(event, direction); break;
        case kSPTRotorTypeContainer: handleContainerMovement(event, direction); break;
        case kSPTRotorTypeSearchResults: handleWebSearchResult(direction, event); break;
        case kSPTRotorTypeExplorationMode: handleDirectTouchExplorationMode(event, direction); break;
        case kSPTRotorTypeCustom: handleCustomRotorMovement(event, direction); break;
        case kSPTRotorTypeCustomActions: handleCustomRotorAction(event, direction); break;
        case 40:
        case 41:
        case 42:
        case 43: handleMathGranularMovement(direction, event); break;
        case kSPTRotorTypeHints: handleHintsSettingMode(event, direction); break;
        case kSPTRotorTypeTrackingDetail: handleTrackingDetailMovement(up, event); break;
        case kSPTRotorTypeVolume:
            if (up) handleIncreaseVolume(event);
            else handleDecreaseVolume(event);
            break;
        case kSPTRotorTypeRate: handleSpeechRateChange(up); break;
        case kSPTRotorTypePunctuation: handleSpeechPunctuationChange(up); break;
        case kSPTRotorTypeSounds: handleSoundRotorChange(up); break;
        case kSPTRotorTypeAudioDucking: handleAudioDuckingChange(!up); break;
        case kSPTRotorTypeAudioDestination: handleAudioDestination(!up); break;
        case kSPTRotorTypeNavigationDirection: handleNavigationDirectionChangeWithDirection(direction); break;
        default: break;  // heading levels (quick navigation only), text input modes, unknown types
    }
    // Set after the movement and only for text unit types; other types leave the flag as it was.
    if (SPTRotorTypeIsTextUnit(type)) performedRotorTextNavigation_ = true;
    // Every flick that gets here resets this time, even when its type had nothing to do.
    lastPressOnMediaSessionElement_ = kSPTTimeNever;
}

// Turns a rotor type into a match rule and hands it to the fetcher. A type without a rule returns
// before any search mark or time is changed.
void SPTElementManager::handleElementSearch(const EventPtr&, int32_t rotorType, int32_t direction) {
    // Must start at zero, because copyMatchBlockForRotorType fills it in for just a few types.
    uint64_t traits = 0;
    SPTElementMatchBlock block = copyMatchBlockForRotorType(rotorType, &traits);
    if (!block) return;
    performedSearch_ = true;
    // The search begins from the current element, which may be null. The traits go along with the
    // rule, and zero means that no single trait describes it.
    if (fetchManager_) fetchManager_->searchForElementInDirection(direction, currentElement_, std::move(block), traits);
    // Stamped after the rule has been made, since copyMatchBlockSimilar compares the clock with
    // the previous stamp. Set earlier, the gap would be close to zero and the kind would not be
    // taken anew. Searches of other rotor types move the stamp too.
    lastSearchForElementsTime_ = kestros::time::absoluteTime();
}

// The keyboard manager that would raise the single-letter command answers none on this device.
void SPTElementManager::handleSingleLetterSearch(const EventPtr&) { playSound(kWrapBoundarySound); }

// ---- match rules ----------------------------------------------------------------------------------------

SPTElementMatchBlock SPTElementManager::copyMatchBlockForRotorType(int32_t rotorType, uint64_t* matchTraits) {
    // Callers that want only the rule may pass null for the traits.
    auto setTraits = [matchTraits](uint64_t traits) {
        if (matchTraits) *matchTraits = traits;
    };
    // Traits are reported for headers, links and images, where one trait is the entire rule. The
    // others test alternatives, combinations or further conditions, so they leave the caller's
    // value untouched.
    switch (rotorType) {
        case kSPTRotorTypeHeader: setTraits(ax::kAXTraitHeader); return copyMatchBlockHeader();
        case kSPTRotorTypeLink: setTraits(ax::kAXTraitLink); return copyMatchBlockLink();
        case kSPTRotorTypeFormElement: return copyMatchBlockFormElement();
        case kSPTRotorTypeTable: return copyMatchBlockTableStart();
        case kSPTRotorTypeList: return copyMatchBlockListStart();
        case kSPTRotorTypeVisitedLink: return copyMatchBlockVisitedLink();
        case kSPTRotorTypeNonVisitedLink: return copyMatchBlockNonVisitedLink();
        case kSPTRotorTypeImage: setTraits(ax::kAXTraitImage); return copyMatchBlockImage();
        case kSPTRotorTypeStaticText: return copyMatchBlockStaticText();
        case kSPTRotorTypeLandmark: return copyMatchBlockLandmarkStart();
        case kSPTRotorTypeButton: return copyMatchBlockButton();
        case kSPTRotorTypeTextField: return copyMatchBlockTextField();
        case kSPTRotorTypeInternalLink: return copyMatchBlockInternalLink();
        case kSPTRotorTypeSearchField: return copyMatchBlockSearchField();
        case kSPTRotorTypeSameItem: return copyMatchBlockSimilar();
        case kSPTRotorTypeAllItems: return copyMatchBlockAnyElement();
        // 32 to 37 are heading levels 1 to 6; copyMatchBlockForHeadingLevel works out the level
        // from the number.
        case 32:
        case 33:
        case 34:
        case 35:
        case 36:
        case 37: return copyMatchBlockForHeadingLevel(rotorType);
        // Settings, text units and other types that do not search for elements end here, and
        // handleElementSearch then stops.
        default: return nullptr;
    }
}

// This rule captures nothing, so it can safely outlive the call that made it.
SPTElementMatchBlock SPTElementManager::copyMatchBlockHeader() {
    return [](const SPTElementPtr& e) { return hasTraits(e, ax::kAXTraitHeader); };
}

SPTElementMatchBlock SPTElementManager::copyMatchBlockLink() {
    return [](const SPTElementPtr& e) { return hasTraits(e, ax::kAXTraitLink); };
}

SPTElementMatchBlock SPTElementManager::copyMatchBlockFormElement() {
    // A mask of alternatives: one of these traits is enough to make an element a form element.
    constexpr uint64_t kFormTraits = ax::kAXTraitTextEntry | ax::kAXTraitButton | ax::kAXTraitPickerElement |
                                     ax::kAXTraitPopUpButton | ax::kAXTraitRadioButton | ax::kAXTraitTabButton |
                                     ax::kAXTraitSecureTextField;
    return [](const SPTElementPtr& e) { return hasTraits(e, kFormTraits); };
}

namespace {

// The first element of its table, list or landmark.
SPTElementMatchBlock firstElementOfContainerBlock(uint64_t containerTrait) {
    // The trait test comes first, so null elements and those outside such a container are turned
    // away before the position is asked for.
    return [containerTrait](const SPTElementPtr& e) {
        return hasTraits(e, containerTrait) && e->isElementFirstElement(true, false, containerTrait);
    };
}

}  // namespace

// Matching just the first element makes a search stop once per table instead of at every cell.
// Lists and landmarks work the same way.
SPTElementMatchBlock SPTElementManager::copyMatchBlockTableStart() {
    return firstElementOfContainerBlock(ax::kAXTraitContainedByTable);
}

SPTElementMatchBlock SPTElementManager::copyMatchBlockListStart() {
    return firstElementOfContainerBlock(ax::kAXTraitContainedByList);
}

SPTElementMatchBlock SPTElementManager::copyMatchBlockLandmarkStart() {
    return firstElementOfContainerBlock(ax::kAXTraitContainedByLandmark);
}

// Two separate tests, because both traits are required. One mask holding both would also accept an
// unvisited link.
SPTElementMatchBlock SPTElementManager::copyMatchBlockVisitedLink() {
    return [](const SPTElementPtr& e) { return hasTraits(e, ax::kAXTraitVisited) && e->doesHaveTraits(ax::kAXTraitLink); };
}

// The opposite half of the links: with copyMatchBlockVisitedLink it covers every link, and no link
// matches both.
SPTElementMatchBlock SPTElementManager::copyMatchBlockNonVisitedLink() {
    return [](const SPTElementPtr& e) { return hasTraits(e, ax::kAXTraitLink) && !e->doesHaveTraits(ax::kAXTraitVisited); };
}

SPTElementMatchBlock SPTElementManager::copyMatchBlockImage() {
    return [](const SPTElementPtr& e) { return hasTraits(e, ax::kAXTraitImage); };
}

// Static text that says something: not a link or heading (they have searches of their own), and
// not a lone bullet or dash.
SPTElementMatchBlock SPTElementManager::copyMatchBlockStaticText() {
    return [](const SPTElementPtr& e) {
        if (!hasTraits(e, ax::kAXTraitStaticText) || e->doesHaveTraits(ax::kAXTraitLink | ax::kAXTraitHeader)) return false;
        // A missing label is treated as empty and rejected. "OK" passes and so does "5", while a
        // lone "-" does not.
        const std::string label = e->label().value_or(std::string());
        return !label.empty() && !SPTIsSingleNonAlphanumericCharacter(label);
    };
}

// A toggle is a switch, not a button to press.
SPTElementMatchBlock SPTElementManager::copyMatchBlockButton() {
    return [](const SPTElementPtr& e) {
        // Radio buttons are accepted before the toggle test, so one that also carries the toggle
        // trait still counts.
        if (hasTraits(e, ax::kAXTraitRadioButton)) return true;
        return hasTraits(e, ax::kAXTraitButton | ax::kAXTraitPopUpButton) && !e->doesHaveTraits(ax::kAXTraitToggle);
    };
}

SPTElementMatchBlock SPTElementManager::copyMatchBlockTextField() {
    // Both traits are required, so text fields outside web content are not found by this rule. The
    // form element rule has no such limit.
    return [](const SPTElementPtr& e) {
        return hasTraits(e, ax::kAXTraitTextEntry) && e->doesHaveTraits(ax::kAXTraitWebContent);
    };
}

SPTElementMatchBlock SPTElementManager::copyMatchBlockInternalLink() {
    // The linked element is looked up when the rule runs, and only for links. A link that leads to
    // no element does not match.
    return [](const SPTElementPtr& e) { return hasTraits(e, ax::kAXTraitLink) && e->linkedElement() != nullptr; };
}

SPTElementMatchBlock SPTElementManager::copyMatchBlockSearchField() {
    return [](const SPTElementPtr& e) { return hasTraits(e, ax::kAXTraitSearchField); };
}

// A series of same-item searches keeps looking for the kind of element where it began: the kind
// is taken anew only when the last search is more than a moment ago.
SPTElementMatchBlock SPTElementManager::copyMatchBlockSimilar() {
    // With searches at 10.0, 11.0 and 12.2 s the gaps are 1.0 and 1.2 s, so the kind stays. A
    // further one at 14.0 s comes 1.8 s later and takes the kind from the element then current.
    if (kestros::time::absoluteTime() - lastSearchForElementsTime_ > kSimilarTraitsHold) {
        // Without a current element the traits are 0, which filterTraitsByPriority turns into web
        // content alone.
        currentSimilarTraits_ = filterTraitsByPriority(currentElement_ ? currentElement_->traits() : 0);
    }
    // The fetcher may hold the rule longer than the manager lives. The weak reference avoids
    // keeping the manager alive, and once it is gone nothing matches.
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    return [weak](const SPTElementPtr& e) {
        auto self = weak.lock();
        // The kind is read at each test and not copied into the rule, so a rule already in use
        // follows a later change. All the traits are required: for web content plus link, a link
        // outside web content does not match.
        return self && e && e->doesHaveAllTraits(self->currentSimilarTraits_.load());
    };
}

SPTElementMatchBlock SPTElementManager::copyMatchBlockForHeadingLevel(int32_t rotorType) {
    int64_t level = 1;
    // Type 33 gives level 2 and 37 gives level 6. Type 32, like any number outside this range,
    // keeps level 1.
    if (rotorType >= 33 && rotorType <= 37) level = rotorType - 31;
    // The level is taken from the heading's value read as a number, so a heading whose value does
    // not yield that number is passed over.
    return [level](const SPTElementPtr& e) { return hasTraits(e, ax::kAXTraitHeader) && SPTIntegerValueOfText(e->value()) == level; };
}

// Read all and the all-items search: skips static web text that a neighbouring control speaks as
// its title, and images as the navigate-images setting asks.
SPTElementMatchBlock SPTElementManager::copyMatchBlockAnyElement() {
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    return [weak](const SPTElementPtr& e) {
        if (!e) return false;
        auto self = weak.lock();
        // Tells whether the control accepts e as its title. A control that names no titles answers
        // yes, which leaves the decision to shouldElementBeCombined; one that names some must have
        // e among them, as the same object or an equal one.
        auto titledBy = [&](const SPTElementPtr& control) {
            const auto titles = control->titleElements();
            if (!titles || titles->empty()) return true;
            for (const auto& t : *titles)
                if (t && (t == e || t->isEqual(*e))) return true;
            return false;
        };
        // Both traits are required, so static text outside web content skips the title tests
        // altogether.
        if (e->doesHaveAllTraits(ax::kAXTraitStaticText | ax::kAXTraitWebContent)) {
            // Toggles and radio buttons usually have their text after them, other controls before
            // them. So the next element is tested if it is not one of these, and the previous
            // element if it is. "Name" before a text field is skipped, and so is "Remember me"
            // after a toggle, provided the two are to be combined.
            constexpr uint64_t kChoiceTraits = ax::kAXTraitToggle | ax::kAXTraitRadioButton;
            if (auto next = e->nextElement()) {
                // If the manager is gone, self is null and the neighbour tests no longer exclude
                // anything.
                if (!next->doesHaveTraits(kChoiceTraits) && self && self->shouldElementBeCombined(next, e, false) &&
                    titledBy(next)) {
                    return false;
                }
            }
            if (auto previous = e->previousElement()) {
                if (previous->doesHaveTraits(kChoiceTraits) && self && self->shouldElementBeCombined(previous, e, false) &&
                    titledBy(previous)) {
                    return false;
                }
            }
            // The application can also know the text as a title when the neighbour tests found
            // nothing.
            if (auto application = e->application()) {
                if (application->elementActsAsTitleElement(e)) return false;
            }
        }
        // An image that is also a link or heading stays reachable whatever the setting, since it
        // does more than show a picture.
        if (e->doesHaveTraits(ax::kAXTraitImage) && !e->doesHaveTraits(ax::kAXTraitLink | ax::kAXTraitHeader)) {
            auto workspace = SPTWorkspace::sharedWorkspace();
            // 3 skips all the images tested here and 2 skips those without a label in
            // originalLabel(). Other values keep them, including the 0 used when there is no
            // workspace.
            const int32_t option = workspace ? workspace->navigateImagesOption() : 0;
            if (option == 3) return false;
            if (option == 2 && e->originalLabel().value_or(std::string()).empty()) return false;
        }
        return true;
    };
}

// Reduces an element's traits to the one kind that a same-item search looks for. The first test
// that succeeds wins, so the order matters: an image that is a link gives web content plus link on
// a web page, but image elsewhere.
uint64_t SPTElementManager::filterTraitsByPriority(uint64_t traits) {
    auto has = [traits](uint64_t t) { return (traits & t) != 0; };
    // Headings and picker elements drop the web content trait, so the search accepts them inside
    // and outside web content.
    if (has(ax::kAXTraitHeader)) return ax::kAXTraitHeader;
    if (has(ax::kAXTraitPickerElement)) return ax::kAXTraitPickerElement;
    // Added to most of the kinds below, so that a series begun on a web page stays with web
    // elements. It is zero elsewhere and then adds no condition.
    const uint64_t web = has(ax::kAXTraitWebContent) ? ax::kAXTraitWebContent : 0;
    if (web && has(ax::kAXTraitLink)) return web | ax::kAXTraitLink;
    if (web && has(ax::kAXTraitTextEntry)) return web | ax::kAXTraitTextEntry;
    if (has(ax::kAXTraitImage)) return web | ax::kAXTraitImage;
    if (has(ax::kAXTraitButton)) return web | ax::kAXTraitButton;
    if (has(ax::kAXTraitLink)) return web | ax::kAXTraitLink;
    if (has(ax::kAXTraitStaticText)) return web | ax::kAXTraitStaticText;
    // Reached when none of the listed kinds applies, including for traits of 0.
    return ax::kAXTraitWebContent;
}

// Elements whose label holds the searched text, ignoring case; an element without a label is
// looked at by its value.
SPTElementMatchBlock SPTElementManager::copyMatchBlockSearchText() {
    // Copied when the rule is made, so ending the text search session or typing a new text does
    // not change a search already under way.
    const std::string wanted = SPTTextSearchManager::sharedManager().currentSearchValue();
    return [wanted](const SPTElementPtr& e) {
        // An empty search text matches nothing; without this test every label would contain it.
        if (!e || wanted.empty()) return false;
        const std::string label = e->label().value_or(std::string());
        // A label that is present settles the matter: if it lacks the text, the value is not
        // tried.
        if (!label.empty()) return SPTTextContainsIgnoringCase(label, wanted);
        const std::string value = e->value().value_or(std::string());
        return !value.empty() && SPTTextContainsIgnoringCase(value, wanted);
    };
}

// ---- text search ------------------------------------------------------------------------------------------

// Keys typed after this go to the text search manager until Return searches for them. (Keys would
// reach the screen reader through the keyboard manager's capture mode; there is no keyboard
// manager on this device, so there is nothing to switch.)
void SPTElementManager::handleStartTextSearch(const EventPtr&) {
    // A repeated start command is ignored, so it does not begin a new session and disturb the text
    // being typed.
    if (inSearchTextMode_) return;
    inSearchTextMode_ = true;
    SPTTextSearchManager::sharedManager().beginNewTextSearchSession();
    auto workspace = SPTWorkspace::sharedWorkspace();
    const std::optional<std::string> language = workspace ? workspace->selectedLanguage() : std::nullopt;
    SPTOutputString(SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, "enter.search.text.mode", std::nullopt, language),
                    0, language);
}

void SPTElementManager::handleSearchTextEvent(const EventPtr& event) {
    const auto key = event ? event->keyInfo() : nullptr;
    // Only the press of Return ends the typing. Its release, like every other key and an event
    // without key information, goes to the text search manager at the end.
    if (key && key->keyDown() && key->keyCode() == kReturnKeyCode) {
        const SPTElementPtr element = currentElement_;
        const std::optional<std::string> value = element ? element->value() : std::nullopt;
        // Inside a text field that has text, the search stays in that field. Anything else,
        // including an empty field, goes on to the search through the elements.
        if (element && element->doesHaveTraits(ax::kAXTraitTextEntry) && value && !value->empty()) {
            // Return in a text field: the next occurrence inside its text, after the selection.
            const std::string wanted = SPTTextSearchManager::sharedManager().currentSearchValue();
            const SPTRange selection = element->selectedTextRange();
            // Starting after the selection keeps Return from finding the same occurrence again. A
            // selection at 4 of length 3 starts the search at 7, and a bare caret at 4 starts it
            // at 4.
            const size_t start = selection.location == kNotFound ? 0 : size_t(selection.location) + selection.length;
            const size_t at = SPTFindTextIgnoringCase(*value, wanted, start);
            // If the text does not occur after the start, nothing moves and other elements are not
            // searched; the search mode ends all the same.
            if (at != kSPTSearchTextNotFound) {
                const SPTRange caret{static_cast<uint32_t>(at), 0};
                // A field being edited has a real caret, so that is moved to the match. Otherwise
                // only the reading position is set.
                if (element->doesHaveTraits(ax::kAXTraitIsEditing)) {
                    setSelectedTextRange(caret, element, true);
                    moveCursorForElement(element, kSPTDirectionNext, 2);
                } else {
                    // The word walk goes on from the unit index, over the element's spoken
                    // text, which puts the label before the value outside text areas: it starts
                    // at the text found.
                    SPTElementPtr spokenElement = element->textInputElement();
                    // An element without a separate text input element speaks for itself.
                    if (!spokenElement) spokenElement = element;
                    const std::string spoken = spokenElement->staticTextString();
                    size_t valueStart = 0;
                    // If the spoken text ends with the value, what precedes it is the offset. For
                    // "Name Anna Smith" with the value "Anna Smith" this is 15 - 10 = 5; "Smith"
                    // at 5 in the value then gives unit index 10. The lengths are counted in
                    // UTF-16 units, not bytes. When the value is not the tail, the offset stays 0.
                    if (spoken.size() >= value->size() && spoken.compare(spoken.size() - value->size(), value->size(), *value) == 0)
                        valueStart = size_t(SPTUTF16Length(spoken) - SPTUTF16Length(*value));
                    // The two positions have different bases: this range counts within the value,
                    // while the unit index on the next line counts within the spoken text.
                    setElementUnitOutputRange(SPTOutputRange{at, 0});
                    setElementUnitIndex(static_cast<int32_t>(valueStart + at));
                    // Runs last because it goes on from the range and index just set.
                    outputNextTextSegmentUnit(2, kSPTDirectionNext);
                }
            }
            // Reached whether or not the text was found, so the next key is no longer taken as
            // search text by this mode.
            endTextSearchMode();
            return;
        }
        performedSearch_ = true;
        // The rule takes its copy of the search text here, before endTextSearchMode closes the
        // session. The traits are 0 because the match depends on text alone.
        if (fetchManager_) fetchManager_->searchForElementInDirection(kSPTDirectionNext, element, copyMatchBlockSearchText(), 0);
        endTextSearchMode();
        return;
    }
    // Keys that do not finish the search are left to the manager, which holds the text that
    // copyMatchBlockSearchText later reads.
    SPTTextSearchManager::sharedManager().handleTextSearchEvent(event);
}

// Repeats the text search from the current element without typing again. The rule is made anew
// from the manager's current search text, and if that is empty nothing matches.
void SPTElementManager::handleOngoingTextSearch(const EventPtr& event) {
    performedSearch_ = true;
    // Any command other than forward searches backwards, and so does a missing event.
    const int32_t direction =
        event && event->command() == SPTEventCommandTextSearchForward ? kSPTDirectionNext : kSPTDirectionPrevious;
    if (fetchManager_) fetchManager_->searchForElementInDirection(direction, currentElement_, copyMatchBlockSearchText(), 0);
}

// The flag and the session are ended together; clearing the flag is what allows
// handleStartTextSearch to begin again.
void SPTElementManager::endTextSearchMode() {
    inSearchTextMode_ = false;
    SPTTextSearchManager::sharedManager().endTextSearchSession();
}

}  // namespace spokeltouch
