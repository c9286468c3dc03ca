#include "Telvane/Source/Daemon/TelvaneDaemon.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <dlfcn.h>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <chrono>
#include <limits>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "QRM/Modules/CallModule/CallController.h"
#include "QRM/Modules/Common/PhoneServicesInterface.h"
#include "QRM/Source/Common/QRMLog.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "QRM/Modules/Data/PacketDataAssertions.h"
#include "QRM/Modules/Registration/RegNotificationAssertion.h"
#include "QRM/Modules/Registration/QRMRadioModule.h"
#include "QRM/Source/Common/QRMRadioModuleInstance.h"
#include "QRM/TraceModuleExtreme/TraceModuleExtreme.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleHandler.h"
#include "Telvane/Source/Daemon/MetricsLoggingQuery.h"
#include "Telvane/Source/Daemon/PowerObserver.h"
#include "Telvane/Source/Daemon/RadioStackStartup.h"
#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Helper/Shared/Client/TVNHelperRpc.h"
#include "Telvane/Source/Daemon/ShutdownMarker.h"
#include "Telvane/Source/Events/RadioStackEventBridges.h"
#include "Telvane/Source/Location/FNKLocationManager.h"
#include "Telvane/Source/TVNQpcServer/Handlers/TestUtilPlugin.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"
#include "Telvane/Source/TVNRestServer/TVNRestServer.h"
#include "Telvane/Source/Logging/QRMLogTranslator.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "Telvane/Source/MTXMetrics/MetricCounters.h"
#include "kestros/atq/ATQTimer.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/fku/TerminationHandler.h"
#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/plist/Value.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/runloop/Mode.h"
#include "kestros/runloop/RunLoop.h"

namespace klog = kestros::log;
using kestros::dispatch::Group;
using kestros::dispatch::Queue;

namespace {
// Made per use, so that it attaches to the log server of the moment.
fku::StaticLogger miscLogger() { return makeStaticLogger("misc"); }

constexpr double kUnlimitedSeconds = std::numeric_limits<double>::max();

// A snapshot runs as several work items of the trace module; it is over once the module is idle
// again. Bounded, so that a stuck snapshot cannot hold the shutdown.
void waitForTraceModule(TraceModuleExtreme& trace) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        (void)trace.waitIdle(std::chrono::seconds(1));
        bool idle = false;
        trace.executeSync([&] { idle = trace.state() == TraceModuleExtreme::kStateIdle; });
        if (idle) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void runMainRunLoopOnce() {
    kestros::runloop::RunLoop::main()->runInMode(kestros::runloop::kDefaultMode, kUnlimitedSeconds, true);
}
}  // namespace

TelvaneDaemon::TelvaneDaemon(StartupOptions& options) : options_(options) {}

TelvaneDaemon::~TelvaneDaemon() {
    for (auto& source : signalSources_) source->cancel();
}

