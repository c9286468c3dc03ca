#include "Telvane/Source/TVNRestServer/TVNRestServer.h"

#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <utility>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/TVNQpcServer/QpcEntitlement.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServerEntitlementChecker.h"
#include "Telvane/Source/TVNRestServer/PlistResource.h"
#include "kestros/base/Singleton.h"
#include "kestros/qpc/Object.h"

namespace q = kestros::qpc;
using q::qpc_connection_t;
using q::qpc_object_t;

namespace {

constexpr fku::LogLevel kTrace = 10;
constexpr fku::LogLevel kNotice = 50;
constexpr fku::LogLevel kWarning = 70;
constexpr fku::LogLevel kError = 80;

bool isConnection(const qpc_object_t& o) { return q::qpc_get_type(o) == q::QPC_TYPE_CONNECTION; }

std::string connectionText(const qpc_connection_t& c) { return isConnection(c) ? q::qpc_copy_description(c) : "<unknown>"; }

// QPC null when the platform refuses to make one.
qpc_connection_t makeAnonymousListener(const kestros::dispatch::QueuePtr& queue) {
    qpc_connection_t listener = q::qpc_connection_create(nullptr, queue);
    return listener ? listener : q::qpc_null_create();
}

struct InstanceSlot {
    std::mutex mutex;
    std::shared_ptr<TVNRestServer> server;
};

InstanceSlot& slot() {
    static InstanceSlot* s = new InstanceSlot;  // never destroyed: the exit handler empties it
    return *s;
}

void releaseInstanceAtExit() {
    std::shared_ptr<TVNRestServer> old;
    std::lock_guard l(slot().mutex);
    old = std::move(slot().server);
}

// Internal messages: the reply is kept as the result; notifications to observers still go out,
// GETs to modules are not sent. Forwarding is bounded only by depth, so a loop cannot exhaust the
// stack.
class InternalRestContext : public fku::DictRestResourceContext {
public:
    static constexpr int kMaxForwardDepth = 64;

    InternalRestContext(qpc_object_t message, fku::RestResourcePtr root, const fku::StaticLogger& logger)
        : DictRestResourceContext(std::move(message)), root_(std::move(root)), logger_(logger) {}

    const qpc_object_t& result() const { return result_; }

    fku::RestConnectionRecordPtr getAuthorConnectionInfo() override { return nullptr; }
    bool reply(const qpc_object_t& value) override {
        FKU_LOG(logger_, kTrace) << "Setting reply value: " << describeRestValueForLog(value);
        result_ = value ? value : q::qpc_null_create();
        return true;
    }
    qpc_object_t autoReplyValue() override { return q::qpc_null_create(); }
    bool sendNotify(const fku::RestConnectionRecordPtr& record, const std::string& author, const std::string& path,
                    const qpc_object_t& value) override {
        if (!record || !isConnection(record->connection)) return false;
        q::qpc_connection_send_message(record->connection, fku::rest::createNotify(author, path, value));
        return true;
    }
    bool sendGet(const fku::RestConnectionRecordPtr&, const std::string&, const std::string&, const qpc_object_t&,
                 const fku::RestValueHolderPtr&) override {
        return true;
    }
    bool forward(const std::string& path) override {
        if (!root_ || depth_ >= kMaxForwardDepth) return false;
        ++depth_;
        const bool handled = root_->handleMessage(*this, path);
        --depth_;
        return handled;
    }

private:
    fku::RestResourcePtr root_;
    const fku::StaticLogger& logger_;
    qpc_object_t result_ = q::qpc_null_create();
    int depth_ = 0;
};

}  // namespace

// Messages that came on a connection: replies, notifications and GETs go out on QPC and are
// logged on the server's logger.
class RestResourceContextDelegater : public fku::DictRestResourceContext {
public:
    RestResourceContextDelegater(qpc_object_t message, TVNRestServer& server)
        : DictRestResourceContext(std::move(message)), server_(server) {}

