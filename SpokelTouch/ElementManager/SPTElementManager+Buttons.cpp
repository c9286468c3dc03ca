// Buttons, volume, quick navigation, keyboard commands, braille and system-control gestures, the
// state reset, and the plain accessors of the manager's state. There is no hardware keyboard
// manager and no shell application on this device: what would go to them has no effect, and what
// they would answer is false.

#include <cmath>
#include <memory>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTKeyInfo.h"
#include "SpokelTouch/Output/SPTBrailleManager.h"
#include "SpokelTouch/Output/SPTConfiguration.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
using kestros::plist::Value;

namespace {

// Turns button presses, system gestures and keyboard commands into calls on the shared workspace,
// the output manager and the braille manager, and opens the manager's own state to other threads.
// A handler takes its details from the event and looks up the workspace afresh, doing without it
// when there is none; results meant for the wearer are spoken in the chosen language. The methods
// whose names end in OnThread use the fields directly, while most accessors at the end go through
// onManagerThread or writeOnManagerThread. Several times stamped here are compared later to decide
// whether speech stays silent.
constexpr const char* kScreenChangeSound = "Sounds/ScreenChange.aiff";
// Used when the event is missing or carries no step of its own. It equals the grid that
// handleVolumeChange rounds to, so a default step from one multiple of five percent lands on the
// next.
constexpr double kDefaultVolumeStep = 0.05;
// A play/pause wake and an outside unlock this close together are one event.
constexpr double kPlayPauseUnlockWindow = 0.25;
// Speech stays quiet this long after a press on a media-session element (its media starts).
constexpr double kMediaSessionSilence = 3.5;

std::optional<std::string> selectedLanguage() {
    // Without a workspace there is no language. The volume text then falls back to English, while
    // the other callers hand the empty value on.
    auto workspace = SPTWorkspace::sharedWorkspace();
    return workspace ? workspace->selectedLanguage() : std::nullopt;
}

std::optional<std::string> localized(const char* key) {
    // The nullopt means that no fallback text is given, so the result can be empty. A caller that
    // needs a plain string has to supply one, as the single-letter quick navigation text does with
    // value_or.
    return SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, key, std::nullopt, selectedLanguage());
}

// The keyboard commands: command name, HID usage, characters, modifier mask (1 command, 8 shift).
struct KeyboardCommandRow {
    const char* command;
    uint16_t usage;
    const char* characters;
    uint32_t modifiers;
};
// Rows may share usage and characters and differ in the mask alone: tab and shift-tab are both 43,
// undo and redo both 29 with "z". Masks add up, so redo's 9 is 8 for shift plus 1 for command.
// keyboardKeyCommandForCommand turns the table into a dictionary keyed by command name, so a new
// command needs a row here with a name of its own.
constexpr KeyboardCommandRow kKeyboardCommands[] = {
    {SPTEventCommandRightArrow, 79, "", 0}, {SPTEventCommandLeftArrow, 80, "", 0},
    {SPTEventCommandDownArrow, 81, "", 0},  {SPTEventCommandUpArrow, 82, "", 0},
    {SPTEventCommandDelete, 42, "\x7F", 0}, {SPTEventCommandReturn, 40, "\n", 0},
    {SPTEventCommandTab, 43, "\t", 0},      {SPTEventCommandShiftTab, 43, "\t", 8},
    {SPTEventCommandCut, 27, "x", 1},       {SPTEventCommandCopy, 6, "c", 1},
    {SPTEventCommandPaste, 25, "v", 1},     {SPTEventCommandSelectAll, 4, "a", 1},
    {SPTEventCommandUndo, 29, "z", 1},      {SPTEventCommandRedo, 29, "z", 9},
};

using FingerPoints = std::map<int64_t, SPTPoint>;

}  // namespace

// ---- volume ---------------------------------------------------------------------------------------

void SPTElementManager::handleIncreaseVolume(const EventPtr& event) {
    // The event gives the size of the step and the handler gives the direction: the value goes on
    // as it is here and negated in handleDecreaseVolume.
    const auto step = event ? event->valueForIndex<double>(kSPTEventInfoKeyVolumeChange) : std::nullopt;
    handleVolumeChange(static_cast<float>(step.value_or(kDefaultVolumeStep)));
}

void SPTElementManager::handleDecreaseVolume(const EventPtr& event) {
    const auto step = event ? event->valueForIndex<double>(kSPTEventInfoKeyVolumeChange) : std::nullopt;
    handleVolumeChange(-static_cast<float>(step.value_or(kDefaultVolumeStep)));
}

