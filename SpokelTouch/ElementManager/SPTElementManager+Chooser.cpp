// The item chooser: the elements of the screen, sorted by label, offered as a list the system
// shell shows; the wearer's choice moves the cursor there or activates it. The list is collected
// once and kept until the screen changes.

#include <algorithm>
#include <memory>
#include <numeric>

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/bundle/Locale.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTLeapdeckConnection.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTSearchText.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

// A longer list is no use to pick from, and would take long to sort and describe.
constexpr size_t kMaxChooserElements = 1000;
constexpr int64_t kRowNotFound = 0x7FFFFFFF;
constexpr const char* kScreenChangeSound = "Sounds/ScreenChange.aiff";

void playSound(const char* path) {
    if (auto* output = SPTOutputManager::outputManagerIfExists()) output->playSoundFast(path);
}

std::optional<std::string> selectedLanguage() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    return workspace ? workspace->selectedLanguage() : std::nullopt;
}

// The rotor-item setting names of the chooser's categories.
struct ChooserCategory {
    int32_t number;
    const char* settingItem;
};
constexpr ChooserCategory kChooserCategories[] = {
    {1, "header"},          {2, "link"},           {3, "form element"},  {4, "table start"},
    {5, "list start"},      {6, "visited link"},   {7, "non-visited link"}, {8, "image"},
    {9, "static text"},     {10, "landmark"},      {11, "button"},       {12, "text field"},
    {13, "internal link"},  {15, "search field"},
};

std::optional<int32_t> categoryForSettingItem(const std::string& name) {
    for (const auto& c : kChooserCategories)
        if (name == c.settingItem) return c.number;
    return std::nullopt;
}

// The integer value of an answer's row; a row given as text is read as the number it spells
// (surrounding spaces allowed), none when it spells none.
std::optional<int64_t> chooserRowValue(const Value& row) {
    if (!row.isString()) return row.asInt64();
    return SPTStrictIntegerOfText(row.stringValue());
}

}  // namespace

// ---- opening ---------------------------------------------------------------------------------------

void SPTElementManager::handleItemChooserSelection(const EventPtr&) {
    auto system = SPTElement::systemAppApplication();
    if (system && system->isSystemLocked()) return;
    previousItemChooserElement_ = currentElement_ ? currentElement_->copy() : nullptr;
    if (!allElements_.empty()) {
        showItemChooser(allElements_);
        return;
    }
    if (fetchManager_) fetchManager_->retrieveElementsWithElement(currentElement_);
}

// The fetcher's thread: only queues.
void SPTElementManager::elementsRetrieved(std::vector<SPTElementPtr> elements, bool) {
    queueOnThread([elements = std::move(elements)](SPTElementManager& self) { self.elementsRetrievedOnThread(elements); });
}

void SPTElementManager::elementsRetrievedOnThread(const std::vector<SPTElementPtr>& retrieved) {
    if (retrieved.size() > kMaxChooserElements) {
        SR_LOG(ax::kSRLogElements, 3, "Item chooser: {} elements are too many to list", retrieved.size());
        return;
    }
    std::vector<SPTElementPtr> elements = retrieved;
    // An opaque provider stands for the elements it shows. The providers' lists come from the
    // applications: the limit holds for what they expand to, and expansion stops once past it.
    for (size_t i = elements.size(); i-- > 0;) {
        const SPTElementPtr& entry = elements[i];
        if (!entry || !entry->isAccessibilityOpaqueElementProvider()) continue;
        std::vector<SPTElementPtr> shown = entry->visibleOpaqueElements();
        elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(i));
        if (elements.size() + shown.size() > kMaxChooserElements) {
            SR_LOG(ax::kSRLogElements, 3, "Item chooser: more than {} elements once expanded, too many to list",
                   kMaxChooserElements);
            return;
        }
        elements.insert(elements.begin() + static_cast<std::ptrdiff_t>(i), shown.begin(), shown.end());
    }
    // The fetcher's end markers are no items: they go before the sort, which then has a strict
    // order over labels read once (a comparison that reads labels anew could contradict itself).
    elements.erase(std::remove(elements.begin(), elements.end(), nullptr), elements.end());
    std::vector<std::string> labels;
    labels.reserve(elements.size());
    for (const auto& e : elements) labels.push_back(e->label().value_or(std::string()));

    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> collator(
        icu::Collator::createInstance(icu::Locale(kestros::bundle::currentLocaleIdentifier().c_str()), status));
    std::vector<icu::UnicodeString> keys;
    keys.reserve(labels.size());
    for (const auto& l : labels) keys.push_back(icu::UnicodeString::fromUTF8(l));
    if (U_SUCCESS(status) && collator) collator->setStrength(icu::Collator::SECONDARY);  // case does not count
    std::vector<size_t> order(elements.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (U_SUCCESS(status) && collator) {
            UErrorCode compareStatus = U_ZERO_ERROR;
            return collator->compare(keys[a], keys[b], compareStatus) == UCOL_LESS;
        }
        return keys[a].caseCompare(keys[b], U_FOLD_CASE_DEFAULT) < 0;
    });

    std::vector<SPTElementPtr> result;
    result.reserve(elements.size());
    for (size_t index : order) {
        const SPTElementPtr& e = elements[index];
        if (e->doesHaveTraits(ax::kAXTraitIgnoreItemChooser | ax::kAXTraitSpacer)) continue;
        const std::string label = SPTTrimmedSearchText(labels[index]);
        const std::string value = SPTTrimmedSearchText(e->value().value_or(std::string()));
        if (label.empty() && value.empty()) continue;
        if (label.empty() || SPTIsSingleNonAlphanumericCharacter(label)) continue;
        result.push_back(e);
    }
    allElements_ = std::move(result);
    showItemChooser(allElements_);
}

