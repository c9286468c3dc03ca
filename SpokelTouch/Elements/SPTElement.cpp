#include "SpokelTouch/Elements/SPTElement.h"

#include <fmt/format.h>

#include <algorithm>
#include <any>
#include <cmath>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Elements/SPTElementLabelCache.h"
#include "SpokelTouch/Elements/SPTElementSnapshot.h"
#include "SpokelTouch/Elements/SPTStringExtras.h"
#include "SpokelTouch/Output/SPTAttributedString.h"
#include "SpokelTouch/Output/SPTLanguageMap.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/base/Strings.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

// Attribute numbers the wrapper reads itself.
constexpr ax::AXAttribute kAttrApplications = 1001;
constexpr ax::AXAttribute kAttrLabel = 2001;
constexpr ax::AXAttribute kAttrFrame = 2003;
constexpr ax::AXAttribute kAttrTraits = 2004;
constexpr ax::AXAttribute kAttrValue = 2006;
constexpr ax::AXAttribute kAttrCenterPoint = 2007;
constexpr ax::AXAttribute kAttrLanguage = 2008;
constexpr ax::AXAttribute kAttrRowRange = 2027;
constexpr ax::AXAttribute kAttrFlowTo = 2033;
constexpr ax::AXAttribute kAttrPaths = 2042;
constexpr ax::AXAttribute kAttrVisiblePoint = 2062;
constexpr ax::AXAttribute kAttrEquivalenceTag = 2071;
constexpr ax::AXAttribute kAttrRoleDescription = 2077;
constexpr ax::AXAttribute kAttrIsAlive = 2088;
constexpr ax::AXAttribute kAttrExpandedStatus = 2114;
constexpr ax::AXAttribute kAttrDisplayId = 2123;
constexpr ax::AXAttribute kAttrPageContent = 2302;
constexpr ax::AXAttribute kAttrGesturedTextInputElement = 2600;
constexpr ax::AXAttribute kAttrGesturedTextInputAttributes = 2601;
constexpr ax::AXAttribute kAttrBundleIdentifier = 3003;
constexpr ax::AXAttribute kAttrSupportedLanguages = 3014;
constexpr ax::AXAttribute kAttrRTL = 3026;

// Label attributes that carry a blockquote level when the label comes attributed.
constexpr const char* kBlockquoteLevelKey = "AXBlockquoteLevel";


struct ClassState {
    std::mutex lock;  // the cached system application element
    SPTElementPtr systemApp;
    uint64_t systemAppDeathToken = 0;
    SPTElementPtr injectedSystemApp;  // test mode
};

ClassState& classState() {
    static ClassState* state = new ClassState();  // lives to the end of the process
    return *state;
}

std::shared_ptr<SPTWorkspace> workspace() { return SPTWorkspace::sharedWorkspace(); }

bool inTestMode() {
    auto ws = workspace();
    return ws && ws->inUnitTestMode();
}

std::optional<std::string> selectedLanguage() {
    auto ws = workspace();
    return ws ? ws->selectedLanguage() : std::nullopt;
}

// A text the application may give plain or attributed (the dictionary form): its plain text
// either way, none for anything else.
std::optional<std::string> plainTextOf(const ax::AXUIElementPtr& proxy, ax::AXAttribute attribute) {
    if (auto text = proxy->stringForAttribute(attribute)) return text;
    const auto object = proxy->objectForAttribute(attribute);
    if (!object || !object->isDictionary()) return std::nullopt;
    auto attributed = SPTElement::attributedStringFromValue(*object);
    if (!attributed) return std::nullopt;
    return attributed->string();
}

SPTRect toRect(const ax::AXRect& r) {
    return SPTRect{static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                   static_cast<float>(r.height)};
}

}  // namespace

bool SPTElementGesturedTextInputAttributes::isEmpty() const {
    return !attributes.isDictionary() || attributes.size() == 0;
}

std::optional<bool> SPTElementGesturedTextInputAttributes::boolForKey(const std::string& key) const {
    return attributes.getBool(key);
}

