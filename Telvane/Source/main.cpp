// The telephony daemon's entry: one call per start-up step, in order, then the main loop and the
// staged shutdown.
#include <cstdlib>

#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Daemon/StartupOptions.h"
#include "Telvane/Source/Daemon/TelvaneDaemon.h"

int main(int argc, char* argv[]) {
    StartupOptions& options = StartupOptions::shared();
    TelvaneDaemon daemon(options);

    daemon.beginStartupActivity();
    switch (parseCommandLine(argc, argv, options)) {
    case ParseOutcome::kRun: break;
    case ParseOutcome::kExitSuccess: return EXIT_SUCCESS;
    case ParseOutcome::kExitFailure: return EXIT_FAILURE;
    }
    daemon.adoptServiceUser();
    daemon.openSystemLog();
    daemon.createLogServer();
    daemon.logInitializing();
    daemon.checkShutdownMarker();
    daemon.initMetrics();
    daemon.installAtqLogging();
    daemon.trackActivity();
    daemon.createMetricCounters();
    daemon.registerMetricsLoggingQuery();
    daemon.installEventBridges();
    daemon.createServiceManager();
    daemon.notifyRootHelper();
    daemon.migrateOlderPreferences();
    daemon.installSignalHandlers();
    daemon.readStringSettings();
    daemon.createServices();
    if (!daemon.startRadioStack()) return 1;
    if (!PowerObserver::start()) return 2;
    daemon.loadVoxlaneLibrary();
    daemon.startLogServer();
    daemon.startQpcServer();
    daemon.stopHelperHeartBeat();
    daemon.logStarted();
    if (options.callStackLogging) TelvaneDaemon::toggleGlobalLogging();
    daemon.postDaemonReady();
    daemon.registerShutdownFunctors();
    daemon.bootstrapServices();
    daemon.endStartupActivity();
    daemon.runMainLoop();

    daemon.shutdownServices();
    daemon.logShutdownComplete();
    // No static destructors or exit handlers: the other threads may still hold the singletons.
    std::_Exit(EXIT_SUCCESS);
}
