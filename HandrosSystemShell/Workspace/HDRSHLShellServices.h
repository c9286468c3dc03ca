#pragma once

// What the shell layer asks of the shell's other areas (power, input, navigation, the system
// facade). Each slot has a harmless default; the areas that own the behaviour install their
// function at start-up, and tests install recorders. Main queue.

#include <functional>
#include <string>

#include "kestros/plist/Value.h"

struct HDRSHLShellServices {
    // Backlight: turn the screen on for a reason (no options).
    std::function<void(int64_t reason)> backlightOnForReason;
    // Backlight: hold the screen on for a reason for some seconds (forcing it on when asked).
    std::function<void(int64_t reason, bool forceOn, double seconds)> takeScreenOnAssertion;
    // Battery status from the platform's power source.
    std::function<void(const kestros::plist::Value& status)> updateBatteryState;
    // The battery model's charge, 0 to 1; the usage log reads the power source while none is installed.
    std::function<double()> batteryCapacity;
    // A HID event for the shell's HID handler: true when handled.
    std::function<bool(const kestros::plist::Value& event)> handleHIDEvent;
    std::function<void(int64_t soundID)> playSystemSound;
    // The ringer mute state saved last, set again at launch.
    std::function<void()> restoreRingerMuted;
    // Language-restart bookkeeping of the system facade.
    std::function<bool()> launchedAfterLanguageRestart;
    std::function<void()> clearLaunchedAfterLanguageRestart;
    // The system facade's quit and finished-launching forwarding.
    std::function<void(bool animated)> quitTopApplication;
    std::function<void(const std::string& bundleIdentifier)> anotherApplicationFinishedLaunching;
    // Whether the view-on-wake manager keeps an application's view on screen.
    std::function<bool(const std::string& bundleIdentifier)> isViewSticky;
    // Stops and starts taking touch and button events.
    std::function<void(bool ignore)> setIgnoringInteractionEvents;
    // The stuck-transaction dialog: shows it for the description, calls back on dismissal or on
    // the crash action (true).
    std::function<void(const std::string& description, std::function<void(bool crash)> done)> showStuckTransactionDialog;
    std::function<void()> dismissStuckTransactionDialog;
    // The logging-types mask of the shell's client services library (4: snapshot manifest).
    std::function<uint64_t()> clientLoggingTypes;
    // The system facade looks again at which application gets the device's orientation events.
    std::function<void()> updateOrientationDetectionSettings;

    static HDRSHLShellServices& shared();
    static void reset();
};
