/*
 * Describes gestures, keys and braille input in speech and braille while help mode is on.
 * buildTables() ties commands to text keys; processHelpForEvent() takes the description for the
 * current help style, adds the name of the gesture or key, and sends both as one output request.
 * shouldProcessEventInHelp() tells which events help mode takes, and an escape, the home button or
 * the start-help gesture ends it. One helper serves the whole process, and its methods call each
 * other while holding mutex_, so that mutex must allow the same thread to lock it again. In the
 * braille typing style the device orientation feeds in too, because it decides which meaning a
 * gesture has.
 */
#include "SpokelTouch/Input/SPTCommandHelper.h"

#include <cctype>
#include <utility>
#include <vector>

#include <kestros/accessibility/AXSettings.h>
#include <kestros/accessibility/SRLog.h>
#include <kestros/device/DeviceInfo.h>
#include <kestros/device/Orientation.h>
#include <kestros/dispatch/Queue.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTHelpers.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Input/SPTKeyInfo.h"
#include "SpokelTouch/Output/SPTOutputManager.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;
namespace device = kestros::device;

namespace {

constexpr const char* kQuassHWTable = "SPTHelpStrings-QuassHW";
// A touch right after another gesture's description stays silent this long.
constexpr double kTrackingQuietInterval = 1.5;

// Device types of the device query.
constexpr int64_t kDeviceTypePhone = 1;
constexpr int64_t kDeviceTypeMusicPlayer = 2;
constexpr int64_t kDeviceTypeTablet = 3;

// None covers both a missing workspace and a workspace with no language selected, so the text
// helpers below work in either case.
std::optional<std::string> selectedLanguage() {
    auto workspace = SPTWorkspace::sharedWorkspace();
    return workspace ? workspace->selectedLanguage() : std::nullopt;
}

// A text of "SPTLocalizedStrings" in the workspace's selected language; none when it has none.
std::optional<std::string> localizedInSelectedLanguage(const char* key) {
    return SPTLocalizedStringForLocale(kSPTLocalizedStringsTable, key, std::nullopt, selectedLanguage());
}

// Missing and empty texts are dropped here, so callers can hand over the result of a lookup
// without testing it.
void speak(const std::optional<std::string>& text, uint32_t flags) {
    if (text && !text->empty()) SPTOutputString(text, flags, selectedLanguage());
}

// The workspace's current element, as the event factory judges its layout direction.
bool currentElementIsRightToLeft() {
    // Any missing link, workspace or factory, counts as left to right.
    auto workspace = SPTWorkspace::sharedWorkspace();
    auto factory = workspace ? workspace->eventFactory() : nullptr;
    return factory && factory->currentElementIsRightToLeft();
}
// The system shell lays out left to right here.
bool systemShellIsRightToLeft() { return false; }
// This device shows no side app.
bool deviceSupportsSideApp() { return false; }

}  // namespace

// The first call builds the tables; C++ runs the initializer of a local static once even when
// several threads arrive together.
SPTCommandHelper& SPTCommandHelper::commandHelper() {
    // Never destroyed: events and orientation changes may still arrive while the process ends.
    static SPTCommandHelper* helper = new SPTCommandHelper();
    return *helper;
}

SPTCommandHelper::SPTCommandHelper() { buildTables(); }

// The orientation observer holds a bare pointer to this object, so it has to be removed before the
// object goes.
SPTCommandHelper::~SPTCommandHelper() { setWatchingOrientation(false); }

void SPTCommandHelper::resetForTests() {
    SPTCommandHelper& helper = commandHelper();
    // Going through the setter also stops the orientation watch and clears the practice element
    // and region; the lines below reset what the setter leaves alone.
    helper.setHelpEnabled(false);
    std::lock_guard lock(helper.mutex_);
    helper.lastCommand_.clear();
    helper.lastCommandOutputTime_ = 0;
    helper.currentTypingMode_ = kSPTBrailleTypingModeScreenAway;
    // Built again because one entry depends on the device class, which may answer differently in
    // the next test.
    helper.buildTables();
}

// ---- Tables ------------------------------------------------------------------------------------

void SPTCommandHelper::addCommand(const char* command, std::optional<std::string> descriptionKey,
                                  std::optional<std::string> gestureKey, const char* table) {
    // A null table name stands for the common help table. A key that is none adds no entry, and
    // the lookups later report that command as having no text.
    const std::string tableName = table ? table : kSPTHelpStringsTable;
    if (descriptionKey) commandsToCommandStrings_[command] = Text{*descriptionKey, tableName, std::nullopt};
    if (gestureKey) commandsToGestureStrings_[command] = Text{*gestureKey, tableName, std::nullopt};
}