    fku::RestConnectionRecordPtr getAuthorConnectionInfo() override {
        return server_.connections_ ? server_.connections_->lookupConnection(getRawAuthorConnection()) : nullptr;
    }

    bool reply(const qpc_object_t& value) override {
        const fku::StaticLogger& log = server_.getLogger();
        qpc_object_t reply = fku::rest::createReplyWithValue(message_, value);
        qpc_connection_t remote = q::qpc_dictionary_get_remote_connection(message_);
        if (q::qpc_get_type(reply) == q::QPC_TYPE_DICTIONARY && isConnection(remote)) {
            q::qpc_connection_send_message(remote, reply);
            FKU_LOG(log, kTrace) << "[conn " << connectionText(remote)
                                 << "] Sending reply: " << describeRestMessageForLog(reply);
            return true;
        }
        FKU_LOG(log, kTrace) << "[conn <unknown>] Attempt to send reply FAILED: " << describeRestMessageForLog(reply);
        return false;
    }

    qpc_object_t autoReplyValue() override { return fku::rest::createAutoReplyValue(message_); }

    bool sendNotify(const fku::RestConnectionRecordPtr& record, const std::string& author, const std::string& path,
                    const qpc_object_t& value) override {
        const fku::StaticLogger& log = server_.getLogger();
        if (!record || !isConnection(record->connection)) {
            FKU_LOG(log, kTrace) << "[conn <unknown>] Sending NOTIFY failed due to missing connection";
            return false;
        }
        qpc_object_t notify = fku::rest::createNotify(author, path, value);
        FKU_LOG(log, kTrace) << "[conn " << connectionText(record->connection) << "] Sending NOTIFY to "
                             << record->name << ": " << describeRestMessageForLog(notify);
        q::qpc_connection_send_message(record->connection, notify);
        return true;
    }

    bool sendGet(const fku::RestConnectionRecordPtr& record, const std::string& author, const std::string& path,
                 const qpc_object_t& value, const fku::RestValueHolderPtr& holder) override {
        const fku::StaticLogger& log = server_.getLogger();
        if (!record || !isConnection(record->connection)) {
            FKU_LOG(log, kTrace) << "[conn <unknown>] Sending GET failed due to missing connection";
            return false;
        }
        qpc_object_t get = fku::rest::createRestMessage(fku::rest::kGet, author, path, value);
        const std::string conn = connectionText(record->connection);
        FKU_LOG(log, kTrace) << "[conn " << conn << "] Sending GET to " << record->name << ": "
                             << describeRestMessageForLog(get);
        std::weak_ptr<TVNRestServer> weak = server_.getWeakSelf();
        q::qpc_connection_send_message_with_reply(
            record->connection, get, server_.getQueue(), [weak, holder, conn](qpc_object_t reply) {
                auto self = weak.lock();
                if (q::qpc_get_type(reply) == q::QPC_TYPE_DICTIONARY) {
                    if (self)
                        FKU_LOG(self->getLogger(), kTrace) << "[conn " << conn << "] reply to GET was received: "
                                                           << describeRestMessageForLog(reply);
                    if (holder) holder->set(fku::rest::getReplyValue(reply));
                } else if (self) {
                    FKU_LOG(self->getLogger(), kTrace) << "[conn " << conn << "] reply to GET was null and dropped? Got "
                                                       << q::qpc_copy_description(reply);
                }
            });
        return true;
    }

    bool forward(const std::string& path) override {
        if (budget_ <= 0 || !server_.root_) return false;
        --budget_;
        return server_.root_->handleMessage(*this, path);
    }

    int remainingForwardBudget() const { return budget_; }

private:
    TVNRestServer& server_;
    int budget_ = TVNRestServer::kForwardBudget;
};

// ---- instance -----------------------------------------------------------------------------------

