#pragma once

// The shell's application object: created by the system-application main, it runs the launch in
// its fixed order, decides between setup, demo and the normal shell when the start-up logo may
// go, and answers the shell layer and the routine services about the device.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/wlx/ComplicationSettings.h"
#include "Whirlex/Backlight/WLXPowerServices.h"
#include "Whirlex/MachServices/WLXMachServer.h"
#include "Whirlex/Notifications/WLXNotificationServices.h"
#include "Whirlex/Testing/WLXMaintenanceServices.h"
#include "Whirlex/UI/Logo/WLXUILogoManager.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationServices.h"
#include "kestros/dispatch/Source.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/wlx/WLXPI.h"

namespace kestros::postrel {
class PSTBoardServer;
}

namespace whirlex {

class WLXModalAppManager;
class WLXNamedTestService;
class WLXClockFaceTestKit;
class WLXBoardDataProviderConnection;

// The setup assistant's identity as the platform's setup library reports it.
inline constexpr const char* kWLXSetupAssistantBundleIdentifier = "com.quillon.PeltoGuidel";
inline constexpr const char* kWLXDemoBundleIdentifier = "com.quillon.PeltoDemo";
// Store-demo program numbers.
inline constexpr int32_t kWLXNoDemoProgram = 2147483647;
inline constexpr int32_t kWLXStoreDemoProgram = 5;
inline constexpr int32_t kWLXStandAloneDemoProgram = 201;
// The retail-demo library's named notification: the demo movie starts playing.
inline constexpr const char* kWLXStoreDemoStartPlayingMovieNotification = "com.quillon.retaildemo.startPlayingDemoMovie";
// The setup assistant announces that it is about to change the language (named notification).
inline constexpr const char* kWLXSetupPreparingForLanguageResetNotification =
    "com.quillon.peltoguidel.PreparingForLanguageReset";
// The clock-face kit: the active face's snapshot changed.
inline constexpr const char* kPKCActiveFaceSnapshotDidChangeNotification = kestros::wlx::kActiveFaceSnapshotDidChangeNotification;
inline constexpr const char* kPKCActiveFaceSnapshotPathKey = kestros::wlx::kActiveFaceSnapshotPathKey;

// Synchronises the shell's domain and keeps "WLXTransactionAuditHistoryEnabled" as the
// process-wide transaction-audit flag (the launch and SIGUSR1).
void WLXReloadTransactionAuditHistoryFlag();

class Whirlex : public WLXUILogoManagerDelegate,
                public WLXNavigationHandling,
                public kestros::wlx::WLXPIBacklightProvider,
                public kestros::wlx::WLXPIButtonHandlerProtocol,
                public std::enable_shared_from_this<Whirlex> {
public:
    // The process's application object (none before the system-application main made it).
    static std::shared_ptr<Whirlex> sharedInstance();
    static std::shared_ptr<Whirlex> create();
    ~Whirlex() override;

    // Hooks of the system-application main, before and after it reaches the scene server.
    static void preScenardInitializationHook();
    static void postScenardInitializationHook();

    // The launch: 39 steps on the main thread.
    void applicationDidFinishLaunching();

    void primeSingletons();
    void startUI();
    void loadPlugins();
    void performDeferredLaunchWork();

    // Setup and demo.
    void runDemoOrSetupAssistantIfNeeded();
    bool updateInSetupMode();
    bool isInSetupMode();
    // Before the language-change relaunch: the changing-language alert, whose appearance runs the
    // completion; the setup assistant shows its own screen when it restarts for its language.
    void showLanguageChangingUI(bool relaunchingForSetup, std::function<void()> completion);
    std::string setupApplicationBundleID();
    void terminateWhirlexStartUpScreenOnAssertion();
    bool isSetupRunningOrShouldBeRunning();
    bool isApplicationSetupApp(const std::string& bundleIdentifier) const;
    const std::shared_ptr<WLXModalAppManager>& setupManager() const { return setupManager_; }
    void setSetupManager(std::shared_ptr<WLXModalAppManager> m);
    void setIsInDemo(bool demo) { isInDemo_ = demo; }
    bool guidelLaunchBacklightAssertionTaken() const { return guidelLaunchBacklightAssertionTaken_; }
    // Setup or demo launches that failed and were started again.
    int setupRetries() const { return setupRetries_; }

    bool logoManagerShouldHideLogo(WLXUILogoManager& manager) override;

    // The platform test runner's entry (internal installs only): false when the name is not
    // taken. Reports ("started X", "finished X", "failed X") are logged and kept.
    bool runTest(const std::string& name, const kestros::plist::Value& options);
    std::vector<std::string> testReports() const;
    // A report of the shell layer's launch and resume test hooks, logged and kept with the others.
    void reportTest(const std::string& report);

    // Events: crown wheel events (type 7) are dropped while the screen is off.
    static constexpr int64_t kWLXWheelEventType = 7;
    bool shouldSendEvent(const kestros::plist::Value& event) const;
    // Test configuration of the assistant: false when a path does not name an existing file (paths
    // are device paths); otherwise the assistant is told in-process.
    bool setNextVoiceRecognitionAudioInputPaths(const std::vector<std::string>& paths);
    void setNextAssistantRecognitionStrings(const std::vector<std::string>& strings);

    // Facts.
    static bool isInternalInstall();
    int32_t programNumber() const { return fProgramNumber_; }
    bool launchCompleted() const { return launchCompleted_; }
    double launchTime() const { return launchTime_; }
    int32_t voltrecClientID() const { return 42; }
    int64_t activeInterfaceOrientation() const;
    bool hasSetupApp() const { return true; }
    bool hasLockScreen() const { return true; }
    bool isUILocked() const;
    // An application view is on top of the main view.
    bool isAppShowing() const;
    // The accessibility orientation: the active one when it is 1 to 4, otherwise 0.
    int64_t accessibilityApplicationOrientation() const {
        const int64_t o = activeInterfaceOrientation();
        return o >= 1 && o <= 4 ? o : 0;
    }
    bool isPasscodeLockedOrBlocked() const;
    void reboot();
    void powerDown();
    int rebootRequests() const { return rebootRequests_; }
    int powerDownRequests() const { return powerDownRequests_; }

    // Eco mode: the eco clock at level 4999, the counters, then power-down (or reboot after a
    // thermal trap). Options: kWLXSEcoModeUserShutdownKey, kWLXSEcoModeThermalKey (booleans).
    void powerDownForEcoModeWithOptions(const std::optional<kestros::plist::Value>& options);
    void powerDownForCriticalBattery() { powerDownForEcoModeWithOptions(std::nullopt); }
    // Before every shutdown or reboot: the eco-mode client takes the current state.
    void shellSystemServicePrepareForShutdown(bool reboot);
    WLXEcoModeManager* ecoModeClient() const { return ecoModeClient_.get(); }
    kestros::ui::WindowPtr ecoModeClockWindow() const { return ecoModeClockWindow_; }
    // The framebuffer keeps its last contents after the shell is gone.
    bool framebufferPreservesContents() const { return preserveContents_; }

    kestros::ui::WindowPtr mainWindow() const { return mainWindow_; }
    std::shared_ptr<WLXUIMainViewController> mainController() const { return mainController_; }
    const std::shared_ptr<WLXMachServer>& machServer() const { return machServer_; }
    // Plug-in bundles loaded by the last loadPlugins (after its background work ran).
    std::vector<std::string> loadedPlugins() const;

    // Buttons: 3 crown and side together (screenshot), 0x10000 side, 0x20000 home, 0x100000 wake key.
    bool powerPressed();
    bool systemWakeEvent();
    void handleScreenShotActionTriggered();
    // Open-URL result codes: 0 success, 1 failure, 7 refused while the interface is locked.
    // `application` is the bundle identifier of the application to open it in (none: the shell's
    // alert manager or the application that claims the URL).
    void applicationOpenURL(const std::string& url, const std::optional<std::string>& application, bool animating,
                            std::function<void(int64_t)> result) {
        applicationOpenURL(url, application, std::string(), false, animating, std::move(result));
    }
    // The long form: `sender` is the requester's presentation identifier; with `publicURLsOnly` only
    // public schemes find an application.
    void applicationOpenURL(std::string url, std::optional<std::string> application, const std::string& sender,
                            bool publicURLsOnly, bool animating, std::function<void(int64_t)> result);
    bool canOpenURL(const std::string& url);
    // How an application is opened for a URL (the workspace's activation, with the URL, sender,
    // reason 3 and animation set on its record); answers false when the application is unknown.
    using URLOpener = std::function<bool(const std::string& url, const std::optional<std::string>& application,
                                         const std::string& sender, bool animating,
                                         std::function<void(int64_t)> result)>;
    static void setURLOpener(URLOpener opener);
    // Which application claims a URL: its bundle identifier and the URL it opens, or none.
    struct URLClaim {
        std::string bundleIdentifier;
        std::string url;
    };
    using URLApplicationLookup = std::function<std::optional<URLClaim>(const std::string& url, bool publicOnly)>;
    static void setURLApplicationLookup(URLApplicationLookup lookup);

    // WLXPIBacklightProvider.
    bool backlightIsOn() const override;
    bool backlightWillScreenBeOn() const override;
    bool backlightIsScreenBlanked() const override;
    void turnBacklightOnForReason(uint32_t reason) override;
    // WLXPIButtonHandlerProtocol.
    bool handleButton(uint32_t buttons, int eventType, uint64_t firstDownTime, uint64_t lastUpTime) override;
    // Posts a button event again: it reaches handleButton from the main queue.
    void postWLXButton(uint32_t button, int eventType, uint64_t firstDownTime, uint64_t lastUpTime);
    // Ends every touch in progress in the visible windows.
    void cancelAllTouches();

    // The language watch: relaunches (or ends the process before the object exists) when the
    // preferred language changed since main ran.
    static void relaunchIfPreferredLanguageChanged(bool synchronize);
    static void noteLaunchLanguage();
    // What the relaunch does; tests replace it.
    static void setLanguageRelaunchAction(std::function<void()> action);

    Whirlex();

    // The bulletin board's data-provider connection and its queue, made while the board is prepared.
    std::shared_ptr<const kestros::postrel::PSTDataProviderConnection> postrelConnection() const {
        return postrelConnection_;
    }
    kestros::dispatch::QueuePtr postrelQueue() const { return postrelQueue_; }
    // The board other programs and the shell's own sources post to, from the board's preparation on;
    // it publishes to the bulletin manager once the board server is started.
    const std::shared_ptr<kestros::postrel::PSTBoardServer>& boardServer() const { return boardServer_; }
    // The glance switcher that performance tests drive.
    void setMetravGlanceSwitcherViewController(std::weak_ptr<kestros::ui::ViewController> s) {
        metravGlanceSwitcher_ = std::move(s);
    }
    std::shared_ptr<kestros::ui::ViewController> metravGlanceSwitcherViewController() const {
        return metravGlanceSwitcher_.lock();
    }

private:
    std::weak_ptr<kestros::ui::ViewController> metravGlanceSwitcher_;
    void registerDefaults();
    void preparePostrelServer();
    void startPostrelServer();
    void waitForServices();
    void makeMainWindowVisibleAndKeyWindowIfNone();
    void startLeapdeckServices();
    void preheatBlur();

    kestros::ui::WindowPtr mainWindow_;
    kestros::ui::WindowPtr ecoModeClockWindow_;
    int rebootRequests_ = 0;
    int powerDownRequests_ = 0;
    bool preserveContents_ = false;
    std::shared_ptr<WLXUIMainViewController> mainController_;
    std::unique_ptr<WLXEcoModeManager> ecoModeClient_;
    std::shared_ptr<WLXUIFinalButtonHandler> finalButtonHandler_;
    std::unique_ptr<WLXImageCacheFlusher> imageCacheFlusher_;
    std::shared_ptr<WLXMachServer> machServer_;
    // The test runner's requests for named tests.
    std::shared_ptr<WLXNamedTestService> namedTestService_;
    std::shared_ptr<kestros::dispatch::SignalSource> usr1Source_;
    kestros::dispatch::QueuePtr postrelQueue_;
    std::shared_ptr<const kestros::postrel::PSTDataProviderConnection> postrelConnection_;
    std::shared_ptr<LDUserNotificationSystemStateProvider> userNotificationStateProvider_;
    std::shared_ptr<WLXTidrelSystemStateProvider> distributorStateProvider_;
    std::vector<kestros::notify::ObserverToken> observers_;
    int finishedStartupToken_ = -1;
    int demoMovieToken_ = -1;
    double launchTime_ = 0;
    int32_t fProgramNumber_ = kWLXNoDemoProgram;
    std::optional<bool> isInSetup_, isInDemo_;
    std::shared_ptr<WLXModalAppManager> setupManager_;
    int setupRetries_ = 0;
    std::shared_ptr<std::vector<std::string>> testReports_ = std::make_shared<std::vector<std::string>>();
    // One for the shell's life: the face library chosen (the blank one) outlives the test that chose it.
    std::shared_ptr<WLXClockFaceTestKit> clockTestKit_;
    bool guidelLaunchBacklightAssertionTaken_ = false;
    bool launchCompleted_ = false;
    bool postrelPublishing_ = false;
    // Where other programs post bulletins to the board the bulletin manager observes.
    std::shared_ptr<kestros::postrel::PSTBoardServer> boardServer_;
    // The shell's own bulletin sources (the test bulletin source) publish to that board through it.
    std::shared_ptr<WLXBoardDataProviderConnection> boardConnection_;
};

}  // namespace whirlex
