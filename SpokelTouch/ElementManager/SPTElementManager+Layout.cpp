// Layout changes, move-to-element requests and the cursor frame. A layout change waits on the
// layout timer for the burst to settle, then the layout pass keeps the cursor on the same thing
// when it can, finds a sensible replacement when it is gone, and speaks only when what is under
// the cursor really changed.

#include <algorithm>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/AXObserver.h>
#include <kestros/base/Strings.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

constexpr const char kElementBorderSound[] = "Sounds/ElementBorder.aiff";
// A newer move-to-element completion drops an older one still waiting.
constexpr uint32_t kCancelMaskMoveToElement = 0x40000;
constexpr double kLayoutDelay = 0.75;
constexpr double kImmediateLayoutDelay = 0.05;
// Where the equivalent of a vanished element is looked for, on each side of the new target.
constexpr uint32_t kEquivalentSearchCount = 10;
constexpr int32_t kSonarLimit = 20;
// The description options of a move-to-element request (value from the cursor, custom action
// hint, context descriptors).
constexpr int32_t kMoveToElementDescribeOptions = 0x200802;

bool sameElement(const SPTElementPtr& a, const SPTElementPtr& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

bool isZeroPoint(SPTPoint p) { return p.x == 0 && p.y == 0; }

SPTRect intersection(const SPTRect& a, const SPTRect& b) {
    const float x = std::max(a.x, b.x), y = std::max(a.y, b.y);
    const float right = std::min(a.maxX(), b.maxX()), bottom = std::min(a.maxY(), b.maxY());
    if (right <= x || bottom <= y) return SPTRect{};
    return SPTRect{x, y, right - x, bottom - y};
}

bool intersects(const SPTRect& a, const SPTRect& b) { return !intersection(a, b).isZero(); }

// Full Unicode case folding: the shift key's two faces of a key in any script.
bool equalIgnoringCase(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) return false;
    return kestros::strings::equalsCaseInsensitive(*a, *b);
}

// Two labels are the same text only when both exist: two unlabelled elements are not alike.
bool sameLabel(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a && b && *a == *b; }

// An element at a point of the window context, hit-tested in screen coordinates.
SPTElementPtr elementAtContextPoint(SPTPoint point, uint32_t contextId) {
    auto system = SPTElement::systemWideElement();
    const SPTPoint screen = system ? system->convertPointFromContextId(point, contextId) : point;
    return SPTElement::initWithPosition(screen);
}

// A rectangle of a window context in screen coordinates, converted by the system-wide element
// (the runtime knows where each context sits; the application does not have the last word).
SPTRect rectInScreen(const SPTRect& rect, uint32_t contextId) {
    auto system = SPTElement::systemWideElement();
    return system ? system->convertRectFromContextId(rect, contextId) : rect;
}

SPTDisplayManager* display() { return SPTDisplayManager::displayManager(); }

}  // namespace

// ---- layout changes --------------------------------------------------------------------------------

void SPTElementManager::handleElementChangedNotification(const Value& data) {
    ++layoutChangeNotificationsHandled_;
    SPTElementPtr element;
    if (auto ref = ax::AXElementRef::fromValue(data)) element = SPTElement::initWithAXElement(*ref);
    const bool forced = didReceiveForceUpdateChangeToken_.exchange(false);
    const double delay =
        notificationDataContainsToken(data, ax::kAXPerformElementUpdateImmediatelyToken) ? kImmediateLayoutDelay : kLayoutDelay;
    const double now = kestros::time::absoluteTime();

    // The speak decision: a change around the element under the cursor itself is not announced.
    bool refreshOnly = false;
    if (notificationDataContainsToken(data, ax::kAXLayoutChangeStopSpeechToken)) {
        shouldSpeakNextLayoutChange_ = false;
    } else if (now - lastActivationTime_ < 0.25) {
        // Right after an activation only the element cache is refreshed; the decision of the
        // running burst stays as it was.
        fetchManager_->forceUpdate();
        refreshOnly = true;
    } else if (!element) {
        shouldSpeakNextLayoutChange_ = true;
    } else {
        auto currentId = currentElement_ ? currentElement_->uniqueIdentification() : nullptr;
        shouldSpeakNextLayoutChange_ = !(currentId && currentId->isEqual(element->uniqueIdentification()));
    }
    if (!refreshOnly) {
        auto app = currentElement_ ? currentElement_->application() : nullptr;
        if (forced || (app && app->isBookReaderApp())) fetchManager_->forceUpdate();
    }

    if (element) pendingLayoutChangeMoveToElement_ = element;
    // A waiting pass that already has an element keeps it.
    if (updateLayoutTimer_->isPending() && !updateLayoutTimer_->isCancelled() && !element && pendingLayoutChangeMoveToElement_)
        return;
    updateLayoutTimer_->cancel();
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    updateLayoutTimer_->dispatchAfterDelay(delay, [weak, element] {
        if (auto self = weak.lock()) self->handleLayoutChange(self->shouldSpeakNextLayoutChange_, element);
    });
}