std::optional<std::string> SPTElementGesturedTextInputAttributes::stringForKey(const std::string& key) const {
    return attributes.getString(key);
}

// ---- creation ---------------------------------------------------------------------------------

SPTElement::SPTElement(AXUIElementPtr uiElement) : uiElement_(std::move(uiElement)) {}

SPTElement::~SPTElement() = default;

SPTElementPtr SPTElement::initWithUIElement(const AXUIElementPtr& uiElement,
                                            SPTElementUniqueIdentificationPtr identification) {
    if (!uiElement) return nullptr;
    auto element = std::make_shared<SPTElement>(uiElement);
    // An application element carries no identification of its own.
    if (element->isApplication()) return element;
    element->uniqueIdentification_ = std::move(identification);
    return element;
}

SPTElementPtr SPTElement::elementWithUIElement(const AXUIElementPtr& uiElement) { return initWithUIElement(uiElement); }

SPTElementPtr SPTElement::elementWithAXUIElementRef(const AXElementRef& ref) {
    return initWithUIElement(ax::AXUIElement::create(ref));
}

SPTElementPtr SPTElement::elementWithAXUIElementRef(const AXElementRef& ref, const std::optional<AXCache>& cache,
                                                    SPTElementUniqueIdentificationPtr identification) {
    auto proxy = cache ? ax::AXUIElement::create(ref, *cache) : ax::AXUIElement::create(ref);
    return initWithUIElement(proxy, std::move(identification));
}

SPTElementPtr SPTElement::initWithAXElement(const AXElementRef& ref) { return elementWithAXUIElementRef(ref); }

int32_t SPTElement::hitTestOrientationForDeviceOrientation(int32_t o) {
    return (o == 2 || o == 3 || o == 4) ? 5 - o : 0;
}

SPTElementPtr SPTElement::initWithPosition(SPTPoint point) {
    if (inTestMode()) return nullptr;
    auto ws = workspace();
    const int32_t orientation = hitTestOrientationForDeviceOrientation(ws ? ws->deviceOrientation() : 0);
    return initWithUIElement(ax::AXUIElement::uiElementAtCoordinate(ax::AXPoint{point.x, point.y}, orientation));
}

SPTElementPtr SPTElement::initWithPosition(SPTPoint point, const SPTElementPtr& startWithElement) {
    if (!startWithElement) return initWithPosition(point);
    return initWithUIElement(
        ax::AXUIElement::uiElementAtCoordinate(ax::AXPoint{point.x, point.y}, startWithElement->uiElement()));
}

SPTElementPtr SPTElement::initApplicationWithPosition(SPTPoint point) {
    if (inTestMode()) return nullptr;
    return initWithUIElement(ax::AXUIElement::uiApplicationAtCoordinate(ax::AXPoint{point.x, point.y}));
}

// ---- shared system elements -----------------------------------------------------------------

SPTElementPtr SPTElement::systemWideElement() {
    static const SPTElementPtr element = std::make_shared<SPTElement>(ax::AXUIElement::systemWide());
    return element;
}

SPTElementPtr SPTElement::systemAppApplication() {
    auto& state = classState();
    if (inTestMode()) {
        std::lock_guard lock(state.lock);
        return state.injectedSystemApp;
    }
    std::lock_guard lock(state.lock);
    if (!state.systemApp && !SPTWorkspace::isPreUnlockEnvironment()) {
        // The system-wide element lists the applications front first, the system shell last. Its
        // proxy is shared and long-lived: the list is read afresh, not from what it cached before.
        const auto& systemWide = systemWideElement()->uiElement();
        systemWide->updateCache(kAttrApplications);
        auto applications = systemWide->uiElementsWithAttribute(kAttrApplications);
        auto app = !applications.empty() && applications.back() ? initWithUIElement(applications.back()) : nullptr;
        // Without a shell the last entry is just the back-most application: taking it would make
        // that application's exit look like the system application dying.
        if (app && app->bundleIdentifier() != std::string(ax::kAXSystemShellBundleIdentifier)) app.reset();
        if (app) {
            state.systemApp = app;
            if (state.systemAppDeathToken) ax::unregisterApplicationDeathCallback(state.systemAppDeathToken);
            state.systemAppDeathToken = ax::registerApplicationDeathCallback(app->pid(), [] {
                resetSystemAppElement();
                if (auto ws = workspace()) ws->handleSystemWideServerDied();
            });
        }
    }
    return state.systemApp;
}

