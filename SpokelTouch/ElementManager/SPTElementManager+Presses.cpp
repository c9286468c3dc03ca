// Simulated presses and automation touches: the least the dispatch and the preview notification
// need until these features are built. Automation touches post nothing here.

#include "SpokelTouch/ElementManager/SPTElementManager.h"

namespace spokeltouch {

void SPTElementManager::handleTapAndHoldEventMonitor(const EventPtr&) {}
void SPTElementManager::handleSimulatedLongPress(const EventPtr&) {}
void SPTElementManager::handleSimulatedForceTouchEvent(const EventPtr&) {}
void SPTElementManager::handleAutomationGeneratedTouchUpEvent(const EventPtr&) {}
void SPTElementManager::handleAutomationGeneratedTouchDownEvent(const EventPtr&) {}
void SPTElementManager::handleAutomationGeneratedTouchMoveEvent(const EventPtr&) {}
void SPTElementManager::handleAutomationGeneratedTouchCancelEvent(const EventPtr&) {}

// Ends a simulated press: its lift timer and the touched elements are let go (element-manager
// thread only).
void SPTElementManager::simulatedForceTouchLift() {
    if (simulatedForceLiftTimer_) simulatedForceLiftTimer_->cancel();
    didPeekEvent_ = false;
    touchEventElements_.clear();
}

}  // namespace spokeltouch