// Adds the step to the output manager's present volume, snaps the sum to the grid, clamps it,
// stores it and then speaks the stored value, so the wearer hears the percentage really set and
// not the one asked for. From 0.48, a step of 0.05 gives n = 53, q = 10 and r = 3, so q becomes 11
// and the volume 0.55. A step of -0.05 gives n = 43, q = 8 and r = 3, so the volume becomes 0.45.
void SPTElementManager::handleVolumeChange(float delta) {
    auto& output = SPTOutputManager::outputManager();
    // Whole percent, rounded to a multiple of five (a remainder above 2.5 rounds up). Summed in
    // double with a hair of slack: in float, 0.48 + 0.05 is 52.99... percent and truncates to 52.
    const int32_t n = static_cast<int32_t>(std::floor((double(output.volume()) + double(delta)) * 100.0 + 1e-4));
    // The remainder is a whole number, so the test below holds for 3 and 4. A sum below zero needs
    // no case of its own: C++ division truncates towards zero, so n = -4 leaves q = 0 and r = -4,
    // nothing is rounded up, and the lower clamp decides.
    int32_t q = n / 5;
    const int32_t r = n - 5 * q;
    if (r > 2.5) ++q;
    float v = static_cast<float>(5 * q) / 100.0f;
    // The lowest volume is one percent and not silence: 0.05 less 0.05 rounds to 0 and is stored
    // as 0.01. The next step up returns to the grid, since 0.01 + 0.05 is 6 percent and rounds to
    // 0.05.
    if (v > 1.0f) v = 1.0f;
    if (v < 0.01f) v = 0.01f;
    output.setVolume(v);
    auto request = SPTOutputRequest::createRequest();
    // In the wearer's language, English when none is chosen.
    const std::optional<std::string> language = selectedLanguage();
    request->addString(SPTPercentString(v, language && !language->empty() ? *language : std::string("en")));
    sendRequest(request);
}

void SPTElementManager::handlePerformVolumeUpButtonPress(const EventPtr&) {
    // The press is handed to the workspace and the event is not read. Unlike handleVolumeChange,
    // this path neither computes a volume nor speaks one.
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->performVolumeUpButtonPress();
}

void SPTElementManager::handlePerformVolumeDownButtonPress(const EventPtr&) {
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->performVolumeDownButtonPress();
}

void SPTElementManager::handlePerformEjectButtonPress(const EventPtr&) {
    if (auto workspace = SPTWorkspace::sharedWorkspace()) workspace->performEjectButtonPress();
}

// ---- orientation and system controls --------------------------------------------------------------

void SPTElementManager::handleRotateOrientation(const EventPtr& event) {
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (!workspace || !event) return;
    // The argument is true for the rotate-right command and false for whatever other command
    // arrives, so the caller must route just the two rotation commands here.
    workspace->rotateDeviceOrientation(event->command() == SPTEventCommandRotateOrientationRight);
}

void SPTElementManager::setLastSeenDeviceOrientation(int32_t orientation) {
    // The value lands in lastSeenApplicationOrientation_, whose name differs from the setter's. It
    // is captured by copy, so the write does not depend on the caller's variable.
    writeOnManagerThread([this, orientation] { lastSeenApplicationOrientation_ = orientation; });
}

// Chooses by command name, and a command that fits no branch is ignored. Left and right share one
// action, because revealSideAppIfApplicable is not told the side.
void SPTElementManager::handleSystemControlActivation(const EventPtr& event) {
    if (!event) return;
    const std::string& command = event->command();
    if (command == SPTEventCommandSystemControlTop || command == SPTEventCommandSystemControlBottom) {
        // The shell's notification list and control centre: there is no shell application here.
        if (auto shell = SPTElement::leapDeckApplication()) {
            if (command == SPTEventCommandSystemControlTop) shell->showPostrel(true);
            else shell->showControlCenter(true);
        }
    } else if (command == SPTEventCommandSystemControlTwoTop) {
        handleSpeakScreen(event);
    } else if (command == SPTEventCommandSystemControlLeft || command == SPTEventCommandSystemControlRight) {
        revealSideAppIfApplicable();
    }
}

// The side passed in has no influence: the parameter is unnamed and canRevealSideApp alone
// decides.
bool SPTElementManager::shouldAllowRevealingSideAppFromLeft(bool) const { return canRevealSideApp(); }

// ---- play/pause, home, state reset ----------------------------------------------------------------

