#include "Whirlex/Launch/Whirlex.h"

#include "Whirlex/UI/TileNavigation/WLXTransitions.h"
#include "Whirlex/Launch/WhirlexLaunchDetail.h"
#include "Whirlex/Testing/WLXNamedTestService.h"

#include <signal.h>

#include <filesystem>
#include <mutex>

#include "Whirlex/Backlight/WLXShellBacklight.h"
#include "Whirlex/Glances/WLXForecastScheduleProviders.h"
#include "Whirlex/Glances/WLXGlanceServices.h"
#include "Whirlex/Glances/WLXGlanceSwitcherViewController.h"
#include "Whirlex/Glances/WLXUsagePrediction.h"
#include "Whirlex/Launch/HDRSHLSystem.h"
#include "Whirlex/Launch/WLXShellLayerBridge.h"
#include "Whirlex/Launch/WLXStandAloneDemoModeManager.h"
#include "Whirlex/Launch/WLXStoreDemoSupport.h"
#include "Whirlex/Notifications/WLXBulletinManager.h"
#include "Whirlex/UI/Logo/WLXLaunchMetrics.h"
#include "Whirlex/Testing/WLXUIScreenShotter.h"
#include "Whirlex/Testing/WLXTestDataProvider.h"
#include "Whirlex/UI/TileNavigation/WLXNavigationRequest.h"
#include "Whirlex/UI/TileNavigation/WLXTileViews.h"
#include "Whirlex/UI/TileNavigation/WLXTransitions.h"
#include "Whirlex/UITriggers/WLXUIUITriggerLKSService.h"
#include "Whirlex/UITriggers/WLXUIUITriggerQPCService.h"
#include "kestros/base/Singleton.h"
#include "kestros/base/Strings.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/lks/Service.h"
#include "kestros/log/Log.h"
#include "kestros/postrel/BoardService.h"
#include "kestros/postrel/Distributor.h"
#include "kestros/net/WiFiManagerClient.h"
#include "kestros/notify/Notify.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/postrel/Observer.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/prefs/UserDefaults.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"
#include "kestros/ui/Screen.h"
#include "kestros/scene/ApplicationLaunchService.h"
#include "kestros/scene/ProcessAssertionService.h"
#include "kestros/scene/ProcessWorkspace.h"
#include "kestros/ui/EventInjectionService.h"
#include "kestros/ui/ScreenshotService.h"
#include "kestros/wlx/WLXLogging.h"
#include "kestros/wlx/WLXPI.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;
using wlx::WLXLogCategory::kGeneral;
using wlx::WLXLogCategory::kLaunch;

namespace {

struct ProcessState {
    std::mutex m;
    std::weak_ptr<Whirlex> shared;
    std::optional<std::string> launchLanguage;
    bool languageChangeHandled = false;
    std::unique_ptr<WLXUILogoHandle> startupLogo;
    std::function<void()> relaunch;
    std::vector<std::string> plugins;
    std::optional<bool> internalInstall;
};

// The identity-services calling service whose device list the launch asks for.
constexpr const char* kWLXIdentityServicesCallingServiceName = "com.quillon.private.alvorn.calling";

ProcessState& process() {
    static ProcessState* p = [] {
        auto* s = new ProcessState;
        registerSingletonReset([s] {
            std::unique_ptr<WLXUILogoHandle> logo;
            std::lock_guard lock(s->m);
            s->shared.reset();
            s->launchLanguage.reset();
            s->languageChangeHandled = false;
            logo.swap(s->startupLogo);
            s->relaunch = nullptr;
            s->plugins.clear();
            s->internalInstall.reset();
        });
        return s;
    }();
    return *p;
}

std::optional<std::string> firstPreferredLanguage() {
    auto languages = bundle::preferredLanguages();
    if (languages.empty() || languages.front().empty()) return std::nullopt;
    return languages.front();
}

notify::NotificationCenter& center() { return notify::NotificationCenter::defaultCenter(); }

}  // namespace

int32_t detail::storeDemoProgramNumber() {
    prefs::UserDefaults d("com.quillon.demo-settings");
    auto v = d.objectForKey("FProgramNumber");
    if (v && v->isNumber()) return int32_t(v->asInt64());
    return kWLXNoDemoProgram;
}

// ---- creation -----------------------------------------------------------------------------------

std::shared_ptr<Whirlex> Whirlex::sharedInstance() {
    std::lock_guard lock(process().m);
    return process().shared.lock();
}

