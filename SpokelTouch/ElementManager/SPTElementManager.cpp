#include "SpokelTouch/ElementManager/SPTElementManager.h"
#include "SpokelTouch/ElementManager/SPTTextSearchManager.h"

#include <cctype>
#include <cstdlib>

#include <kestros/accessibility/SRLog.h>
#include <kestros/dispatch/Queue.h>
#include <kestros/time/Clock.h>

#include "SpokelTouch/Core/SPTDisplayManager.h"
#include "SpokelTouch/Core/SPTSystemServerInstance.h"
#include "SpokelTouch/Core/SPTWorkspace.h"
#include "SpokelTouch/ElementManager/SPTRotor.h"
#include "SpokelTouch/Input/SPTCommandHelper.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventCommands.h"
#include "SpokelTouch/Input/SPTEventFactory.h"
#include "SpokelTouch/Output/SPTConfiguration.h"
#include "SpokelTouch/Output/SPTOutputManager.h"

namespace spokeltouch {

namespace ax = kestros::accessibility;

namespace {

// The commands that leave a running read-all running: volume, speech pause and resume, idle, the
// curtain and the braille refresh. Every other command stops read-all before its handler runs.
const std::unordered_set<uint64_t>& readAllKeepingCommands() {
    static const std::unordered_set<uint64_t> commands = [] {
        std::unordered_set<uint64_t> set;
        for (const char* name : {SPTEventCommandIncreaseVolume, SPTEventCommandDecreaseVolume, SPTEventCommandIdle,
                                 SPTEventCommandToggleScreenCurtain, SPTEventCommandVolumeUpButtonPress,
                                 SPTEventCommandVolumeDownButtonPress, SPTEventCommandPauseSpeaking,
                                 SPTEventCommandContinueSpeaking, SPTEventCommandToggleSpeaking,
                                 SPTEventCommandBrailleRefreshBrailleLine}) {
            set.insert(SPTElementManager::commandHash(name));
        }
        return set;
    }();
    return commands;
}

// The truth of a stored preference: a boolean, or a number (0 is off), or a string spelling one
// ("true"/"yes" or a non-zero number). Anything else is off.
bool preferenceTruth(const kestros::plist::Value& value) {
    if (value.isBool() || value.isNumber()) return value.truthValue();
    if (value.isString()) {
        std::string text = value.stringValue();
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (text == "true" || text == "yes") return true;
        char* end = nullptr;
        const double number = std::strtod(text.c_str(), &end);
        return end != text.c_str() && *end == '\0' && number != 0;
    }
    return false;
}

// What the cursor needs of an element, in screen coordinates (asked on the display queue).
std::optional<SPTCursorElementInfo> cursorInfoForElement(const SPTElementPtr& element) {
    if (!element || !element->uiElement()) return std::nullopt;
    SPTCursorElementInfo info;
    info.windowContextID = element->windowContextId();
    info.traits = element->traits();
    auto system = SPTElement::systemWideElement();
    info.frame = system ? system->convertRectFromContextId(element->frame(), info.windowContextID) : element->frame();
    if (auto points = element->path(); points && !points->empty()) {
        auto converted = system ? system->convertPathFromContextId(points, info.windowContextID) : points;
        if (converted) info.path = SPTPath{*converted};
    }
    info.textCursorFrame = element->textCursorFrame();
    return info;
}

// The element reference of the focused element, as other processes read element data.
std::optional<kestros::plist::Value> elementDataForElement(const SPTElementPtr& element) {
    if (!element || !element->uiElement()) return std::nullopt;
    return element->uiElement()->axElement().toValue();
}

}  // namespace

// ---- construction and teardown ------------------------------------------------------------------

std::shared_ptr<SPTElementManager> SPTElementManager::create() {
    // Output requests can describe text attachments through the element model.
    SPTElement::installOutputAttachmentHandler();
    // The cursor and the inspection service learn about elements from the element model.
    SPTDisplayManager::setElementInfoProvider(cursorInfoForElement);
    SPTSystemServerInstance::setElementDataProvider(elementDataForElement);
    // Flicks run the other way over a right-to-left current element (the element's own 3026).
    SPTEventFactory::setRightToLeftResolver(
        [](const std::shared_ptr<SPTElement>& element) { return element && element->isRTL(); });
    auto manager = std::shared_ptr<SPTElementManager>(new SPTElementManager());
    manager->start();
    return manager;
}

SPTElementManager::SPTElementManager()
    : lastAlertTime_(kSPTTimeNever),
      timeSpentOnNothing_(kSPTTimeNever),
      lastScreenChangeNotificationTime_(kSPTTimeNever),
      lastAnnouncementNotificationTime_(kSPTTimeNever),
      lastPressOnMediaSessionElement_(kSPTTimeNever),
      lastCursorBorderHitTime_(kSPTTimeNever),
      lastFirstResponderChangeTime_(kSPTTimeNever),
      lastTemporaryQuickNavDisableTime_(kSPTTimeNever),
      lastEventOccurredTime_(kSPTTimeNever),
      lastValueChangeTime_(kSPTTimeNever),
      lastWebPageLoadTime_(kSPTTimeNever),
      lastPopupTime_(kSPTTimeNever),
      lastAdjustValueTime_(kSPTTimeNever),
      switchedToRoadTime_(kSPTTimeNever),
      lastSilencedAlertTime_(kSPTTimeNever),
      lastScreenWakeViaPlayPause_(kSPTTimeNever),
      lastExternalUnlockTime_(kSPTTimeNever),
      lastFolderOperationTime_(kSPTTimeNever),
      lastHomeButtonPressTime_(kSPTTimeNever),
      lastTrackingUpdateAppsFailureTime_(kSPTTimeNever) {
    sendUserEventOccurred_ = [] {
        kestros::dispatch::Queue::global(kestros::dispatch::Priority::Default)->async([] {
            if (auto system = SPTElement::systemWideElement()) system->sendUserEventOccurred();
        });
    };
    // The class-level set is built before the first event can arrive.
    (void)readAllKeepingCommands();
    lastSeenFontProperties_ = kestros::plist::Value::dictionary(std::vector<kestros::plist::Entry>{});
}

void SPTElementManager::start() {
    // Every handler runs on this one thread, at the worker priority.
    thread_ = ax::SRWorkerThread::create("SPTElementManager");
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    thread_->perform([weak] {
        if (auto self = weak.lock()) self->adjustElementManagerThreadPriority();
    });

    // Timers, in the order of their table; each calls one method of the manager on its thread.
    // The phonetic letter timer is the base's field, but the manager makes it like the others.
    setPhoneticLetterTimer(makeTimer(&SPTElementManager::phoneticLetterRepeat));
    containerFrameDrawingTimer_ = makeTimer(&SPTElementManager::drawTouchContainerFrame);
    visualRotorFadeTimer_ = makeTimer(&SPTElementManager::hideVisualRotorAfterFade);
    elementUpdatesFrequentlyTimer_ = makeTimer(&SPTElementManager::elementUpdatesFrequently);
    // Armed with the request of the firing (dispatchAfterDelay with its own call); a plain arming
    // runs a silent application pass.
    updateApplicationTimer_ = ax::SRTimer::create(
        [weak] {
            if (auto self = weak.lock()) self->handleUpdateAppFromTimer(UpdateApplicationRequest{});
        },
        thread_);
    updateLayoutTimer_ = makeTimer(&SPTElementManager::handleLayoutChangeFromTimer);
    appSuspensionSoundTimer_ = makeTimer(&SPTElementManager::appSuspensionSoundTimerFired);
    // Armed with the pressed element of the firing.
    simulatedPressOutputTimer_ = ax::SRTimer::create([] {}, thread_);
    switchRoadsAtIntersectionTimer_ = makeTimer(&SPTElementManager::switchToOtherRoad);
    alternativeKeyActivationTimer_ = makeTimer(&SPTElementManager::activateAlternativeKeyboardKey);
    alternativeKeyDismissalTimer_ = makeTimer(&SPTElementManager::dismissAlternativeKeyboardKeys);
    updateSwipeFramesTimer_ = makeTimer(&SPTElementManager::updateSwipeFrames);
    appSuspensionSoundTimer_->cancel();
    simulatedForceLiftTimer_ = makeTimer(&SPTElementManager::simulatedForceLiftTimerFired);

    // Searches and counts run on the fetcher's threads and answer on this one.
    fetchManager_ = SPTElementFetcher::create();
    fetchManager_->setDelegate(std::weak_ptr<SPTElementFetchDelegateProtocol>(weak_from_this()));

    elementRotor_ = SPTElementRotor::create();
    speechRotor_ = SPTSpeechRotor::create();
    // What the rotors say leaves through the manager's output gate, like everything it says.
    elementRotor_->setOutputGate(weak);
    speechRotor_->setOutputGate(weak);
    SPTTextSearchManager::sharedManager().setOutputGate(weak);

    // Direct touch is on unless the wearer turned it off.
    const auto directTouch = SPTConfiguration::rootConfiguration().preferenceForKey(std::string("DirectTouchMode"));
    inDirectTouchMode_ = directTouch ? preferenceTruth(*directTouch) : true;

    // The unit cursors start at "none" (the custom rotor's index too), before the first command.
    resetElementUnitIndexes();
    initializeCommands();
}

SPTElementManager::~SPTElementManager() {
    // Timers first, so that none fires into a manager being torn down; then the thread is marked
    // invalid so that no queued call runs.
    auto phoneticTimer = phoneticLetterTimer();
    for (const auto* timer : {&visualRotorFadeTimer_, &elementUpdatesFrequentlyTimer_, &phoneticTimer,
                              &alternativeKeyActivationTimer_, &alternativeKeyDismissalTimer_, &containerFrameDrawingTimer_,
                              &webPageLoadingSoundTimer_, &appSuspensionSoundTimer_, &updateLayoutTimer_,
                              &updateApplicationTimer_, &simulatedPressOutputTimer_, &switchRoadsAtIntersectionTimer_,
                              &updateSwipeFramesTimer_, &simulatedForceLiftTimer_}) {
        if (*timer) (*timer)->invalidate();
    }
    if (thread_) thread_->invalidate();
}

ax::SRTimerPtr SPTElementManager::makeTimer(void (SPTElementManager::*method)()) {
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    return ax::SRTimer::create(
        [weak, method] {
            if (auto self = weak.lock()) ((*self).*method)();
        },
        thread_);
}

void SPTElementManager::adjustElementManagerThreadPriority() { ax::SRSetCurrentThreadPriority(ax::kSRWorkerThreadPriority); }

void SPTElementManager::queueOnThread(std::function<void(SPTElementManager&)> fn, uint32_t cancelMask) {
    std::weak_ptr<SPTElementManager> weak = weak_from_this();
    thread_->perform(
        [weak, fn = std::move(fn)] {
            if (auto self = weak.lock()) fn(*self);
        },
        cancelMask);
}

// ---- the command table ----------------------------------------------------------------------------

uint64_t SPTElementManager::commandHash(std::string_view command) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : command) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool SPTElementManager::commandKeepsReadAll(std::string_view command) {
    return readAllKeepingCommands().contains(commandHash(command));
}

