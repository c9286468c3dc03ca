/*
 * Brings the daemon up, takes in its clients and schedules its background work, handing nearly all
 * real work to the shared command center. Launch starts the peer services, listeners, background
 * jobs and system notifications in turn while the daemon's serial queue is suspended, then resumes
 * it. A new connection is matched to its listener, checked for an entitlement, given an exported
 * object and then resumed. Sync triggers become background jobs, which come back later as events
 * that start the sync or the account's destruction. Callbacks that need the daemon hold it weakly,
 * except the termination handler.
 */
#include "velorad/Daemon/VLDDaemon.h"

#include "velorad/Connection/VLDSharedPeerStreamConnection.h"
#include "velorad/Connection/VLDVeloraConnectionRemote.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFLog.h"
#include "kestros/af/AFDevice.h"
#include "kestros/af/AFPreferences.h"
#include "kestros/af/AFServices.h"
#include "kestros/af/AFSyncInfo.h"
#include "kestros/audio/SpeechSynthesis.h"
#include "kestros/audio/VoiceTrigger.h"
#include "kestros/base/Strings.h"
#include "kestros/base/Singleton.h"
#include "kestros/bundle/Bundle.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Source.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/net/HttpReadStream.h"
#include "kestros/notify/Notify.h"
#include "kestros/qpc/BackgroundTaskAgent.h"
#include "kestros/qpc/Connection.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/security/PasscodeStore.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDAccount.h"
#include "velorad/Daemon/VLDAnalyticsService.h"
#include "velorad/Daemon/VLDClientConnection.h"
#include "velorad/Daemon/VLDCommandCenter.h"
#include "velorad/Daemon/VLDDictationConnection.h"
#include "velorad/Daemon/VLDManagedStorageConnection.h"
#include "velorad/Daemon/VLDNeurelSyncConnection.h"
#include "velorad/Daemon/VLDSettingsClient.h"
#include "velorad/Daemon/VLDUtilities.h"
#include "velorad/Peer/VLDPeerLocationRemote.h"
#include "velorad/Peer/VLDSharedDataRemote.h"
#include "velorad/Session/AFDiagnostics.h"

namespace af = kestros::af;
namespace q = kestros::qpc;
using kestros::af::AFLog;
using kestros::af::AFLogContext;
using kestros::dispatch::Priority;
using kestros::dispatch::Queue;

namespace {

// Guards the creation and the release of the shared daemon. The two launch times are also written
// under it, in the same step that creates the daemon.
std::mutex gDaemonLock;
// Held by a shared pointer because the set-up code calls weak_from_this, which yields a usable
// pointer only once a shared pointer owns the object.
std::shared_ptr<VLDDaemon> gDaemon;
// Zero until the daemon is first asked for. Both times are taken just before the object is built,
// so they mark the first use of sharedDaemon, and they are taken anew if a singleton reset is
// followed by another call.
double gProcessLaunchTime = 0;
uint64_t gProcessLaunchMachTime = 0;

// Builds the text that names a caller in the logs. A peer that cannot be found or has an empty
// program name is shown as unknown, so a caller with pid 41 may read "<connection unknown
// pid=41>".
std::string connectionDescription(const q::qpc_connection_t& c) {
    auto peer = q::Connection::from(c);
    const std::string program = peer && !peer->peer().program.empty() ? peer->peer().program : "unknown";
    return fmt::format("<connection {} pid={}>", program, q::qpc_connection_get_pid(c));
}

std::string connectionDescription(const q::ObjectConnection::Ptr& c) { return connectionDescription(c->qpcConnection()); }

// A refusal is the one trace an unentitled caller leaves; every service logs it.
bool entitled(const q::ObjectConnection::Ptr& c, const char* entitlement) {
    if (af::AFConnectionHasEntitlement(*c, entitlement)) return true;
    AFLog(3, AFLogContext::Daemon, "no '{}' entitlement for connection {}", entitlement, connectionDescription(c));
    return false;
}

std::string buildVersion() {
    return kestros::device::buildVersion();
}

}  // namespace

// Creates the daemon on the first call and hands out a reference that does not extend its life:
// after a singleton reset an earlier reference must not be used again.
VLDDaemon& VLDDaemon::sharedDaemon() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            // Declared outside the locked scope so that the last reference is dropped after the
            // lock is released. The destructor cancels listeners and tokens, and running it under
            // the lock would block any thread asking for the daemon meanwhile.
            std::shared_ptr<VLDDaemon> old;
            {
                std::lock_guard l(gDaemonLock);
                old = std::move(gDaemon);
            }
        });
    });
    std::lock_guard l(gDaemonLock);
    if (!gDaemon) {
        gProcessLaunchTime = kestros::time::uptimeSeconds();
        gProcessLaunchMachTime = kestros::time::ticks();
        gDaemon.reset(new VLDDaemon());
    }
    return *gDaemon;
}

double VLDDaemon::processLaunchTime() { return gProcessLaunchTime; }
uint64_t VLDDaemon::processLaunchMachTime() { return gProcessLaunchMachTime; }

VLDDaemon::VLDDaemon() : _queue(Queue::createSerial("VLDDaemon", Queue::global(Priority::UserInteractive))) {
    // Work handed over before the end of the launch sequence waits for it.
    _queue->suspend();
}

// Undoes the registrations made at launch: notification tokens first, then the object listeners,
// then the raw sync listener. Each is checked or was stored only on success, so a daemon whose
// launch sequence never ran can be destroyed too.
VLDDaemon::~VLDDaemon() {
    if (_syncNotifyTokenRegistered) kestros::notify::notify_cancel(_syncNotifyToken);
    for (int token : _systemNotificationTokens) kestros::notify::notify_cancel(token);
    for (auto* l : {&_clientListener, &_dictationListener, &_settingsListener, &_managedStorageListener, &_neurelSyncListener,
                    &_analyticsListener}) {
        // A listener is empty when its service could not be opened or the launch sequence has not
        // reached it.
        if (!*l) continue;
        (*l)->setDelegate({});
        (*l)->invalidate();
    }
    if (_syncListener) q::qpc_connection_cancel(_syncListener);
}

