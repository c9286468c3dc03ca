// The screen as a whole: scrolling by page and to a point, the scroll-status readout, moving
// between element communities (the applications side by side), the edge swipes and the
// application switcher (no shell on this device), Escape, help mode, the screen locking and
// unlocking; and the state entry points the workspace calls.

#include <algorithm>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTLeapdeckConnection.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Input/SPTCommandHelper.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

constexpr const char kBoundarySound[] = "Sounds/WrapBoundary.aiff";
// A picker column scrolls by changing its value: it is looked at in steps this long.
constexpr double kPickerValueWaitStep = 0.3;
// How many elements after the application's first one are asked to escape.
constexpr uint32_t kEscapeCandidates = 20;

void playSound(const char* path) { SPTOutputManager::outputManager().playSoundFast(path); }

bool sameElement(const SPTElementPtr& a, const SPTElementPtr& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

std::optional<std::string> selectedLanguage() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    return workspace ? workspace->selectedLanguage() : std::nullopt;
}

std::string describeList(const std::vector<SPTElementPtr>& elements) {
    std::string out = "(";
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i) out += ", ";
        out += elements[i] ? elements[i]->description() : std::string("nil");
    }
    return out + ")";
}

// The font words of a text's attributes compared with none stored, without their leading ", ".
std::string fontWords(std::string changed) {
    if (changed.rfind(", ", 0) == 0) changed.erase(0, 2);
    return changed;
}

}  // namespace

// ---- scrolling -----------------------------------------------------------------------------------------

void SPTElementManager::handleScrollByPage(const EventPtr& event) {
    // The screen change the scroll causes is announced, however soon after the last one.
    lastScreenChangeNotificationTime_ = kSPTTimeNever;
    if (!currentElement_ || !currentElement_->isValid()) {
        SPTPoint point{0, 40};
        if (currentElement_) {
            point = currentElement_->centerPoint();
            if (point.x == 0 && point.y == 0) {
                const SPTRect frame = currentElement_->frame();
                point = SPTPoint{frame.x + frame.width / 2, frame.y + frame.height / 2};
            }
        }
        SPTElementPtr found = SPTElement::initWithPosition(point);
        if (!found) found = sonarElementFromPoint(point, true, 20);
        if (found) {
            setCurrentElementOnThread(found);
            if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(found);
        }
    }
    // A page scroll ends read-all, whether or not there is anything to scroll.
    isReadingAll_ = false;
    isReadingAllBook_ = false;
    SPTElementPtr current = currentElement_;
    if (!current) return;
    SPTElementPtr target = current->doesHaveTraits(ax::kAXTraitScrollable) ? current : nearestScrollableElement(current);
    if (!target || !event) return;

    const std::optional<std::string> oldValue = target->value();
    const std::string& command = event->command();
    // Up and down on the status bar would go to the system shell, which is not exposed here.
    const bool onStatusBar = current->doesHaveTraits(ax::kAXTraitStatusBarElement);
    if (command == SPTEventCommandScrollUpPage) {
        if (!onStatusBar) target->scrollUpPage();
    } else if (command == SPTEventCommandScrollDownPage) {
        if (!onStatusBar) target->scrollDownPage();
    } else if (command == SPTEventCommandScrollRightPage) {
        target->scrollRightPage();
    } else if (command == SPTEventCommandScrollLeftPage) {
        target->scrollLeftPage();
    }
    if (target->doesHaveTraits(ax::kAXTraitAdjustable)) {
        valueWait(target, oldValue, kPickerValueWaitStep);
        if (target->value() != oldValue) {
            auto request = SPTOutputRequest::createRequest();
            addDescription(target, *request, SPTElement::kDescribeNoLabelNoTraits);
            sendRequest(request);
        }
    }
}

void SPTElementManager::handleScrollToPoint(const EventPtr& event) {
    SPTElementPtr current = currentElement_;
    if (!current || !event) return;
    const auto point = event->valueForIndex<SPTPoint>(kSPTEventInfoKeyTouchPoint);
    if (!point) return;
    SPTElementPtr target = current->doesHaveTraits(ax::kAXTraitScrollable) ? current : nearestScrollableElement(current);
    if (target) target->scrollToPoint(*point);
}

