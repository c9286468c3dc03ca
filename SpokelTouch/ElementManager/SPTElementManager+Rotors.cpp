// Rotor turning, the visual rotor and the setting rotors (language, typing mode, hints,
// exploration mode, navigation direction, tracking detail, zoom); the direct-touch cache.

#include <array>
#include <map>
#include <mutex>

#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/bundle/Bundle.h>
#include <kestros/dispatch/Queue.h>
#include <kestros/root/Root.h>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/ElementManager/SPTWebsiteOrigin.h"
#include "SpokelTouch/Input/SPTCommandHelper.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Output/SPTConfiguration.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

// Stored in customRotorItemIndex_ to mean that no custom action is chosen yet. It is the largest
// int32_t, so it cannot collide with a real list index.
constexpr int32_t kIndexNotFound = 0x7FFFFFFF;
constexpr double kVisualRotorFadeDelay = 1.5;
constexpr const char* kDirectTouchModeKey = "DirectTouchMode";
constexpr const char* kSettingsBundlePath = "/System/Library/PreferenceBundles/AccessibilitySettings.bundle";
constexpr const char* kRegionNamesTable = "RegionNamesNonLocalized";

// The platform's language list: display names by language code.
const std::map<std::string, std::string, std::less<>>& platformLanguageNames() {
    // The map is built on the first call and shared afterwards, and the language makes that first
    // build thread-safe. std::less<> lets find() take a string_view without building a std::string
    // for the lookup.
    static const std::map<std::string, std::string, std::less<>> names = {
        {"ar", "Arabic"},
        {"da", "Danish"},
        {"da-DK", "Danish (Denmark)"},
        {"de", "German"},
        {"de-DE", "German (Germany)"},
        {"en", "English"},
        {"en-AU", "English (Australia)"},
        {"en-GB", "English (United Kingdom)"},
        {"en-IE", "English (Ireland)"},
        {"en-US", "English (United States)"},
        {"en-ZA", "English (South Africa)"},
        {"es", "Spanish"},
        {"es-ES", "Spanish (Spain)"},
        {"es-MX", "Spanish (Mexico)"},
        {"fi", "Finnish"},
        {"fr", "French"},
        {"fr-CA", "French (Canada)"},
        {"fr-FR", "French (France)"},
        {"it", "Italian"},
        {"ja", "Japanese"},
        {"nb", "Norwegian Bokmal"},
        {"nl", "Dutch"},
        {"pt", "Portuguese"},
        {"pt-BR", "Portuguese (Brazil)"},
        {"sv", "Swedish"},
        {"zh-CN", "Chinese (China mainland)"},
    };
    return names;
}

// Matches the whole code exactly: "de-DE" is found, but "de-AT" gives nullopt even though "de" is
// listed. Falling back to the base language is left to languageNameForCode.
std::optional<std::string> platformLanguageName(std::string_view code) {
    const auto& names = platformLanguageNames();
    auto it = names.find(code);
    if (it == names.end()) return std::nullopt;
    return it->second;
}

// The settings bundle's region names; the bundle is opened once per device root and kept.
std::string regionNameForCode(const std::string& code) {
    // Guards the map below, which outlives the call and may be reached from more than one thread.
    static std::mutex lock;
    static std::map<std::filesystem::path, kestros::bundle::BundlePtr> bundles;
    // The path is worked out on every call because it serves as the cache key: if the device root
    // changes, a new entry is opened instead of the old root's bundle being used.
    const std::filesystem::path path = kestros::root::path(kSettingsBundlePath);
    kestros::bundle::BundlePtr bundle;
    {
        // The lock covers finding or opening the bundle. The shared pointer is copied out, so the
        // string lookup below runs without holding it.
        std::lock_guard guard(lock);
        auto it = bundles.find(path);
        if (it != bundles.end()) {
            // A failed open is not recorded, so the next call tries again.
            bundle = it->second;
        } else if (auto opened = kestros::bundle::Bundle::open(path); opened.ok()) {
            bundle = opened.value();
            bundles.emplace(path, bundle);
        }
    }
    // Without the bundle the caller gets the bare code, so there is still something to speak.
    if (!bundle) return code;
    return bundle->localizedString(code, {}, kRegionNamesTable);
}