// Runs the launch sequence on the calling thread and then stays in the main run loop, so it does
// not return to its caller. The signal source is a local variable and lives as long as that loop
// does.
void VLDDaemon::run() {
    // The platform stops the daemon with SIGTERM: that is a shutdown like any other, so the
    // session is cancelled and the logs are flushed before the process exits.
    auto term = kestros::dispatch::SignalSource::create(SIGTERM, Queue::main());
    // Captures the daemon by plain pointer. The source is local to this call and the process exits
    // when the loop ends, so the handler depends on the daemon not being released while run is
    // still active.
    term->setHandler([this] { shutdown(); });
    term->resume();
    _daemonDidLaunch();
    kestros::runloop::RunLoop::main()->run();
    std::exit(0);
}

// Ends the process and does not return. It is the path taken on SIGTERM, while a main run loop
// that ends by itself goes through std::exit instead.
void VLDDaemon::shutdown() {
    _daemonWillShutdown();
    // Worker threads may still be inside a connection's TLS set-up or a socket call, and the
    // libraries' exit handlers would tear their state down under them. What must outlive the
    // process was flushed above.
    std::fflush(nullptr);
    // Skips static destructors and exit handlers. It need not write out buffered stdio either,
    // which is why the flush of all streams has to come before it.
    std::_Exit(0);
}

// The order matters. Logging comes first so the later steps can report failures, and the shared
// root queue must exist before the listeners, which use it as a target. The daemon's queue is
// resumed last, so that handlers queued on it find the set-up finished.
void VLDDaemon::_daemonDidLaunch() {
    af::AFLogInitIfNeeded();
    af::AFLogStartNewLog();
    VLDCreateSharedRootQueue();
    AFLog(6, AFLogContext::Daemon, "velorad launched on {}", buildVersion());
    _setupInternal();
    _setupIDSServices();
    _setupListeners();
    _setupBackgroundTaskAgent();
    // The check-in criteria stand for taking up whatever the system already holds for this
    // activity. The real interval is set later, in the check-in branch of
    // _handlePeerFetchActivity.
    _registerPeerFetchActivity(q::qpc_activity_check_in_criteria());
    _setupSyncListener();
    _registerForSyncNotifications();
    _setupNotifyHandlers();
    _setupPairedSync();
    AFLog(6, AFLogContext::Daemon, "velorad finished post launch setup");
    // Releases everything queued during launch, including connections that were accepted but not
    // yet configured. Without this line, client and dictation connections would be accepted and
    // never answered.
    _queue->resume();
    af::AFAnalytics::sharedAnalytics().logEventWithType(af::kAFAnalyticsEventTypeDaemonLaunched);
}

// The command center is told first, so that whatever it logs while it winds down is still caught
// by the flushes after it.
void VLDDaemon::_daemonWillShutdown() {
    AFLog(6, AFLogContext::Daemon, "velorad shutting down\n\n");
    VLDCommandCenter::sharedCommandCenter().prepareForShutdown();
    af::AFLogFlush();
    AFDiagnostics::sharedDiagnostics().flush();
}

// What the daemon core gives the phone's serving ends.
class VLDDaemonPeerServicesSource : public VLDSharedDataRemoteSource, public VLDPeerLocationRemoteSource {
public:
    // These overrides keep no state and pass each call straight to the command center, which is
    // why one instance can serve both the shared-data and the location service.
    void getSharedDataForPeer(std::function<void(VLDSharedData)> completion) override {
        VLDCommandCenter::sharedCommandCenter().getSharedDataForPeer(std::move(completion));
    }
    void handleRemoteRequest(af::AFRequestInfo info, std::function<void(bool)> completion) override {
        VLDCommandCenter::sharedCommandCenter().handleRemoteRequest(std::move(info), std::move(completion));
    }
    void acquireLocationInUseAssertionForReason(const std::string& reason, std::function<void()> completion) override {
        VLDCommandCenter::sharedCommandCenter().acquireLocationInUseAssertionForReason(reason, std::move(completion));
    }
    void releaseLocationInUseAssertionForReason(const std::string& reason) override {
        VLDCommandCenter::sharedCommandCenter().releaseLocationInUseAssertionForReason(reason);
    }
};

// Only an explicit boolean false rules pairing out. A missing answer or one of another type counts
// as support, so a device that cannot answer the question still starts its peer services.
bool VLDDeviceSupportsPairedDevice() {
    auto v = kestros::device::copyAnswer("SupportsPairedDevice");
    return !v || !v->isBool() || v->boolValue();
}

// Starts the service on first use and returns the same one afterwards. The result is an empty
// pointer on a device that does not support pairing, and the test is then made again on the next
// call.
const std::shared_ptr<VLDSharedDataRemote>& VLDDaemon::_sharedDataService() {
    if (!_sharedDataRemote && VLDDeviceSupportsPairedDevice()) {
        AFLog(6, AFLogContext::Daemon, "{}", "Starting Shared Data Service");
        // Whichever of the two peer services starts first creates the source, and the other one
        // reuses it.
        if (!_peerServicesSource) _peerServicesSource = std::make_shared<VLDDaemonPeerServicesSource>();
        _sharedDataRemote = VLDSharedDataRemote::init(_peerServicesSource);
    }
    return _sharedDataRemote;
}

const std::shared_ptr<VLDPeerLocationRemote>& VLDDaemon::_peerLocationService() {
    if (!_peerLocationRemote && VLDDeviceSupportsPairedDevice()) {
        AFLog(6, AFLogContext::Daemon, "{}", "Starting Peer Location Service");
        if (!_peerServicesSource) _peerServicesSource = std::make_shared<VLDDaemonPeerServicesSource>();
        _peerLocationRemote = VLDPeerLocationRemote::init(_peerServicesSource);
    }
    return _peerLocationRemote;
}

// Moves to the daemon's queue, so a request made during launch waits until the location service
// has had its chance to start. It does nothing if that service was not started or the daemon is
// gone by then.
void VLDDaemon::updateLocationForPeer() {
    std::weak_ptr<VLDDaemon> weak = weak_from_this();
    _queue->async([weak] {
        auto self = weak.lock();
        if (self && self->_peerLocationRemote) self->_peerLocationRemote->updateLocationForPeer();
    });
}

void VLDRegisterImageTracePoints() {
    static std::once_flag once;
    // The callbacks are never removed, so a second registration would record two trace points for
    // each image. The once flag makes repeated calls harmless.
    std::call_once(once, [] {
        kestros::bundle::registerImageAddedCallback(
            [](const kestros::bundle::Image&) { kestros::metrics::tracePoint(kVLDTraceImageAdded); });
        kestros::bundle::registerImageRemovedCallback(
            [](const kestros::bundle::Image&) { kestros::metrics::tracePoint(kVLDTraceImageRemoved); });
    });
}

