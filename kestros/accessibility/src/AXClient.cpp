#include "AXClient.h"

#include "kestros/accessibility/AXConstants.h"
#include "kestros/base/Singleton.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Convert.h"

namespace kestros::accessibility::detail {

namespace {

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<AXClient>& sharedSlot() {
    static std::shared_ptr<AXClient> slot;
    return slot;
}

}  // namespace

AXClient& AXClient::shared() { return *sharedPtr(); }

std::shared_ptr<AXClient> AXClient::sharedPtr() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::shared_ptr<AXClient> old;
            {
                std::lock_guard l(sharedMutex());
                old = std::move(sharedSlot());
            }
        });
    });
    std::lock_guard l(sharedMutex());
    if (!sharedSlot()) sharedSlot() = std::make_shared<AXClient>();
    return sharedSlot();
}

AXClient::AXClient() : queue_(dispatch::Queue::createSerial("kestros.accessibility.client")) {}

AXClient::~AXClient() {
    qpc::qpc_connection_t c;
    {
        std::lock_guard l(m_);
        c = std::move(connection_);
        sinks_.clear();
        deathCallbacks_.clear();
        messageSinks_.clear();
    }
    if (c) qpc::qpc_connection_cancel(c);
}


qpc::qpc_connection_t AXClient::connection() {
    std::lock_guard l(m_);
    if (connection_) return connection_;
    connection_ = qpc::qpc_connection_create_mach_service(kAXSystemServerService, queue_, 0);
    if (!connection_) return nullptr;
    // The handler must not keep the client (which owns the connection) nor the connection alive.
    std::weak_ptr<AXClient> weak = weak_from_this();
    std::weak_ptr<qpc::Object> weakConnection = connection_;
    qpc::qpc_connection_set_event_handler(connection_, [weak, weakConnection](qpc::qpc_object_t event) {
        auto self = weak.lock();
        if (!self) return;
        if (event == QPC_ERROR_CONNECTION_INVALID) {
            // An invalid connection never comes back (the name was not served when it was
            // made): the next send makes a new one, so that a server started later is reached.
            std::lock_guard l(self->m_);
            if (self->connection_ && self->connection_ == weakConnection.lock()) self->connection_ = nullptr;
        }
        self->handle(event);
    });
    qpc::qpc_connection_resume(connection_);
    return connection_;
}

void AXClient::handle(const qpc::qpc_object_t& event) {
    if (event == QPC_ERROR_CONNECTION_INTERRUPTED || event == QPC_ERROR_CONNECTION_INVALID) {
        // Only a server that answered can die; a server never reached is not a death.
        if (!alive_.exchange(false)) return;
        std::vector<std::shared_ptr<std::function<void()>>> callbacks;
        {
            std::lock_guard l(m_);
            for (auto& [token, cb] : deathCallbacks_) callbacks.push_back(cb);
        }
        KESTROS_LOG(log::kNotice, "accessibility: the system-wide server went away");
        for (auto& cb : callbacks) dispatch::Queue::main()->async([cb] { (*cb)(); });
        return;
    }
    if (qpc::qpc_get_type(event) != qpc::QPC_TYPE_DICTIONARY) return;
    answered();
    const char* opText = qpc::qpc_dictionary_get_string(event, "op");
    const std::string op = opText ? opText : "";
    if (op == "event" || op == "zoom") {
        std::vector<std::shared_ptr<std::function<void(const qpc::qpc_object_t&)>>> sinks;
        {
            std::lock_guard l(m_);
            for (auto& [id, entry] : messageSinks_)
                if (entry.first == op) sinks.push_back(entry.second);
        }
        for (auto& sink : sinks) (*sink)(event);
        return;
    }
    if (op != "notification") return;
    const int32_t kind = int32_t(qpc::qpc_dictionary_get_int64(event, "kind"));
    const int32_t pid = int32_t(qpc::qpc_dictionary_get_int64(event, "pid"));
    const uint64_t sinkID = qpc::qpc_dictionary_get_uint64(event, "observer");
    plist::Value data;
    if (auto d = qpc::qpc_dictionary_get_value(event, "data")) {
        auto converted = qpc::toPlist(d);
        if (!converted) {
            KESTROS_LOG(log::kInfo, "accessibility: dropping notification {} with unreadable data", kind);
            return;
        }
        data = *converted;
    }
    std::shared_ptr<NotificationSink> sink;
    {
        std::lock_guard l(m_);
        auto it = sinks_.find(sinkID);
        if (it != sinks_.end()) sink = it->second;
    }
    if (sink) (*sink)(pid, kind, data);
}

void AXClient::send(const qpc::qpc_object_t& message) {
    if (auto c = connection()) qpc::qpc_connection_send_message(c, message);
}

Result<qpc::qpc_object_t> AXClient::sendSync(const qpc::qpc_object_t& message) {
    auto c = connection();
    if (!c) return Error("kestros.accessibility", 2, "no connection to the accessibility server");
    auto reply = replyOrError(qpc::qpc_connection_send_message_with_reply_sync(c, message), "accessibility server");
    if (reply) answered();
    return reply;
}

uint64_t AXClient::addNotificationSink(NotificationSink sink) {
    std::lock_guard l(m_);
    const uint64_t id = nextID_++;
    sinks_[id] = std::make_shared<NotificationSink>(std::move(sink));
    return id;
}

void AXClient::removeNotificationSink(uint64_t id) {
    std::shared_ptr<NotificationSink> gone;
    std::lock_guard l(m_);
    auto it = sinks_.find(id);
    if (it == sinks_.end()) return;
    gone = std::move(it->second);
    sinks_.erase(it);
}

uint64_t AXClient::addMessageSink(const std::string& op, std::function<void(const qpc::qpc_object_t& message)> sink) {
    std::lock_guard l(m_);
    const uint64_t id = nextID_++;
    messageSinks_[id] = {op, std::make_shared<std::function<void(const qpc::qpc_object_t&)>>(std::move(sink))};
    return id;
}

void AXClient::removeMessageSink(uint64_t id) {
    std::lock_guard l(m_);
    messageSinks_.erase(id);
}

uint64_t AXClient::addDeathCallback(std::function<void()> callback) {
    std::lock_guard l(m_);
    const uint64_t id = nextID_++;
    deathCallbacks_[id] = std::make_shared<std::function<void()>>(std::move(callback));
    return id;
}

void AXClient::removeDeathCallback(uint64_t token) {
    std::lock_guard l(m_);
    deathCallbacks_.erase(token);
}

void AXClient::watchServer() {
    if (alive_.load()) return;
    auto hello = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(hello, "op", "hello");
    (void)sendSync(hello);
}

Result<qpc::qpc_object_t> replyOrError(const qpc::qpc_object_t& reply, const std::string& what) {
    if (!reply) return Error("kestros.accessibility", 2, what + ": no reply");
    if (qpc::qpc_get_type(reply) == qpc::QPC_TYPE_ERROR) return Error("kestros.accessibility", 2, what + " is not there");
    if (qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return Error("kestros.accessibility", 3, what + ": a bad reply");
    if (const char* error = qpc::qpc_dictionary_get_string(reply, "error"))
        return Error("kestros.accessibility", 4, what + ": " + error);
    return reply;
}

}  // namespace kestros::accessibility::detail