void SPTElement::setSystemAppApplication(SPTElementPtr application) {
    auto& state = classState();
    std::lock_guard lock(state.lock);
    state.injectedSystemApp = std::move(application);
}

void SPTElement::resetSystemAppElement() {
    auto& state = classState();
    std::lock_guard lock(state.lock);
    state.systemApp.reset();
}

// ---- identity and comparison --------------------------------------------------------------

bool SPTElement::isEqual(const SPTElement& other) const {
    if (this == &other) return true;
    return uiElement_ && other.uiElement_ && uiElement_->isEqual(*other.uiElement_);
}

size_t SPTElement::hash() const { return uiElement_ ? uiElement_->hash() : 0; }

SPTElementPtr SPTElement::copy() const {
    auto element = initWithUIElement(ax::AXUIElement::create(uiElement_->axElement()));
    std::lock_guard lock(extrasMutex_);
    if (element && !element->isApplication()) element->uniqueIdentification_ = uniqueIdentification_;
    return element;
}

SPTElementPtr SPTElement::copyWithCache() const {
    auto element = initWithUIElement(ax::AXUIElement::create(uiElement_->axElement(), uiElement_->cachedAttributes()));
    std::lock_guard lock(extrasMutex_);
    if (element && !element->isApplication()) element->uniqueIdentification_ = uniqueIdentification_;
    return element;
}

SPTElementUniqueIdentificationPtr SPTElement::uniqueIdentification() {
    {
        std::lock_guard lock(extrasMutex_);
        if (uniqueIdentification_) return uniqueIdentification_;
    }
    // Made outside the lock: making it reads the element.
    auto made = SPTElementUniqueIdentification::identificationFromElement(shared_from_this());
    std::lock_guard lock(extrasMutex_);
    if (!uniqueIdentification_) uniqueIdentification_ = std::move(made);
    return uniqueIdentification_;
}

ax::AXElementIdentifier SPTElement::nonPersistentUniqueId() const { return uiElement_->identifier(); }

bool SPTElement::isApplication() const { return uiElement_->identifier()[1] == ax::kAXApplicationElementMarker; }

int32_t SPTElement::pid() const { return uiElement_->pid(); }

bool SPTElement::isValid() const { return uiElement_->isValid(); }

bool SPTElement::isAlive() {
    uiElement_->updateCache(kAttrIsAlive);
    return readBool(kAttrIsAlive);
}

bool SPTElement::isValidForApplication(const SPTElementPtr& application) const {
    return application && uiElement_->isValidForApplication(application->uiElement());
}

SPTElementPtr SPTElement::application() {
    if (auto ws = workspace()) {
        if (auto app = ws->applicationForElement(shared_from_this())) return app;
    }
    // Without a workspace answer, the element's own application.
    return initWithUIElement(ax::AXUIElement::application(pid()));
}

std::string SPTElement::description() {
    const auto app = ax::AXUIElement::application(pid());
    const auto bundle = app->stringForAttribute(kAttrBundleIdentifier);
    return fmt::format("SPTElement {} {{ {} }} {}", static_cast<const void*>(this), uiElement_->description(),
                       bundle.value_or("(null)"));
}

// ---- traits -------------------------------------------------------------------------------------