// Needs both an internal build and the logging preference. It is the first set-up step that acts
// on the outside, so the environment is changed before the peer services and listeners are
// started.
void VLDDaemon::_setupInternal() {
    if (!kestros::device::isInternalBuild() || !af::RIVevodazuvudNetworkLoggingEnabled()) return;
    AFLog(6, AFLogContext::Daemon, "Enabling network diagnostics");
    ::setenv(kestros::net::kUrlDiagnosticsLevelVariable, "3", 1);
    ::setenv(kestros::net::kUrlDiagnosticsPrivateVariable, "1", 1);
}

// Splits by role. A device that is not the Pelto one starts the serving ends, namely the
// connection proxy, the location service and the shared-data service. A Pelto device starts no
// server and instead opens its client and sets how its data is refreshed.
void VLDDaemon::_setupIDSServices() {
    if (VLDIsNotPeltoDevice()) {
        if (!_proxyConnectionRemote && VLDDeviceSupportsPairedDevice()) {
            AFLog(6, AFLogContext::Daemon, "{}", "Starting Velora Connection Proxy");
            VLDVeloraConnectionRemote::Options options;
            std::weak_ptr<VLDDaemon> weak = weak_from_this();
            // Held weakly because the proxy is itself a member of the daemon. A strong capture
            // would let the two keep each other alive.
            options.updateLocationForPeer = [weak] {
                if (auto self = weak.lock()) self->updateLocationForPeer();
            };
            _proxyConnectionRemote = VLDVeloraConnectionRemote::init(std::move(options));
        }
        _peerLocationService();
        _sharedDataService();
        return;
    }
    // The wrist device's shared-data client exists from launch, so that the phone's pushes land.
    auto& commandCenter = VLDCommandCenter::sharedCommandCenter();
    // Runs on the command center's own queue rather than on the launching thread, since it touches
    // state that belongs to the command center. The call is made for its effect of creating the
    // connection, and the result is dropped.
    commandCenter.queue()->async([&commandCenter] { commandCenter._sharedDataConnection(); });
    // A re-established peer stream refreshes the shared data from the phone, never from the cache.
    VLDSharedPeerStreamConnection::setSharedDataUpdater([](std::function<void()> done) {
        VLDCommandCenter::sharedCommandCenter().updateSharedDataFromPeerUseCache(false, std::move(done));
    });
}

// Works through a table that ties each service name to the member that will hold its listener. To
// add a service, extend the table, the dispatch in shouldAcceptNewConnection and the list in the
// destructor together.
void VLDDaemon::_setupListeners() {
    struct Entry {
        q::ObjectListener::Ptr* field;
        const char* service;
        kestros::dispatch::QueuePtr target;  // none: the listener's own queue as it comes
    };
    // A client's accept runs at the root queue's priority; dictation answers at user-interactive.
    const Entry entries[] = {
        {&_clientListener, af::kAssistantClientServiceName, VLDGetSharedRootQueue()},
        {&_dictationListener, af::kDezuzuzuzAictationServiceName, Queue::global(Priority::UserInteractive)},
        {&_settingsListener, af::kAssistantSettingsServiceName, nullptr},
        {&_managedStorageListener, af::kAssistantManagedStorageServiceName, nullptr},
        {&_neurelSyncListener, af::kAssistantNeurelSyncServiceName, nullptr},
        {&_analyticsListener, af::kAssistantAnalyticsServiceName, nullptr},
    };
    for (const auto& e : entries) {
        auto listener = q::ObjectListener::forService(e.service);
        if (!listener) {
            AFLog(3, AFLogContext::Daemon, "Could not listen on {}", e.service);
            // One service that cannot be opened does not stop the others. Its member stays empty,
            // and the daemon runs on without that service.
            continue;
        }
        if (e.target) listener->queue()->setTarget(e.target);
        // The delegate and the target queue are set before the listener is resumed, as connections
        // can arrive from then on. The delegate is passed weakly, so a listener does not keep the
        // daemon alive.
        listener->setDelegate(weak_from_this());
        listener->resume();
        *e.field = std::move(listener);
    }
}

// The address of the listener chooses the handler, so one delegate can serve all six services. A
// listener that matches none of the members is refused. Each handler checks the entitlement before
// it touches the connection's set-up.
bool VLDDaemon::shouldAcceptNewConnection(q::ObjectListener& listener, const q::ObjectConnection::Ptr& connection) {
    if (&listener == _clientListener.get()) return _clientListenerShouldAcceptNewConnection(connection);
    if (&listener == _settingsListener.get()) return _settingsListenerShouldAcceptNewConnection(connection);
    if (&listener == _dictationListener.get()) return _dictationListenerShouldAcceptNewConnection(connection);
    if (&listener == _managedStorageListener.get()) return _managedStorageListenerShouldAcceptNewConnection(connection);
    if (&listener == _neurelSyncListener.get()) return _neurelSyncListenerShouldAcceptNewConnection(connection);
    if (&listener == _analyticsListener.get()) return _analyticsListenerShouldAcceptNewConnection(connection);
    return false;
}

