// Rotor turning, the visual rotor, the setting rotors, math navigation and the notification cues:
// the least the dispatch and the main road need until these features are built.

#include "SpokelTouch/ElementManager/SPTElementManager.h"

namespace spokeltouch {

void SPTElementManager::handleSpeechRotorChange(const EventPtr&) {}
void SPTElementManager::handleSpeechRotorValueChange(const EventPtr&) {}
void SPTElementManager::handleSearchRotorSetMathPosition(const EventPtr&) {}
void SPTElementManager::handleTextRotorSelectionAction(bool) {}
void SPTElementManager::forceRotorOffGesturedTextInputIfNeeded(bool) {}

void SPTElementManager::resetMathGranularMovementState() {
    elementMathIndex_ = 0x7FFFFFFF;
    elementMathSegments_.clear();
    elementMathSegmentGranularity_ = 0;
}

void SPTElementManager::resetDirectInteractionCache() { directInteractionElements_.clear(); }

void SPTElementManager::hideVisualRotorAfterFade() { visualRotorDisplayed_ = false; }

bool SPTElementManager::moveToElementMatchingRotorType(int32_t, int32_t) { return false; }

void SPTElementManager::handleCameraCenteredNotification(const kestros::plist::Value&) {}
void SPTElementManager::handleBarcodeVisibilityNotification(const kestros::plist::Value&) {}
void SPTElementManager::handleFocusedElementContentChangeNotification(const kestros::plist::Value&) {}
void SPTElementManager::handleWebTextAvailableNotification(const kestros::plist::Value&) {}
void SPTElementManager::handleWebTextMatchSelectedNotification(const kestros::plist::Value&) {}

}  // namespace spokeltouch