std::shared_ptr<Whirlex> Whirlex::create() {
    auto app = std::make_shared<Whirlex>();
    // The logo's last handle reaches the application object.
    WLXUILogoManager::sharedInstance()->setDelegate(app);
    // The backlight provider of the plug-in interface.
    wlx::WLXPIBacklight::setProvider(std::shared_ptr<wlx::WLXPIBacklightProvider>(app, app.get()));
    WLXShellLayerBridge::install(app);
    {
        std::lock_guard lock(process().m);
        process().shared = app;
    }
    return app;
}

Whirlex::Whirlex()
    : imageCacheFlusher_(std::make_unique<WLXImageCacheFlusher>()),
      launchTime_(time::absoluteTime()),
      fProgramNumber_(detail::storeDemoProgramNumber()) {}

Whirlex::~Whirlex() {
    if (usr1Source_) usr1Source_->cancel();
    for (auto& t : observers_) notify::NotificationCenter::defaultCenter().removeObserver(t);
    if (finishedStartupToken_ >= 0) notify::notify_cancel(finishedStartupToken_);
    if (demoMovieToken_ >= 0) notify::notify_cancel(demoMovieToken_);
    if (machServer_) machServer_->stop();
}

void Whirlex::preScenardInitializationHook() {
    auto logo = WLXUILogoManager::sharedInstance();
    logo->setLevel(1);
    auto handle = logo->newLogoHandle("Whirlex");
    std::lock_guard lock(process().m);
    process().startupLogo = std::move(handle);
    WLXShellLayerBridge::preScenardInitializationHook();
}

void Whirlex::postScenardInitializationHook() {
    WLXUILogoManager::sharedInstance()->setLevel(2);
    WLXAddressBookResetHack().resetSortDataInProcessIfNeeded();
}

bool Whirlex::isInternalInstall() {
    std::lock_guard lock(process().m);
    if (!process().internalInstall) {
        auto v = device::copyAnswer("quillon-internal-install");
        process().internalInstall = v && v->truthValue();
    }
    return *process().internalInstall;
}

// ---- language watch -----------------------------------------------------------------------------

void Whirlex::noteLaunchLanguage() {
    auto language = firstPreferredLanguage();
    std::lock_guard lock(process().m);
    process().launchLanguage = language;
}

void Whirlex::setLanguageRelaunchAction(std::function<void()> action) {
    std::lock_guard lock(process().m);
    process().relaunch = std::move(action);
}

void Whirlex::relaunchIfPreferredLanguageChanged(bool synchronize) {
    std::optional<std::string> launchLanguage;
    {
        std::lock_guard lock(process().m);
        if (process().languageChangeHandled) return;
        launchLanguage = process().launchLanguage;
    }
    if (synchronize) prefs::UserDefaults(wlx::kWLXSPreferencesDomain).synchronize();
    // The preferred languages are the device's, set by another process: read them from the file.
    (void)prefs::synchronize(prefs::kAnyApplication, prefs::kCurrentUser, prefs::kAnyHost);
    auto language = firstPreferredLanguage();
    if (!language) {
        KESTROS_LOG(log::kErr, "Unknown language: NSLocaleLanguageCode is nil.");
        return;
    }
    if (launchLanguage && strings::compareCaseInsensitive(*launchLanguage, *language) == 0) return;
    std::function<void()> relaunch;
    {
        std::lock_guard lock(process().m);
        process().languageChangeHandled = true;
        relaunch = process().relaunch;
    }
    KESTROS_LOG(log::kNotice, "Preferred language has changed from '{}' to '{}'. Relaunching.",
                launchLanguage.value_or("(null)"), *language);
    if (relaunch) return relaunch();
    if (!sharedInstance()) std::_Exit(0);
    // The shell layer's language change terminates the applications and relaunches the shell
    // behind a picture of the display; without the layer the launcher starts the shell again.
    if (WLXShellLayerBridge::available()) {
        // Named notifications of other processes arrive on the broker's thread; the alert and the
        // termination of the applications are main-queue work.
        auto main = dispatch::Queue::main();
        if (main->isCurrent()) WLXShellLayerBridge::languageChanged();
        else main->async([] { WLXShellLayerBridge::languageChanged(); });
        return;
    }
    HDRSHLSystem::setLaunchedAfterLanguageRestart();
    std::_Exit(0);
}

// ---- the launch ---------------------------------------------------------------------------------