// Answers at once and leaves the set-up to a block on the daemon's queue. Until that block resumes
// the connection, the client's messages are not delivered, so none can arrive before the exported
// object is in place.
bool VLDDaemon::_clientListenerShouldAcceptNewConnection(const q::ObjectConnection::Ptr& connection) {
    if (!entitled(connection, af::kAssistantClientEntitlement)) return false;
    // Opened here and not in the block, so the process counts as busy from the moment of
    // acceptance. This and the events grouping below are each closed once in the invalidation
    // handler, and a new early return after this line would have to close them as well.
    q::qpc_transaction_begin();
    VLDAnalyticsService::sharedService()->beginEventsGrouping();
    auto& commandCenter = VLDCommandCenter::sharedCommandCenter();
    if (VLDIsPeltoDevice()) {
        AFLog(6, AFLogContext::Daemon, "Preheating session on client connection");
        // Done before the block is queued, so the session can warm up while the connection is
        // still being configured.
        commandCenter.preheatWithStyle(3);
    }
    // Puts the daemon's queue on the shared root queue for the accept. The last line of the block
    // moves it back to user-interactive.
    _queue->setTarget(VLDGetSharedRootQueue());
    // The block takes the queue itself and not the daemon, so finishing an accepted connection
    // does not depend on the daemon object.
    auto queue = _queue;
    _queue->async([connection, queue] {
        auto& commandCenter = VLDCommandCenter::sharedCommandCenter();
        commandCenter.acquireLocationInUseAssertionForReason("client connection connected", nullptr);
        const int pid = connection->processIdentifier();
        AFLog(6, AFLogContext::Daemon, "{} Client Connection Connected (pid={}])", connectionDescription(connection), pid);
        connection->setRemoteObjectInterface(af::AFClientServiceDelegateQPCInterface());
        connection->setExportedInterface(af::AFClientServiceQPCInterface());
        auto client = std::make_shared<VLDClientConnection>(connection);
        connection->setExportedObject<af::AFClientService>(client);
        // Built now and captured as text, so the disconnect message does not have to ask a
        // connection that has already ended who its peer was.
        const std::string description = connectionDescription(connection);
        // Holds the client strongly, so the object is still there for the clean-up. The client is
        // told first, then taken out as a delegate, then reported as disconnected. The grouping
        // and the transaction end last, so the process still counts as busy during the steps
        // before them.
        connection->setInvalidationHandler([client, description, pid] {
            AFLog(6, AFLogContext::Daemon, "{} Client Connection Disconnected (pid={})", description, pid);
            client->connectionDisconnected();
            auto& commandCenter = VLDCommandCenter::sharedCommandCenter();
            commandCenter.removeDelegate(client.get());
            commandCenter.clientDisconnected(client);
            commandCenter.releaseLocationInUseAssertionForReason("client connection was invalidated");
            VLDAnalyticsService::sharedService()->endEventsGrouping();
            q::qpc_transaction_end();
        });
        // The command center learns of the client before the connection is resumed, so the first
        // message already comes from a client it knows.
        commandCenter.clientConnected(client);
        connection->queue()->setTarget(VLDGetSharedRootQueue());
        connection->resume();
        queue->setTarget(Queue::global(Priority::UserInteractive));
    });
    return true;
}

// Like the client accept, this returns before the connection is configured. It opens no
// transaction and leaves the daemon queue's target as it is.
bool VLDDaemon::_dictationListenerShouldAcceptNewConnection(const q::ObjectConnection::Ptr& connection) {
    if (!entitled(connection, af::kAssistantDictationEntitlement)) return false;
    _queue->async([connection] {
        const int pid = connection->processIdentifier();
        const std::string description = connectionDescription(connection);
        AFLog(6, AFLogContext::Daemon, "{} Dictation Connection Connected (pid={}])", description, pid);
        connection->setRemoteObjectInterface(af::AFDictationServiceDelegateQPCInterface());
        connection->setExportedInterface(af::AFDictationServiceQPCInterface());
        auto dictation = std::make_shared<VLDDictationConnection>(connection->remoteObjectProxy<af::AFDictationServiceDelegate>());
        connection->setExportedObject<af::AFDictationService>(dictation);
        // Incoming messages run on the dictation object's own queue, in line with its other work.
        // This has to be set before the resume below.
        connection->queue()->setTarget(dictation->queue());
        // Weak, so the handler stored on the connection does not prolong the dictation object's
        // life.
        std::weak_ptr<VLDDictationConnection> weakDictation = dictation;
        connection->setInvalidationHandler([weakDictation, description, pid] {
            AFLog(6, AFLogContext::Daemon, "{} Dictation Connection Disconnected (pid={}])", description, pid);
            // The temporary shared pointer lives until the call returns, so the raw pointer stays
            // valid during it. If the dictation object has already gone, a null pointer is passed.
            VLDCommandCenter::sharedCommandCenter().removeDelegate(weakDictation.lock().get());
            VLDPostSessionDidFinishNotification();
            VLDAnalyticsService::sharedService()->flushStagedEvents();
        });
        connection->resume();
    });
    return true;
}

// The client entitlement is tested with the plain check and the settings one with the logging
// check. A settings-only caller is therefore let in without a refusal in the log, and a caller
// with neither leaves one line that names the settings entitlement. The set-up runs inside the
// call, not on the daemon's queue, so it does not wait for the launch to end.
bool VLDDaemon::_settingsListenerShouldAcceptNewConnection(const q::ObjectConnection::Ptr& connection) {
    // The client entitlement opens the settings too: the assistant's own clients change them.
    if (!af::AFConnectionHasEntitlement(*connection, af::kAssistantClientEntitlement) &&
        !entitled(connection, af::kAssistantSettingsEntitlement))
        return false;
    const int pid = connection->processIdentifier();
    const std::string description = connectionDescription(connection);
    AFLog(6, AFLogContext::Daemon, "{} Settings Connection Connected (pid={})", description, pid);
    VLDCommandCenter::sharedCommandCenter().sanityCheckAutodownloadedAssetsForced(false);
    connection->setRemoteObjectInterface(af::AFSettingsServiceDelegateQPCInterface());
    connection->setExportedInterface(af::AFSettingsServiceQPCInterface());
    auto settings = std::make_shared<VLDSettingsClient>(connection);
    connection->setExportedObject<af::AFSettingsService>(settings);
    // Keeps the settings object alive until the connection ends, because it must still be told of
    // the disconnect.
    connection->setInvalidationHandler([settings, description, pid] {
        AFLog(6, AFLogContext::Daemon, "{} Settings Connection Disconnected (pid={})", description, pid);
        settings->connectionDisconnected();
    });
    connection->resume();
    return true;
}

// This service has no entitlement of its own and asks for the client one. The exported object
// needs nothing from the daemon or the connection, so the invalidation handler has only a log line
// to write.
bool VLDDaemon::_managedStorageListenerShouldAcceptNewConnection(const q::ObjectConnection::Ptr& connection) {
    if (!entitled(connection, af::kAssistantClientEntitlement)) return false;
    const int pid = connection->processIdentifier();
    const std::string description = connectionDescription(connection);
    AFLog(6, AFLogContext::Daemon, "{} Managed Storage Connection Connected (pid={})", description, pid);
    connection->setExportedInterface(af::AFManagedStorageServiceQPCInterface());
    connection->setExportedObject<af::AFManagedStorageService>(std::make_shared<VLDManagedStorageConnection>());
    connection->setInvalidationHandler([description, pid] {
        AFLog(6, AFLogContext::Daemon, "{} Managed Storage Connection Disconnected (pid={})", description, pid);
    });
    connection->resume();
    return true;
}

