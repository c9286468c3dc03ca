// Activation, taps, scrolling and synthetic touches of an element: prefer the application's own
// activate action, check by hit-testing that a synthetic tap would land on the element, fall
// back between the two in a fixed order, and end with the selection sound.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXZoomService.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/dispatch/Queue.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

// The catalogue declares several of these numbers again under other names (frame 2003, center
// point 2007, window context 2021, activation delay 2052, remote parent 2092), so a number changed
// in one place has to change in the other.
constexpr ax::AXAttribute kAttrFrame = 2003;
constexpr ax::AXAttribute kAttrTraits = 2004;
constexpr ax::AXAttribute kAttrCenterPoint = 2007;
constexpr ax::AXAttribute kAttrSupportsActivate = 2019;
constexpr ax::AXAttribute kAttrWindowContextId = 2021;
constexpr ax::AXAttribute kAttrActivationDelay = 2052;
constexpr ax::AXAttribute kAttrSupportsSecondaryActivate = 2079;
constexpr ax::AXAttribute kAttrRemoteParent = 2092;
constexpr ax::AXAttribute kAttrScrollsThroughRemoteParent = 2093;
constexpr ax::AXAttribute kAttrActivatesThroughRemoteParent = 2101;

// Actions and attributes are numbered independently: 2003 is the frame when read as an attribute
// and scroll-to-visible when performed as an action. These values belong in performAction, not in
// a read.
constexpr int32_t kActionScrollToVisible = 2003;
constexpr int32_t kActionScrollDown = 2006;
constexpr int32_t kActionScrollUp = 2007;
constexpr int32_t kActionScrollLeft = 2008;
constexpr int32_t kActionScrollRight = 2009;
constexpr int32_t kActionActivate = ax::kAXActivateAction;
constexpr int32_t kActionScrollNextPage = 2019;
constexpr int32_t kActionScrollPreviousPage = 2020;
constexpr int32_t kActionSecondaryActivate = 2036;
constexpr int32_t kActionScrollRectToVisible = 2039;
// The system-wide element's synthetic touches, posted through the event server.
constexpr int32_t kActionPostFingerTouch = ax::kAXPostFingerTouchAction;
constexpr int32_t kActionPostFingerDrag = ax::kAXPostFingerDragAction;
constexpr int32_t kActionPostFingerLift = ax::kAXPostFingerLiftAction;
constexpr int32_t kActionPerformSimpleTap = ax::kAXPerformSimpleTapAction;

// The longest finger hold the platform's tap action accepts.
constexpr double kMaxTapDelaySeconds = 10;

constexpr const char* kSelectSound = "Sounds/Select.aiff";
constexpr const char* kQuassSound1 = "Sounds/SPTQuassSound1-QuassHW.aiff";
constexpr const char* kQuassSound2 = "Sounds/SPTQuassSound2-QuassHW.aiff";
constexpr const char* kQuassSound3 = "Sounds/SPTQuassSound3-QuassHW.aiff";

// Allocated once and never destroyed, so a wait that runs while the process is exiting still finds
// a live mutex. It guards the handler below.
std::mutex& waitHandlerMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}
// An empty function means that waits really sleep. Hold waitHandlerMutex while reading or
// replacing it.
std::function<void(double)>& waitHandler() {
    static auto* h = new std::function<void(double)>();
    return *h;
}