// An item without the "Default" key, or with a value that is not a boolean, counts as an ordinary
// language.
bool isDefaultLanguageItem(const Value& item) { return item.getBool("Default").value_or(false); }

// Looks a key up in the language chosen on the language rotor. Without a workspace or a choice the
// locale is nullopt, and the result may be empty, so callers have to handle a missing text.
std::optional<std::string> localizedForSelectedLanguage(const char* key) {
    auto workspace = SPTWorkspace::sharedWorkspace();
    return SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, key, std::nullopt,
                                       workspace ? workspace->selectedLanguage() : std::nullopt);
}

}  // namespace

// ---- rotor turning --------------------------------------------------------------------------------

void SPTElementManager::handleSearchRotorLeft(const EventPtr& event) { handleSearchRotorDirection(kSPTDirectionPrevious, event); }

void SPTElementManager::handleSearchRotorRight(const EventPtr& event) { handleSearchRotorDirection(kSPTDirectionNext, event); }

// The event-driven form announces the new type. forceRotorOffGesturedTextInputIfNeeded calls the
// three-argument form so that it can turn silently.
void SPTElementManager::handleSearchRotorDirection(int32_t direction, const EventPtr& event) {
    handleSearchRotorDirection(direction, event, true);
}

void SPTElementManager::handleSearchRotorDirection(int32_t direction, const EventPtr& event, bool notifyUser) {
    // Without a rotor the whole turn is dropped, including the unmuting below.
    if (!elementRotor_) return;
    auto workspace = SPTWorkspace::sharedWorkspace();
    // Turning the rotor with a finger is a sign the wearer wants to hear it.
    if (workspace && workspace->spokelMuted() && event && event->isTouchEvent()) workspace->setSpokelMuted(false);
    // Without a workspace the last seen value stands in, so the comparison below finds no change
    // of orientation.
    const int32_t orientation = workspace ? workspace->applicationOrientation() : lastSeenApplicationOrientation_;
    // The rotor is brought up to date before it moves, so the step is taken in the list that fits
    // the current element and orientation. Traits are read again first, ahead of the rotor update.
    // updateRotorForCurrentElement records the new orientation, so the next turn does not repeat
    // this work for the same change.
    if (shouldUpdateRotorForElement_ || lastSeenApplicationOrientation_ != orientation) {
        if (currentElement_) currentElement_->updateTraits();
        updateRotorForCurrentElement();
        shouldUpdateRotorForElement_ = false;
    }
    bool didWrap = false;
    // A direction that is neither next nor previous leaves the type where it is, but the steps
    // below still run and can announce it.
    if (direction == kSPTDirectionNext) elementRotor_->increment(&didWrap);
    else if (direction == kSPTDirectionPrevious) elementRotor_->decrement(&didWrap);
    // With fingers down, the pending fade is stopped so it cannot hide the rotor in mid-turn;
    // showVisualRotor starts it again. A null event or one without fingers goes to the other
    // branch and hides what was on screen.
    if (event && event->fingerCount() != 0) {
        visualRotorFadeTimer_->cancel();
    } else {
        hideVisualRotor();
    }
    const int32_t type = elementRotor_->currentRotorType();
    // Arriving at custom actions starts with none chosen, so an index left from an earlier visit
    // is not used again.
    if (type == kSPTRotorTypeCustomActions) customRotorItemIndex_ = kIndexNotFound;
    // Assigned on every turn, so moving on to another type also ends text selection mode.
    inTextSelectionRotorMode_ = type == kSPTRotorTypeTextSelection;
    // A silent turn has already changed the type and the mode flags by this point; it skips just
    // the picture, the speech and the restart of the fade timer.
    if (notifyUser) {
        showVisualRotor(elementRotor_, direction == kSPTDirectionNext);
        elementRotor_->speakRotorType();
        outputRotorTypeCount();
    }
}