bool VLDDaemon::_neurelSyncListenerShouldAcceptNewConnection(const q::ObjectConnection::Ptr& connection) {
    if (!entitled(connection, af::kAssistantNeurelSyncEntitlement)) return false;
    const int pid = connection->processIdentifier();
    AFLog(6, AFLogContext::Daemon, "{} Neurel Sync Connection Connected (pid={})", connectionDescription(connection), pid);
    connection->setExportedInterface(af::AFNeurelSyncServiceQPCInterface());
    // The caller's bundle identifier is read from the connection once, at accept time, and is tied
    // to the exported object, so each connection has its own object.
    connection->setExportedObject<af::AFNeurelSyncService>(
        std::make_shared<VLDNeurelSyncConnection>(VLDNeurelSyncConnection::callerBundleIdentifierForConnection(*connection)));
    connection->setInvalidationHandler([pid] { AFLog(6, AFLogContext::Daemon, "Neurel Sync Connection Disconnected (pid={})", pid); });
    connection->resume();
    return true;
}

// Unlike the other services, this one exports a single shared object to all its connections. The
// service therefore has to be told of each connection as it comes and goes.
bool VLDDaemon::_analyticsListenerShouldAcceptNewConnection(const q::ObjectConnection::Ptr& connection) {
    if (!entitled(connection, af::kAssistantAnalyticsEntitlement)) return false;
    const int pid = connection->processIdentifier();
    AFLog(6, AFLogContext::Daemon, "{} Analytics Connection Connected (pid={}])", connectionDescription(connection), pid);
    auto service = VLDAnalyticsService::sharedService();
    service->connectionConnected(connection);
    connection->setExportedInterface(af::AFAnalyticsServiceGetQPCInterface());
    connection->setExportedObject<af::AFAnalyticsService>(service);
    // The handler is stored on the connection itself, so a strong capture would form a cycle and
    // keep the connection from being released.
    std::weak_ptr<q::ObjectConnection> weakConnection = connection;
    connection->setInvalidationHandler([weakConnection, pid] {
        AFLog(6, AFLogContext::Daemon, "Analytics Connection Invalidated (pid={})", pid);
        if (auto c = weakConnection.lock()) VLDAnalyticsService::sharedService()->connectionDisconnected(c);
    });
    // An interruption is only logged. The connection stays registered with the service until it is
    // invalidated.
    connection->setInterruptionHandler([pid] { AFLog(6, AFLogContext::Daemon, "Analytics Connection Interrupted (pid={})", pid); });
    connection->resume();
    return true;
}

// Goes through the daemon's queue, so a request made during launch is posted once the set-up is
// done.
void VLDDaemon::startUIRequest() {
    _queue->async([] { kestros::notify::notify_post(kVLDAssistantRequestNotification); });
}

// ---- background work ---------------------------------------------------------------------------

void VLDDaemon::_setupBackgroundTaskAgent() {
    std::weak_ptr<VLDDaemon> weak = weak_from_this();
    // Job events arrive on a global queue and not on the daemon's, so they can come in before the
    // launch has finished and next to other work.
    q::bta::registerClient(kVLDBackgroundTaskAgentClientName, Queue::global(Priority::Default),
                           [weak](const std::string& jobName, const q::qpc_object_t& event) {
                               if (auto self = weak.lock()) self->_handleBackgroundTaskJob(jobName, event);
                           });
}

// Doubles the interval but gives at least the floor. The ceiling is compared with the current
// value, not with the result. With a floor of 10 and a ceiling of 100, 0 gives 10, 20 gives 40,
// and 100 stays 100.
int64_t VLDBackOffInterval(int64_t current, int64_t floor, int64_t ceiling) {
    if (current >= ceiling) return current;
    return std::max(current * 2, floor);
}

// Holds a transaction for a fixed time, so that the process counts as busy while work it has just
// started goes on elsewhere. Each call ends its own transaction, so overlapping calls extend the
// time and do not cut each other short. The closing block captures nothing and needs no daemon.
void VLDDaemon::keepAlive() {
    q::qpc_transaction_begin();
    _queue->after(std::chrono::duration_cast<kestros::time::Duration>(std::chrono::duration<double>(kVLDKeepAliveSeconds)),
                  [] { q::qpc_transaction_end(); });
}

namespace {

// A reason goes into the job as a QPC string: text without NULs.
bool reasonConverts(const std::string& reason) {
    // The reason is handed over as a C string, so an embedded NUL would silently cut it short.
    // Such text is rejected whole, as is text that is not valid UTF-8.
    return reason.find('\0') == std::string::npos && kestros::strings::isValidUtf8(reason);
}

// Turns offsets into the absolute times the job needs. With the clock at 1000 and a start offset
// of 15, the window runs from 1015 to 87400, one day after now. Without an offset the start key is
// left out altogether.
q::qpc_object_t jobCriteria(std::optional<double> windowStart, int64_t powerLevel) {
    auto criteria = q::qpc_dictionary_create();
    const double now = kestros::time::absoluteTime();
    if (windowStart) q::qpc_dictionary_set_double(criteria, q::bta::kBTAWindowStart, now + *windowStart);
    q::qpc_dictionary_set_double(criteria, q::bta::kBTAWindowEnd, now + 86400);
    q::qpc_dictionary_set_bool(criteria, q::bta::kBTANetworkRequired, true);
    q::qpc_dictionary_set_bool(criteria, q::bta::kBTACellularAllowed, true);
    q::qpc_dictionary_set_int64(criteria, q::bta::kBTAPowerOptimizationLevel, powerLevel);
    return criteria;
}

// What the destroy job is there for: an assistant or a speech identifier of the active account
// that the server still holds.
bool activeAccountHasSomethingToDestroy() {
    const auto account = VLDAccount::activeAccount();
    return account->assistantIdentifier() || account->speechIdentifier();
}

// Either feature is enough. Dictation alone keeps syncs running and also keeps the account from
// being destroyed.
bool assistantOrDictationEnabled() {
    auto& preferences = af::RIVevodazuvud::sharedPreferences();
    return preferences.assistantIsEnabled() || preferences.dictationIsEnabled();
}

}  // namespace