uint64_t SPTElement::traits() { return uiElement_->unsignedForAttribute(kAttrTraits).value_or(0); }
bool SPTElement::doesHaveTraits(uint64_t mask) { return (traits() & mask) != 0; }
bool SPTElement::doesHaveAllTraits(uint64_t mask) { return (traits() & mask) == mask; }
bool SPTElement::onlyHasTraits(uint64_t mask) {
    const uint64_t t = traits();
    return (t & mask) == t;
}
bool SPTElement::isHeader() { return doesHaveTraits(ax::kAXTraitHeader); }
bool SPTElement::isEditableTextArea() {
    const uint64_t t = traits();
    return (t & ax::kAXTraitTextArea) && !(t & ax::kAXTraitStaticText);
}
bool SPTElement::supportsHeaderElementOutput() {
    return doesHaveTraits(ax::kAXTraitContainedByTable | ax::kAXTraitAutoCorrectCandidate | ax::kAXTraitKeyboardKey);
}
bool SPTElement::readingContentCausesPageTurn() { return doesHaveAllTraits(ax::kAXTraitCausesPageTurn); }
bool SPTElement::doesHaveTraitsForGesturedTextInput() { return elementForGesturedTextInput() != nullptr; }

bool SPTElementTraitKindsDiffer(const SPTElementPtr& a, const SPTElementPtr& b) {
    const uint64_t ta = a ? a->traits() : 0;
    const uint64_t tb = b ? b->traits() : 0;
    for (uint64_t kind : {ax::kAXTraitButton, ax::kAXTraitHeader, ax::kAXTraitTextEntry}) {
        if (((ta & kind) != 0) != ((tb & kind) != 0)) return true;
    }
    return false;
}

// ---- applications -------------------------------------------------------------------------------

std::optional<std::string> SPTElement::bundleIdentifier() { return readString(kAttrBundleIdentifier); }
bool SPTElement::isLeapdeck() { return bundleIdentifier() == kSPTLeapdeckBundleIdentifier; }
bool SPTElement::isSystemWideApp() { return bundleIdentifier() == kSPTSystemShellBundleIdentifier; }
bool SPTElement::isTVShell() { return bundleIdentifier() == kSPTTVShellBundleIdentifier; }
bool SPTElement::isSetupAssistant() { return bundleIdentifier() == kSPTSetupAssistantBundleIdentifier; }
bool SPTElement::isPhoneApp() { return bundleIdentifier() == kSPTPhoneAppBundleIdentifier; }
bool SPTElement::isWebBrowserApp() { return bundleIdentifier() == kSPTWebBrowserBundleIdentifier; }
bool SPTElement::isOtherBrowserApp() { return bundleIdentifier() == kSPTOtherBrowserBundleIdentifier; }
bool SPTElement::isTouchAssistant() { return bundleIdentifier() == kSPTTouchAssistantBundleIdentifier; }
bool SPTElement::isMapApp() { return bundleIdentifier() == kSPTMapAppBundleIdentifier; }
bool SPTElement::isBookReaderApp() { return bundleIdentifier() == kSPTBookReaderBundleIdentifier; }

// ---- labels and derived texts ----------------------------------------------------------------

std::optional<std::string> SPTElement::label() {
    if (auto user = userDefinedLabel(); user && !user->empty()) return user;
    if (auto defined = definedLabel(); defined && !defined->empty()) return defined;
    if (auto own = originalLabel(); own && !own->empty()) return own;
    if (auto url = urlLabel(); url && !url->empty()) return url;
    return std::nullopt;
}

std::optional<std::string> SPTElement::originalLabel() {
    if (doesHaveTraits(ax::kAXTraitUpdatesFrequently)) updateLabel();
    // Application text must not carry the synthesizer's commands.
    auto text = plainTextOf(uiElement_, kAttrLabel);
    if (text) text = SPTSanitizeOutputText(*text);
    return text;
}

std::optional<std::string> SPTElement::value() {
    if (doesHaveTraits(ax::kAXTraitUpdatesFrequently | ax::kAXTraitIsEditing | ax::kAXTraitAdjustable)) updateValue();
    auto text = plainTextOf(uiElement_, kAttrValue);
    if (text) text = SPTSanitizeOutputText(*text);
    return text;
}