std::shared_ptr<TVNRestServer> TVNRestServer::instance() {
    std::lock_guard l(slot().mutex);
    if (!slot().server) {
        static std::once_flag registered;
        std::call_once(registered, [] {
            std::atexit(releaseInstanceAtExit);
            kestros::registerSingletonReset([] { TVNRestServer::resetInstanceForTests(); });
        });
        slot().server = create();
    }
    return slot().server;
}

void TVNRestServer::ensureInstance() { (void)instance(); }

std::shared_ptr<TVNRestServer> TVNRestServer::currentInstance() {
    std::lock_guard l(slot().mutex);
    return slot().server;
}

void TVNRestServer::resetInstanceForTests() {
    std::shared_ptr<TVNRestServer> old;
    {
        std::lock_guard l(slot().mutex);
        old = std::move(slot().server);
    }
}

qpc_connection_t TVNRestServer::createLocalConnection() {
    auto server = currentInstance();
    if (!server) return q::qpc_null_create();
    return connectionFromEndpoint(server->copyEndpoint());
}

std::shared_ptr<TVNRestServer> TVNRestServer::create() {
    // The deleter destroys the server on its own queue.
    std::shared_ptr<TVNRestServer> server = fku::adopt_shared_ptr(new TVNRestServer());
    server->execute_async([server] { server->buildTree_sync(); });
    ServiceManager::instance()->addService(std::make_unique<ServiceManager::FullService<TVNRestServer>>(server, kName));
    return server;
}

TVNRestServer::TVNRestServer()
    : SharedLoggable(kName, makeStaticLogger("rest")),
      listener_(makeAnonymousListener(getQueue())),
      moduleLogger_(makeStaticLogger("module")) {}

TVNRestServer::~TVNRestServer() {
    // A listener that never started still has to be let go by the platform.
    if (!started_ && isConnection(listener_)) {
        q::qpc_connection_cancel(listener_);
        q::qpc_connection_set_event_handler(listener_, [](qpc_object_t) {});
        q::qpc_connection_resume(listener_);
    }
    root_.reset();
    connections_.reset();
}

q::qpc_endpoint_t TVNRestServer::copyEndpoint() const {
    if (!isConnection(listener_)) return q::qpc_null_create();
    q::qpc_endpoint_t endpoint = q::qpc_endpoint_create(listener_);
    return endpoint ? endpoint : q::qpc_null_create();
}

qpc_connection_t connectionFromEndpoint(const qpc_object_t& endpoint) {
    if (q::qpc_get_type(endpoint) != q::QPC_TYPE_ENDPOINT) return q::qpc_null_create();
    qpc_connection_t c = q::qpc_connection_create_from_endpoint(endpoint);
    return c ? c : q::qpc_null_create();
}

// ---- tree ---------------------------------------------------------------------------------------

void TVNRestServer::buildTree_sync() {
    assertOnQueue();
    root_ = std::make_shared<fku::TreeRestResource>();
    connections_ = std::make_shared<fku::ConnectionRestResource>();
    struct Entry {
        const char* path;
        std::shared_ptr<fku::RestResource> resource;
    };
    std::vector<Entry> entries = {
        {fku::rest::kConnectionsPath, connections_},
        {"/tvn", std::make_shared<fku::TreeRestResource>()},
        {"/tvn/device_info", std::make_shared<fku::PropertyRestResource>(true)},
        {"/tvn/props", std::make_shared<fku::PropertyRestResource>(true)},
        {"/tvn/events", std::make_shared<fku::PropertyRestResource>(false)},
        {"/tvn/triggers", std::make_shared<fku::PropertyRestResource>(false)},
        {"/tvn/requests", std::make_shared<fku::RequestRestResource>()},
        {kPrefsNoBackupPath, std::make_shared<PlistResource>(kPrefsNoBackupDomain)},
    };
    if (IsInternalOrCarrierBuild()) entries.push_back({kInternalPath, std::make_shared<fku::PropertyRestResource>(true)});
    for (auto& e : entries) {
        if (!root_->installSubResource(e.path, e.resource))
            FKU_LOG(getLogger(), kError) << "Failed to install resource at " << e.path;
    }
}