SPTElementManager::Handler SPTElementManager::handlerForCommand(std::string_view command) const {
    auto it = commands_.find(commandHash(command));
    return it == commands_.end() ? nullptr : it->second;
}

void SPTElementManager::registerCommand(const char* command, Handler handler) {
    // Two names must never share an entry; a collision is a programming error caught by the tests.
    const bool inserted = commands_.emplace(commandHash(command), handler).second;
    if (!inserted) SR_LOG(ax::kSRLogEvents, 0, "Command table collision for {}", command);
}

void SPTElementManager::initializeCommands() {
    using M = SPTElementManager;
    registerCommand(SPTEventCommandTracking, &M::handleTracking);
    registerCommand(kSPTEventCommandTapAndHoldEventMonitor, &M::handleTapAndHoldEventMonitor);
    registerCommand(SPTEventCommandIdle, &M::handleIdle);
    registerCommand(SPTEventCommandSimulatedLongPress, &M::handleSimulatedLongPressCommand);
    registerCommand(SPTEventCommandHomeButtonPress, &M::handlePerformHomeButtonPress);
    registerCommand(SPTEventCommandPreviousElement, &M::handleElementMovement);
    registerCommand(SPTEventCommandNextElement, &M::handleElementMovement);
    registerCommand(SPTEventCommandFirstElement, &M::handleElementMovement);
    registerCommand(SPTEventCommandLastElement, &M::handleElementMovement);
    registerCommand(SPTEventCommandMoveToStatusBar, &M::handleElementMoveToStatusBar);
    registerCommand(SPTEventCommandNextCharacter, &M::handleCharacterMovement);
    registerCommand(SPTEventCommandPreviousCharacter, &M::handleCharacterMovement);
    registerCommand(SPTEventCommandNextLine, &M::handleLineMovement);
    registerCommand(SPTEventCommandPreviousLine, &M::handleLineMovement);
    registerCommand(SPTEventCommandPreviousContainer, &M::handleContainerMovement);
    registerCommand(SPTEventCommandNextContainer, &M::handleContainerMovement);
    registerCommand(SPTEventCommandIncreaseVolume, &M::handleIncreaseVolume);
    registerCommand(SPTEventCommandDecreaseVolume, &M::handleDecreaseVolume);
    registerCommand(SPTEventCommandRotateOrientationLeft, &M::handleRotateOrientation);
    registerCommand(SPTEventCommandRotateOrientationRight, &M::handleRotateOrientation);
    registerCommand(SPTEventCommandSystemControlBottom, &M::handleSystemControlActivation);
    registerCommand(SPTEventCommandSystemControlTop, &M::handleSystemControlActivation);
    registerCommand(SPTEventCommandSystemControlRight, &M::handleSystemControlActivation);
    registerCommand(SPTEventCommandSystemControlLeft, &M::handleSystemControlActivation);
    registerCommand(SPTEventCommandSystemControlTwoTop, &M::handleSystemControlActivation);
    registerCommand(SPTEventCommandCancelSpeaking, &M::handleCancelSpeaking);
    registerCommand(SPTEventCommandPauseSpeaking, &M::handlePauseSpeaking);
    registerCommand(SPTEventCommandContinueSpeaking, &M::handleContinueSpeaking);
    registerCommand(SPTEventCommandToggleSpeaking, &M::handleToggleSpeaking);
    registerCommand(SPTEventCommandReadAll, &M::handleReadAll);
    registerCommand(SPTEventCommandReadFromTop, &M::handleReadFromTop);
    registerCommand(SPTEventCommandCopySpeechToClipboard, &M::handleCopySpeechToClipboard);
    registerCommand(SPTEventCommandTapAutofill, &M::handlePerformTapAutofill);
    registerCommand(SPTEventCommandOutputTextStyle, &M::handleOutputTextStyle);
    registerCommand(SPTEventCommandSearchRotorUp, &M::handleSearchRotorUp);
    registerCommand(SPTEventCommandSearchRotorDown, &M::handleSearchRotorDown);
    registerCommand(SPTEventCommandSearchRotorLeft, &M::handleSearchRotorLeft);
    registerCommand(SPTEventCommandSearchRotorRight, &M::handleSearchRotorRight);
    registerCommand(SPTEventCommandSearchRotorEcho, &M::handleSearchRotorEcho);
    registerCommand(SPTEventCommandStartTextSearch, &M::handleStartTextSearch);
    registerCommand(SPTEventCommandTextSearchForward, &M::handleOngoingTextSearch);
    registerCommand(SPTEventCommandTextSearchBackward, &M::handleOngoingTextSearch);
    registerCommand(SPTEventCommandItemChooser, &M::handleItemChooserSelection);
    registerCommand(SPTEventCommandSearchRotorSetMathPosition, &M::handleSearchRotorSetMathPosition);
    registerCommand(SPTEventCommandDoubleTap, &M::handleDoubleTap);
    registerCommand(SPTEventCommandSimpleTap, &M::handleSimpleTap);
    registerCommand(SPTEventCommandSplitTapTap, &M::handleSimpleTap);
    registerCommand(SPTEventCommandStartStopToggle, &M::handleStartStopToggle);
    registerCommand(SPTEventCommandLabelElement, &M::handleLabelElement);
    registerCommand(kSPTEventCommandToggleCrownNaviation, &M::handleToggleCrownNavigation);
    registerCommand(SPTEventCommandPreview, &M::handleSimulatedForceTouchEvent);
    registerCommand(SPTEventCommandTouchUp, &M::handleAutomationGeneratedTouchUpEvent);
    registerCommand(SPTEventCommandTouchDown, &M::handleAutomationGeneratedTouchDownEvent);
    registerCommand(SPTEventCommandTouchMove, &M::handleAutomationGeneratedTouchMoveEvent);
    registerCommand(SPTEventCommandTouchCancel, &M::handleAutomationGeneratedTouchCancelEvent);
    registerCommand(SPTEventCommandReadWord, &M::handleReadWord);
    registerCommand(SPTEventCommandToggleSingleLetterQuickNav, &M::handleToggleSingleLetterQuickNav);
    registerCommand(SPTEventCommandLockSpkKeyboardKeys, &M::handleToggleSpokelModifierKeyLock);
    registerCommand(SPTEventCommandScrollLeftPage, &M::handleScrollByPage);
    registerCommand(SPTEventCommandScrollRightPage, &M::handleScrollByPage);
    registerCommand(SPTEventCommandScrollUpPage, &M::handleScrollByPage);
    registerCommand(SPTEventCommandScrollDownPage, &M::handleScrollByPage);
    registerCommand(SPTEventCommandScrollStatus, &M::handleScrollStatus);
    registerCommand(SPTEventCommandScrollToPoint, &M::handleScrollToPoint);
    registerCommand(SPTEventAppSwitchNext, &M::handleAppSwitch);
    registerCommand(SPTEventAppSwitchPrevious, &M::handleAppSwitch);
    registerCommand(SPTEventCommandSingleLetterSearch, &M::handleSingleLetterSearch);
    registerCommand(SPTEventCommandEdgeRight, &M::handleEdgeSwipeRight);
    registerCommand(SPTEventCommandEdgeLeft, &M::handleEdgeSwipeLeft);
    registerCommand(SPTEventCommandEdgeTop, &M::handleEdgeSwipeTop);
    registerCommand(SPTEventCommandEdgeBottom, &M::handleEdgeSwipeBottom);
    registerCommand(SPTEventCommandLeftElementCommunity, &M::handleSwitchToLeftElementCommunity);
    registerCommand(SPTEventCommandRightElementCommunity, &M::handleSwitchToRightElementCommunity);
    registerCommand(SPTEventCommandDismissSideAppOrSwitcher, &M::handleDismissSideAppOrSwitcher);
    registerCommand(SPTEventCommandToggleSideAppOrSwitcher, &M::handleToggleSideAppOrSwitcher);
    registerCommand(SPTEventCommandSelectRight, &M::handleUserSelection);
    registerCommand(SPTEventCommandSelectLeft, &M::handleUserSelection);
    registerCommand(SPTEventCommandToggleMute, &M::handleToggleMute);
    registerCommand(SPTEventCommandToggleScreenCurtain, &M::handleToggleScreenCurtain);
    registerCommand(SPTEventCommandToggleRotationCapability, &M::handleToggleRotationCapability);
    registerCommand(SPTEventCommandReadContentLite, &M::handleReadContentLite);
    registerCommand(SPTEventCommandToggleQuickNav, &M::handleToggleQuickNav);
    registerCommand(SPTEventCommandAnnounceQuickNav, &M::handleAnnounceQuickNav);
    registerCommand(SPTEventCommandEscape, &M::handleEscape);
    for (const char* braille :
         {SPTEventCommandBraillePanLeft, SPTEventCommandBraillePanRight, SPTEventCommandBrailleToggleContractions,
          SPTEventCommandBrailleToggleEightDot, SPTEventCommandBrailleNextInputMode, SPTEventCommandBrailleNextOutputMode,
          SPTEventCommandBrailleAnnouncementModeOn, SPTEventCommandBrailleRouter, SPTEventCommandBrailleStatusRouter,
          SPTEventCommandBrailleTranslate}) {
        registerCommand(braille, &M::handleBrailleEvent);
    }
    registerCommand(SPTEventCommandBrailleRefreshBrailleLine, &M::handleBrailleRefreshEvent);
    for (const char* key : {SPTEventCommandLeftArrow, SPTEventCommandRightArrow, SPTEventCommandUpArrow,
                            SPTEventCommandDownArrow, SPTEventCommandDelete, SPTEventCommandReturn, SPTEventCommandTab,
                            SPTEventCommandShiftTab, SPTEventCommandCut, SPTEventCommandCopy, SPTEventCommandPaste,
                            SPTEventCommandSelectAll, SPTEventCommandUndo, SPTEventCommandRedo}) {
        registerCommand(key, &M::handleKeyboardCommandEvent);
    }
    registerCommand(SPTEventCommandVolumeUpButtonPress, &M::handlePerformVolumeUpButtonPress);
    registerCommand(SPTEventCommandVolumeDownButtonPress, &M::handlePerformVolumeDownButtonPress);
    registerCommand(SPTEventCommandEjectButtonPress, &M::handlePerformEjectButtonPress);
    registerCommand(SPTEventCommandStartHelp, &M::handleStartHelpMode);
    registerCommand(SPTEventCommandSpeechRotorNext, &M::handleSpeechRotorChange);
    registerCommand(SPTEventCommandSpeechRotorPrevious, &M::handleSpeechRotorChange);
    registerCommand(SPTEventCommandSpeechRotorIncrementValue, &M::handleSpeechRotorValueChange);
    registerCommand(SPTEventCommandSpeechRotorDecrementValue, &M::handleSpeechRotorValueChange);
}

