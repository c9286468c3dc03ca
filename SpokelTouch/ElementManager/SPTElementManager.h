#pragma once

// The element manager: the central navigator that carries out every command event and every
// accessibility notification. It owns the element-manager thread (named after the class, priority
// 56): handleEvent and handleNotification run on the caller's thread and only queue work there;
// every handler, timer callback and fetcher callback runs on that thread, one at a time in queue
// order, and the fields below belong to it (the exceptions say so where they are declared).
//
// Commands reach their handler through a table keyed by the hash of the command name; the
// notification kinds of the accessibility runtime reach theirs through a routing table with cancel
// masks, so that a burst of like notifications collapses into the newest one.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <kestros/accessibility/AXConstants.h>
#include <kestros/accessibility/AXUIElement.h>
#include <kestros/accessibility/SRThread.h>
#include <kestros/accessibility/SRTimer.h>
#include <kestros/plist/Value.h>

#include "SpokelTouch/Core/SPTGeometry.h"
#include "SpokelTouch/ElementManager/SPTElementFetcher.h"
#include "SpokelTouch/ElementManager/SPTElementManagerBase.h"
#include "SpokelTouch/Elements/SPTElement.h"
#include "SpokelTouch/Elements/SPTElementUniqueIdentification.h"
#include "SpokelTouch/Input/SPTEvent.h"
#include "SpokelTouch/Input/SPTEventFactoryProtocols.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

class SPTRotor;
class SPTElementRotor;

// What the manager did with a call that reached its thread; kept (bounded) for the inspection
// server and for tests that check the road of an event.
struct SPTElementManagerRecord {
    enum class Kind { Event, Notification, RegisteredWithSystem, SystemServerDied, HomeButton, StateReset, PlayPause };
    Kind kind;
    std::string command;   // events: the command name
    int32_t notification = 0;
    // Notifications: what the handler was given (data over kMaxRecordDataBytes is left out, the
    // kind kept), and the handler's name ("" when the kind has none).
    kestros::plist::Value data;
    std::string handler;
};

// Cancel masks of the notification handlers queued on the element-manager thread.
inline constexpr uint32_t kSPTCancelMaskScreenChange = 0x100;
inline constexpr uint32_t kSPTCancelMaskPageScroll = 0x200;
inline constexpr uint32_t kSPTCancelMaskElementChange = 0x400;
inline constexpr uint32_t kSPTCancelMaskAlert = 0x800;
inline constexpr uint32_t kSPTCancelMaskAutocorrection = 0x1000;
inline constexpr uint32_t kSPTCancelMaskWebPageLoaded = 0x4000;
inline constexpr uint32_t kSPTCancelMaskKeyboardKeySelected = 0x8000;
inline constexpr uint32_t kSPTCancelMaskSelectionChange = 0x10000;
inline constexpr uint32_t kSPTCancelMaskFirstResponderChange = 0x20000;
inline constexpr uint32_t kSPTCancelMaskImmediateScreenChange = 0x80000;

// The range of a web text marker pair.
struct SPTTextMarkerRange {
    std::vector<uint8_t> startMarker;
    std::vector<uint8_t> endMarker;
};

// Direction of finger travel along a road, averaged over the last 50 samples.
struct SPTRoadTravelAngle {
    uint32_t samples = 0;
    std::array<float, 50> fifo{};
    int32_t fifoIndex = 0;
    float sum = 0;
    float average = 0;
    float current = 0;
};

