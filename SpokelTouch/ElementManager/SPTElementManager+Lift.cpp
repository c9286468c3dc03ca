// The finger lift: everything that lives only while a finger is down ends here, and the unit
// positions that movements keep between steps start over.

#include <algorithm>

#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "kestros/accessibility/SRTimer.h"

namespace spokeltouch {

namespace {

constexpr int32_t kNotFoundIndex = 0x7FFFFFFF;
// A finger may stray this far from a key and still be on it; wider keys do not widen it further.
constexpr float kMaximumKeyboardKeyPenumbra = 33.0f;

void cancelTimer(const std::shared_ptr<kestros::accessibility::SRTimer>& timer) {
    if (timer) timer->cancel();
}

}  // namespace

float SPTElementManager::keyboardKeyPenumbra(const SPTElementPtr& key) {
    if (!key) return 0;
    const float width = key->frame().width;
    return std::min(width - width / 6.0f, kMaximumKeyboardKeyPenumbra);
}

void SPTElementManager::setPreviousTouchTypingKey(SPTElementPtr key) {
    previousTouchTypingKey_ = std::move(key);
}

void SPTElementManager::cleanupMapInteractionOnIdle() {
    if (switchRoadsOutputRequest_) {
        switchRoadsOutputRequest_->setCancelRequest(true);
        switchRoadsOutputRequest_.reset();
    }
    shouldSpeakSameLineTouched_ = true;
    didTouchTypingOutputStart_ = false;
    upcomingRoadElement_.reset();
    if (startTrackingRoadRequest_) {
        startTrackingRoadRequest_->setCancelRequest(true);
        startTrackingRoadRequest_.reset();
    }
}

void SPTElementManager::handleIdle(const std::shared_ptr<SPTEvent>& /*event*/) {
    cleanupMapInteractionOnIdle();
    shouldContinueRoadTracking_ = false;
    hideVisualRotor();
    // Until the next tracking event: the first element touched after a lift is always spoken.
    lastEventWasIdle_ = true;
    usePenumbraForKeyboardKeys_ = false;
    // The next gesture remembers its own first application.
    firstTrackedAppInGesture_.reset();
    firstRoadTravelPoint_ = SPTPoint{};
    lastRoadTravelPoint_ = SPTPoint{};
    // The alternative-character pop-up closes with the lift.
    cancelTimer(switchRoadsAtIntersectionTimer_);
    cancelTimer(alternativeKeyActivationTimer_);
    shouldTriggerAlternativeKeyActivation_ = false;
    keyboardAlternativesVisible_ = false;
    cancelTimer(alternativeKeyDismissalTimer_);
    if (inPassthroughMode_) finishPassthroughMode();
}

void SPTElementManager::resetElementUnitIndexes() {
    setElementUnitIndex(-1);
    setElementUnitOutputRange(SPTOutputRange{0, 0});
    bookCursorPosition_ = -1;
    bookLineRange_ = SPTRange{kNotFoundIndex, 0};
    bookLineNumber_ = kNotFoundIndex;
    if (!bookUpdatedCurrentLine_) bookLineString_.reset();
    readWordCyclingCount_ = 0;
    if (!preventCustomRotorItemIndexReset_) customRotorItemIndex_ = kNotFoundIndex;
}

}  // namespace spokeltouch
