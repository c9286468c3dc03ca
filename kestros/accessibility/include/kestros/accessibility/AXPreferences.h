#pragma once

// The accessibility preference calls: each reads and writes one key of the accessibility domain
// (AccessibilityDomain.h) and, when a write changed the value, posts its system-wide notification
// (notify_post). The screen-reader switch is the device's own (kestros/device/ScreenReader.h): same
// file, key and notification.
//
// In-process notifications: once startInProcessRelay ran (AXSettings::shared() runs it), the
// screen-reader-enabled, inspector-mode and typing-mode names are also posted on
// notify::NotificationCenter::defaultCenter(), on the main queue, whenever the value changed,
// written here or by another process.

#include <cstdint>
#include <optional>

#include "kestros/plist/Value.h"

namespace kestros::accessibility {

// System-wide notification names.
inline constexpr const char* kAXScreenReaderEnabledNotification = "com.quillon.accessibility.screenreader";
inline constexpr const char* kAXScreenReaderUsageConfirmedNotification = "com.quillon.accessibility.screenreader.usageconfirmed";
inline constexpr const char* kAXApplicationAccessibilityNotification = "com.quillon.accessibility.app";
inline constexpr const char* kAXScreenCurtainNotification = "com.quillon.accessibility.screencurtain";
inline constexpr const char* kAXTypingModeNotification = "com.quillon.accessibility.typingmode";
inline constexpr const char* kAXLanguageRotorNotification = "com.quillon.accessibility.languagerotor";
inline constexpr const char* kAXInspectorModeNotification = "com.quillon.accessibility.inspector";
inline constexpr const char* kAXEnabledThroughAccessoryNotification = "com.quillon.accessibility.accessory";
inline constexpr const char* kAXMediaSyncEnabledNotification = "com.quillon.accessibility.mediasync";
inline constexpr const char* kAXAccessibilityEnabledNotification = "com.quillon.accessibility.enabled";
// Posted by the settings object's rate setters (AXSettings).
inline constexpr const char* kAXSpeakingRateNotification = "com.quillon.accessibility.speakingrate";
// The default speech output language changed (text to speech).
inline constexpr const char* kAXSpokenLanguageNotification = "com.quillon.accessibility.spokenlanguage";

// Keys in the domain.
inline constexpr const char* kAXScreenReaderEnabledKey = "ScreenReaderEnabled";  // the device file
inline constexpr const char* kAXUsageConfirmedKey = "ScreenReaderUsageConfirmed";
inline constexpr const char* kAXApplicationAccessibilityKey = "ApplicationAccessibilityEnabled";
inline constexpr const char* kAXScreenCurtainKey = "ScreenReaderScreenCurtain";
inline constexpr const char* kAXTypingModeKey = "ScreenReaderTypingMode";
inline constexpr const char* kAXLanguageRotorKey = "ScreenReaderLanguageRotorItems";
inline constexpr const char* kAXInspectorModeKey = "ScreenReaderInspectorMode";
inline constexpr const char* kAXEnabledThroughAccessoryKey = "ScreenReaderEnabledThroughAccessory";
inline constexpr const char* kAXMediaSyncEnabledKey = "ScreenReaderEnabledFromMediaSync";
// kAccessibilityEnabledKey ("AccessibilityEnabled") for accessibility enabled.

class AXPreferences {
public:
    // The device's screen-reader switch (off without a file).
    static bool screenReaderEnabled();
    static bool setScreenReaderEnabled(bool on);
    // Re-reads the domain's files (the switch is read from its file at every call).
    static void rereadScreenReaderPreference();

    static bool screenReaderUsageConfirmed();  // default false
    static bool setScreenReaderUsageConfirmed(bool on);

    static bool applicationAccessibilityEnabled();  // default false
    static bool setApplicationAccessibilityEnabled(bool on);
    // Whether application accessibility may be switched off now: not while another assistive
    // service that needs it (the switch file's other readers) is on; here, when the screen
    // reader is off or is the only one.
    static bool canDisableApplicationAccessibility();

    static bool screenCurtainEnabled();  // default false
    static bool setScreenCurtainEnabled(bool on);

    static int32_t typingMode();  // default 0
    static bool setTypingMode(int32_t mode);

    // The enabled language rotor items: an array of dictionaries ("Default" / "Enabled" /
    // "RotorItem"), empty by default.
    static plist::Value languageRotorItems();
    static bool setLanguageRotorItems(const plist::Value& items);

    static bool inspectorModeEnabled();  // default false
    static bool setInspectorModeEnabled(bool on);

    static bool enabledThroughAccessory();  // default false
    static bool setEnabledThroughAccessory(bool on);

    // The screen reader was switched on from the media-sync application; absent by default
    // (the start-up sequence tests for absence).
    static std::optional<bool> mediaSyncEnabled();
    static bool setMediaSyncEnabled(bool on);

    static bool accessibilityEnabled();  // default false
    static bool setAccessibilityEnabled(bool on);

    // Starts the in-process relay (idempotent). Needs the main queue to be served.
    static void startInProcessRelay();
    static void resetForTests();
};

}  // namespace kestros::accessibility