const std::shared_ptr<fku::TreeRestResource>& TVNRestServer::getRoot_sync() const {
    assertOnQueue();
    return root_;
}

// ---- life ---------------------------------------------------------------------------------------

void TVNRestServer::bootstrap(ServiceManager::Token token) {
    auto self = getStrongSelf();
    if (!self) return;
    // The token is released once start_sync ran.
    execute_async([self, token] { self->start_sync(); });
}

void TVNRestServer::start_sync() {
    assertOnQueue();
    const fku::StaticLogger& log = getLogger();
    if (started_) {
        FKU_LOG(log, kError) << "TVNRestServer::start_sync called twice?";
        return;  // the listener is connected once
    }
    FKU_LOG(log, kNotice) << "Starting QPC listener";
    started_ = true;
    if (!isConnection(listener_)) {
        // Without a listener the bus serves internal queries only; the daemon goes on.
        FKU_LOG(log, kError) << "RestServer::connect cannot be called with a null connection";
        return;
    }
    connector_.setListener(listener_);
    std::weak_ptr<TVNRestServer> weak = getWeakSelf();
    q::qpc_connection_set_event_handler(listener_, [weak](qpc_object_t event) {
        auto self = weak.lock();
        if (!self) return;
        if (isConnection(event)) self->handleNewConnection_sync(event);
        // Errors on the listener itself are of no consequence here.
    });
    q::qpc_connection_set_target_queue(listener_, getQueue());
    q::qpc_connection_resume(listener_);
}

void TVNRestServer::stop_sync() {
    assertOnQueue();
    const fku::StaticLogger& log = getLogger();
    if (!started_) FKU_LOG(log, kError) << "TVNRestServer::stop_sync called without calling start?";
    // Connections stay open until the process ends.
    FKU_LOG(log, kNotice) << "QPC listener halted";
}

bool TVNRestServer::isStarted_sync() const {
    assertOnQueue();
    return started_;
}

void TVNRestServer::shutdown(ShutdownStage stage, const ServiceManager::GroupTokens& tokens) {
    if (stage != kQpcServices) return;
    auto self = getStrongSelf();
    if (!self) return;
    // Every message queued before the marker is handled first.
    execute_async([self, notify = tokens.notify] {
        FKU_LOG(self->getLogger(), kNotice) << "Flush of all incoming requests complete. (could be more, but oh well)";
    });
    ServiceManager::scheduleOnGateWithToken(tokens, getQueue(), [self](ServiceManager::Token perform) {
        self->stop_sync();
        self->execute_async([self, perform] {
            FKU_LOG(self->getLogger(), kNotice) << "TVNRestServer shut down all QPC services";
        });
    });
}

// ---- peers --------------------------------------------------------------------------------------

void TVNRestServer::handleNewConnection_sync(const qpc_connection_t& peer) {
    std::weak_ptr<TVNRestServer> weak = getWeakSelf();
    // The peer's handler must not own the peer.
    std::weak_ptr<q::Object> weakPeer = peer;
    q::qpc_connection_set_event_handler(peer, [weak, weakPeer](qpc_object_t event) {
        auto self = weak.lock();
        auto p = weakPeer.lock();
        if (!self || !p) return;
        self->handlePeerEvent_sync(p, event);
    });
    q::qpc_connection_set_target_queue(peer, getQueue());
    q::qpc_connection_resume(peer);
}

void TVNRestServer::handlePeerEvent_sync(const qpc_connection_t& peer, const qpc_object_t& event) {
    assertOnQueue();
    const q::qpc_type_t type = q::qpc_get_type(event);
    if (type == q::QPC_TYPE_ERROR) {
        FKU_LOG(getLogger(), kTrace) << "[conn " << connectionText(peer) << "] Connection closed.";
        if (root_) root_->connectionClosed(peer);
        return;
    }
    // Anything but a dictionary with a string "r" is no bus message.
    if (!fku::rest::isRestMessage(event)) return;
    handleMessage_sync(peer, event);
}

