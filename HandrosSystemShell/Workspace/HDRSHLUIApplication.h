#pragma once

// The shell layer's application class: the system application's process-wide behaviour (memory
// pressure, the persistent screen snapshot after a language relaunch, reboot and power-down, HID
// entry, default URL opening, the accessibility main window), default answers for every
// operation of HDRSHLUIDelegate, midnight, time, locale and language handling, and the launch
// and resume test hooks. The shell's application class derives from it. Main queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HandrosSystemShell/Workspace/HDRSHLUIDelegate.h"
#include "kestros/dispatch/Source.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Window.h"

inline constexpr const char* kHDRSHLDeviceWillShutDownKernixNotification = "com.quillon.leapdeck.deviceWillShutDown";
inline constexpr const char* kHDRSHLTestingConfigureNextVoiceRecognitionAudioInputPathsNotification =
    "LDTestingConfigureNextVoiceRecognitionAudioInputPathsNotification";
inline constexpr const char* kHDRSHLTestingConfigureNextAssistantRecognitionStrings = "LDTestingConfigureNextAssistantRecognitionStrings";
inline constexpr const char* kHDRSHLSignificantTimeChangeNotification = "kHDRSHLSignificantTimeChangeNotification";
inline constexpr const char* kHDRSHLSignificantTimeChangeWasMidnightKey = "kHDRSHLSignificantTimeChangeWasMidnightKey";
inline constexpr const char* kHDRSHLCurrentLocaleDidChangeNotification = "kHDRSHLCurrentLocaleDidChangeNotification";
inline constexpr const char* kHDRSHLCurrentLocaleDidChangePlatformNotification = "NSCurrentLocaleDidChangeNotification";

class HDRSHLUIApplication : public HDRSHLUIDelegate, public std::enable_shared_from_this<HDRSHLUIApplication> {
public:
    HDRSHLUIApplication();
    ~HDRSHLUIApplication() override;

    // Installs the application library's extra-information hook (before any application is read).
    static void preScenardInitializationHook();
    // Launch work of the shell layer (step 8 of the shell's launch).
    virtual void systemAppDidFinishLaunching();
    void removePersistentScreenSnapShotIfNecessary();
    bool hasPersistentSnapshot() const { return hasPersistentSnapshot_; }
    void flushSnapshotsForAllApps();
    unsigned memoryPressureStatus() const { return memoryPressureStatus_; }

    // ---- HDRSHLUIDelegate defaults ----
    int64_t voltrecClientID() override { return 1; }
    std::string systemAppBundleIdentifier() override;
    bool systemAppWantsOrientationEvents() override { return false; }
    int64_t activeInterfaceOrientation() override { return 1; }
    void noteInterfaceOrientationChanged(int64_t, double) override {}
    void reboot() override;
    void powerDown() override;
    void powerDownForCriticalBattery() override { powerDown(); }
    void resetIdleTimerAndUndim(bool undim) override;
    bool underMemoryPressure() override { return memoryPressureStatus_ != 1; }
    bool isPresentationALockVunerability(const HDRSHLApplicationPtr& application, const std::string& url) override;
    bool hasSetupApp() override { return false; }
    bool hasLockScreen() override { return false; }
    void appExitedAbnormally(const HDRSHLApplicationPtr&) override {}
    void failedTest(const std::string& name, const kestros::plist::Value& results) override;
    void applicationOpenURL(const std::string& url, const HDRSHLApplicationPtr& application, const std::string& sender,
                            bool publicURLsOnly, bool animating, bool needsPermission,
                            const HDRSHLActivationSettings* activationSettings, std::function<void(int64_t)> result) override;
    bool createDownscaledSnapshots() override { return true; }
    void shellSystemServicePrepareForShutdown(bool) override {}
    void batteryStatusDidChange(const kestros::plist::Value& status) override;
    void indicateConnectedToPower() override;
    virtual void applicationSuspend() {}
    virtual void quitTopApplication(bool animated);
    virtual void anotherApplicationFinishedLaunching(const std::string& bundleIdentifier);

