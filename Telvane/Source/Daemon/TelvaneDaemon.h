#pragma once
// The running daemon as main() drives it: one call per start-up and shutdown step, in the order
// main() makes them. Everything here runs on the main thread, which also serves the main queue.
#include <atomic>
#include <memory>
#include <vector>

#include "kestros/dispatch/Group.h"
#include "kestros/dispatch/Source.h"
#include "kestros/fku/QpcJetsamAssertion.h"
#include "kestros/launch/IdleExit.h"
#include "kestros/telephony/DaemonReady.h"
#include "Telvane/Source/Daemon/StartupOptions.h"
#include "Telvane/Source/ServiceManager/ServiceManager.h"

// Clients register for the same constant.
inline constexpr const char* kDaemonReadyNotification = kestros::telephony::kFNKDaemonReadyNotification;
inline constexpr const char* kFNKDaemonReadyNotification = "kFNKDaemonReadyNotification";
// The older preference file, migrated once into the daemon's domain and then renamed.
inline constexpr const char* kOlderPreferenceFile = "/var/mobile/Library/Preferences/com.quillon.telvane.plist";
inline constexpr const char* kMigratedPreferenceSuffix = ".migrated";
inline constexpr const char* kTelvaneServiceUser = "_wireless";

class TelvaneDaemon {
public:
    explicit TelvaneDaemon(StartupOptions& options);
    ~TelvaneDaemon();
    TelvaneDaemon(const TelvaneDaemon&) = delete;
    TelvaneDaemon& operator=(const TelvaneDaemon&) = delete;

    // Holds the memory-pressure activity "main" until start-up is complete.
    void beginStartupActivity();
    void endStartupActivity();
    // Makes the service's own account the "current user" of its preferences.
    void adoptServiceUser();
    // Opens the system log as "Telvane" (pid, console, no delay; emergency up to notice).
    void openSystemLog();
    // Creates the log server and installs the termination handler bound to it.
    void createLogServer();
    void logInitializing();
    // Records the shutdown marker; a marker left by the previous run is logged as an unclean stop.
    void checkShutdownMarker();
    // The metrics-service connection (component 8).
    void initMetrics();
    // The AT-command library logs through the daemon's loggers; its timers run on its own queue.
    void installAtqLogging();
    void createMetricCounters();
    void installEventBridges();
    void registerMetricsLoggingQuery();
    void createServiceManager();
    // Tells the privileged helper the daemon has started (when the helper can be reached).
    void notifyRootHelper();
    // Moves the keys of the older preference file (less "IMSI") into the daemon's domain, then
    // renames the file so that its stale values are never applied again.
    void migrateOlderPreferences();
    // SIGQUIT, SIGTERM, SIGUSR1 and SIGUSR2 through signal sources on the main queue: the
    // process handler only wakes the queue; the work runs there. A quit before the main loop
    // also ends every wait for a helper at once.
    void installSignalHandlers();
    void readStringSettings();
    // The client service, the property server and the shared location manager.
    void createServices();
    // Once the log server runs: the client service installs its handlers and listens.
    void startQpcServer();
    // The mobile helper's heart-beat is off while the daemon runs (when the radio module is up).
    void stopHelperHeartBeat();
    // With the options and preferences read; false: the daemon stops at once.
    bool startRadioStack();
    // Loads the platform's IP-telephony library once and runs its initialiser; a missing library
    // is logged and start-up goes on.
    void loadVoxlaneLibrary();
    void startLogServer();
    void logStarted();
    void postDaemonReady();
    void registerShutdownFunctors();
    // Boots the registered services (bounded by the service manager) while serving the main queue.
    void bootstrapServices();
    // Launch on demand: the daemon ends itself once nothing held a transaction (a client's
    // memory-pressure assertion, for one) for a while; the launcher starts it for the next client.
    void trackActivity();
    static constexpr int kIdleCheckSeconds = 30;
    // Runs the main run loop until a quit signal set the stop flag.
    void runMainLoop();
    // The staged shutdown, then the marker is removed.
    void shutdownServices();
    void logShutdownComplete();

    // Serves the main run loop until the group has completed.
    void runUntilGroupDone(kestros::dispatch::Group group);

    bool stopRequested() const { return stop_; }
    // What a quit signal does on the main queue.
    void handleQuit();
    void handleUser1();
    void handleUser2();
    // Flips the radio stack's global-log writing (when the radio module is up).
    static void toggleGlobalLogging();

private:
    StartupOptions& options_;
    std::shared_ptr<fku::QpcJetsamAssertion> assertion_;
    fku::QpcJetsamAssertion::ActivityPtr mainActivity_;
    std::shared_ptr<ServiceManager> serviceManager_;
    std::vector<std::shared_ptr<kestros::dispatch::SignalSource>> signalSources_;
    kestros::dispatch::Group shutdownGroup_;
    bool stop_ = false;
    std::atomic<bool> mainLoopEntered_{false};
    std::shared_ptr<kestros::launch::IdleExit> idleExit_;
    void* voxlane_ = nullptr;  // kept for the life of the process
};

// Where the IP-telephony library lives under the device root.
inline constexpr const char* kVoxlaneLibraryPath = "/System/Library/PrivateFrameworks/Voxlane.framework/Voxlane";
