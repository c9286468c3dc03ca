// Where the cursor goes when the applications on screen change (an application opens or closes,
// the screen reader registers with the system, a screen change settles), what is said about the
// arrival, the per-application memory of the focused element and the search for a home-screen
// icon to return to.

#include <algorithm>
#include <atomic>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/SRDelayedCalls.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementFetcher.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEventFactory.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

namespace {

// Re-places the cursor after the set of focused applications changes, and builds the speech
// request for the arrival. A request is queued on the manager's thread, where one long pass picks
// a default target, lets remembered state override it (a table row, a home-screen icon, the
// element from before an alert or pop-up), then moves the cursor and refreshes the fetcher and
// input buffers. The order matters, because later choices replace earlier ones and comparisons
// with the old element must come before the cursor moves. The memory of focused elements per
// community stands beside the pass, as a separate store and lookup pair.
constexpr uint32_t kNotFound = 0x7FFFFFFF;

// Set when an application change that landed on the home screen's status bar was turned into a
// screen change; cleared by every other completed pass, so the conversion does not repeat.
std::atomic<bool> statusBarScreenChangeHandled{false};

// Two null elements count as the same and a null never matches a real one, so callers can compare
// optional targets directly. Pointer identity is tried first; isEqual covers two wrappers of one
// element.
bool sameElement(const SPTElementPtr& a, const SPTElementPtr& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

// A null element is never contained, even in a list that holds nulls. Callers rely on this to
// treat "no application" as "not among the focused ones".
bool containsElement(const std::vector<SPTElementPtr>& list, const SPTElementPtr& element) {
    return element && std::any_of(list.begin(), list.end(), [&](const SPTElementPtr& e) { return sameElement(e, element); });
}

// Order counts: [A, B] and [B, A] are different lists, so a mere reordering of the applications is
// handled as a change.
bool sameList(const std::vector<SPTElementPtr>& a, const std::vector<SPTElementPtr>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!sameElement(a[i], b[i])) return false;
    }
    return true;
}

// The width of the intersection of two rectangles (0 when they do not meet).
float intersectionWidth(const SPTRect& a, const SPTRect& b) {
    const float left = std::max(a.x, b.x);
    const float right = std::min(a.maxX(), b.maxX());
    const float top = std::max(a.y, b.y);
    const float bottom = std::min(a.maxY(), b.maxY());
    // Rectangles that only touch give 0. With x ranges 0 to 100 and 60 to 200 and overlapping
    // heights, the result is 140 less the parts outside both, that is 100 - 60 = 40.
    if (right <= left || bottom <= top) return 0;
    return right - left;
}

// The element's centre in screen coordinates.
SPTPoint screenCenter(const SPTElementPtr& element) {
    SPTPoint point = element->centerPoint();
    // The centre is converted from the element's own window context. Without a system-wide element
    // the point is returned unconverted.
    if (auto system = SPTElement::systemWideElement()) point = system->convertPointFromContextId(point, element->windowContextId());
    return point;
}

// The application element of the element's own process.
SPTElementPtr applicationOfRemoteElement(const SPTElementPtr& element) {
    if (!element) return nullptr;
    return SPTElement::elementWithUIElement(ax::AXUIElement::application(element->pid()));
}

}  // namespace

// The flag is shared by the whole process rather than held by a manager, so it outlives any one
// instance and has to be cleared between tests.
void SPTElementManager::resetStatusBarScreenChangeHandledForTests() { statusBarScreenChangeHandled = false; }

// ---- entry points (any thread: they only queue) ----------------------------------------------------

void SPTElementManager::updateApplicationAndSpeak(const std::optional<bool>& speak) {
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    // The optional is a reference that may be gone when the queued work runs, so its value is
    // copied here; an absent value means silent. The weak pointer lets the manager be destroyed
    // while work is still queued.
    const bool value = speak.value_or(false);
    thread_->perform([weak, value] {
        if (auto self = weak.lock()) self->updateApplicationAndSpeakOnThread(value, nullptr, std::nullopt);
    });
}