    bool applicationIsAliveForSystemWatchdog() { return true; }
    bool applicationCanOpenURL(const std::string& url);
    bool applicationHandleOpenURL(const std::string&) { return true; }

    // ---- reboot and power-down ----
    void _rebootNow();
    void _powerDownNow();
    bool poweringDown() const { return poweringDown_; }
    void setPoweringDown(bool v) { poweringDown_ = v; }

    // ---- HID ----
    bool __handleHIDEvent(const kestros::plist::Value& event);
    bool _handleHIDEvent(const kestros::plist::Value& event);
    bool handleKeyHIDEvent(const kestros::plist::Value& event) { return _handleHIDEvent(event); }
    bool _handlePhysicalButtonEvent(const std::optional<kestros::plist::Value>& hidEvent);
    // The platform class's own handling (after the shell's handler declined).
    virtual bool basePlatformHandleHIDEvent(const kestros::plist::Value&) { return false; }

    // ---- accessibility ----
    kestros::ui::WindowPtr _accessibilityMainWindow(const kestros::ui::WindowPtr& basePlatformChoice);
    static bool _canWindowBeAccessibilityMainWindow(const kestros::ui::WindowPtr& window);
    static kestros::ui::WindowPtr _topmostAccessibilityWindowBelowWindow(const kestros::ui::WindowPtr& window);
    bool _accessibilityApplicationIsSystemWideServer() const { return true; }
    bool _accessibilityIsSystemAppServer() const { return true; }

    // ---- time, locale, language ----
    void setupMidnightTimer();
    void _midnightPassed();
    void _adjustMidnightTimerAfterSleep();
    std::optional<double> midnightFireDate() const { return midnightFireDate_; }
    void significantTimeChange();
    void localeChanged();
    void languageChanged();
    bool isRelaunchingForSetupChange() const { return isRelaunchingForSetupChange_; }
    void setIsRelaunchingForSetupChange(bool v) { isRelaunchingForSetupChange_ = v; }

    // ---- test hooks ----
    void runLaunchWithTestname(const std::string& name, const kestros::plist::Value& options, std::function<void()> launchBlock);
    void runResumeWithTestname(const std::string& name, const kestros::plist::Value& options, std::function<void()> resumeBlock);
    // The platform's test reporting (recorded; the named-test harness reads it).
    virtual void startedTest(const std::string& name) { testReports_.push_back("started " + name); }
    virtual void finishedTest(const std::string& name) { testReports_.push_back("finished " + name); }
    // A named part of a running test, measured between its own marks.
    virtual void startedSubTest(const std::string& subTest, const std::string& test) {
        testReports_.push_back("startedSubTest " + subTest + " forTest " + test);
    }
    virtual void finishedSubTest(const std::string& subTest, const std::string& test) {
        testReports_.push_back("finishedSubTest " + subTest + " forTest " + test);
    }
    const std::vector<std::string>& testReports() const { return testReports_; }

    const std::string& bundleIdentifer() const { return bundleIdentifer_; }
    void setBundleIdentifer(std::string id) { bundleIdentifer_ = std::move(id); }
    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }

private:
    std::shared_ptr<kestros::dispatch::MemoryStatusSource> memoryPressureSource_;
    unsigned memoryPressureStatus_ = 1;
    uint64_t midnightGeneration_ = 0;
    std::optional<double> midnightFireDate_;
    bool midnightTimerValid_ = false;
    bool observingWake_ = false;
    bool hasPersistentSnapshot_ = false;
    bool isRelaunchingForSetupChange_ = false;
    bool poweringDown_ = false;
    std::string bundleIdentifer_;
    std::string name_;
    uint64_t timeChangeGeneration_ = 0;
    uint64_t localeGeneration_ = 0;
    std::vector<kestros::notify::ObserverToken> tokens_;
    std::vector<std::string> testReports_;
    // The global preference domain as last read, and its change watch.
    std::string globalPreferences_;
    int globalPreferencesToken_ = -1;
    void watchGlobalPreferences();
    // Wall-clock changes (the clock set by hand or by the network) as significant time changes.
    std::function<void()> clockWatchCancel_;
    void watchClockChanges();
};