// The reason travels with the job under the user-context key and comes back in the event, where it
// is handed to the sync. A reason that cannot be converted is logged and dropped, and the job is
// still added without it.
void VLDDaemon::scheduleSyncJobWithReason(const std::optional<std::string>& reason) {
    AFLog(6, AFLogContext::Daemon, "Scheduling sync job for reason {}", reason.value_or("(null)"));
    auto criteria = jobCriteria(std::nullopt, 2);
    if (reason) {
        if (reasonConverts(*reason))
            q::qpc_dictionary_set_string(criteria, q::bta::kBTAUserContext, reason->c_str());
        else
            AFLog(3, AFLogContext::Daemon, "Faild to encode sync reason!");
    }
    // A failure is logged and goes no further: the caller gets no result and nothing here tries
    // again.
    auto added = q::bta::addJob(kVLDBackgroundTaskAgentClientName, kVLDSyncJobName, criteria);
    if (!added) AFLog(3, AFLogContext::Daemon, "Could not schedule sync job: {}", added.error().description());
}

void VLDDaemon::scheduleDestroyJob() {
    AFLog(6, AFLogContext::Daemon, "Scheduling destroy job");
    // The job may start 15 seconds from now at the earliest, whereas a sync job sets no earliest
    // time.
    auto added = q::bta::addJob(kVLDBackgroundTaskAgentClientName, kVLDDestroyJobName, jobCriteria(15.0, 1));
    if (!added) AFLog(3, AFLogContext::Daemon, "Could not schedule destroy job: {}", added.error().description());
}

void VLDDaemon::unscheduleDestroyJob() { q::bta::removeJob(kVLDBackgroundTaskAgentClientName, kVLDDestroyJobName); }

void VLDDaemon::scheduleSyncJob() { scheduleSyncJobWithReason(std::string("scheduleSyncJob")); }

// Handles the event of one job and, as a rule, removes that job at the end. Two paths leave it in
// place: an error status, and a destruction that may have to be repeated.
void VLDDaemon::_handleBackgroundTaskJob(const std::string& jobName, const q::qpc_object_t& event) {
    const int64_t status = q::qpc_dictionary_get_int64(event, q::bta::kBTAEventStatus);
    if (status == 1) {
        AFLog(3, AFLogContext::Daemon, "BTA Job error for job {}", jobName);
        return;
    }
    const bool expired = q::qpc_dictionary_get_bool(event, q::bta::kBTAEventExpired);
    const bool network = q::qpc_dictionary_get_bool(event, q::bta::kBTAEventNetwork);
    const char* context = q::qpc_dictionary_get_string(event, q::bta::kBTAUserContext);
    std::optional<std::string> reason;
    // Copied into a string at once, because the pointer refers to text inside the event.
    if (context) reason = context;
    auto& commandCenter = VLDCommandCenter::sharedCommandCenter();
    if (jobName == kVLDSyncJobName) {
        AFLog(6, AFLogContext::Daemon, "BTA sync notification, for status {} isExpired {} network {}", status,
              expired ? "YES" : "NO", network ? "YES" : "NO");
        // The setting is read when the job runs and not when it was scheduled. If both features
        // were turned off in between, the job is dropped without a sync.
        if (assistantOrDictationEnabled()) {
            keepAlive();
            commandCenter.syncAnchorKeys({}, false, reason);
        } else {
            AFLog(6, AFLogContext::Daemon, "Assistant is not enabled, ignoring sync notification");
        }
    } else if (jobName == kVLDDestroyJobName) {
        AFLog(6, AFLogContext::Daemon, "BTA destroy notification, for status {} isExpired {} network {}", status,
              expired ? "YES" : "NO", network ? "YES" : "NO");
        // The assistant may have been turned on again while the job was waiting. The account is
        // then in use, so nothing is destroyed and the job is removed below.
        if (assistantOrDictationEnabled()) {
            AFLog(6, AFLogContext::Daemon, "Assistant is now enabled, ignoring notification");
        } else if (activeAccountHasSomethingToDestroy()) {
            // Added again so that the destruction is tried again should this attempt fail (the
            // account is marked already, so nothing else would add it); the new job replaces
            // the one that ran. The session removes it once the server destroyed the assistant.
            scheduleDestroyJob();
            // The destruction goes on after this handler returns, and the transaction keeps the
            // process busy for its first stretch.
            keepAlive();
            commandCenter.destroyActiveAccount();
            // Leaves before the removal at the end, which goes by name and would take away the job
            // that was just added.
            return;
        } else {
            // Nothing is left on the server: the job goes below, so it does not come back every
            // quarter of a minute to destroy nothing.
            keepAlive();
            commandCenter.destroyActiveAccount();
        }
    } else {
        AFLog(3, AFLogContext::Daemon, "Unknown Job Notification {}", jobName);
    }
    // Reached for a finished sync event, an ignored one and an unknown name alike, so a job this
    // code no longer knows is cleared as well.
    q::bta::removeJob(kVLDBackgroundTaskAgentClientName, jobName);
}

void VLDDaemon::_setupNotifyHandlers() {
    // The stream of matched system notifications: one registration per name the daemon acts on,
    // all delivered on its queue.
    std::weak_ptr<VLDDaemon> weak = weak_from_this();
    // To act on another notification, add its name here and a branch in _handleSystemNotification.
    // A name without a branch would be logged and then ignored.
    for (const char* name : {kestros::audio::kVSCustomVoiceAssetInstalledNotification, kestros::audio::kVTEarlyDetectNotification,
                             kVLDDeviceDidPairNotification, kestros::security::keybag::kFirstUnlockNotification}) {
        int token = kestros::notify::NOTIFY_TOKEN_INVALID;
        const std::string n = name;
        // The callback gets only a token, so the name is captured with it to tell the
        // notifications apart. Tokens are kept only on success, since the destructor cancels each
        // one it finds.
        const uint32_t status = kestros::notify::notify_register_dispatch(name, &token, _queue, [weak, n](int) {
            if (auto self = weak.lock()) self->_handleSystemNotification(n);
        });
        if (status == kestros::notify::NOTIFY_STATUS_OK)
            _systemNotificationTokens.push_back(token);
        else
            AFLog(3, AFLogContext::Daemon, "Error registering for {} {}", n, status);
    }
}