void SPTElementManager::handleScrollStatus(const EventPtr&) {
    SPTElementPtr element = currentElement_;
    if (!element) return;
    const auto language = selectedLanguage();
    auto selectedFormat = [&](const std::string& text) {
        // The fallback keeps the placeholder: without the key the selected text is still said.
        constexpr const char* kFallback = "Selected Text: %@";
        const auto format = SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, "scrollstatus.selected.text",
                                                        std::string(kFallback), language);
        return SPTFillFormat(format.value_or(kFallback), {text});
    };
    auto request = SPTOutputRequest::createRequest();
    auto add = [&](const std::optional<std::string>& text) {
        if (text && !text->empty()) request->addString(*text, language);
    };

    std::optional<std::string> webSelection;
    if (element->doesHaveTraits(ax::kAXTraitWebContent)) {
        if (auto markers = element->textMarkerRangeForSelection()) webSelection = element->stringForTextMarkers(*markers);
    }
    if (webSelection && !webSelection->empty()) {
        add(selectedFormat(*webSelection));
    } else {
        const SPTRange range = element->selectedTextRange();
        if (range.isNotFound() || (range.length == 0 && !element->doesHaveTraits(ax::kAXTraitIsEditing))) {
            // Where the element stands rather than a position in its text.
            if (auto label = element->attributedLabel(); label && !label->runs().empty())
                add(fontWords(computeChangedFontAttributes(coalescedFontAttributes(*label), nullptr, true)));
            if (element->doesHaveTraits(ax::kAXTraitMathEquation)) add(element->mathSummary());
            if (element->doesHaveTraits(ax::kAXTraitScrollable) || element->doesHaveTraits(ax::kAXTraitLaunchIcon))
                add(element->scrollStatus());
            add(element->regionDescription());
        } else if (range.length > 0) {
            add(selectedFormat(element->valueForRange(range).value_or(std::string())));
            if (auto text = element->attributedValueForRange(range))
                add(fontWords(computeChangedFontAttributes(coalescedFontAttributes(*text), nullptr, true)));
        } else if (auto text = element->attributedValueForRange(SPTRange{range.location, 1})) {
            add(fontWords(computeChangedFontAttributes(coalescedFontAttributes(*text), nullptr, true)));
        }
    }
    if (const int64_t feature = element->mapFeatureType(); feature != 0) {
        const SPTPoint at = feature == 1 ? fingerLocation_ : element->centerPoint();
        if (auto info = element->mapDetailedInformationAtPoint(at); info && info->isString()) add(info->stringValue());
    }
    add(element->hint());
    sendRequest(request);
}

// ---- element communities --------------------------------------------------------------------------------

SPTElementPtr SPTElementManager::elementToFocusWhenSwitchingToElementCommunity(const SPTElementPtr& community) {
    if (!community) return nullptr;
    if (cachedSideAppDividerElement_ && sameElement(community, cachedSideAppDividerElement_)) return community;
    if (auto cached = retrieveCachedFocusedElementForElementCommunity(community)) return cached;
    if (auto focus = community->firstResponderElementForFocus()) return focus;
    if (auto first = community->firstElementInApplicationForFocus()) return first;
    return community->firstElementInApplication();
}

void SPTElementManager::handleSwitchToElementCommunity(bool previous, const EventPtr& event) {
    SPTElementPtr current = currentElement_;
    if (!current) {
        playSound(kBoundarySound);
        return;
    }
    const std::vector<SPTElementPtr> communities = allElementCommunitiesWithFocusedApplications(currentApplications_);
    const SPTElementPtr community = elementCommunityForElement(current);
    auto at = std::find_if(communities.begin(), communities.end(),
                           [&](const SPTElementPtr& c) { return sameElement(c, community); });
    if (at == communities.end()) {
        SR_LOG(ax::kSRLogElements, 2,
               "Somehow had current element {} whose community {} was not in our list {}.  This is expected for things "
               "like the Dismiss Side App element, but otherwise worth investigating.",
               current->description(), community ? community->description() : std::string("nil"), describeList(communities));
        playSound(kBoundarySound);
        return;
    }
    const auto i = static_cast<std::ptrdiff_t>(at - communities.begin());
    const auto count = static_cast<std::ptrdiff_t>(communities.size());
    const std::ptrdiff_t step = previous ? -1 : 1;
    for (std::ptrdiff_t j = i + step; j >= 0 && j < count; j += step) {
        SPTElementPtr element = elementToFocusWhenSwitchingToElementCommunity(communities[static_cast<size_t>(j)]);
        if (!element) continue;
        echoDifferentElement(element, event);
        std::weak_ptr<SPTElementManager> weak = weak_from_this();
        element->scrollToElementWithCompletion([weak, element] {
            if (auto self = weak.lock())
                self->queueOnThread([element](SPTElementManager& m) { m.updateCursorFrameForElementIfNeeded(element); });
        });
        return;
    }
    playSound(kBoundarySound);
}

