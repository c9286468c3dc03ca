#include "kestros/fku/RestModule.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace kestros::fku {

namespace q = ::kestros::qpc;
using q::qpc_connection_t;
using q::qpc_object_t;

namespace {
bool validPath(const std::string& path) {
    auto split = rest::splitPath(path);
    return split && !split->first.empty();
}
}  // namespace

struct RestModule::State {
    State(dispatch::QueuePtr q, std::string n) : queue(std::move(q)), name(std::move(n)) {}

    const dispatch::QueuePtr queue;
    const std::string name;

    mutable std::mutex mutex;
    qpc_connection_t connection;
    std::map<std::string, std::vector<ValueHandler>> observers;
    std::map<std::string, RequestHandler> requests;
    std::map<std::string, qpc_object_t> published;

    qpc_connection_t currentConnection() const {
        std::lock_guard l(mutex);
        return connection;
    }

    void send(const qpc_connection_t& c, const std::string& op, const std::string& path, const qpc_object_t& value) {
        if (c) q::qpc_connection_send_message(c, rest::createRestMessage(op, name, path, value));
    }

    // On the module's queue.
    void handleEvent(const qpc_connection_t& from, const qpc_object_t& event) {
        if (q::qpc_get_type(event) == q::QPC_TYPE_ERROR) {
            if (event == QPC_ERROR_CONNECTION_INVALID) {
                std::lock_guard l(mutex);
                if (connection == from) connection = nullptr;
            }
            return;
        }
        // Anything that is not a bus message is dropped.
        if (!rest::isRestMessage(event)) return;
        const std::string path = rest::getRestPath(event);
        const std::string op = rest::getRestOperation(event);
        if (op == rest::kNotify) {
            std::vector<ValueHandler> handlers;
            {
                std::lock_guard l(mutex);
                if (auto it = observers.find(path); it != observers.end()) handlers = it->second;
            }
            const qpc_object_t value = rest::getRestValue(event);
            for (auto& h : handlers) h(value);
        } else if (op == rest::kGet) {
            RequestHandler handler;
            qpc_object_t value = q::qpc_null_create();
            {
                std::lock_guard l(mutex);
                if (auto it = requests.find(path); it != requests.end()) {
                    handler = it->second;
                } else if (auto p = published.find(path); p != published.end()) {
                    value = p->second;
                }
            }
            if (handler) value = handler(rest::getRestValue(event));
            qpc_object_t reply = rest::createReplyWithValue(event, value);
            qpc_connection_t remote = q::qpc_dictionary_get_remote_connection(event);
            if (reply && remote) q::qpc_connection_send_message(remote, reply);
        }
    }
};

RestModule::RestModule(dispatch::QueuePtr queue, std::string name)
    : state_(std::make_shared<State>(queue ? std::move(queue) : dispatch::Queue::createSerial(name), std::move(name))) {}

RestModule::~RestModule() { disconnect(); }

bool RestModule::connect(qpc_connection_t connection) {
    if (q::qpc_get_type(connection) == q::QPC_TYPE_ENDPOINT) connection = q::qpc_connection_create_from_endpoint(connection);
    if (q::qpc_get_type(connection) != q::QPC_TYPE_CONNECTION) return false;
    std::vector<std::string> observed, served;
    std::map<std::string, qpc_object_t> published;
    {
        std::lock_guard l(state_->mutex);
        if (state_->connection) return false;
        state_->connection = connection;
        for (const auto& [path, handlers] : state_->observers) observed.push_back(path);
        for (const auto& [path, handler] : state_->requests) served.push_back(path);
        published = state_->published;
    }
    std::weak_ptr<State> weak = state_;
    q::qpc_connection_set_event_handler(connection, [weak, c = std::weak_ptr<q::Object>(connection)](qpc_object_t e) {
        if (auto s = weak.lock()) s->handleEvent(c.lock(), e);
    });
    q::qpc_connection_set_target_queue(connection, state_->queue);
    q::qpc_connection_resume(connection);
    // The name first, so that the server knows whom later observations belong to.
    state_->send(connection, rest::kSet, rest::kConnectionsPath, q::qpc_string_create(state_->name.c_str()));
    for (const auto& path : observed) state_->send(connection, rest::kPush, path, nullptr);
    for (const auto& path : served) state_->send(connection, rest::kPush, path, nullptr);
    for (const auto& [path, value] : published) state_->send(connection, rest::kSet, path, value);
    return true;
}