// While command help is on, or without a rotor, nothing is drawn and the displayed flag stays as
// it was. The fade timer is restarted in either case.
void SPTElementManager::showVisualRotor(const std::shared_ptr<SPTRotor>& rotor, bool increment) {
    if (rotor && !SPTCommandHelper::commandHelper().helpEnabled()) {
        visualRotorDisplayed_ = true;
        if (auto* display = SPTDisplayManager::displayManager()) {
            display->updateVisualRotor(Value::dictionary({
                {"increment", Value(increment)},
                {"count", Value(int64_t{rotor->rotorCount()})},
                {"title", Value(rotor->currentVisualRotorString().value_or(std::string()))},
                {"show", Value(true)},
            }));
        }
    }
    // Cancelling first means the delay counts from the latest turn. With turns at 0 s and 1.0 s,
    // the timer fires at 2.5 s, not at 1.5 s.
    visualRotorFadeTimer_->cancel();
    visualRotorFadeTimer_->dispatchAfterDelay(kVisualRotorFadeDelay);
}

// The fade timer's method. A firing while two fingers are still on the glass leaves the rotor up
// (the wearer is still turning); the next turn re-arms the fade.
void SPTElementManager::hideVisualRotorAfterFade() {
    if (!visualRotorDisplayed_ || visualRotorFadeTimer_->isCancelled()) return;
    if (fingerCountForRotor() == 2) {
        hideVisualRotor();
        return;
    }
    if (auto* display = SPTDisplayManager::displayManager())
        display->updateVisualRotor(Value::dictionary({{"show", Value(false)}}));
    // Cleared so that a further firing returns at the first test until showVisualRotor draws the
    // rotor again.
    visualRotorDisplayed_ = false;
}

// A source installed by tests wins over the real one. Otherwise the count comes from the
// workspace's event factory, and a missing workspace or factory counts as no fingers.
int32_t SPTElementManager::fingerCountForRotor() const {
    if (fingerCountSourceForTests_) return fingerCountSourceForTests_();
    auto workspace = SPTWorkspace::sharedWorkspace();
    auto factory = workspace ? workspace->eventFactory() : nullptr;
    return factory ? factory->fingerCount() : 0;
}

// Steps backwards until the rotor rests on a type that is not a text input mode. True means it
// moved and came to rest on such a type. False means there is no rotor, it was not on a text input
// mode, or it came round to its starting type. For a list of Character and two input modes,
// starting on the last mode, two steps reach Character and the result is true.
bool SPTElementManager::forceRotorOffGesturedTextInputIfNeeded(bool announce) {
    if (!elementRotor_) return false;
    const int32_t start = elementRotor_->currentRotorType();
    bool stepped = false;
    // Bounded by the list: a full turn back to the start means every type is a text input mode.
    const int32_t limit = elementRotor_->rotorCount() + 1;
    for (int32_t step = 0; step < limit && SPTRotorTypeIsTextInputMode(elementRotor_->currentRotorType()); ++step) {
        // The null event takes the branch without fingers and cannot unmute speech. With announce
        // set, each type passed on the way is announced, not just the last.
        handleSearchRotorDirection(kSPTDirectionPrevious, nullptr, announce);
        stepped = true;
        if (elementRotor_->currentRotorType() == start) return false;
    }
    return stepped;
}

// Fits the rotor to the current element, or to the touch container when there is none. The second
// argument is true when the last element change was marked 1, which handleSearchRotorMovement does
// after a vertical flick. shouldUpdateRotorForElement_ is left alone here;
// handleSearchRotorDirection clears it itself.
void SPTElementManager::updateRotorForCurrentElement() {
    const SPTElementPtr element = currentElement_ ? currentElement_ : touchContainer_;
    if (elementRotor_) elementRotor_->updateRotorForElement(element, lastElementChangeAction_ == 1);
    // The element kept for custom rotors belonged to the previous state, so it is dropped along
    // with it, even when there is no rotor.
    cachedCustomRotorElement_.reset();
    if (auto workspace = SPTWorkspace::sharedWorkspace())
        lastSeenApplicationOrientation_ = workspace->applicationOrientation();
}

// Speaks the current type without turning. The update comes first so that the type spoken is one
// that fits the current element.
void SPTElementManager::handleSearchRotorEcho(const EventPtr&) {
    updateRotorForCurrentElement();
    if (elementRotor_) elementRotor_->speakRotorType();
}

// ---- the language rotor ---------------------------------------------------------------------------