// Starts from empty maps, so it can run again at any time with no leftovers. Descriptions, gesture
// names and handwriting texts are kept apart because a command may have one without the others.
void SPTCommandHelper::buildTables() {
    commandsToGestureStrings_.clear();
    commandsToCommandStrings_.clear();
    commandsToHandwritingStrings_.clear();
    using S = std::optional<std::string>;
    const S none;

    addCommand(SPTEventCommandTracking, "command.help.touchToSpeak", "gesture.help.touch");
    addCommand(SPTEventCommandPreviousElement, "command.help.previousElement", none);
    // Written directly because addCommand() leaves the right-to-left key unset. In a right-to-left
    // layout the previous element lies to the right, so the two flicks trade places here and in
    // the next-element entry.
    commandsToGestureStrings_[SPTEventCommandPreviousElement] =
        Text{"gesture.help.flick.left", kSPTHelpStringsTable, std::string("gesture.help.flick.right")};
    addCommand(SPTEventCommandNextElement, "command.help.nextElement", none);
    commandsToGestureStrings_[SPTEventCommandNextElement] =
        Text{"gesture.help.flick.right", kSPTHelpStringsTable, std::string("gesture.help.flick.left")};
    // The maps are keyed by command and not by gesture, so several commands can share one gesture
    // text, as these two and SPTEventCommandToggleSpeaking do.
    addCommand(SPTEventCommandContinueSpeaking, "command.help.toggleSpeech", "gesture.help.2.finger.1.tap");
    addCommand(SPTEventCommandPauseSpeaking, "command.help.toggleSpeech", "gesture.help.2.finger.1.tap");
    addCommand(SPTEventCommandReadAll, "command.help.readAll", "gesture.help.2.finger.flick.down");
    addCommand(SPTEventCommandReadFromTop, "command.help.readFromTop", "gesture.help.2.finger.flick.up");
    addCommand(SPTEventCommandSearchRotorLeft, "command.help.rotorLeft", "gesture.help.rotate.left");
    addCommand(SPTEventCommandSearchRotorRight, "command.help.rotorRight", "gesture.help.rotate.right");
    addCommand(SPTEventCommandSearchRotorUp, "command.help.rotorUp", "gesture.help.flick.up");
    addCommand(SPTEventCommandSearchRotorDown, "command.help.rotorDown", "gesture.help.flick.down");
    addCommand(SPTEventCommandSimpleTap, "command.help.press", "gesture.help.double.tap");
    addCommand(SPTEventCommandDoubleTap, "command.help.doubletap", "gesture.help.triple.tap");
    addCommand(SPTEventCommandSplitTapTap, "command.help.press", "gesture.help.split.tap");
    // With no command text, these two swipes are passed over in the commands style. Their gesture
    // names are used in the handwriting and braille typing styles, which do describe them.
    addCommand(SPTEventCommandCustomTwoFingerSwipeRight, none, "gesture.help.2.finger.flick.right");
    addCommand(SPTEventCommandCustomTwoFingerSwipeLeft, none, "gesture.help.2.finger.flick.left");
    S startStop;
    // On a device class other than these three startStop stays none: the command keeps its gesture
    // name but has no description in the commands style.
    switch (device::getIntAnswer("DeviceClassNumber", 0)) {
        case kDeviceTypeTablet: startStop = "command.help.startStopToggle.tabrel"; break;
        case kDeviceTypeMusicPlayer: startStop = "command.help.startStopToggle.tunel"; break;
        case kDeviceTypePhone: startStop = "command.help.startStopToggle.handrel"; break;
        default: break;
    }
    addCommand(SPTEventCommandStartStopToggle, startStop, "gesture.help.2.finger.2.tap");
    // The command names the direction of the page and the gesture that of the fingers, and the two
    // are opposite: flicking down scrolls up. The same holds for the next three entries.
    addCommand(SPTEventCommandScrollUpPage, "command.help.scrollUpPage", "gesture.help.3.finger.flick.down");
    addCommand(SPTEventCommandScrollDownPage, "command.help.scrollDownPage", "gesture.help.3.finger.flick.up");
    addCommand(SPTEventCommandScrollLeftPage, "command.help.scrollLeftPage", "gesture.help.3.finger.flick.right");
    addCommand(SPTEventCommandScrollRightPage, "command.help.scrollRightPage", "gesture.help.3.finger.flick.left");
    addCommand(SPTEventCommandScrollStatus, "command.help.scrollStatus", "gesture.help.3.finger.1.tap");
    addCommand(SPTEventCommandSelectRight, "command.help.selectionRight", "gesture.help.pinch.out");
    addCommand(SPTEventCommandSelectLeft, "command.help.selectionLeft", "gesture.help.pinch.in");
    addCommand(SPTEventCommandToggleMute, "command.help.toggleMute", "gesture.help.3.finger.2.tap");
    addCommand(SPTEventCommandToggleScreenCurtain, "command.help.toggleScreenCurtain", "gesture.help.3.finger.3.tap");
    addCommand(SPTEventCommandTapAndHoldMode, "command.help.tapAndHoldMode", "gesture.help.tapAndHold");
    // These texts live in a table of their own, which is why every entry stores its table name
    // along with the key.
    addCommand(SPTEventCommandPreview, "command.help.forceTouch", "gesture.help.forceTouch", kQuassHWTable);
    addCommand(SPTEventCommandEscape, "command.help.escape", "gesture.help.2.finger.scrub");
    addCommand(SPTEventCommandFirstElement, "command.help.firstElement", "gesture.help.4.finger.1.tap.top");
    addCommand(SPTEventCommandLastElement, "command.help.lastElement", "gesture.help.4.finger.1.tap.bottom");
    // Layout direction swaps the descriptions, not the gestures: a tap on the left is the previous
    // community in a left-to-right shell and the next one in a right-to-left shell.
    const bool shellRTL = systemShellIsRightToLeft();
    addCommand(SPTEventCommandLeftElementCommunity,
               shellRTL ? "command.next.app.community" : "command.previous.app.community",
               "gesture.help.4.finger.1.tap.left");
    addCommand(SPTEventCommandRightElementCommunity,
               shellRTL ? "command.previous.app.community" : "command.next.app.community",
               "gesture.help.4.finger.1.tap.right");
    addCommand(SPTEventCommandToggleSpeaking, "command.help.pauseContinueSpeech", "gesture.help.2.finger.1.tap");
    // Many of the following entries have no gesture name. When such a command comes from a key,
    // keyboardKeyStringForEvent() works out the key's name from the event itself.
    addCommand(SPTEventCommandToggleQuickNav, "command.help.toggleQuickNav", none);
    addCommand(SPTEventCommandHomeButtonPress, "command.help.home.button", none);
    addCommand(SPTEventCommandMoveToStatusBar, "command.help.status.bar.button", none);
    addCommand(SPTEventCommandVolumeUpButtonPress, "command.help.volume.up.button", none);
    addCommand(SPTEventCommandVolumeDownButtonPress, "command.help.volume.down.button", none);
    addCommand(SPTEventCommandEjectButtonPress, "command.help.eject.key", none);
    addCommand(SPTEventCommandLeftArrow, "command.help.left.key", none);
    addCommand(SPTEventCommandRightArrow, "command.help.right.key", none);
    addCommand(SPTEventCommandUpArrow, "command.help.up.key", none);
    addCommand(SPTEventCommandDownArrow, "command.help.down.key", none);
    addCommand(SPTEventCommandDelete, "command.help.delete.key", none);
    addCommand(SPTEventCommandReturn, "command.help.return.key", none);
    addCommand(SPTEventCommandTab, "command.help.tab.key", none);
    addCommand(SPTEventCommandShiftTab, "command.help.shift.tab.key", none);
    addCommand(SPTEventCommandNextContainer, "command.help.nextContainer", none);
    addCommand(SPTEventCommandPreviousContainer, "command.help.previousContainer", none);
    addCommand(SPTEventCommandOutputTextStyle, "command.help.outputTextStyle", none);
    addCommand(SPTEventCommandCut, "command.help.cut", none);
    addCommand(SPTEventCommandCopy, "command.help.copy", none);
    addCommand(SPTEventCommandPaste, "command.help.paste", none);
    addCommand(SPTEventCommandUndo, "command.help.undo", none);
    addCommand(SPTEventCommandRedo, "command.help.redo", none);
    addCommand(SPTEventCommandSelectAll, "command.help.select.all", none);
    // The braille commands: "command.help." + the name after "SPTEventCommand", first letter lower.
    for (const char* command : {SPTEventCommandBraillePanLeft, SPTEventCommandBraillePanRight,
                                SPTEventCommandBrailleToggleContractions, SPTEventCommandBrailleToggleEightDot,
                                SPTEventCommandBrailleNextInputMode, SPTEventCommandBrailleNextOutputMode,
                                SPTEventCommandBrailleAnnouncementModeOn, SPTEventCommandBrailleRouter,
                                SPTEventCommandBrailleStatusRouter, SPTEventCommandBrailleTranslate}) {
        // Relies on each constant's text starting with "SPTEventCommand".
        // "SPTEventCommandBrailleRouter" loses those 15 characters, leaving "BrailleRouter", and
        // its key becomes "command.help.brailleRouter". A text shorter than the prefix would make
        // substr() throw.
        std::string name = std::string(command).substr(std::string_view("SPTEventCommand").size());
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values, which a plain char can hold.
        name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
        addCommand(command, "command.help." + name, none);
    }
    addCommand(SPTEventCommandToggleSideAppOrSwitcher, "command.toggle.side.app.or.switcher", none);
    addCommand(SPTEventCommandDismissSideAppOrSwitcher, "command.dismiss.side.app.or.switcher", none);
    addCommand(SPTEventCommandCopySpeechToClipboard, "command.help.copytoclipboard", "gesture.3.finger.4.tap");
    addCommand(SPTEventCommandStartHelp, "command.help.starthelp", "gesture.4.finger.2.tap");
    addCommand(SPTEventCommandLabelElement, "command.label.element", "gesture.help.2.finger.2.tapAndHold");
    addCommand(SPTEventCommandItemChooser, "command.item.chooser", "gesture.2.triple.tap");
    addCommand(SPTEventCommandStartTextSearch, "command.start.search.text", none);
    addCommand(SPTEventCommandTextSearchForward, "command.next.search.text", none);
    addCommand(SPTEventCommandTextSearchBackward, "command.previous.search.text", none);
    addCommand(SPTEventCommandReadWord, "command.help.readword", none);
    addCommand(SPTEventCommandSimulatedLongPress, "command.help.longpress", none);
    addCommand(SPTEventCommandToggleSingleLetterQuickNav, "command.help.toggle.single.letter.quick.nav", none);
    addCommand(SPTEventCommandLockSpkKeyboardKeys, "command.help.lock.spk.keys.toggle", none);
    addCommand(SPTEventCommandSystemControlTop, "command.help.system.control.top", none);
    addCommand(SPTEventCommandSystemControlBottom, "command.help.system.control.bottom", none);
    addCommand(SPTEventCommandSystemControlTwoTop, "command.help.system.control.two.top", none);
    // Only one side is added, the one where the side app lies: left in a right-to-left shell,
    // right otherwise.
    if (deviceSupportsSideApp()) {
        addCommand(shellRTL ? SPTEventCommandSystemControlLeft : SPTEventCommandSystemControlRight,
                   "command.help.system.control.side.app", none);
    }

    // The handwriting style describes only what is listed here; a touch with any other command is
    // passed over in that style.
    const std::pair<const char*, const char*> handwriting[] = {
        {SPTEventCommandTracking, "handwrite.help.touch"},
        {SPTEventCommandReadAll, "handwrite.help.two.fingers.down"},
        {SPTEventCommandReadFromTop, "handwrite.help.two.fingers.up"},
        {SPTEventCommandCustomTwoFingerSwipeLeft, "handwrite.help.two.fingers.left"},
        {SPTEventCommandCustomTwoFingerSwipeRight, "handwrite.help.two.fingers.right"},
        {SPTEventCommandScrollUpPage, "handwrite.help.three.fingers.down"},
        {SPTEventCommandScrollDownPage, "handwrite.help.three.fingers.up"},
        {SPTEventCommandScrollLeftPage, "handwrite.help.three.fingers.right"},
        {SPTEventCommandSimpleTap, "handwrite.help.double.tap"},
        {SPTEventCommandScrollStatus, "handwrite.help.triple.tap"},
    };
    for (const auto& [command, key] : handwriting) {
        commandsToHandwritingStrings_[command] = Text{key, kSPTHelpStringsTable, std::nullopt};
    }
}

