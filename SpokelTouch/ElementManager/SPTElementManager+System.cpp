// Scrolling, element communities, system surfaces, buttons, keys, volume, braille and the state
// entry points: the least the dispatch and the workspace need until these features are built.

#include <algorithm>

#include <kestros/time/Clock.h>

#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Input/SPTCommandHelper.h"

namespace spokeltouch {

void SPTElementManager::handleScrollByPage(const EventPtr&) {}
void SPTElementManager::handleScrollStatus(const EventPtr&) {}
void SPTElementManager::handleScrollToPoint(const EventPtr&) {}
void SPTElementManager::handleAppSwitch(const EventPtr&) {}
void SPTElementManager::handleEdgeSwipeRight(const EventPtr&) {}
void SPTElementManager::handleEdgeSwipeLeft(const EventPtr&) {}
void SPTElementManager::handleEdgeSwipeTop(const EventPtr&) {}
void SPTElementManager::handleEdgeSwipeBottom(const EventPtr&) {}
void SPTElementManager::handleSwitchToLeftElementCommunity(const EventPtr&) {}
void SPTElementManager::handleSwitchToRightElementCommunity(const EventPtr&) {}
void SPTElementManager::handleDismissSideAppOrSwitcher(const EventPtr&) {}
void SPTElementManager::handleToggleSideAppOrSwitcher(const EventPtr&) {}
void SPTElementManager::handleRotateOrientation(const EventPtr&) {}
void SPTElementManager::handleSystemControlActivation(const EventPtr&) {}
void SPTElementManager::handleIncreaseVolume(const EventPtr&) {}
void SPTElementManager::handleDecreaseVolume(const EventPtr&) {}
void SPTElementManager::handlePerformVolumeUpButtonPress(const EventPtr&) {}
void SPTElementManager::handlePerformVolumeDownButtonPress(const EventPtr&) {}
void SPTElementManager::handlePerformEjectButtonPress(const EventPtr&) {}
void SPTElementManager::handleToggleMute(const EventPtr&) {}
void SPTElementManager::handleToggleScreenCurtain(const EventPtr&) {}
void SPTElementManager::handleToggleRotationCapability(const EventPtr&) {}
void SPTElementManager::handleToggleCrownNavigation(const EventPtr&) {}
void SPTElementManager::handleToggleSpokelModifierKeyLock(const EventPtr&) {}
void SPTElementManager::handleKeyboardCommandEvent(const EventPtr&) {}
void SPTElementManager::handleBrailleEvent(const EventPtr&) {}
void SPTElementManager::handleBrailleRefreshEvent(const EventPtr&) {}

void SPTElementManager::handleStartHelpMode(const EventPtr&) { SPTCommandHelper::commandHelper().startHelpMode(); }

void SPTElementManager::handleEscape(const EventPtr& event) {
    // Help mode takes the escape first; what escape does otherwise comes with the system surfaces.
    if (SPTCommandHelper::commandHelper().handleEscapeInHelpMode(event)) return;
}

// A label being typed is given up when the screen locks.
void SPTElementManager::handleScreenLock() { resetElementLabel(); }
void SPTElementManager::handleScreenUnlock() {}
void SPTElementManager::handleAppSuspendAnimationProgressNotification(const kestros::plist::Value&) {}
// Inspector mode does nothing more with these kinds on this device.
void SPTElementManager::handleInspectorModeNotification(int32_t, const kestros::plist::Value&) {}

void SPTElementManager::spokelDidRegisterWithSystemOnThread() {
    record({SPTElementManagerRecord::Kind::RegisteredWithSystem, {}, 0, {}, {}});
    // The applications on screen and the focus are found afresh, and announced.
    updateApplicationAndSpeakOnThread(true, nullptr, std::nullopt);
}

void SPTElementManager::handleStateResetOnThread() {
    record({SPTElementManagerRecord::Kind::StateReset, {}, 0, {}, {}});
    flowFromElements_.clear();
}

void SPTElementManager::handleHomeButtonPressOnThread() {
    record({SPTElementManagerRecord::Kind::HomeButton, {}, 0, {}, {}});
    lastHomeButtonPressTime_ = kestros::time::absoluteTime();
}

void SPTElementManager::handlePlayPauseButtonPressOnThread() {
    record({SPTElementManagerRecord::Kind::PlayPause, {}, 0, {}, {}});
}

void SPTElementManager::updateCurrentElementFrame() {}
bool SPTElementManager::shouldAllowSpeaking() const { return true; }
bool SPTElementManager::shouldSuppressSpeechForPlayPause() const { return false; }

void SPTElementManager::setCurrentApplications(std::vector<SPTElementPtr> applications) {
    std::lock_guard lock(mutex_);
    // The keyboard focus goes with its application: once that application is no longer on
    // screen, its field no longer marks what is said as secure.
    if (firstResponderElement_) {
        const int32_t pid = firstResponderElement_->pid();
        const bool onScreen = std::any_of(applications.begin(), applications.end(),
                                          [pid](const SPTElementPtr& app) { return app && app->pid() == pid; });
        if (!onScreen) firstResponderElement_.reset();
    }
    currentApplications_ = std::move(applications);
}

// Each application on screen is one element community until side apps and switchers are built.
std::vector<SPTElementPtr> SPTElementManager::allElementCommunitiesWithFocusedApplications(
    const std::vector<SPTElementPtr>& applications) {
    return applications;
}

void SPTElementManager::drawTouchContainerFrame() {}
void SPTElementManager::updateSwipeFrames() {}
void SPTElementManager::switchToOtherRoad() {}
void SPTElementManager::appSuspensionSoundTimerFired() {}

}  // namespace spokeltouch