void SPTElementManager::handleRotorLanguageMovement(int32_t direction, const EventPtr&) {
    // Picks the neighbouring language from the list, makes it the workspace's choice, stores it
    // for the website when on a web page, and then speaks its name.
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (!workspace) return;
    const std::optional<std::string> selected = workspace->selectedLanguage();
    std::vector<Value> items = workspace->languageRotorItems();
    // The default dialect is preferred, with the system's spoken language when none is set.
    const std::string defaultLanguage = workspace->defaultDialect().value_or(workspace->systemSpokenLanguage());

    std::optional<std::string> elementLanguage;
    // Stays empty without a current element or when the element names no language. The website
    // step below relies on this: a filled elementLanguage implies that currentElement_ is not
    // null.
    if (currentElement_) {
        if (auto own = currentElement_->language(); own && !own->empty()) elementLanguage = SPTCanonicalLanguage(*own);
    }
    // With no configured list, one is made from the default and, if different, the element's
    // language. With default en-US on a fr-FR page, flicks switch between the two; on an en-US
    // page there is one item and each flick lands on it.
    if (items.empty()) {
        items.push_back(Value::dictionary({{kSPTRotorItemKey, Value(defaultLanguage)}, {"Default", Value(true)}}));
        if (elementLanguage && *elementLanguage != defaultLanguage)
            items.push_back(Value::dictionary({{kSPTRotorItemKey, Value(*elementLanguage)}, {"Default", Value(false)}}));
    }

    const int32_t count = static_cast<int32_t>(items.size());
    int32_t index = 0;
    // Both sides are compared in canonical form, so different spellings of one code can match.
    // With no choice, or one that is not in the list, the walk starts from index 0.
    if (selected) {
        for (int32_t i = 0; i < count; ++i) {
            const auto code = items[static_cast<size_t>(i)].getString(kSPTRotorItemKey);
            if (code && SPTCanonicalLanguage(*code) == selected) {
                index = i;
                break;
            }
        }
    }
    // The list wraps at both ends. With three items, previous from 0 gives -1 and so 2, and next
    // from 2 gives 3 and so 0. With one item the index returns to 0.
    index += direction == kSPTDirectionPrevious ? -1 : 1;
    if (index < 0) index = count - 1;
    if (index >= count) index = 0;

    // A reference into items, so the list must not be changed from here on.
    const Value& item = items[static_cast<size_t>(index)];
    const std::optional<std::string> code = item.getString(kSPTRotorItemKey);
    // An item without a language (the default's, or one that names none) clears the choice.
    if (isDefaultLanguageItem(item) || !code) {
        workspace->setSelectedLanguage(std::nullopt);
    } else {
        // A code that cannot be put into canonical form is used as it stands.
        workspace->setSelectedLanguage(SPTCanonicalLanguage(*code).value_or(*code));
    }

    // The wearer's choice on a web page holds for the website from now on.
    if (elementLanguage && currentElement_->doesHaveTraits(ax::kAXTraitWebContent)) {
        if (auto url = currentElement_->webAreaURL()) {
            if (auto origin = SPTWebsiteOriginOfURL(*url)) {
                // The mapping is rebuilt without this website's old entry, so a website holds at
                // most one entry and the others keep theirs.
                std::vector<kestros::plist::Entry> entries;
                const Value overrides = workspace->websiteLanguageMappingOverrides();
                for (const auto& entry : overrides.entries())
                    if (entry.first != *origin) entries.push_back(entry);
                // Choosing the page's own language adds nothing back, which removes the override.
                // On a fr-FR page, choosing en-GB stores en-GB for the website, and choosing fr-FR
                // later deletes that entry.
                if (code && *code != *elementLanguage) entries.emplace_back(*origin, Value(*code));
                const Value mapping = Value::dictionary(std::move(entries));
                // The workspace copy takes effect for the running process, and the preference
                // written next keeps the same mapping in the configuration.
                workspace->setWebsiteLanguageMappingOverrides(mapping);
                SPTConfiguration::rootConfiguration().setPreference(mapping,
                                                                    std::string(kSPTWebsiteLanguageMappingOverrideKey));
            } else {
                SR_LOG(ax::kSRLogElements, 2, "Language override not kept: the page address has no host");
            }
        }
    }

    // Stays empty for an item with neither the default mark nor a code; then nothing is spoken,
    // though the speech rate is still reset.
    std::string text;
    if (isDefaultLanguageItem(item)) {
        // If the format text cannot be found, "%@" leaves the plain language name.
        const std::string format = SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, "default.language.format",
                                                               std::nullopt, std::nullopt)
                                       .value_or("%@");
        text = SPTFillFormat(format, {languageNameForCode(defaultLanguage)});
    } else if (code) {
        text = languageNameForCode(*code);
    }
    auto& output = SPTOutputManager::outputManager();
    if (!text.empty()) output.speakSimpleString(text);
    output.resetSpeechRate();
}