void SPTElementManager::handleLayoutChangeFromTimer() { handleLayoutChange(shouldSpeakNextLayoutChange_, nullptr); }

void SPTElementManager::handleLayoutChange(bool speak, const SPTElementPtr& moveTo) {
    ++layoutPassesRun_;
    // 1.
    cachedAdditionalElementCommunities_.clear();
    pendingLayoutChangeMoveToElement_.reset();

    // 2. Nothing moves while voice control drives, tap and hold holds, reading goes on, or the
    // cursor is already following the caret.
    auto system = SPTElement::systemAppApplication();
    if (system && system->isVoiceControlRunning()) return;
    auto workspace = SPTWorkspace::sharedWorkspace();
    auto factory = workspace ? workspace->eventFactory() : nullptr;
    if (factory && factory->tapAndHoldMode()) return;
    if (isReadingAll_ || performedElementUpdateForSelectionChange_) return;

    // 3.
    const SPTElementPtr cur = currentElement_;
    SPTPoint oldCenter{}, newCenter{};
    bool valid = false;
    uint32_t contextId = 0;
    if (cur) {
        oldCenter = cur->centerPoint();
        cur->updateCenterPoint();
        newCenter = cur->centerPoint();
        valid = cur->isValidForApplication(cur->application());
        contextId = cur->windowContextId();
    }
    // 4.
    const SPTPoint anchor = (valid && !isZeroPoint(newCenter)) ? newCenter
                            : !isZeroPoint(oldCenter)          ? oldCenter
                                                               : lastValidElementLocation_;

    // 5. The target.
    SPTElementPtr target;
    const SPTElementPtr responder = firstResponderElement_;
    if (moveTo && moveTo->isValid()) {
        target = moveTo;
    } else if (cur && cur->doesHaveTraits(ax::kAXTraitMenuItem) && responder &&
               responder->isValidForApplication(responder->application())) {
        if (responder->isAccessibleElement()) target = responder;
    } else if (cur && isElementValidForFirstResponder(cur) && valid && !isZeroPoint(anchor)) {
        target = cur;
    } else if (cur && cur->doesHaveTraits(ax::kAXTraitWebContent) && cur->isAlive() && oldCenter.x != 0 && oldCenter.y != 0) {
        target = cur;
    } else {
        SPTElementPtr probe = elementAtContextPoint(anchor, contextId);
        if (sameElement(probe, currentElement_)) {
            target = probe;
        } else if (cur) {
            cur->updateVisiblePoint();
            const SPTPoint visible = cur->visiblePoint();
            if (isZeroPoint(visible) || (visible.x == -1 && visible.y == -1)) target = probe;
            else target = elementAtContextPoint(visible, contextId);
        } else {
            target = probe;
        }
    }

    // 6. Nothing there: the nearest element before, or the application's first.
    if (!target) {
        target = sonarElementInForwardDirection(false, kSonarLimit);
        if (!target && cur)
            if (auto app = cur->application()) target = app->firstElementInApplication();
    }
    if (target && target->isTouchContainer()) target = target->firstContainedElement();

    // 7. Adjustments.
    const double now = kestros::time::absoluteTime();
    if (target && target->doesHaveTraits(ax::kAXTraitStatusBarElement)) target.reset();
    if (target && target->doesHaveTraits(ax::kAXTraitWebContent)) {
        auto app = target->application();
        auto editing = app ? app->firstResponderElement() : nullptr;
        if (editing && editing->doesHaveAllTraits(ax::kAXTraitWebContent | ax::kAXTraitIsEditing)) target = editing;
    }
    if (target && target->doesHaveTraits(ax::kAXTraitAutoCorrectCandidate))
        if (auto first = target->firstVisibleElementInList()) target = first;
    if (target && target->doesHaveTraits(ax::kAXTraitLaunchIcon) && now - lastItemSelectionFromTouch_ > 2)
        if (auto icon = cachedLeapdeckIcon(target)) target = icon;
    if (target && cur && cur->doesHaveTraits(ax::kAXTraitKeyboardKey) && cur->isInternationalKeyboardKey() &&
        !target->isInternationalKeyboardKey()) {
        auto key = nearestElementWithMatch(
            [](const SPTElementPtr& e) { return e && e->doesHaveTraits(ax::kAXTraitKeyboardKey) && e->isInternationalKeyboardKey(); },
            target);
        if (key) target = key;
    }
    if (!valid && touchContainer_ && touchContainer_->isMapItem()) target = touchContainer_;

    // 8. The fingers on the glass (the event factory's count).
    const int32_t fingers = fingerCountForRotor();

    // 9. What is said.
    if (target && speak) {
        const bool same = sameElement(cur, target);
        const auto curTag = cur ? cur->equivalenceTag() : std::nullopt;
        const bool tagsEqual = curTag && curTag == target->equivalenceTag();
        bool changed = true;
        if (tagsEqual) changed = cur->traits() != target->traits();
        else if (same) changed = !cur->doesHaveTraits(ax::kAXTraitUpdatesFrequently);
        if (changed) {
            SPTElementPtr equivalent;
            if (!moveTo && cur && curTag) {
                // The same thing redrawn nearby (a cell reloaded): over at least half the old frame
                // each way, with the same equivalence tag.
                const SPTRect oldFrame = cur->frame();
                auto matches = [&](const SPTElementPtr& e) {
                    if (!e) return false;
                    const SPTRect overlap = intersection(e->frame(), oldFrame);
                    return overlap.width >= oldFrame.width / 2 && overlap.height >= oldFrame.height / 2 &&
                           !overlap.isZero() && e->equivalenceTag() == curTag;
                };
                for (int32_t direction : {2, 1}) {
                    for (const auto& e : target->elementsInDirection(direction, kEquivalentSearchCount)) {
                        if (matches(e)) {
                            equivalent = e;
                            break;
                        }
                    }
                    if (equivalent) break;
                }
            }
            bool announce = true;
            if (now - lastLiveRegionUpdate_ <= 1) {
                announce = false;
            } else if (fingers != 0) {
                announce = false;
            } else if (now - lastPressOnMediaSessionElement_ <= 3.5) {
                announce = false;
            } else if (system && system->isVeloraTalkingOrListening()) {
                announce = false;
            } else if (target->doesHaveTraits(ax::kAXTraitKeyboardKey) &&
                       ((responder && responder->doesHaveTraits(ax::kAXTraitSecureTextField)) ||
                        now - lastValueChangeTime_ < 1.25 || now - lastSelectionChangeTime_ < 1)) {
                // Keys coming and going while typing are not announced.
                announce = false;
            } else if (cur && cur->doesHaveTraits(ax::kAXTraitKeyboardKey) && target->doesHaveTraits(ax::kAXTraitKeyboardKey) &&
                       equalIgnoringCase(cur->label(), target->label())) {
                // The shift key changed the keyboard's case.
                announce = false;
            } else if (target->doesHaveTraits(ax::kAXTraitIsEditing) &&
                       (now - lastValueChangeTime_ < 1.5 || now - lastSelectionChangeTime_ < 1.5)) {
                announce = false;
            }
            if (!equivalent && announce) {
                auto request = SPTOutputRequest::createRequest();
                addDescription(target, *request, 1);
                const bool rows = cur && !cur->rowRange().isNotFound() && !target->rowRange().isNotFound();
                if (same || rows) request->setDoesNotInterrupt(true);
                sendRequest(request);
            }
            if (equivalent) target = equivalent;
        }
    }

    // 10, 11. The cursor goes to the target, unless a finger rests on the screen.
    if (target) {
        if (fingers == 0 && !target->isVeloraTalkingOrListening()) {
            setCurrentElementOnThread(target);
            target->updateFrame();
            target->updateCenterPoint();
            target->updateTraits();
            target->updateEquivalenceTag();
            if (auto* d = display()) {
                if (highlightedCharacterRange_.isNotFound()) {
                    d->setCursorFrameForElement(target);
                } else {
                    const SPTRect bounds = target->boundsForRange(highlightedCharacterRange_);
                    if (bounds.isZero()) d->setCursorFrameForElement(target);
                    else d->setCursorFrame(rectInScreen(bounds, target->windowContextId()));
                }
            }
        }
        if (!target->doesHaveTraits(ax::kAXTraitWebContent)) {
            fetchManager_->forceUpdate();
            fetchManager_->updateCacheWithElement(target);
        }
    } else if (auto* d = display()) {
        d->setCursorFrameForElement(nullptr);
    }

    // 12.
    if (!currentElement_ || !currentElement_->doesHaveTraits(ax::kAXTraitAllowsDirectInteraction)) resetDirectInteractionCache();
    resetItemChooserCache();
}