// ---- State -------------------------------------------------------------------------------------

bool SPTCommandHelper::helpEnabled() const {
    std::lock_guard lock(mutex_);
    return helpEnabled_;
}

// Leaving help mode also drops the practice region and element, so the next session cannot begin
// with the old ones and the element is not kept alive.
void SPTCommandHelper::setHelpEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    helpEnabled_ = enabled;
    // Has to follow the assignment, since it reads helpEnabled_ to start or stop the orientation
    // watch. Passing false takes up the typing mode without speaking it.
    updateAccelerometerDataIfNeededAndAnnounce(false);
    if (!enabled) {
        practiceRegion_ = SPTRect{};
        practiceElement_.reset();
    }
}

// The pointer is copied under the lock, so the caller's element stays alive even if help mode ends
// in the meantime.
std::shared_ptr<SPTElement> SPTCommandHelper::practiceElement() const {
    std::lock_guard lock(mutex_);
    return practiceElement_;
}

void SPTCommandHelper::setPracticeElement(std::shared_ptr<SPTElement> element) {
    std::lock_guard lock(mutex_);
    practiceElement_ = std::move(element);
}

SPTRect SPTCommandHelper::practiceRegion() const {
    std::lock_guard lock(mutex_);
    return practiceRegion_;
}

void SPTCommandHelper::setPracticeRegion(const SPTRect& region) {
    std::lock_guard lock(mutex_);
    practiceRegion_ = region;
}