void Whirlex::registerDefaults() {
    std::vector<plist::Entry> defaults;
    if (isInternalInstall())
        for (const char* key : {"WLXBBLogging", "WLXButtonsLogging", "WLXOWDLogging", "WLXBatteryLogging",
                                "WLXHapticLogging", "WLXAlertsLogging", "WLXGlanceLogging", "WLXEcoModeLogging",
                                "WLXIconLogging", "WLXDNDLogging", "WLXPrelaunchLogging",
                                "WLXNotificationCenterLogging", "WLXApplicationInstallLogging",
                                "WLXConnectionStatusLogging"})
            defaults.emplace_back(key, plist::Value(int64_t(2)));
    defaults.emplace_back("kAllowSleepSetting", plist::Value(true));
    defaults.emplace_back("WLXSeriousErrorLogging", plist::Value(int64_t(3)));
    prefs::UserDefaults(wlx::kWLXSPreferencesDomain).registerDefaults(plist::Value::dictionary(std::move(defaults)));
}

void Whirlex::preparePostrelServer() {
    postrelQueue_ = dispatch::Queue::createSerial("com.quillon.leapdeck.PSTDataProvider");
    postrelConnection_ = std::make_shared<postrel::PSTDataProviderConnection>(
        postrel::PSTDataProviderConnection{"com.quillon.leapdeck.PSTDataProvider", postrelQueue_});
    // The board serves from here on; what is posted to it before it allows publication waits there.
    boardServer_ = postrel::PSTBoardServer::start();
    // The data providers inside the shell (the test bulletin source, made with the notification
    // list model) register with it while the singletons are made; the board calls them on the
    // connection's queue.
    boardConnection_ = std::make_shared<WLXBoardDataProviderConnection>(postrelQueue_);
    if (boardServer_) boardConnection_->attachBoard(boardServer_);
    WLXSetPostrelConnection(boardConnection_);
    userNotificationStateProvider_ = std::make_shared<LDUserNotificationSystemStateProvider>();
    usernotif::startUserNotificationServer(userNotificationStateProvider_);
    // The distributor asks it whether a bulletin may alert on the wrist now.
    distributorStateProvider_ = std::make_shared<WLXTidrelSystemStateProvider>();
    postrel::TidrelClient::shared().setSystemStateProvider(distributorStateProvider_);
}

void Whirlex::startPostrelServer() {
    postrelPublishing_ = true;
    // What apps, the paired-phone simulator, tests and the shell's own sources posted so far now
    // reaches the bulletin manager, in order.
    if (boardServer_) boardServer_->allowPublication(WLXBulletinManager::sharedInstance()->bulletinObserver());
    // The board now takes bulletins: those waiting on it (the de-duplicator's unmatched ones) load.
    notify::notify_post(postrel::kPSTAllowPublicationNotification);
}