// ---- dispatch -------------------------------------------------------------------------------------

void SPTElementManager::handleEvent(std::shared_ptr<SPTEvent> event) {
    if (!event) return;
    if (event->origin() == 0) {
        SR_LOG(ax::kSRLogEvents, 2, "The Event did not have a type set to it: {}", event->description());
    }
    const std::string command = event->command();
    if (command == SPTEventCommandEscape) event->setBypassHelp(true);
    // The command given before this one travels with it (by the time the handler runs,
    // lastEventCommand_ names this command or a newer one). Read and replaced in one step, so
    // that callers on two threads never both take the same previous command.
    std::string previousCommand;
    {
        std::lock_guard lock(mutex_);
        previousCommand = lastEventCommand_;
        lastEventCommand_ = command;
    }
    // Help mode describes the gesture instead of carrying it out, except for tracking outside the
    // practice region and events that bypass help.
    if (!SPTCommandHelper::commandHelper().shouldProcessEventInHelp(*event)) {
        if (command == SPTEventCommandTracking) {
            // Only the newest finger position matters: the handler takes whatever is newest.
            std::lock_guard lock(trackingLock_);
            // A replaced event that began the gesture hands that mark on: the protection
            // against crossing applications starts from it.
            if (mostRecentTrackingEvent_ &&
                mostRecentTrackingEvent_->valueForIndex<bool>(kSPTEventInfoKeyFirstTrackingEvent).value_or(false)) {
                event->setObject(true, kSPTEventInfoKeyFirstTrackingEvent);
            }
            mostRecentTrackingEvent_ = event;
        } else if (command == SPTEventCommandNextElement || command == SPTEventCommandPreviousElement) {
            // The old element's speech stops before the event waits in the queue.
            if (auto* output = SPTOutputManager::outputManagerIfExists()) output->stopSpeakingAtBoundary(0, true);
        }
        queueOnThread([event, previousCommand](SPTElementManager& self) {
            self.commandBeforeCurrentEvent_ = previousCommand;
            self.handleEventOnThread(event);
        });
    } else {
        SPTCommandHelper::commandHelper().processHelpForEvent(event);
    }
    // The system hears of user activity at most about once a second.
    const double now = kestros::time::absoluteTime();
    if (now - lastEventOccurredTime_.load() > 1.0) {
        sendUserEventOccurred_();
        lastEventOccurredTime_ = kestros::time::absoluteTime();
    }
}