void RestModule::disconnect() {
    qpc_connection_t c;
    {
        std::lock_guard l(state_->mutex);
        c = std::exchange(state_->connection, nullptr);
    }
    if (c) q::qpc_connection_cancel(c);
}

bool RestModule::isConnected() const { return state_->currentConnection() != nullptr; }
const std::string& RestModule::getName() const { return state_->name; }
const dispatch::QueuePtr& RestModule::getQueue() const { return state_->queue; }

bool RestModule::setProperty(const std::string& path, const qpc_object_t& value) {
    if (!validPath(path)) return false;
    qpc_connection_t c;
    {
        std::lock_guard l(state_->mutex);
        if (rest::isNullValue(value))
            state_->published.erase(path);
        else
            state_->published[path] = value;
        c = state_->connection;
    }
    state_->send(c, rest::kSet, path, value);
    return true;
}

bool RestModule::getProperty(const std::string& path, ValueHandler onValue) {
    if (!validPath(path) || !onValue) return false;
    qpc_connection_t c = state_->currentConnection();
    if (!c) return false;
    q::qpc_connection_send_message_with_reply(c, rest::createRestMessage(rest::kGet, state_->name, path, nullptr),
                                              state_->queue, [onValue = std::move(onValue)](qpc_object_t reply) {
                                                  onValue(q::qpc_get_type(reply) == q::QPC_TYPE_DICTIONARY
                                                              ? rest::getReplyValue(reply)
                                                              : q::qpc_null_create());
                                              });
    return true;
}

bool RestModule::observeProperty(const std::string& path, ValueHandler handler) {
    return observe(path, std::move(handler), true);
}

bool RestModule::observeEvent(const std::string& path, ValueHandler handler) {
    return observe(path, std::move(handler), false);
}

namespace {
RestModule::ValueHandler onQueue(dispatch::QueuePtr queue, RestModule::ValueHandler handler) {
    if (!queue || !handler) return handler;
    return [queue = std::move(queue), handler = std::move(handler)](const qpc_object_t& value) {
        queue->async([handler, value] { handler(value); });
    };
}
}  // namespace

bool RestModule::observeProperty(const std::string& path, dispatch::QueuePtr queue, ValueHandler handler) {
    return observe(path, onQueue(std::move(queue), std::move(handler)), true);
}

bool RestModule::observeEvent(const std::string& path, dispatch::QueuePtr queue, ValueHandler handler) {
    return observe(path, onQueue(std::move(queue), std::move(handler)), false);
}

bool RestModule::observe(const std::string& path, ValueHandler handler, bool wantsCurrentValue) {
    if (!validPath(path) || !handler) return false;
    qpc_connection_t c;
    bool first;
    {
        std::lock_guard l(state_->mutex);
        auto& list = state_->observers[path];
        first = list.empty();
        list.push_back(handler);
        c = state_->connection;
    }
    if (first) {
        // One observation per path on the server (it tells a new observer the current value);
        // the module fans notifications out to its handlers.
        state_->send(c, rest::kPush, path, nullptr);
    } else if (wantsCurrentValue && c) {
        // The server knows this path is observed already; only the new handler needs the value.
        getProperty(path, [handler = std::move(handler)](const qpc_object_t& value) {
            if (!rest::isNullValue(value)) handler(value);
        });
    }
    return true;
}

bool RestModule::serveRequest(const std::string& path, RequestHandler handler) {
    if (!validPath(path) || !handler) return false;
    qpc_connection_t c;
    {
        std::lock_guard l(state_->mutex);
        state_->requests[path] = std::move(handler);
        c = state_->connection;
    }
    state_->send(c, rest::kPush, path, nullptr);
    return true;
}

}  // namespace kestros::fku
