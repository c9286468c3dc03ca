// Search results and counts: the fetcher answers on its own thread; the answer moves to the
// element-manager thread, where the found element becomes current and is spoken the way the search
// that asked for it wants (a flick, a rotor search, a selection change). When nothing was found
// the wearer hears the boundary.

#include <algorithm>

#include <kestros/accessibility/AXConstants.h>

#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

constexpr const char kElementBorderSound[] = "Sounds/ElementBorder.aiff";
constexpr const char kWrapBoundarySound[] = "Sounds/WrapBoundary.aiff";

void playSound(const char* path) {
    if (auto* output = SPTOutputManager::outputManagerIfExists()) output->playSoundFast(path);
}

bool sameElement(const SPTElementPtr& a, const SPTElementPtr& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

}  // namespace

// ---- the fetcher's answers (its thread: they only queue) ---------------------------------------------

void SPTElementManager::elementFetchFoundElement(SPTElementPtr element, bool needsForceCacheUpdate) {
    // A copy with its cache, so that the fetcher's own object stays the fetcher's.
    SPTElementPtr copy = element ? element->copyWithCache() : nullptr;
    queueOnThread([copy, needsForceCacheUpdate](SPTElementManager& self) {
        self.elementFetchFoundElementOnThread(copy, needsForceCacheUpdate);
    });
}

void SPTElementManager::elementsRetrieved(std::vector<SPTElementPtr> elements, bool) {
    // The end markers are not elements.
    elements.erase(std::remove(elements.begin(), elements.end(), nullptr), elements.end());
    queueOnThread([elements = std::move(elements)](SPTElementManager& self) { self.allElements_ = elements; });
}

// Counts are announced with the rotor's searches; nothing asks for one yet.
void SPTElementManager::elementsCounted(int32_t) {}

void SPTElementManager::elementFetchFoundDirectTouchElements(std::optional<std::vector<SPTElementPtr>> elements) {
    queueOnThread([elements = std::move(elements)](SPTElementManager& self) {
        self.directInteractionElements_ = elements.value_or(std::vector<SPTElementPtr>{});
        if (auto delegate = self.updateDelegate()) delegate->directInteractionElementsUpdated(self.directInteractionElements_);
    });
}

void SPTElementManager::didSearchForOpaqueElement() {}

// ---- the answer on the element-manager thread ----------------------------------------------------------

void SPTElementManager::elementFetchFoundElementOnThread(const SPTElementPtr& element, bool needsForceCacheUpdate) {
    resetReadAllRequest();
    const SPTElementPtr old = currentElement_;
    if (element) {
        setCurrentElementOnThread(element);
        // The same element again: nothing is said and the search marks stay.
        if (sameElement(element, old)) return;
        SPTElementPtr found = element;
        if (shouldMoveToFirstVisible_) {
            if (auto first = element->firstVisibleElementInList()) found = first;
        }
        if (!found->includeDuringContentReading() && !found->isReadingContent() &&
            !performedElementUpdateForSelectionChange_) {
            playSound(kElementBorderSound);
        }
        if (!performedElementUpdateForSelectionChange_) {
            std::weak_ptr<SPTElementManager> weak = weak_from_this();
            auto thread = thread_;
            found->scrollToElementWithCompletion([weak, thread, found] {
                if (!thread) return;
                thread->perform([weak, found] {
                    if (auto self = weak.lock()) self->updateCursorFrameForElementIfNeeded(found);
                });
            });
        }
        found->updateCache();
        if (isReadingAll_) {
            // Read-all continues from the found element once it is built.
            if (fetchManager_) fetchManager_->updateCacheWithElement(old);
        } else if (performedFlickNavigation_) {
            echoFlickNavigationElement(found);
            if (fetchManager_) {
                if (needsForceCacheUpdate) fetchManager_->forceUpdate();
                fetchManager_->updateCacheWithElement(found);
            }
        } else if (performedSearch_) {
            echoSearchNavigationElement(found);
        } else if (performedElementUpdateForSelectionChange_) {
            setCurrentElementOnThread(found, false, false);
        }
    } else {
        if (!performedElementUpdateForSelectionChange_) playSound(kWrapBoundarySound);
        if (performedSearch_) {
            echoSearchTypeNotFound();
        } else if (performedFlickNavigation_) {
            echoDifferentElement(currentElement_, nullptr, false, false);
        }
        // Read-all ends at the last element.
        isReadingAll_ = false;
    }
    resetSearchType();
}

