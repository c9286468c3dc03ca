// The ways the event factory lets touches reach an application after all: the pass-through hold
// (a finger posted at the current element follows the wearer's), native sliding, the force press
// and the preview it shows. Direct touch asks the direct-touch manager (the element manager) about
// the elements that take touches themselves.

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXEventServer.h"
#include "kestros/accessibility/SRDelayedCalls.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/time/Clock.h"
#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTLeapdeckConnection.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Input/SPTEventFactoryGeometry.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using ax::AXEventRecord;

namespace {

// The platform's force-press action and its phases.
constexpr int32_t kForcePressAction = 2045;
constexpr int32_t kForcePressBegan = 1;
constexpr int32_t kForcePressChanged = 2;
constexpr int32_t kForcePressEnded = 3;

enum PostKind { kPostTouch = 1, kPostDrag = 2, kPostLift = 6 };

SPTPoint plus(SPTPoint a, SPTPoint b) { return {a.x + b.x, a.y + b.y}; }

// Direct-touch and native-slide helpers.
using factorygeometry::rectHolds;
using factorygeometry::screenFrameOf;

bool sameElement(const std::shared_ptr<SPTElement>& a, const std::shared_ptr<SPTElement>& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}


// The contexts a finger posted for an element goes to: the element's window context and the
// context hosting it, when there is one.
std::vector<uint32_t> fingerContextsOf(const std::shared_ptr<SPTElement>& element) {
    const uint32_t windowContext = element ? element->windowContextId() : 0;
    std::vector<uint32_t> contexts{windowContext};
    if (uint32_t host = ax::AXEventServer::shared().contextIdHostingContextId(windowContext); host != 0 && host != windowContext) {
        contexts.push_back(host);
    }
    return contexts;
}

bool isNoPoint(const ax::AXPoint& p) { return p.x == -1 && p.y == -1; }

// The element's own point for the hold: its visible point, or its centre, on the screen. None
// when the element says it has no centre, or cannot say (its application is gone).
std::optional<SPTPoint> elementPointOf(const std::shared_ptr<SPTElement>& element) {
    const auto& ui = element->uiElement();
    if (!ui) return std::nullopt;
    const auto centre = ui->pointForAttribute(ax::kAXCenterPointAttribute);
    if (!centre || isNoPoint(*centre)) return std::nullopt;
    element->updateVisiblePoint();
    const auto visible = ui->pointForAttribute(ax::kAXVisiblePointAttribute);
    const ax::AXPoint chosen = visible && !isNoPoint(*visible) ? *visible : *centre;
    SPTPoint target{static_cast<float>(chosen.x), static_cast<float>(chosen.y)};
    if (const uint32_t context = element->windowContextId(); context != 0) {
        target = SPTElement::systemWideElement()->convertPointFromContextId(target, context);
    }
    return target;
}

// Where the hold's finger goes. In a text area being read (not edited) the finger goes to the
// middle of the line the reader is on, and so does it onto a link the line shows; elsewhere it
// goes to the element's own point. Points are the screen's (postFinger places them in windows).
std::optional<SPTPoint> holdTargetOf(const std::shared_ptr<SPTElement>& element, const SPTRect& lineFrame) {
    const std::optional<SPTPoint> own = elementPointOf(element);
    const bool lineMissing = lineFrame.x == 0 && lineFrame.y == 0;
    const SPTPoint line{lineFrame.midX(), lineFrame.midY()};
    const bool ownPoint = (element->doesHaveTraits(ax::kAXTraitIsEditing) || !element->doesHaveTraits(ax::kAXTraitTextArea)) &&
                          !element->doesHaveTraits(ax::kAXTraitStaticText) && !element->doesHaveTraits(ax::kAXTraitWebContent);
    // The element's detector answers in its window's coordinates.
    const uint32_t context = element->windowContextId();
    const SPTPoint lineInWindow = context != 0 && SPTElement::systemWideElement()
                                      ? SPTElement::systemWideElement()->convertPointToContextId(line, context)
                                      : line;
    if ((lineMissing || ownPoint) && !element->dataDetectorURL(lineInWindow)) return own;
    return line;
}

}  // namespace