// ---- move-to-element requests -------------------------------------------------------------------------

void SPTElementManager::handleMoveToElementNotification(const Value& data) {
    auto ref = ax::AXElementRef::fromValue(data);
    SPTElementPtr element = ref ? SPTElement::elementWithAXUIElementRef(*ref) : nullptr;
    if (!element) {
        handleLayoutChange(true, nullptr);
        return;
    }
    const int32_t fingers = fingerCountForRotor();
    // A finger on another part of the screen keeps the cursor where the wearer has it.
    // No current element counts as a zero frame, which meets nothing.
    const SPTRect currentFrame = currentElement_ ? currentElement_->frame() : SPTRect{};
    if (fingers != 0 && focusIsOnElement_ && !intersects(currentFrame, element->frame())) {
        handleLayoutChange(true, nullptr);
        return;
    }
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    element->scrollToElementWithCompletion([weak, element] {
        if (auto self = weak.lock()) {
            self->queueOnThread([element](SPTElementManager& m) { m.finishHandlingMoveToElementNotification(element); },
                                kCancelMaskMoveToElement);
        }
    });
}

void SPTElementManager::finishHandlingMoveToElementNotification(const SPTElementPtr& element) {
    if (!element) return;
    SPTElementPtr probe = elementAtContextPoint(element->centerPoint(), element->windowContextId());
    if (sameElement(currentElement_, element)) return;
    SPTElementPtr use;
    if (!probe || sameElement(probe, element)) {
        use = element;
    } else if (sameLabel(element->label(), probe->label()) && element->frame() == probe->frame()) {
        // The application named a wrapper of what is on screen there.
        use = probe;
    } else {
        // Hidden under another element: the wearer could not reach it.
        return;
    }
    SPTOutputManager::outputManager().playSoundFast(kElementBorderSound);
    setCurrentElementOnThread(use);
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    use->scrollToElementWithCompletion([weak, use] {
        if (auto self = weak.lock()) self->queueOnThread([use](SPTElementManager& m) { m.updateCursorFrameForElementIfNeeded(use); });
    });
    auto request = SPTOutputRequest::createRequest();
    addDescription(use, *request, kMoveToElementDescribeOptions);
    request->setGeneratesBraille(true);
    // An element that starts reading on focus is read from there on.
    if (use->shouldStartReadAllOnFocus()) continueReadAllWithElement(use, nullptr);
    else sendRequest(request);
    tapShouldHandleTextOperation_ = false;
}

