#include "Whirlex/Launch/WLXSystemApplicationMain.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>

#include "Whirlex/Launch/HDRSHLSystem.h"
#include "Whirlex/Launch/Whirlex.h"
#include "Whirlex/Notifications/WLXDateLabelStringFormatCache.h"
#include "Whirlex/UI/Logo/WLXLaunchMetrics.h"
#include "kestros/accessibility/AXApplicationServer.h"
#include "kestros/accessibility/AXViewTreeProvider.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/SystemCenter.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/wlx/WLXSConstants.h"

namespace whirlex {

using namespace kestros;

namespace {
// Named notifications of other processes arrive on the broker's thread; the language watch asks
// the application object and the lock manager, which live on the main queue.
void onMainQueue(std::function<void()> work) {
    auto main = dispatch::Queue::main();
    if (main->isCurrent()) work();
    else main->async(std::move(work));
}
}  // namespace

void WLXMainEntry() {
    WLXLaunchMetrics::defaultMetrics().noteMainEntry();
    auto& system = notify::SystemCenter::shared();
    static int observer;
    system.addObserver(&observer, "com.quillon.language.changed", [](const std::string&) {
        onMainQueue([] {
            auto app = Whirlex::sharedInstance();
            // While setup runs on a device that was locked before and is unlocked now, the setup
            // assistant announces its own language reset.
            bool setupHoldsIt = app && app->hasSetupApp() && app->isInSetupMode() && app->hasLockScreen() &&
                                WLXUILockManager::sharedInstance()->hasUIEverBeenLocked() && !app->isUILocked();
            if (!setupHoldsIt) Whirlex::relaunchIfPreferredLanguageChanged(false);
        });
    });
    system.addObserver(&observer, "com.quillon.peltoguidel.LanguageResetReady", [](const std::string&) {
        onMainQueue([] { Whirlex::relaunchIfPreferredLanguageChanged(true); });
    });
    Whirlex::noteLaunchLanguage();
}

int WLXSystemApplicationMain(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) root::setRoot(argv[++i]);
    }
    log::openlog("Whirlex", log::kLogPid, log::kLogUser);
    // The stop signals are taken before the launch: the launcher may stop the shell at any time
    // once it runs, and a SIGTERM before its handler is in place would end the process by the
    // signal. A stop during the launch is acted on when the main run loop first runs.
    static std::atomic<bool> stop{false};
    std::vector<std::shared_ptr<dispatch::SignalSource>> sources;
    for (int signo : {SIGTERM, SIGINT}) {
        auto s = dispatch::SignalSource::create(signo, dispatch::Queue::main());
        s->setHandler([] {
            stop = true;
            runloop::RunLoop::main()->stop();
        });
        s->resume();
        sources.push_back(s);
    }
    (void)prefs::setCurrentUser("mobile");
    prefs::setCurrentApplication(wlx::kWLXSPreferencesDomain);
    // Only the shell should link the shell layer: the name this process was started under is checked.
    HDRSHLSystem::processMayLinkShellLayer(argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string());

    WLXMainEntry();
    Whirlex::preScenardInitializationHook();
    Whirlex::postScenardInitializationHook();
    auto app = Whirlex::create();
    app->applicationDidFinishLaunching();
    notify::NotificationCenter::defaultCenter().post(kWLXApplicationDidFinishLaunchingNotification);
    KESTROS_LOG(log::kNotice, "Whirlex: launch finished; serving");

    // The shell's view tree as the system application's elements, for the screen
    // reader in another process. Registered off the main thread: the server is started on demand,
    // and the main thread answers the element reads the registration lets in.
    auto axProvider = accessibility::AXViewTreeProvider::create(
        accessibility::AXApplicationInfo{int32_t(getpid()), accessibility::kAXSystemShellBundleIdentifier, "Whirlex", {}});
    auto axServer = accessibility::AXApplicationServer::create(axProvider->info(), axProvider);
    auto axRegister = [axServer] {
        dispatch::Queue::global()->async([axServer] {
            // Not front: the shell is the system application, which the server lists last.
            if (auto registered = axServer->registerWithSystemServer(false); !registered)
                KESTROS_LOG(log::kInfo, "Whirlex: view tree not registered for accessibility: {}",
                            registered.error().localizedDescription());
        });
    };
    axRegister();
    accessibility::registerSystemWideServerDeathCallback(axRegister);

    auto loop = runloop::RunLoop::main();
    while (!stop) loop->runInMode(runloop::kDefaultMode, runloop::kForever, true);
    KESTROS_LOG(log::kNotice, "Whirlex: terminated");
    // The sources stay until the exit: cancelling them would put back the default action, and a
    // second stop signal then would end the process by the signal.
    // Other threads (the port threads, plug-in loading) may still hold the singletons.
    std::_Exit(0);
}

}  // namespace whirlex