// Follows the device only while help mode is on in the braille typing style; at other times this
// is the last mode found or the initial one.
int32_t SPTCommandHelper::currentTypingMode() const {
    std::lock_guard lock(mutex_);
    return currentTypingMode_;
}

std::string SPTCommandHelper::lastCommand() const {
    std::lock_guard lock(mutex_);
    return lastCommand_;
}

// A reading of absoluteTime(), in seconds. Events that processHelpForEvent() passes over do not
// move it.
double SPTCommandHelper::lastCommandOutputTime() const {
    std::lock_guard lock(mutex_);
    return lastCommandOutputTime_;
}

// ---- The element manager's side ---------------------------------------------------------------

bool SPTCommandHelper::shouldProcessEventInHelp(const SPTEvent& event) const {
    // Events marked to bypass help are refused outright. Of the rest, only tracking touches depend
    // on where they happen; other commands are taken anywhere on the screen.
    std::lock_guard lock(mutex_);
    if (!helpEnabled_ || event.bypassHelp()) return false;
    if (event.command() == SPTEventCommandTracking) {
        const SPTPoint p = event.touchPoint();
        const SPTRect& r = practiceRegion_;
        // The left and top edges belong to the region, the right and bottom ones do not: with x 0
        // and width 400, x 399 is inside and 400 is not. An empty region contains no point, so
        // every tracking touch is then refused.
        const bool inside = p.x >= r.x && p.x < r.maxX() && p.y >= r.y && p.y < r.maxY();
        if (!inside) return false;
    }
    return true;
}