std::vector<int32_t> SPTElementManager::itemChooserCategoriesForElement(const SPTElementPtr& e) {
    std::vector<int32_t> categories;
    if (!e) return categories;
    const uint64_t traits = e->traits();
    auto has = [traits](uint64_t t) { return (traits & t) != 0; };
    constexpr uint64_t kFormTraits = ax::kAXTraitPopUpButton | ax::kAXTraitTextArea | ax::kAXTraitButton |
                                     ax::kAXTraitSearchField | ax::kAXTraitTextEntry | ax::kAXTraitToggle |
                                     ax::kAXTraitRadioButton;
    const bool link = has(ax::kAXTraitLink);
    if (has(ax::kAXTraitHeader)) categories.push_back(1);
    if (link) categories.push_back(2);
    if (has(kFormTraits) && has(ax::kAXTraitWebContent)) categories.push_back(3);
    if (link && has(ax::kAXTraitVisited)) categories.push_back(6);
    if (link && !has(ax::kAXTraitVisited)) categories.push_back(7);
    if (has(ax::kAXTraitImage)) categories.push_back(8);
    if (has(ax::kAXTraitStaticText) && !has(ax::kAXTraitHeader) && !link) categories.push_back(9);
    if (has(ax::kAXTraitButton)) categories.push_back(11);
    if (has(ax::kAXTraitSearchField | ax::kAXTraitTextEntry)) categories.push_back(12);
    if (link && e->linkedElement()) categories.push_back(13);
    if (has(ax::kAXTraitSearchField)) categories.push_back(15);
    return categories;
}