bool TVNRestServer::mayUseBus_sync(const qpc_connection_t& peer) const {
    // The daemon's own modules connect from inside this process.
    if (q::qpc_connection_get_pid(peer) == ::getpid()) return true;
    // A client outside may have been handed the endpoint by someone else: check its own rights,
    // from the connection's audit token, on every message.
    std::unique_ptr<TVNQpcServerEntitlementChecker> checker = makeEntitlementChecker(peer);
    return checker && checker->hasEntitlement(kQpcEntitlementInternal);
}

void TVNRestServer::handleMessage_sync(const qpc_connection_t& peer, const qpc_object_t& message) {
    const fku::StaticLogger& log = getLogger();
    FKU_LOG(log, kTrace) << "[conn " << connectionText(peer) << "] Got REST message: " << describeRestMessageForLog(message);
    if (!mayUseBus_sync(peer)) {
        FKU_LOG(log, kWarning) << "[conn " << connectionText(peer) << "] Dropped REST message from pid "
                               << q::qpc_connection_get_pid(peer) << ": client lacks the \"internal\" entitlement";
        return;
    }
    if (!root_) return;
    RestResourceContextDelegater context(message, *this);
    root_->handleMessage(context, fku::rest::getRestPath(message));
}

// ---- internal queries ---------------------------------------------------------------------------

qpc_object_t TVNRestServer::handleInternal_sync(const char* operation, const std::string& path,
                                                const qpc_object_t& value) {
    assertOnQueue();
    if (!root_) return q::qpc_null_create();
    InternalRestContext context(
        fku::rest::createRestMessage(operation, fku::rest::kInternalAuthor, path, value ? value : q::qpc_null_create()),
        root_, moduleLogger_);
    root_->handleMessage(context, path);
    return context.result();
}

void TVNRestServer::queryInternalNode(const std::string& path, ValueCallback callback) {
    auto self = getStrongSelf();
    if (!self) return;
    execute_async([self, path, callback = std::move(callback)] {
        FKU_LOG(self->getLogger(), kTrace) << "Querying internal node: " << path;
        qpc_object_t result = self->handleInternal_sync(fku::rest::kGet, path, q::qpc_null_create());
        FKU_LOG(self->getLogger(), kTrace) << "Querying internal node (" << path
                                           << ") and got: " << describeRestValueForLog(result);
        if (callback) callback(result);
    });
}

void TVNRestServer::setInternalNode(const std::string& path, const qpc_object_t& value, ValueCallback callback) {
    auto self = getStrongSelf();
    if (!self) return;
    execute_async([self, path, value, callback = std::move(callback)] {
        FKU_LOG(self->getLogger(), kTrace) << "Setting internal node: " << path;
        qpc_object_t result = self->handleInternal_sync(fku::rest::kSet, path, value);
        if (callback) callback(result);
    });
}

// ---- log text -----------------------------------------------------------------------------------

std::string describeRestValueForLog(const qpc_object_t& value) {
    return std::string("<") + q::typeName(q::qpc_get_type(value)) + ">";
}

std::string describeRestMessageForLog(const qpc_object_t& message) {
    if (q::qpc_get_type(message) != q::QPC_TYPE_DICTIONARY) return describeRestValueForLog(message);
    std::string out = "{";
    bool first = true;
    q::qpc_dictionary_apply(message, [&](const char* key, const qpc_object_t& v) {
        if (!first) out += ", ";
        first = false;
        out += key;
        out += "=";
        const char* s = q::qpc_string_get_string_ptr(v);
        if (s && std::string_view(key) != fku::rest::kValueKey) {
            out.append(s, std::min<size_t>(q::qpc_string_get_length(v), fku::rest::kMaxPathLength));
        } else {
            out += describeRestValueForLog(v);
        }
        return true;
    });
    out += "}";
    return out;
}