// ---- posting ------------------------------------------------------------------------------------

void SPTEventFactory::postFinger(int kind, SPTPoint point, double force, const std::vector<uint32_t>& contexts) {
    // A finger goes through the system-wide element, as every synthetic touch
    // of the screen reader does; the platform takes no negative or non-finite force.
    if (tapAndHoldFingerType_ != 1) {
        const auto systemWide = SPTElement::systemWideElement();
        const double pressure = std::isfinite(force) && force > 0 ? force : 0;
        // One finger event is one step of the pressure sounds, however many contexts it goes to.
        systemWide->updateTouchForceSounds(kind == kPostLift ? 0 : pressure);
        for (uint32_t context : contexts) {
            // The factory's points are the screen's; a finger posted to a window is placed in
            // that window's coordinates.
            const SPTPoint at = context != 0 ? systemWide->convertPointToContextId(point, context) : point;
            bool posted = false;
            switch (kind) {
                case kPostTouch: posted = systemWide->postFingerTouchAtPoint(at, pressure, context, false); break;
                case kPostDrag: posted = systemWide->postFingerDragAtPoint(at, pressure, context, false); break;
                default: posted = systemWide->postFingerLiftAtPoint(at, context, false); break;
            }
            if (!posted) SR_LOG(ax::kSRLogEvents, 1, "pass-through finger {} at {{{}, {}}} refused", kind, point.x, point.y);
        }
        return;
    }
    // A stylus keeps its own records: the platform has no stylus posting action yet.
    const SPTPoint size = screenPoint({1, 1});
    for (uint32_t context : contexts) {
        ax::AXHandPath path;
        path.index = 1;
        path.location = {point.x, point.y};
        path.pressure = std::isfinite(force) ? force : 0;
        path.transducer = tapAndHoldFingerType_ == 1 ? ax::kAXTransducerStylus : ax::kAXTransducerFinger;
        if (kind == kPostLift) path.proximity = 0;
        AXEventRecord record = AXEventRecord::hand(static_cast<uint32_t>(kind), {path}, kestros::time::ticks());
        record.handInfo->currentFingerCount = kind == kPostLift ? 0 : 1;
        record.contextID = context;
        ax::AXEventServer::shared().postEvent(record.normalizedCopy(size.x, size.y));
    }
}

// ---- pass-through hold --------------------------------------------------------------------------

void SPTEventFactory::startTapAndHoldMode() { tapHoldTimer_->dispatchAfterDelay(0); }

