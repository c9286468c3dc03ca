#pragma once

// The screen reader's switch: one device-wide flag in a system file under the device root, announced
// across processes with kScreenReaderChangedNotification, so that the reader itself, the settings and
// the assistant agree on it.

namespace kestros::device {

inline constexpr const char* kAccessibilityPreferencesPath = "/Library/Preferences/com.quillon.Accessibility.plist";
inline constexpr const char* kScreenReaderEnabledKey = "ScreenReaderEnabled";
inline constexpr const char* kScreenReaderChangedNotification = "com.quillon.accessibility.screenreader";

// Off without a file, or with one that cannot be read.
bool screenReaderEnabled();
// Writes and announces the change, keeping the file's other keys (nothing when it is the current
// value); false when the file could not be written.
bool setScreenReaderEnabled(bool on);

}  // namespace kestros::device