void SPTElementManager::echoFlickNavigationElement(const SPTElementPtr& element) {
    const SPTElementPtr current = currentElement_;
    auto request = SPTOutputRequest::createRequest();
    const SPTElementPtr container = current ? current->touchContainer() : nullptr;
    const bool sameContainer = container && sameElement(container, element->touchContainer());
    updateTouchContainerForElement(element, true);
    int32_t options = sameContainer ? 0x200802 : (element->shouldSpeakScrollStatusOnEntry() ? 0x208822 : 0x200822);
    if (current && current->blockquoteLevel() != element->blockquoteLevel()) options |= 0x20000;
    prepareElementOutputHeaders(element, current, *request);
    addDescription(element, *request, options, currentContextDescriptors_);
    sendRequest(request);
    if (element->doesHaveTraits(ax::kAXTraitLink) && element->url()) outputDataDetectorIfPresent(element->frame(), element, false);
}

void SPTElementManager::echoSearchNavigationElement(const SPTElementPtr& element) {
    const SPTElementPtr current = currentElement_;
    auto request = SPTOutputRequest::createRequest();
    const SPTElementPtr container = current ? current->touchContainer() : nullptr;
    const bool sameContainer = container && sameElement(container, element->touchContainer());
    prepareElementOutputHeaders(element, current, *request);
    addDescription(element, *request, sameContainer ? 0x200002 : 0x200022);
    sendRequest(request);
    if (element->doesHaveTraits(ax::kAXTraitLink) && element->url()) outputDataDetectorIfPresent(element->frame(), element, false);
}

// The rotor's not-found texts come with the rotor searches.
void SPTElementManager::echoSearchTypeNotFound() {}

void SPTElementManager::resetReadAllRequest() { readAllOutputRequest_.reset(); }

// ---- resets ---------------------------------------------------------------------------------------------

// The marks a search leaves for its answer.
void SPTElementManager::resetSearchType() {
    performedSearch_ = false;
    performedFlickNavigation_ = false;
    performedKeyboardNavigation_ = false;
    shouldMoveToFirstVisible_ = false;
    performedElementUpdateForSelectionChange_ = false;
}

void SPTElementManager::resetOtherTapInputModes() {
    tapShouldHandleAutofill_ = false;
    tapShouldHandleTextOperation_ = false;
    textMarker_.clear();
    textMarkerRange_ = SPTTextMarkerRange{};
}

void SPTElementManager::resetRotorTextNavigation() { performedRotorTextNavigation_ = false; }

void SPTElementManager::updateContextDescriptors() {
    previousContextDescriptors_ = currentContextDescriptors_;
    const std::vector<Value> descriptors = currentElement_ ? currentElement_->contextDescriptors() : std::vector<Value>{};
    if (descriptors.empty()) {
        currentContextDescriptors_.reset();
        return;
    }
    // Category to value; a later entry of the same category wins.
    std::vector<kestros::plist::Entry> entries;
    for (const auto& d : descriptors) {
        auto category = d.getString("category");
        const Value* value = d.get("value");
        if (!category || !value) continue;
        auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == *category; });
        if (it != entries.end()) it->second = *value;
        else entries.emplace_back(*category, *value);
    }
    currentContextDescriptors_ = Value::dictionary(std::move(entries));
}

}  // namespace spokeltouch