void SPTEventFactory::tapHoldFired() {
    const bool unitTest = workspaceHooks_.unitTestMode ? workspaceHooks_.unitTestMode() : [] {
        auto ws = SPTWorkspace::sharedWorkspace();
        return ws && ws->inUnitTestMode();
    }();
    if (unitTest) kestros::notify::NotificationCenter::defaultCenter().post("TapHoldFired");

    const SPTPoint finger = convertPointForZoom(fingerPosition());
    if (helpModeIsOn()) {
        auto event = SPTEvent::touchEventWithCommand(SPTEventCommandTapAndHoldMode);
        event->setTouchPoint(finger);
        auto raw = gestureFactory_->rawLocation();
        event->setTouchRawLocation({raw.x, raw.y});
        processEvent(event);
        return;
    }
    if (tapHoldTimer_->isCancelled()) return;
    auto element = currentElement();
    if (!element) return;

    // The finger goes to the element and keeps its distance from the wearer's finger; an element
    // without a point takes the finger where the wearer's is.
    const std::optional<SPTPoint> target = holdTargetOf(element, elementManager_ ? elementManager_->currentLineFrame() : SPTRect{});
    tapHoldOffset_ = target ? SPTPoint{target->x - finger.x, target->y - finger.y} : SPTPoint{};
    const SPTPoint posted = target.value_or(finger);
    tapAndHoldFingerType_ = 0;
    if (currentGestureEvent_) {
        const AXEventRecord& r = currentGestureEvent_->eventRepresentation();
        if (r.handInfo && !r.handInfo->paths.empty() && r.handInfo->paths.front().transducer == ax::kAXTransducerStylus) {
            tapAndHoldFingerType_ = 1;
        }
    }
    systemControlStartPoint_ = posted;
    // Along a table index the finger moves with the wearer's directly, across the index.
    if (element->doesHaveTraits(ax::kAXTraitTableIndex)) {
        const int32_t orientation = workspaceOrientation();
        if (orientation != 3 && orientation != 4) tapHoldOffset_.y = 0;
        else tapHoldOffset_.x = 0;
    }
    if (auto* display = SPTDisplayManager::displayManager()) display->clearCursorFrame();
    tapAndHoldContextIds_ = fingerContextsOf(element);
    postFinger(kPostTouch, posted, gestureFactory_->firstFingerQuassValue(), tapAndHoldContextIds_);
    flags_.tapAndHoldMode = true;
    if (!flags_.quassMode) playSound("Sounds/Drill.aiff");
    SPTLeapdeckConnection::setInPassthroughMode(true);
}

void SPTEventFactory::handleTapAndHoldRecord(const SPTGestureEvent& event) {
    if (helpModeIsOn()) return;
    if (event.recordFingerCount() != 1) {
        liftFromTapAndHoldAndResetFingers(true);
        return;
    }
    const double t = now();
    // One forwarding per 0.25 s. The stamp is the factory's (the process has one factory), so a
    // factory made after another starts its pacing afresh.
    if (t >= lastTapHoldForwardTime_ && t - lastTapHoldForwardTime_ < 0.25) return;
    lastTapHoldForwardTime_ = t;
    const SPTPoint posted = convertPointForZoom(plus(fingerPosition(), tapHoldOffset_));
    const float force = gestureFactory_->firstFingerQuassValue();
    postFinger(kPostDrag, posted, force, tapAndHoldContextIds_);
    auto monitor = SPTEvent::touchEventWithCommand(kSPTEventCommandTapAndHoldEventMonitor);
    monitor->setTouchPoint(posted);
    auto raw = gestureFactory_->rawLocation();
    monitor->setTouchRawLocation({raw.x, raw.y});
    monitor->setTouchForce(force);
    processEvent(monitor);
}

void SPTEventFactory::cancelTapAndHold(SPTPoint q) {
    if (flags_.tapAndHoldMode) {
        flags_.tapAndHoldMode = false;
        SPTLeapdeckConnection::setInPassthroughMode(false);
        if (!(q == SPTPoint{})) {
            // A hold that began at the top edge and was dragged straight down opens the top
            // system control.
            const SPTPoint start = systemControlStartPoint_;
            const float distance = std::hypot(start.x - q.x, start.y - q.y);
            double angle = std::atan2(static_cast<double>(start.y) - q.y, static_cast<double>(start.x) - q.x) * 180.0 / M_PI;
            if (angle < 0) angle += 360;
            if (systemControlPosition(start, 1) == 1 && distance > 37.5f && angle > 255 && angle < 290) {
                systemControlPosition_ = 1;
                sendSystemControlEvent(SPTEvent::internalEventWithCommand(SPTEventCommandSystemControlTop));
            }
        } else {
            postFinger(kPostLift, {}, 0, tapAndHoldContextIds_);
        }
    }
    tapHoldTimer_->cancel();
}

