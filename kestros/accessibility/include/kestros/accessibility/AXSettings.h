#pragma once

// The accessibility settings object: the named settings that the screen reader and the settings
// read, each with its default, stored in the accessibility domain (AccessibilityDomain.h; every
// setter writes through to the wearer's file and synchronises), and per-setting listeners.
//
// Listeners are closures called on the main queue (served by the main run loop; by
// dispatch::drain/advance in tests) after the value of their setting changed, whether this
// process or another one wrote it: the object follows the domain's system-wide change
// notification, re-reads the domain and calls the listeners of the settings whose value differs
// from the one last seen. A write that leaves the value as it was calls nobody.

#include <cfloat>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::accessibility {

enum class AXSetting {
    CompactVoiceEnabled,           // bool, false
    SpeakCorrectionsEnabled,       // bool, true
    SpeakHintsEnabled,             // bool, true
    PitchChangeEnabled,            // bool, true
    SpeakNotificationsEnabled,     // bool, true
    SpeakingRateInRotorEnabled,    // bool, true
    SoftwareTypingFeedback,        // int 0 characters, 1 words, 2 both, 3 nothing; 2
    HardwareTypingFeedback,        // int, 2
    BrailleGesturesTypingFeedback, // int, 2
    NavigateImagesOption,          // int 0 never, 1 always, 2 with descriptions; 1
    SpeakingRate,                  // float, global rate; not set (FLT_MAX)
    SpeakingRateForLanguage,       // dictionary language code -> float; empty
    BrailleTableIdentifier,        // string, ""
    AlwaysUseNemethForMath,        // bool, false
    ScreenReaderVolume,            // float 0..1, 0.8
    SoundEffectsEnabled,           // bool, true
    AudioDuckingEnabled,           // bool, false
    HearingAidOutputEnabled,       // bool, false
    CaptionPanelEnabled,           // bool, false
    DoubleTapInterval,             // double seconds, kAXDoubleTapIntervalDefault
    HelpStyle,                     // int 0 commands, 1 handwriting, 2 braille typing; 0
    NavigationDirectionMode,       // int 0 follow the application, 1 right to left, 2 left to right; 0
    PhoneticsFeedback,             // int 0 off, 1 after a delay, 2 phonetic word only; 1
    SpeakTimeOnWake,               // bool, false
    BrailleDisplayInputMode,       // int, 0
    BluetoothBrailleDisplay,       // string, none
    BrailleStatusCellIndex,        // int, 0
    SingleLetterQuickNav,          // bool, true
    KeyboardChangedByHandwriting,  // bool, false
    RotorItems,                    // array of {"RotorItem": name, "Enabled": bool}; the default list
    DefaultDialect,                // string, none
    CrownNavigationEnabled,        // bool, false
    GuidedAccessAvailability,      // int, the guided-access feature's availability code; 0
    UsageConfirmed,                // bool, false (AXPreferences)
    ScreenCurtain,                 // bool, false (AXPreferences)
    TypingMode,                    // int, 0 (AXPreferences)
    LanguageRotorItems,            // array, empty (AXPreferences)
    InspectorMode,                 // bool, false (AXPreferences)
    ScreenReaderEnabled,           // bool, false (the device switch, AXPreferences)
};

// The platform's bounds of the double-tap interval (seconds); the tap speed divides by their
// difference, so they never meet.
inline constexpr double kAXDoubleTapIntervalMinimum = 0.25;
inline constexpr double kAXDoubleTapIntervalMaximum = 2.0;
inline constexpr double kAXDoubleTapIntervalDefault = 0.25;
// A stored rate that is this close to FLT_MAX counts as not set.
inline constexpr float kAXRateNotSet = FLT_MAX;

// The key of a setting in the accessibility domain.
const char* AXSettingKey(AXSetting setting);
// Its name for logs ("CompactVoiceEnabled" ...).
const char* AXSettingName(AXSetting setting);
std::vector<AXSetting> AXAllSettings();

class AXSettings {
public:
    using Listener = std::function<void()>;

    static AXSettings& shared();