void SPTElementManager::handleEventOnThread(const EventPtr& event) {
    record({SPTElementManagerRecord::Kind::Event, event->command(), 0, {}, {}});
    const uint64_t hash = commandHash(event->command());
    if (!readAllKeepingCommands().contains(hash)) stopReadAll();
    if (auto it = commands_.find(hash); it != commands_.end()) {
        (this->*(it->second))(event);
    } else if (event->isKeyEvent() && inSearchTextMode_) {
        handleSearchTextEvent(event);
    }
    if (event->isTouchEvent() && updateApplicationTimer_ && updateApplicationTimer_->isPending()) {
        // A pending application update survives a touch only when the current element has left
        // every current application.
        const SPTElementPtr current = currentElement_;
        const bool held = hasCurrentApplicationMatchingBlock(
            [&current](const SPTElementPtr& app) { return current && current->isValidForApplication(app); });
        if (held) updateApplicationTimer_->cancel();
    }
    if (cachedCustomRotorElement_ && hash != commandHash(SPTEventCommandSearchRotorUp) &&
        hash != commandHash(SPTEventCommandSearchRotorDown) && !inTextSelectionRotorMode_) {
        // The next rotor use rebuilds the element's custom rotors.
        cachedCustomRotorElement_.reset();
        shouldUpdateRotorForElement_ = true;
    }
    if (const auto& done = event->completedHandlingBlock()) done();
}