void TelvaneDaemon::beginStartupActivity() {
    assertion_ = fku::QpcJetsamAssertion::defaultAssertion();
    mainActivity_ = assertion_->createActivity("main");
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

void TelvaneDaemon::endStartupActivity() {
    if (mainActivity_) mainActivity_->release();
    mainActivity_.reset();
}

void TelvaneDaemon::openSystemLog() {
    klog::openlog("Telvane", klog::kLogPid | klog::kLogCons | klog::kLogNDelay, klog::kLogDaemon);
    klog::setlogmask(klog::logUpTo(klog::kNotice));
}

void TelvaneDaemon::adoptServiceUser() {
    // The job runs as the wireless user: "current user" preferences are that user's, apart from
    // the older file under the mobile user's home.
    (void)kestros::prefs::setCurrentUser(kTelvaneServiceUser);
}

void TelvaneDaemon::createLogServer() {
    auto server = FNKLogServer::instance();
    fku::install_termination_handler(server);
    // The radio stack's ring log is the log server's writer: it must exist before anything logs.
    (void)QRMLog::instance();
}

void TelvaneDaemon::initMetrics() {
    mtx::metrics::initMTXMetrics(8);
    (void)mtx::metrics::getMetricsServerConnection();
}

void TelvaneDaemon::installAtqLogging() {
    ATQLogger::instantiate(std::make_shared<QRMLogTranslator>(FNKLogServer::instance()));
    kestros::atq::ATQTimerBootstrap();
}

void TelvaneDaemon::createMetricCounters() { (void)mtx::metrics::MetricCounters::instance(); }

void TelvaneDaemon::registerMetricsLoggingQuery() {
    if (auto metrics = mtx::metrics::getMetricsServerConnection()) metrics->setLoggingCallback(handleMetricsLoggingQuery);
}

void TelvaneDaemon::installEventBridges() { event::installRadioStackEventBridges(); }

void TelvaneDaemon::notifyRootHelper() {
    TVNHelperRef helper = getRootHelper();
    if (!helper) return;
    (void)TVNHelperStartupRequest(helper);
    TVNHelperDestroy(helper);
}

void TelvaneDaemon::loadVoxlaneLibrary() {
    static bool loaded = false;
    if (loaded) return;
    loaded = true;
    const std::string path = kestros::root::path(kVoxlaneLibraryPath).string();
    voxlane_ = dlopen(path.c_str(), RTLD_NOW);
    if (!voxlane_) {
        const char* error = dlerror();
        klog::syslog(klog::kErr, "ERROR: Can't open Voxlane framework! Error: %s", error ? error : "(unknown)");
        return;
    }
    klog::syslog(klog::kNotice, "Voxlane Framework loaded!");
    using Initializer = void (*)();
    if (auto init = reinterpret_cast<Initializer>(dlsym(voxlane_, "InitializeVoxlane"))) init();
    klog::syslog(klog::kNotice, "Voxlane Framework ready!");
}

void TelvaneDaemon::toggleGlobalLogging() {
    if (!hasRadioModels()) return;
    QRMLog& log = QRMLog::instance();
    log.setGlobalLogging(true, !log.isGlobalLogging(), 0);
}

void TelvaneDaemon::logInitializing() { miscLogger().logf(fku::level::kNotice, "Telvane Init: initializing"); }

void TelvaneDaemon::checkShutdownMarker() {
    if (!wasShutdownMarkerAbsent()) {
        klog::syslog(klog::kNotice, "Telvane: shutdown marker found; the previous run did not shut down cleanly");
        miscLogger().logf(fku::level::kWarning, "Shutdown marker found: the previous run did not shut down cleanly");
    }
}

void TelvaneDaemon::createServiceManager() {
    serviceManager_ = ServiceManager::instance();
    serviceManager_->addService(std::make_unique<ServiceManager::ShutdownService<FNKLogServer>>(
        FNKLogServer::instance(), FNKLogServer::kServerName));
}

void TelvaneDaemon::migrateOlderPreferences() {
    static constexpr const char* kRoutine = "void _TelvanePreferenceMigration()";
    const auto path = kestros::root::path(kOlderPreferenceFile);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    const fku::StaticLogger log = miscLogger();
    log.logf(fku::level::kInfo, "%s: Older Telvane pref file exists, migrating", kRoutine);

    // The file lies in the device user's preferences, which that user's programs may write: its
    // keys (the modem's device, among others) count only when the file is the daemon's own or
    // root's and no one else may change it, read from the very file checked.
    std::optional<kestros::plist::Value> read;
    {
        kestros::root::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            (st.st_uid != ::geteuid() && st.st_uid != 0) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            klog::syslog(klog::kErr,
                         "Not migrating %s: not a file of this daemon's user or root that only they may change "
                         "(uid %u, mode %04o)",
                         kOlderPreferenceFile, unsigned(st.st_uid), unsigned(st.st_mode & 07777));
            return;
        }
        std::vector<uint8_t> bytes;
        constexpr off_t kMaxBytes = 1024 * 1024;
        if (st.st_size > 0 && st.st_size <= kMaxBytes) {
            bytes.resize(size_t(st.st_size));
            if (::pread(fd.get(), bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) bytes.clear();
        }
        if (auto v = kestros::plist::decode(std::span<const uint8_t>(bytes.data(), bytes.size()))) read = *v;
    }
    auto& old = read;
    if (!old || !old->isDictionary()) {
        klog::syslog(klog::kErr, "Error copying the dictionary from the plist at %s", kOlderPreferenceFile);
        log.logf(fku::level::kInfo, "Error copying the dictionary from the plist at %s", kOlderPreferenceFile);
        // Left in place: an unreadable file may be a half-written one that a later start can read.
        return;
    }
    auto domainFile = kestros::prefs::domainPath(kTelvanePreferenceDomain, kestros::prefs::kCurrentUser,
                                                 kestros::prefs::kAnyHost);
    if (domainFile && std::filesystem::equivalent(*domainFile, path, ec)) return;  // nothing to move
    kestros::plist::Dictionary values(*old);
    values.remove("IMSI");
    auto status = kestros::prefs::setMultiple(values.freeze(), {}, kTelvanePreferenceDomain,
                                              kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    if (!status || !SynchronizeTelvanePreferences()) {
        log.logf(fku::level::kInfo, "%s: Error creating the new preference data", kRoutine);
        return;
    }
    // Its stale keys must not overwrite newer values at the next start.
    auto renamed = path;
    renamed += kMigratedPreferenceSuffix;
    std::filesystem::rename(path, renamed, ec);
    if (ec) std::filesystem::remove(path, ec);
}

void TelvaneDaemon::installSignalHandlers() {
    struct Entry {
        int signo;
        void (TelvaneDaemon::*handler)();
    };
    static constexpr Entry kEntries[] = {
        {SIGQUIT, &TelvaneDaemon::handleQuit},
        {SIGTERM, &TelvaneDaemon::handleQuit},
        {SIGUSR1, &TelvaneDaemon::handleUser1},
        {SIGUSR2, &TelvaneDaemon::handleUser2},
    };
    for (const Entry& entry : kEntries) {
        auto source = kestros::dispatch::SignalSource::create(entry.signo, Queue::main());
        source->setHandler([this, handler = entry.handler] { (this->*handler)(); });
        source->resume();
        signalSources_.push_back(std::move(source));
    }
    // A quit before the main loop runs is served on the main queue only once start-up gets
    // there, and a start-up step may be waiting for a helper that does not answer (one the
    // launcher is stopping, or one still starting). Heard here as well, on a queue of its own, it
    // ends those waits, so that start-up finishes and the shutdown follows at once.
    auto early = Queue::createSerial("com.quillon.telvane.quit-during-start-up");
    for (int signo : {SIGQUIT, SIGTERM}) {
        auto source = kestros::dispatch::SignalSource::create(signo, early);
        source->setHandler([this] {
            if (!mainLoopEntered_.load()) tvnhelper::stopWaitingForHelpers();
        });
        source->resume();
        signalSources_.push_back(std::move(source));
    }
}

void TelvaneDaemon::handleQuit() {
    miscLogger().logf(fku::level::kInfo, "QUIT/TERM received.  Stopping the main run loop");
    stop_ = true;
}

void TelvaneDaemon::handleUser1() {
    miscLogger().logf(fku::level::kInfo, "USR1 received.  Queueing up a toggle output");
    toggleGlobalLogging();
}

void TelvaneDaemon::handleUser2() {
    miscLogger().logf(fku::level::kInfo, "USR2 received.  Queueing up a dump state");
    if (QRMRadioModule* radio = getRadioModule(); radio && hasRadioModels()) radio->requestDumpState("Dump state signalled", false, 0, 0);
}

void TelvaneDaemon::readStringSettings() { ::readStringSettings(options_); }

namespace {

// Nothing in the radio stack identifies the product yet: a phone with its own baseband takes the
// handset entry (the primary of its paired devices, not a simulated one), a wrist device without
// one the wrist entry. Filled before any service thread starts, since they all read the record.
void ensureProductCapabilities() {
    ProductCapabilities& caps = getProductCapabilities();
    if (caps.fPdpContextCount > 0 || caps.fPhoneServicesPrimary || caps.fPhoneServicesSecondary) return;
    auto answer = [](const char* key) { return kestros::device::copyAnswer(key); };
    auto deviceClass = answer("DeviceClass");
    auto baseband = answer("HasBaseband");
    if (!deviceClass || !deviceClass->isString() || !baseband || !baseband->isBool()) return;
    auto text = [&](const char* key) {
        auto v = answer(key);
        return v && v->isString() ? v->stringValue() : std::string();
    };
    if (deviceClass->stringValue() == "Phone" && baseband->boolValue()) {
        fillProductCapabilities(caps, kProductHandsetFirst, text("HWModelStr"), text("ProductType"));
        miscLogger().logf(fku::level::kInfo, "product not identified; using the handset entry");
    } else if (deviceClass->stringValue() == "Watch" && !baseband->boolValue()) {
        fillProductCapabilities(caps, kProductWristFirst, text("HWModelStr"), text("ProductType"));
        miscLogger().logf(fku::level::kInfo, "product not identified; using the wrist entry (%d contexts)",
                          caps.fPdpContextCount);
    }
}

}  // namespace

void TelvaneDaemon::createServices() {
    ensureProductCapabilities();
    TVNQpcServer::create(options_.launchOnDemand);
    TVNRestServer::ensureInstance();
    (void)FNKLocationManager::sharedManager();
    startCarrierBundles();
}

void TelvaneDaemon::startQpcServer() {
    auto server = TVNQpcServer::instance();
    if (!server) return;
    server->start();
    // The data service's assertion kinds; a device without a baseband has no other owner for them.
    registerPacketDataAssertions(*server, static_cast<uint32_t>(getProductCapabilities().fPdpContextCount));
    server->addAssertion(RegNotificationAssertion::create());
}

void TelvaneDaemon::stopHelperHeartBeat() {
    if (!hasRadioModels()) return;
    TVNHelperRef helper = getMobileHelper();
    if (!helper) return;
    (void)startHeartBeatTimer(helper, false, 0);
    TVNHelperDestroy(helper);
}


bool TelvaneDaemon::startRadioStack() {
    auto text = [](const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; };
    bool started = ::startRadioStack(text(options_.modemPath), text(options_.layer1Trace), options_.disableModemResetDetect);
    if (started) startCallModule();
    // Made here rather than at the first client request, so that their event handlers, property
    // sinks and the system determination's readers are in place before anything changes; not
    // earlier, because their kind follows the product record that the radio stack fills in.
    if (started) (void)PhoneServicesInterface::instance();
    return started;
}

void TelvaneDaemon::startLogServer() { FNKLogServer::instance()->start(); }

void TelvaneDaemon::logStarted() {
    klog::syslog(klog::kNotice, "Telvane Started.\n");
    miscLogger().logf(fku::level::kNotice, "Telvane Init: RadioModule created");
}

void TelvaneDaemon::postDaemonReady() {
    // A failed cross-process post (no broker) must not stop start-up; the named one still goes out.
    (void)kestros::notify::DistributedCenter::defaultCenter().post(kFNKDaemonReadyNotification);
    kestros::notify::notify_post(kDaemonReadyNotification);
}

void TelvaneDaemon::registerShutdownFunctors() {
    serviceManager_->addShutdownFunctor("PowerObserver", kShutdownBegin, [] { PowerObserver::stop(); });
    serviceManager_->addShutdownFunctor("StopTelephony", kBaseband, [] { stopTelephony(); });
    // A snapshot asked for just before a quit signal finishes before the process ends.
    serviceManager_->addShutdownFunctor("TraceModule", kShutdownBegin, [] {
        QRMRadioModule* radio = getRadioModule();
        TraceModuleExtreme* trace = radio ? radio->getTraceModule() : nullptr;
        // Waited for from a thread of its own: the functor's queue may share a target with the
        // trace module's, and a queue must not wait on a busy sibling.
        if (trace) std::thread([trace] { waitForTraceModule(*trace); }).join();
    });
}

void TelvaneDaemon::bootstrapServices() {
    miscLogger().logf(fku::level::kNotice, "Telvane Init: starting services");
    runUntilGroupDone(serviceManager_->bootstrap());
    miscLogger().logf(fku::level::kNotice, "Telvane Init: complete");
}

void TelvaneDaemon::trackActivity() {
    if (!options_.launchOnDemand) return;
    idleExit_ = kestros::launch::IdleExit::start(Queue::main(), std::chrono::seconds(kIdleCheckSeconds), [this] {
        miscLogger().logf(fku::level::kInfo, "Telvane is idle; stopping the main run loop");
        stop_ = true;
    });
}

void TelvaneDaemon::runMainLoop() {
    mainLoopEntered_.store(true);
    while (!stop_) runMainRunLoopOnce();
}

void TelvaneDaemon::shutdownServices() {
    miscLogger().logf(fku::level::kNotice, "Telvane Shutdown: stopping services");
    shutdownGroup_ = serviceManager_->shutdown();
    runUntilGroupDone(shutdownGroup_);
    removeShutdownMarker();
    klog::syslog(klog::kNotice, "Telvane shutdown.\n");
}

void TelvaneDaemon::logShutdownComplete() {
    miscLogger().logf(fku::level::kNotice, "Telvane Shutdown: complete");
    klog::closelog();
}

void TelvaneDaemon::runUntilGroupDone(Group group) {
    // The empty block wakes the run loop once the group completes.
    group.notify(Queue::main(), [] {});
    while (!group.wait(kestros::dispatch::Duration::zero())) runMainRunLoopOnce();
}
