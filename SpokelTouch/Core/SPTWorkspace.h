#pragma once

// The one shared object of the screen reader: it starts every other part, holds the state that all
// of them read (mute flags, language, punctuation, orientation, time stamps, screen state), owns
// the main run loop that is the life of the process and decides when the process ends.
//
// Threads: the run loop, the start-up sequence, delayed calls and every notification and settings
// listener run on the main thread. The accessors are read from the event factory's, the element
// manager's, the runners' and the inspection server's threads, so every plain value is atomic;
// the selected language is kept under its own lock and the application cache under another.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <kestros/accessibility/AXEventRecord.h>
#include <kestros/plist/Value.h>

#include "SpokelTouch/Input/SPTEventFactoryProtocols.h"
#include "SpokelTouch/Output/SPTOutputRequest.h"

namespace spokeltouch {

class SPTElement;
class SPTElementManager;
class SPTEvent;
class SPTEventFactory;

// Time stamps are seconds on the platform's absolute scale (since 1 January 2001); this one means
// "never" (1 January 1904).
inline constexpr double kSPTTimeNever = -3061152000.0;

// Preference keys of the accessibility domain that the workspace keeps.
inline constexpr const char* kSPTPunctuationKey = "PunctuationKey";
inline constexpr const char* kSPTIsRunningKey = "SPTIsRunningKey";
inline constexpr const char* kSPTSelectedLanguageKey = "SelectedLanguage";
inline constexpr const char* kSPTWebsiteLanguageMappingOverrideKey = "WebsiteLanguageMappingOverride";
inline constexpr const char* kSPTScreenCurtainKey = "ScreenCurtain";
inline constexpr const char* kSPTDeviceRotationKey = "DeviceRotation";
// The screen reader's own domain: migrated to the platform's typing-mode preference once.
inline constexpr const char* kSPTSpokelTypingModeKey = "SpokelTypingMode";

// Posted on the in-process centre (no object) when the wearer picks another language.
inline constexpr const char* kSPTSelectedLanguageChangedNotification = "SPTSelectedLanguageChangedNotification";

// The log line when the process is started with accessibility off (read by the process tests).
inline constexpr const char* kSPTAccessibilityNotEnabledMessage =
    "SpokelTouch exiting because accessibility is not enabled. To enable do this: "
    "'defaults write com.quillon.Accessibility AccessibilityEnabled true'";

// Exit statuses of the process.
inline constexpr int kSPTExitStatusNormal = 0;
inline constexpr int kSPTExitStatusLanguageChanged = 1;

// Re-registration state after the system's event server died.
struct SPTRetryState {
    uint32_t count = 0;
    double delay = 0;
    double lastTime = kSPTTimeNever;
    bool connected = true;
};

// A language rotor item: {"Default": true}, a platform item with "Enabled", or {"RotorItem": code}.
using SPTLanguageRotorItem = kestros::plist::Value;

class SPTWorkspace : public SPTOutputRequestCompletionProtocol,
                     public SPTEventFactoryCallbackProtocol,
                     public std::enable_shared_from_this<SPTWorkspace> {
public:
    // --- Life ---------------------------------------------------------------------------------
    // The shared instance, or none before create / after destruction.
    static std::shared_ptr<SPTWorkspace> sharedWorkspace();
    // Answers the existing shared workspace, or a new one, or none when accessibility is off (then
    // it logs kSPTAccessibilityNotEnabledMessage unless inspector mode is on).
    static std::shared_ptr<SPTWorkspace> create(bool inspectorMode = false);
    ~SPTWorkspace() override;

    // Runs the start-up sequence on the calling (main) thread, then the run loop; returns when the
    // run loop is stopped.
    void run();
    // The start-up sequence alone (run calls it on the main thread; tests call it directly).
    void initialize();
    // Keeps the calling thread's run loop as the one to stop and sets isRunLoopEnabled (run's
    // first step).
    void enableRunLoop();
    // Ends the screen reader; unless immediately, "spokel.off" is spoken first (5 s fall-back).
    void stop(bool immediately);
    void outputRequestFinished(const SPTOutputRequestPtr& request) override;
    // Clears isRunLoopEnabled and stops the main run loop.
    void stopRunLoop();
    bool isRunLoopEnabled() const { return runLoopEnabled_.load(); }
    // Whether run() is in its loop, so that the main queue is served (not during start-up).
    bool isServingRunLoop() const { return servingRunLoop_.load(); }
    // Ends the process with the status after the planned-exit clean-up ("SPTIsRunningKey" removed).
    // Tests replace the exit so that the process survives.
    void exitProcess(int status);
    static void setExitHandlerForTests(std::function<void(int)> handler);
    // How many times stop was asked for (the stop counter: 2 or more ends at once).
    int stopCount() const;
    // The text of the last greeting (none said yet: empty).
    std::string lastGreeting() const;

    // The pre-unlock boot environment (no such environment on this device unless a test says so).
    static bool isPreUnlockEnvironment();
    static void setPreUnlockEnvironmentForTests(bool preUnlock);
    // Tests: the answer of the event registration in place of the event factory's (null: ask it).
    static void setEventRegistrationForTests(std::function<bool()> registration);
    // The environment changed: ends the process (status 0) once it is over.
    void preUnlockEnvironmentChanged();

    // --- System registration ----------------------------------------------------------------
    void registerWithSystem();
    void handleSystemWideServerDied() override;
    bool isSystemWideServerAlive() const;
    void registerWithLeapdeck();
    void resetSystemBatteryLowState();
    SPTRetryState retryState() const;

    // --- Confirmation of first use -------------------------------------------------------------
    bool spokelIsConfirmed() const;
    void showConfirmPanel();
    void checkSpokelWasConfirmed();
    void spokelUsageConfirmed();

    // --- Screen-reader switch ------------------------------------------------------------------
    static bool isAccessibilityEnabled();
    static bool isSpokelTouchPreferenceEnabled();
    void spokelTouchEnabledChange(const std::string& notificationName);

    // --- Commands and queries for the element model ----------------------------------------------
    // Hands the event to the element manager's handleEvent on the caller's thread.
    void dispatchCommand(const std::shared_ptr<SPTEvent>& event);
    std::shared_ptr<SPTElement> currentElement() const;
    std::vector<std::shared_ptr<SPTElement>> focusedApplications() const;
    std::shared_ptr<SPTElement> applicationForElement(const std::shared_ptr<SPTElement>& element);
    std::shared_ptr<SPTElement> applicationForCurrentElement();
    // Seconds since 1970 of the element manager's last screen change.
    double lastScreenChangeTime() const;
    std::string currentElementRotorString() const;
    // Output switched off by the element model, or the screen is off.
    bool outputDisabled() const { return outputDisabled_.load() || !screenOn_.load(); }
    void setOutputDisabled(bool v) { outputDisabled_ = v; }

    std::shared_ptr<SPTElementManager> elementManager() const;
    void setElementManager(std::shared_ptr<SPTElementManager> manager);
    std::shared_ptr<SPTEventFactory> eventFactory() const;
    // Tests that run no start-up give the workspace a factory of their own.
    void setEventFactoryForTests(std::shared_ptr<SPTEventFactory> factory);

    // --- Preferences, settings and language -------------------------------------------------------
    void registerForPreferenceChanges();
    void migratePreferencesIfNeeded();
    void updateSelectedLanguage();
    // None follows the system. Any thread.
    void setSelectedLanguage(const std::optional<std::string>& language);
    std::optional<std::string> selectedLanguage() const;
    std::optional<std::string> defaultDialect() const;
    bool isBaseSystemSpokenEqualToLocalization() const;
    void systemSpokenLanguageChanged();
    std::string systemSpokenLanguage() const;
    void updatePhoneticsTable();
    // Tests: phonetics files from this folder instead of the main bundle's "SPTPhonetics".
    static void setPhoneticsDirectoryForTests(std::optional<std::filesystem::path> directory);
    std::map<std::string, std::string> phoneticsTable() const;
    // The phonetic word of a letter in the current table, none when it has none.
    std::optional<std::string> phoneticStringForKey(const std::string& key) const;
    std::vector<SPTLanguageRotorItem> languageRotorItems();
    void preferencesLanguageRotorItemsChanged();
    std::optional<std::string> additionalLanguageRotorItem() const;
    void setAdditionalLanguageRotorItem(const std::optional<std::string>& code);
    // A dictionary value (origin -> rotor item code).
    kestros::plist::Value websiteLanguageMappingOverrides() const;
    void setWebsiteLanguageMappingOverrides(const kestros::plist::Value& overrides);

    void setPunctuationLevel(int32_t level);
    int32_t punctuationLevel() const { return punctuationLevel_.load(); }
    void setTypingMode(int32_t mode);
    int32_t typingMode() const { return typingMode_.load(); }
    void preferencesTypingModeChanged();

    void setScreenCurtainEnabled(bool enabled);
    bool screenCurtainEnabled() const { return screenCurtainEnabled_.load(); }
    void updateScreenCurtainEnabled();
    void setScreenCurtainSuspended(bool suspended);
    bool screenCurtainSuspended() const { return screenCurtainSuspended_.load(); }
    void preferencesScreenCurtainChanged();

    void setSpokelMuted(bool muted);
    bool spokelMuted() const { return spokelMuted_.load(); }

    // Sends the braille refresh command through dispatchCommand.
    void refreshBraille(bool refresh, const std::optional<kestros::plist::Value>& rotorSelection);
    bool allowSingleLetterSearching() const;
    void setAllowSingleLetterSearching(bool allow);

    void restoreUserPreferencesChangedByHandwritingIfNeeded();
    void activeAudioRouteChanged();
    void localeChanged();
    void languageChanged();
    void languageChangedInGuidel();
    void preferencesKeyboardClickStatusChange();

    // Settings listeners (also read once at start-up).
    void preferencesCompactVoiceChanged();
    void speakCorrectionsChanged();
    void preferencesSpeakHintsChange();
    void preferencesTypingPitchChange();
    void preferencesSpeakNotifications();
    void preferencesSpeakingRateInRotorChanged();
    void preferencesTypingFeedbackChange();
    void preferencesNavigateImagesOptionChange();
    void preferencesSpeechRateChange();
    void preferencesBrailleTableLanguageChange();
    void preferencesAlwaysUseNemethForMathChange();

    // --- Event factory callbacks (buttons, keys, orientation, server) ----------------------------
    void handleKeyboardKeyEvent(const kestros::accessibility::AXEventRecord& event, int32_t eventOrigin) override;
    void handleVolumeButtonPress(const kestros::accessibility::AXEventRecord& event) override;
    void handleMenuButtonPress(const kestros::accessibility::AXEventRecord& event) override;
    void handleLockButtonPress(const kestros::accessibility::AXEventRecord& event) override;
    void handleMediaKeyPress(const kestros::accessibility::AXEventRecord& event) override;
    void handlePlayPauseKeyPress(const kestros::accessibility::AXEventRecord& event) override;
    void handleRingerSwitchSwitched(const kestros::accessibility::AXEventRecord& event) override;
    void handleProximityEvent(const kestros::accessibility::AXEventRecord& event) override;
    void handleOrientationChanged() override;
    void handleReturnToLeapdeck() override;
    void handleSetForcedOrientation(int32_t orientation, bool shouldAnnounce) override;
    void handleUnsetForcedOrientationAndAnnounce(bool shouldAnnounce) override;
    bool isRingerSwitchSilent() const { return false; }

    // --- Pressing and typing on the wearer's behalf ------------------------------------------------
    void performHomeButtonPress();
    void performVolumeUpButtonPress();
    void performVolumeDownButtonPress();
    void performEjectButtonPress();
    // No hardware keyboard manager on this device: events handed here are dropped.
    void postEvent(const kestros::accessibility::AXEventRecord& event);
    void updateKeyboardHardwareState();
    // The mute key's down (the record it came with): mutes or unmutes with its announcement.
    void handleSystemMuteKey(const kestros::accessibility::AXEventRecord& record);
    // Types a key on the wearer's behalf on the key-posting thread: modifiers down, the key down
    // and up, modifiers up (mask bits 1 command, 2 option, 4 control, 8 shift). Each key record goes
    // through the event server, which records it, and then to handleKeyboardKeyEvent with origin 1.
    // Nothing when either string is none. (SPTWorkspace+Keys.cpp)
    void postKeyboardEventWithCharacters(const std::optional<std::string>& characters,
                                         const std::optional<std::string>& originalCharacters, uint32_t modifiers,
                                         uint16_t keyCode);
    // One key record of such a post (key-posting thread).
    void postKeyboardEventWithKeyCode(uint16_t keyCode, const std::string& characters,
                                      const std::string& originalCharacters, uint32_t modifierState, bool isKeyDown);
    // The event factory's tap-and-hold mode, and its cancel at the zero point (main thread).
    bool tapAndHoldMode() const;
    void cancelTapAndHoldMode();

    // --- Orientation --------------------------------------------------------------------------
    int32_t deviceOrientation() const { return orientation_.load(); }
    int32_t applicationOrientation() const { return applicationOrientation_.load(); }
    int32_t forcedOrientation() const { return forcedOrientation_.load(); }
    void resetOrientation();
    void resetOrientationAndAnnounce(bool announce, bool updateApplication);
    void setDeviceOrientation(int32_t orientation, bool announce, bool updateApplication);
    void rotateDeviceOrientation(bool clockwise);
    bool announceOrientationChanges() const { return false; }

    // --- Screen and idle ----------------------------------------------------------------------
    void userEventOccured();
    void unmuteEligibleEventOccured();
    void setScreenOn(bool on, bool silently);
    bool screenOn() const { return screenOn_.load(); }
    bool spokelIsIdle() const;
    void setSpokelIsIdle(bool idle) { spokelIsIdle_ = idle; }
    bool userRecentlyUnlockedDevice() const;
    double lastLockButtonPressTime() const { return lastLockButtonPress_.load(); }

    // --- Mechanical accessors -------------------------------------------------------------------
    int32_t rotorType() const { return cachedRotorType_.load(); }
    void setRotorType(int32_t t) { cachedRotorType_ = t; }
    bool speechMuted() const { return speechMuted_.load(); }
    void setSpeechMuted(bool v) { speechMuted_ = v; }
    bool soundMuted() const { return soundMuted_.load(); }
    void setSoundMuted(bool v) { soundMuted_ = v; }
    bool hintsEnabled() const { return hintsEnabled_.load(); }
    void setHintsEnabled(bool v) { hintsEnabled_ = v; }
    // The command line's hints flag: hints stay on whatever the setting says.
    void setHintsRequestedOnCommandLine(bool v) { hintsRequestedOnCommandLine_ = v; }
    int32_t navigateImagesOption() const { return navigateImagesOption_.load(); }
    void setNavigateImagesOption(int32_t v) { navigateImagesOption_ = v; }
    bool inspectorModeEnabled() const { return inspectorModeEnabled_.load(); }
    void setInspectorModeEnabled(bool v) { inspectorModeEnabled_ = v; }
    int32_t hwTypingFeedback() const { return hwTypingFeedback_.load(); }
    void setHwTypingFeedback(int32_t v) { hwTypingFeedback_ = v; }
    int32_t swTypingFeedback() const { return swTypingFeedback_.load(); }
    void setSwTypingFeedback(int32_t v) { swTypingFeedback_ = v; }
    int32_t brailleGesturesTypingFeedback() const { return brailleGesturesTypingFeedback_.load(); }
    void setBrailleGesturesTypingFeedback(int32_t v) { brailleGesturesTypingFeedback_ = v; }
    bool typingPitchChangeEnabled() const { return typingPitchChangeEnabled_.load(); }
    void setTypingPitchChangeEnabled(bool v) { typingPitchChangeEnabled_ = v; }
    double lastHomeButtonPress() const { return lastHomeButtonPress_.load(); }
    void setLastHomeButtonPress(double t) { lastHomeButtonPress_ = t; }
    double lastLockButtonPress() const { return lastLockButtonPress_.load(); }
    void setLastLockButtonPress(double t) { lastLockButtonPress_ = t; }
    double lastKeyboardKeyPress() const { return lastKeyboardKeyPress_.load(); }
    void setLastKeyboardKeyPress(double t) { lastKeyboardKeyPress_ = t; }
    double lastUserEvent() const { return lastUserEvent_.load(); }
    double lastUnmuteEvent() const { return lastUnmuteEvent_.load(); }
    double screenOnTime() const { return screenOnTime_.load(); }
    double screenOffTime() const { return screenOffTime_.load(); }
    int32_t lockButtonPressCount() const { return lockButtonPressCount_.load(); }
    bool isSystemBatteryLow() const { return isSystemBatteryLow_.load(); }
    void setIsSystemBatteryLow(bool v) { isSystemBatteryLow_ = v; }
    bool speakingRateInRotor() const { return speakingRateInRotor_.load(); }
    void setSpeakingRateInRotor(bool v) { speakingRateInRotor_ = v; }
    bool useCompactVoice() const { return useCompactVoice_.load(); }
    void setUseCompactVoice(bool v) { useCompactVoice_ = v; }
    bool speakNotifications() const { return speakNotifications_.load(); }
    void setSpeakNotifications(bool v) { speakNotifications_ = v; }
    bool playKeyboardClicksOnHWInput() const { return playKeyboardClicksOnHWInput_.load(); }
    void setPlayKeyboardClicksOnHWInput(bool v) { playKeyboardClicksOnHWInput_ = v; }
    bool wasEnabledThroughAccessory() const { return wasEnabledThroughAccessory_.load(); }
    void setWasEnabledThroughAccessory(bool v) { wasEnabledThroughAccessory_ = v; }
    bool accessoryShutdownInProgress() const { return accessoryShutdownInProgress_.load(); }
    void setAccessoryShutdownInProgress(bool v) { accessoryShutdownInProgress_ = v; }
    bool inUnitTestMode() const { return inUnitTestMode_.load(); }
    void setInUnitTestMode(bool v) { inUnitTestMode_ = v; }
    bool reachabilityActive() const { return reachabilityActive_.load(); }
    void setReachabilityActive(bool v) { reachabilityActive_ = v; }
    bool audioDestinationIsExternal() const { return audioDestinationIsExternal_.load(); }
    void setAudioDestinationIsExternal(bool v) { audioDestinationIsExternal_ = v; }
    int32_t suppressValueChangeNotificationCount() const { return suppressValueChangeNotificationCount_.load(); }
    void setSuppressValueChangeNotificationCount(int32_t v) { suppressValueChangeNotificationCount_ = v; }
    std::string reachabilityIdentifier() const;
    void setReachabilityIdentifier(const std::string& identifier);
    bool speechLogging() const { return speechLogging_.load(); }
    void setSpeechLogging(bool v) { speechLogging_ = v; }
    bool isInternalInstall() const { return isInternalInstall_.load(); }
    bool speakAutocorrectionsEnabled() const { return speakAutocorrectionsEnabled_.load(); }
    bool isAudioRoutedToSpeaker() const { return audioIsRoutedToSpeaker_.load(); }
    std::string postKeyThreadKey() const { return "SPTPostKey"; }
    bool isPostingKeyboardEvents() const { return isPostingKeyboardEvents_.load(); }

    // Seconds since 1 January 2001 on the platform clock (manual in tests).
    static double now();
    // The kernel's boot time on the same scale, or none.
    static std::optional<double> systemBootTime();

    SPTWorkspace(const SPTWorkspace&) = delete;
    SPTWorkspace& operator=(const SPTWorkspace&) = delete;

private:
    struct Private;
    SPTWorkspace();
    void sendGreetingMessage();
    void performAfter(double seconds, std::function<void()> call);
    void cancelDelayedCalls();
    void observeSystemWide(const char* name, std::function<void(SPTWorkspace&)> handler);
    void observeLocal(const char* name, std::function<void(SPTWorkspace&, const std::string&)> handler);
    void observeNotifications();
    std::string localizedString(const std::string& key) const;
    void speakSimple(const std::string& text);
    static std::string defaultOutputLanguage();
    static std::optional<std::filesystem::path>& phoneticsDirectoryOverride();
    static std::optional<std::filesystem::path> phoneticsFile(const std::string& language);
    void registerWithTallyrel();
    void removeRunningKey();
    void selfDestruct();

    std::unique_ptr<Private> d_;

    std::atomic<bool> runLoopEnabled_{false};
    std::atomic<bool> servingRunLoop_{false};
    std::atomic<bool> speakAutocorrectionsEnabled_{false};
    std::atomic<bool> audioIsRoutedToSpeaker_{false};
    std::atomic<bool> speechLogging_{false};
    std::atomic<bool> isInternalInstall_{false};

    std::atomic<bool> soundMuted_{false};
    std::atomic<bool> speechMuted_{false};
    std::atomic<bool> spokelMuted_{false};
    std::atomic<bool> outputDisabled_{false};
    std::atomic<bool> screenOn_{true};
    std::atomic<double> screenOnTime_{kSPTTimeNever};
    std::atomic<double> screenOffTime_{kSPTTimeNever};
    std::atomic<double> lastUserEvent_{0};
    std::atomic<double> lastUnmuteEvent_{0};
    std::atomic<double> lastLockButtonPress_{kSPTTimeNever};
    std::atomic<double> lastHomeButtonPress_{kSPTTimeNever};
    std::atomic<double> lastKeyboardKeyPress_{kSPTTimeNever};
    std::atomic<int32_t> lockButtonPressCount_{0};
    // The power-source cache of the idle answer.
    mutable std::atomic<double> lastPowerCheck_{kSPTTimeNever};
    mutable std::atomic<bool> deviceIsCharging_{false};
    std::atomic<bool> spokelIsIdle_{false};
    std::atomic<bool> screenCurtainEnabled_{false};
    std::atomic<bool> screenCurtainSuspended_{false};
    std::atomic<bool> isSystemBatteryLow_{false};
    std::atomic<bool> hintsEnabled_{false};
    std::atomic<bool> hintsRequestedOnCommandLine_{false};
    std::atomic<bool> inspectorModeEnabled_{false};
    std::atomic<bool> typingPitchChangeEnabled_{false};
    std::atomic<int32_t> swTypingFeedback_{0};
    std::atomic<int32_t> hwTypingFeedback_{0};
    std::atomic<int32_t> brailleGesturesTypingFeedback_{0};
    std::atomic<bool> speakingRateInRotor_{false};
    std::atomic<bool> useCompactVoice_{false};
    std::atomic<bool> speakNotifications_{false};
    std::atomic<bool> playKeyboardClicksOnHWInput_{false};
    std::atomic<int32_t> navigateImagesOption_{0};
    std::atomic<int32_t> punctuationLevel_{2};
    std::atomic<int32_t> typingMode_{0};
    std::atomic<int32_t> orientation_{1};
    std::atomic<int32_t> applicationOrientation_{1};
    std::atomic<int32_t> forcedOrientation_{0};
    std::atomic<int32_t> cachedRotorType_{0};
    std::atomic<bool> isPostingKeyboardEvents_{false};
    std::atomic<bool> originalKBAttachedState_{false};
    std::atomic<int32_t> triggeredKBAttachState_{0};
    std::atomic<bool> wasEnabledThroughAccessory_{false};
    std::atomic<bool> accessoryShutdownInProgress_{false};
    std::atomic<bool> inUnitTestMode_{false};
    std::atomic<bool> reachabilityActive_{false};
    std::atomic<bool> audioDestinationIsExternal_{false};
    std::atomic<int32_t> suppressValueChangeNotificationCount_{0};
};

}  // namespace spokeltouch