void Whirlex::applicationDidFinishLaunching() {
    auto& metrics = WLXLaunchMetrics::defaultMetrics();
    metrics.noteApplicationDidFinishLaunchingEntry();                 // 1
    registerDefaults();                                               // 3
    std::weak_ptr<Whirlex> weak = weak_from_this();
    // The setup assistant is about to change the language: the coming relaunch is its own.
    // Heard on the broker's thread; the mark is the main queue's, in order with the language watch.
    (void)notify::SystemCenter::shared().addObserver(this, kWLXSetupPreparingForLanguageResetNotification,
                                                     [](const std::string&) {
                                                         auto main = dispatch::Queue::main();
                                                         if (main->isCurrent())
                                                             WLXShellLayerBridge::setRelaunchingForSetupChange(true);
                                                         else
                                                             main->async([] {
                                                                 WLXShellLayerBridge::setRelaunchingForSetupChange(true);
                                                             });
                                                     });  // 4
    observers_.push_back(center().addObserver("HDRSHLApplicationStateRestoredNotification", nullptr,
                                            [](const notify::Notification&) {
                                                notify::notify_post(wlx::WLXSApplicationStateRestoredNotification);
                                            }));  // 5
    observers_.push_back(center().addObserver(kPKCActiveFaceSnapshotDidChangeNotification, nullptr,
                                              [](const notify::Notification&) {
                                                  WLXUIScreenShotter::sharedInstance()->saveWatchFaceSnapshot();
                                              }));  // 6
    const bool restartForSetup =
        prefs::UserDefaults(wlx::kWLXSPreferencesDomain).boolForKey("HDRSHLLanguageRestartForSetup");  // 7
    WLXShellLayerBridge::systemAppDidFinishLaunching();               // 8
    if (restartForSetup) {                                            // 9
        // The shell layer's backlight is made here on first use, so that it holds the assertion.
        HDRSHLSystem::primeComponent("HDRSHLBacklight");
        WLXShellBacklight::takeScreenOnAssertion(53, true, 180);
        WLXWakeGestureManager::sharedInstance()->disableSleepGesture();
        guidelLaunchBacklightAssertionTaken_ = true;
    }
    if (auto wifi = net::WiFiManagerClient::create(1, "Whirlex")) {    // 10
        // The watch keeps its association through short drops and wakes on the manager's mode 2.
        (void)wifi->setProperty("LPASEnabled", plist::Value(false));
        (void)wifi->setProperty("WakeMode", plist::Value(int64_t(2)));
        (void)wifi->setProperty("DisassociationInterval", plist::Value::real(10.0));
    }
    if (!usr1Source_) {                                               // 11
        usr1Source_ = dispatch::SignalSource::create(SIGUSR1, dispatch::Queue::main());
        usr1Source_->setHandler([] {
            wlx::WLXLoggingReloadDefaults(1);
            WLXReloadTransactionAuditHistoryFlag();
            static const int kObject = 30;
            center().post("WLXUSR1SignalNotification", &kObject);
        });
        usr1Source_->resume();
    }
    WLXUIUITriggerQPCService::sharedInstance();                       // 12
    WLXUIUITriggerLKSService::sharedInstance();
    wlx::WLXLoggingReloadDefaults(0);                                 // 13
    WLXReloadTransactionAuditHistoryFlag();
    WLXLOG(kLaunch, 6, "-[Whirlex applicationDidFinishLaunching:]");  // 14
    WLXUIUserSpecifiedOrientation::sharedInstance()->unlockOrientation();  // 15
    WLXShellLayerBridge::setSystemDelegate();                              // 16
    // The orientation client follows the top application.
    observers_.push_back(center().addObserver("HDRSHLApplicationActivationStateDidChange", nullptr,
                                              [](const notify::Notification&) {
                                                  HDRSHLSystem::updateOrientationDetectionSettings();
                                              }));
    // The workspace's first transaction waits for the first display commit.
    WLXNavigationHandler::executeOrAppendTransaction(std::make_shared<WLXAfterCATransactionCommitTransaction>(),
                                                     "Wait for CATransactionCommit");  // 17
    finalButtonHandler_ = WLXUIFinalButtonHandler::create();               // 18
    WLXUIApplicationViewControllerInitializeButtonHandler();               // 19
    preparePostrelServer();                                                // 21
    primeSingletons();                                                     // 22
    startPostrelServer();                                                  // 23
    WLXTestDataProvider::sharedInstance();  // the shell's own test bulletin source, registered from launch on
    waitForServices();                                                     // 24
    WLXUIOnWristStatusViewController::sharedInstance();                    // 25
    ecoModeClient_ = std::make_unique<WLXEcoModeManager>();                // 26
    observers_.push_back(center().addObserver(wlx::kWLXSShutdownForEcoModeRequestNotification, nullptr,
                                              [weak](const notify::Notification& n) {  // 27
                                                  if (auto self = weak.lock())
                                                      self->powerDownForEcoModeWithOptions(n.userInfo);
                                              }));
    startUI();                                                             // 28
    startLeapdeckServices();                                               // 29
    auto statusBar = WLXStatusBarStateAggregator::sharedInstance();        // 30
    statusBar->beginCoalescentBlock();
    WLXMainStatusBarStateProvider::sharedInstance()->enableTime(true);
    statusBar->endCoalescentBlock();
    WLXDeviceLockManager::sharedInstance();                                // 31
    WLXUIOnWristManager::sharedInstance();
    WLXPasscodeComplianceManager::sharedInstance();
    PKCClockViewController::sharedInstance()->updateSnapshotsSynchronously();  // 32
    if (notify::notify_register_check(wlx::kWLXSFinishedStartupNotification, &finishedStartupToken_) ==
        notify::NOTIFY_STATUS_OK) {                                        // 34
        notify::notify_set_state(finishedStartupToken_, 1);
        notify::notify_post(wlx::kWLXSFinishedStartupNotification);
    }
    std::unique_ptr<WLXUILogoHandle> logo;                                 // 35
    {
        std::lock_guard lock(process().m);
        logo.swap(process().startupLogo);
    }
    logo.reset();
    if (fProgramNumber_ == kWLXStandAloneDemoProgram) {                    // 37
        auto demo = WLXStandAloneDemoModeManager::sharedInstance();
        demo->startDemoMode();
    }
    if (fProgramNumber_ == kWLXStoreDemoProgram) {
        notify::notify_register_dispatch(kWLXStoreDemoStartPlayingMovieNotification, &demoMovieToken_,
                                         dispatch::Queue::main(), [weak](int) {
                                             auto self = weak.lock();
                                             if (!self) return;
                                             auto demo = WLXStoreDemoSupport::sharedInstance();
                                             if (demo->hasDemoLoop() && demo->shouldRunPeltoDemo()) {
                                                 self->setIsInDemo(true);
                                                 self->runDemoOrSetupAssistantIfNeeded();
                                             } else {
                                                 demo->resetIconLayout();
                                             }
                                         });
    }
    loadPlugins();                                                         // 38
    metrics.noteApplicationDidFinishLaunchingReturn();                     // 39
    (void)weak;
}