bool SPTElementManager::hasCurrentApplicationMatchingBlock(const std::function<bool(const SPTElementPtr&)>& test) const {
    std::vector<SPTElementPtr> applications;
    {
        std::lock_guard lock(mutex_);
        applications = currentApplications_;
    }
    for (const auto& app : applications) {
        if (app && test(app)) return true;
    }
    return false;
}

// ---- protocol entry points (any thread: they only queue) ----------------------------------------

void SPTElementManager::setUpdateDelegate(std::weak_ptr<SPTElementUpdateProtocol> delegate) {
    std::lock_guard lock(mutex_);
    updateDelegate_ = std::move(delegate);
}

std::shared_ptr<SPTElementUpdateProtocol> SPTElementManager::updateDelegate() const {
    std::lock_guard lock(mutex_);
    return updateDelegate_.lock();
}

bool SPTElementManager::allowsSystemControlEventForPosition(int32_t) const { return false; }

void SPTElementManager::spokelDidRegisterWithSystem() {
    queueOnThread([](SPTElementManager& self) { self.spokelDidRegisterWithSystemOnThread(); });
}

void SPTElementManager::systemServerDied() {
    queueOnThread([](SPTElementManager& self) { self.systemServerDiedOnThread(); });
}

void SPTElementManager::systemServerDiedOnThread() {
    record({SPTElementManagerRecord::Kind::SystemServerDied, {}, 0, {}, {}});
    didDismissItemChooser();
    allElements_.clear();
}

