// Rotor searches, their results and counts, the item chooser and text search; and the fetcher's
// answers. The least the dispatch and the main road need until these features are built.

#include <algorithm>
#include <cctype>

#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/ElementManager/SPTTextSearchManager.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTKeyInfo.h"

namespace spokeltouch {

namespace {

constexpr uint32_t kReturnKeyCode = 40;

std::string lowercased(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

void SPTElementManager::handleSearchRotorUp(const EventPtr& event) { handleSearchRotorMovement(true, event); }
void SPTElementManager::handleSearchRotorDown(const EventPtr& event) { handleSearchRotorMovement(false, event); }

void SPTElementManager::handleSearchRotorMovement(bool up, const EventPtr& event) {
    if (shouldUpdateRotorForElement_) updateRotorForCurrentElement();
    handleSearchRotorMovementWithoutRotorUpdate(up, event);
    setLastElementChangeAction(1);
}

// The rotor types whose operation exists move; the searches by element kind, text selection,
// zoom, typing mode, language and rows come with the rotor searches.
void SPTElementManager::handleSearchRotorMovementWithoutRotorUpdate(bool up, const EventPtr& event) {
    const int32_t direction = up ? kSPTDirectionPrevious : kSPTDirectionNext;
    const int32_t textDirection = up ? kSPTTextDirectionBackwards : kSPTTextDirectionForwards;
    const std::string text = currentElement_ ? currentElement_->value().value_or(currentElement_->label().value_or(""))
                                             : std::string();
    switch (elementRotor_ ? elementRotor_->currentRotorType() : 0) {
        case 1: handleAdjustValue(event, !up); break;
        case 2: handleNextAutofill(event, up); break;
        case 3: outputNextTextSegmentUnit(kSPTTextUnitCharacter, textDirection, text, currentElement_); break;
        case 4: outputNextTextSegmentUnit(kSPTTextUnitWord, textDirection, text, currentElement_); break;
        case 5: outputNextTextSegmentUnit(kSPTTextUnitLine, textDirection, text, currentElement_); break;
        case 7: handleVerticalMovement(event, direction); break;
        case 26: handleContainerMovement(event, direction); break;
        case 38: handleCustomRotorMovement(event, direction); break;
        case 39: handleCustomRotorAction(event, direction); break;
        default: break;
    }
}

void SPTElementManager::updateRotorForCurrentElement() {
    shouldUpdateRotorForElement_ = false;
    if (elementRotor_) elementRotor_->updateRotorForElement(currentElement_, false);
}
void SPTElementManager::handleSearchRotorLeft(const EventPtr&) {}
void SPTElementManager::handleSearchRotorRight(const EventPtr&) {}
void SPTElementManager::handleSearchRotorEcho(const EventPtr&) {}
// Keys typed after this go to the text search manager until Return searches for them.
void SPTElementManager::handleStartTextSearch(const EventPtr&) {
    if (inSearchTextMode_) return;
    inSearchTextMode_ = true;
    SPTTextSearchManager::sharedManager().beginNewTextSearchSession();
}

void SPTElementManager::handleSearchTextEvent(const EventPtr& event) {
    const auto key = event->keyInfo();
    if (key && key->keyDown() && key->keyCode() == kReturnKeyCode) {
        performedSearch_ = true;
        if (fetchManager_ && currentElement_) {
            fetchManager_->searchForElementInDirection(kSPTDirectionNext, currentElement_, copyMatchBlockSearchText(), 0);
        }
        endTextSearchMode();
        return;
    }
    SPTTextSearchManager::sharedManager().handleTextSearchEvent(event);
}

void SPTElementManager::handleOngoingTextSearch(const EventPtr& event) {
    performedSearch_ = true;
    const int32_t direction = event->command() == SPTEventCommandTextSearchForward ? kSPTDirectionNext : kSPTDirectionPrevious;
    if (fetchManager_ && currentElement_) {
        fetchManager_->searchForElementInDirection(direction, currentElement_, copyMatchBlockSearchText(), 0);
    }
}

void SPTElementManager::endTextSearchMode() {
    inSearchTextMode_ = false;
    SPTTextSearchManager::sharedManager().endTextSearchSession();
}

// Elements whose label holds the searched text, ignoring case.
SPTElementMatchBlock SPTElementManager::copyMatchBlockSearchText() const {
    const std::string wanted = lowercased(SPTTextSearchManager::sharedManager().currentSearchValue());
    return [wanted](const SPTElementPtr& element) {
        if (!element || wanted.empty()) return false;
        const auto label = element->label();
        return label && lowercased(*label).find(wanted) != std::string::npos;
    };
}
void SPTElementManager::handleItemChooserSelection(const EventPtr&) {}
void SPTElementManager::handleSingleLetterSearch(const EventPtr&) {}
void SPTElementManager::handleToggleSingleLetterQuickNav(const EventPtr&) {}
void SPTElementManager::handleToggleQuickNav(const EventPtr&) {}
void SPTElementManager::handleAnnounceQuickNav(const EventPtr&) {}
void SPTElementManager::handleItemChooserSelectionMade(const kestros::plist::Value&) {}

void SPTElementManager::didDismissItemChooser() {
    itemChooserVisible_ = false;
    inSearchTextMode_ = false;
    previousItemChooserElement_.reset();
}

// Any element that is there (the flick and read-all searches).
SPTElementMatchBlock SPTElementManager::copyMatchBlockAnyElement() const {
    return [](const SPTElementPtr& element) { return element != nullptr; };
}

}  // namespace spokeltouch