std::optional<std::string> SPTElement::userDefinedLabel() {
    // Nothing is kept on the wrapper (setUserDefinedLabel keeps nothing here): ask the label cache.
    auto cache = SPTElementLabelCache::sharedManager();
    if (!cache) return std::nullopt;
    auto answer = cache->userLabelForIdentification(uniqueIdentification());
    setUserDefinedLabel(answer);
    return answer;
}

std::optional<std::string> SPTElement::supportedLanguageIfNecessary() {
    auto ws = workspace();
    const std::string system = ws ? ws->systemSpokenLanguage() : std::string();
    if (system.empty()) return std::nullopt;
    {
        std::lock_guard lock(extrasMutex_);
        if (supportedLanguageResult_) {
            if (supportedLanguageResult_->empty()) return std::nullopt;
            return *supportedLanguageResult_;
        }
    }
    std::optional<std::string> result;
    std::vector<std::string> supported;
    if (auto list = uiElement_->objectForAttribute(kAttrSupportedLanguages); list && list->isArray()) {
        for (const auto& entry : list->elements()) {
            if (entry.isString() && !entry.stringValue().empty()) supported.push_back(entry.stringValue());
        }
    }
    auto canonical = [](const std::string& code) {
        std::string c = SPTLanguageDialect::canonicalLanguageCode(code);
        return c.empty() ? code : c;
    };
    if (!supported.empty()) {
        std::string prefix = kestros::strings::lowercase(system);
        prefix = prefix.substr(0, prefix.find('-'));
        bool systemWillDo = false;
        if (!prefix.empty()) {
            for (const auto& lang : supported) {
                if (kestros::strings::hasPrefix(kestros::strings::lowercase(canonical(lang)), prefix)) {
                    systemWillDo = true;
                    break;
                }
            }
        }
        if (!systemWillDo) result = canonical(supported.front());
    }
    std::lock_guard lock(extrasMutex_);
    supportedLanguageResult_ = result.value_or(std::string());
    return result;
}

std::optional<std::string> SPTElement::instructions() {
    if (overridesSpokelInstructions()) return std::nullopt;
    const uint64_t t = traits();
    if (t & ax::kAXTraitNotEnabled) return std::nullopt;
    const char* key = nullptr;
    if ((t & ax::kAXTraitMathEquation) && canExpandMathEquation()) {
        key = "mathequation.instructions";
    } else if ((t & ax::kAXTraitToggle) && !(t & ax::kAXTraitRadioButton)) {
        key = "switch.instructions";
    } else if ((t & ax::kAXTraitTextEntry) && !(t & ax::kAXTraitStaticText) && !(t & ax::kAXTraitIsEditing)) {
        key = "textview.instructions";
    } else if (t & (ax::kAXTraitAdjustable | ax::kAXTraitPickerElement)) {
        key = "adjustable.instructions";
    } else if (t & ax::kAXTraitTableIndex) {
        key = "table.index.instructions";
    } else if (t & ax::kAXTraitDraggable) {
        key = "draggable.instructions";
    } else if (t & ax::kAXTraitPopUpButton) {
        key = "popupbutton.instructions";
    }
    if (!key) return std::nullopt;
    return SPTLocalizedStringForLocale(kSPTElementInstructionsTable, key, std::string(key), selectedLanguage());
}

std::optional<std::string> SPTElement::toggleStatusLabel() {
    const uint64_t t = traits();
    if (!(t & ax::kAXTraitToggle)) return std::nullopt;
    const bool web = (t & ax::kAXTraitWebContent) != 0;
    const auto v = value();
    if (!v) return std::nullopt;
    const char* key = nullptr;
    const char* fallback = nullptr;
    if (*v == "0") {
        key = web ? "element.web.off.text" : "element.nonweb.off.text";
        fallback = web ? "unchecked" : "off";
    } else if (*v == "1") {
        key = web ? "element.web.on.text" : "element.nonweb.on.text";
        fallback = web ? "checked" : "on";
    } else if (*v == "2") {
        key = "element.mixed.text";
        fallback = "mixed";
    } else {
        return std::nullopt;
    }
    return SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, key, std::string(fallback), selectedLanguage());
}