void Whirlex::waitForServices() {
    // A synchronous device query brings the identity-services daemon up before the UI needs it.
    auto calling = lks::Service::create(kWLXIdentityServicesCallingServiceName);
    (void)calling->devices();
}

void Whirlex::startUI() {
    mainController_ = WLXUIMainViewController::create();
    auto self = shared_from_this();
    WLXNavigationHandler::sharedInstance()->setRootHandler(std::shared_ptr<WLXNavigationHandling>(self, this));
    std::weak_ptr<Whirlex> weak = self;
    WLXNavigationHandler::setSetupRunningQuery([weak] {
        auto app = weak.lock();
        return app && app->isSetupRunningOrShouldBeRunning();
    });
    WLXNavigationHandler::setSetupApplicationBundleIdentifier(setupApplicationBundleID());
    WLXUICompanionLinkStatusViewController::startMonitoring();
    // Every crown event passes the application object first (dropped while the screen is off).
    ui::Window::setCrownEventGate([weak] {
        auto app = weak.lock();
        return !app || app->shouldSendEvent(plist::Value::dictionary({{"type", plist::Value(kWLXWheelEventType)}}));
    });
    // The toolkit's key-window hand-over as the shell's weak notification (object: the window that resigned).
    ui::Window::setKeyWindowChangeHandler([](const ui::WindowPtr& resigned, const ui::WindowPtr&) {
        if (resigned) wlx::WLXPIWeakNotificationCenter::defaultCenter().post(ui::kWindowDidResignKeyNotification, resigned.get());
    });
    mainWindow_ = ui::Window::create(ui::Screen::main().bounds());
    // Registered before the clock face moves into it, so the face counts it as the main window.
    WLXClockManager::sharedClockManager()->clockWindowManager()->setMainWindow(mainWindow_);
    mainWindow_->setBackgroundColor(ui::Color::black());
    mainWindow_->setRootViewController(mainController_);
    mainWindow_->setLevel(ui::WindowLevel::kNormal - 1);
    makeMainWindowVisibleAndKeyWindowIfNone();
    WLXUIOverlayHack::sharedInstance()->addMultiplyView(mainWindow_);
    WLXNavigationLogManager::sharedInstance()->addNavigationLog(WLXNavigationLog::navigationLogForWindow(mainWindow_));
    WLXShellLayerBridge::noteUIStarted();
}

void Whirlex::makeMainWindowVisibleAndKeyWindowIfNone() {
    if (ui::Window::keyWindow()) {
        mainWindow_->setHidden(false);
        WLXLOG(kGeneral, 2, "[_mainWindow setHidden:NO]");
    } else {
        mainWindow_->makeKeyAndVisible();
        WLXLOG(kGeneral, 2, "[_mainWindow makeKeyAndVisible]");
    }
}