void SPTEventFactory::liftFromTapAndHoldAndResetFingers(bool resetFingers) {
    const SPTPoint at = fingerPosition();
    cancelTapAndHold(at);
    // The contexts of the last hold, until the next one starts.
    postFinger(kPostLift, plus(at, tapHoldOffset_), 0, tapAndHoldContextIds_);
    liftPreviewFinger();
    std::weak_ptr<SPTEventFactory> weak = weak_from_this();
    ax::SRMainThreadCalls::performAfter(this, 0.5, [weak] {
        auto f = weak.lock();
        if (!f) return;
        auto element = f->currentElement();
        if (auto* display = SPTDisplayManager::displayManager(); display && element) display->setCursorFrameForElement(element);
    });
    if (resetFingers) setFingerCountInternal(0);
}

void SPTEventFactory::liftFromPassThroughAndResetFingers() { liftFromTapAndHoldAndResetFingers(true); }

// ---- direct touch -------------------------------------------------------------------------------

bool SPTEventFactory::directTouchElementsPresent() const {
    std::lock_guard<std::recursive_mutex> lock(currentElementLock_);
    return !directInteractionElements_.empty();
}

// (element manager movement: direct touch and the native slide's beginning ask the element model.)
bool SPTEventFactory::offerToDirectTouch(const SPTGestureEvent& event) {
    const auto manager = directTouchManager();
    if (!manager || !manager->inDirectTouchMode()) return false;
    // Post: to the current element when the list holds it, else to the one last touched, else
    // to the first.
    auto postToDirectTouchElement = [this](const SPTGestureEvent& record,
                                           const std::vector<std::shared_ptr<SPTElement>>& list,
                                           const std::shared_ptr<SPTElement>& currentElement) {
        auto holds = [&list](const std::shared_ptr<SPTElement>& e) {
            if (!e) return false;
            for (const auto& element : list)
                if (element && sameElement(element, e)) return true;
            return false;
        };
        std::shared_ptr<SPTElement> receiver;
        if (holds(currentElement)) {
            receiver = currentElement;
        } else if (holds(lastTouchedDirectTouchElement_)) {
            receiver = lastTouchedDirectTouchElement_;
        } else {
            receiver = list.front();
            SR_LOG(ax::kSRLogEvents, 0,
                   "Could not use current element as direct touch element, and last touched direct touch element "
                   "was not in our list.  Using the first direct touch element in our list instead.");
        }
        AXEventRecord copy = record.eventRepresentation();
        copy.contextID = receiver ? receiver->windowContextId() : 0;
        copy.senderID = ax::kAXScreenReaderSenderID;
        copy.isSystemEvent = false;
        ax::AXEventServer::shared().postEvent(copy);
    };
    std::vector<std::shared_ptr<SPTElement>> elements;
    std::shared_ptr<SPTElement> current;
    {
        std::lock_guard<std::recursive_mutex> lock(currentElementLock_);
        elements = directInteractionElements_;
        current = currentElement_;
    }
    if (elements.empty()) return false;

    const SPTPoint size = screenPoint({1, 1});
    const AXEventRecord points = event.eventRepresentation().denormalizedCopy(size.x, size.y);
    auto fingerIn = [&points](const SPTRect& r) {
        if (!points.handInfo) return false;
        for (const auto& path : points.handInfo->paths) {
            if (rectHolds(r, SPTPoint{static_cast<float>(path.location.x), static_cast<float>(path.location.y)})) return true;
        }
        return false;
    };

    bool someInside = false;
    for (const auto& element : elements) {
        if (!element) continue;
        const SPTRect frame = screenFrameOf(element);
        bool hit = flags_.sendingToDirectTouch.load();
        const SPTGestureEvent* toPost = &event;
        if (!hit && (event.isDownEvent() || manager->shouldTurnTrackingIntoDirectTouch())) {
            hit = fingerIn(frame);
            // Only a hit replays the finger-down and clears the request: a miss on one element
            // leaves it for the next one of the list.
            if (hit) {
                if (!sameElement(current, element)) manager->setDirectInteractionElement(element);
                lastTouchedDirectTouchElement_ = element;
                if (manager->shouldTurnTrackingIntoDirectTouch()) {
                    if (lastDownEvent_) toPost = lastDownEvent_.get();
                    manager->setShouldTurnTrackingIntoDirectTouch(false);
                }
            }
        }
        if (fingerIn(frame)) {
            lastTouchedDirectTouchElement_ = element;
            someInside = true;
        }
        if (hit && (someInside || event.isLiftEvent()) && !flags_.allowingSystemGesturePassthrough) {
            postToDirectTouchElement(*toPost, elements, current);
            flags_.sendingToDirectTouch = true;
            return true;
        }
    }
    if (someInside) return false;
    // The finger left every direct-touch element: the touch it was giving one is cancelled
    // (only when one was under way; nothing was sent otherwise).
    if (flags_.sendingToDirectTouch.load()) {
        SPTElement::systemWideElement()->sendTouchCancelledEvent();
        flags_.sendingToDirectTouch = false;
    }
    return false;
}

