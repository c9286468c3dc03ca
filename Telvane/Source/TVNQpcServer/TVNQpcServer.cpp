/*
 * Accepts client connections on a mach service, keeps a record per connection and passes each
 * named request to the handler registered for it. The client records, handler tables and assertion
 * table belong to the server queue; handlers run on a separate serial callback queue and must
 * queue record work back. A request is looked up and its entitlement checked on the server queue,
 * then travels with copies of all it needs to the callback queue, where it is run or refused and,
 * if the sender waits, answered. create() comes first and publishes the server for the static
 * functions; start() then installs the handlers and opens the listener.
 */
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

#include <unistd.h>

#include <exception>
#include <mutex>
#include <sstream>

#include "QRM/Source/Common/QRMAssert.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/Events/TelvaneEvents.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/TVNQpcServer/AppStateMonitor.h"
#include "Telvane/Source/TVNQpcServer/JetsamQpcAssertion.h"
#include "Telvane/Source/TVNQpcServer/QpcLogMask.h"
#include "Telvane/Source/TVNQpcServer/QpcServerWatchdog.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcAssertion.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServerEntitlementChecker.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServerEntitlementsTracker.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"

using namespace kestros::qpc;
namespace level = fku::level;

namespace {

constexpr const char* kServiceName = "com.quillon.telvane.qpc";
// Applied with substr, so it counts bytes: a name of 300 bytes keeps its first 256.
constexpr size_t kMaxClientNameLength = 256;

// Holds the current server for the static functions. The mutex covers this slot only; the server's
// own state is kept consistent by its queue.
struct ServerSlot {
    std::mutex mutex;
    std::shared_ptr<TVNQpcServer> server;
    // Stays true once set, so a later create() that replaces the server does not register the test
    // reset a second time.
    bool resetRegistered = false;
};

ServerSlot& slot() {
    static ServerSlot s;
    return s;
}

// A function-local static is built on first use. That matters because registerHandlerSetup is
// called while globals are being initialised, and the order of that across source files is not
// fixed.
std::vector<TVNQpcServer::SetupFunction>& setupFunctions() {
    static std::vector<TVNQpcServer::SetupFunction> list;
    return list;
}

std::mutex& setupMutex() {
    static std::mutex m;
    return m;
}

std::string pointerText(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

// The pid version of the audit token: with the pid it names one process.
uint32_t pidVersionOf(const qpc_connection_t& connection) {
    AuditToken token{};
    qpc_connection_get_audit_token(connection, &token);
    return token[7];
}

}  // namespace

TVNQpcServer::ProcInfo::~ProcInfo() = default;

// ---- life ---------------------------------------------------------------------------------------

TVNQpcServer::TVNQpcServer(bool launchOnDemand)
    : fku::SharedLoggable<TVNQpcServer>("TVNQpcServer", makeStaticLogger(kQRMLogModuleQpc)),
      eventLogger_("TVNQpcServerEventLogger", "qpc.event", getLogServer()),
      callbackQueue_(kestros::dispatch::Queue::createSerial("TVNQpcServer::callback")),
      requestLogger_("TVNQpcServerRequestLogger", "qpc.client", getLogServer()),
      listener_(qpc_connection_create_mach_service(kServiceName, getQueue(), QPC_CONNECTION_MACH_SERVICE_LISTENER)),
      launchOnDemand_(launchOnDemand),
      verboseLogging_(IsInternalOrCarrierBuild()) {
    // With no service connection a QPC null object stands in. The type checks in
    // startListener_sync, copyListenerEndpoint and closeAllConnections_sync then skip the
    // listener, and start() leaves the watchdog off.
    if (!listener_) listener_ = qpc_null_create();
}

// The monitor exists only once start() has run on the queue, hence the check; shutdown() may
// already have stopped it.
TVNQpcServer::~TVNQpcServer() {
    if (appStateMonitor_) appStateMonitor_->stop();
}

// Publishes the new server in the slot, replacing any earlier one, and queues init_sync. Since
// start() also goes through the queue, a start() called on the returned server finds the tracker
// already made.
std::shared_ptr<TVNQpcServer> TVNQpcServer::create(bool launchOnDemand) {
    std::shared_ptr<TVNQpcServer> server = fku::adopt_shared_ptr(new TVNQpcServer(launchOnDemand));
    std::shared_ptr<TVNQpcServer> previous;
    {
        ServerSlot& s = slot();
        std::lock_guard lock(s.mutex);
        previous = std::move(s.server);
        s.server = server;
        if (!s.resetRegistered) {
            s.resetRegistered = true;
            kestros::registerSingletonReset([] { resetInstanceForTests(); });
        }
    }
    // The old server is let go only after the lock is released. If this was its last reference its
    // teardown starts here, and code reached from there could call instance(), which takes the
    // same mutex.
    previous.reset();
    // The block holds the server weakly, so a server dropped before its queue gets here is simply
    // not initialised.
    server->execute_async([weak = server->getWeakSelf()] {
        if (auto self = weak.lock()) self->init_sync();
    });
    ServiceManager::instance()->addService(
        std::make_unique<ServiceManager::ShutdownService<TVNQpcServer>>(server, "TVNQpcServer"));
    return server;
}

// Until this has run tracker_ is null, which is why its users test it first.
void TVNQpcServer::init_sync() {
    tracker_ = TVNQpcServerEntitlementsTracker::create(getQueue());
}

// Returns null before create() and after a test reset. The copy is made under the lock and keeps
// the server alive for the caller even if the slot is replaced a moment later.
std::shared_ptr<TVNQpcServer> TVNQpcServer::instance() {
    ServerSlot& s = slot();
    std::lock_guard lock(s.mutex);
    return s.server;
}

std::shared_ptr<TVNQpcServer> TVNQpcServer::currentInstance() { return instance(); }

// The inner scope ends the lock before previous goes out of scope, so the server is released
// outside the mutex.
void TVNQpcServer::resetInstanceForTests() {
    std::shared_ptr<TVNQpcServer> previous;
    {
        ServerSlot& s = slot();
        std::lock_guard lock(s.mutex);
        previous = std::move(s.server);
    }
}

// Runs its body once; later calls see started_ and return. The order matters: handlers and monitor
// must be in place before the listener is resumed, or an early client would find no handler for
// its request and a new process would miss classifyNewClient.
void TVNQpcServer::start() {
    execute_weak([](const std::shared_ptr<TVNQpcServer>& self) {
        if (self->started_) return;
        self->started_ = true;
        self->installHandlers_sync();
        self->appStateMonitor_ = AppStateMonitor::create(self->getWeakSelf());
        self->appStateMonitor_->start();
        self->addAssertion(JetsamQpcAssertion::create(self->launchOnDemand_));
        self->startListener_sync();
        qpc_object_t endpoint = self->copyListenerEndpoint();
        if (endpoint) {
            try {
                QpcServerWatchdog::start(endpoint, self->callbackQueue_);
            } catch (const std::exception& e) {
                // One watchdog per process; a second start must not take the server queue down.
                self->getLogger().log(level::kError, "Watchdog not started: {}", e.what());
            }
        } else {
            self->getLogger().log(level::kWarning, "No service listener; the watchdog stays off");
        }
        // Connected with the server queue, so the dump can read the client records and handler
        // tables without a lock.
        event::global::dumpState.connectMember(self, self->getQueue(), &TVNQpcServer::handleDumpState);
    });
}

// Copies the list under the mutex and runs the copy without it, so a setup function that itself
// calls registerHandlerSetup does not deadlock. Such a late entry is not part of this run.
void TVNQpcServer::installHandlers_sync() {
    std::vector<SetupFunction> setups;
    {
        std::lock_guard lock(setupMutex());
        setups = setupFunctions();
    }
    getLogger().log(level::kInfo, "Setting up FNK server handlers: {} to run", setups.size());
    for (const auto& setup : setups) {
        if (setup) setup(*this);
    }
    getLogger().log(level::kInfo, "FNK server handlers installed: {} handlers, {} reply-handlers", handlers_.size(),
                    replyHandlers_.size());
}

// Event handler and target queue are set before the resume, so that the first event already has a
// receiver and arrives on the server queue. The handler holds the server weakly, because the
// server owns the listener and a strong pointer would keep both alive for good.
void TVNQpcServer::startListener_sync() {
    if (qpc_get_type(listener_) != QPC_TYPE_CONNECTION) return;
    qpc_connection_set_event_handler(listener_, [weak = getWeakSelf()](qpc_object_t event) {
        if (auto self = weak.lock()) self->handleListenerEvent(event);
    });
    qpc_connection_set_target_queue(listener_, getQueue());
    qpc_connection_resume(listener_);
}

// Gives null when there is no real listener. The watchdog connects through this endpoint to the
// daemon's own service, so its pings arrive in handleMessage like any client's message.
qpc_object_t TVNQpcServer::copyListenerEndpoint() const {
    if (qpc_get_type(listener_) != QPC_TYPE_CONNECTION) return nullptr;
    return qpc_endpoint_create(listener_);
}

// ---- registry -----------------------------------------------------------------------------------

int TVNQpcServer::registerHandlerSetup(int token, SetupFunction setup) {
    std::lock_guard lock(setupMutex());
    setupFunctions().push_back(std::move(setup));
    // Handed back unchanged, so that the call can initialise a static int and thereby run before
    // start().
    return token;
}

// For setup functions, which installHandlers_sync runs on the server queue; registerHandler_sync
// asserts that queue. A null name is registered as the empty string.
int TVNQpcServer::registerHandler(int token, TVNQpcServer& server, const char* name, Handler handler,
                                  int32_t entitlement) {
    server.registerHandler_sync(name ? name : "", std::move(handler), entitlement);
    return token;
}

int TVNQpcServer::registerHandler(int token, TVNQpcServer& server, const char* name, ReplyHandler handler,
                                  int32_t entitlement) {
    server.registerHandler_sync(name ? name : "", std::move(handler), entitlement);
    return token;
}

// Plain and reply handlers share one set of names: a name found in either table counts as a
// duplicate. Should the assertion failure return, emplace keeps an entry that this table already
// has, so the first registration wins.
void TVNQpcServer::registerHandler_sync(const std::string& name, Handler handler, int32_t entitlement) {
    assertOnQueue();
    if (handlers_.count(name) || replyHandlers_.count(name)) {
        kestros::log::syslog(kestros::log::kErr, "Duplicate registry of FNKServer handler '%s'", name.c_str());
        qrmAssertionFailure("false && \"Duplicate registry of FNKServer handler\"", "Telvane/Source/TVNQpcServer",
                            392);
    }
    handlers_.emplace(name, HandlerEntry{std::move(handler), entitlement});
}

// The same rule as for plain handlers. Because of it a name is normally in one table only, and the
// order in which handleMessage searches them does not matter.
void TVNQpcServer::registerHandler_sync(const std::string& name, ReplyHandler handler, int32_t entitlement) {
    assertOnQueue();
    if (handlers_.count(name) || replyHandlers_.count(name)) {
        kestros::log::syslog(kestros::log::kErr, "Duplicate registry of FNKServer handler '%s'", name.c_str());
        qrmAssertionFailure("false && \"Duplicate registry of FNKServer handler\"", "Telvane/Source/TVNQpcServer",
                            404);
    }
    replyHandlers_.emplace(name, ReplyHandlerEntry{std::move(handler), entitlement});
}

// The handler is stored inside the server, so it captures the server weakly; a strong pointer
// would make the server own itself and never be destroyed.
void TVNQpcServer::registerServerRequestHandlers(TVNQpcServer& server) {
    registerHandler(0, server, "kWhois", Handler([weak = server.getWeakSelf()](const qpc_object_t& message) {
                        // Runs on the callback queue; the records live on the server queue.
                        if (auto self = weak.lock()) {
                            self->execute_async([self, message] { self->handleWhois(message); });
                        }
                    }),
                    kQpcEntitlementNone);
}

namespace {
// These initialisers put the setup functions on the list while globals are being set up. The ints
// themselves are not read; only the calls count.
[[maybe_unused]] const int s_serverToken = TVNQpcServer::registerHandlerSetup(0, &TVNQpcServer::registerServerRequestHandlers);
[[maybe_unused]] const int s_notificationToken =
    TVNQpcServer::registerHandlerSetup(0, &TVNQpcServer::registerNotificationRequestHandlers);
}  // namespace

// ---- connections --------------------------------------------------------------------------------

void TVNQpcServer::handleListenerEvent(const qpc_object_t& event) {
    // A new client shows up as an event that is itself a connection. Other events are logged and
    // change nothing, so the client records stay as they are.
    if (qpc_get_type(event) == QPC_TYPE_CONNECTION) {
        handleNewConnection(event);
        return;
    }
    getLogger().log(level::kWarning, "TVNQpcServer got error: {}", qpc_copy_description(event));
}

// Creates the record of a connection and ties it to its process. Connections of one process share
// one ProcInfo, matched by pid and pid version: a second connection from pid 500, version 7,
// reuses the first one's entitlements, while a later process that gets pid 500 with version 8
// receives its own.
void TVNQpcServer::handleNewConnection(const qpc_connection_t& connection) {
    const int32_t pid = qpc_connection_get_pid(connection);
    const uint32_t pidVersion = pidVersionOf(connection);
    getLogger().log(level::kInfo, "New FNKServerConnection from pid {} (conn={}).", pid,
                    pointerText(connection.get()));
    // Inserts an empty record. The search below meets that record too, but passes over it because
    // its proc is still null.
    ClientInfo& info = clients_[connection];
    if (!info.proc) {
        for (auto& [other, record] : clients_) {
            if (record.proc && record.proc->pid == pid && record.proc->pidVersion == pidVersion) {
                info.proc = record.proc;
                break;
            }
        }
    }
    // Reached with no proc only for the first live connection of a process, so entitlements are
    // read and the client classified once per ProcInfo.
    if (!info.proc) {
        auto proc = std::make_shared<ProcInfo>();
        proc->pid = pid;
        proc->pidVersion = pidVersion;
        proc->entitlements = makeEntitlementChecker(connection);
        getLogger().log(level::kInfo, " -- connection has entitlements: {}",
                        proc->entitlements ? proc->entitlements->describe() : std::string("supported=[]"));
        info.proc = proc;
        if (appStateMonitor_) appStateMonitor_->classifyNewClient(proc);
    }
    // Shown in logs and by getClientName until the client's kWhois request has been handled.
    info.name = "(pending)";
    // The handler belongs to the connection, so a strong pointer to the connection inside it would
    // be a cycle and the connection would never be freed.
    std::weak_ptr<Object> weakConnection = connection;
    qpc_connection_set_event_handler(connection, [weak = getWeakSelf(), weakConnection](qpc_object_t event) {
        auto self = weak.lock();
        auto c = weakConnection.lock();
        if (self && c) self->handleConnectionEvent(c, event);
    });
    // As with the listener, nothing is resumed before its handler and queue are set; from here on
    // requests can arrive.
    qpc_connection_set_target_queue(connection, getQueue());
    qpc_connection_resume(connection);
}

// A dictionary is a message; every other event is taken as the end of the connection and leads to
// handleConnectionClosed.
void TVNQpcServer::handleConnectionEvent(const qpc_connection_t& connection, const qpc_object_t& event) {
    if (qpc_get_type(event) == QPC_TYPE_DICTIONARY) {
        handleMessage(event);
        return;
    }
    // The client's requests still queued on the callback queue queue their record work back
    // here (its name, registrations, assertions); the record goes only after that work, so a
    // client that names itself and leaves at once is still named.
    callbackQueue_->async([weak = getWeakSelf(), connection] {
        if (auto self = weak.lock())
            self->execute_weak([connection](const std::shared_ptr<TVNQpcServer>& server) {
                server->handleConnectionClosed(connection);
            });
    });
}

// Ends a client: queues its invalidation callbacks, drops the record and releases its assertions.
// The last step stands outside the check, so holdings are released even if the record is already
// gone.
void TVNQpcServer::handleConnectionClosed(const qpc_connection_t& connection) {
    auto it = clients_.find(connection);
    if (it != clients_.end()) {
        for (const auto& callback : it->second.invalidationCallbacks) {
            // The block captures the connection, so the object is still valid for the callback
            // after the record has been erased.
            callbackQueue_->async([callback, connection] { callback(connection); });
        }
        std::shared_ptr<ProcInfo> proc = it->second.proc;
        const int32_t pid = proc ? proc->pid : qpc_connection_get_pid(connection);
        getLogger().log(level::kInfo, "FNKServerConnection from pid {} has closed (conn={})", pid,
                        pointerText(connection.get()));
        // Records of one process share the same ProcInfo pointer. If pid 500 has connections A and
        // B, closing A finds B and leaves the tracker alone; closing B finds no other and flushes
        // what is pending for 500.
        bool lastOfProcess = true;
        for (const auto& [other, record] : clients_) {
            if (other != connection && record.proc == proc) {
                lastOfProcess = false;
                break;
            }
        }
        if (lastOfProcess && tracker_) tracker_->flushPending(pid);
        clients_.erase(it);
    }
    removeConnectionFromAssertions_sync(connection);
}

// Hands out the live records, so f may change their fields. It must not add or remove clients, as
// that would alter the map during the loop.
void TVNQpcServer::forEachClient_sync(const std::function<void(const qpc_connection_t&, ClientInfo&)>& f) {
    assertOnQueue();
    for (auto& [connection, info] : clients_) f(connection, info);
}

// Does nothing without a current server or with an empty block. The queued block holds the server
// strongly, so it lives until the block has run.
void TVNQpcServer::execute(std::function<void()> block) {
    auto server = instance();
    if (!server || !block) return;
    server->execute_async([server, block = std::move(block)] { block(); });
}

// A connection that is no longer tracked has its callback run at once on the global queue instead
// of being stored, since no later close would trigger it; the same happens when there is no
// server. A stored callback runs on the callback queue, so callers must cope with either.
void TVNQpcServer::addInvalidationCallback(const qpc_connection_t& connection,
                                           std::function<void(const qpc_connection_t&)> block) {
    if (!block) return;
    auto server = instance();
    if (!server) {
        makeStaticLogger(kQRMLogModuleQpc)
            .log(level::kWarning, "TVNQpcServer::addInvalidationCallback failed, TVNQpcServer isnt running!");
        kestros::dispatch::Queue::global()->async([block, connection] { block(connection); });
        return;
    }
    server->execute_async([server, connection, block = std::move(block)] {
        // Looked up on the server queue, where handleConnectionClosed also runs: the callback is
        // either stored before the close and then called, or finds the record gone.
        auto it = server->clients_.find(connection);
        if (it == server->clients_.end()) {
            server->getLogger().log(level::kInfo,
                                    "TVNQpcServer::addInvalidationCallback no longer tracks client; calling back "
                                    "immediately");
            kestros::dispatch::Queue::global()->async([block, connection] { block(connection); });
            return;
        }
        it->second.invalidationCallbacks.push_back(block);
    });
}

// Gives a printable text in each case: the recorded name, or a placeholder for a non-connection, a
// missing server or an untracked connection. It waits for the server queue, so the lambda may
// capture by reference.
std::string TVNQpcServer::getClientName(const qpc_object_t& connection) {
    if (qpc_get_type(connection) != QPC_TYPE_CONNECTION) return "(nullptr)";
    auto server = instance();
    if (!server) return "(unknown)";
    return server->execute_sync([&]() -> std::string {
        auto it = server->clients_.find(connection);
        if (it != server->clients_.end()) return it->second.name;
        return "(dead conn, pid=" + std::to_string(qpc_connection_get_pid(connection)) + "[" +
               qpc_copy_description(connection) + "])";
    });
}

std::string TVNQpcServer::getClientNameForMessage(const qpc_object_t& message) {
    return getClientName(qpc_dictionary_get_remote_connection(message));
}

void TVNQpcServer::closeAllConnections() {
    execute_weak([](const std::shared_ptr<TVNQpcServer>& self) { self->closeAllConnections_sync(); });
}

// Cancels the listener first so that no new client joins while the others are being cancelled.
// Records are not erased here; that is left to the end event of each connection.
void TVNQpcServer::closeAllConnections_sync() {
    getLogger().log(level::kNotice, "Closing all TVNQpcServer connections");
    if (qpc_get_type(listener_) == QPC_TYPE_CONNECTION) qpc_connection_cancel(listener_);
    // Cancel from a copy: a cancel may report the end at once and change the map.
    std::vector<qpc_connection_t> connections;
    for (const auto& [connection, info] : clients_) connections.push_back(connection);
    for (const auto& connection : connections) qpc_connection_cancel(connection);
}

// ---- naming -------------------------------------------------------------------------------------

void TVNQpcServer::handleWhois(const qpc_object_t& message) {
    qpc_connection_t connection = qpc_dictionary_get_remote_connection(message);
    // The request has passed through the callback queue since it arrived, so the record is looked
    // up afresh instead of being carried along.
    auto it = clients_.find(connection);
    if (it == clients_.end()) {
        getLogger().logf(level::kInfo, "FNKServerConnection from pid %d went away before its name came.",
                         connection ? qpc_connection_get_pid(connection) : -1);
        return;
    }
    const char* name = qpc_dictionary_get_string(message, "kName");
    const char* progName = qpc_dictionary_get_string(message, "kProgName");
    // Names are the client's own text and go into every log line: kept short.
    auto clamp = [](const char* text) { return text ? std::string(text).substr(0, kMaxClientNameLength) : "(unknown)"; };
    it->second.name = clamp(name);
    // The program name goes into the shared ProcInfo and so appears for every connection of the
    // process, the latest one sent replacing the earlier; the client name belongs to this
    // connection alone.
    if (it->second.proc) it->second.proc->procName = clamp(progName);
    getLogger().logf(level::kInfo, "FNKServerConnection from pid %d[%s] is named '%s'.",
                     it->second.proc ? it->second.proc->pid : 0,
                     it->second.proc ? it->second.proc->procName.c_str() : "", it->second.name.c_str());
}

// ---- dispatch -----------------------------------------------------------------------------------

std::string TVNQpcServer::makeLogPrefix_sync(const qpc_connection_t& connection) const {
    // Yields "TVNQpcServer(500[mail]:'inbox'/description) " for a known client and
    // "TVNQpcServer(500/description) " for an untracked one. A null connection shows as pid -1.
    const std::string description = connection ? qpc_copy_description(connection) : std::string("(null)");
    auto it = clients_.find(connection);
    if (it != clients_.end() && it->second.proc) {
        return "TVNQpcServer(" + std::to_string(it->second.proc->pid) + "[" + it->second.proc->procName + "]:'" +
               it->second.name + "'/" + description + ") ";
    }
    const int pid = connection ? qpc_connection_get_pid(connection) : -1;
    return "TVNQpcServer(" + std::to_string(pid) + "/" + description + ") ";
}

// Sorts out pings and malformed messages, then settles handler and entitlement while still on the
// server queue. Each request that passes goes to the callback queue with copies, because code
// there must not read the client records or handler tables.
void TVNQpcServer::handleMessage(const qpc_object_t& message) {
    qpc_connection_t connection = qpc_dictionary_get_remote_connection(message);
    auto it = clients_.find(connection);
    // Built up front, as it reads the client record, which may have changed or gone by the time
    // the request is run.
    const std::string prefix = makeLogPrefix_sync(connection);
    qpc_object_t request = qpc_dictionary_get_value(message, "kRequest");
    if (!request) {
        // The ping carries no kRequest key, so it is recognised before the message is dropped as
        // malformed. It counts only if it comes from this very process; another process sending it
        // gets the ordinary error log.
        if (qpc_dictionary_get_value(message, "kWatchdogPing") && connection &&
            qpc_connection_get_pid(connection) == ::getpid()) {
            QpcServerWatchdog::checkInServer();
            return;
        }
        if (getLogger().enabled(level::kError)) {
            getLogger().write(level::kError, prefix + "got no request key; dropping." +
                                                 (verboseLogging_ ? " Got: " + describeForLog(message) : ""));
        }
        return;
    }
    if (qpc_get_type(request) != QPC_TYPE_STRING) {
        if (getLogger().enabled(level::kError)) {
            getLogger().write(level::kError, prefix + "got empty request, dropping." +
                                                 (verboseLogging_ ? " Got: " + describeForLog(message) : ""));
        }
        return;
    }
    if (it == clients_.end() || !it->second.proc) {
        getLogger().write(level::kError, prefix + "client information missing; that shouldnt happen!");
        return;
    }
    const std::string name = qpc_string_get_string_ptr(request);
    const ProcInfo& proc = *it->second.proc;
    auto self = getStrongSelf();
    qpc_object_t reply = qpc_dictionary_create_reply(message);
    // A reply dictionary can be made only if the sender waits for an answer; otherwise the message
    // takes the path below.
    if (qpc_get_type(reply) == QPC_TYPE_DICTIONARY) {
        ReplyHandler handler;
        // An unknown name keeps this value and an empty handler. The request is still queued, so
        // that handleRequestWithReply can tell the waiting client that there is no handler.
        int32_t entitlement = kQpcEntitlementNever;
        if (auto h = replyHandlers_.find(name); h != replyHandlers_.end()) {
            handler = h->second.handler;
            entitlement = h->second.entitlement;
        } else if (auto p = handlers_.find(name); p != handlers_.end()) {
            // A request is carried out whether or not its sender waits; one whose handler gives
            // no reply is answered with an empty dictionary.
            handler = [plain = p->second.handler](const qpc_object_t& m, qpc_object_t&) { plain(m); };
            entitlement = p->second.entitlement;
        }
        // Without an entitlement checker nothing is granted. The result is settled here and passed
        // along as a bool, so the callback queue needs no access to the ProcInfo.
        const bool granted = proc.entitlements && proc.entitlements->hasEntitlement(entitlement);
        if (!granted && tracker_) tracker_->reportFailedApiCall(name, proc.pid, proc.procName);
        callbackQueue_->async([self, prefix, name, message, reply, connection, handler, granted, entitlement] {
            self->handleRequestWithReply(prefix, name, message, reply, connection, handler, granted, entitlement);
        });
        return;
    }
    Handler handler;
    int32_t entitlement = kQpcEntitlementNever;
    // Only plain handlers are searched here. A name registered with a reply handler but sent
    // without waiting for a reply therefore finds none and is dropped with a log line, whereas the
    // opposite case above is served by wrapping the plain handler.
    if (auto h = handlers_.find(name); h != handlers_.end()) {
        handler = h->second.handler;
        entitlement = h->second.entitlement;
    }
    const bool granted = proc.entitlements && proc.entitlements->hasEntitlement(entitlement);
    if (!granted && tracker_) tracker_->reportFailedApiCall(name, proc.pid, proc.procName);
    callbackQueue_->async([self, prefix, name, message, handler, granted, entitlement] {
        self->handleRequest(prefix, name, message, handler, granted, entitlement);
    });
}

// Runs on the callback queue with everything passed in. The missing handler is tested before the
// entitlement, so an unknown name is logged as having no handler and not as an entitlement
// failure.
void TVNQpcServer::handleRequest(const std::string& prefix, const std::string& name, const qpc_object_t& message,
                                 const Handler& handler, bool granted, int32_t entitlement) {
    const fku::StaticLogger& log = requestLogger_;
    if (!handler) {
        if (log.enabled(level::kInfo)) {
            log.write(level::kInfo, prefix + "has no handler for '" + name + "'; dropping." +
                                        (verboseLogging_ ? " Full request: " + describeForLog(message) : ""));
        }
        return;
    }
    // The level is tested before the text is put together, so describeForLog is not run for a line
    // that would not be written.
    if (log.enabled(level::kInfo)) {
        log.write(level::kInfo, prefix + "request: " + name + "." +
                                    (verboseLogging_ ? " Full request: " + describeForLog(message) : ""));
    }
    if (granted) {
        handler(message);
    } else {
        log.write(level::kError, prefix + "QPC Entitlement Failed: '" + getQpcEntitlementName(entitlement) +
                                     "' entitlement required for " + name + "; dropping.");
    }
}

// Answers in every case but one: a missing handler gives an "error" text, a refused request gives
// kPosixError, and a granted one gives what its handler filled in. Only a handler that clears the
// reply suppresses the answer.
void TVNQpcServer::handleRequestWithReply(const std::string& prefix, const std::string& name,
                                          const qpc_object_t& message, qpc_object_t reply,
                                          const qpc_connection_t& connection, const ReplyHandler& handler,
                                          bool granted, int32_t entitlement) {
    const fku::StaticLogger& log = requestLogger_;
    if (!handler) {
        if (log.enabled(level::kInfo)) {
            log.write(level::kInfo, prefix + "has no reply-handler for '" + name + "'; dropping." +
                                        (verboseLogging_ ? " Got: " + describeForLog(message) : ""));
        }
        qpc_dictionary_set_string(reply, "error", "no reply handler");
        qpc_connection_send_message(connection, reply);
        return;
    }
    if (log.enabled(level::kInfo)) {
        log.write(level::kInfo, prefix + "request: " + name + ", expects reply." +
                                    (verboseLogging_ ? " Full request: " + describeForLog(message) : ""));
    }
    if (granted) {
        handler(message, reply);
    } else {
        log.write(level::kError, prefix + "QPC Entitlement Failed: '" + getQpcEntitlementName(entitlement) +
                                     "' entitlement required for " + name + "; dropping.");
        // Although the log line says dropping, a refused client still gets its reply, with 13
        // under this key, and is not left waiting.
        qpc_dictionary_set_int64(reply, "kPosixError", 13);
    }
    // The handler receives the reply by reference and may reset it or put something else in its
    // place; then nothing is sent from here.
    if (qpc_get_type(reply) == QPC_TYPE_DICTIONARY) {
        if (log.enabled(level::kInfo)) {
            log.write(level::kInfo, prefix + "reply to request '" + name + "'." +
                                        (verboseLogging_ ? " Full reply: " + describeForLog(reply) : ""));
        }
        qpc_connection_send_message(connection, reply);
    } else {
        log.write(level::kInfo, prefix + "reply to request '" + name + "' was removed.");
    }
}

// ---- assertions ---------------------------------------------------------------------------------

void TVNQpcServer::addAssertion(const std::shared_ptr<TVNQpcAssertionBase>& assertion) {
    if (!assertion) return;
    execute_weak([assertion](const std::shared_ptr<TVNQpcServer>& self) {
        // A second assertion with the same name takes the place of the first in the table; holders
        // of the first are not carried over.
        self->assertions_[assertion->getAssertionName()] = assertion;
    });
}

void TVNQpcServer::addClientAssertion(const std::string& name, const qpc_connection_t& connection,
                                      const std::string& holderName) {
    execute_weak([name, connection, holderName](const std::shared_ptr<TVNQpcServer>& self) {
        auto it = self->assertions_.find(name);
        if (it == self->assertions_.end()) {
            self->getLogger().logf(level::kInfo,
                                   "TVNQpcServer has no assertion named '%s'; dropping addition for client %p/%s",
                                   name.c_str(), static_cast<const void*>(connection.get()), holderName.c_str());
            return;
        }
        // A connection whose record is gone has already had its assertions released, so a holding
        // added now would not be dropped by that close. It is replaced by a null object, which
        // add() refuses while still running its check for an empty holder list.
        const bool tracked = self->clients_.count(connection) != 0;
        it->second->add(tracked ? connection : qpc_null_create(), holderName);
    });
}

// Drops one holding per call, so a client that added twice must remove twice. Unknown assertion
// names are ignored.
void TVNQpcServer::removeClientAssertion(const std::string& name, const qpc_connection_t& connection) {
    execute_weak([name, connection](const std::shared_ptr<TVNQpcServer>& self) {
        auto it = self->assertions_.find(name);
        if (it != self->assertions_.end()) it->second->remove(connection);
    });
}

std::vector<std::string> TVNQpcServer::getAssertionHolderNames(const std::string& name) {
    // Only the pointer is fetched on the server queue; the names are then read on the assertion's
    // own queue. The server queue is thus not held up while the caller waits for the second step.
    std::shared_ptr<TVNQpcAssertionBase> assertion = execute_sync([&]() -> std::shared_ptr<TVNQpcAssertionBase> {
        auto it = assertions_.find(name);
        return it == assertions_.end() ? nullptr : it->second;
    });
    return assertion ? assertion->getHolderNames() : std::vector<std::string>{};
}

void TVNQpcServer::removeConnectionFromAssertions_sync(const qpc_connection_t& connection) {
    // Every holding of the connection goes, not only its first one per kind: a client that
    // took an assertion twice and then died must not keep it held for ever.
    for (const auto& [name, assertion] : assertions_) assertion->removeAll(connection);
}

// ---- dump and shutdown --------------------------------------------------------------------------

void TVNQpcServer::handleDumpState() {
    const fku::StaticLogger& log = getLogger();
    log.log(level::kInfo, "Handler count={}; reply handler count={}", handlers_.size(), replyHandlers_.size());
    log.log(level::kInfo, "Connected client count={}", clients_.size());
    for (const auto& [connection, info] : clients_) {
        std::string events;
        // Joins the events with commas and none at the ends: 3 and 7 become "3,7", and an empty
        // list leaves the brackets empty.
        for (size_t i = 0; i < info.events.size(); ++i) {
            if (i) events += ",";
            events += std::to_string(info.events[i]);
        }
        const ProcInfo* proc = info.proc.get();
        log.log(level::kInfo, " -- client '{}' pid={} procname={} events=[{}] {}", info.name, proc ? proc->pid : 0,
                proc ? proc->procName : std::string(), events,
                proc && proc->entitlements ? proc->entitlements->describe() : std::string());
    }
}

// Works in two stages: stop the watchdog and drain the requests already queued, then close the
// connections. Each stage passes its token into its last queued block, so the token is held until
// that block has run.
void TVNQpcServer::shutdown(ShutdownStage, const ServiceManager::GroupTokens& tokens) {
    auto self = getStrongSelf();
    if (!self) return;
    ServiceManager::Token notify = tokens.notify;
    execute_async([self, notify] {
        // Queued because the watchdog is started and stopped on the server queue only. It comes
        // before the drain, so no further probes are sent while the service is closing down.
        QpcServerWatchdog::stop();
        // The callback queue is serial: this marker runs after every request queued before it.
        self->callbackQueue_->async([self, notify] {
            self->getLogger().log(level::kNotice, "Flush of all incoming requests complete. (could be more, but oh well)");
        });
    });
    ServiceManager::notifyWhenDone(tokens, getQueue(), [self, perform = tokens.perform] {
        // The monitor is stopped before the connections are cancelled. The closing log line is
        // queued separately, behind work already waiting on the server queue, and carries the
        // perform token with it.
        if (self->appStateMonitor_) self->appStateMonitor_->stop();
        self->closeAllConnections_sync();
        self->execute_async([self, perform] {
            self->getLogger().log(level::kNotice, "TVNQpcServer shut down all QPC services");
        });
    });
}
