// The current element: the one setter every movement ends in, the accessors other threads use,
// the description call every handler puts an element into a request with, table headers, web
// form title elements and the labels the wearer gives elements.

#include <algorithm>
#include <cctype>
#include <filesystem>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/media/MetadataWriter.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTLeapdeckConnection.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Elements/SPTElementLabelCache.h"
#include "SpokelTouch/Output/SPTBrailleManager.h"
#include "SpokelTouch/Output/SPTConfiguration.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

namespace {

// The hardware keyboard's quick navigation switch (written by the quick-navigation toggles).
constexpr const char* kQuickNavEnabledKey = "SPTQuickNavEnabled";

bool sameElement(const SPTElementPtr& a, const SPTElementPtr& b) {
    if (!a || !b) return !a && !b;
    return a == b || a->isEqual(*b);
}

std::string lowercased(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The lower-cased extension of the path of a URL (its query and fragment are not part of it).
std::string urlPathExtension(const std::string& url) {
    std::string path = url;
    if (auto cut = path.find_first_of("?#"); cut != std::string::npos) path.resize(cut);
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return lowercased(path.substr(dot + 1));
}

}  // namespace

// ---- the setter ------------------------------------------------------------------------------------

void SPTElementManager::setCurrentElementOnThread(const SPTElementPtr& element) {
    setCurrentElementOnThread(element, false, true);
}

void SPTElementManager::setCurrentElementOnThread(const SPTElementPtr& element, bool isProtectedApp) {
    setCurrentElementOnThread(element, isProtectedApp, true);
}

void SPTElementManager::setCurrentElementOnThread(const SPTElementPtr& element, bool isProtectedApp,
                                                  bool shouldResetTextSelection) {
    if (sameElement(element, currentElement_)) {
        // The same element again: only the community memory and an edited field's first
        // responder are refreshed; the per-element state stays as it is.
        if (element != currentElement_) storeCurrentElement(element);
        updateMostRecentElementCommunity();
        if (element && element->doesHaveTraits(ax::kAXTraitIsEditing)) updateFirstResponder();
        return;
    }

    auto workspace = SPTWorkspace::sharedWorkspace();
    if (workspace) {
        // The language chosen on the rotor follows the wearer, not an application that asked
        // for it: a choice that only came from the previous application goes back to the default.
        std::optional<std::string> selected = workspace->selectedLanguage();
        std::optional<std::string> supported;
        if (element && !element->doesHaveTraits(ax::kAXTraitStatusBarElement)) {
            auto app = element->application();
            supported = app ? app->supportedLanguageIfNecessary() : element->supportedLanguageIfNecessary();
        }
        if (selected) {
            const bool keep = *selected == workspace->systemSpokenLanguage() || selected == supported ||
                              selected == workspace->defaultDialect();
            if (!keep && (selected == workspace->additionalLanguageRotorItem() || !languageRotorItemsContainLanguage(*selected))) {
                workspace->setSelectedLanguage(std::nullopt);
            }
        }
        workspace->setAdditionalLanguageRotorItem(supported);
    }

    if (element && element->isEditableTextArea()) updateFirstResponder();
    lastSeenFontProperties_ = kestros::plist::Value();
    setLastSeenLineAndColumn(std::nullopt);
    if (element) element->setSpokelFocused(true);
    storeCurrentElement(element);
    currentOpaqueParent_ = element ? element->opaqueParent() : nullptr;

    auto community = elementCommunityForElement(element);
    if (!isProtectedApp) cacheFocusedElement(element, community);
    updateWithMostRecentElementCommunity(community);

    cachedFrequentUpdateText_.reset();
    if (elementUpdatesFrequentlyTimer_) {
        if (element && element->doesHaveTraits(ax::kAXTraitUpdatesFrequently)) {
            elementUpdatesFrequentlyTimer_->cancel();
            armElementUpdatesFrequentlyTimer(element->doesHaveTraits(ax::kAXTraitAdjustable) ? kFrequentUpdateAdjustableInterval
                                                                                              : kFrequentUpdateInterval);
        } else {
            elementUpdatesFrequentlyTimer_->cancel();
        }
    }
    if (auto timer = phoneticLetterTimer()) timer->cancel();
    SPTBrailleManager::manager().setBrailleElement(element);
    if (!firstResponderElement_ && element && element->doesHaveTraits(ax::kAXTraitIsEditing)) updateFirstResponder();
    if (!isElementValidForFirstResponder(element)) resetQuickNavState();
    resetElementUnitIndexes();
    resetMathGranularMovementState();

    webSelectionText_.reset();
    lineArray_.clear();
    {
        std::lock_guard lock(mutex_);
        lineFrame_ = SPTRect{};
    }
    highlightedCharacterRange_ = SPTRange{};

    if (elementRotor_ && elementRotor_->showsWebSearchResults()) {
        auto app = element ? element->application() : nullptr;
        if (!app || !app->webSearchResultsActive() || !webSearchText_) elementRotor_->setShowsWebSearchResults(false);
    }
    if (shouldResetTextSelection) {
        lastUserTextSelectionDirection_ = 0;
        inTextSelectionRotorMode_ = false;
    }
    shouldUpdateRotorForElement_ = true;
    const bool direct = element && element->doesHaveTraits(ax::kAXTraitAllowsDirectInteraction);
    currentElementAllowsDirectTouch_ = direct;
    avoidAnnouncingDirectTouchArea_ = direct && element->avoidAnnouncingDirectTouchArea();
    if (element && !element->shouldSkipValidateElement() && element->isValidForApplication(element->application())) {
        lastValidElementLocation_ = element->centerPoint();
    }
    if (auto delegate = updateDelegate()) delegate->currentElementDidUpdate(element);
    updateContextDescriptors();
}

void SPTElementManager::storeCurrentElement(const SPTElementPtr& element) {
    // Other threads read the field through currentElement() under the same lock.
    std::lock_guard lock(mutex_);
    currentElement_ = element;
}

// ---- first responder, language, communities ---------------------------------------------------------

bool SPTElementManager::isElementValidForFirstResponder(const SPTElementPtr& element) {
    if (!firstResponderElement_ || !element) return false;
    if (sameElement(element, firstResponderElement_)) return true;
    return sameElement(element->textInputElement(), firstResponderElement_);
}

bool SPTElementManager::languageRotorItemsContainLanguage(const std::string& language) {
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (!workspace) return false;
    const std::optional<std::string> canonical = SPTCanonicalLanguage(language);
    for (const auto& item : workspace->languageRotorItems()) {
        const std::optional<std::string> code = item.isDictionary() ? item.getString("RotorItem") : std::nullopt;
        if (!code) continue;
        if (*code == language || (canonical && SPTCanonicalLanguage(*code) == canonical)) return true;
    }
    return false;
}

void SPTElementManager::updateMostRecentElementCommunity() {
    updateWithMostRecentElementCommunity(elementCommunityForElement(currentElement_));
}

void SPTElementManager::updateWithMostRecentElementCommunity(const SPTElementPtr& community) {
    if (community) setMostRecentElementCommunity(community);
}

void SPTElementManager::resetQuickNavState() {
    // The hardware keyboard's quick navigation; it is never switched off temporarily here.
    const auto enabled = SPTConfiguration::rootConfiguration().preferenceForKey(std::string(kQuickNavEnabledKey));
    if (!enabled || !enabled->truthValue()) return;
    if (kestros::time::absoluteTime() - lastTemporaryQuickNavDisableTime_ <= 0.5) return;
    // No hardware keyboard manager on this device: the workspace has nothing to switch.
}

void SPTElementManager::updateLastFirstResponderChangedTime() {
    lastFirstResponderChangeTime_ = kestros::time::absoluteTime();
    didIgnoreLastFirstResponderChangeOnSelectionChange_ = false;
}

void SPTElementManager::setFirstResponder(const SPTElementPtr& element) {
    if (sameElement(element, firstResponderElement_) && !inUnitTestingMode()) {
        if (elementSelectionRangeBuffer_.location == 0x7FFFFFFF) updateFirstResponderTypingBuffer();
        return;
    }
    {
        // The output gate reads it from other threads too.
        std::lock_guard lock(mutex_);
        // The previous first responder is the last field a value change came from; the value
        // change keeps it, not the focus moving.
        firstResponderElement_ = element;
    }
    // The hardware keyboard's quick navigation would be reset here; there is none on this device.
    updateFirstResponderTypingBuffer();
}

void SPTElementManager::updateFirstResponderTypingBuffer() {
    auto responder = firstResponderElement_;
    if (responder) {
        responder->updateValue();
        // A placeholder shown in an empty field is no text of the field (a placeholder attribute
        // carrying false is not one).
        bool placeholder = false;
        if (auto raw = responder->uiElement()->objectForAttribute(ax::kAXValueAttribute); raw && !raw->isString()) {
            if (auto attributed = SPTElement::attributedStringFromValue(*raw))
                for (const auto& run : attributed->runs())
                    placeholder = placeholder || SPTAttributedString::tokenIsTrue(run.attributes, kSPTTokenPlaceholder);
        }
        elementTypingBuffer_ = placeholder ? std::string() : responder->value().value_or(std::string());
        elementSelectionRangeBuffer_ = responder->selectedTextRange();
    } else {
        // Without a field there is nothing known of one: the next field is read afresh.
        elementTypingBuffer_.clear();
        elementSelectionRangeBuffer_ = SPTRange{0x7FFFFFFF, 0};
    }
    lastSeenFontProperties_ = kestros::plist::Value();
    setLastSeenLineAndColumn(std::nullopt);
}

void SPTElementManager::setLastSeenLineAndColumn(const std::optional<kestros::plist::Value>& lineAndColumn) {
    lastSeenLineAndColumn_ = lineAndColumn;
    lastTextPressAction_ = 0;
}

// ---- descriptions -----------------------------------------------------------------------------------

void SPTElementManager::addDescription(const SPTElementPtr& element, SPTOutputRequest& request, int32_t options) {
    addDescription(element, request, options, previousContextDescriptors_);
}

void SPTElementManager::addDescription(const SPTElementPtr& element, SPTOutputRequest& request, int32_t options,
                                       const std::optional<kestros::plist::Value>& lastSeenContextDescriptors) {
    if (!element) return;
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (performedFlickNavigation_ && workspace && !workspace->hintsEnabled()) options |= SPTElement::kDescribeNoStatusBarWord;
    if ((options & SPTElement::kDescribeValueFromCursor) && element->doesHaveTraits(ax::kAXTraitTextArea)) {
        if (sameElement(element, initialReadAllElement_)) options |= SPTElement::kDescribeValueFromCursorToo;
        element->addTextualInformationToRequest(request, options, lastSeenLineAndColumn_, lastSeenContextDescriptors);
        return;
    }
    element->addTextualInformationToRequest(request, options, lastSeenContextDescriptors);
}

bool SPTElementManager::prepareElementOutputHeaders(const SPTElementPtr& newElement, const SPTElementPtr& oldElement,
                                                    SPTOutputRequest& request) {
    if (!newElement || !newElement->supportsHeaderElementOutput()) return false;
    std::vector<SPTElementPtr> old = oldElement ? oldElement->headerElements() : std::vector<SPTElementPtr>{};
    std::vector<std::any> changed;
    for (const auto& header : newElement->headerElements()) {
        if (!header) continue;
        const bool seen = std::any_of(old.begin(), old.end(), [&](const SPTElementPtr& o) { return sameElement(o, header); });
        if (!seen) changed.emplace_back(header);
    }
    if (changed.empty()) return false;
    // A table's column or row header is spoken only when it changes.
    request.setElementHeadersForOutput(std::move(changed));
    return true;
}

bool SPTElementManager::elementEligibleToFindTitleElement(const SPTElementPtr& element) {
    if (!element || !element->doesHaveTraits(ax::kAXTraitWebContent)) return false;
    return element->doesHaveTraits(ax::kAXTraitTextEntry | ax::kAXTraitPopUpButton | ax::kAXTraitToggle);
}

bool SPTElementManager::shouldElementBeCombined(const SPTElementPtr& element, const SPTElementPtr& candidate,
                                                bool combineLinks) {
    if (!candidate || !elementEligibleToFindTitleElement(element)) return false;
    if (!candidate->doesHaveAllTraits(ax::kAXTraitWebContent | ax::kAXTraitStaticText)) return false;
    if (!combineLinks && candidate->doesHaveTraits(ax::kAXTraitLink)) return false;
    auto label = element->label();
    if (label && !label->empty() && label != candidate->label()) return false;
    return element->elementOnSameLine(candidate);
}

// ---- user labels ----------------------------------------------------------------------------------

void SPTElementManager::handleLabelElement(const std::shared_ptr<SPTEvent>&) {
    auto element = currentElement_;
    labeledElementIdentification_ = element ? element->uniqueIdentification() : nullptr;
    cachedLabelElement_ = element;
    std::optional<std::string> text;
    if (element) {
        text = element->elementStoredUserLabel();
        if (!text) text = element->userDefinedLabel();
        if (!text) text = element->label();
    }
    // The shell shows the panel; it has no connection on this device.
    SPTLeapdeckConnection::showElementLabelPanel(true, text.value_or(std::string()));
}

void SPTElementManager::handleLabelElementAcceptedNotification(const kestros::plist::Value& data) {
    if (data.isString() && labeledElementIdentification_) {
        const std::string text = data.stringValue();
        auto element = cachedLabelElement_;
        const std::optional<std::string> url = element ? element->url() : std::nullopt;
        if (!savedDescriptionToPhoto(url, text, element)) {
            if (auto cache = SPTElementLabelCache::sharedManager()) {
                cache->storeUserLabel(text, labeledElementIdentification_);
            }
            if (currentElement_) {
                auto id = currentElement_->uniqueIdentification();
                if (id && id->isEqual(*labeledElementIdentification_)) currentElement_->setUserDefinedLabel(text);
            }
        }
    }
    labeledElementIdentification_.reset();
    cachedLabelElement_.reset();
}

bool SPTElementManager::savedDescriptionToPhoto(const std::optional<std::string>& url, const std::string& description,
                                                const SPTElementPtr& element) {
    if (element && element->savePhotoLabelNimbrel(description)) return true;
    if (!url) return false;
    // The URL is the application's: the writers take only files that resolve inside the
    // device's media folder and refuse everything else.
    const std::string extension = urlPathExtension(*url);
    kestros::Status status;
    if (extension.size() >= 3 && extension.compare(extension.size() - 3, 3, "mov") == 0) {
        status = kestros::media::writeVideoDescription(*url, description);
    } else if (extension.rfind("jp", 0) == 0 ||
               (extension.size() >= 3 && extension.compare(extension.size() - 3, 3, "png") == 0)) {
        status = kestros::media::writeImageDescription(*url, description);
    } else {
        return false;
    }
    if (!status.ok()) {
        SR_LOG(ax::kSRLogElements, 2, "Description not written for {}: {}", *url, status.error().description());
        return false;
    }
    return true;
}

void SPTElementManager::resetElementLabel() {
    if (labeledElementIdentification_) {
        labeledElementIdentification_.reset();
        SPTLeapdeckConnection::showElementLabelPanel(false, std::string());
    }
    cachedLabelElement_.reset();
}

}  // namespace spokeltouch
