/*
 * Sets the contract between the shell layer and the application object that hosts it. The first
 * group is pure virtual, so an implementation must answer those operations; the later group has
 * bodies that decline, return false or nothing, or ignore the call, so an implementation overrides
 * just what it supports. Shell code fetches the current object through the accessor at the end and
 * tests it for null before calling. Results come back as return values, except where a callback is
 * passed in.
 */
#pragma once

// The application object as the shell layer sees it. HDRSHLUIApplication answers every operation
// with a default; the shell's application class overrides what it needs.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

// Forward declarations are enough because the interface handles both types through pointers, which
// keeps their headers out of everything that includes this one.
class HDRSHLApplication;
class HDRSHLActivationSettings;
using HDRSHLApplicationPtr = std::shared_ptr<HDRSHLApplication>;

class HDRSHLUIDelegate {
public:
    virtual ~HDRSHLUIDelegate() = default;

    virtual int64_t voltrecClientID() = 0;
    virtual std::string systemAppBundleIdentifier() = 0;
    virtual bool systemAppWantsOrientationEvents() = 0;
    virtual int64_t activeInterfaceOrientation() = 0;
    virtual void noteInterfaceOrientationChanged(int64_t orientation, double duration) = 0;
    virtual void reboot() = 0;
    virtual void powerDown() = 0;
    virtual void powerDownForCriticalBattery() = 0;
    virtual void resetIdleTimerAndUndim(bool undim) = 0;
    // The default in HDRSHLUIApplication is true for a memory status other than 1, and the status
    // starts at 1.
    virtual bool underMemoryPressure() = 0;
    virtual bool isPresentationALockVunerability(const HDRSHLApplicationPtr& application, const std::string& url) = 0;
    virtual bool hasSetupApp() = 0;
    virtual bool hasLockScreen() = 0;
    virtual void appExitedAbnormally(const HDRSHLApplicationPtr& application) = 0;
    virtual void failedTest(const std::string& name, const kestros::plist::Value& results) = 0;
    // Opens the URL in the application; result gets an open-application code.
    virtual void applicationOpenURL(const std::string& url, const HDRSHLApplicationPtr& application,
                                    const std::string& sender, bool publicURLsOnly, bool animating,
                                    bool needsPermission, const HDRSHLActivationSettings* activationSettings,
                                    std::function<void(int64_t)> result) = 0;
    virtual bool createDownscaledSnapshots() = 0;
    virtual void shellSystemServicePrepareForShutdown(bool reboot) = 0;

    // Optional operations.
    virtual std::optional<std::vector<std::string>> setNextVoiceRecognitionAudioInputPaths(
        const std::vector<std::string>&) {
        // nullopt tells the caller that the operation isn't supported, which an empty vector would
        // not.
        return std::nullopt;
    }
    virtual void setNextAssistantRecognitionStrings(const std::vector<std::string>&) {}
    virtual void systemAppSetTypingActive(bool) {}
    virtual void batteryStatusDidChange(const kestros::plist::Value&) {}
    virtual void indicateConnectedToPower() {}
    virtual HDRSHLApplicationPtr setupApplication() { return nullptr; }
    virtual std::string setupApplicationBundleID() { return {}; }
    virtual void updateInSetupMode() {}
    virtual bool isInSetupMode() { return false; }
    virtual void handleNotRelaunchingSetup() {}
    virtual bool willRunSetupApplication() { return false; }
    virtual bool relaunchingForSetupLanguageChange() { return false; }
    virtual bool isUILocked() { return false; }
    virtual bool hasUIEverBeenLocked() { return false; }
    virtual bool isPasscodeLocked() { return false; }
    virtual bool isPasscodeLockedOrBlocked() { return false; }
    // With no UI to show, the completion runs before this returns. An override must also call it
    // when its work is done, or the caller keeps waiting; an empty completion is allowed.
    virtual void showLanguageChangingUI(bool show, std::function<void()> completion) {
        if (completion) completion();
    }
};

// The application object the shell layer talks to (set by the application at launch). The
// system facade answers it as its delegate.
std::shared_ptr<HDRSHLUIDelegate> HDRSHLCurrentUIDelegate();
// Takes a weak pointer, so registering does not keep the object alive; the caller must own it
// elsewhere.
void HDRSHLSetCurrentUIDelegate(std::weak_ptr<HDRSHLUIDelegate> delegate);
