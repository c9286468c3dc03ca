// Element movement: the flicks to the next, previous, first and last element, the moves above and
// below, by container and to the status bar, the walks through custom rotor items and custom
// actions, and the scans that find the nearest element from a point.

#include <algorithm>
#include <cmath>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementFetcher.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/SRLog.h"
#include "kestros/time/Clock.h"

namespace spokeltouch {

using namespace kestros::accessibility;

namespace {

constexpr int32_t kNotFoundIndex = 0x7FFFFFFF;
constexpr int32_t kForward = 1;
constexpr int32_t kBackward = 2;
constexpr int32_t kDescribeBoundaryElement = 0x200000;
// The sonar scan gives up after this long, whatever its step limit.
constexpr double kSonarTimeLimit = 3.0;
constexpr float kSonarMargin = 10.0f;
constexpr uint32_t kNearestElementWindow = 10;
constexpr const char* kWrapBoundarySound = "Sounds/WrapBoundary.aiff";
constexpr const char* kEmptySpaceSound = "Sounds/EmptySpace.aiff";

bool sameElement(const SPTElementPtr& a, const SPTElementPtr& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

void playSound(const char* path) {
    if (auto* output = SPTOutputManager::outputManagerIfExists()) output->playSoundFast(path);
}

}  // namespace

void SPTElementManager::handleElementMovement(const std::shared_ptr<SPTEvent>& event) {
    setLastElementChangeAction(2);
    const std::string& command = event ? event->command() : std::string();
    const bool next = command == SPTEventCommandNextElement;
    const bool previous = command == SPTEventCommandPreviousElement;
    const bool first = command == SPTEventCommandFirstElement;
    const bool last = command == SPTEventCommandLastElement;
    if (!next && !previous && !first && !last) return;
    const SPTElementPtr cur = currentElement_;

    if ((next || previous) && inTextSelectionRotorMode_) {
        handleTextRotorSelectionAction(next);
    } else if (!focusIsOnElement_ || !cur || !cur->isValid()) {
        // After the finger rested on empty space a flick starts from the finger, not from a stale element.
        setNearestElementMovingForward(next);
    } else if (first || last) {
        SPTElementPtr application = cur->application();
        SPTElementPtr target;
        if (application) {
            if (first) {
                target = application->firstContainedElement();
            } else {
                target = cur->doesHaveTraits(kAXTraitStatusBarElement) ? application->lastElementInStatusBar()
                                                                        : application->lastContainedElement();
            }
        }
        if (target && sameElement(target, cur)) {
            playSound(kWrapBoundarySound);
            SPTOutputRequestPtr request = SPTOutputRequest::createRequest();
            addDescription(target, *request, kDescribeBoundaryElement);
            sendRequest(request);
        } else if (target) {
            scrollIntoViewAndUpdateCursor(target);
            echoDifferentElement(target, nullptr);
            if (fetchManager_) fetchManager_->updateCacheWithElement(currentElement_);
        } else {
            playSound(kWrapBoundarySound);
        }
    } else {
        if (previous && !flowFromElements_.empty()) {
            auto it = flowFromElements_.find(cur->nonPersistentUniqueId());
            if (it != flowFromElements_.end() && it->second) {
                echoDifferentElement(it->second, nullptr);
                return;
            }
        }
        performedKeyboardNavigation_ = event && event->isKeyEvent();
        performedFlickNavigation_ = true;
        if (next) moveElementToFlowTo(cur);
        if (cur->elementVisibilityAffectsLayout()) {
            cur->scrollToElementWithCompletion({});
            if (fetchManager_) fetchManager_->forceUpdate();
        }
        // The fetcher walks the list on its own thread and answers through the fetch delegate.
        if (fetchManager_) {
            fetchManager_->searchForElementInDirection(next ? kSPTDirectionNext : kSPTDirectionPrevious, cur,
                                                       copyMatchBlockAnyElement(), 0);
        }
    }

    if (currentElement_ && currentElement_->doesHaveTraits(kAXTraitLaunchIcon)) cachedLeapdeckIcons_.clear();
    resetOtherTapInputModes();
}

void SPTElementManager::scrollIntoViewAndUpdateCursor(const SPTElementPtr& element) {
    // The completion runs wherever the platform delivers it: it only queues work here.
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    auto thread = thread_;
    element->scrollToElementWithCompletion([weak, thread, element] {
        if (!thread) return;
        thread->perform([weak, element] {
            if (auto self = weak.lock()) self->updateCursorFrameForElementIfNeeded(element);
        });
    });
}

void SPTElementManager::setNearestElementMovingForward(bool forward) {
    SPTElementPtr element = sonarElementInForwardDirection(forward, -1);
    if (inUnitTestingMode()) element = currentElement_;
    SR_LOG(kSRLogElements, 2, "nearest element from ({}, {}) {}: {}", fingerLocation_.x, fingerLocation_.y,
           forward ? "forward" : "backward", element ? element->description() : std::string("none"));
    if (!element) {
        playSound(kWrapBoundarySound);
        return;
    }
    echoDifferentElement(element, nullptr);
    if (fetchManager_) fetchManager_->updateCacheWithElement(element);
    focusIsOnElement_ = true;
}

SPTElementPtr SPTElementManager::sonarElementInForwardDirection(bool forward, int32_t limit) {
    return sonarElementFromPoint(fingerLocation_, forward, limit);
}

SPTElementPtr SPTElementManager::sonarElementFromPoint(SPTPoint point, bool forward, int32_t limit) {
    const SPTScreenMetrics screen = SPTGetScreenMetrics();
    const float width = screen.width;
    const float height = screen.height;
    // Each row starts again at the screen's edge and must stay inside the margin: a screen
    // narrower than the margin has no column to probe, and the scan would never step down.
    if (width < kSonarMargin || height <= 0) return nullptr;
    const float dx = width / 12.0f;
    const float dy = (2.0f * (height / 12.0f)) / 12.0f;
    const double start = kestros::time::absoluteTime();
    float x = point.x;
    float y = point.y;
    int32_t steps = 0;
    while (forward ? y <= height - kSonarMargin : y >= kSonarMargin) {
        while (forward ? x <= width - kSonarMargin : x >= kSonarMargin) {
            SPTElementPtr element = SPTElement::initWithPosition(SPTPoint{x, y});
            // Status-bar elements are found only backward.
            const bool skip = !element || (forward && element->doesHaveTraits(kAXTraitStatusBarElement)) ||
                              element->doesHaveTraits(kAXTraitSpacer);
            if (!skip) return element;
            ++steps;
            if (forward) {
                x += dx;
                y += dy;
            } else {
                x -= dx;
                y -= dy;
            }
        }
        x = forward ? 0 : width;
        if (limit >= 1 && steps > limit) return nullptr;
        if (kestros::time::absoluteTime() - start > kSonarTimeLimit) return nullptr;
    }
    return nullptr;
}

bool SPTElementManager::moveElementToFlowTo(const SPTElementPtr& /*element*/) {
    return false;  // flow-to links are not followed on this device
}

void SPTElementManager::handleVerticalMovement(const std::shared_ptr<SPTEvent>& event, int32_t direction) {
    const SPTElementPtr cur = currentElement_;
    if (!cur) {
        playSound(kWrapBoundarySound);
        return;
    }
    SPTRect frame = cur->frame();
    if (SPTElementPtr screen = SPTElement::systemWideElement()) {
        frame = screen->convertRectFromContextId(frame, cur->windowContextId());
    }
    const float cx = frame.midX();
    const float cy = frame.midY();
    const float step = SPTIsLargeScreen() ? 20.0f : 10.0f;
    auto workspace = SPTWorkspace::sharedWorkspace();
    const int32_t orientation = workspace ? workspace->deviceOrientation() : 1;
    const SPTScreenMetrics screen = SPTGetScreenMetrics();

    // The probes are points of the screen as the frame gives it, whatever way the device is
    // turned: the hit test starts at the system-wide element, which takes them unturned (the
    // orientation is in the walk's directions above).
    const SPTElementPtr systemWide = SPTElement::systemWideElement();
    auto probe = [&](float x, float y) {
        SPTElementPtr element = SPTElement::initWithPosition(SPTPoint{x, y}, systemWide);
        if (element && !sameElement(element, currentElement_) && element->isAccessibleElement()) {
            echoDifferentElement(element, event);
            return true;
        }
        return false;
    };

    // The application's frame bounds the columns, and the screen bounds them too: a probe off the
    // screen finds nothing, and a huge or far-off frame must not keep the thread walking.
    auto within = [](float lo, float hi, float screenExtent, float margin) {
        return std::pair<float, float>{std::max(lo, -margin), std::min(hi, screenExtent + margin)};
    };
    if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(frame.width) || !std::isfinite(frame.height)) {
        playSound(kWrapBoundarySound);
        return;
    }
    if (orientation == 1 || orientation == 2) {
        const float d = orientation == 2 ? -step : step;
        const float walk = ((direction == kBackward) != (orientation == 2)) ? -step : step;
        const auto [lo, hi] = within(frame.x - frame.width, frame.maxX() + frame.width, screen.width, step);
        for (float x = cx; x > lo && x < hi; x += d) {
            for (float y = cy; y >= 0 && y <= screen.height; y += walk) {
                if (probe(x, y)) return;
            }
        }
    } else if (orientation == 3 || orientation == 4) {
        const float d = orientation == 3 ? -step : step;
        const float walk = ((direction == kBackward) != (orientation == 3)) ? -step : step;
        const auto [lo, hi] = within(frame.y - frame.height, frame.maxY() + frame.height, screen.height, step);
        for (float y = cy; y > lo && y < hi; y += d) {
            for (float x = cx; x >= 0 && x <= screen.width; x += walk) {
                if (probe(x, y)) return;
            }
        }
    }
    playSound(kWrapBoundarySound);
}

void SPTElementManager::handleContainerMovement(const std::shared_ptr<SPTEvent>& event) {
    const std::string& command = event ? event->command() : std::string();
    if (command == SPTEventCommandNextContainer) {
        handleContainerMovement(event, kForward);
    } else if (command == SPTEventCommandPreviousContainer) {
        handleContainerMovement(event, kBackward);
    }
}

void SPTElementManager::handleContainerMovement(const std::shared_ptr<SPTEvent>& event, int32_t direction) {
    const SPTElementPtr cur = currentElement_;
    SPTElementPtr candidate;
    if (cur) candidate = direction == kForward ? cur->nextContainer() : cur->previousContainer();
    if (!candidate || sameElement(candidate, cur)) {
        playSound(kWrapBoundarySound);
        return;
    }
    SPTElementPtr target = candidate->firstVisibleElementInList();
    if (!target) {
        target = candidate;
        scrollIntoViewAndUpdateCursor(target);
    }
    echoDifferentElement(target, event);
    if (fetchManager_) fetchManager_->updateCacheWithElement(target);
}

void SPTElementManager::handleElementMoveToStatusBar(const std::shared_ptr<SPTEvent>& event) {
    SPTElementPtr application = currentElement_ ? currentElement_->application() : nullptr;
    SPTElementPtr first = application ? application->firstElementInStatusBar() : nullptr;
    if (first && first->doesHaveTraits(kAXTraitStatusBarElement)) {
        echoDifferentElement(first, event);
    } else {
        playSound(kEmptySpaceSound);
    }
}

void SPTElementManager::handleCustomRotorMovement(const std::shared_ptr<SPTEvent>& /*event*/, int32_t /*direction*/) {
    if (!cachedCustomRotorElement_) cachedCustomRotorElement_ = currentElement_;
    if (cachedCustomRotorElement_) {
        const int64_t index = elementRotor_ ? elementRotor_->customRotorIndex() : 0;
        (void)cachedCustomRotorElement_->customRotorItemsForIndex(index);
    }
    // Elements offer no custom rotor items on this device: every step ends at the boundary and
    // the current element stays.
    playSound(kWrapBoundarySound);
}

void SPTElementManager::handleCustomRotorAction(const std::shared_ptr<SPTEvent>& /*event*/, int32_t direction) {
    const SPTElementPtr cur = currentElement_;
    const std::vector<kestros::plist::Value> actions = cur ? cur->customRotorActions() : std::vector<kestros::plist::Value>{};
    const int64_t count = static_cast<int64_t>(actions.size());
    // The not-found position stands for the element's default action.
    int64_t index = customRotorItemIndex_;
    if (index == kNotFoundIndex) {
        index = direction == kForward ? 0 : count - 1;
    } else {
        index += direction == kForward ? 1 : -1;
    }
    if (index < 0 || index >= count) index = kNotFoundIndex;
    customRotorItemIndex_ = static_cast<int32_t>(index);

    auto workspace = SPTWorkspace::sharedWorkspace();
    const std::optional<std::string> language = workspace ? workspace->selectedLanguage() : std::nullopt;
    std::optional<std::string> text;
    if (index == kNotFoundIndex) {
        if (count > 0) {
            const bool chooser = itemChooserVisible_ && cur && cur->isInTableCell();
            text = SPTLocalizedStringForLocale(kSPTLocalizedStringsTable,
                                               chooser ? "item.chooser.default.action" : "default.action",
                                               std::nullopt, language);
        }
    } else {
        text = actions[static_cast<size_t>(index)].getString("CustomActionName");
    }
    resetOtherTapInputModes();
    SPTOutputString(text, 0, language);
}

SPTElementPtr SPTElementManager::nearestElementWithMatch(const std::function<bool(const SPTElementPtr&)>& match,
                                                         const SPTElementPtr& start) {
    if (!start || !match) return nullptr;
    if (match(start)) return start;
    if (SPTElementPtr found = nearestElementWithMatch(match, start, true)) return found;
    return nearestElementWithMatch(match, start, false);
}

SPTElementPtr SPTElementManager::nearestElementWithMatch(const std::function<bool(const SPTElementPtr&)>& match,
                                                         const SPTElementPtr& start, bool forward) {
    if (!start || !match) return nullptr;
    for (const SPTElementPtr& element :
         start->elementsInDirection(forward ? kForward : kBackward, kNearestElementWindow)) {
        if (element && match(element)) return element;
    }
    return nullptr;
}

SPTElementPtr SPTElementManager::nearestWebElement(const SPTElementPtr& element) {
    return nearestElementWithMatch([](const SPTElementPtr& e) { return e->doesHaveTraits(kAXTraitWebContent); },
                                   element);
}

SPTElementPtr SPTElementManager::nearestScrollableElement(const SPTElementPtr& element) {
    return nearestElementWithMatch([](const SPTElementPtr& e) { return e->doesHaveTraits(kAXTraitScrollable); },
                                   element);
}

}  // namespace spokeltouch