// Blocks the calling thread for the given time unless a handler is installed. The handler is
// copied under the lock and called after the lock is released, so a handler may itself call
// setWaitHandlerForTests without deadlocking.
void waitSeconds(double seconds) {
    std::function<void(double)> handler;
    {
        std::lock_guard lock(waitHandlerMutex());
        handler = waitHandler();
    }
    if (handler) {
        handler(seconds);
        return;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The tap decision's log ("PerformSimpleTap" at level 3).
#define SPT_TAP_LOG(...) SR_LOG(::kestros::accessibility::kSRLogElements, 3, "PerformSimpleTap: " __VA_ARGS__)

// In a fmt pattern a doubled brace prints one brace, so the point 12, 40 comes out as {12, 40}.
std::string pointText(SPTPoint p) { return fmt::format("{{{}, {}}}", p.x, p.y); }

// Without a workspace the answer is 0, which matches no orientation case: elementFrameLocation
// then uses its upright branch and elementOnSameLine answers false.
int32_t deviceOrientation() {
    auto ws = SPTWorkspace::sharedWorkspace();
    return ws ? ws->deviceOrientation() : 0;
}

void playSoundFast(const char* path) { SPTOutputManager::outputManager().playSoundFast(path); }

// The edges themselves count as off screen: on a screen 400 wide, x = 0 and x = 400 fail while 1
// and 399 pass. The clamping in verifyElementExists yields such inner values. A NaN coordinate
// fails the comparisons and so is off screen too.
bool isOnScreen(SPTPoint p) {
    const SPTScreenMetrics m = SPTGetScreenMetrics();
    return p.x > 0 && p.x < m.width && p.y > 0 && p.y < m.height;
}

}  // namespace

// The handler is shared by the whole process, not kept per element. Passing an empty function
// brings real sleeping back.
void SPTElement::setWaitHandlerForTests(std::function<void(double seconds)> handler) {
    std::lock_guard lock(waitHandlerMutex());
    waitHandler() = std::move(handler);
}

// ---- helpers ----------------------------------------------------------------------------------

uint32_t SPTElement::readWindowContextId() {
    const auto id = uiElement_->numberForAttribute(kAttrWindowContextId);
    // The negated comparison also catches NaN. Zero stands for "no context", and the conversion
    // helpers below hand a point or rectangle back unchanged for it. The upper bound keeps the
    // cast to 32 bits defined.
    if (!id || !(*id > 0) || *id > static_cast<double>(UINT32_MAX)) return 0;
    return static_cast<uint32_t>(*id);
}

SPTElement::AXUIElementPtr SPTElement::readRemoteParent() {
    // The host of remote content can change under the element: always asked afresh.
    uiElement_->updateCache(kAttrRemoteParent);
    return uiElement_->uiElementForAttribute(kAttrRemoteParent);
}

// Turns a point in the coordinates of a window context into screen coordinates. The system-wide
// element does the conversion in double precision and the result is narrowed to float.
SPTPoint SPTElement::convertToScreen(SPTPoint point, uint32_t contextId) {
    if (contextId == 0) return point;
    const auto p = systemWideElement()->uiElement()->convertPointFromContext(ax::AXPoint{point.x, point.y}, contextId);
    return SPTPoint{static_cast<float>(p.x), static_cast<float>(p.y)};
}

// The inverse of convertToScreen. verifyElementExists uses the pair to clamp in screen space and
// still hand back a point in the element's own context.
SPTPoint SPTElement::convertFromScreen(SPTPoint point, uint32_t contextId) {
    if (contextId == 0) return point;
    const auto p = systemWideElement()->uiElement()->convertPointToContext(ax::AXPoint{point.x, point.y}, contextId);
    return SPTPoint{static_cast<float>(p.x), static_cast<float>(p.y)};
}

SPTRect SPTElement::convertRectToScreen(SPTRect rect, uint32_t contextId) {
    if (contextId == 0) return rect;
    const auto r = systemWideElement()->uiElement()->convertRectFromContext(
        ax::AXRect{rect.x, rect.y, rect.width, rect.height}, contextId);
    return SPTRect{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                   static_cast<float>(r.height)};
}

// A null proxy simply gives false, so callers can pass the result of readRemoteParent without
// testing it first.
bool SPTElement::performAction(const AXUIElementPtr& proxy, int32_t action, const Value& value) {
    return proxy && proxy->performAXAction(action, value);
}

// ---- activation -------------------------------------------------------------------------------

bool SPTElement::supportsActivate() {
    // Up the chain of hosts that activate for their guests, as far as the catalogue's bound: two
    // elements may name each other.
    if (readBool(kAttrSupportsActivate)) return true;
    // The climb goes on as long as the element just asked says it activates through its host. If a
    // guest and its host both lack activation but both pass it on, an outer host that supports it
    // makes the guest's answer true; a host that does neither ends the climb with false.
    if (!readBool(kAttrActivatesThroughRemoteParent)) return false;
    SPTElementPtr parent = initWithUIElement(readRemoteParent());
    for (int step = 0; parent && step < kMaxRemoteParentSteps; ++step) {
        if (parent->readBool(kAttrSupportsActivate)) return true;
        if (!parent->readBool(kAttrActivatesThroughRemoteParent)) return false;
        parent = initWithUIElement(parent->readRemoteParent());
    }
    return false;
}

bool SPTElement::supportsSecondaryActivate() { return readBool(kAttrSupportsSecondaryActivate); }

// The action goes to the given proxy, which may be a host's, while the traits are those of this
// element. A successful action is not taken at its word: a text field must have begun editing and
// a link must have led away, otherwise false sends performSimpleTap on to its other means. An
// element that meets both conditions waits 0.5 and then 0.25 seconds.
bool SPTElement::attemptPerformActivateActionWithElement(const AXUIElementPtr& proxy) {
    // Taken before the action, because activation may change the traits or do away with the
    // element.
    const bool webOrLink = doesHaveTraits(ax::kAXTraitWebContent | ax::kAXTraitLink);
    bool result = performAction(proxy, kActionActivate);
    SPT_TAP_LOG("Supports activate.  Successfully activated: {}", result ? 1 : 0);
    if (doesHaveTraits(ax::kAXTraitTextEntry)) {
        // Gives the application half a second to begin editing. The traits must then be refreshed,
        // or the test would look at those cached before the action.
        waitSeconds(0.5);
        updateTraits();
        if (!doesHaveTraits(ax::kAXTraitIsEditing)) {
            SPT_TAP_LOG("Was a text entry field and didn't start editing.  Need to fallback to regular simple tap.");
            result = false;
        }
    }
    if (webOrLink) {
        waitSeconds(0.25);
        // An element that is still valid is taken as a sign that the link led nowhere, which
        // overrules even a successful action. One that is gone falls through and keeps the result
        // so far.
        if (isValidForApplication(initWithUIElement(ax::AXUIElement::application(pid())))) {
            SPT_TAP_LOG("Was a link but apparently we didn't go anywhere.  Need to fallback to regular simple tap.");
            return false;
        }
    }
    return result;
}

// Tries the ways of activating in order and stops at the first that works: expanding an equation,
// the activate action of the element or its host, a bare activate action when position or hit test
// is doubtful, the same for a touch container, and last a synthetic tap. secondTap leaves out just
// the action for a doubtful position. The call can block in waitSeconds.
void SPTElement::performSimpleTap(bool secondTap) {
    SPT_TAP_LOG("Performing simple tap for {}...", description());
    if (canExpandMathEquation()) {
        expandMathEquation();
        return;
    }
    // A disabled element gets neither an action nor a sound. Expanding an equation comes before
    // this test and is not held back by it.
    if (doesHaveTraits(ax::kAXTraitNotEnabled)) return;

    // Step 4: the application's own activate action first.
    uiElement_->updateCache(kAttrSupportsActivate);
    if (supportsActivate()) {
        // supportsActivate can be true merely because a host supports activation, and then the
        // element's own proxy may refuse. The host is asked next, with the outcome still judged by
        // this element's traits.
        bool activated = attemptPerformActivateActionWithElement(uiElement_);
        if (!activated && readBool(kAttrActivatesThroughRemoteParent)) {
            if (auto parent = initWithUIElement(readRemoteParent()); parent && parent->supportsActivate())
                activated = attemptPerformActivateActionWithElement(parent->uiElement());
        }
        if (activated) {
            // Activation can move or resize the element, so its frame is refreshed. An element
            // with the PlaysSound trait gets no selection sound on top of its own.
            updateFrame();
            if (!doesHaveTraits(ax::kAXTraitPlaysSound)) playSoundFast(kSelectSound);
            return;
        }
    }

    // Step 5: where a finger would land.
    const SPTPoint c0 = readCenterPoint();
    // c0 is the center as cached before this refresh and c1 the one after it. c1 is the point to
    // test and tap; c0 is kept for the case in which no hit test confirms the element.
    updateCenterPoint();
    const SPTPoint c1 = readCenterPoint();
    SPTPoint dispatchPoint = c1;
    const uint32_t contextId = readWindowContextId();
    // Screen coordinates serve the on-screen test alone. dispatchPoint stays in the coordinates of
    // the window context, since the tap is sent together with contextId.
    const SPTPoint c1Screen = convertToScreen(c1, contextId);
    const bool offScreen = !isOnScreen(c1Screen);
    SPT_TAP_LOG("Was original center point (dispatchPoint: {}) off screen? {}", pointText(dispatchPoint),
                offScreen ? 1 : 0);

    // dispatchPoint is rewritten when the element is found and stays at c1 otherwise.
    bool verified = verifyElementExists(&dispatchPoint);
    SPT_TAP_LOG("Is same element: {}.  Updated dispatch point: {}", verified ? 1 : 0, pointText(dispatchPoint));

    // Step 7: not provably on screen: the action is the better bet.
    if (!(verified && !offScreen) && !secondTap) {
        // Reached when the hit test failed or the center is off screen, so also for an element
        // found merely by its clamped point. The action is tried even if supportsActivate said no.
        if (performAction(uiElement_, kActionActivate)) {
            SPT_TAP_LOG("Since the element wasn't on screen, we just did an activate action and it succeeded.");
            return;
        }
        // After the refused action the tap is what remains, so an off-screen element is hit-tested
        // again. If it is found now, dispatchPoint holds its place; if not, the tap below uses c0.
        if (offScreen) verified = verifyElementExists(&dispatchPoint);
    }

    // Step 8: a touch container's center may be anywhere.
    if (SPTIsLargeScreen() && doesHaveTraits(ax::kAXTraitTouchContainer)) {
        SPT_TAP_LOG("Doing an activate action since this is a touch container, so its center point might be somewhere random.");
        if (performAction(uiElement_, kActionActivate)) {
            SPT_TAP_LOG("Activating touch container succeeded.");
            return;
        }
        SPT_TAP_LOG("Activating touch container failed.");
    }

    // Step 9: a tap would move an editing field's cursor.
    bool tap = true;
    if (doesHaveAllTraits(ax::kAXTraitTextEntry | ax::kAXTraitIsEditing)) {
        tap = false;
        // Web fields are an exception: one that is editing while no software keyboard is active
        // and no hardware keyboard is in use is tapped after all. If either keyboard is there, the
        // cursor is left alone.
        if (doesHaveTraits(ax::kAXTraitWebContent)) {
            auto app = initWithUIElement(ax::AXUIElement::application(pid()));
            tap = !app->isSoftwareKeyboardActive() && !app->usingHardwareKeyboard();
        }
        if (!tap)
            SPT_TAP_LOG("Had a text cursor, so we didn't try to activate since we don't want to move the cursor position.");
    }

    // Step 10: the synthetic tap.
    if (tap) {
        // The application's delay is bounded here: a missing, zero, negative, NaN or infinite
        // value becomes 0.05, and 30 becomes 10.
        double delay = uiElement_->numberForAttribute(kAttrActivationDelay).value_or(0);
        if (!(delay > 0) || !std::isfinite(delay)) delay = 0.05;
        // The platform refuses to hold a finger down longer; the longest hold is the nearest tap.
        delay = std::min(delay, kMaxTapDelaySeconds);
        // Has to come after the default above, which would turn this zero back into 0.05.
        if (doesHaveTraits(ax::kAXTraitKeyboardKey)) delay = 0;
        if (!verified) {
            SPT_TAP_LOG("Falling back to using center point since we couldn't hit test the element.");
            dispatchPoint = c0;
        }
        if (!systemWideElement()->performSimpleTapAtPoint(dispatchPoint, 0, contextId, delay)) {
            // Nothing reached the application: no selection sound that would say otherwise.
            SPT_TAP_LOG("Simple tap at dispatch point {}, context id {}, delay {} was refused.", pointText(dispatchPoint),
                        contextId, delay);
            return;
        }
        SPT_TAP_LOG("Performed simple tap at dispatch point {}, context id {}, delay {}.", pointText(dispatchPoint),
                    contextId, delay);
        if (doesHaveTraits(ax::kAXTraitTextEntry)) {
            // As after the activate action, editing gets half a second to begin and the cached
            // traits are then renewed. A field that is still not editing is made the application's
            // first responder directly.
            waitSeconds(0.5);
            uiElement_->updateCacheWithAttributes({kAttrFrame, kAttrCenterPoint, kAttrTraits});
            if (!doesHaveTraits(ax::kAXTraitIsEditing))
                initWithUIElement(ax::AXUIElement::application(pid()))->setFirstResponder(shared_from_this());
        }
    }

    // Step 11.
    if (!doesHaveTraits(ax::kAXTraitPlaysSound)) playSoundFast(kSelectSound);
}

// Answers whether a touch would reach this element and stores the point for it, trying the center
// first and then two edge points. dispatchPoint is in window-context coordinates, may be null, and
// is not written when the result is false.
bool SPTElement::verifyElementExists(SPTPoint* dispatchPoint) {
    const uint32_t contextId = readWindowContextId();
    SPTPoint screen = convertToScreen(readCenterPoint(), contextId);
    const SPTScreenMetrics m = SPTGetScreenMetrics();
    // A center beyond the screen is pulled to one unit inside it: on a screen 400 wide, 430
    // becomes 399 and -20 becomes 1. An element that is partly scrolled out can thus still be
    // found.
    if (screen.x <= 0) screen.x = 1;
    else if (screen.x >= m.width) screen.x = m.width - 1;
    if (screen.y <= 0) screen.y = 1;
    else if (screen.y >= m.height) screen.y = m.height - 1;
    // Converted after the clamping, so the candidate is the point that is really tested and not
    // the raw center.
    SPTPoint candidate = convertFromScreen(screen, contextId);

    bool found = false;
    SPTElementPtr hit = initWithPosition(screen);
    // With touch zoom on, finding nothing at the point is not held against the element and the
    // clamped center stands. A different element at that point still counts as a miss.
    if (!hit && ax::AXZoomService::shared().isTouchZoomEnabled()) hit = shared_from_this();
    // No on-screen touch-assistance menu on this device, so its shortcut never applies.
    if (hit && hit->isEqual(*this)) {
        found = true;
    } else {
        // Kind 2 is the top edge and kind 1 the bottom edge as the user sees them, so an element
        // whose center is covered can still be found by its rim. The candidate becomes the point
        // that hit.
        for (int32_t kind : {2, 1}) {
            const SPTPoint location = elementFrameLocation(kind);
            auto other = initWithPosition(location);
            if (other && other->isEqual(*this)) {
                found = true;
                candidate = convertFromScreen(location, contextId);
                break;
            }
        }
    }
    if (found && dispatchPoint) *dispatchPoint = candidate;
    return found;
}

// Gives a point of the frame in screen coordinates: 1 bottom, 2 top, 3 left, 4 right, 5 center, as
// seen with the device in its current orientation. For a frame from (10, 100) to (90, 140), kind 1
// gives (50, 137) upright, (50, 100) in orientation 2, (10, 120) in 3 and (90, 120) in 4.
SPTPoint SPTElement::elementFrameLocation(int32_t kind) {
    const SPTRect f = convertRectToScreen(readFrame(), readWindowContextId());
    const float minX = f.x, minY = f.y, maxX = f.maxX(), maxY = f.maxY(), midX = f.midX(), midY = f.midY();
    const int32_t o = deviceOrientation();
    switch (kind) {
        case 1:
            if (o == 2) return {midX, minY};
            if (o == 3) return {minX, midY};
            if (o == 4) return {maxX, midY};
            return {midX, maxY - 3};
        case 2:
            if (o == 2) return {midX, maxY};
            if (o == 3) return {maxX, midY};
            if (o == 4) return {minX, midY};
            return {midX, minY + 3};
        case 3:
            if (o == 2) return {maxX - 3, midY};
            if (o == 3) return {midX, minY + 3};
            if (o == 4) return {midX, maxY - 3};
            return {minX + 3, midY};
        case 4:
            if (o == 2) return {minX + 3, midY};
            if (o == 3) return {midX, maxY - 3};
            if (o == 4) return {midX, minY + 3};
            return {maxX - 3, midY};
        case 5:
            return {midX, midY};
        default:
            return {};
    }
}

// Compares positions along the axis that is vertical for the user: y in orientations 1 and 2, x in
// 3 and 4. The frames are used as read, without conversion to the screen. An orientation outside 1
// to 4 gives false.
bool SPTElement::elementOnSameLine(const SPTElementPtr& other) {
    if (!other) return false;
    const SPTRect a = readFrame();
    const SPTRect b = other->readFrame();
    float edgeA = 0, edgeB = 0, extentA = 0, extentB = 0;
    switch (deviceOrientation()) {
        case 1: edgeA = a.y; edgeB = b.y; extentA = a.height; extentB = b.height; break;
        case 2: edgeA = a.maxY(); edgeB = b.maxY(); extentA = a.height; extentB = b.height; break;
        case 3: edgeA = a.maxX(); edgeB = b.maxX(); extentA = a.width; extentB = b.width; break;
        case 4: edgeA = a.x; edgeB = b.x; extentA = a.width; extentB = b.width; break;
        default: return false;
    }
    // Frames are the applications' answers: one too large for a float has no line to share.
    for (float v : {edgeA, edgeB, extentA, extentB})
        if (!std::isfinite(v)) return false;
    // A control and its label can differ in height, so for this pair an overlap is enough. In
    // orientation 1 a toggle at 100.6 with height 44 covers 100 to 144: a label at 143.9 overlaps
    // it, one at 144 does not.
    if (doesHaveTraits(ax::kAXTraitRadioButton | ax::kAXTraitToggle) && other->doesHaveTraits(ax::kAXTraitStaticText)) {
        // Whole units, truncated in floating point: a float can exceed every integer type.
        const double startA = std::trunc(edgeA), lenA = std::trunc(extentA);
        const double startB = std::trunc(edgeB), lenB = std::trunc(extentB);
        return startA < startB + lenB && startB < startA + lenA;
    }
    // The tolerance is a third of this element's extent, so swapping the two elements can change
    // the answer. With a height of 30 here, edges 9 apart match and edges 10 apart do not.
    return std::fabs(edgeA - edgeB) < extentA / 3;
}

// No synthetic tap stands in for a missing secondary action: if the refreshed attribute says no,
// nothing happens.
void SPTElement::performDoubleTap() {
    uiElement_->updateCache(kAttrSupportsSecondaryActivate);
    if (supportsSecondaryActivate()) performAction(uiElement_, kActionSecondaryActivate);
}

// The point is not converted, so it has to be in the coordinates of this element's window context.
// The sound comes first and does not depend on the tap being accepted.
void SPTElement::performTapAtPoint(SPTPoint point, double force) {
    playSoundFast(kSelectSound);
    systemWideElement()->performSimpleTapAtPoint(point, force, readWindowContextId(), 0.05);
}

// ---- scrolling ---------------------------------------------------------------------------------

bool SPTElement::performPageScroll(int32_t action) {
    // The element itself goes first. After a refusal its host is asked, provided the element says
    // that its scrolling passes through the host. The climb is a single step, and a missing host
    // gives false.
    if (performAction(uiElement_, action)) return true;
    if (!readBool(kAttrScrollsThroughRemoteParent)) return false;
    return performAction(readRemoteParent(), action);
}

void SPTElement::scrollUpPage() { performPageScroll(kActionScrollUp); }
void SPTElement::scrollDownPage() { performPageScroll(kActionScrollDown); }
void SPTElement::scrollLeftPage() { performPageScroll(kActionScrollLeft); }
void SPTElement::scrollRightPage() { performPageScroll(kActionScrollRight); }
bool SPTElement::scrollNextPage() { return performPageScroll(kActionScrollNextPage); }
bool SPTElement::scrollPreviousPage() { return performPageScroll(kActionScrollPreviousPage); }

// Works on a copy taken at the time of the call, which the queued block holds until it has run.
// The completion runs later on the main queue in either case, never inside this call.
void SPTElement::scrollToElementWithCompletion(std::function<void()> completion) {
    auto element = copyWithCache();
    if (!element) {
        if (completion) kestros::dispatch::Queue::main()->async(std::move(completion));
        return;
    }
    kestros::dispatch::Queue::main()->async([element, completion = std::move(completion)] {
        // The result is not consulted: a host that scrolls for its guest is asked below whether or
        // not the guest's own action succeeded.
        element->performAction(element->uiElement(), kActionScrollToVisible);
        if (element->readBool(kAttrScrollsThroughRemoteParent)) {
            if (auto parent = element->readRemoteParent()) {
                // The action above may have moved the element, so the frame is refreshed before it
                // is converted. The host is given screen coordinates, not those of the guest's
                // context.
                element->updateFrame();
                const SPTRect frame = element->convertRectToScreen(element->readFrame(), element->readWindowContextId());
                parent->performAXAction(kActionScrollRectToVisible,
                                        ax::AXValueCreate(ax::AXRect{frame.x, frame.y, frame.width, frame.height}));
            }
        }
        if (completion) completion();
    });
}

// The rectangle is sent as it stands and no host is involved. The shared pointer keeps the element
// alive until the block has run, and the completion follows whether or not the action succeeded.
void SPTElement::scrollRectToVisible(SPTRect rect, std::function<void()> completion) {
    auto self = shared_from_this();
    kestros::dispatch::Queue::main()->async([self, rect, completion = std::move(completion)] {
        self->performAction(self->uiElement(), kActionScrollRectToVisible,
                            ax::AXValueCreate(ax::AXRect{rect.x, rect.y, rect.width, rect.height}));
        if (completion) completion();
    });
}

// ---- synthetic touches -------------------------------------------------------------------------

bool SPTElement::performSimpleTapAtPoint(SPTPoint point, double force, uint32_t contextId, double delay) {
    // The force level belongs to the object this is called on. The taps above go through the
    // system-wide element, so the level carries over from one touched element to the next.
    updateTouchForceSounds(force);
    return performAction(uiElement_, kActionPerformSimpleTap,
                  Value::array({ax::AXValueCreate(ax::AXPoint{point.x, point.y}), Value(static_cast<float>(force)),
                                Value(contextId), Value(static_cast<float>(delay))}));
}

// The payload is positional: point, force, context id. With stepForceSounds false the touch is
// posted without moving the force level.
bool SPTElement::postFingerTouchAtPoint(SPTPoint point, double force, uint32_t contextId, bool stepForceSounds) {
    if (stepForceSounds) updateTouchForceSounds(force);
    return performAction(uiElement_, kActionPostFingerTouch,
                  Value::array({ax::AXValueCreate(ax::AXPoint{point.x, point.y}), Value(static_cast<float>(force)),
                                Value(contextId)}));
}

bool SPTElement::postFingerDragAtPoint(SPTPoint point, double force, uint32_t contextId, bool stepForceSounds) {
    if (stepForceSounds) updateTouchForceSounds(force);
    return performAction(uiElement_, kActionPostFingerDrag,
                  Value::array({ax::AXValueCreate(ax::AXPoint{point.x, point.y}), Value(static_cast<float>(force)),
                                Value(contextId)}));
}

bool SPTElement::postFingerLiftAtPoint(SPTPoint point, uint32_t contextId, bool stepForceSounds) {
    // A lift has no force in its payload; for the sounds it counts as force 0.
    if (stepForceSounds) updateTouchForceSounds(0);
    return performAction(uiElement_, kActionPostFingerLift,
                  Value::array({ax::AXValueCreate(ax::AXPoint{point.x, point.y}), Value(contextId)}));
}

// Steps the level through 0 to 3. With peek 2 and pop 4 the middle is 3, and three calls with
// force 5 give levels 1, 2 and 3 with a sound for each. From 3 a force below 2 returns to 0
// silently; until then the level holds, so wavering pressure does not repeat a sound.
void SPTElement::updateTouchForceSounds(double force) {
    const double peek = ax::forceTouchThresholdForPeek();
    const double pop = ax::forceTouchThresholdForPop();
    const double mid = (peek + pop) / 2;
    // One step per call, so a hard press from rest still plays the three sounds in turn.
    int32_t level = lastQuassSoundLevel_.load();
    const char* sound = nullptr;
    int32_t next = level;
    switch (level) {
        case 0: if (force > peek) { next = 1; sound = kQuassSound1; } break;
        case 1: if (force > mid) { next = 2; sound = kQuassSound2; } break;
        case 2: if (force > pop) { next = 3; sound = kQuassSound3; } break;
        case 3: if (force < peek) next = 0; break;
        default: next = 0; break;
    }
    // If another thread has changed the level since it was loaded, the exchange fails and this
    // call plays nothing, so one step is not heard twice.
    if (next == level || !lastQuassSoundLevel_.compare_exchange_strong(level, next)) return;
    if (sound) playSoundFast(sound);
}

}  // namespace spokeltouch