void SPTCommandHelper::startHelpMode() {
    speak(localizedInSelectedLanguage("starting.help.mode"), 0);
    // Waits behind the first text; without the flag it would cut that text off.
    speak(localizedInSelectedLanguage("starting.help.mode.help"), kSPTOutputStringDoesNotInterrupt);
    const SPTScreenMetrics screen = SPTGetScreenMetrics();
    // Held over both steps, so no other thread can see help mode on while the region is still
    // empty and refuses every tracking touch.
    std::lock_guard lock(mutex_);
    setHelpEnabled(true);
    // The whole screen is for practice until setPracticeRegion() gives something smaller.
    practiceRegion_ = SPTRect{0, 0, screen.width, screen.height};
}

// True tells the caller that help mode has used up the escape. With help off or no event the
// answer is false, and nothing is spoken or changed.
bool SPTCommandHelper::handleEscapeInHelpMode(const std::shared_ptr<SPTEvent>& event) {
    if (!event || !helpEnabled()) return false;
    // The escape is described before the mode can end, so the user hears what the gesture does in
    // either case.
    processHelpForEvent(event);
    // With a practice element set, an escape made by touch is only practice and help stays on. An
    // escape from a key, or one with no practice element, goes on to end the mode.
    if (event->isTouchEvent() && practiceElement()) return true;
    speak(localizedInSelectedLanguage("stopping.help.mode"), kSPTOutputStringDoesNotInterrupt);
    setHelpEnabled(false);
    return true;
}

// Outside help mode this does nothing, so it can be called on every press. The first text
// interrupts what is being spoken and the second waits behind it.
void SPTCommandHelper::stopHelpModeForHomeButton() {
    if (!helpEnabled()) return;
    speak(localizedInSelectedLanguage("home.button.pressed"), 0);
    speak(localizedInSelectedLanguage("stopping.help.mode"), kSPTOutputStringDoesNotInterrupt);
    setHelpEnabled(false);
}

// ---- Describing events ------------------------------------------------------------------------

std::optional<std::string> SPTCommandHelper::descriptionForCommand(const std::string& command) const {
    // The help style is read at every call, so a changed setting works at once. The braille style
    // returns from its own case and an unknown style describes nothing, so table is set whenever
    // the search below is reached.
    const std::unordered_map<std::string, Text>* table = nullptr;
    switch (ax::AXSettings::shared().helpStyle()) {
        case kSPTHelpStyleBrailleTyping: {
            auto key = stringForBrailleGestureCommand(command);
            if (!key) return std::nullopt;
            return SPTLocalizedString(kSPTHelpStringsTable, *key);
        }
        case kSPTHelpStyleHandwriting: table = &commandsToHandwritingStrings_; break;
        case kSPTHelpStyleCommands: table = &commandsToCommandStrings_; break;
        default: return std::nullopt;
    }
    auto it = table->find(command);
    if (it == table->end()) return std::nullopt;
    return SPTLocalizedString(it->second.table, it->second.key);
}

std::optional<std::string> SPTCommandHelper::gestureStringForCommand(const std::string& command,
                                                                   bool rightToLeft) const {
    auto it = commandsToGestureStrings_.find(command);
    if (it == commandsToGestureStrings_.end()) return std::nullopt;
    const Text& text = it->second;
    // The second key counts only for entries that have one. For the previous element this gives
    // "gesture.help.flick.left", or "gesture.help.flick.right" in a right-to-left layout.
    const std::string& key = text.rtlKey && rightToLeft ? *text.rtlKey : text.key;
    return SPTLocalizedString(text.table, key);
}