void SPTElementManager::handleUpdateAppFromTimer(const UpdateApplicationRequest& request) {
    // Suppression removes only the speech. The pass still runs and the cursor can still move to
    // the requested element.
    const bool speak = shouldSuppressSpeechForPlayPause() ? false : request.speak;
    updateApplicationAndSpeakOnThread(speak, request.element, request.string);
}

// ---- the placement pass ------------------------------------------------------------------------------

void SPTElementManager::updateApplicationAndSpeakOnThread(bool speak, const SPTElementPtr& moveTo,
                                                          const std::optional<std::string>& announce) {
    auto workspace = SPTWorkspace::sharedWorkspace();
    // With the screen off nothing is touched, so the remembered elements and the current
    // application list stay as they were.
    if (!workspace || !workspace->screenOn()) return;
    {
        std::weak_ptr<SPTWorkspace> weakWorkspace = workspace;
        ax::SRMainThreadCalls::performAfter(this, 0, [weakWorkspace] {
            if (auto ws = weakWorkspace.lock()) ws->resetOrientation();
        });
    }
    const double now = kestros::time::absoluteTime();
    // A pop-up counts as recent for less than 1.25 seconds: one at 10.0 is recent at 11.0 but not
    // at 11.25. The value is fixed for the whole pass, so every later test agrees.
    const bool recentPopup = now - lastPopupTime_ < 1.25;
    SPTElementPtr current = currentElement_;
    auto factory = workspace->eventFactory();
    const bool tapAndHold = factory && factory->tapAndHoldMode();
    // During tap and hold a still valid element keeps the cursor. This returns before any state is
    // changed.
    if (!recentPopup && tapAndHold && current && current->isValidForApplication(current->application())) return;

    // The workspace's answer: while the item chooser shows, only the shell has the focus.
    const std::vector<SPTElementPtr> apps = workspace->focusedApplications();
    const int32_t fingers = factory ? factory->fingerCount() : 0;
    // A null request is what makes the pass silent, so each step that adds speech has to check it
    // first.
    SPTOutputRequestPtr request = speak ? SPTOutputRequest::createRequest() : nullptr;

    // Remembered while the pop-up is recent, so that a later pass can find the way back. The end
    // of the first pass that is no longer recent drops it.
    if (recentPopup) elementBeforePopup_ = current;
    // Must be worked out before setCurrentApplications below replaces the list it compares
    // against.
    const bool sameApps = sameList(currentApplications_, apps);
    bool releaseScrollStatus = false;
    auto currentApp = current ? current->application() : nullptr;
    if (!currentApp || !containsElement(apps, currentApp)) {
        clearWebLoadedSound();
        releaseScrollStatus = true;
    }
    if (!sameApps) {
        setCurrentApplications(apps);
        std::vector<std::string> names;
        std::vector<SPTElementPtr> summaries;
        if (request) addApplicationLabelsAndSummariesToRequest(*request, &names, &summaries);
    }
    if (releaseScrollStatus) lastScrollStatus_.reset();
    // This runs after the application list is updated, so a table row is forgotten as soon as its
    // application leaves the list. With no remembered application the test also succeeds, and the
    // fields are simply reset again.
    if (!containsElement(currentApplications_, previousTableViewApplication_)) {
        previousTableViewIndexPath_.location = kNotFound;
        previousTableViewRowTime_ = kSPTTimeNever;
        previousTableViewApplication_.reset();
    }

    // An explicit element from the caller wins over the computed default, but the steps below can
    // still replace it.
    SPTElementPtr target = moveTo ? moveTo : firstElementWithCurrentElement(current, apps);
    if (previousTableViewIndexPath_.location != kNotFound && now - previousTableViewRowTime_ > 4.0 &&
        previousTableViewApplication_ && !previousTableViewApplication_->isLeapdeck() &&
        !previousTableViewApplication_->isSetupAssistant()) {
        if (auto cell = previousTableViewApplication_->tableViewCellWithRowIndexPath(previousTableViewIndexPath_)) target = cell;
    }
    // The cursor is not placed on a status bar element, even one the caller asked for. The target
    // may be null from here on, which is why later steps test it.
    if (target && target->doesHaveTraits(ax::kAXTraitStatusBarElement)) target.reset();
    if (current && current->isValid() && current->doesHaveTraits(ax::kAXTraitTabButton | ax::kAXTraitAdjustable)) {
        // The current element is kept only if a hit test at its centre still finds it, so one now
        // covered by something else does not hold the cursor.
        auto probe = SPTElement::initWithPosition(current->centerPoint());
        if (probe && probe->isEqual(*current) && !recentPopup) target = current;
    }

    bool silent = false;
    bool same = false;
    if (!recentPopup && fingers == 1) {
        // A finger rests on the screen: the element under it stays, and nothing is said.
        auto probe = SPTElement::initWithPosition(factory->fingerPosition());
        if (probe && sameElement(probe, currentElement_)) target = probe;
        // This branch neither moves the cursor nor adds to the request; the move happens in the
        // shared steps near the end. If the finger is on some other element, the target chosen
        // above stands.
        silent = true;
    } else {
        if (target && target->application() && target->application()->isLeapdeck() &&
            now - lastItemSelectionFromTouch_ > 2.0) {
            // Once the target belongs to the home screen and the time test passes, the alert and
            // pop-up branches are skipped, even if no icon matches here.
            if (auto icon = cachedLeapdeckIcon(target)) {
                target = icon;
                // The icon is used up only when the home screen is the sole focused application.
                // While another application shares the screen it stays on the stack for a later
                // pass.
                if (apps.size() == 1 && apps[0]->isLeapdeck() && !cachedLeapdeckIcons_.empty()) cachedLeapdeckIcons_.pop_back();
            }
        } else if (elementBeforeAlert_ && !(target && target->doesHaveTraits(ax::kAXTraitIsEditing))) {
            // Back from an alert: the element under the alert's former centre.
            auto probe = SPTElement::initWithPosition(screenCenter(elementBeforeAlert_));
            // The hit test may land on something unrelated, so the found element must overlap the
            // old frame. If any condition fails, the remembered element is kept and a later pass
            // can try again.
            if (probe && intersectionWidth(probe->frame(), elementBeforeAlert_->frame()) > 0 && now - lastAlertTime_ > 3.0) {
                target = probe;
                elementBeforeAlert_.reset();
            }
        } else if (elementBeforePopup_ && !(target && target->doesHaveTraits(ax::kAXTraitIsEditing)) &&
                   elementBeforePopup_->doesHaveTraits(ax::kAXTraitWebContent)) {
            // Back from a web pop-up.
            auto popup = elementBeforePopup_;
            auto ownApp = popup->application();
            auto app = ownApp;
            // Web content can live in another process than the application showing it. If the
            // application has pid 400 and the element pid 512, validity is checked against the
            // application element for 512, while the focus test below still uses the one for 400.
            if (app && app->pid() != popup->pid()) {
                if (auto made = applicationOfRemoteElement(popup)) app = made;
            }
            if (popup->isValidForApplication(app) && containsElement(apps, ownApp)) {
                auto probe = SPTElement::initWithPosition(screenCenter(popup));
                if (probe && intersectionWidth(probe->frame(), popup->frame()) > 0) {
                    target = probe;
                    elementBeforePopup_.reset();
                }
            }
        } else if (sameApps && !statusBarScreenChangeHandled && target &&
                   target->doesHaveTraits(ax::kAXTraitStatusBarElement) && currentApplications_.size() == 1 &&
                   currentApplications_[0]->isLeapdeck()) {
            handleScreenChange(std::nullopt, std::nullopt);
            statusBarScreenChangeHandled = true;
            return;
        }

        // Compared before the cursor moves, while currentElement_ is still the old element. A
        // different element with an equal label and the same kinds of traits also counts as the
        // same, so a rebuilt screen does not describe an unchanged "Done" button again.
        same = sameElement(target, currentElement_) ||
               (target && currentElement_ && target->label() == currentElement_->label() &&
                !SPTElementTraitKindsDiffer(target, currentElement_));
        if (!same) forceRotorOffGesturedTextInputIfNeeded(false);
        if (target) target->scrollToElementWithCompletion({});
        setCurrentElementOnThread(target);
        // The caller's string goes in ahead of the element's description, and is added even when
        // the element is unchanged.
        if (request && announce && !announce->empty()) request->addString(announce);
        if (request && target && (!same || target->isInAppSwitcher())) addDescription(target, *request, 2);
        silent = false;
    }
    // Comes after the branches so that it overrides whatever they decided: within 3.5 seconds of a
    // press on a media session element, nothing is sent.
    if (now - lastPressOnMediaSessionElement_ < 3.5) silent = true;

    if (request) {
        if (request->containsActions()) {
            if (!silent) sendRequest(request);
        } else if (!silent && !sameElement(target, currentElement_)) {
            sendRequest(request);
        }
    }
    if (target && ((target->label() && !target->label()->empty()) || target->traits() != 0)) {
        std::weak_ptr<SPTElementManager> weak = weak_from_this();
        // The update goes to the main thread and then back to the manager's thread, so it runs
        // after this pass has finished. The target is held strongly to stay alive through both
        // hops, the manager only weakly.
        ax::SRMainThreadCalls::performAfter(this, 0, [weak, target] {
            if (auto self = weak.lock()) {
                self->thread_->perform([weak, target] {
                    if (auto s = weak.lock()) s->updateCursorFrameForElementIfNeeded(target);
                });
            }
        });
    }
    elementTypingBuffer_.clear();
    elementSelectionRangeBuffer_ = SPTRange{};
    // For the finger branch this is the one place where the cursor is set. It has to precede the
    // fetcher update, which reads currentElement_.
    setCurrentElementOnThread(target);
    if (fetchManager_) {
        fetchManager_->forceUpdate();
        if (currentElement_) fetchManager_->updateCacheWithElement(currentElement_);
    }
    lastValidElement_.reset();
    if (isElementValidForFirstResponder(target)) disableQuickNavStateTemporarily();
    if (!recentPopup) elementBeforePopup_.reset();
    focusIsOnElement_ = true;
    statusBarScreenChangeHandled = false;
    resetDirectInteractionCache();
}

