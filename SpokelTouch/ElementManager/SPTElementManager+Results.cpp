// Search results and counts: the fetcher answers on its own thread; the answer moves to the
// element-manager thread, where the found element becomes current and is spoken the way the search
// that asked for it wants (a flick, a rotor search, a selection change). When nothing was found
// the wearer hears the boundary.

#include <algorithm>
#include <chrono>
#include <string>
#include <unordered_map>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/bundle/Locale.h>
#include <kestros/dispatch/Queue.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

constexpr const char kElementBorderSound[] = "Sounds/ElementBorder.aiff";
constexpr const char kWrapBoundarySound[] = "Sounds/WrapBoundary.aiff";
constexpr const char kWrapForwardSound[] = "Sounds/WrapForward.aiff";
constexpr const char kWrapBackSound[] = "Sounds/WrapBack.aiff";
// A count ready sooner than this after the rotor turned waits this long, so that it follows the
// rotor's own announcement.
constexpr double kCountAnnouncementDelay = 1.1;

// The count texts' stems by rotor type ("<stem>.count.singular", ".plural", ".high").
const char* countStem(int32_t rotorType) {
    switch (rotorType) {
        case kSPTRotorTypeHeader: return "header";
        case kSPTRotorTypeLink: return "link";
        case kSPTRotorTypeFormElement: return "formelement";
        case kSPTRotorTypeTable: return "table";
        case kSPTRotorTypeList: return "list";
        case kSPTRotorTypeVisitedLink: return "visitedlink";
        case kSPTRotorTypeNonVisitedLink: return "nonvisited";
        case kSPTRotorTypeImage: return "image";
        case kSPTRotorTypeLandmark: return "landmark";
        case kSPTRotorTypeButton: return "button";
        case kSPTRotorTypeTextField: return "textfield";
        case kSPTRotorTypeInternalLink: return "internallink";
        case kSPTRotorTypeSearchField: return "searchfield";
        default: return nullptr;
    }
}

const char* notFoundKey(int32_t rotorType) {
    switch (rotorType) {
        case kSPTRotorTypeHeader: return "heading.notfound";
        case kSPTRotorTypeLink: return "link.notfound";
        case kSPTRotorTypeFormElement: return "control.notfound";
        case kSPTRotorTypeTable: return "table.notfound";
        case kSPTRotorTypeList: return "list.notfound";
        case kSPTRotorTypeVisitedLink: return "visited.link.notfound";
        case kSPTRotorTypeNonVisitedLink: return "non.visited.link.notfound";
        case kSPTRotorTypeImage: return "image.notfound";
        case kSPTRotorTypeStaticText: return "statictext.notfound";
        case kSPTRotorTypeLandmark: return "landmark.notfound";
        case kSPTRotorTypeButton: return "button.notfound";
        case kSPTRotorTypeTextField: return "textfield.notfound";
        case kSPTRotorTypeInternalLink: return "internal.link.notfound";
        case kSPTRotorTypeSearchField: return "searchfield.notfound";
        case kSPTRotorTypeSameItem: return "same.item.notfound";
        default: return nullptr;
    }
}

std::optional<std::string> selectedLanguage() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    return workspace ? workspace->selectedLanguage() : std::nullopt;
}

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

// The fetcher's thread: reads only the rotor and the settings, and leaves the announcement to the
// main thread, where it is dropped when a newer count or rotor turn came meanwhile.
void SPTElementManager::elementsCounted(int32_t count) {
    const std::optional<std::string> language = selectedLanguage();
    const int32_t type = elementRotor_ ? elementRotor_->currentRotorType() : kSPTRotorTypeNone;
    const char* stem = countStem(type);
    if (!stem) return;
    const char* form = count == 1 ? ".count.singular" : count == kSPTElementCountTimedOut ? ".count.high" : ".count.plural";
    std::optional<std::string> text =
        SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, std::string(stem) + form, std::nullopt, language);
    if (!text) return;
    const double sinceRequest = kestros::time::absoluteTime() - lastCountRequestTime_.load();
    const double delay = sinceRequest < kCountAnnouncementDelay ? kCountAnnouncementDelay : 0;
    // A count cut short has no number to say.
    if (count != kSPTElementCountTimedOut) {
        text = SPTFillFormat(*text, {kestros::bundle::localizedInteger(count, kestros::bundle::currentLocaleIdentifier())});
    }
    const int32_t generation = cancelElementCountOutput();
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    kestros::dispatch::Queue::main()->after(
        std::chrono::duration_cast<kestros::dispatch::Duration>(std::chrono::duration<double>(delay)),
        [weak, generation, text, language] {
            auto self = weak.lock();
            if (!self || self->countOutputBlockGeneration_.load() != generation) return;
            SPTOutputString(text, kSPTOutputStringDoesNotInterrupt, language);
        });
}