class SPTElementManager : public SPTElementManagerBase,
                          public SPTElementManagementProtocol,
                          public SPTRotorManagementProtocol,
                          public SPTDirectTouchManagementProtocol,
                          public SPTElementFetchDelegateProtocol,
                          public SPTOutputRequestCompletionProtocol,
                          public std::enable_shared_from_this<SPTElementManager> {
public:
    using EventPtr = std::shared_ptr<SPTEvent>;
    using Handler = void (SPTElementManager::*)(const EventPtr&);

    static std::shared_ptr<SPTElementManager> create();
    ~SPTElementManager() override;

    SPTElementManager(const SPTElementManager&) = delete;
    SPTElementManager& operator=(const SPTElementManager&) = delete;

    // ---- SPTElementManagementProtocol -------------------------------------------------------------
    // Caller's thread: help routing, tracking coalescing, the speech stop of next/previous, then the
    // handler is queued on the element-manager thread.
    void handleEvent(std::shared_ptr<SPTEvent> event) override;
    void setUpdateDelegate(std::weak_ptr<SPTElementUpdateProtocol> delegate) override;
    std::shared_ptr<SPTElementUpdateProtocol> updateDelegate() const;
    // Any thread: routes the kind to its handler on the element-manager thread, with its mask.
    void handleNotification(int32_t kind, const kestros::plist::Value& data) override;
    bool shouldSnarfCrown() const override { return shouldSnarfCrown_.load(); }
    bool allowsSystemControlEventForPosition(int32_t position) const override;

    void spokelDidRegisterWithSystem();
    void systemServerDied();
    void handleHomeButtonPress();
    void handleStateReset();
    void handlePlayPauseButtonPress();
    bool handleTVSelectButtonClicked() { return false; }
    void updateCurrentElementFrame();
    bool shouldAllowSpeaking() const;
    // (updateApplicationAndSpeak is declared with the application changes, in the current block.)
    bool moveToElementMatchingRotorType(int32_t rotorType, int32_t direction);

    SPTElementPtr currentElement() const;
    std::vector<SPTElementPtr> currentApplications() const;
    SPTRect currentLineFrame() const override;
    std::shared_ptr<SPTElementRotor> elementRotor() const { return elementRotor_; }
    // Absolute time of the last screen change.
    double lastScreenChangeNotificationTime() const { return lastScreenChangeNotificationTime_.load(); }
    bool isItemChooserVisible() const { return itemChooserVisible_.load(); }
    bool isReadingAll() const { return isReadingAll_.load() || isReadingAllBook_.load(); }
    std::string lastEventCommand() const;
    void setLastEventCommand(const std::string& command);

    // ---- SPTRotorManagementProtocol ---------------------------------------------------------------
    bool rotorEnabled() const override { return true; }
    // Does nothing on this device; the fade timer hides the visual rotor.
    void hideVisualRotor() override {}
    int32_t currentRotorType() const;
    void setCurrentRotorType(int32_t type);
    bool forceRotorOffGesturedTextInputIfNeeded(bool announce);
    std::string currentElementRotorString() const;

    // ---- SPTDirectTouchManagementProtocol ---------------------------------------------------------
    bool inDirectTouchMode() const { return inDirectTouchMode_.load(); }
    bool currentElementAllowsDirectTouch() const { return currentElementAllowsDirectTouch_.load(); }
    void setShouldTurnTrackingIntoDirectTouch(bool v) { shouldTurnTrackingIntoDirectTouch_ = v; }
    bool shouldTurnTrackingIntoDirectTouch() const { return shouldTurnTrackingIntoDirectTouch_.load(); }
    bool avoidAnnouncingDirectTouchArea() const { return avoidAnnouncingDirectTouchArea_.load(); }
    // (setDirectInteractionElement is declared with touch exploration, in the movement block.)

    // ---- SPTElementFetchDelegateProtocol (element-manager thread) ---------------------------------
    void elementFetchFoundElement(SPTElementPtr element, bool needsForceCacheUpdate) override;
    void elementsRetrieved(std::vector<SPTElementPtr> elements, bool finished) override;
    void elementsCounted(int32_t count) override;
    void elementFetchFoundDirectTouchElements(std::optional<std::vector<SPTElementPtr>> elements) override;
    void didSearchForOpaqueElement() override;

    // ---- SPTOutputRequestCompletionProtocol (output thread: queues) -------------------------------
    void outputRequestFinished(const SPTOutputRequestPtr& request) override;

    // ---- SPTElementManagerBase --------------------------------------------------------------------
    // The output gate: every finished request of the manager leaves through here. Dropped while the
    // system's voice assistant talks or listens or dictation listens in a current application;
    // marked secure (kept out of the spoken record) while a secure text field has keyboard focus.
    void sendRequest(const SPTOutputRequestPtr& request) override;
    bool queuePhoneticTimerWithLetter(const std::string& letter, const SPTOutputRequestPtr& request) override;

    // ---- the command table ------------------------------------------------------------------------
    // The hash the table is keyed by (FNV-1a 64 of the name; the table refuses a collision).
    static uint64_t commandHash(std::string_view command);
    size_t commandCount() const { return commands_.size(); }
    // The handler registered for the command, or null.
    Handler handlerForCommand(std::string_view command) const;
    // Whether the command leaves a running read-all running.
    static bool commandKeepsReadAll(std::string_view command);

    // ---- notification data helpers ----------------------------------------------------------------
    static bool notificationDataContainsToken(const kestros::plist::Value& data, const std::string& token);
    // The data without the token: null when nothing would remain.
    static std::optional<kestros::plist::Value> notificationDataConsumingToken(const kestros::plist::Value& data,
                                                                               const std::string& token);

    kestros::accessibility::SRWorkerThreadPtr elementManagerThread() const { return thread_; }
    // What reached the thread, oldest first (at most kMaxRecords kept).
    std::vector<SPTElementManagerRecord> records() const;
    static constexpr size_t kMaxRecords = 256;
    // Applications choose a notification's data: a record keeps at most this much of it.
    static constexpr size_t kMaxRecordDataBytes = 4096;
    // The bytes the value's contents take, counted up to limit (a value over it answers more).
    static size_t boundedDataSize(const kestros::plist::Value& value, size_t limit);
    // Tests: waits until every queued call has run.
    void waitUntilIdle();

private:
    friend struct SPTElementManagerTestAccess;

    SPTElementManager();
    void start();  // the thread, timers, rotors, fetcher and the table (needs weak_from_this)
    void record(SPTElementManagerRecord r);
    // Queues a call of fn on the manager's thread, dropping waiting calls sharing a bit with mask.
    void queueOnThread(std::function<void(SPTElementManager&)> fn, uint32_t cancelMask = 0);
    kestros::accessibility::SRTimerPtr makeTimer(void (SPTElementManager::*method)());

    // ---- dispatch (element-manager thread) --------------------------------------------------------
    void handleEventOnThread(const EventPtr& event);
    void initializeCommands();
    void registerCommand(const char* command, Handler handler);
    void adjustElementManagerThreadPriority();
    bool hasCurrentApplicationMatchingBlock(const std::function<bool(const SPTElementPtr&)>& test) const;
    void notificationThreadCancel() {}
    void systemServerDiedOnThread();
    void handleStateResetOnThread();
    void handleHomeButtonPressOnThread();
    void handlePlayPauseButtonPressOnThread();
    void spokelDidRegisterWithSystemOnThread();
    void setLastElementChangeAction(int32_t action) { lastElementChangeAction_ = action; }
    void outputRequestFinishedOnThread(const SPTOutputRequestPtr& request);

    // ---- table handlers of the second share (least forms; element-manager thread) ------------------
    // Tap and hold, automation and simulated presses.
    void handleTapAndHoldEventMonitor(const EventPtr& event);
    // True once the press is made; the table's entry is the void form.
    bool handleSimulatedLongPress(const EventPtr& event);
    void handleSimulatedLongPressCommand(const EventPtr& event) { handleSimulatedLongPress(event); }
    void handleSimulatedForceTouchEvent(const EventPtr& event);
    void handleAutomationGeneratedTouchUpEvent(const EventPtr& event);
    void handleAutomationGeneratedTouchDownEvent(const EventPtr& event);
    void handleAutomationGeneratedTouchMoveEvent(const EventPtr& event);
    void handleAutomationGeneratedTouchCancelEvent(const EventPtr& event);
    void simulatedForceTouchLift();
    // Text movement and selection.
    void handleCharacterMovement(const EventPtr& event);
    void handleLineMovement(const EventPtr& event);
    void handleUserSelection(const EventPtr& event);
    void handleOutputTextStyle(const EventPtr& event);
    void handleReadWord(const EventPtr& event);
    void handleKeyboardCommandEvent(const EventPtr& event);
    void handleToggleSpokelModifierKeyLock(const EventPtr& event);
    // Volume, orientation and system controls.
    void handleIncreaseVolume(const EventPtr& event);
    void handleDecreaseVolume(const EventPtr& event);
    void handleRotateOrientation(const EventPtr& event);
    void handleSystemControlActivation(const EventPtr& event);
    void handlePerformVolumeUpButtonPress(const EventPtr& event);
    void handlePerformVolumeDownButtonPress(const EventPtr& event);
    void handlePerformEjectButtonPress(const EventPtr& event);
    void handleToggleMute(const EventPtr& event);
    void handleToggleScreenCurtain(const EventPtr& event);
    void handleToggleRotationCapability(const EventPtr& event);
    void handleToggleCrownNavigation(const EventPtr& event);
    // Speech and reading.
    void handleCancelSpeaking(const EventPtr& event);
    void handlePauseSpeaking(const EventPtr& event);
    void handleContinueSpeaking(const EventPtr& event);
    void handleToggleSpeaking(const EventPtr& event);
    void handleReadAll(const EventPtr& event);
    void handleReadFromTop(const EventPtr& event);
    void handleCopySpeechToClipboard(const EventPtr& event);
    void handleReadContentLite(const EventPtr& event);
    // Rotors, search and the item chooser.
    void handleSearchRotorUp(const EventPtr& event);
    void handleSearchRotorDown(const EventPtr& event);
    void handleSearchRotorLeft(const EventPtr& event);
    void handleSearchRotorRight(const EventPtr& event);
    void handleSearchRotorEcho(const EventPtr& event);
    void handleSearchRotorSetMathPosition(const EventPtr& event);
    void handleStartTextSearch(const EventPtr& event);
    void handleOngoingTextSearch(const EventPtr& event);
    void handleSearchTextEvent(const EventPtr& event);
    void handleItemChooserSelection(const EventPtr& event);
    void handleSingleLetterSearch(const EventPtr& event);
    void handleToggleSingleLetterQuickNav(const EventPtr& event);
    void handleToggleQuickNav(const EventPtr& event);
    void handleAnnounceQuickNav(const EventPtr& event);
    void handleSpeechRotorChange(const EventPtr& event);
    void handleSpeechRotorValueChange(const EventPtr& event);
    // Scrolling, applications and element communities.
    void handleScrollByPage(const EventPtr& event);
    void handleScrollStatus(const EventPtr& event);
    void handleScrollToPoint(const EventPtr& event);
    void handleAppSwitch(const EventPtr& event);
    void handleEdgeSwipeRight(const EventPtr& event);
    void handleEdgeSwipeLeft(const EventPtr& event);
    void handleEdgeSwipeTop(const EventPtr& event);
    void handleEdgeSwipeBottom(const EventPtr& event);
    void handleSwitchToLeftElementCommunity(const EventPtr& event);
    void handleSwitchToRightElementCommunity(const EventPtr& event);
    void handleDismissSideAppOrSwitcher(const EventPtr& event);
    void handleToggleSideAppOrSwitcher(const EventPtr& event);
    // Escape, braille and help.
    void handleEscape(const EventPtr& event);
    void handleBrailleEvent(const EventPtr& event);
    void handleBrailleRefreshEvent(const EventPtr& event);
    void handleStartHelpMode(const EventPtr& event);

    // ---- notification handlers (element-manager thread; least forms of the second share) ----------
    void handleScreenChange(const std::optional<kestros::plist::Value>& data, const std::optional<std::string>& sound);
    void handleElementChangedNotification(const kestros::plist::Value& data);
    void handleScreenLock();
    void handleValueChangedNotification(const kestros::plist::Value& data);
    void handleAlertReceived(const kestros::plist::Value& data);
    void handleWebPageLoaded(const kestros::plist::Value& data);
    void handleAnnouncement(const kestros::plist::Value& data);
    void handleScrollByPageNotification(const kestros::plist::Value& data);
    void handleAutoCorrectionMadeNotification(const kestros::plist::Value& data);
    void handleKeyboardKeySelectedNotification(const kestros::plist::Value& data);
    void handleAutoCorrectionDisplayNotification(const kestros::plist::Value& data);
    void handleKeyboardChangedNotification();
    void handleElementMoved(const kestros::plist::Value& data);
    void handleSelectionChangedNotification(const kestros::plist::Value& data);
    void handleFirstResponderChangedNotification(const kestros::plist::Value& data);
    void handleScreenOn();
    void handleVisualsUpdate(const kestros::plist::Value& data);
    void handleMoveToElementNotification(const kestros::plist::Value& data);
    void handleWebSelectionChangedNotification(const kestros::plist::Value& data);
    void handleInvalidTextInputNotification(const kestros::plist::Value& data);
    void handleAppSuspendAnimationProgressNotification(const kestros::plist::Value& data);
    void handleInvalidStatusChanged(const kestros::plist::Value& data);
    void handleKBPopupVariantsNotification(const kestros::plist::Value& data);
    void handleCurrentContentReadingLineUpdated(const kestros::plist::Value& data);
    void handleCameraCenteredNotification(const kestros::plist::Value& data);
    void handleBarcodeVisibilityNotification(const kestros::plist::Value& data);
    void handleExpandedStatusChanged(const kestros::plist::Value& data);
    void handleFocusedElementContentChangeNotification(const kestros::plist::Value& data);
    void handleItemChooserSelectionMade(const kestros::plist::Value& data);
    void handleWebTextAvailableNotification(const kestros::plist::Value& data);
    void handleWebTextMatchSelectedNotification(const kestros::plist::Value& data);
    void handleScreenUnlock();
    void handleScreenOff();
    void handleStopSpeaking();
    void handleScreenOnSilently();
    void handleScreenOffSilently();
    void handleRequestExclusiveAudioHardware();
    void handleReleaseExclusiveAudioHardware();
    void handleUnmuteEligibleEventOccured();
    void handleInspectorModeNotification(int32_t kind, const kestros::plist::Value& data);
    void didDismissItemChooser();

    // ---- timer callbacks (element-manager thread) ---------------------------------------------------
    void phoneticLetterRepeat();
    void drawTouchContainerFrame();
    void hideVisualRotorAfterFade();
    void handleLayoutChangeFromTimer();
    void appSuspensionSoundTimerFired();
    void switchToOtherRoad();
    void activateAlternativeKeyboardKey();
    void dismissAlternativeKeyboardKeys();
    void updateSwipeFrames();
    void simulatedForceLiftTimerFired() { simulatedForceTouchLift(); }

    // ---- helpers of the second share that the main road calls (least forms) --------------------------
    void stopReadAll();
    void resetOtherTapInputModes();
    void resetSearchType();
    void resetRotorTextNavigation();
    void resetMathGranularMovementState();
    void resetDirectInteractionCache();
    void finishPassthroughMode();
    void handleTextRotorSelectionAction(bool next);
    void handlePerformTextOperation(const EventPtr& event);
    void updateCursorFrameForElementIfNeeded(const SPTElementPtr& element);
    bool echoLineInElement(const SPTElementPtr& element, const EventPtr& event, bool differentElement);
    void outputDataDetectorIfPresent(SPTRect frame, const SPTElementPtr& element, bool includeLinks);
    SPTElementMatchBlock copyMatchBlockAnyElement();
    void clearWebLoadedSound();
    void updateContextDescriptors();
    void updateFirstResponder();
    bool useLineFrameBoundsForTouch(const SPTElementPtr& element) const;
    bool shouldSuppressSpeechForPlayPause() const;
    void setCurrentApplications(std::vector<SPTElementPtr> applications);
    // Search results: the fetcher's answer on this thread, and how it is spoken.
    void elementFetchFoundElementOnThread(const SPTElementPtr& element, bool needsForceCacheUpdate);
    void echoFlickNavigationElement(const SPTElementPtr& element);
    void echoSearchNavigationElement(const SPTElementPtr& element);
    void echoSearchTypeNotFound();
    void resetReadAllRequest();
    // Text search: the session of the text search manager while search-text mode is on.
    void endTextSearchMode();
    // Rotor up/down: what the rotor's current type does with the flick.
    void handleSearchRotorMovement(bool up, const EventPtr& event);
    void handleSearchRotorMovementWithoutRotorUpdate(bool up, const EventPtr& event);
    void updateRotorForCurrentElement();
    static SPTElementMatchBlock copyMatchBlockSearchText();
    SPTElementPtr mostRecentElementCommunity() const { return mostRecentElementCommunity_; }
    void setMostRecentElementCommunity(const SPTElementPtr& community) { mostRecentElementCommunity_ = community; }
    std::vector<SPTElementPtr> allElementCommunitiesWithFocusedApplications(const std::vector<SPTElementPtr>& applications);

    // ---- commands, events and threading ------------------------------------------------------------
    kestros::accessibility::SRWorkerThreadPtr thread_;
    std::unordered_map<uint64_t, Handler> commands_;
    // Guards currentElement_, currentApplications_, firstResponderElement_, lineFrame_, records_ and
    // lastEventCommand_ for readers on other threads (writers are the element-manager thread, or
    // handleEvent).
    mutable std::mutex mutex_;
    std::string lastEventCommand_;
    // Element-manager thread: the command handleEvent was given before the event being handled.
    std::string commandBeforeCurrentEvent_;
    // Tells the system of user activity, from a global queue (handleEvent calls it at most about
    // once a second).
    std::function<void()> sendUserEventOccurred_;
    std::mutex trackingLock_;
    EventPtr mostRecentTrackingEvent_;  // under trackingLock_
    std::map<int64_t, SPTPoint> fingersFromTouchCommands_;  // finger identifier -> its point
    std::vector<SPTElementPtr> touchEventElements_;
    bool didPeekEvent_ = false;
    bool isInPreview_ = false;
    uint32_t lastTextPressAction_ = 0;
    std::vector<SPTElementManagerRecord> records_;

    // ---- current position and elements ---------------------------------------------------------------
    SPTElementPtr currentElement_;
    SPTElementPtr currentSubElement_;
    SPTElementPtr currentOpaqueParent_;
    SPTElementPtr lastValidElement_;
    SPTPoint lastValidElementLocation_{};
    std::vector<SPTElementPtr> currentApplications_;
    std::vector<SPTElementPtr> allElements_;
    std::shared_ptr<SPTElementFetcher> fetchManager_;
    SPTElementPtr firstResponderElement_;
    SPTElementPtr previousFirstResponder_;
    std::optional<std::string> previousFirstResponderValue_;
    SPTElementPtr pendingLayoutChangeMoveToElement_;
    SPTElementPtr elementBeforeAlert_;
    SPTElementPtr elementBeforePopup_;
    SPTElementPtr touchContainer_;
    int32_t touchContainersTouchedCount_ = 0;
    std::vector<SPTElementPtr> directInteractionElements_;
    std::map<kestros::accessibility::AXElementIdentifier, SPTElementPtr> flowFromElements_;
    std::map<std::string, SPTElementPtr> focusedElementsByElementCommunityIdentifier_;
    std::vector<SPTElementPtr> cachedAdditionalElementCommunities_;
    SPTElementPtr mostRecentElementCommunity_;
    std::weak_ptr<SPTElementUpdateProtocol> updateDelegate_;  // under mutex_
    int32_t lastElementChangeAction_ = 0;
    std::optional<kestros::plist::Value> previousContextDescriptors_;
    std::optional<kestros::plist::Value> currentContextDescriptors_;
    std::atomic<uint64_t> currentSimilarTraits_{0};  // a same-item search's test reads it on the fetcher's thread

    // ---- rotors, search and item chooser --------------------------------------------------------------
    std::shared_ptr<SPTElementRotor> elementRotor_;
    std::shared_ptr<SPTRotor> speechRotor_;
    int32_t customRotorItemIndex_ = 0;
    SPTElementPtr cachedCustomRotorElement_;
    int32_t textSelectionRotorType_ = 0;
    bool inTextSelectionRotorMode_ = false;
    int32_t lastUserTextSelectionDirection_ = 0;
    std::optional<std::string> webSearchText_;
    std::atomic<int32_t> countOutputBlockGeneration_{0};  // count announcements check it on the main thread
    SPTElementPtr previousItemChooserElement_;

    // ---- typing and text editing -------------------------------------------------------------------
    std::string elementTypingBuffer_;
    SPTRange elementSelectionRangeBuffer_{0x7FFFFFFF, 0};
    std::optional<std::string> webSelectionText_;
    SPTRange highlightedCharacterRange_{0, 0};
    SPTElementPtr previousTouchTypingKey_;
    double touchTypingStartTime_ = 0;
    int32_t selectedTextStartLocation_ = 0;
    int32_t selectedTextOperation_ = 0;
    std::optional<kestros::plist::Value> keyboardKeyCommands_;
    std::optional<std::string> phoneticLetter_;
    SPTOutputRequestPtr phoneticLetterOutputRequest_;
    SPTOutputRequestPtr phoneticLetterCompleteRequest_;
    int32_t readWordCyclingCount_ = 0;
    int32_t autofillElementIndex_ = 0;
    bool keyboardAlternativesVisible_ = false;
    SPTPoint keyboardAlternativeVisibleTrackingPoint_{};
    SPTPoint keyboardAlternativeVisibleStartPoint_{};
    uint32_t elementMathIndex_ = 0x7FFFFFFF;
    std::vector<SPTAttributedString> elementMathSegments_;
    uint32_t elementMathSegmentGranularity_ = 0;

    // ---- text lines, web text and fonts ------------------------------------------------------------
    std::vector<uint8_t> textMarker_;
    SPTTextMarkerRange textMarkerRange_;
    std::vector<kestros::plist::Value> lineArray_;
    int32_t lineArrayPosition_ = 0;
    SPTRect lineFrame_{};  // under mutex_ (currentLineFrame reads it)
    kestros::plist::Value lastSeenFontProperties_;
    std::optional<kestros::plist::Value> lastSeenLineAndColumn_;
    int32_t lastSeenApplicationOrientation_ = 0;
    std::optional<std::string> lastScrollStatus_;
    std::optional<std::string> lastTitleElemenTitle_;
    std::optional<std::string> cachedFrequentUpdateText_;
    float webPageLoadingProgress_ = 0;

    // ---- book content and read-all -------------------------------------------------------------------
    std::optional<std::string> bookLineString_;
    bool bookUpdatedCurrentLine_ = false;
    int32_t bookLineNumber_ = 0x7FFFFFFF;
    SPTRange bookLineRange_{};
    int32_t bookCursorPosition_ = -1;
    std::optional<std::string> bookPageScrollString_;
    SPTElementPtr bookSubelement_;
    SPTOutputRequestPtr bookPageContentOutputRequest_;
    SPTOutputRequestPtr readAllOutputRequest_;
    SPTElementPtr initialReadAllElement_;
    SPTOutputRequestPtr announcementRequest_;
    std::map<int32_t, kestros::plist::Value> ignoredNotifications_;

    // ---- labels, tables and shell ------------------------------------------------------------------
    SPTElementUniqueIdentificationPtr labeledElementIdentification_;
    SPTElementPtr cachedLabelElement_;
    SPTRange previousTableViewIndexPath_{};
    double previousTableViewRowTime_ = 0;
    SPTElementPtr previousTableViewApplication_;
    std::vector<SPTElementUniqueIdentificationPtr> cachedLeapdeckIcons_;
    std::optional<std::string> leapDeckActionHandlerIdentifier_;
    SPTElementPtr cachedSideAppDividerElement_;
    bool didCacheSideAppDividerElement_ = false;
    SPTElementPtr firstTrackedAppInGesture_;
    SPTElementPtr lastTrackingUpdateAppsFailureApplication_;
    bool didIgnoreLastFirstResponderChangeOnSelectionChange_ = false;
    std::atomic<bool> didReceiveForceUpdateChangeToken_{false};  // set on the notification thread
    std::atomic<bool> shouldSnarfCrown_{false};
    SPTPoint passthroughStart_{};
    SPTPoint passthroughOffset_{};
    SPTPoint passthroughFinish_{};
    SPTPoint fingerLocation_{};
    int32_t cursorBorderHitCount_ = 0;

    // ---- map road tracking ----------------------------------------------------------------------------
    SPTRoadTravelAngle roadTravelAngle_;
    SPTElementPtr upcomingRoadElement_;
    SPTPoint firstRoadTravelPoint_{};
    SPTPoint lastRoadTravelPoint_{};
    SPTPoint intersectionTravelPoint_{};
    bool playingMapSound_ = false;
    bool shouldContinueRoadTracking_ = false;
    bool approachingEndOfRoad_ = false;
    SPTOutputRequestPtr switchRoadsOutputRequest_;
    SPTOutputRequestPtr endOfRoadApproachingRequest_;
    SPTOutputRequestPtr startTrackingRoadRequest_;

    // ---- timers (fire on the element-manager thread) ----------------------------------------------
    kestros::accessibility::SRTimerPtr containerFrameDrawingTimer_;
    kestros::accessibility::SRTimerPtr visualRotorFadeTimer_;
    kestros::accessibility::SRTimerPtr elementUpdatesFrequentlyTimer_;
    kestros::accessibility::SRTimerPtr updateApplicationTimer_;
    kestros::accessibility::SRTimerPtr updateLayoutTimer_;
    kestros::accessibility::SRTimerPtr appSuspensionSoundTimer_;
    kestros::accessibility::SRTimerPtr simulatedPressOutputTimer_;
    kestros::accessibility::SRTimerPtr switchRoadsAtIntersectionTimer_;
    kestros::accessibility::SRTimerPtr alternativeKeyActivationTimer_;
    kestros::accessibility::SRTimerPtr alternativeKeyDismissalTimer_;
    kestros::accessibility::SRTimerPtr updateSwipeFramesTimer_;
    kestros::accessibility::SRTimerPtr simulatedForceLiftTimer_;
    kestros::accessibility::SRTimerPtr webPageLoadingSoundTimer_;  // made where first needed

    // ---- time stamps (absolute time; "never" is kSPTTimeNever) ---------------------------------------
    double lastAlertTime_;
    double timeSpentOnNothing_;
    std::atomic<double> lastScreenChangeNotificationTime_;
    double lastAnnouncementNotificationTime_;
    double lastPressOnMediaSessionElement_;
    double lastCursorBorderHitTime_;
    double lastFirstResponderChangeTime_;
    double lastTemporaryQuickNavDisableTime_;
    std::atomic<double> lastEventOccurredTime_;  // written by handleEvent
    double lastValueChangeTime_;
    double lastWebPageLoadTime_;
    double lastPopupTime_;
    double lastAdjustValueTime_;
    double switchedToRoadTime_;
    double lastSilencedAlertTime_;
    double lastScreenWakeViaPlayPause_;
    double lastExternalUnlockTime_;
    double lastFolderOperationTime_;
    double lastHomeButtonPressTime_;
    double lastTrackingUpdateAppsFailureTime_;
    double lastLiveRegionUpdate_ = 0;
    double lastTextInsertionAnnouncementTime_ = 0;
    double lastItemSelectionFromTouch_ = 0;
    double lastLockScreenAlertSpokenTime_ = 0;
    double lastSelectionChangeTime_ = 0;
    double lastSearchForElementsTime_ = 0;
    double lastActivationTime_ = 0;

    // ---- flags (all false at start except inDirectTouchMode) ------------------------------------------
    bool lastEventWasIdle_ = false;
    bool elementCenterSoundPlaying_ = false;
    bool inStatusBar_ = false;
    bool focusIsOnElement_ = false;
    bool tapShouldHandleAutofill_ = false;
    bool tapShouldHandleTextOperation_ = false;
    bool usePenumbraForKeyboardKeys_ = false;
    bool shouldSpeakNextLayoutChange_ = false;
    bool visualRotorDisplayed_ = false;
    bool touchingOnNothing_ = false;
    std::atomic<bool> isReadingAll_{false};
    std::atomic<bool> isReadingAllBook_{false};
    bool performedFlickNavigation_ = false;
    bool performedKeyboardNavigation_ = false;
    bool performedRotorTextNavigation_ = false;
    bool performedSearch_ = false;
    bool performedElementUpdateForSelectionChange_ = false;
    bool inPassthroughMode_ = false;
    bool didTouchTypingOutputStart_ = false;
    bool shouldMoveToFirstVisible_ = false;
    bool inSearchTextMode_ = false;
    std::atomic<bool> itemChooserVisible_{false};
    bool shouldSpeakSameLineTouched_ = false;
    std::atomic<bool> inDirectTouchMode_{true};
    std::atomic<bool> currentElementAllowsDirectTouch_{false};
    std::atomic<bool> shouldTurnTrackingIntoDirectTouch_{false};
    bool shouldUpdateRotorForElement_ = false;
    std::atomic<bool> avoidAnnouncingDirectTouchArea_{false};
    bool wasSendingToNativeSlide_ = false;
    bool preventCustomRotorItemIndexReset_ = false;
    bool shouldTriggerAlternativeKeyActivation_ = false;
    bool setReachabilityIsActiveWhileFingerDown_ = false;

    // ---- movement, lift, touch (move) ----
public:
    // Posted on the default notification centre for the event side: native sliding began (user
    // info {"element": {"pid", "id"}}), and ended ({"disabledOnTap": bool}).
    static constexpr const char* kSPTNativeSlidingBeganNotification = "NativeSlidingBegan";
    static constexpr const char* kSPTNativeSlideEndedNotification = "NativeSlideEnded";
    // The event factory's thread: queues the direct-touch element's announcement on the manager's.
    void setDirectInteractionElement(SPTElementPtr element) override;

private:
    friend struct SPTMovementTestAccess;
    // Finger lift and unit resets.
    void handleIdle(const std::shared_ptr<SPTEvent>& event);
    float keyboardKeyPenumbra(const SPTElementPtr& key);
    void setPreviousTouchTypingKey(SPTElementPtr key);
    void cleanupMapInteractionOnIdle();
    void resetElementUnitIndexes();
    // Element movement.
    void handleElementMovement(const std::shared_ptr<SPTEvent>& event);
    void scrollIntoViewAndUpdateCursor(const SPTElementPtr& element);
    void setNearestElementMovingForward(bool forward);
    SPTElementPtr sonarElementFromPoint(SPTPoint point, bool forward, int32_t limit);
    SPTElementPtr sonarElementInForwardDirection(bool forward, int32_t limit);
    bool moveElementToFlowTo(const SPTElementPtr& element);
    void handleVerticalMovement(const std::shared_ptr<SPTEvent>& event, int32_t direction);
    void handleContainerMovement(const std::shared_ptr<SPTEvent>& event);
    void handleContainerMovement(const std::shared_ptr<SPTEvent>& event, int32_t direction);
    void handleElementMoveToStatusBar(const std::shared_ptr<SPTEvent>& event);
    void handleCustomRotorMovement(const std::shared_ptr<SPTEvent>& event, int32_t direction);
    void handleCustomRotorAction(const std::shared_ptr<SPTEvent>& event, int32_t direction);
    SPTElementPtr nearestElementWithMatch(const std::function<bool(const SPTElementPtr&)>& match,
                                          const SPTElementPtr& start);
    SPTElementPtr nearestElementWithMatch(const std::function<bool(const SPTElementPtr&)>& match,
                                          const SPTElementPtr& start, bool forward);
    SPTElementPtr nearestWebElement(const SPTElementPtr& element);
    SPTElementPtr nearestScrollableElement(const SPTElementPtr& element);
    // Touch exploration and the echo of elements.
    void handleTracking(const std::shared_ptr<SPTEvent>& event);
    void echoDifferentElement(const SPTElementPtr& element, const std::shared_ptr<SPTEvent>& event,
                              bool soundsOnly = false, bool guideWire = true, bool protectedApp = false);
    void echoNoElementForEvent(const std::shared_ptr<SPTEvent>& event);
    SPTElementPtr echoDifferentTouchContainer(const SPTElementPtr& element, const std::shared_ptr<SPTEvent>& event);
    SPTElementPtr updateTouchContainerForElement(const SPTElementPtr& element, bool playSound);
    bool addElementCommunityNameIfNeededToRequest(const SPTOutputRequestPtr& request, const SPTElementPtr& oldCommunity,
                                                  const SPTElementPtr& newCommunity);
    SPTElementPtr handleProtectedAppLogicForEvent(const std::shared_ptr<SPTEvent>& event, const SPTElementPtr& element,
                                                  SPTPoint point);
    bool continueTrackingKeyboardKey(const SPTElementPtr& key);
    bool continueTrackingRoadElementWithPoint(SPTPoint point);
    void setDirectInteractionElementOnThread(const SPTElementPtr& element);
    void endNativeSliding(bool disabledOnTap);
    SPTElementPtr sideAppDividerElement();
    SPTElementPtr copySideAppDividerElementIfApplicableForPoint(SPTPoint point);
    // ---- end movement ----

    // ---- current element, activation, applications (current) ----
public:
    // Any thread: queue an application pass (speak: announce the arrival; none counts as false).
    void updateApplicationAndSpeak(const std::optional<bool>& speak);
    // What the update-application timer carries.
    struct UpdateApplicationRequest {
        bool speak = false;
        SPTElementPtr element;              // the element to move to, or none
        std::optional<std::string> string;  // the text to announce, or none
    };
    // The timer's target (element-manager thread).
    void handleUpdateAppFromTimer(const UpdateApplicationRequest& request);
    // Seconds a frequently updating element is looked at again after.
    static constexpr double kFrequentUpdateInterval = 3.0;
    static constexpr double kFrequentUpdateAdjustableInterval = 0.5;
    // Tests: the process-wide status-bar conversion flag back to false.
    static void resetStatusBarScreenChangeHandledForTests();

private:
    friend struct SPTCurrentTestAccess;

    // The current element (element-manager thread). Every movement ends here; the setter keeps
    // the language, first responder, per-element text and rotor state, community memory, timers,
    // braille and direct-touch flags consistent with the new element.
    void setCurrentElementOnThread(const SPTElementPtr& element);
    void setCurrentElementOnThread(const SPTElementPtr& element, bool isProtectedApp);
    void setCurrentElementOnThread(const SPTElementPtr& element, bool isProtectedApp, bool shouldResetTextSelection);
    void storeCurrentElement(const SPTElementPtr& element);
    bool isElementValidForFirstResponder(const SPTElementPtr& element);
    bool languageRotorItemsContainLanguage(const std::string& language);
    void updateMostRecentElementCommunity();
    void updateWithMostRecentElementCommunity(const SPTElementPtr& community);
    void resetQuickNavState();
    void updateLastFirstResponderChangedTime();
    void setLastSeenLineAndColumn(const std::optional<kestros::plist::Value>& lineAndColumn);
    // The element with keyboard focus: the one writer of firstResponderElement_ (a tapped text
    // field); moving the cursor elsewhere leaves the keyboard focus where it is.
    void setFirstResponder(const SPTElementPtr& element);
    void updateFirstResponderTypingBuffer();
    // The one way handlers put an element into a request (options: SPTElement::kDescribe*).
    void addDescription(const SPTElementPtr& element, SPTOutputRequest& request, int32_t options);
    void addDescription(const SPTElementPtr& element, SPTOutputRequest& request, int32_t options,
                        const std::optional<kestros::plist::Value>& lastSeenContextDescriptors);
    // Hands the request the new element's header elements that the old one did not have.
    bool prepareElementOutputHeaders(const SPTElementPtr& newElement, const SPTElementPtr& oldElement,
                                     SPTOutputRequest& request);
    bool elementEligibleToFindTitleElement(const SPTElementPtr& element);
    bool shouldElementBeCombined(const SPTElementPtr& element, const SPTElementPtr& candidate, bool combineLinks);
    // User labels.
    void handleLabelElement(const EventPtr& event);
    void handleLabelElementAcceptedNotification(const kestros::plist::Value& data);
    void resetElementLabel();
    bool savedDescriptionToPhoto(const std::optional<std::string>& url, const std::string& description,
                                 const SPTElementPtr& element);

    // Activation and actions (element-manager thread).
    void handleSimpleTap(const EventPtr& event);
    void handlePerformPressAction(const EventPtr& event);
    bool updateCursorAfterPressForElement(const SPTElementPtr& element, SPTRange range, SPTOutputRequest& request,
                                          bool didHaveCursor, bool doesHaveCursor);
    void handlePressActionResult();
    void simulatedPressOutputTimerFired(SPTElementPtr element);
    void handleDoubleTap(const EventPtr& event);
    void handlePerformCustomAction(const EventPtr& event);
    void handleStartStopToggle(const EventPtr& event);
    void handlePerformHomeButtonPress(const EventPtr& event);
    void handlePerformTapAutofill(const EventPtr& event);
    bool handleNextAutofill(const EventPtr& event, bool reverse);
    void finishHandlingNextAutofillWithElement(const SPTElementPtr& element);
    void handleAdjustValue(const EventPtr& event, bool reverse);
    void valueWait(const SPTElementPtr& element, const std::optional<std::string>& oldValue, double waitTime);
    void elementUpdatesFrequently();
    // Arms elementUpdatesFrequentlyTimer_ to call elementUpdatesFrequently after delay.
    void armElementUpdatesFrequentlyTimer(double delay);
    void disableQuickNavStateTemporarily();

    // Application changes and focus placement (element-manager thread).
    void updateApplicationAndSpeakOnThread(bool speak, const SPTElementPtr& moveTo,
                                           const std::optional<std::string>& announce);
    SPTElementPtr firstElementWithCurrentElement(const SPTElementPtr& current, const std::vector<SPTElementPtr>& applications);
    SPTElementPtr firstResponderForApplications(const std::vector<SPTElementPtr>& applications);
    SPTElementPtr firstElementForFocusFromElementCommunities(const std::vector<SPTElementPtr>& communities,
                                                             const SPTElementPtr& element);
    SPTElementPtr elementCommunityForElement(const SPTElementPtr& element);
    void cacheFocusedElement(const SPTElementPtr& element, const SPTElementPtr& community);
    SPTElementPtr retrieveCachedFocusedElementForElementCommunity(const SPTElementPtr& community);
    SPTElementPtr cachedLeapdeckIcon(const SPTElementPtr& element);
    bool addApplicationLabelsAndSummariesToRequest(SPTOutputRequest& request, std::vector<std::string>* names,
                                                   std::vector<SPTElementPtr>* summaries);
    // ---- end current ----
    // ---- reading (read all and book content) ----
private:
    friend struct SPTReadingTestAccess;
    // Read all (element-manager thread). didSetCurrent, when given, is set when an element was made
    // current.
    void continueReadAllWithElement(const SPTElementPtr& element, bool* didSetCurrent = nullptr);
    bool prepareStitchedWebReadAll(const SPTElementPtr& element, SPTOutputRequest& request, bool* didSetCurrent);
    bool doesElementDeserveBoundaryCombination(const SPTElementPtr& element, SPTRect rect) const;
    // Output completion of a read-all request asks for the next element here.
    void handleReadAllNextElement();
    void handleSpeakScreen(const EventPtr& event);
    // Book content: a page read as one utterance, its continuation, the finger on a line, movement.
    void handleReadAllBookContent(const SPTElementPtr& element, bool fromTop);
    bool handleMoreBookContentElements();
    void handleBookPageFlipAndContinue();
    void startReadingBookForNewPage();
    void handleBookContentMovement(const SPTElementPtr& element, int32_t direction, int32_t unit);
    void echoLineInBookElement(const SPTElementPtr& element, const EventPtr& event);
    bool bookContentElementInteraction(const SPTElementPtr& element, SPTPoint point);
    static SPTRange rangeOfLineInBookContent(const std::string& line, const std::string& text);
    std::optional<SPTAttributedString> currentTextLineInBookElement(bool addInContentExtras);
    static SPTAttributedString convertTextMarkerArrayToString(const std::vector<SPTElement::TextMarkerEntry>& items,
                                                              bool addInContentExtras);
    static bool isReadingRelated(const SPTElementPtr& element);
    std::optional<std::string> languageOfPageText(const SPTElementPtr& element) const;
private:
    // ---- end reading ----
    // ---- search (rotor searches, results, the item chooser) ----
private:
    friend struct SPTSearchTestAccess;
    // Rotor searches by element kind (element-manager thread). The fetcher answers through
    // elementFetchFoundElement; the performedSearch mark tells the answer how to speak.
    void handleElementSearch(const EventPtr& event, int32_t rotorType, int32_t direction);
    // The test of a rotor type, none for a type without one; matchTraits (may be null) gets the
    // traits the fetcher searches opaque providers with (written for headers, links, images).
    SPTElementMatchBlock copyMatchBlockForRotorType(int32_t rotorType, uint64_t* matchTraits);
    static SPTElementMatchBlock copyMatchBlockHeader();
    static SPTElementMatchBlock copyMatchBlockLink();
    static SPTElementMatchBlock copyMatchBlockFormElement();
    static SPTElementMatchBlock copyMatchBlockTableStart();
    static SPTElementMatchBlock copyMatchBlockListStart();
    static SPTElementMatchBlock copyMatchBlockVisitedLink();
    static SPTElementMatchBlock copyMatchBlockNonVisitedLink();
    static SPTElementMatchBlock copyMatchBlockImage();
    static SPTElementMatchBlock copyMatchBlockStaticText();
    static SPTElementMatchBlock copyMatchBlockLandmarkStart();
    static SPTElementMatchBlock copyMatchBlockButton();
    static SPTElementMatchBlock copyMatchBlockTextField();
    static SPTElementMatchBlock copyMatchBlockInternalLink();
    static SPTElementMatchBlock copyMatchBlockSearchField();
    SPTElementMatchBlock copyMatchBlockSimilar();
    static SPTElementMatchBlock copyMatchBlockForHeadingLevel(int32_t rotorType);
    // The kind of element a same-item search looks for.
    static uint64_t filterTraitsByPriority(uint64_t traits);
    // Rotor counts: announced a moment after the rotor turns, in web browsers only.
    void outputRotorTypeCount();
    static bool rotorTypeSupportsCounting(int32_t rotorType);
    // Makes every pending count announcement stale; answers the new generation (any thread).
    int32_t cancelElementCountOutput();
    // The item chooser.
    void elementsRetrievedOnThread(const std::vector<SPTElementPtr>& elements);
    void showItemChooser(const std::vector<SPTElementPtr>& elements);
    void closeItemChooser();
    void resetItemChooserCache();
    // The chooser categories an element has, in the order of the shell's mappings.
    static std::vector<int32_t> itemChooserCategoriesForElement(const SPTElementPtr& element);
    // What the chooser last handed to the shell (the shell link goes nowhere on this device).
    std::optional<kestros::plist::Value> lastItemChooserItems_;
    // When the last count was asked for (absolute time; the fetcher's thread reads it).
    static std::atomic<double> lastCountRequestTime_;
    // ---- end search ----
    // ---- rotors (rotor turning and the setting rotors, the speech rotor) ----
private:
    friend struct SPTRotorTestAccess;
    // Rotor turning (element-manager thread). The event may be none (a turn the manager makes
    // itself); with notifyUser the new type is shown, spoken and, in browsers, counted.
    void handleSearchRotorDirection(int32_t direction, const EventPtr& event);
    void handleSearchRotorDirection(int32_t direction, const EventPtr& event, bool notifyUser);
    // Shows the visual rotor (unless help mode is on) and arms its fade.
    void showVisualRotor(const std::shared_ptr<SPTRotor>& rotor, bool increment);
    // The setting rotors: what a vertical flick does on them.
    void handleRotorLanguageMovement(int32_t direction, const EventPtr& event);
    static std::string languageNameForCode(const std::string& code);
    void handleRotorTypingModeMovement(int32_t direction, const EventPtr& event);
    void handleHintsSettingMode(const EventPtr& event, int32_t direction);
    void handleDirectTouchExplorationMode(const EventPtr& event, int32_t direction);
    void handleNavigationDirectionChangeWithDirection(int32_t direction);
    static int32_t newNavigationDirectionModeForRotorDirection(int32_t direction);
    void outputNavigationDirectionMode(int32_t mode);
    void handleTrackingDetailMovement(bool up, const EventPtr& event);
    // kind 4 zooms out (rotor up), 3 zooms in.
    void handleZoomMovement(int32_t kind, const EventPtr& event);
    // The speech rotor's settings (increment: raise / next value).
    void handleSpeechRateChange(bool increment);
    void handleTypingEchoChange(bool increment);
    void handleSpeechPhoneticsChange(bool increment);
    void handleUsePitchChange(bool increment);
    void handleSpeechPunctuationChange(bool increment);
    void handleSoundRotorChange(bool increment);
    void handleAudioDuckingChange(bool increment);
    void handleAudioDestination(bool increment);
    // The search-results rotor: the next or previous match of the web page's search text.
    void handleWebSearchResult(int32_t direction, const EventPtr& event);
    // The speech rotor and its confirmations: a localized key in the selected language.
    void speakSettingKey(const char* key);
    // The fingers on the glass now (the event factory's count; tests may supply their own).
    int32_t fingerCountForRotor() const;
    std::function<int32_t()> fingerCountSourceForTests_;
    // ---- end rotors ----
    // ---- text (text movement and text under the finger) ----
private:
    friend struct SPTTextTestAccess;
    // Text movement (element-manager thread). Editable text moves the application's caret (its
    // selection-change notification speaks); static text is walked and spoken here; web lines are
    // built from the page's text markers.
    void handleLetterMovement(const EventPtr& event, int32_t direction);
    void handleWordMovement(const EventPtr& event, int32_t direction);
    void handleLineMovement(const EventPtr& event, int32_t direction);
    void moveCursorForElement(const SPTElementPtr& element, int32_t direction, int32_t unit);
    void outputNextTextSegmentUnit(int32_t unit, int32_t direction);
public:
    using SPTElementManagerBase::outputNextTextSegmentUnit;
private:
    // linesWalked: the lines this movement has already started (the walk over blank lines ends
    // after kMaxWebLinesPerMovement, however the page answers).
    void handleLineMovementInWeb(const EventPtr& event, int32_t direction, SPTOutputRequestPtr existingRequest,
                                 int32_t linesWalked = 0);
    void finishHandlingLineMovementInWeb(const EventPtr& event, int32_t direction, const SPTElementPtr& element,
                                         const kestros::plist::Value& markers,
                                         const std::vector<SPTElement::TextMarkerEntry>& textObjects,
                                         SPTOutputRequestPtr existingRequest, int32_t linesWalked = 0);
    // Sets the line frame and the display cursor from the line's markers; true when the line's
    // items are there to walk.
    bool placeWebLineFrame(const SPTElementPtr& element, const kestros::plist::Value& markers);
    static constexpr int32_t kMaxWebLinesPerMovement = 1000;
    // Whether an element is a book page, and the first responder of an element's application (the
    // element's answers; tests may supply their own).
    bool elementIsReadingContent(const SPTElementPtr& element) const;
    SPTElementPtr applicationFirstResponder(const SPTElementPtr& element) const;
    std::function<bool(const SPTElementPtr&)> readingContentSourceForTests_;
    std::function<SPTElementPtr(const SPTElementPtr&)> firstResponderSourceForTests_;
    void handleRowMovement(const EventPtr& event, int32_t direction);
    void setSelectedTextRange(SPTRange range, const SPTElementPtr& element, bool refreshBraille);
    // Text selection: the text-selection rotor and its granularities, the web page's selection.
    void handleRotorTextSelectionMovement(const EventPtr& event, int32_t direction);
    void handleWebSelection(const EventPtr& event);
    // The font, style and misspelling words for what changed between the stored attributes and the
    // new ones (", word, word"; "" when nothing); the stored ones (may be null) become the new.
    std::string computeChangedFontAttributes(const kestros::plist::Value& newAttributes,
                                             kestros::plist::Value* storedAttributes, bool haveMisspellCheck);
    std::string fontDisplayNameForFontName(const std::string& fontName);
    // The font attributes of a text as one dictionary (the first run that has a key gives it).
    static kestros::plist::Value coalescedFontAttributes(const SPTAttributedString& text);
    // Text under the finger, data detectors and text feedback.
    std::optional<std::string> checkDataDetectorIfPresent(SPTRect rect, const SPTElementPtr& element, bool includeLinks);
    void outputSelectionDifference(SPTRange newRange, SPTRange oldRange, const std::optional<std::string>& string);
    SPTElementPtr currentResponder();
    void handleNextTextOperationInDirection(int32_t direction, const EventPtr& event);
    // The direction of the last web line movement (0 before the first).
    static std::atomic<int32_t> lastWebLineMovementDirection_;
private:
    // ---- end text ----
    // ---- typing (layout changes, first responder, selection and value changes) ----
    friend struct SPTTypingTestAccess;
    // Layout changes and move-to requests (element-manager thread). The layout pass keeps the
    // cursor on the same thing, or the nearest sensible replacement, and speaks only a real change.
    void handleLayoutChange(bool speak, const SPTElementPtr& moveTo);
    void finishHandlingMoveToElementNotification(const SPTElementPtr& element);
    void updateCurrentElementFrameOnThread();
    void updateCursorFrameForLineFrameMovement(const SPTElementPtr& element);
    // First responder and selection changes.
    SPTElementPtr firstResponderFromCurrentApplications();
    // The application's own answer (3002) of the current applications, then the system app's.
    std::optional<kestros::accessibility::AXElementRef> firstResponderAXUIElementRefFromCurrentApplications();
    bool shouldSwitchToFirstResponder(const SPTElementPtr& element);
    bool isKeyboardLineMovement() const { return false; }  // no hardware keyboard on this device
    void updateCurrentElementForTextInputSelectionChangeIfNeeded();
    void outputWebLineWithMarkerRange(const kestros::plist::Value& markers, const SPTElementPtr& element);
    // The first application the test accepts (in order), whether there is one, and the same over the
    // current applications.
    static SPTElementPtr applicationMatchingBlock(const std::function<bool(const SPTElementPtr&)>& test,
                                                  const std::vector<SPTElementPtr>& applications);
    static bool hasApplicationMatchingBlock(const std::function<bool(const SPTElementPtr&)>& test,
                                            const std::vector<SPTElementPtr>& applications);
    SPTElementPtr currentApplicationMatchingBlock(const std::function<bool(const SPTElementPtr&)>& test) const;
    void reupdateTextSelectionInformation();
    // The caret moved without a selection: what it passed over, or the edge it hit.
    void outputCaretMovement(const SPTElementPtr& responder, SPTRange newRange, SPTRange oldRange, bool suppress);
    // Value changes and the typing echo.
    int32_t typingFeedbackForKeyboardType();
    void processValueChange(const SPTElementPtr& responder, bool existing, const std::optional<std::string>& type,
                            bool hardwareKeyboard, bool brailleGestures = false);
    void processSilentValueChange();
    // Layout notifications handled and layout passes run (inspection and benchmarks).
    uint64_t layoutChangeNotificationsHandled_ = 0;
    uint64_t layoutPassesRun_ = 0;
    // ---- end typing ----
    // ---- changes (announcements, alerts, screen changes, scrolling and surfaces) ----
private:
    friend struct SPTChangesTestAccess;
    // Output completion (element-manager thread): what waited for the request goes on.
    void continueAfterOutputRequest(const SPTOutputRequestPtr& request);
    // The output gate of sendRequest; false when it dropped the request (no completion follows).
    bool sendRequestThroughGate(const SPTOutputRequestPtr& request);
    // Tells each application that the announcement request was spoken (or dropped).
    static void notifyAnnouncementFinished(const std::vector<SPTElementPtr>& applications,
                                           const SPTOutputRequestPtr& request);
    SPTElementPtr retrieveDefaultElementForPosition(SPTPoint point);
    void updateDisplayWithCurrentElement();
    void handleExpandedStatusChangedOnThread();
    void webPageLoadingSound();
    // Posts "UpdateElement" (no object) on the default notification centre.
    static void postUpdateElement();
    // Element communities: previous is left, next is right.
    void handleSwitchToElementCommunity(bool previous, const EventPtr& event);
    SPTElementPtr elementToFocusWhenSwitchingToElementCommunity(const SPTElementPtr& community);
    bool canRevealSideApp() const { return false; }  // no side application on this device
    void revealSideAppIfApplicable() {}
    // Seconds between two application-suspension sounds; 0: none due (any thread reads it).
    static std::atomic<float> appSuspensionSoundInterval_;
    // ---- end changes ----
    // ---- presses (phonetic letters, presses, math navigation, buttons and volume) ----
public:
    // In unit-testing mode the element becomes current at once (nothing when it already is);
    // otherwise the change is queued on the manager's thread.
    void setCurrentElement(const SPTElementPtr& element);
    void setLastSeenDeviceOrientation(int32_t orientation);

    // Plain state accessors. The fields belong to the manager's thread: a caller on another thread
    // waits while the read or write runs there (a plain cross-thread read of an element reference
    // could see it half replaced).
    std::optional<std::string> phoneticLetter() const;
    void setPhoneticLetter(const std::optional<std::string>& v);
    SPTElementPtr touchContainer() const;
    void setTouchContainer(const SPTElementPtr& v);
    SPTElementPtr previousFirstResponder() const;
    void setPreviousFirstResponder(const SPTElementPtr& v);
    std::map<int64_t, SPTPoint> fingersFromTouchCommands() const;
    void setFingersFromTouchCommands(const std::map<int64_t, SPTPoint>& v);
    SPTElementPtr initialReadAllElement() const;
    void setInitialReadAllElement(const SPTElementPtr& v);
    SPTElementPtr previousTableViewApplication() const;
    void setPreviousTableViewApplication(const SPTElementPtr& v);
    SPTElementPtr cachedSideAppDividerElement() const;
    void setCachedSideAppDividerElement(const SPTElementPtr& v);
    std::vector<SPTElementPtr> cachedAdditionalElementCommunities() const;
    void setCachedAdditionalElementCommunities(const std::vector<SPTElementPtr>& v);
    SPTElementPtr firstTrackedAppInGesture() const;
    void setFirstTrackedAppInGesture(const SPTElementPtr& v);
    SPTElementPtr lastTrackingUpdateAppsFailureApplication() const;
    void setLastTrackingUpdateAppsFailureApplication(const SPTElementPtr& v);
    std::optional<kestros::plist::Value> previousContextDescriptors() const;
    void setPreviousContextDescriptors(const std::optional<kestros::plist::Value>& v);
    std::optional<kestros::plist::Value> currentContextDescriptors() const;
    void setCurrentContextDescriptors(const std::optional<kestros::plist::Value>& v);
    std::optional<std::string> previousFirstResponderValue() const;
    void setPreviousFirstResponderValue(const std::optional<std::string>& v);
    std::optional<std::string> leapDeckActionHandlerIdentifier() const;
    void setLeapDeckActionHandlerIdentifier(const std::optional<std::string>& v);
    // Times (absolute seconds).
    double timeSpentOnNothing() const;
    void setTimeSpentOnNothing(double v);
    double lastAlertTime() const;
    void setLastAlertTime(double v);
    double lastSelectionChangeTime() const;
    void setLastSelectionChangeTime(double v);
    void setLastScreenChangeNotificationTime(double v);
    double lastPressOnMediaSessionElement() const;
    void setLastPressOnMediaSessionElement(double v);
    double touchTypingStartTime() const;
    void setTouchTypingStartTime(double v);
    double lastFirstResponderChangeTime() const;
    void setLastFirstResponderChangeTime(double v);
    double lastCursorBorderHitTime() const;
    void setLastCursorBorderHitTime(double v);
    double lastTemporaryQuickNavDisableTime() const;
    void setLastTemporaryQuickNavDisableTime(double v);
    double lastEventOccurredTime() const { return lastEventOccurredTime_.load(); }
    void setLastEventOccurredTime(double v) { lastEventOccurredTime_ = v; }
    double lastValueChangeTime() const;
    void setLastValueChangeTime(double v);
    double lastWebPageLoadTime() const;
    void setLastWebPageLoadTime(double v);
    double lastSearchForElementsTime() const;
    void setLastSearchForElementsTime(double v);
    double lastActivationTime() const;
    void setLastActivationTime(double v);
    double lastSilencedAlertTime() const;
    void setLastSilencedAlertTime(double v);
    double lastScreenWakeViaPlayPause() const;
    void setLastScreenWakeViaPlayPause(double v);
    double lastExternalUnlockTime() const;
    void setLastExternalUnlockTime(double v);
    double lastFolderOperationTime() const;
    void setLastFolderOperationTime(double v);
    double lastHomeButtonPressTime() const;
    void setLastHomeButtonPressTime(double v);
    double lastTrackingUpdateAppsFailureTime() const;
    void setLastTrackingUpdateAppsFailureTime(double v);
    uint64_t currentSimilarTraits() const;
    void setCurrentSimilarTraits(uint64_t v);
    bool didIgnoreLastFirstResponderChangeOnSelectionChange() const;
    void setDidIgnoreLastFirstResponderChangeOnSelectionChange(bool v);
    bool didReceiveForceUpdateChangeToken() const { return didReceiveForceUpdateChangeToken_.load(); }
    void setDidReceiveForceUpdateChangeToken(bool v) { didReceiveForceUpdateChangeToken_ = v; }
    bool didCacheSideAppDividerElement() const;
    void setDidCacheSideAppDividerElement(bool v);
    void setShouldSnarfCrown(bool v) { shouldSnarfCrown_ = v; }
    uint32_t lastTextPressAction() const;
    void setLastTextPressAction(uint32_t v);
    int32_t lastElementChangeAction() const;
    kestros::plist::Value lastSeenFontProperties() const;
    std::shared_ptr<SPTElementFetcher> fetchManager() const { return fetchManager_; }

    // The keyboard command table's entry of a command.
    struct SPTKeyboardKeyCommand {
        uint16_t usage = 0;       // USB HID keyboard usage
        std::string characters;
        uint32_t modifiers = 0;   // 1 command, 8 shift (as the workspace's key posting reads them)
    };
    // Seconds a simulated force press holds at the peek level, and after the pop.
    static constexpr double kSimulatedForcePeekHold = 3.0;
    static constexpr double kSimulatedForcePopHold = 0.5;
    // Seconds a simulated long press (not from a key) stays down.
    static constexpr double kSimulatedLongPressDuration = 1.5;
    // The most automation fingers kept down at once (a touch record holds no more paths).
    static constexpr size_t kMaxAutomationFingers = 32;

private:
    friend struct SPTPressesTestAccess;
    // Phonetic letters: the phonetic branches of the output completion (true when the request was
    // the letter's or the completion placeholder and was handled), the timer's target with its word.
    bool phoneticLetterRequestFinished(const SPTOutputRequestPtr& request);
    void phoneticLetterRepeat(const std::optional<std::string>& word);
    void armPhoneticLetterTimer(const std::string& word);
    // The key pop-up.
    bool shouldDismissKeyboardForMovingTooFarAlongYAxisWithEvent(const EventPtr& event);
    bool currentKeyboardLayoutIsKana();
    // The alternative key activation's delay: its flag is never set on this device, so its branch
    // never runs; the value only has to be a sane delay.
    static constexpr double kAlternativeKeyActivateTime = 0.5;

    // Simulated presses and automation touches.
    void handleAutomationGeneratedChordChangeEvent(const EventPtr& event);
    void sendAutomationTouchCommand(uint32_t handEventType, SPTPoint location);
    // Only the inspection server's admitted commands make automation touches.
    static bool isAdmittedAutomationEvent(const EventPtr& event);
    std::optional<int64_t> automationFingerIdentifier(const EventPtr& event);

    // Math navigation.
    uint32_t currentMathGranularityLevel() const;
    void refreshMathSegmentsIfNeeded() { refreshMathSegmentsIfNeededWithPreferredDirection(1); }
    void refreshMathSegmentsIfNeededWithPreferredDirection(int32_t direction);
    static std::optional<std::vector<int64_t>> treePositionForMathSegment(const SPTAttributedString& segment);
    void handleMathGranularMovement(int32_t direction, const EventPtr& event);
    void handleUpdatedMathElementIndex();
    // The tree position of the current math segment (an array of integers), or none.
    std::optional<kestros::plist::Value> currentRotorSelection();

    // Buttons, volume and keys.
    void handleVolumeChange(float delta);
    // Tests follow the state reset: called after each of its steps with the step's name.
    std::function<void(const char* step)> stateResetStepObserverForTests_;
    bool shouldAllowRevealingSideAppFromLeft(bool fromLeft) const;
    bool shouldAllowSpeakThisGesture() const { return false; }
    std::optional<SPTKeyboardKeyCommand> keyboardKeyCommandForCommand(const std::string& command);
    // The manager's state on its own thread, from any thread.
    template <class F>
    auto onManagerThread(F&& f) const -> std::invoke_result_t<F&> {
        if (!thread_ || thread_->isOnCorrectThread()) return f();
        auto value = thread_->valueOnThread(f);
        return value ? std::move(*value) : std::invoke_result_t<F&>{};
    }
    template <class F>
    void writeOnManagerThread(F&& f) const {
        if (!thread_ || thread_->isOnCorrectThread()) f();
        else thread_->runAndWait(f);
    }
private:
    // ---- end presses ----
};

}  // namespace spokeltouch