// ---- choosing the element to focus -------------------------------------------------------------------

SPTElementPtr SPTElementManager::firstElementWithCurrentElement(const SPTElementPtr& current,
                                                                const std::vector<SPTElementPtr>& applications) {
    // An element with keyboard focus in any of the applications wins over everything else,
    // including the position of the current element.
    if (auto responder = firstResponderForApplications(applications)) return responder;
    return firstElementForFocusFromElementCommunities(allElementCommunitiesWithFocusedApplications(applications), current);
}

SPTElementPtr SPTElementManager::firstResponderForApplications(const std::vector<SPTElementPtr>& applications) {
    // The order of the list decides: the first application that reports a responder is used.
    for (const auto& app : applications) {
        if (!app) continue;
        if (auto responder = app->firstResponderElementForFocus()) return responder;
    }
    return nullptr;
}

SPTElementPtr SPTElementManager::firstElementForFocusFromElementCommunities(const std::vector<SPTElementPtr>& communities,
                                                                            const SPTElementPtr& element) {
    // Prefers the element a community names for focus and falls back to its plain first element.
    // The result is null when it has neither.
    auto first = [](const SPTElementPtr& community) -> SPTElementPtr {
        if (!community) return nullptr;
        if (auto e = community->firstElementInApplicationForFocus()) return e;
        return community->firstElementInApplication();
    };
    auto community = elementCommunityForElement(element);
    // The current element's own community is tried first, so the cursor tends to stay in the same
    // application when several share the screen. The others follow in list order, and null comes
    // back only if none has an element.
    if (containsElement(communities, community)) {
        // The divider between side-by-side applications is itself the thing to focus, so it is
        // returned directly instead of being searched.
        SPTElementPtr result = sameElement(community, cachedSideAppDividerElement_) ? community : first(community);
        if (result) return result;
    }
    for (const auto& c : communities) {
        if (auto e = first(c)) return e;
    }
    return nullptr;
}

