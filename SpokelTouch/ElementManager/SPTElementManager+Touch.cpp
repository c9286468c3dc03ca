// Touch exploration: the element under a dragged finger becomes current and is spoken once; empty
// space answers with its sound. The echo of a new element is shared by every handler that moves
// the cursor.

#include <algorithm>
#include <cmath>
#include <string_view>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementFetcher.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Input/SPTGestureEvent.h"
#include "SpokelTouch/Output/SPTOutputAction.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/SRTimer.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/time/Clock.h"

namespace spokeltouch {

using namespace kestros::accessibility;

namespace {

// Stands for "no time set". timeSpentOnNothing_ is tested against it with ==, so an unset time has
// to be stored as exactly this constant. Used as an ordinary time in echoDifferentElement it gives
// a huge elapsed time, so the refresh interval counts as over.
constexpr double kNever = -3061152000.0;
// The side-app divider element of the system application.
constexpr AXAttribute kSideAppDividerAttribute = 5039;
// How long the finger rests on empty space before its sound plays.
constexpr double kEmptySpaceSoundDelay = 0.025;
// The application list is re-read at most this often for the same missing application.
constexpr double kApplicationRefreshInterval = 0.25;
constexpr int32_t kDescribeTouchedElement = 0x200802;
// Differs from the value above in the single bit 0x20000, chosen when the new element's blockquote
// level is not the old one's.
constexpr int32_t kDescribeTouchedElementNewBlockquote = 0x220802;
constexpr int32_t kDescribeDirectTouchElement = 0x4000;
constexpr float kApplicationNamePitch = 0.85f;

// Two nulls count as the same, a null and an element do not. handleTracking relies on this: moving
// from empty space to empty space is no change, moving off an element is one.
bool sameElement(const SPTElementPtr& a, const SPTElementPtr& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

// A null is reported as not contained, although sameElement would match it with another null. An
// element without a known application therefore does not pass as part of a current one.
bool containsElement(const std::vector<SPTElementPtr>& elements, const SPTElementPtr& element) {
    if (!element) return false;
    return std::any_of(elements.begin(), elements.end(),
                       [&](const SPTElementPtr& e) { return e && sameElement(e, element); });
}

// The right and bottom edges are outside, so a point on the border of two adjoining frames belongs
// to one of them. With x 10 and width 20, 10 is inside and 30 is not. A frame without area
// contains nothing.
bool rectContainsPoint(const SPTRect& r, SPTPoint p) {
    return r.width > 0 && r.height > 0 && p.x >= r.x && p.x < r.maxX() && p.y >= r.y && p.y < r.maxY();
}

// The result points into the event's own info, so it may be used no longer than the event is held.
// Null means the key is absent, which handleProtectedAppLogicForEvent tells apart from a key
// carrying false.
const SPTEventObject* eventInfo(const std::shared_ptr<SPTEvent>& event, uint32_t key) {
    if (!event || !event->info()) return nullptr;
    auto it = event->info()->find(key);
    return it == event->info()->end() ? nullptr : &it->second;
}

// A missing key and a value that is neither bool nor integer both read as false; an integer is
// true when it is not 0.
bool eventInfoIsTrue(const std::shared_ptr<SPTEvent>& event, uint32_t key) {
    const SPTEventObject* value = eventInfo(event, key);
    if (!value) return false;
    if (auto b = std::get_if<bool>(value)) return *b;
    if (auto i = std::get_if<int64_t>(value)) return *i != 0;
    return false;
}

// The white space characters of Unicode (no-break and typographic spaces included), as UTF-8.
constexpr std::string_view kUnicodeSpaces[] = {
    "\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002",
    "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029",
    "\u202F", "\u205F", "\u3000"};

// The length of the white space character at the start (front) or end (!front) of s, or 0.
size_t spaceLength(std::string_view s, bool front) {
    // Whole UTF-8 sequences are compared, so the size returned covers the complete character: 1
    // for a tab, 2 for the no-break space, 3 for U+2003. Cutting fewer bytes would leave a broken
    // sequence in the name.
    for (std::string_view space : kUnicodeSpaces) {
        if (front ? s.starts_with(space) : s.ends_with(space)) return space.size();
    }
    // Also reached for an empty view, since no entry of the table is empty. This 0 is what ends
    // both loops in trimmed.
    return 0;
}

// Application names come from other processes: they may be padded with any kind of space.
std::string trimmed(const std::string& text) {
    // The view shrinks from both ends without copying. Text made up of spaces alone is used up by
    // the first loop and comes back empty, which addElementCommunityNameIfNeededToRequest takes as
    // having no name to speak.
    std::string_view s(text);
    while (size_t n = spaceLength(s, true)) s.remove_prefix(n);
    while (size_t n = spaceLength(s, false)) s.remove_suffix(n);
    return std::string(s);
}

// Uses the output manager only if there is one already: a sound from touch handling does not
// create it, and is dropped without it.
void playSound(const char* path) {
    if (auto* output = SPTOutputManager::outputManagerIfExists()) output->playSoundFast(path);
}

void stopSpeech(bool allRequests) {
    if (auto* output = SPTOutputManager::outputManagerIfExists()) output->stopSpeakingAtBoundary(0, allRequests);
}

// The element's frame moved from its window context to the screen, as the cursor takes it.
SPTRect screenFrameOfElement(const SPTElementPtr& element) {
    // Only the origin is converted; width and height stay as the element gave them. With context
    // 0, or without a system-wide element to convert with, the frame is returned unchanged.
    SPTRect frame = element->frame();
    const uint32_t context = element->windowContextId();
    if (context == 0) return frame;
    if (SPTElementPtr systemWide = SPTElement::systemWideElement()) {
        const SPTPoint origin = systemWide->convertPointFromContextId(SPTPoint{frame.x, frame.y}, context);
        frame.x = origin.x;
        frame.y = origin.y;
    }
    return frame;
}

// A null element is passed on as it is; echoNoElementForEvent uses that once the finger has rested
// on empty space.
void setCursorFrameForElement(const SPTElementPtr& element) {
    if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(element);
}

}  // namespace

// One step of touch exploration: find the element under the point, adjust it for application
// borders, spacers, keyboard keys and web text, then echo it, make it current and keep native
// sliding in step. The queued event is just the trigger; the position comes from
// mostRecentTrackingEvent_.
void SPTElementManager::handleTracking(const std::shared_ptr<SPTEvent>& /*queuedEvent*/) {
    // Only the newest finger position counts: a burst of movements is one step.
    std::shared_ptr<SPTEvent> event;
    {
        // The lock covers taking the event and emptying the slot, not the slow hit testing below.
        // If three movements were queued, the first step takes the newest position and the other
        // two find the slot empty and return, unless a new position has come in since.
        std::lock_guard<std::mutex> lock(trackingLock_);
        if (!mostRecentTrackingEvent_) return;
        setLastElementChangeAction(3);
        event = std::move(mostRecentTrackingEvent_);
        mostRecentTrackingEvent_.reset();
    }
    const SPTPoint point = event->touchPoint();

    SPTElementPtr element;
    if (continueTrackingRoadElementWithPoint(point)) {
        element = currentElement_;
    } else {
        element = copySideAppDividerElementIfApplicableForPoint(point);
        if (!element) element = SPTElement::initWithPosition(point);
    }

    bool protectedApp = false;
    // Replacing the element here makes all later steps work on the other application. protectedApp
    // then keeps echoDifferentElement from adding the description, which leaves the name and the
    // output headers.
    if (SPTElementPtr community = handleProtectedAppLogicForEvent(event, element, point)) {
        // A finger that crossed into another application within one gesture hears only its name.
        element = community;
        protectedApp = true;
    }

    // Must be set before continueTrackingKeyboardKey is called, which measures from
    // fingerLocation_. The hit tests go on using the unconverted point.
    fingerLocation_ = SPTEventFactory::convertDevicePointToZoomedPoint(point);
    resetOtherTapInputModes();
    resetSearchType();
    resetRotorTextNavigation();
    if (fetchManager_) fetchManager_->cancelPreviousSearch();

    auto workspace = SPTWorkspace::sharedWorkspace();
    // In inspector mode the element, possibly null, becomes current without any echo, and the
    // return skips sounds, empty-space timing and native sliding.
    if (workspace && workspace->inspectorModeEnabled()) {
        setCurrentElementOnThread(element, false, true);
        return;
    }

    stopReadAll();
    // A spacer counts as empty space: from here on it takes the same path as a finger on nothing.
    if (element && element->doesHaveTraits(kAXTraitSpacer)) element.reset();

    // Remembers each direct interaction element once, however many movements pass over it.
    if (element && element->doesHaveTraits(kAXTraitAllowsDirectInteraction) &&
        !containsElement(directInteractionElements_, element)) {
        directInteractionElements_.push_back(element);
    }
    // In direct touch mode the first hit is kept as it is, and a down event is just noted in
    // shouldTurnTrackingIntoDirectTouch_. Otherwise the hit test is repeated inside the element
    // found, and the outer element stays when nothing deeper answers.
    if (inDirectTouchMode_) {
        const SPTEventObject* gesture = eventInfo(event, kSPTEventInfoKeyGestureEvent);
        auto gestureEvent = gesture ? std::get_if<std::shared_ptr<SPTGestureEvent>>(gesture) : nullptr;
        if (gestureEvent && *gestureEvent && (*gestureEvent)->isDownEvent()) shouldTurnTrackingIntoDirectTouch_ = true;
    } else if (element) {
        if (SPTElementPtr deeper = SPTElement::initWithPosition(point, element)) element = deeper;
    }

    // A copy of the state before this step. The echo below changes currentElement_, while the
    // later branches still need to know whether the finger came from a different element.
    const SPTElementPtr current = currentElement_;
    bool same = sameElement(element, current);
    if (!same) stopSpeech(false);

    if (continueTrackingKeyboardKey(element)) {
        // The finger strayed from the key by less than its penumbra: it is still on it.
        element = current;
        same = true;
    }

    if (element) element->setShouldSkipValidateElement(true);
    focusIsOnElement_ = element != nullptr;

    if (!element && !same && current && current->doesHaveTraits(kAXTraitWebContent) &&
        rectContainsPoint(current->frame(), point)) {
        // The gaps between the words of a web text element still belong to it.
        element = current;
        same = true;
    }

    // True for a text area that holds text, which is read line by line. An empty text area is
    // echoed like any other element.
    bool textValue = false;
    if (element && element->doesHaveTraits(kAXTraitTextArea)) {
        auto value = element->value();
        textValue = value && !value->empty();
    }

    // Three cases speak: nothing under the finger, an element newly reached or reached again after
    // idling or empty space, and a text area the finger is still moving in. A finger resting on a
    // button matches none of them after its first step, so the button is spoken once.
    if (!element) {
        touchingOnNothing_ = true;
        echoNoElementForEvent(event);
        stopSpeech(false);
    } else if (!same || lastEventWasIdle_ || touchingOnNothing_) {
        // A direct touch area can ask not to be announced; this is respected only while direct
        // touch mode is on.
        const bool silentDirectTouch = inDirectTouchMode_ &&
                                       element->doesHaveTraits(kAXTraitAllowsDirectInteraction) &&
                                       element->avoidAnnouncingDirectTouchArea();
        if (!silentDirectTouch && (!textValue || !same)) {
            // A text area with text gets only the sounds and the cursor; its line follows.
            echoDifferentElement(element, event, textValue, true, protectedApp);
        } else if (silentDirectTouch && textValue && !same) {
            // Nothing echoed the quiet area, so nothing made it current yet. It becomes current
            // before its line is spoken, as the echo would have made it: made current only after
            // the line, it would forget the line just spoken and speak it again on the next touch.
            setCurrentElementOnThread(element, protectedApp, true);
        }
        if (textValue && !echoLineInElement(element, event, !same)) echoNoElementForEvent(event);
        // Leaving empty space clears its start time, so the delay before its sound begins anew on
        // the next gap.
        timeSpentOnNothing_ = kNever;
        touchingOnNothing_ = false;
        currentSubElement_.reset();
    } else if (textValue) {
        // The finger is still in the same text area. An element inside it, if one answers at the
        // point, goes before the line of text.
        SPTElementPtr sub = SPTElement::initWithPosition(point, element);
        if (sub) {
            // currentSubElement_ holds the inner element last spoken, so it is not repeated while
            // the finger stays on it.
            if (!sameElement(sub, currentSubElement_)) {
                echoDifferentElement(sub, event, false, true, protectedApp);
                // The echo made the inner element current. The text area is put back, otherwise
                // the next movement would compare unequal with currentElement_ and announce the
                // whole area as new.
                setCurrentElementOnThread(element, false, true);
                currentSubElement_ = sub;
            }
        } else if (!echoLineInElement(element, event, false)) {
            echoNoElementForEvent(event);
        }
    }

    if (element) {
        // When the element equals the last valid one, the older object is kept and made current,
        // so repeated hits on one element do not swap the object.
        if (!sameElement(lastValidElement_, element)) lastValidElement_ = element;
        setCurrentElementOnThread(lastValidElement_, protectedApp, true);
    }

    // Notifications are posted on changes only: wasSendingToNativeSlide_ pairs each beginning
    // posted here with one end, however many movements lie between.
    const bool slides = element && element->doesHaveTraits(kAXTraitAllowsNativeSliding);
    if (slides && !wasSendingToNativeSlide_) {
        // If the element cannot be copied the notification still goes out, with an empty
        // dictionary.
        kestros::plist::Value info = kestros::plist::Value::dictionary({});
        if (SPTElementPtr copy = element->copy()) {
            // The element travels as its identity (pid and element id): the event side rebuilds it.
            const auto id = copy->nonPersistentUniqueId();
            info = kestros::plist::Value::dictionary(
                {{"element", kestros::plist::Value::dictionary({{"pid", kestros::plist::Value::integer(id[0])},
                                                                 {"id", kestros::plist::Value::integer(id[1])}})}});
        }
        kestros::notify::NotificationCenter::defaultCenter().post(kSPTNativeSlidingBeganNotification, this, info);
        wasSendingToNativeSlide_ = true;
    } else if (!slides && wasSendingToNativeSlide_) {
        endNativeSliding(false);
    }

    // Touching a launch icon drops the cached icons, except for an event marked as resuming
    // tracking, which keeps them.
    if (element && element->doesHaveTraits(kAXTraitLaunchIcon) &&
        !eventInfoIsTrue(event, kSPTEventInfoKeyResumesTracking)) {
        cachedLeapdeckIcons_.clear();
    }

    hideVisualRotor();
    lastItemSelectionFromTouch_ = kestros::time::absoluteTime();
    // Cleared at the end because the echo decision above reads it: an element touched again after
    // idling is spoken although it has not changed.
    lastEventWasIdle_ = false;
}

// Returns the other application once a gesture has crossed into it, else null. The event key has
// three states: absent means no check, true stores the application where the gesture starts, false
// compares with it. A gesture starting in A gets null over A and B over B.
SPTElementPtr SPTElementManager::handleProtectedAppLogicForEvent(const std::shared_ptr<SPTEvent>& event,
                                                                 const SPTElementPtr& element, SPTPoint point) {
    if (!eventInfo(event, kSPTEventInfoKeyFirstTrackingEvent) || currentApplications_.size() < 2) return nullptr;
    SPTElementPtr community;
    if (!element) {
        // With no element under the finger the application is found by its frame; the first one in
        // the list that holds the point wins.
        for (const auto& application : currentApplications_) {
            if (application && rectContainsPoint(application->frame(), point)) {
                community = application;
                break;
            }
        }
    } else {
        community = elementCommunityForElement(element);
    }
    const bool isCurrentApplication = containsElement(currentApplications_, community);
    if (eventInfoIsTrue(event, kSPTEventInfoKeyFirstTrackingEvent)) {
        // Starting outside the current applications stores null, so the rest of that gesture
        // reports no crossing.
        firstTrackedAppInGesture_ = isCurrentApplication ? community : nullptr;
        return nullptr;
    }
    if (community && firstTrackedAppInGesture_ && isCurrentApplication &&
        !sameElement(community, firstTrackedAppInGesture_)) {
        return community;
    }
    return nullptr;
}

// Tells whether the finger still belongs to the current key although the hit test gave something
// else, or nothing. A hit on the current key itself returns false, as the normal path handles it.
bool SPTElementManager::continueTrackingKeyboardKey(const SPTElementPtr& key) {
    const SPTElementPtr current = currentElement_;
    if (key && sameElement(key, current)) return false;
    // usePenumbraForKeyboardKeys_ is switched on by echoDifferentElement when it echoes a keyboard
    // key.
    if (!usePenumbraForKeyboardKeys_ || !current || !current->doesHaveTraits(kAXTraitKeyboardKey)) return false;
    const SPTPoint center = current->centerPoint();
    // Straight distance from the key's centre to the zoomed finger position. With a penumbra of
    // 30, an offset of 12 and 16 gives 20 and holds the key; 18 and 24 gives exactly 30 and lets
    // it go.
    const float distance = std::hypot(center.x - fingerLocation_.x, center.y - fingerLocation_.y);
    return distance < keyboardKeyPenumbra(current);
}

bool SPTElementManager::continueTrackingRoadElementWithPoint(SPTPoint /*point*/) {
    // Road tracking on map elements is never started in this program.
    return shouldContinueRoadTracking_;
}

SPTElementPtr SPTElementManager::copySideAppDividerElementIfApplicableForPoint(SPTPoint /*point*/) {
    return nullptr;  // no side-by-side applications on this device
}

SPTElementPtr SPTElementManager::sideAppDividerElement() {
    // The flag is kept apart from the pointer so that "there is no divider" is cached as well.
    // Testing the pointer alone would ask the system application again on every echo.
    if (!didCacheSideAppDividerElement_) {
        SPTElementPtr divider;
        if (SPTElementPtr system = SPTElement::systemAppApplication(); system && system->uiElement()) {
            if (auto proxy = system->uiElement()->uiElementForAttribute(kSideAppDividerAttribute)) {
                divider = SPTElement::elementWithUIElement(proxy);
            }
        }
        cachedSideAppDividerElement_ = divider;
        didCacheSideAppDividerElement_ = true;
    }
    return cachedSideAppDividerElement_;
}

SPTElementPtr SPTElementManager::updateTouchContainerForElement(const SPTElementPtr& /*element*/, bool /*playSound*/) {
    // Touch containers are off on this device: no element is one.
    return nullptr;
}

SPTElementPtr SPTElementManager::echoDifferentTouchContainer(const SPTElementPtr& element,
                                                            const std::shared_ptr<SPTEvent>& /*event*/) {
    // Both waiting timers belong to the element being left; cancelled here, they do not fire for
    // it after the cursor has moved on.
    if (updateApplicationTimer_) updateApplicationTimer_->cancel();
    if (auto timer = phoneticLetterTimer()) timer->cancel();
    return updateTouchContainerForElement(element, true);
}

// Moves the cursor to the element and announces it. soundsOnly leaves the speech to the caller,
// guideWire adds the border sound, and protectedApp leaves out the description. Null is ignored.
void SPTElementManager::echoDifferentElement(const SPTElementPtr& element, const std::shared_ptr<SPTEvent>& event,
                                             bool soundsOnly, bool guideWire, bool protectedApp) {
    if (!element) return;
    echoDifferentTouchContainer(element, event);
    if (guideWire) playSound("Sounds/ElementBorder.aiff");

    // The old element and its community are read before the new element becomes current;
    // afterwards there would be nothing left to compare for the headers, the blockquote level and
    // the application name.
    const SPTElementPtr old = currentElement_;
    const SPTElementPtr oldCommunity = mostRecentElementCommunity();
    setCurrentElementOnThread(element, protectedApp, true);
    setCursorFrameForElement(element);

    if (!soundsOnly) {
        // Everything still being spoken is stopped before the new request is built, so the
        // announcement does not wait behind older ones.
        stopSpeech(true);
        SPTOutputRequestPtr request = SPTOutputRequest::createRequest();
        // Added first, so an application name is heard before the headers and the description.
        addElementCommunityNameIfNeededToRequest(request, oldCommunity, elementCommunityForElement(element));
        prepareElementOutputHeaders(element, old, *request);
        if (!protectedApp) {
            // Having no old element counts as level 0. Moving from there into a quote of level 1
            // selects the blockquote variant, moving on within that quote the plain one.
            const int32_t oldLevel = old ? old->blockquoteLevel() : 0;
            addDescription(element, *request,
                           element->blockquoteLevel() == oldLevel ? kDescribeTouchedElement
                                                                  : kDescribeTouchedElementNewBlockquote);
        }
        setPreviousTouchTypingKey(nullptr);
        sendRequest(request);
        if (element->doesHaveTraits(kAXTraitLink) && element->url()) {
            outputDataDetectorIfPresent(element->frame(), element, false);
        }
    }

    // An element of an unlisted application suggests that the list is out of date. It is read
    // again, but not on every movement when the application stays missing.
    if (SPTElementPtr application = element->application();
        application && !containsElement(currentApplications_, application)) {
        const double now = kestros::time::absoluteTime();
        // Forgets the last failure once the interval is over. After a failure at 10.0, a touch at
        // 10.1 skips the same application and one at 10.3 reads the list again; a different
        // application is tried at once.
        if (now - lastTrackingUpdateAppsFailureTime_ > kApplicationRefreshInterval) {
            lastTrackingUpdateAppsFailureTime_ = kNever;
            lastTrackingUpdateAppsFailureApplication_.reset();
        }
        const SPTElementPtr divider = sideAppDividerElement();
        if (!sameElement(application, lastTrackingUpdateAppsFailureApplication_) &&
            !(divider && sameElement(element, divider))) {
            if (auto workspace = SPTWorkspace::sharedWorkspace()) setCurrentApplications(workspace->focusedApplications());
            // Only an application still missing after the new reading is remembered as a failure.
            if (!containsElement(currentApplications_, application)) {
                lastTrackingUpdateAppsFailureTime_ = now;
                lastTrackingUpdateAppsFailureApplication_ = application;
            }
        }
    }

    if (element->doesHaveTraits(kAXTraitKeyboardKey)) usePenumbraForKeyboardKeys_ = true;
    elementCenterSoundPlaying_ = false;
}

// Times the finger on empty space. With events at 1.00, 1.02, 1.03 and 1.04, the first starts the
// time, the second is too early, the third plays the sound and clears the time, and the fourth
// starts it again, so the sound repeats while the finger rests there.
void SPTElementManager::echoNoElementForEvent(const std::shared_ptr<SPTEvent>& event) {
    const double t = event ? event->time() : kestros::time::absoluteTime();
    if (timeSpentOnNothing_ == kNever) {
        timeSpentOnNothing_ = t;
    } else if (t - timeSpentOnNothing_ > kEmptySpaceSoundDelay) {
        playSound("Sounds/EmptySpace.aiff");
        // The cursor frame goes together with the sound, so crossing a narrow gap between two
        // elements leaves it in place.
        setCursorFrameForElement(nullptr);
        timeSpentOnNothing_ = kNever;
    }
    elementCenterSoundPlaying_ = false;
}

// Adds the application's name when the cursor crosses from one community to another. True means
// that such a crossing was found, even if the name was blank and nothing was added.
bool SPTElementManager::addElementCommunityNameIfNeededToRequest(const SPTOutputRequestPtr& request,
                                                                 const SPTElementPtr& oldCommunity,
                                                                 const SPTElementPtr& newCommunity) {
    if (!request || !oldCommunity || !newCommunity || sameElement(newCommunity, oldCommunity)) return false;
    if (const SPTElementPtr divider = sideAppDividerElement(); divider && sameElement(newCommunity, divider)) return false;
    // With a single application on screen there is nothing to tell apart, so its name is not
    // spoken.
    if (currentApplications_.size() < 2) return false;
    const std::string name = trimmed(newCommunity->label().value_or(std::string()));
    if (!name.empty()) {
        request->addString(name);
        auto workspace = SPTWorkspace::sharedWorkspace();
        if (workspace && workspace->typingPitchChangeEnabled()) {
            // lastAction is the name just added, so this has to come before anything else joins
            // the request.
            if (auto action = request->lastAction()) action->setObject(kApplicationNamePitch, SPTOutputVariantPitch);
        }
    }
    return true;
}

void SPTElementManager::setDirectInteractionElement(SPTElementPtr element) {
    // Called by the event factory on its thread.
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    // The work moves to the manager's thread. The weak pointer lets the manager go away while the
    // call is queued; the element is captured by value and stays alive until then.
    thread_->perform([weak, element] {
        if (auto self = weak.lock()) self->setDirectInteractionElementOnThread(element);
    });
}

void SPTElementManager::setDirectInteractionElementOnThread(const SPTElementPtr& element) {
    if (!element) return;
    // The frame is converted to screen coordinates first, since setCursorFrame receives a bare
    // rectangle without the element's window context.
    if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrame(screenFrameOfElement(element));
    setCurrentElementOnThread(element, false, true);
    // The cursor and the current element change in any case; the setting silences just the
    // announcement.
    if (!avoidAnnouncingDirectTouchArea_) {
        SPTOutputRequestPtr request = SPTOutputRequest::createRequest();
        addDescription(element, *request, kDescribeDirectTouchElement);
        sendRequest(request);
    }
}

// Posts the end without checking that sliding had begun, so the caller tests
// wasSendingToNativeSlide_ first, as handleTracking does.
void SPTElementManager::endNativeSliding(bool disabledOnTap) {
    kestros::notify::NotificationCenter::defaultCenter().post(
        kSPTNativeSlideEndedNotification, this,
        kestros::plist::Value::dictionary({{"disabledOnTap", kestros::plist::Value(disabledOnTap)}}));
    wasSendingToNativeSlide_ = false;
}

}  // namespace spokeltouch