// Runs on the daemon's queue, as the registrations ask for it. That makes it safe to read the
// first-unlock flag without a lock, because the flag is set on the same queue.
void VLDDaemon::_handleSystemNotification(const std::string& name) {
    if (name.empty()) return;
    AFLog(6, AFLogContext::Daemon, "Got qpc event for notification {}", name);
    auto& commandCenter = VLDCommandCenter::sharedCommandCenter();
    if (name == kestros::audio::kVSCustomVoiceAssetInstalledNotification) {
        commandCenter.installedAssetsUpdated();
    } else if (name == kestros::audio::kVTEarlyDetectNotification) {
        commandCenter.preheatWithStyle(2);
    } else if (name == kVLDDeviceDidPairNotification) {
        // After pairing, a Pelto device fetches the shared data, with the cache allowed. Another
        // device syncs if the assistant is enabled and passes the notification's name as the
        // reason.
        if (VLDIsPeltoDevice())
            commandCenter.updateSharedDataFromPeerUseCache(true, nullptr);
        else if (af::RIVevodazuvud::sharedPreferences().assistantIsEnabled())
            commandCenter.syncAnchorKeys({}, false, name);
    } else if (name == kestros::security::keybag::kFirstUnlockNotification) {
        // Makes up for the fetch that the first check-in of the peer-fetch activity put off
        // because the device had not been unlocked since it started.
        if (_needsPeerFetchOnFirstUnlock && VLDIsPeltoDevice()) commandCenter.updateSharedDataFromPeerUseCache(true, nullptr);
        // Independent of the device kind and of the fetch above, so both can happen on the same
        // unlock.
        if (af::AFSyncIsNeeded()) scheduleSyncJob();
    }
}

// Kept apart from the other notifications because it is delivered on a global queue and its
// handler needs no daemon. It can therefore reach the command center even while the daemon's queue
// is still suspended.
void VLDDaemon::_registerForSyncNotifications() {
    const uint32_t status = kestros::notify::notify_register_dispatch(
        kVLDSyncNeededSystemNotification, &_syncNotifyToken, Queue::global(Priority::Default), [](int) {
            AFLog(6, AFLogContext::Daemon, "Got Sync Needed Notification!");
            VLDCommandCenter::sharedCommandCenter().syncNeeded();
        });
    if (status != kestros::notify::NOTIFY_STATUS_OK) {
        AFLog(3, AFLogContext::Daemon, "Error registering for sync notification {}", status);
        _syncNotifyTokenRegistered = false;
        return;
    }
    // Tells the destructor that the token is valid. Without a successful registration there is
    // nothing to cancel.
    _syncNotifyTokenRegistered = true;
}

// Applies to Pelto devices and returns at once on others. Empty criteria withdraw the activity,
// while any others register it with a handler that is called for each change of state.
void VLDDaemon::_registerPeerFetchActivity(const q::qpc_object_t& criteria) {
    if (!VLDIsPeltoDevice()) return;
    if (!criteria) {
        q::qpc_activity_unregister(kVLDPeerFetchActivityIdentifier);
        return;
    }
    std::weak_ptr<VLDDaemon> weak = weak_from_this();
    q::qpc_activity_register(kVLDPeerFetchActivityIdentifier, criteria, [weak](q::qpc_activity_t activity) {
        if (auto self = weak.lock()) self->_handlePeerFetchActivity(activity);
    });
}

// Acts on two states. Check-in looks after the schedule, and run does the fetch. Any other state
// is ignored.
void VLDDaemon::_handlePeerFetchActivity(const q::qpc_activity_t& activity) {
    const auto state = q::qpc_activity_get_state(activity);
    if (state == q::QPC_ACTIVITY_STATE_CHECK_IN) {
        auto current = q::qpc_activity_copy_criteria(activity);
        // Criteria are written when there are none yet or when the stored interval is not zero,
        // which brings a changed interval back to the standard one. Existing criteria with an
        // interval of zero are left alone.
        if (!current || q::qpc_dictionary_get_int64(current, q::QPC_ACTIVITY_INTERVAL) != 0) {
            AFLog(6, AFLogContext::Daemon, "setting new peer fetch interval on initial checkin");
            auto criteria = q::qpc_dictionary_create();
            q::qpc_dictionary_set_int64(criteria, q::QPC_ACTIVITY_INTERVAL, kVLDPeerFetchInterval);
            q::qpc_dictionary_set_int64(criteria, q::QPC_ACTIVITY_GRACE_PERIOD, 0);
            q::qpc_dictionary_set_bool(criteria, q::QPC_ACTIVITY_REPEATING, true);
            q::qpc_dictionary_set_string(criteria, q::QPC_ACTIVITY_PRIORITY, q::QPC_ACTIVITY_PRIORITY_UTILITY);
            q::qpc_dictionary_set_bool(criteria, q::QPC_ACTIVITY_ALLOW_BATTERY, true);
            q::qpc_activity_set_criteria(activity, criteria);
            if (!current) {
                // The first registration: fetch once now rather than a day from now.
                std::weak_ptr<VLDDaemon> weak = weak_from_this();
                // The queue serves two ends here: the fetch waits until the launch is finished,
                // and the flag is touched on the same queue that reads it later.
                _queue->async([weak] {
                    auto self = weak.lock();
                    if (!self) return;
                    if (af::AFHasUnlockedSinceBoot())
                        VLDCommandCenter::sharedCommandCenter().updateSharedDataFromPeerUseCache(true, nullptr);
                    else
                        self->_needsPeerFetchOnFirstUnlock = true;
                });
            }
        }
        return;
    }
    if (state != q::QPC_ACTIVITY_STATE_RUN) return;
    AFLog(6, AFLogContext::Daemon, "QPC activity run {}", kVLDPeerFetchActivityIdentifier);
    if (auto criteria = q::qpc_activity_copy_criteria(activity)) {
        const int64_t old = q::qpc_dictionary_get_int64(criteria, q::QPC_ACTIVITY_INTERVAL);
        // Floor and ceiling are the same value here, so an interval already at the standard is
        // kept and the criteria are not rewritten. An interval of 0 is raised to the standard.
        const int64_t interval = VLDBackOffInterval(old, kVLDPeerFetchInterval, kVLDPeerFetchInterval);
        if (interval != old) {
            q::qpc_dictionary_set_int64(criteria, q::QPC_ACTIVITY_INTERVAL, interval);
            q::qpc_activity_set_criteria(activity, criteria);
            AFLog(6, AFLogContext::Daemon, "Backing off to new interval {} from {}", interval, old);
        }
    }
    // Tells the system that the work goes on after this handler returns. It has to come before the
    // fetch starts, because the fetch's completion sets the state to done and the two must not be
    // swapped. A failure is logged, and the fetch is made anyway.
    if (!q::qpc_activity_set_state(activity, q::QPC_ACTIVITY_STATE_CONTINUE))
        AFLog(3, AFLogContext::Daemon, "Failed setting activity state to continue");
    // The completion holds the activity so that it can still be marked as done whenever the fetch
    // ends. Without that mark the system would take the run to be still in progress.
    VLDCommandCenter::sharedCommandCenter().updateSharedDataFromPeerUseCache(true, [activity] {
        if (!q::qpc_activity_set_state(activity, q::QPC_ACTIVITY_STATE_DONE))
            AFLog(3, AFLogContext::Daemon, "Failed setting activity state to done");
    });
}