SPTElementPtr SPTElementManager::elementCommunityForElement(const SPTElementPtr& element) {
    return element ? element->application() : nullptr;
}

// Keeps one entry per community identifier; a newer element replaces the older one. Without a
// community identifier or an underlying element, nothing is stored.
void SPTElementManager::cacheFocusedElement(const SPTElementPtr& element, const SPTElementPtr& community) {
    if (!element || !community || !element->uiElement()) return;
    auto identifier = community->elementCommunityIdentifier();
    if (!identifier) return;
    // The remote reference alone: the wrapper and its cache are made afresh when it is used.
    focusedElementsByElementCommunityIdentifier_[*identifier] = SPTElement::elementWithAXUIElementRef(element->uiElement()->axElement());
}

SPTElementPtr SPTElementManager::retrieveCachedFocusedElementForElementCommunity(const SPTElementPtr& community) {
    if (!community) return nullptr;
    auto identifier = community->elementCommunityIdentifier();
    if (!identifier) return nullptr;
    auto it = focusedElementsByElementCommunityIdentifier_.find(*identifier);
    if (it == focusedElementsByElementCommunityIdentifier_.end()) return nullptr;
    // A new wrapper is made for each lookup, so the validity check below does not rest on
    // attributes cached by an earlier one.
    auto element = it->second && it->second->uiElement()
                       ? SPTElement::elementWithAXUIElementRef(it->second->uiElement()->axElement())
                       : nullptr;
    auto app = community->application();
    // An element hosted by another process is validated against that process's application. If
    // none can be made, the community's application is used.
    if (element && app && app->pid() != element->pid()) {
        if (auto made = applicationOfRemoteElement(element)) app = made;
    }
    if (element && element->isValidForApplication(app)) return element;
    // The remembered element is gone.
    focusedElementsByElementCommunityIdentifier_.erase(it);
    return nullptr;
}