void SPTElementManager::elementFetchFoundDirectTouchElements(std::optional<std::vector<SPTElementPtr>> elements) {
    queueOnThread([elements = std::move(elements)](SPTElementManager& self) {
        self.directInteractionElements_ = elements.value_or(std::vector<SPTElementPtr>{});
        // The event factory hears of them on the main queue, the one queue a reset of the cache
        // also goes through, so an older reset never lands after a newer list.
        std::weak_ptr<SPTElementManager> weak = self.weak_from_this();
        kestros::dispatch::Queue::main()->async([weak, list = self.directInteractionElements_] {
            auto manager = weak.lock();
            if (!manager) return;
            if (auto delegate = manager->updateDelegate()) delegate->directInteractionElementsUpdated(list);
        });
    });
}

// What the chooser collected may be stale once a search went into an opaque provider.
void SPTElementManager::didSearchForOpaqueElement() {
    queueOnThread([](SPTElementManager& self) { self.resetItemChooserCache(); });
}

// ---- the answer on the element-manager thread ----------------------------------------------------------

void SPTElementManager::elementFetchFoundElementOnThread(const SPTElementPtr& element, bool needsForceCacheUpdate) {
    resetReadAllRequest();
    const SPTElementPtr old = currentElement_;
    if (element) {
        setCurrentElementOnThread(element);
        // Nothing is said; the caret-follow mark is cleared, as left set it stops every later layout pass.
        if (sameElement(element, old)) {
            performedElementUpdateForSelectionChange_ = false;
            return;
        }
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
            bool didSetCurrent = false;
            continueReadAllWithElement(found, &didSetCurrent);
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
        } else if (!old || !old->verifyElementExists(nullptr)) {
            // The element the search started from is gone: find a new place for the cursor.
            handleLayoutChange(false, nullptr);
        }
        // Read-all ends at the last element.
        isReadingAll_ = false;
    }
    resetSearchType();
}

void SPTElementManager::echoFlickNavigationElement(const SPTElementPtr& element) {
    const SPTElementPtr current = currentElement_;
    // The wrap sounds tell that the found element lies past the end of the reading order (a flick
    // that came round to the other side).
    if (current && !(element->frame() == current->frame()) && !element->doesHaveTraits(ax::kAXTraitLaunchIcon) &&
        !current->doesHaveTraits(ax::kAXTraitLaunchIcon)) {
        auto system = SPTElement::systemAppApplication();
        const int orientation = system ? static_cast<int>(system->applicationOrientation()) : 1;
        bool after = false;
        bool before = false;
        SPTRectEdgeDistanceInDirection(&after, &before, orientation, current->frame(), element->frame(), 0);
        if (after) playSound(kWrapForwardSound);
        else if (before) playSound(kWrapBackSound);
    }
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

void SPTElementManager::echoSearchTypeNotFound() {
    const int32_t type = elementRotor_ ? elementRotor_->currentRotorType() : kSPTRotorTypeNone;
    const std::optional<std::string> language = selectedLanguage();
    const char* key = notFoundKey(type);
    // A type without a text (all items, say) has only the boundary sound.
    SPTOutputString(key ? SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, key, std::nullopt, language) : std::nullopt,
                    0, language);
}

// ---- rotor counts ------------------------------------------------------------------------------------

std::atomic<double> SPTElementManager::lastCountRequestTime_{0};

bool SPTElementManager::rotorTypeSupportsCounting(int32_t rotorType) { return countStem(rotorType) != nullptr; }

// The rotor turned with the wearer told: count what the new type finds, in web browsers.
void SPTElementManager::outputRotorTypeCount() {
    cancelElementCountOutput();
    lastCountRequestTime_ = kestros::time::absoluteTime();
    const int32_t type = elementRotor_ ? elementRotor_->currentRotorType() : kSPTRotorTypeNone;
    const SPTElementPtr application = currentElement_ ? currentElement_->application() : nullptr;
    const bool browser = application && (application->isWebBrowserApp() || application->isOtherBrowserApp());
    if (!browser || !fetchManager_) return;
    if (rotorTypeSupportsCounting(type)) {
        SPTElementMatchBlock block = copyMatchBlockForRotorType(type, nullptr);
        fetchManager_->cancelPreviousCount();
        fetchManager_->countElementsMatchingBlock(std::move(block));
    } else {
        fetchManager_->cancelPreviousCount();
    }
}

int32_t SPTElementManager::cancelElementCountOutput() {
    return countOutputBlockGeneration_.fetch_add(1, std::memory_order_seq_cst) + 1;
}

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
    // The array is the application's and unbounded: categories are found through an index.
    std::vector<kestros::plist::Entry> entries;
    std::unordered_map<std::string, size_t> entryOfCategory;
    for (const auto& d : descriptors) {
        auto category = d.getString("category");
        const Value* value = d.get("value");
        if (!category || !value) continue;
        auto [it, added] = entryOfCategory.try_emplace(*category, entries.size());
        if (added) entries.emplace_back(*category, *value);
        else entries[it->second].second = *value;
    }
    currentContextDescriptors_ = Value::dictionary(std::move(entries));
}

}  // namespace spokeltouch