void SPTElementManager::handlePlayPauseButtonPressOnThread() {
    record({SPTElementManagerRecord::Kind::PlayPause, {}, 0, {}, {}});
    shouldSpeakNextLayoutChange_ = false;
    // While the suppression already holds, the wake time is left alone, because it is one half of
    // the pair being compared. With a wake at 100.0 and an unlock at 100.1, a second press at
    // 102.0 that replaced the wake time would put the two 1.9 seconds apart and end the silence.
    if (!shouldSuppressSpeechForPlayPause()) lastScreenWakeViaPlayPause_ = kestros::time::absoluteTime();
}

// Compares stored times with each other and not with the present, so the silence does not run out
// by itself: it lasts until an event is stamped at or after the wake, or one of the two times is
// set anew. Wake 100.0, unlock 100.1 and last event 95.0 give true, as 0.1 is under 0.25; an event
// at 101.0 makes it false. The absolute difference lets wake and unlock come in either order.
// handleAnnouncement asks this too and drops its text while it is true.
bool SPTElementManager::shouldSuppressSpeechForPlayPause() const {
    // Woken by play/pause and unlocked from outside at the same moment, with no gesture since.
    return lastScreenWakeViaPlayPause_ > lastEventOccurredTime_.load() &&
           std::fabs(lastScreenWakeViaPlayPause_ - lastExternalUnlockTime_) < kPlayPauseUnlockWindow;
}

// Takes the wearer to the system application directly: a sound, the spoken press if it is news,
// then the new application list and the echo of the element found there.
void SPTElementManager::handleHomeButtonPressOnThread() {
    record({SPTElementManagerRecord::Kind::HomeButton, {}, 0, {}, {}});
    lastItemSelectionFromTouch_ = kSPTTimeNever;
    const double now = kestros::time::absoluteTime();
    lastHomeButtonPressTime_ = now;
    SPTOutputManager::outputManager().playSoundFast(kScreenChangeSound);

    const std::vector<SPTElementPtr> applications = currentApplications();
    // Must be worked out before setCurrentApplications replaces the list below; afterwards it
    // would describe the destination and not where the wearer was. A second current application
    // beside the Leapdeck makes it false, and the press is then spoken.
    const bool alreadyHome = applications.size() == 1 && applications.front() && applications.front()->isLeapdeck();
    if (!alreadyHome) {
        const auto language = selectedLanguage();
        SPTOutputString(localized("home.button.pressed"), kSPTOutputStringCannotBeInterrupted, language);
    }

    const SPTElementPtr system = SPTElement::systemAppApplication();
    setCurrentApplications(system ? std::vector<SPTElementPtr>{system} : std::vector<SPTElementPtr>{});
    // The target falls back in steps: the cached icon for the first element, then that element
    // itself, then null when there is no system application or it has no element.
    // echoDifferentElement is called in each of these cases.
    const SPTElementPtr first = system ? system->firstElementInApplication() : nullptr;
    const SPTElementPtr icon = first ? cachedLeapdeckIcon(first) : nullptr;
    echoDifferentElement(icon ? icon : first, nullptr);
}

void SPTElementManager::handleStateResetOnThread() {
    record({SPTElementManagerRecord::Kind::StateReset, {}, 0, {}, {}});
    // Reports a completed step to the test observer, if one is set. The names and their order are
    // what a test sees, so renaming or moving a step changes its result.
    const auto done = [this](const char* step) {
        if (stateResetStepObserverForTests_) stateResetStepObserverForTests_(step);
    };
    resetElementLabel();
    done("label");
    stopReadAll();
    done("reading all");
    endTextSearchMode();
    done("text search");
    // Closing depends on the chooser being visible, but the step is reported either way, so the
    // observer gets the same five names from each reset.
    if (itemChooserVisible_) closeItemChooser();
    done("item chooser");
    flowFromElements_.clear();
    done("flow from");
}

bool SPTElementManager::shouldAllowSpeaking() const {
    // Read through onManagerThread, so other threads can ask. The clock is read after that wait,
    // and the boundary itself counts as allowed: a press at 10.0 blocks speech at 13.4 and permits
    // it at 13.5.
    const double pressed = onManagerThread([this] { return lastPressOnMediaSessionElement_; });
    return kestros::time::absoluteTime() - pressed >= kMediaSessionSilence;
}