    // Bool settings.
    bool compactVoiceEnabled() const;
    void setCompactVoiceEnabled(bool on);
    bool speakCorrectionsEnabled() const;
    void setSpeakCorrectionsEnabled(bool on);
    bool speakHintsEnabled() const;
    void setSpeakHintsEnabled(bool on);
    bool pitchChangeEnabled() const;
    void setPitchChangeEnabled(bool on);
    bool speakNotificationsEnabled() const;
    void setSpeakNotificationsEnabled(bool on);
    bool speakingRateInRotorEnabled() const;
    void setSpeakingRateInRotorEnabled(bool on);
    bool alwaysUseNemethForMath() const;
    void setAlwaysUseNemethForMath(bool on);
    bool soundEffectsEnabled() const;
    void setSoundEffectsEnabled(bool on);
    bool audioDuckingEnabled() const;
    void setAudioDuckingEnabled(bool on);
    bool hearingAidOutputEnabled() const;
    void setHearingAidOutputEnabled(bool on);
    bool captionPanelEnabled() const;
    void setCaptionPanelEnabled(bool on);
    bool speakTimeOnWake() const;
    void setSpeakTimeOnWake(bool on);
    bool singleLetterQuickNav() const;
    void setSingleLetterQuickNav(bool on);
    bool keyboardChangedByHandwriting() const;
    void setKeyboardChangedByHandwriting(bool on);
    bool crownNavigationEnabled() const;
    void setCrownNavigationEnabled(bool on);

    // Integer settings.
    int32_t softwareTypingFeedback() const;
    void setSoftwareTypingFeedback(int32_t v);
    int32_t hardwareTypingFeedback() const;
    void setHardwareTypingFeedback(int32_t v);
    int32_t brailleGesturesTypingFeedback() const;
    void setBrailleGesturesTypingFeedback(int32_t v);
    int32_t navigateImagesOption() const;
    void setNavigateImagesOption(int32_t v);
    int32_t helpStyle() const;
    void setHelpStyle(int32_t v);
    int32_t navigationDirectionMode() const;
    void setNavigationDirectionMode(int32_t v);
    int32_t phoneticsFeedback() const;
    void setPhoneticsFeedback(int32_t v);
    int32_t brailleDisplayInputMode() const;
    void setBrailleDisplayInputMode(int32_t v);
    int32_t brailleStatusCellIndex() const;
    void setBrailleStatusCellIndex(int32_t v);
    // Written by the guided-access feature; 6 while a guided session holds the device.
    int32_t guidedAccessAvailability() const;
    void setGuidedAccessAvailability(int32_t v);

    // Volume and rates. The volume is clamped to 0..1 (logged when it was outside).
    float screenReaderVolume() const;
    void setScreenReaderVolume(float v);
    // kAXRateNotSet when not set. Rates are clamped to 0..1 (logged when outside); FLT_MAX removes
    // the rate. Setting a rate posts kAXSpeakingRateNotification.
    float speakingRate() const;
    void setSpeakingRate(float rate);
    // The rate of one language code, kAXRateNotSet when not set. Language codes outside
    // [A-Za-z0-9_-]{1,35} are refused (logged). FLT_MAX removes the language's rate.
    float speakingRateForLanguage(std::string_view language) const;
    void setSpeakingRateForLanguage(float rate, std::string_view language);
    static bool isValidLanguageCode(std::string_view language);
    static bool rateIsSet(float rate);

    double doubleTapInterval() const;
    void setDoubleTapInterval(double seconds);  // clamped to the minimum..maximum

    // Strings (none when absent).
    std::string brailleTableIdentifier() const;
    void setBrailleTableIdentifier(const std::string& identifier);
    std::optional<std::string> bluetoothBrailleDisplay() const;
    void setBluetoothBrailleDisplay(std::optional<std::string> display);
    std::optional<std::string> defaultDialect() const;
    void setDefaultDialect(std::optional<std::string> dialect);

    // Rotor items: the stored list, or the default list (every item of kAXDefaultRotorItems
    // enabled) when none is stored.
    plist::Value rotorItems() const;
    void setRotorItems(const plist::Value& items);
    // Whether the named item ("header", "link", "form element", ...) is listed and enabled.
    bool rotorItemEnabled(std::string_view name) const;

    // Any setting as stored (with its default when absent), for generic readers and tests.
    plist::Value value(AXSetting setting) const;

    // Calls listener on the main queue after every change of the setting. owner (an identity,
    // never dereferenced) lets removeListeners drop all of one object's listeners. Returns a
    // token for removeListener.
    uint64_t registerListener(AXSetting setting, const void* owner, Listener listener);
    void removeListener(uint64_t token);
    void removeListeners(const void* owner);

    // Re-reads the domain and calls the listeners of the settings that changed (what the change
    // notification does; exposed for a caller that knows the domain changed).
    void checkForChanges();

    // Tests: forgets listeners and the values last seen, and stops observing (a new process).
    static void resetForTests();

    struct Impl;

private:
    AXSettings();
    ~AXSettings();
    std::unique_ptr<Impl> impl_;
};

// The rotor items of the default list, in order.
extern const char* const kAXDefaultRotorItems[];
extern const size_t kAXDefaultRotorItemCount;

}  // namespace kestros::accessibility