// Tries the full code, then the part before the hyphen, then the settings bundle. "de-AT" is not
// listed, so "de" gives "German". "en-ZA" is listed but deliberately goes on to the region names.
// A code whose base is unknown too ends up there as well.
std::string SPTElementManager::languageNameForCode(const std::string& code) {
    std::optional<std::string> name = platformLanguageName(code);
    if ((!name || *name == code) && code.find('-') != std::string::npos) {
        const std::string base = code.substr(0, code.find('-'));
        if (auto baseName = platformLanguageName(base); baseName != base) name = baseName;
    }
    // These two read better with the region's own name than with the language list's.
    if (name && *name != code && code != "en-ZA" && code != "en-IE") return *name;
    return regionNameForCode(code);
}

// ---- typing mode, hints, exploration --------------------------------------------------------------

void SPTElementManager::handleRotorTypingModeMovement(int32_t direction, const EventPtr&) {
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (!workspace) return;
    int32_t mode = workspace->typingMode();
    // A stored value outside 0 to 2 would index past the tables below, so it counts as 0.
    if (mode < 0 || mode > 2) mode = 0;
    // The current mode is the index and the entry is the mode to go to. Next runs 0, 1, 2, 0 and
    // previous runs 0, 2, 1, 0.
    const std::array<int32_t, 3> next = {1, 2, 0};
    const std::array<int32_t, 3> previous = {2, 0, 1};
    workspace->setTypingMode(direction == kSPTDirectionNext ? next[static_cast<size_t>(mode)]
                                                           : previous[static_cast<size_t>(mode)]);
    static constexpr const char* kNames[] = {"TypingModeStandard", "TypingModeTouchTyping", "TypingModeTouchDirectTouch"};
    // The mode is read back from the workspace, so the name spoken is that of the mode now in
    // force. The names are ordered by mode number.
    const int32_t now = workspace->typingMode();
    if (now < 0 || now > 2) return;
    if (auto text = localizedForSelectedLanguage(kNames[now]))
        SPTOutputManager::outputManager().speakSimpleString(*text);
}

// The unused direction means that a flick either way flips the setting. The text is picked from
// the old state: if hints were on, "hints.disabled" is spoken.
void SPTElementManager::handleHintsSettingMode(const EventPtr&, int32_t) {
    auto& settings = ax::AXSettings::shared();
    const bool wereOn = settings.speakHintsEnabled();
    settings.setSpeakHintsEnabled(!wereOn);
    speakSettingKey(wereOn ? "hints.disabled" : "hints.enabled");
}

// Flips the mode whichever way the flick went, speaks the new state and writes it to the
// preferences.
void SPTElementManager::handleDirectTouchExplorationMode(const EventPtr&, int32_t) {
    const bool on = !inDirectTouchMode_.load();
    inDirectTouchMode_ = on;
    speakSettingKey(on ? "element.nonweb.on.text" : "element.nonweb.off.text");
    SPTConfiguration::rootConfiguration().setPreference(Value(on), std::string(kDirectTouchModeKey));
}

void SPTElementManager::speakSettingKey(const char* key) {
    auto workspace = SPTWorkspace::sharedWorkspace();
    // The selected language is used twice: to find the text, and as the language handed to the
    // output, so that words and voice agree.
    const std::optional<std::string> language = workspace ? workspace->selectedLanguage() : std::nullopt;
    SPTOutputString(localizedForSelectedLanguage(key), 0, language);
}

// ---- navigation direction -------------------------------------------------------------------------