SPTElementPtr SPTElementManager::cachedLeapdeckIcon(const SPTElementPtr& element) {
    if (!element || cachedLeapdeckIcons_.empty()) return nullptr;
    // Only the most recently added icon is looked for; the earlier ones wait until it is removed.
    const auto& last = cachedLeapdeckIcons_.back();
    auto matches = [&](const SPTElementPtr& e) {
        // Matching uses the unique identification rather than sameElement, and an element without
        // one never matches.
        auto id = e ? e->uniqueIdentification() : nullptr;
        return id && last && id->isEqual(*last);
    };
    if (matches(element)) return element;
    // The given element is tested first, then a bounded run of its neighbours in one direction. An
    // icon beyond that run is reported as not found.
    for (const auto& next : element->elementsInDirection(1, 28)) {
        if (matches(next)) return next;
    }
    return nullptr;
}

// Leaves the request untouched, empties both lists when given, and returns false to say that
// nothing was added. Either pointer may be null.
bool SPTElementManager::addApplicationLabelsAndSummariesToRequest(SPTOutputRequest&, std::vector<std::string>* names,
                                                                  std::vector<SPTElementPtr>* summaries) {
    // Application names and summaries are not announced on this device.
    if (names) *names = {};
    if (summaries) *summaries = {};
    return false;
}

}  // namespace spokeltouch