void SPTElementManager::showItemChooser(const std::vector<SPTElementPtr>& elements) {
    const std::optional<std::string> language = selectedLanguage();
    std::vector<Value> items;
    std::vector<Value> mappings;
    std::vector<Value> regions;
    std::vector<bool> occurs(16, false);
    for (const auto& e : elements) {
        if (!e) continue;
        std::string text = e->label().value_or(std::string());
        const std::string value = e->value().value_or(std::string());
        if (!value.empty()) {
            if (!text.empty()) text += ", ";
            if (e->doesHaveTraits(ax::kAXTraitToggle)) {
                std::optional<std::string> word;
                if (value == "1") word = SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, "element.nonweb.on.text", "on", language);
                else if (value == "0") word = SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, "element.nonweb.off.text", "off", language);
                else if (value == "2") word = SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, "element.mixed.text", "mixed", language);
                text += word.value_or(std::string());
            } else {
                text += value;
            }
        }
        items.emplace_back(text);
        regions.emplace_back(e->regionDescription());
        std::vector<Value> mapping;
        for (int32_t c : itemChooserCategoriesForElement(e)) {
            mapping.emplace_back(int64_t{c});
            occurs[size_t(c)] = true;
        }
        mappings.push_back(Value::array(std::move(mapping)));
    }
    // The categories the wearer's rotor offers, in the rotor's order, when the screen has them.
    std::vector<Value> categories;
    std::vector<bool> added(16, false);
    const Value rotorItems = ax::AXSettings::shared().rotorItems();
    if (rotorItems.isArray()) {
        for (const auto& item : rotorItems.elements()) {
            const auto name = item.getString("RotorItem");
            const Value* enabled = item.get("Enabled");
            if (!name || !enabled || !enabled->truthValue()) continue;
            const auto category = categoryForSettingItem(*name);
            if (!category || !occurs[size_t(*category)] || added[size_t(*category)]) continue;
            added[size_t(*category)] = true;
            categories.emplace_back(int64_t{*category});
        }
    }
    Value dictionary = Value::dictionary({{"items", Value::array(std::move(items))},
                                          {"categories", Value::array(std::move(categories))},
                                          {"mappings", Value::array(std::move(mappings))},
                                          {"regionDescriptions", Value::array(std::move(regions))}});
    SPTLeapdeckConnection::showItemChooser(true, dictionary);
    lastItemChooserItems_ = std::move(dictionary);
    itemChooserVisible_ = true;
}

// ---- the wearer's choice -----------------------------------------------------------------------------

void SPTElementManager::handleItemChooserSelectionMade(const Value& data) {
    // Any application can post this kind: an answer counts only while a chooser is open, so that
    // none can make the screen reader tap or move into the cached list on its own.
    if (!itemChooserVisible_) {
        SR_LOG(ax::kSRLogElements, 3, "Item chooser: an answer while no chooser is open is dropped");
        return;
    }
    if (!data.isDictionary()) {
        SR_LOG(ax::kSRLogElements, 3, "Item chooser: an answer that is no dictionary is dropped");
        return;
    }
    const Value* rowValue = data.get("row");
    const Value* activateValue = data.get("activate");
    const std::optional<int64_t> parsedRow = rowValue ? chooserRowValue(*rowValue) : std::optional<int64_t>(0);
    if (!parsedRow) {
        SR_LOG(ax::kSRLogElements, 3, "Item chooser: an answer whose row is no number is dropped");
        return;
    }
    const int64_t row = *parsedRow;
    const bool activate = activateValue && activateValue->truthValue();
    // A row out of range is the chooser closed without a choice.
    const bool closed = row == kRowNotFound || row < 0 || row >= static_cast<int64_t>(allElements_.size());
    const SPTElementPtr target = closed ? previousItemChooserElement_ : allElements_[size_t(row)];

    auto system = SPTElement::systemAppApplication();
    if (!(system && system->isSystemSleeping())) playSound(kScreenChangeSound);

    if (target) {
        std::weak_ptr<SPTElementManager> weak = weak_from_this();
        auto thread = thread_;
        target->scrollToElementWithCompletion([weak, thread, target, activate] {
            if (thread) {
                thread->perform([weak, target] {
                    if (auto self = weak.lock()) self->updateCursorFrameForElementIfNeeded(target);
                });
            }
            if (activate) target->performSimpleTap();
        });
    }
    if (!activate) {
        if (closed) {
            const std::optional<std::string> language = selectedLanguage();
            SPTOutputString(SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, "closing.item.chooser", std::nullopt, language),
                            0, language);
            if (target) setCurrentElementOnThread(target);
        } else {
            echoDifferentElement(target, nullptr);
        }
    }
    previousItemChooserElement_.reset();
    didDismissItemChooser();
    focusIsOnElement_ = true;
}

// ---- closing -----------------------------------------------------------------------------------------

void SPTElementManager::closeItemChooser() {
    if (itemChooserVisible_) SPTLeapdeckConnection::showItemChooser(false, std::nullopt);
    didDismissItemChooser();
}

void SPTElementManager::didDismissItemChooser() {
    if (auto systemWide = SPTElement::systemWideElement()) systemWide->setRotationCapabilityEnabled(true);
    itemChooserVisible_ = false;
}

// The screen changed: the next chooser collects it anew (not while one is shown, whose rows
// still index the list).
void SPTElementManager::resetItemChooserCache() {
    if (!itemChooserVisible_) allElements_.clear();
}

}  // namespace spokeltouch