void SPTElementManager::setCurrentElement(const SPTElementPtr& element) {
    // In unit testing mode the change is made before the call returns, and setting the same
    // pointer again does nothing. Otherwise it is queued, so a caller that reads the current
    // element straight afterwards can still get the old one.
    if (inUnitTestingMode()) {
        if (currentElement_ == element) return;
        storeCurrentElement(element);
        updateMostRecentElementCommunity();
        return;
    }
    // The closure keeps its own copy of the pointer, since the caller's reference may be gone by
    // the time the queue reaches it.
    queueOnThread([element](SPTElementManager& self) { self.setCurrentElementOnThread(element); });
}

// Moves to the first element of whichever application lies under the centre of the screen. The
// system application merely supplies that point and need not be the one found. If a link in the
// chain is missing, the current element stays.
void SPTElementManager::handleReadContentLite(const EventPtr&) {
    const SPTElementPtr system = SPTElement::systemAppApplication();
    if (!system) return;
    const SPTElementPtr application = SPTElement::initApplicationWithPosition(system->centerPointOfScreen());
    const SPTElementPtr first = application ? application->firstElementInApplication() : nullptr;
    if (first) setCurrentElementOnThread(first);
}

// ---- quick navigation and keys --------------------------------------------------------------------

void SPTElementManager::handleToggleSpokelModifierKeyLock(const EventPtr&) {
    // The keyboard manager would toggle its lock; with none, the lock is never on.
    const bool locked = SPTKeyboardManagerAbsent::modifierKeyLockEnabled();
    SPTOutputString(localized(locked ? "modifier.keys.locked" : "modifier.keys.unlocked"), 0, selectedLanguage());
}

void SPTElementManager::handleToggleSingleLetterQuickNav(const EventPtr&) {
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (!workspace) return;
    // Holds the setting from before the switch, so the words are picked the other way round: when
    // it was on, the text for off is spoken. A part without a localized string becomes empty, and
    // the rest of the sentence is still spoken.
    const bool was = workspace->allowSingleLetterSearching();
    workspace->setAllowSingleLetterSearching(!was);
    const bool quickNav = SPTKeyboardManagerAbsent::isQuickNavOn();
    const std::string text = SPTFillFormat(
        "%@, %@", {localized(was ? "single.letter.quick.nav.off" : "single.letter.quick.nav.on").value_or(std::string()),
                   localized(quickNav ? "quick.nav.on" : "quick.nav.off").value_or(std::string())});
    SPTOutputString(text, 0, selectedLanguage());
}

void SPTElementManager::handleToggleQuickNav(const EventPtr&) {
    // The keyboard manager would switch its quick navigation to the opposite; with none it stays off.
    handleAnnounceQuickNav(nullptr);
}

// Does more than announce: the state it speaks is also stored as a root preference, so
// handleToggleQuickNav, which comes straight here, keeps the two in agreement. The event is not
// used, which is why nullptr can be passed.
void SPTElementManager::handleAnnounceQuickNav(const EventPtr&) {
    const bool on = SPTKeyboardManagerAbsent::isQuickNavOn();
    SPTOutputString(localized(on ? "quick.nav.on" : "quick.nav.off"), 0, selectedLanguage());
    SPTConfiguration::rootConfiguration().setPreference(Value(on), std::string("SPTQuickNavEnabled"));
}

std::optional<SPTElementManager::SPTKeyboardKeyCommand> SPTElementManager::keyboardKeyCommandForCommand(
    const std::string& command) {
    // Built on first use and kept for later calls. Positions in an entry matter: 0 is the usage, 1
    // the characters and 2 the mask, and the reads below rely on the same order.
    if (!keyboardKeyCommands_) {
        std::vector<kestros::plist::Entry> entries;
        for (const auto& row : kKeyboardCommands) {
            entries.emplace_back(row.command, Value::array({Value(int64_t{row.usage}), Value(row.characters),
                                                            Value(int64_t{row.modifiers})}));
        }
        keyboardKeyCommands_ = Value::dictionary(std::move(entries));
    }
    const Value* entry = keyboardKeyCommands_->get(command);
    // An unknown name or an entry of another shape gives no command, and
    // handleKeyboardCommandEvent then posts nothing.
    if (!entry || !entry->isArray() || entry->size() != 3) return std::nullopt;
    SPTKeyboardKeyCommand out;
    out.usage = static_cast<uint16_t>(entry->getInt(size_t{0}).value_or(0));
    out.characters = entry->getString(size_t{1}).value_or(std::string());
    out.modifiers = static_cast<uint32_t>(entry->getInt(size_t{2}).value_or(0));
    return out;
}