// ---- native sliding -----------------------------------------------------------------------------

void SPTEventFactory::nativeSlidingMayBegin(const SPTGestureEvent& event) {
    // A slide begins only on the current element, when it has the native-sliding trait and its
    // frame holds the finger.
    std::shared_ptr<SPTElement> current;
    {
        std::lock_guard<std::recursive_mutex> lock(currentElementLock_);
        current = currentElement_;
    }
    if (!current || !current->doesHaveTraits(ax::kAXTraitAllowsNativeSliding)) return;
    if (kestros::time::absoluteTime() - lastNativeSlideCancel_ <= 1.0) return;
    const SPTPoint size = screenPoint({1, 1});
    AXEventRecord points = event.eventRepresentation().denormalizedCopy(size.x, size.y);
    if (!points.handInfo || points.handInfo->paths.empty()) return;
    auto& first = points.handInfo->paths.front().location;
    const SPTPoint at{static_cast<float>(first.x), static_cast<float>(first.y)};
    if (!rectHolds(screenFrameOf(current), at)) return;
    flags_.sendingToNativeSlide = true;
    nativeSlidingOffset_ = at;
    nativeSlidingCenter_ = current->centerPoint();
    first = {nativeSlidingCenter_.x, nativeSlidingCenter_.y};
    ax::AXEventServer::shared().postEvent(points.normalizedCopy(size.x, size.y));
}

void SPTEventFactory::endNativeSliding() {
    if (!flags_.sendingToNativeSlide) return;
    flags_.sendingToNativeSlide = false;
    if (currentGestureEvent_) ax::AXEventServer::shared().postEvent(currentGestureEvent_->eventRepresentation());
}

void SPTEventFactory::repostToNativeSlider(const SPTGestureEvent& event) {
    AXEventRecord copy = event.eventRepresentation();
    if (!copy.handInfo || copy.handInfo->paths.empty()) return;
    const SPTPoint size = screenPoint({1, 1});
    AXEventRecord points = copy.denormalizedCopy(size.x, size.y);
    auto& first = points.handInfo->paths.front().location;
    first = {nativeSlidingCenter_.x + (first.x - nativeSlidingOffset_.x), nativeSlidingCenter_.y + (first.y - nativeSlidingOffset_.y)};
    ax::AXEventServer::shared().postEvent(points.normalizedCopy(size.x, size.y));
}

// ---- force press and preview --------------------------------------------------------------------

bool SPTEventFactory::handleForcePress(const SPTGestureEvent& event) {
    const AXEventRecord& record = event.eventRepresentation();
    auto perform = [this](int32_t value) {
        std::lock_guard<std::recursive_mutex> lock(currentElementLock_);
        if (currentElement_ && elementActionPerformer_) elementActionPerformer_(currentElement_, kForcePressAction, value);
    };
    if (!flags_.inQuassGesture) {
        bool hard = false;
        if (record.handInfo)
            for (const auto& p : record.handInfo->paths) hard = hard || p.pressure > 1.0;
        if (!hard || event.recordFingerCount() != 1) return false;
        playSound("Sounds/FolderOpening.aiff");
        flags_.inQuassGesture = true;
        perform(kForcePressBegan);
        return true;
    }
    if (event.isLiftEvent() || event.isCancelEvent()) {
        perform(kForcePressEnded);
        flags_.inQuassGesture = false;
    } else {
        perform(kForcePressChanged);
    }
    return true;
}