std::string SPTElement::staticTextString() {
    std::string out;
    std::string text = value().value_or(std::string());
    if (doesHaveTraits(ax::kAXTraitToggle)) {
        if (auto toggle = toggleStatusLabel(); toggle && !toggle->empty()) text = *toggle;
    }
    if (!(doesHaveTraits(ax::kAXTraitTextArea) && !text.empty())) SPTAppendStringWithComma(out, label());
    SPTAppendStringWithComma(out, text);
    return out;
}

int32_t SPTElement::blockquoteLevel() {
    // Only an attributed label carries a level: the first run that has one.
    const auto attributed = attributedLabel();
    if (!attributed) return 0;
    for (const auto& run : attributed->runs()) {
        const std::any level = SPTAttributedString::attribute(run.attributes, kBlockquoteLevelKey);
        if (const auto* i = std::any_cast<int64_t>(&level))
            return static_cast<int32_t>(std::clamp<int64_t>(*i, INT32_MIN, INT32_MAX));
        if (const auto* d = std::any_cast<double>(&level); d && std::isfinite(*d))
            return static_cast<int32_t>(std::clamp<double>(*d, INT32_MIN, INT32_MAX));
    }
    return 0;
}

// ---- cache refresh -------------------------------------------------------------------------

void SPTElement::updateCache() {
    static const std::vector<AXAttribute> group = {kAttrFrame, kAttrCenterPoint, kAttrLabel,
                                                   kAttrValue, kAttrTraits,      kAttrEquivalenceTag};
    uiElement_->updateCacheWithAttributes(group);
}
void SPTElement::updateFrame() { uiElement_->updateCache(kAttrFrame); }
void SPTElement::updatePaths() { uiElement_->updateCache(kAttrPaths); }
void SPTElement::updateLabel() { uiElement_->updateCache(kAttrLabel); }
void SPTElement::updateCenterPoint() { uiElement_->updateCache(kAttrCenterPoint); }
void SPTElement::updateVisiblePoint() { uiElement_->updateCache(kAttrVisiblePoint); }
void SPTElement::updateExpandedStatus() { uiElement_->updateCache(kAttrExpandedStatus); }
void SPTElement::updateRoleDescription() { uiElement_->updateCache(kAttrRoleDescription); }
void SPTElement::updateValue() { uiElement_->updateCache(kAttrValue); }
void SPTElement::updateTraits() { uiElement_->updateCache(kAttrTraits); }
void SPTElement::updateLanguage() { uiElement_->updateCache(kAttrLanguage); }
void SPTElement::updateEquivalenceTag() { uiElement_->updateCache(kAttrEquivalenceTag); }
void SPTElement::updateRTL() { uiElement_->updateCache(kAttrRTL); }
void SPTElement::updateFlowToElements() { uiElement_->updateCache(kAttrFlowTo); }
void SPTElement::updatePageContent() { uiElement_->updateCache(kAttrPageContent); }
void SPTElement::updateGesturedTextInputAttributes() { uiElement_->updateCache(kAttrGesturedTextInputAttributes); }

// ---- aspects -------------------------------------------------------------------------------------

SPTElementAspectValues SPTElement::aspectValues() {
    SPTElementAspectValues values;
    values.label = label();
    values.value = value();
    values.traits = traits();
    values.rowRange = readRowRange();
    values.frame = readFrame();
    return values;
}

int32_t SPTElement::differenceAspectMaskWith(const SPTElementAspectValues& other) {
    int32_t mask = kSPTElementAspectAll;
    const SPTElementAspectValues mine = aspectValues();
    if (mine.label == other.label) mask &= ~kSPTElementAspectLabel;
    if (mine.value == other.value) mask &= ~kSPTElementAspectValue;
    if (mine.traits == other.traits) mask &= ~kSPTElementAspectTraits;
    if (mine.rowRange == other.rowRange) mask &= ~kSPTElementAspectRowRange;
    if (mine.frame == other.frame) mask &= ~kSPTElementAspectFrame;
    return mask;
}