void SPTElementManager::handleHomeButtonPress() {
    queueOnThread([](SPTElementManager& self) { self.handleHomeButtonPressOnThread(); });
}

void SPTElementManager::handleStateReset() {
    queueOnThread([](SPTElementManager& self) { self.handleStateResetOnThread(); });
}

void SPTElementManager::handlePlayPauseButtonPress() {
    queueOnThread([](SPTElementManager& self) { self.handlePlayPauseButtonPressOnThread(); });
}

void SPTElementManager::outputRequestFinished(const SPTOutputRequestPtr& request) {
    queueOnThread([request](SPTElementManager& self) { self.outputRequestFinishedOnThread(request); });
}

// ---- state readers ------------------------------------------------------------------------------

SPTElementPtr SPTElementManager::currentElement() const {
    SPTElementPtr element;
    {
        std::lock_guard lock(mutex_);
        element = currentElement_;
    }
    auto workspace = SPTWorkspace::sharedWorkspace();
    if (!element || (workspace && workspace->inUnitTestMode())) return element;
    // A copy, so that no other thread holds the manager's own object.
    return element->copyWithCache();
}

std::vector<SPTElementPtr> SPTElementManager::currentApplications() const {
    std::lock_guard lock(mutex_);
    return currentApplications_;
}

SPTRect SPTElementManager::currentLineFrame() const {
    std::lock_guard lock(mutex_);
    return lineFrame_;
}

