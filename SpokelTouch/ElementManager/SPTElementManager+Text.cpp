// Text movement and selection, text under the finger and the phonetic letters: the least the
// dispatch and the main road need until these features are built.

#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Input/SPTEventCommands.h"

namespace spokeltouch {

namespace {

// The text the unit cursor walks: the element's value, else its label.
std::string unitText(const SPTElementPtr& element) {
    if (!element) return {};
    if (auto value = element->value(); value && !value->empty()) return *value;
    return element->label().value_or(std::string());
}

}  // namespace

// The current element's text, one character or line per command, through the unit cursor.
void SPTElementManager::handleCharacterMovement(const EventPtr& event) {
    const int32_t direction = event->command() == SPTEventCommandNextCharacter ? kSPTTextDirectionForwards
                                                                               : kSPTTextDirectionBackwards;
    outputNextTextSegmentUnit(kSPTTextUnitCharacter, direction, unitText(currentElement_), currentElement_);
}

void SPTElementManager::handleLineMovement(const EventPtr& event) {
    const int32_t direction = event->command() == SPTEventCommandNextLine ? kSPTTextDirectionForwards
                                                                          : kSPTTextDirectionBackwards;
    outputNextTextSegmentUnit(kSPTTextUnitLine, direction, unitText(currentElement_), currentElement_);
}
void SPTElementManager::handleUserSelection(const EventPtr&) {}
void SPTElementManager::handleOutputTextStyle(const EventPtr&) {}
void SPTElementManager::handleReadWord(const EventPtr&) {}
void SPTElementManager::handlePerformTextOperation(const EventPtr&) {}

// No line of text is echoed under the finger yet: the caller falls back to its own echo.
bool SPTElementManager::echoLineInElement(const SPTElementPtr&, const EventPtr&, bool) { return false; }
void SPTElementManager::outputDataDetectorIfPresent(SPTRect, const SPTElementPtr&, bool) {}
bool SPTElementManager::useLineFrameBoundsForTouch(const SPTElementPtr&) const { return false; }

// No phonetic word follows a letter yet.
bool SPTElementManager::queuePhoneticTimerWithLetter(const std::string&, const SPTOutputRequestPtr&) { return false; }
void SPTElementManager::phoneticLetterRepeat() {}

void SPTElementManager::activateAlternativeKeyboardKey() {}
void SPTElementManager::dismissAlternativeKeyboardKeys() { keyboardAlternativesVisible_ = false; }
void SPTElementManager::handleKBPopupVariantsNotification(const kestros::plist::Value&) {}

}  // namespace spokeltouch