int32_t SPTElement::differenceAspectMask(const SPTElementPtr& other) {
    if (!other) return kSPTElementAspectAll;
    return differenceAspectMaskWith(other->aspectValues());
}

int32_t SPTElement::differenceAspectMask(const SPTElementSnapshotPtr& other) {
    if (!other) return kSPTElementAspectAll;
    SPTElementAspectValues values;
    values.label = other->label();
    values.value = other->value();
    values.traits = other->traits();
    values.rowRange = other->rowRange();
    values.frame = other->frame();
    return differenceAspectMaskWith(values);
}

SPTElementSnapshotPtr SPTElement::snapshot() {
    const SPTElementAspectValues v = aspectValues();
    return SPTElementSnapshot::create(v.label, v.value, v.traits, v.rowRange, v.frame);
}

// ---- per-wrapper flags and sets ---------------------------------------------------------------

void SPTElement::addTitleElementToCache(const SPTElementPtr& titleElement) {
    if (!titleElement) return;
    std::lock_guard lock(extrasMutex_);
    for (const auto& e : titleElementCache_) {
        if (e->isEqual(*titleElement)) return;
    }
    titleElementCache_.push_back(titleElement);
}

bool SPTElement::elementActsAsTitleElement(const SPTElementPtr& element) const {
    if (!element) return false;
    std::lock_guard lock(extrasMutex_);
    return std::any_of(titleElementCache_.begin(), titleElementCache_.end(),
                       [&](const SPTElementPtr& e) { return e->isEqual(*element); });
}

uint32_t SPTElement::displayId() {
    if (const uint32_t cached = cachedDisplayId_.load()) return cached;
    const auto id = uiElement_->numberForAttribute(kAttrDisplayId);
    if (id && *id > 0 && *id <= static_cast<double>(UINT32_MAX)) cachedDisplayId_ = static_cast<uint32_t>(*id);
    return cachedDisplayId_.load();
}

SPTElementPtr SPTElement::elementForGesturedTextInput() {
    {
        std::lock_guard lock(extrasMutex_);
        if (elementForGesturedTextInput_) return elementForGesturedTextInput_;
    }
    uiElement_->updateCache(kAttrGesturedTextInputElement);
    auto element = initWithUIElement(uiElement_->uiElementForAttribute(kAttrGesturedTextInputElement));
    if (element) {
        std::lock_guard lock(extrasMutex_);
        elementForGesturedTextInput_ = element;
    }
    return element;
}

void SPTElement::clearElementForGesturedTextInput() {
    std::lock_guard lock(extrasMutex_);
    elementForGesturedTextInput_.reset();
}

SPTElementGesturedTextInputAttributes SPTElement::gesturedTextInputAttributes() {
    SPTElementGesturedTextInputAttributes attributes;
    if (auto v = uiElement_->objectForAttribute(kAttrGesturedTextInputAttributes); v && v->isDictionary())
        attributes.attributes = *v;
    return attributes;
}

// ---- direct reads ----------------------------------------------------------------------------

std::optional<std::string> SPTElement::readString(AXAttribute attribute) { return uiElement_->stringForAttribute(attribute); }

bool SPTElement::readBool(AXAttribute attribute) { return uiElement_->boolForAttribute(attribute).value_or(false); }

SPTRect SPTElement::readFrame() {
    const auto r = uiElement_->rectForAttribute(kAttrFrame);
    return r ? toRect(*r) : SPTRect{};
}

SPTPoint SPTElement::readCenterPoint() {
    const auto p = uiElement_->pointForAttribute(kAttrCenterPoint);
    return p ? SPTPoint{static_cast<float>(p->x), static_cast<float>(p->y)} : SPTPoint{};
}

SPTRange SPTElement::readRowRange() {
    const auto r = uiElement_->rangeForAttribute(kAttrRowRange);
    if (!r || r->location < 0 || r->length < 0 || r->location > 0x7FFFFFFF || r->length > 0x7FFFFFFF) return SPTRange{};
    return SPTRange{static_cast<uint32_t>(r->location), static_cast<uint32_t>(r->length)};
}

}  // namespace spokeltouch