// Left is previous and right is next: the shell never reports a right-to-left layout here.
void SPTElementManager::handleSwitchToLeftElementCommunity(const EventPtr& event) { handleSwitchToElementCommunity(true, event); }
void SPTElementManager::handleSwitchToRightElementCommunity(const EventPtr& event) { handleSwitchToElementCommunity(false, event); }

// There is no side application on this device.
void SPTElementManager::handleDismissSideAppOrSwitcher(const EventPtr&) {
    if (canRevealSideApp()) revealSideAppIfApplicable();
}
void SPTElementManager::handleToggleSideAppOrSwitcher(const EventPtr&) {
    if (canRevealSideApp()) revealSideAppIfApplicable();
}

// ---- system surfaces -------------------------------------------------------------------------------------

// The notification list, the control centre and the side application belong to a shell that is
// not exposed on this device.
void SPTElementManager::handleEdgeSwipeTop(const EventPtr&) {}
void SPTElementManager::handleEdgeSwipeBottom(const EventPtr&) {}
void SPTElementManager::handleEdgeSwipeLeft(const EventPtr&) {}
void SPTElementManager::handleEdgeSwipeRight(const EventPtr&) {}

void SPTElementManager::handleAppSwitch(const EventPtr& event) {
    if (!event) return;
    SPTLeapdeckConnection::sendProgrammaticAppSwitch(event->command() == SPTEventAppSwitchNext);
}

void SPTElementManager::handleStartHelpMode(const EventPtr&) { SPTCommandHelper::commandHelper().startHelpMode(); }

void SPTElementManager::handleEscape(const EventPtr& event) {
    // Help mode explains the event, and ends unless a practice element holds the touch.
    if (SPTCommandHelper::commandHelper().handleEscapeInHelpMode(event)) return;
    if (forceRotorOffGesturedTextInputIfNeeded(true)) return;
    if (inSearchTextMode_) {
        SPTOutputString(SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, "stopping.search.text.mode",
                                                    std::string("stopping.search.text.mode"), selectedLanguage()),
                        0, selectedLanguage());
        inSearchTextMode_ = false;
        return;
    }
    SPTElementPtr current = currentElement_;
    SPTElementPtr application = current ? current->application() : nullptr;
    SPTElementPtr first = application ? application->firstElementInApplication() : nullptr;
    if (current && current->doesHaveTraits(ax::kAXTraitStatusBarElement)) {
        if (first) echoDifferentElement(first, event);
        return;
    }
    if (current && current->performEscape()) return;
    if (first) {
        if (first->performEscape()) return;
        for (const auto& next : first->elementsInDirection(1, kEscapeCandidates))
            if (next && next->performEscape()) return;
    }
    playSound(kBoundarySound);
}

// ---- the screen locking and unlocking ----------------------------------------------------------------------

void SPTElementManager::handleScreenLock() {
    if (auto* output = SPTOutputManager::outputManagerIfExists()) output->stopSpeakingAtBoundary(0, true);
    if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(nullptr);
    setCurrentElementOnThread(nullptr);
    hideVisualRotor();
    resetElementLabel();
    previousTableViewIndexPath_.location = 0x7FFFFFFF;
    previousTableViewApplication_.reset();
    closeItemChooser();
}

void SPTElementManager::handleScreenUnlock() { lastExternalUnlockTime_ = kestros::time::absoluteTime(); }

// Inspector mode does nothing more with these kinds on this device.
void SPTElementManager::handleInspectorModeNotification(int32_t, const kestros::plist::Value&) {}

void SPTElementManager::spokelDidRegisterWithSystemOnThread() {
    record({SPTElementManagerRecord::Kind::RegisteredWithSystem, {}, 0, {}, {}});
    // The applications on screen and the focus are found afresh, and announced.
    updateApplicationAndSpeakOnThread(true, nullptr, std::nullopt);
}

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

// The communities are the applications on screen as they stand: no additional ones on this device.
std::vector<SPTElementPtr> SPTElementManager::allElementCommunitiesWithFocusedApplications(
    const std::vector<SPTElementPtr>& applications) {
    return applications;
}

void SPTElementManager::drawTouchContainerFrame() {}
// Never armed in this program: the display's swipe frames are not set.
void SPTElementManager::updateSwipeFrames() {}
void SPTElementManager::switchToOtherRoad() {}

}  // namespace spokeltouch