void SPTCommandHelper::processHelpForEvent(const std::shared_ptr<SPTEvent>& event) {
    if (!event) return;
    const std::string command = event->command();
    // Read once, so that the quiet interval is tested against the same moment that is stored at
    // the end.
    const double now = kestros::time::absoluteTime();
    // Returns before anything is recorded, so an idle event between two equal commands does not
    // hide that the second is a repeat.
    if (command == SPTEventCommandIdle) return;
    // What the workspace and the factory say is read before help mode takes its own lock.
    auto workspace = SPTWorkspace::sharedWorkspace();
    const bool singleLetterSearch = workspace && workspace->allowSingleLetterSearching() && event->isKeyEvent() &&
                                    command == SPTEventCommandSingleLetterSearch;
    const bool rightToLeft = currentElementIsRightToLeft();

    std::lock_guard lock(mutex_);
    // Keeps a touch that follows a gesture from cutting off its description. After a flick
    // described at 10.0, a touch at 11.0 is dropped and one at 11.6 is described. A dropped touch
    // does not change lastCommand_ or the time, so the interval still counts from the flick.
    if (command == SPTEventCommandTracking && lastCommand_ != SPTEventCommandTracking &&
        now - lastCommandOutputTime_ < kTrackingQuietInterval) {
        return;
    }
    // A repeat is dropped only while speech is running, so a command that keeps arriving does not
    // restart its own text; once speech has stopped it is described again. The manager is not
    // created merely to be asked.
    if (command == lastCommand_) {
        auto* output = SPTOutputManager::outputManagerIfExists();
        if (output && output->isSpeaking()) return;
    }

    std::optional<std::string> description = descriptionForCommand(command);
    if (singleLetterSearch) {
        // There is no hardware keyboard manager here: its letter command is empty.
        std::string letterCommand;
        // With no key info the letter stays empty, and the format is still filled, with nothing in
        // place of its %@.
        if (auto keyInfo = event->keyInfo()) letterCommand = SPTKeyboardManagerAbsent::singleLetterCommandForKeyInfo(*keyInfo);
        if (auto format = SPTLocalizedString(kSPTHelpStringsTable, "SearchCommand.%@")) {
            description = SPTFillFormat(*format, {letterCommand});
        }
    }
    const bool noDescription = !description || description->empty();
    // A gesture or braille event that help has no words for ends here, unrecorded. A key event
    // goes on, since its key name is worth speaking alone, and so does an event with an empty
    // command.
    if (!command.empty() && noDescription && !event->isKeyEvent()) return;

    std::string gesture;
    if (event->isBrailleEvent()) {
        if (auto keys = event->valueForIndex<std::vector<std::string>>(kSPTEventInfoKeyBrailleKeys)) {
            // The separator goes in front of every key but the first, so two keys come out as
            // "first, second".
            for (const auto& key : *keys) gesture += (gesture.empty() ? "" : ", ") + key;
        }
    } else if (event->isKeyEvent()) {
        gesture = keyboardKeyStringForEvent(*event, true);
    } else if (auto text = gestureStringForCommand(command, rightToLeft)) {
        gesture = *text;
    }

    // Gesture and description travel in one request, gesture first, so neither can interrupt the
    // other.
    auto request = SPTOutputRequest::createRequest();
    bool holdsAnything = false;
    if (!gesture.empty()) {
        request->addString(gesture);
        holdsAnything = true;
    }
    if (!noDescription) {
        request->addString(description);
        holdsAnything = true;
    }
    // A key with neither name nor description leaves the request empty, and it is then not sent.
    // The event is still recorded below as the last command.
    if (holdsAnything) {
        request->setGeneratesBraille(true);
        request->send();
    }

    lastCommand_ = command;
    lastCommandOutputTime_ = now;

    // Made by touch inside help mode, the start gesture ends the mode. Its own description was
    // sent just above, so the closing text must not interrupt it. The same command from a key is
    // only described.
    if (command == SPTEventCommandStartHelp && event->isTouchEvent()) {
        speak(localizedInSelectedLanguage("stopping.help.mode"), kSPTOutputStringDoesNotInterrupt);
        setHelpEnabled(false);
    }
}