void Whirlex::startLeapdeckServices() {
    machServer_ = WLXMachServer::create(WLXShellLayerBridge::machBackend(shared_from_this()));
    machServer_->registerServicePorts();
    machServer_->startServerThreads();
    // The platform's test runner asks the running shell for named tests through this service.
    namedTestService_ = WLXNamedTestService::start(
        [weak = weak_from_this()](const std::string& name, const plist::Value& options) {
            auto self = weak.lock();
            return self && self->runTest(name, options);
        },
        [weak = weak_from_this()] {
            auto self = weak.lock();
            return self ? self->testReports() : std::vector<std::string>{};
        });
    // A person or a script can look at the screen through the platform's screenshot service.
    if (auto s = ui::ScreenshotService::start(); !s)
        KESTROS_LOG(log::kNotice, "Whirlex: no screenshot service: {}", s.error().localizedDescription());
    // Another program may touch and press the shell through the platform's event injection; the
    // events take the hardware path through the shell layer's HID handling.
    if (auto s = ui::EventInjectionService::start([](const plist::Value& e) { return WLXShellLayerBridge::handleHIDEvent(e); }); !s)
        KESTROS_LOG(log::kNotice, "Whirlex: no event injection service: {}", s.error().localizedDescription());
    // Other processes listen to the buttons through the application button handler's service.
    WLXUIApplicationButtonHandler::sharedInstance();
    // Application processes check in to receive the actions the shell sends them (the
    // notifications of the app in front).
    if (auto s = kestros::scene::ProcessWorkspace::startService(); !s)
        KESTROS_LOG(log::kNotice, "Whirlex: no process workspace service: {}", s.error().localizedDescription());
    // Entitled programs open, find and end applications through the app-launch service, which
    // answers from the shell's system service and process manager.
    if (auto s = kestros::scene::ApplicationLaunchService::startService(); !s)
        KESTROS_LOG(log::kNotice, "Whirlex: no app-launch service: {}", s.error().localizedDescription());
    // Applications keep themselves running behind through assertions held here, where the scene
    // manager decides whom to suspend.
    if (auto s = kestros::scene::ProcessAssertionService::startService(); !s)
        KESTROS_LOG(log::kNotice, "Whirlex: no process assertion service: {}", s.error().localizedDescription());
}

std::vector<std::string> Whirlex::loadedPlugins() const {
    std::lock_guard lock(process().m);
    return process().plugins;
}

void Whirlex::loadPlugins() {
    dispatch::Queue::global(dispatch::Priority::Background)->async([] {
        auto folder = root::path("/System/Library/Whirlex/Plugins");
        std::error_code ec;
        std::vector<std::filesystem::path> entries;
        for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
             it.increment(ec))
            if (it->path().extension() == ".bundle") entries.push_back(it->path());
        std::sort(entries.begin(), entries.end());
        for (auto& path : entries) {
            auto b = bundle::Bundle::open(path);
            if (!b) continue;
            auto instance = (*b)->principalClass();
            if (!instance || !*instance) continue;
            // The plug-in registers itself from its initialiser; the shell keeps nothing of it.
            instance->reset();
            KESTROS_LOG(log::kNotice, "Whirlex: loaded plug-in {}", path.filename().string());
            std::lock_guard lock(process().m);
            process().plugins.push_back(path.filename().string());
        }
    });
}

void Whirlex::performDeferredLaunchWork() {
    if (mainWindow_ && mainWindow_->isHidden()) makeMainWindowVisibleAndKeyWindowIfNone();
    WLXUIHIDHandler::sharedInstance()->setEnabled(true);
    prefs::UserDefaults d(wlx::kWLXSPreferencesDomain);
    if (!d.objectForKey("tapToWakeEnabled")) d.setBool(true, "tapToWakeEnabled");
    WLXBrightnessService::sharedInstance()->start();
    // The glances' forecasts come from the device's recorded events (unless a test brought its own).
    if (!WLXUsagePrediction::shared()) WLXUsagePrediction::setShared(std::make_shared<WLXAugurelUsagePrediction>());
    WLXGlanceServiceServer::sharedInstance();
    WLXGlanceManager::sharedInstance();
    WLXGlanceSwitcherViewController::glanceManagerDidStart();
    auto prelaunch = WLXPrelaunchManager::sharedInstance();
    prelaunch->addScheduleProvider(std::make_shared<WLXComplicationPrelaunchScheduleProvider>());
    prelaunch->addScheduleProvider(std::make_shared<WLXBriselAppPrelaunchScheduleProvider>());
    notify::notify_post(wlx::WLXSWhirlexDidLaunchNotification);
    preheatBlur();
    launchCompleted_ = true;
}

void Whirlex::preheatBlur() {
    // Loads and warms the blur code before its first real use: a 60-point opaque red square.
    const int side = int(60 * ui::Screen::main().scale());
    auto image = std::make_shared<ui::Surface>(ui::Surface::make(side, side, 0xFFFF0000u));
    dispatch::Queue::global(dispatch::Priority::Default)->async([image] {
        const auto start = std::chrono::steady_clock::now();
        WLXBlurSurface(*image);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        WLXLOG(kGeneral, 2, "Time to preheat SBLCBlurApply: {} s", seconds);
    });
}

}  // namespace whirlex