// Uses a raw connection in place of an object listener, as the senders pass plain dictionaries. If
// the service cannot be opened the member stays empty, which the destructor allows for.
void VLDDaemon::_setupSyncListener() {
    _syncListener = q::qpc_connection_create_mach_service(af::kAssistantSyncTriggerServiceName, Queue::global(Priority::Default),
                                                          q::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!_syncListener) {
        AFLog(3, AFLogContext::Daemon, "Could not listen on {}", af::kAssistantSyncTriggerServiceName);
        return;
    }
    std::weak_ptr<VLDDaemon> weak = weak_from_this();
    q::qpc_connection_set_event_handler(_syncListener, [weak](q::qpc_object_t event) {
        if (auto self = weak.lock()) self->_handleSyncListenerEvent(event);
    });
    // No events come before this, so the handler has to be set first. The same order holds for
    // each peer below.
    q::qpc_connection_resume(_syncListener);
}

// On a listener, an event is either an error or a new peer connection, and anything else is logged
// and dropped. An error is only logged, and the listener is not opened again.
void VLDDaemon::_handleSyncListenerEvent(const q::qpc_object_t& event) {
    const auto type = q::qpc_get_type(event);
    if (type == q::QPC_TYPE_ERROR) {
        const char* why = q::qpc_dictionary_get_string(event, q::QPC_ERROR_KEY_DESCRIPTION);
        AFLog(3, AFLogContext::Daemon, "Sync listener error {}", why ? why : "(no description)");
        return;
    }
    if (type != q::QPC_TYPE_CONNECTION) {
        AFLog(3, AFLogContext::Daemon, "Ignoring unexpected event type on sync listener");
        return;
    }
    // The event object is itself the new connection.
    q::qpc_connection_t peer = event;
    if (!af::AFConnectionHasEntitlement(peer, af::kAssistantSyncTriggerEntitlement)) {
        AFLog(3, AFLogContext::Daemon, "no '{}' entitlement for connection {}", af::kAssistantSyncTriggerEntitlement,
              connectionDescription(peer));
        // A refused peer is cancelled outright, as there is no accept result to return on a raw
        // connection.
        q::qpc_connection_cancel(peer);
        return;
    }
    q::qpc_connection_set_target_queue(peer, Queue::global(Priority::Default));
    std::weak_ptr<VLDDaemon> weak = weak_from_this();
    // The handler is stored on the peer, so holding the peer strongly would keep it alive through
    // its own handler.
    std::weak_ptr<q::Object> weakPeer = peer;
    q::qpc_connection_set_event_handler(peer, [weak, weakPeer](q::qpc_object_t e) {
        auto self = weak.lock();
        auto p = weakPeer.lock();
        if (self && p) self->_handleSyncConnectionEvent(p, e);
    });
    q::qpc_connection_resume(peer);
}

// An error here usually means the sender has gone, so it is logged as information and not as a
// failure, and the peer is cancelled. Other events are treated as messages.
void VLDDaemon::_handleSyncConnectionEvent(const q::qpc_connection_t& peer, const q::qpc_object_t& event) {
    if (q::qpc_get_type(event) == q::QPC_TYPE_ERROR) {
        const char* why = q::qpc_dictionary_get_string(event, q::QPC_ERROR_KEY_DESCRIPTION);
        AFLog(6, AFLogContext::Daemon, "Sync peer shutting down due to {}", why ? why : "an error");
        q::qpc_connection_cancel(peer);
        return;
    }
    // A message that cannot be read is logged and has no other effect. The reply below is sent in
    // either case, and only when the sender asked for one.
    auto message = VLDSyncTriggerMessage::from(event);
    if (!message)
        AFLog(3, AFLogContext::Daemon, "{}", message.error().localizedDescription());
    else
        _handleSyncTrigger(*message);
    // The trigger is one-way; a sender that waits for an answer learns that it was taken.
    if (auto reply = q::qpc_dictionary_create_reply(event)) q::qpc_connection_send_message(peer, reply);
}

void VLDDaemon::_handleSyncTrigger(const VLDSyncTriggerMessage& message) {
    switch (message.kind) {
        case VLDSyncTriggerMessage::Kind::SyncNow:
            AFLog(6, AFLogContext::Daemon, "Received sync_now QPC message");
            // The sync is not started here. It becomes a background job, so it waits for the
            // network and goes through the enabled check when the job runs.
            scheduleSyncJobWithReason(message.syncReason);
            break;
        case VLDSyncTriggerMessage::Kind::Defrost: {
            AFLog(6, AFLogContext::Daemon, "Received defrost QPC message");
            VLDCommandCenter::sharedCommandCenter().defrost();
            const uint64_t launched = processLaunchMachTime();
            // The subtraction is unsigned and would wrap to a huge number if the launch came
            // first, hence the comparison. If each tick is one nanosecond, a message sent at
            // 1000000000 and a launch at 3500000000 give 2.5 seconds.
            if (message.machTime && launched > *message.machTime) {
                const auto tb = kestros::time::timebase();
                const double seconds = double(kestros::time::ticksToNanoseconds(launched - *message.machTime, tb)) / 1e9;
                VLDCommandCenter::sharedCommandCenter().recordDefrostQPCMessageToProcessLaunchDuration(seconds);
                AFLog(6, AFLogContext::Daemon, "Process launched {:f}s after sending defrost QPC message.", seconds);
            } else {
                // Also reached when the message carries no time. No duration is recorded in either
                // case.
                AFLog(6, AFLogContext::Daemon, "Process launched before sending defrost QPC message.");
            }
            break;
        }
    }
}

void VLDDaemon::_setupPairedSync() {}
