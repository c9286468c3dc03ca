// Phonetic letters and the alternative-character pop-up. A character stepped onto is followed,
// after a short pause, by its phonetic word when the wearer asked for both; the pop-up of a key's
// variants is tracked while it is open and closed when the finger wanders off or stays too long.

#include <cmath>

#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/dispatch/Queue.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

namespace {

constexpr const char* kPopupAppearedSound = "Sounds/PopupAppeared.aiff";
// The pause between a character and its phonetic word.
constexpr double kPhoneticLetterDelay = 0.75;
// The pop-up closes after this long in tap-and-hold mode, and after a pause of the moving finger.
constexpr double kPopupDismissalTime = 10.0;
constexpr double kPopupMovementDismissalTime = 5.0;
// A finger moving more than this from where it was last tracked re-arms the dismissal.
constexpr float kPopupTrackingDistance = 15.0f;
// A finger this far from where the pop-up opened (across the keys' rows) closes it.
constexpr float kPopupDismissDistance = 220.0f;

void playSound(const char* path) { SPTOutputManager::outputManager().playSoundFast(path); }

}  // namespace

// ---- phonetic letters -----------------------------------------------------------------------------

bool SPTElementManager::queuePhoneticTimerWithLetter(const std::string& letter, const SPTOutputRequestPtr& request) {
    if (auto timer = phoneticLetterTimer()) timer->cancel();
    phoneticLetter_ = letter;
    if (ax::AXSettings::shared().phoneticsFeedback() != 1 || !request) return false;
    phoneticLetterOutputRequest_ = request;
    request->addCompletionDelegate(shared_from_this());
    return true;
}

void SPTElementManager::armPhoneticLetterTimer(const std::string& word) {
    auto timer = phoneticLetterTimer();
    if (!timer) return;
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    timer->dispatchAfterDelay(kPhoneticLetterDelay, [weak, word] {
        if (auto self = weak.lock()) self->phoneticLetterRepeat(word);
    });
}

bool SPTElementManager::phoneticLetterRequestFinished(const SPTOutputRequestPtr& request) {
    if (!request) return false;
    if (request == phoneticLetterOutputRequest_) {
        // A letter cut short gets no phonetic word.
        if (!request->finishedSuccessfully()) return true;
        phoneticLetterOutputRequest_.reset();
        std::optional<std::string> language;
        if (auto first = request->outputActions(); !first.empty() && first.front()) {
            language = first.front()->stringForVariant(SPTOutputVariantSpokenLanguage);
        }
        const auto next = SPTPhoneticDescription(phoneticLetter_, language);
        if (next && !next->empty() && next != phoneticLetter_) {
            armPhoneticLetterTimer(*next);
        } else {
            phoneticLetterCompleteRequest_ = SPTOutputRequest::createRequest();
            phoneticLetterRequestFinished(phoneticLetterCompleteRequest_);
        }
        return true;
    }
    if (request == phoneticLetterCompleteRequest_) {
        if (shouldTriggerAlternativeKeyActivation_ && alternativeKeyActivationTimer_) {
            alternativeKeyActivationTimer_->dispatchAfterDelay(kAlternativeKeyActivateTime);
        }
        return true;
    }
    return false;
}

void SPTElementManager::phoneticLetterRepeat() { phoneticLetterRepeat(std::nullopt); }

void SPTElementManager::phoneticLetterRepeat(const std::optional<std::string>& word) {
    auto timer = phoneticLetterTimer();
    if (ax::AXSettings::shared().phoneticsFeedback() == 0 || (timer && timer->isCancelled())) return;
    phoneticLetterCompleteRequest_.reset();
    if (!word || !phoneticLetter_ || *word == *phoneticLetter_) {
        phoneticLetterCompleteRequest_ = SPTOutputRequest::createRequest();
        phoneticLetterRequestFinished(phoneticLetterCompleteRequest_);
        return;
    }
    auto request = SPTOutputRequest::createRequest();
    request->addString(*word);
    request->addCompletionDelegate(shared_from_this());
    phoneticLetterCompleteRequest_ = request;
    sendRequest(request);
}