// ---- element moved and the cursor frame ----------------------------------------------------------------

void SPTElementManager::handleElementMoved(const Value& data) {
    auto ref = ax::AXElementRef::fromValue(data);
    SPTElementPtr element = ref ? SPTElement::elementWithAXUIElementRef(*ref) : nullptr;
    if (!element || !currentElement_ || !sameElement(element, currentElement_)) return;
    SPTRect frame{};
    bool usable = false;
    if (!highlightedCharacterRange_.isNotFound()) {
        // The bounds are the application's, used as they come.
        frame = currentElement_->boundsForRange(highlightedCharacterRange_);
        usable = !frame.isZero();
    }
    currentElement_->updateFrame();
    currentElement_->updateCenterPoint();
    if (!usable) frame = currentElement_->frame();
    if (auto* d = display()) d->setCursorFrame(frame);
}

void SPTElementManager::handleVisualsUpdate(const Value&) { updateCurrentElementFrame(); }

// Runs on the element-manager thread whoever asks.
void SPTElementManager::updateCurrentElementFrame() {
    queueOnThread([](SPTElementManager& m) { m.updateCurrentElementFrameOnThread(); });
}

void SPTElementManager::updateCurrentElementFrameOnThread() {
    if (auto* d = display()) d->setCursorFrameForElement(currentElement_);
}

void SPTElementManager::updateCursorFrameForElementIfNeeded(const SPTElementPtr& element) {
    if (!element || !sameElement(element, currentElement_)) return;
    element->updateFrame();
    updateCurrentElementFrameOnThread();
}

void SPTElementManager::updateCursorFrameForLineFrameMovement(const SPTElementPtr& element) {
    if (!element) return;
    const SPTOutputRange unit = elementUnitOutputRange();
    // The application is asked with whatever range was spoken last, NotFound included; out of range
    // values are clamped to NotFound rather than cut down to another index.
    const SPTRange range{unit.location > kSPTOutputNotFound ? uint32_t(kSPTOutputNotFound) : uint32_t(unit.location),
                         uint32_t(std::min<uint64_t>(unit.length, kSPTOutputNotFound))};
    const SPTRect frame = rectInScreen(element->boundsForRange(range), element->windowContextId());
    {
        std::lock_guard lock(mutex_);
        lineFrame_ = frame;
    }
    if (auto* d = display()) d->setCursorFrame(frame);
}

}  // namespace spokeltouch