// The two typing modes mirror each other: space, delete, return and word backspace change sides
// between them. The next-element command is space with the device on a table and delete with the
// screen facing away. A command without a braille meaning gives none.
std::optional<std::string> SPTCommandHelper::stringForBrailleGestureCommand(const std::string& c) const {
    std::lock_guard lock(mutex_);
    const bool tableTop = currentTypingMode_ == kSPTBrailleTypingModeTableTop;
    const bool screenAway = currentTypingMode_ == kSPTBrailleTypingModeScreenAway;
    if ((c == SPTEventCommandNextElement && tableTop) || (c == SPTEventCommandPreviousElement && screenAway)) {
        return "braille.gestures.space";
    }
    if ((c == SPTEventCommandPreviousElement && tableTop) || (c == SPTEventCommandNextElement && screenAway)) {
        return "braille.gestures.delete";
    }
    // From here on a gesture means the same in both modes, apart from the two-finger swipes.
    if (c == SPTEventCommandSearchRotorDown) return "braille.gestures.next";
    if (c == SPTEventCommandSearchRotorUp) return "braille.gestures.previous";
    if ((c == SPTEventCommandCustomTwoFingerSwipeRight && tableTop) ||
        (c == SPTEventCommandCustomTwoFingerSwipeLeft && screenAway)) {
        return "braille.gestures.return";
    }
    if (c == SPTEventCommandReadAll) return "braille.gestures.translate";
    if (c == SPTEventCommandScrollLeftPage || c == SPTEventCommandScrollRightPage) return "braille.gestures.change.input";
    if ((c == SPTEventCommandCustomTwoFingerSwipeLeft && tableTop) ||
        (c == SPTEventCommandCustomTwoFingerSwipeRight && screenAway)) {
        return "braille.gestures.word.backspace";
    }
    if (c == SPTEventCommandScrollDownPage || c == SPTEventCommandScrollUpPage) {
        return "braille.gestures.toggle.locked.configuration";
    }
    if (c == SPTEventCommandTracking) return "braille.gestures.touch";
    return std::nullopt;
}

// ---- Key names ---------------------------------------------------------------------------------

std::string SPTCommandHelper::keyboardKeyStringForEvent(const SPTEvent& event, bool spoken) const {
    // Tries arrow keys, changed modifiers, named keys and typed characters in that order; the
    // first that fits gives the text. The spoken flag chooses how several arrow keys are joined.
    const std::string separator = spoken ? ", " : " + ";
    if (auto arrows = event.valueForIndex<std::string>(kSPTEventInfoKeyArrowKeyInfo)) {
        std::string out;
        size_t start = 0;
        // Splits at each underscore. "left_up" gives "left" from 0 to 4, then start becomes 5 and
        // gives "up" up to 7; start is then 8, past the size, and the loop ends.
        while (start <= arrows->size()) {
            size_t end = arrows->find('_', start);
            if (end == std::string::npos) end = arrows->size();
            const std::string part = arrows->substr(start, end - start);
            // A part without a text of its own is left out, together with its separator.
            if (auto text = SPTLocalizedString(kSPTHelpStringsTable, SPTFillFormat("keyboard.help.%@", {part}))) {
                if (!text->empty()) out += (out.empty() ? "" : separator) + *text;
            }
            start = end + 1;
        }
        return out;
    }
    auto keyInfo = event.keyInfo();
    // An empty answer makes processHelpForEvent() leave the key name out.
    if (!keyInfo) return {};
    if (keyInfo->modifiersChanged()) {
        static const std::pair<uint32_t, const char*> kModifiers[] = {
            {kSPTKeyModifierShift, "keyboard.help.shift"},     {kSPTKeyModifierCommand, "keyboard.help.command"},
            {kSPTKeyModifierOption, "keyboard.help.option"},   {kSPTKeyModifierControl, "keyboard.help.control"},
            {kSPTKeyModifierCapsLockOn, "keyboard.help.capslock"},
        };
        std::string out;
        // Names the modifiers that changed, in the order of the table and not in the order they
        // were pressed: shift and control together always begin with shift.
        for (const auto& [bit, key] : kModifiers) {
            if ((keyInfo->changedModifiers() & bit) == 0) continue;
            // If no text is found the key itself is used, so a changed modifier is never silently
            // lost.
            out += (out.empty() ? "" : ", ") + SPTLocalizedString(kSPTHelpStringsTable, key, std::string(key)).value_or(key);
        }
        return out;
    }

    std::string name;
    const int32_t recordType = keyInfo->eventRecord().type;
    const uint32_t code = keyInfo->keyCode();
    // Tested before the other media keys because both branches read mediaKeyCode(). A brightness
    // key with another code leaves name empty and falls through to its characters.
    if (keyInfo->isBrightnessKey()) {
        if (keyInfo->mediaKeyCode() == 32) name = "brightnessUp";
        if (keyInfo->mediaKeyCode() == 33) name = "brightnessDown";
    } else if (keyInfo->isMediaKey()) {
        switch (keyInfo->mediaKeyCode()) {
            case 178: name = "record"; break;
            case 179: case 181: name = "nextTrack"; break;
            case 180: case 182: name = "previousTrack"; break;
            case 183: name = "stop"; break;
            case 184: name = "eject"; break;
            case 205: name = "playPause"; break;
            case 226: name = "mute"; break;
            case 430: name = "layout"; break;
            case 433: name = "screensaver"; break;
            case 545: name = "search"; break;
            default: break;
        }
    } else if (recordType == 1007) {
        name = "volumeUp";
    } else if (recordType == 1009) {
        name = "volumeDown";
    } else if (code >= 58 && code <= 69) {
        // Codes 58 to 69 become F1 to F12, since 58 - 57 is 1 and 69 - 57 is 12.
        name = "F" + std::to_string(code - 57);
    } else {
        switch (code) {
            case 40: name = "enter"; break;
            case 41: name = "escape"; break;
            case 42: name = "backspace"; break;
            case 74: name = "home"; break;
            case 75: name = "pageup"; break;
            case 77: name = "end"; break;
            case 78: name = "pagedown"; break;
            case 79: name = "right"; break;
            case 80: name = "left"; break;
            case 81: name = "down"; break;
            case 82: name = "up"; break;
            default: break;
        }
    }
    // A named key is looked up as "keyboard.help." and its name; without a text the bare name,
    // such as "F5", is used.
    if (!name.empty()) {
        const std::string key = SPTFillFormat("keyboard.help.%@", {name});
        return SPTLocalizedString(kSPTHelpStringsTable, key, name).value_or(name);
    }

    // With Control held, the typed characters can be control codes that have no spoken form, so
    // the original ones are taken instead.
    std::string characters = keyInfo->isControlKeyPressed() ? keyInfo->originalCharacters() : keyInfo->characters();
    // Covers a single one-byte capital: "A" is read with the word for a capital letter in front,
    // "a" as it is. Letters that take several bytes, and longer texts, are passed on unchanged.
    // The cast keeps std::isupper off negative values.
    if (characters.size() == 1 && std::isupper(static_cast<unsigned char>(characters[0]))) {
        if (auto capital = SPTLocalizedString(kSPTLocalizedStringsTable, "CapitalLetter")) {
            return SPTFillFormat("%@ %@", {*capital, characters});
        }
    }
    return characters;
}

