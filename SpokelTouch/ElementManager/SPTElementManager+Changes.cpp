// Layout, selection, value, alert, announcement and screen changes: the handlers the notification
// intake routes to. The screen change keeps what the rest of the manager relies on (the time of the
// last change, the flow-to memory, the pop-up and immediate tokens); the others are the least the
// intake needs until their features are built.

#include <kestros/accessibility/AXConstants.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTCommandHelper.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

constexpr const char kScreenChangeSound[] = "Sounds/ScreenChange.aiff";
constexpr const char kStopSpeechToken[] = "AXScreenChangeStopSpeechToken";

}  // namespace

void SPTElementManager::handleScreenChange(const std::optional<Value>& data, const std::optional<std::string>& sound) {
    const double now = kestros::time::absoluteTime();
    if (updateLayoutTimer_) updateLayoutTimer_->cancel();
    clearWebLoadedSound();
    cachedSideAppDividerElement_.reset();
    didCacheSideAppDividerElement_ = false;
    cachedAdditionalElementCommunities_.clear();
    lastTrackingUpdateAppsFailureApplication_.reset();
    lastTrackingUpdateAppsFailureTime_ = kSPTTimeNever;
    SPTCommandHelper::commandHelper().setHelpEnabled(false);

    // Each token is taken out of the data once seen.
    std::optional<Value> rest = data;
    bool popup = false;
    if (rest && notificationDataContainsToken(*rest, ax::kAXScreenChangePopupToken)) {
        lastPopupTime_ = now;
        popup = true;
        rest = notificationDataConsumingToken(*rest, ax::kAXScreenChangePopupToken);
    }
    if (rest && notificationDataContainsToken(*rest, kStopSpeechToken)) {
        if (auto* output = SPTOutputManager::outputManagerIfExists()) output->stopSpeakingAtBoundary(0, true);
        rest = notificationDataConsumingToken(*rest, kStopSpeechToken);
    }
    double delay = 0.75;
    if (rest && notificationDataContainsToken(*rest, ax::kAXPerformElementUpdateImmediatelyToken)) {
        delay = 0.005;
        rest = notificationDataConsumingToken(*rest, ax::kAXPerformElementUpdateImmediatelyToken);
    }

    // A finger sliding on an element that takes touches directly keeps the screen as it is.
    if (auto delegate = updateDelegate(); delegate && delegate->directInteractionGestureInProgress()) return;
    if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(nullptr);
    if (updateApplicationTimer_) updateApplicationTimer_->cancel();

    // What the application pass is to do: speak, and move to the element or announce the text the
    // notification named.
    UpdateApplicationRequest request;
    request.speak = true;
    if (rest && !rest->isArray()) {
        if (rest->isString()) {
            request.string = rest->stringValue();
        } else if (auto ref = ax::AXElementRef::fromValue(*rest)) {
            request.element = SPTElement::elementWithAXUIElementRef(*ref);
        }
    } else if (rest && rest->isArray() && rest->size() > 0) {
        const Value& first = (*rest)[size_t(0)];
        if (first.isString()) request.string = first.stringValue();
        else if (auto ref = ax::AXElementRef::fromValue(first)) request.element = SPTElement::elementWithAXUIElementRef(*ref);
    }

    const bool adjustable = currentElement_ && currentElement_->doesHaveTraits(ax::kAXTraitAdjustable);
    if (now - lastScreenChangeNotificationTime_.load() >= 2.5 || adjustable) {
        resetDirectInteractionCache();
        flowFromElements_.clear();
        lastScreenChangeNotificationTime_ = now;
        if (now - lastFirstResponderChangeTime_ >= 0.5) {
            if (auto* output = SPTOutputManager::outputManagerIfExists()) output->stopSpeakingAtBoundary(0);
        }
        if (!(now - lastFolderOperationTime_ < 0.25 || popup)) {
            if (auto* output = SPTOutputManager::outputManagerIfExists()) output->playSoundFast(sound.value_or(kScreenChangeSound));
        }
    }
    // The application pass waits for the screen to settle, unless the change asked for at once.
    if (delay < 0.01) {
        if (updateApplicationTimer_) updateApplicationTimer_->cancel();
        handleUpdateAppFromTimer(request);
    } else if (updateApplicationTimer_) {
        std::weak_ptr<SPTElementManager> weak = weak_from_this();
        updateApplicationTimer_->dispatchAfterDelay(delay, [weak, request] {
            if (auto self = weak.lock()) self->handleUpdateAppFromTimer(request);
        });
    }
}

void SPTElementManager::handleLayoutChangeFromTimer() {}
void SPTElementManager::handleElementChangedNotification(const Value&) {}
void SPTElementManager::handleElementMoved(const Value&) {}
void SPTElementManager::handleVisualsUpdate(const Value&) {}
void SPTElementManager::handleMoveToElementNotification(const Value&) {}

void SPTElementManager::handleSelectionChangedNotification(const Value&) { lastSelectionChangeTime_ = kestros::time::absoluteTime(); }
void SPTElementManager::handleFirstResponderChangedNotification(const Value&) {
    lastFirstResponderChangeTime_ = kestros::time::absoluteTime();
    updateFirstResponder();
}
void SPTElementManager::handleWebSelectionChangedNotification(const Value&) {}

// The keyboard focus does not follow the screen reader's cursor: a secure field
// keeps it while the wearer moves elsewhere. It changes only through setFirstResponder (a tapped
// text field), so there is nothing to do here.
void SPTElementManager::updateFirstResponder() {}

void SPTElementManager::handleValueChangedNotification(const Value&) { lastValueChangeTime_ = kestros::time::absoluteTime(); }
void SPTElementManager::handleAutoCorrectionMadeNotification(const Value&) {}
void SPTElementManager::handleKeyboardKeySelectedNotification(const Value&) {}
void SPTElementManager::handleAutoCorrectionDisplayNotification(const Value&) {}
void SPTElementManager::handleKeyboardChangedNotification() {}
void SPTElementManager::handleInvalidTextInputNotification(const Value&) {}
void SPTElementManager::handleInvalidStatusChanged(const Value&) {}

void SPTElementManager::handleAlertReceived(const Value&) { lastAlertTime_ = kestros::time::absoluteTime(); }
void SPTElementManager::handleAnnouncement(const Value&) { lastAnnouncementNotificationTime_ = kestros::time::absoluteTime(); }

void SPTElementManager::handleWebPageLoaded(const Value&) { lastWebPageLoadTime_ = kestros::time::absoluteTime(); }
void SPTElementManager::handleScrollByPageNotification(const Value&) {}
void SPTElementManager::handleExpandedStatusChanged(const Value&) {}
void SPTElementManager::handleScreenOn() {}
void SPTElementManager::handleScreenOff() {}
void SPTElementManager::handleScreenOnSilently() {}
void SPTElementManager::handleScreenOffSilently() {}
void SPTElementManager::handleStopSpeaking() {
    if (auto* output = SPTOutputManager::outputManagerIfExists()) output->stopSpeakingAtBoundary(0, true);
}
void SPTElementManager::handleRequestExclusiveAudioHardware() {}
void SPTElementManager::handleReleaseExclusiveAudioHardware() {}
void SPTElementManager::handleUnmuteEligibleEventOccured() {}

void SPTElementManager::clearWebLoadedSound() {
    if (webPageLoadingSoundTimer_) webPageLoadingSoundTimer_->cancel();
}

void SPTElementManager::updateCursorFrameForElementIfNeeded(const SPTElementPtr& element) {
    if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(element);
}

void SPTElementManager::finishPassthroughMode() { inPassthroughMode_ = false; }

}  // namespace spokeltouch