std::string SPTElementManager::lastEventCommand() const {
    std::lock_guard lock(mutex_);
    return lastEventCommand_;
}

void SPTElementManager::setLastEventCommand(const std::string& command) {
    std::lock_guard lock(mutex_);
    lastEventCommand_ = command;
}

int32_t SPTElementManager::currentRotorType() const { return elementRotor_ ? elementRotor_->currentRotorType() : 0; }

void SPTElementManager::setCurrentRotorType(int32_t type) {
    if (elementRotor_) elementRotor_->setCurrentRotorType(type);
    // The text-selection mode belongs to the manager's thread; other callers have it set there.
    auto follow = [](SPTElementManager& self) {
        self.inTextSelectionRotorMode_ = self.currentRotorType() == kSPTRotorTypeTextSelection;
    };
    if (thread_ && thread_->isOnCorrectThread()) follow(*this);
    else if (thread_) queueOnThread(follow);
}

std::string SPTElementManager::currentElementRotorString() const {
    if (!elementRotor_) return {};
    return elementRotor_->currentRotorString().value_or(std::string());
}

size_t SPTElementManager::boundedDataSize(const kestros::plist::Value& value, size_t limit) {
    // Walked without recursion and given up as soon as the limit is passed, so that neither the
    // depth nor the size of what an application sent costs more than the limit.
    constexpr size_t kNodeBytes = 8;
    size_t total = 0;
    std::vector<const kestros::plist::Value*> pending{&value};
    while (!pending.empty() && total <= limit) {
        const kestros::plist::Value* v = pending.back();
        pending.pop_back();
        total += kNodeBytes;
        if (v->isString()) total += v->stringValue().size();
        if (v->isData()) total += v->dataValue().size();
        // Every waiting value costs at least a node: a container too long for the limit is known
        // to be over it before its elements are all looked at.
        if (total + (pending.size() + v->size()) * kNodeBytes > limit) return limit + 1;
        for (const auto& element : v->elements()) pending.push_back(&element);
        for (const auto& entry : v->entries()) {
            total += entry.first.size();
            pending.push_back(&entry.second);
        }
    }
    return total;
}

void SPTElementManager::record(SPTElementManagerRecord r) {
    if (boundedDataSize(r.data, kMaxRecordDataBytes) > kMaxRecordDataBytes) {
        SR_LOG(ax::kSRLogNotifications, 2, "Notification {}: data over {} bytes left out of the record", r.notification,
               kMaxRecordDataBytes);
        r.data = kestros::plist::Value();
    }
    std::lock_guard lock(mutex_);
    if (records_.size() >= kMaxRecords) records_.erase(records_.begin());
    records_.push_back(std::move(r));
}

std::vector<SPTElementManagerRecord> SPTElementManager::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void SPTElementManager::waitUntilIdle() { thread_->waitUntilIdle(); }

}  // namespace spokeltouch