// ---- Orientation --------------------------------------------------------------------------------

void SPTCommandHelper::setWatchingOrientation(bool watching) {
    // A repeated request stops here, so the begin and end calls stay paired and there is at most
    // one observer.
    if (watching == watchingOrientation_) return;
    watchingOrientation_ = watching;
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    if (watching) {
        device::beginGeneratingDeviceOrientationNotifications();
        // Delivered on the main queue, where help mode runs.
        orientationObserver_ = center.addObserver(
            device::kDeviceOrientationDidChangeNotification, nullptr, kestros::dispatch::Queue::main(),
            [this](const kestros::notify::Notification&) {
                accelerometerDidChangeDeviceOrientation(device::deviceOrientation());
            });
    } else {
        // Undoes the other branch in reverse: the observer goes before the notifications are
        // switched off.
        center.removeObserver(orientationObserver_);
        orientationObserver_ = {};
        device::endGeneratingDeviceOrientationNotifications();
    }
}

// Brings the orientation watch and the typing mode into line with the present state. Runs when
// help mode is switched and again at each orientation change; callers may already hold mutex_.
void SPTCommandHelper::updateAccelerometerDataIfNeededAndAnnounce(bool announce) {
    std::lock_guard lock(mutex_);
    if (helpEnabled_ && ax::AXSettings::shared().helpStyle() == kSPTHelpStyleBrailleTyping) {
        setWatchingOrientation(true);
        const int32_t previous = currentTypingMode_;
        // Only a device lying face up counts as table top; every other orientation, an unknown one
        // included, is screen away.
        currentTypingMode_ = device::deviceOrientation() == device::kDeviceOrientationFaceUp
                                 ? kSPTBrailleTypingModeTableTop
                                 : kSPTBrailleTypingModeScreenAway;
        // Speaks only when the mode itself changes. Turning from portrait to landscape is screen
        // away both times and stays silent.
        if (announce && currentTypingMode_ != previous) {
            speak(localizedInSelectedLanguage(currentTypingMode_ == kSPTBrailleTypingModeTableTop
                                                  ? "braille.table.top"
                                                  : "braille.screen.away"),
                  0);
        }
    } else {
        // Reached with help off or in another style, so orientation notifications are not kept
        // running when nothing uses them.
        setWatchingOrientation(false);
    }
}

// The value passed in is not used: the update asks the device again, so a notification that
// arrives late cannot set an outdated mode.
void SPTCommandHelper::accelerometerDidChangeDeviceOrientation(int64_t) {
    updateAccelerometerDataIfNeededAndAnnounce(true);
}

}  // namespace spokeltouch