int32_t SPTElementManager::newNavigationDirectionModeForRotorDirection(int32_t direction) {
    const bool next = direction == kSPTDirectionNext;
    // Three modes in a ring: next runs 0, 1, 2, 0 and previous runs 0, 2, 1, 0. The numbers are
    // also the indexes into kKeys in outputNavigationDirectionMode.
    switch (ax::AXSettings::shared().navigationDirectionMode()) {
        case 0: return next ? 1 : 2;
        case 1: return next ? 2 : 0;
        case 2: return next ? 0 : 1;
        default: return direction;
    }
}

// The setting is written before the fetcher and the shell are told to update, so that if they
// consult it they find the new mode.
void SPTElementManager::handleNavigationDirectionChangeWithDirection(int32_t direction) {
    const int32_t mode = newNavigationDirectionModeForRotorDirection(direction);
    ax::AXSettings::shared().setNavigationDirectionMode(mode);
    if (fetchManager_) fetchManager_->forceUpdate();
    outputNavigationDirectionMode(mode);
    if (auto shell = SPTElement::systemAppApplication()) shell->updateRTL();
}

void SPTElementManager::outputNavigationDirectionMode(int32_t mode) {
    static constexpr const char* kKeys[] = {"navigation.direction.mode.application", "navigation.direction.mode.RTL",
                                            "navigation.direction.mode.LTR"};
    // A mode outside the table is passed over in silence instead of reading beyond kKeys.
    if (mode < 0 || mode > 2) return;
    SPTOutputRequest::sendRequestWithString(localizedForSelectedLanguage(kKeys[mode]));
}

// ---- tracking detail and zoom ---------------------------------------------------------------------

void SPTElementManager::handleTrackingDetailMovement(bool up, const EventPtr&) {
    SPTElementPtr element = currentElement_;
    // An element that has gone from its application is treated like a missing one, and the touch
    // container takes its place. handleZoomMovement chooses its element in the same way.
    if (!element || !element->isValidForApplication(element->application())) element = touchContainer_;
    if (!element) return;
    if (up) element->increaseTrackingDetail();
    else element->decreaseTrackingDetail();
}

// The kind is 3 for zooming in and 4 for zooming out; the rotor sends 4 for a flick up and 3 for a
// flick down. Another value zooms nothing, though the cursor is still redrawn.
void SPTElementManager::handleZoomMovement(int32_t kind, const EventPtr& event) {
    SPTElementPtr element = currentElement_;
    if (!element || !element->isValidForApplication(element->application())) element = touchContainer_;
    if (!element) return;
    SPTPoint point{};
    // Maps and web content zoom about their centre. Other elements zoom where the finger touched,
    // or at the zero point when there is no event or it carries no touch point.
    if (element->mapFeatureType() != 0 || element->doesHaveTraits(ax::kAXTraitWebContent)) {
        point = element->centerPoint();
    } else if (event) {
        point = event->valueForIndex<SPTPoint>(kSPTEventInfoKeyTouchPoint).value_or(SPTPoint{});
    }
    if (kind == 4) element->zoomOutAtLocation(point);
    else if (kind == 3) element->zoomInAtLocation(point);
    // Zooming can move or resize what is on screen, so the cursor frame is set again afterwards.
    if (auto* display = SPTDisplayManager::displayManager()) display->setCursorFrameForElement(element);
}

// ---- direct touch ---------------------------------------------------------------------------------

void SPTElementManager::resetDirectInteractionCache() {
    // The manager's own state is cleared at once, while the delegate hears of the empty list later
    // on the main queue.
    shouldTurnTrackingIntoDirectTouch_ = false;
    directInteractionElements_.clear();
    // The queued block holds a weak reference, so it does not keep the manager alive, and it does
    // nothing if the manager is gone by then. The delegate is also looked up when the block runs,
    // not now.
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    kestros::dispatch::Queue::main()->async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->updateDelegate()) delegate->directInteractionElementsUpdated({});
    });
}

// ---- searches by rotor type on behalf of others ---------------------------------------------------

// The search answers later, through the fetcher; the call itself has nothing to report. Callers
// are on any thread, the search marks and the current element are the manager thread's.
bool SPTElementManager::moveToElementMatchingRotorType(int32_t rotorType, int32_t direction) {
    // Both arguments are captured by value because the block runs after this call may have
    // returned.
    queueOnThread([rotorType, direction](SPTElementManager& self) { self.handleElementSearch(nullptr, rotorType, direction); });
    return true;
}

}  // namespace spokeltouch