void SPTElementManager::handleKeyboardCommandEvent(const EventPtr& event) {
    if (!event) return;
    const auto key = keyboardKeyCommandForCommand(event->command());
    if (!key) return;
    if (auto workspace = SPTWorkspace::sharedWorkspace()) {
        // The same characters serve as both text arguments, and shift is expressed by the mask
        // alone: redo sends a lower-case "z" with mask 9 and usage 29.
        workspace->postKeyboardEventWithCharacters(key->characters, key->characters, key->modifiers, key->usage);
    }
}

// ---- braille ----------------------------------------------------------------------------------------

void SPTElementManager::handleBrailleEvent(const EventPtr& event) { SPTBrailleManager::manager().handleEvent(event); }

void SPTElementManager::handleBrailleRefreshEvent(const EventPtr& event) {
    // A missing event still leads to a refresh: reset is then false, the selection stays empty,
    // and the braille manager gets the current element.
    const bool reset = event && event->valueForIndex<bool>(kSPTEventInfoKeyRefreshWithRotorSelection).value_or(false);
    std::any selection;
    if (event) {
        if (const SPTEventObject* object = event->objectForIndex(kSPTEventInfoKeyRotorSelection)) {
            // The selection may arrive in one of three types and is passed on as std::any, which
            // keeps its type. Assigning one std::any to another copies the content and does not
            // nest it, so the third form arrives just like the first two. Another type leaves the
            // selection empty.
            if (const auto* value = std::get_if<Value>(object)) selection = *value;
            else if (const auto* path = std::get_if<std::vector<uint32_t>>(object)) selection = *path;
            else if (const auto* any = std::get_if<std::any>(object)) selection = *any;
        }
    }
    SPTBrailleManager::manager().setBrailleElement(currentElement_, reset, selection);
}

// ---- accessors (the manager's thread; callers elsewhere wait for it) -------------------------------

#define SPT_MANAGER_ACCESSOR(Type, getter, setter, field)                                         \
    Type SPTElementManager::getter() const {                                                      \
        return onManagerThread([this]() -> Type { return field; });                              \
    }                                                                                             \
    void SPTElementManager::setter(const Type& v) {                                               \
        writeOnManagerThread([this, &v] { field = v; });                                          \
    }
// For small values: the setter takes and captures a copy. The macro above captures v by reference,
// which holds just as long as writeOnManagerThread returns after the write has run; were it
// changed to queue and return, the closure would read a dead reference. Both getters hand back a
// copy made on the manager's thread.
#define SPT_MANAGER_VALUE_ACCESSOR(Type, getter, setter, field)                                   \
    Type SPTElementManager::getter() const {                                                      \
        return onManagerThread([this]() -> Type { return field; });                              \
    }                                                                                             \
    void SPTElementManager::setter(Type v) {                                                      \
        writeOnManagerThread([this, v] { field = v; });                                           \
    }

// The preprocessor splits macro arguments at commas, so a type such as a map with two parameters
// needs an alias first; FingerPoints exists for that.
SPT_MANAGER_ACCESSOR(std::optional<std::string>, phoneticLetter, setPhoneticLetter, phoneticLetter_)
SPT_MANAGER_ACCESSOR(SPTElementPtr, touchContainer, setTouchContainer, touchContainer_)
SPT_MANAGER_ACCESSOR(SPTElementPtr, previousFirstResponder, setPreviousFirstResponder, previousFirstResponder_)
SPT_MANAGER_ACCESSOR(FingerPoints, fingersFromTouchCommands, setFingersFromTouchCommands,
                     fingersFromTouchCommands_)
SPT_MANAGER_ACCESSOR(SPTElementPtr, initialReadAllElement, setInitialReadAllElement, initialReadAllElement_)
SPT_MANAGER_ACCESSOR(SPTElementPtr, previousTableViewApplication, setPreviousTableViewApplication,
                     previousTableViewApplication_)
SPT_MANAGER_ACCESSOR(SPTElementPtr, cachedSideAppDividerElement, setCachedSideAppDividerElement,
                     cachedSideAppDividerElement_)
SPT_MANAGER_ACCESSOR(std::vector<SPTElementPtr>, cachedAdditionalElementCommunities,
                     setCachedAdditionalElementCommunities, cachedAdditionalElementCommunities_)
SPT_MANAGER_ACCESSOR(SPTElementPtr, firstTrackedAppInGesture, setFirstTrackedAppInGesture, firstTrackedAppInGesture_)
SPT_MANAGER_ACCESSOR(SPTElementPtr, lastTrackingUpdateAppsFailureApplication, setLastTrackingUpdateAppsFailureApplication,
                     lastTrackingUpdateAppsFailureApplication_)