// ---- the alternative-character pop-up -----------------------------------------------------------------

bool SPTElementManager::currentKeyboardLayoutIsKana() {
    const SPTElementPtr application = currentElement_ ? currentElement_->application() : nullptr;
    const auto layout = application ? application->currentSoftwareKeyboardLayout() : std::nullopt;
    return layout && *layout == "Kana";
}

void SPTElementManager::handleKBPopupVariantsNotification(const kestros::plist::Value&) {
    keyboardAlternativeVisibleTrackingPoint_ = fingerLocation_;
    keyboardAlternativeVisibleStartPoint_ = fingerLocation_;
    keyboardAlternativesVisible_ = true;
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (workspace && workspace->tapAndHoldMode() && alternativeKeyDismissalTimer_) {
        alternativeKeyDismissalTimer_->dispatchAfterDelay(kPopupDismissalTime);
    }
    if (!currentKeyboardLayoutIsKana()) playSound(kPopupAppearedSound);
}

void SPTElementManager::handleTapAndHoldEventMonitor(const EventPtr& event) {
    if (!keyboardAlternativesVisible_ || !event) return;
    const SPTPoint point = event->touchPoint();
    const float dx = point.x - keyboardAlternativeVisibleTrackingPoint_.x;
    const float dy = point.y - keyboardAlternativeVisibleTrackingPoint_.y;
    if (std::hypot(dx, dy) > kPopupTrackingDistance) {
        keyboardAlternativeVisibleTrackingPoint_ = point;
        if (alternativeKeyDismissalTimer_) {
            alternativeKeyDismissalTimer_->cancel();
            alternativeKeyDismissalTimer_->dispatchAfterDelay(kPopupMovementDismissalTime);
        }
    } else if (shouldDismissKeyboardForMovingTooFarAlongYAxisWithEvent(event)) {
        dismissAlternativeKeyboardKeys();
    }
}

bool SPTElementManager::shouldDismissKeyboardForMovingTooFarAlongYAxisWithEvent(const EventPtr& event) {
    if (!event) return false;
    auto workspace = SPTWorkspace::sharedWorkspace();
    const int32_t orientation = workspace ? workspace->applicationOrientation() : 1;
    const SPTPoint point = event->touchPoint();
    // Across the rows of keys: sideways in landscape, up and down otherwise.
    const bool landscape = orientation == 3 || orientation == 4;
    const float distance = landscape ? std::fabs(point.x - keyboardAlternativeVisibleStartPoint_.x)
                                     : std::fabs(point.y - keyboardAlternativeVisibleStartPoint_.y);
    return distance > kPopupDismissDistance;
}

void SPTElementManager::dismissAlternativeKeyboardKeys() {
    // However the pop-up closes, its pending dismissal goes with it: a closed pop-up is not
    // closed a second time.
    if (alternativeKeyDismissalTimer_) alternativeKeyDismissalTimer_->cancel();
    if (currentElement_) currentElement_->dismissAlternativeKeyboardPicker();
    keyboardAlternativesVisible_ = false;
    keyboardAlternativeVisibleTrackingPoint_ = SPTPoint{};
    keyboardAlternativeVisibleStartPoint_ = SPTPoint{};
    const SPTElementPtr system = SPTElement::systemWideElement();
    const bool sound = !currentKeyboardLayoutIsKana();
    if (auto workspace = SPTWorkspace::sharedWorkspace()) {
        // The tap-and-hold mode belongs to the event factory, on the main thread; the touch is
        // cancelled there too, once the hold has ended, and the closing sound follows both.
        std::weak_ptr<SPTWorkspace> weak = workspace;
        kestros::dispatch::Queue::main()->async([weak, system, sound] {
            if (auto ws = weak.lock()) ws->cancelTapAndHoldMode();
            if (system) system->sendTouchCancelledEvent();
            if (sound) playSound(kPopupAppearedSound);
        });
        return;
    }
    if (system) system->sendTouchCancelledEvent();
    if (sound) playSound(kPopupAppearedSound);
}

void SPTElementManager::activateAlternativeKeyboardKey() {}

}  // namespace spokeltouch