void SPTEventFactory::handleElementPreviewNotification(bool shown) {
    isInPreview_ = shown;
    if (!shown) {
        isPreviewPinned_ = false;
        liftPreviewFinger();
        return;
    }
    previewStartTime_ = now();
    // The element's supported-gestures attribute would give its mode; without the element model
    // every element has the default.
    currentQuassGestureMode_ = 2;
    std::weak_ptr<SPTEventFactory> weak = weak_from_this();
    ax::SRMainThreadCalls::performAfter(this, 0.1, [weak] {
        if (auto f = weak.lock()) f->switchToTrackingMode();
    });
}

void SPTEventFactory::switchToTrackingMode() {
    flags_.tapAndHoldMode = false;
    flags_.quassMode = false;
    const float force = gestureFactory_->firstFingerQuassValue();
    const SPTPoint point = convertPointForZoom(fingerPosition());
    if (isInPreview_) {
        previewFingerStartingForce_ = force;
        previewFingerLocation_ = point;
        // The preview finger goes to the current element's window context; no element, no context.
        if (auto element = currentElement()) previewFingerContextId_ = fingerContextsOf(element);
        else previewFingerContextId_.clear();
    } else {
        liftFromTapAndHoldAndResetFingers(false);
    }
    auto event = SPTEvent::touchEventWithCommand(SPTEventCommandTracking);
    event->setObject(true, kSPTEventInfoKeyResumesTracking);
    bool first = !flags_.hasSentFirstTrackingEventForGesture;
    flags_.hasSentFirstTrackingEventForGesture = true;
    event->setObject(first, kSPTEventInfoKeyFirstTrackingEvent);
    event->setTouchPoint(point);
    auto raw = gestureFactory_->rawLocation();
    event->setTouchRawLocation({raw.x, raw.y});
    event->setTouchForce(force);
    processEvent(event);
}

void SPTEventFactory::simulatePreviewActionGesture() {
    if (!previewFingerContextId_.empty()) {
        const float x = previewFingerLocation_.x;
        int y = static_cast<int>(previewFingerLocation_.y);
        int previous = y;
        // Drags the preview finger up in 5-point steps (the preview's action sheet follows).
        while (y > 0) {
            SPTPoint at{x, static_cast<float>(std::max(y, 0))};
            postFinger(kPostDrag, at, 0, previewFingerContextId_);
            previewFingerLocation_ = at;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            previous = y;
            y -= 5;
            if (previous <= 5) break;
        }
    }
    std::weak_ptr<SPTEventFactory> weak = weak_from_this();
    ax::SRMainThreadCalls::performAfter(this, 0.75, [weak] {
        if (auto f = weak.lock()) f->liftPreviewFinger();
    });
}

void SPTEventFactory::liftPreviewFinger() {
    postFinger(kPostLift, previewFingerLocation_, 0, previewFingerContextId_);
    previewFingerContextId_.clear();
}

bool SPTEventFactory::shouldDismissPreviewOnLift() const {
    const bool dismiss = !isPreviewPinned_ && now() - previewStartTime_ > 1.0;
    // The end of a touch that does not dismiss a showing preview pins it.
    if (!dismiss && isInPreview_) isPreviewPinned_ = true;
    return dismiss;
}

bool SPTEventFactory::previewContainerIsSelectedElement() const {
    // The preview container is an element of the element model, which this device lacks.
    return false;
}

}  // namespace spokeltouch