SPT_MANAGER_ACCESSOR(std::optional<Value>, previousContextDescriptors, setPreviousContextDescriptors,
                     previousContextDescriptors_)
SPT_MANAGER_ACCESSOR(std::optional<Value>, currentContextDescriptors, setCurrentContextDescriptors,
                     currentContextDescriptors_)
SPT_MANAGER_ACCESSOR(std::optional<std::string>, previousFirstResponderValue, setPreviousFirstResponderValue,
                     previousFirstResponderValue_)
SPT_MANAGER_ACCESSOR(std::optional<std::string>, leapDeckActionHandlerIdentifier, setLeapDeckActionHandlerIdentifier,
                     leapDeckActionHandlerIdentifier_)

SPT_MANAGER_VALUE_ACCESSOR(double, timeSpentOnNothing, setTimeSpentOnNothing, timeSpentOnNothing_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastAlertTime, setLastAlertTime, lastAlertTime_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastSelectionChangeTime, setLastSelectionChangeTime, lastSelectionChangeTime_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastPressOnMediaSessionElement, setLastPressOnMediaSessionElement,
                           lastPressOnMediaSessionElement_)
SPT_MANAGER_VALUE_ACCESSOR(double, touchTypingStartTime, setTouchTypingStartTime, touchTypingStartTime_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastFirstResponderChangeTime, setLastFirstResponderChangeTime,
                           lastFirstResponderChangeTime_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastCursorBorderHitTime, setLastCursorBorderHitTime, lastCursorBorderHitTime_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastTemporaryQuickNavDisableTime, setLastTemporaryQuickNavDisableTime,
                           lastTemporaryQuickNavDisableTime_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastValueChangeTime, setLastValueChangeTime, lastValueChangeTime_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastWebPageLoadTime, setLastWebPageLoadTime, lastWebPageLoadTime_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastSearchForElementsTime, setLastSearchForElementsTime, lastSearchForElementsTime_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastActivationTime, setLastActivationTime, lastActivationTime_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastSilencedAlertTime, setLastSilencedAlertTime, lastSilencedAlertTime_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastScreenWakeViaPlayPause, setLastScreenWakeViaPlayPause, lastScreenWakeViaPlayPause_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastExternalUnlockTime, setLastExternalUnlockTime, lastExternalUnlockTime_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastFolderOperationTime, setLastFolderOperationTime, lastFolderOperationTime_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastHomeButtonPressTime, setLastHomeButtonPressTime, lastHomeButtonPressTime_)
SPT_MANAGER_VALUE_ACCESSOR(double, lastTrackingUpdateAppsFailureTime, setLastTrackingUpdateAppsFailureTime,
                           lastTrackingUpdateAppsFailureTime_)
SPT_MANAGER_VALUE_ACCESSOR(bool, didIgnoreLastFirstResponderChangeOnSelectionChange,
                           setDidIgnoreLastFirstResponderChangeOnSelectionChange,
                           didIgnoreLastFirstResponderChangeOnSelectionChange_)
SPT_MANAGER_VALUE_ACCESSOR(bool, didCacheSideAppDividerElement, setDidCacheSideAppDividerElement,
                           didCacheSideAppDividerElement_)
SPT_MANAGER_VALUE_ACCESSOR(uint32_t, lastTextPressAction, setLastTextPressAction, lastTextPressAction_)

#undef SPT_MANAGER_ACCESSOR
#undef SPT_MANAGER_VALUE_ACCESSOR

void SPTElementManager::setLastScreenChangeNotificationTime(double v) { lastScreenChangeNotificationTime_ = v; }

// Held in an atomic, so reading and writing go straight to the field and do not wait for the
// manager's thread as the accessors above do.
uint64_t SPTElementManager::currentSimilarTraits() const { return currentSimilarTraits_.load(); }
void SPTElementManager::setCurrentSimilarTraits(uint64_t v) { currentSimilarTraits_ = v; }

int32_t SPTElementManager::lastElementChangeAction() const {
    return onManagerThread([this] { return lastElementChangeAction_; });
}

// Returned by value, so a caller on another thread holds a snapshot that later changes do not
// reach.
Value SPTElementManager::lastSeenFontProperties() const {
    return onManagerThread([this] { return lastSeenFontProperties_; });
}

}  // namespace spokeltouch
