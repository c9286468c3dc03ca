#include "kestros/device/MultitouchInjection.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/device/Multitouch.h"
#include "kestros/device/MultitouchInjectionRequest.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Api.h"

namespace kestros::device::multitouch {

namespace {

constexpr double kMaxDelay = 10;
constexpr double kMaxPressure = 10000;

struct ServiceState {
    qpc::qpc_connection_t listener;
    std::string name;
};

std::mutex& mutex() {
    static std::mutex m;
    return m;
}

ServiceState& state() {
    static ServiceState s;
    static std::once_flag once;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard l(mutex());
            if (state().listener) qpc::qpc_connection_cancel(state().listener);
            state() = ServiceState{};
        });
    });
    return s;
}

// A number of the request within [low, high]; missing when absent (or not a number).
std::optional<double> number(const qpc::qpc_object_t& m, const char* key, double low, double high, std::string& error) {
    auto v = qpc::qpc_dictionary_get_value(m, key);
    if (!v) return std::nullopt;
    double d;
    if (qpc::qpc_get_type(v) == qpc::QPC_TYPE_DOUBLE) d = qpc::qpc_dictionary_get_double(m, key);
    else if (qpc::qpc_get_type(v) == qpc::QPC_TYPE_INT64) d = double(qpc::qpc_dictionary_get_int64(m, key));
    else {
        error = std::string("\"") + key + "\" must be a number";
        return std::nullopt;
    }
    if (!std::isfinite(d) || d < low || d > high) {
        error = std::string("\"") + key + "\" is out of range";
        return std::nullopt;
    }
    return d;
}

}  // namespace

std::optional<ContactRequest> parseContactRequest(const qpc::qpc_object_t& m, std::string& error) {
    error.clear();
    if (!m || qpc::qpc_get_type(m) != qpc::QPC_TYPE_DICTIONARY) {
        error = "a request is a dictionary";
        return std::nullopt;
    }
    const char* kind = qpc::qpc_dictionary_get_string(m, "kind");
    if (!kind || std::string_view(kind) != "contact") {
        error = "unknown kind";
        return std::nullopt;
    }
    auto stage = number(m, "stage", 0, 255, error);
    auto x = number(m, "x", 0, 1, error);
    auto y = number(m, "y", 0, 1, error);
    auto pressure = number(m, "pressure", 0, kMaxPressure, error);
    auto delay = number(m, "delay", 0, kMaxDelay, error);
    if (!error.empty()) return std::nullopt;
    if (!stage || !x || !y || !pressure) {
        error = "a contact needs \"stage\", \"x\", \"y\" and \"pressure\"";
        return std::nullopt;
    }
    ContactRequest u;
    u.contact = {int32_t(*stage), float(*x), float(*y), float(*pressure)};
    u.delay = delay.value_or(0);
    return u;
}

namespace {

bool entitled(const qpc::qpc_connection_t& peer) {
    auto v = qpc::qpc_connection_copy_entitlement_value(peer, kContactInjectionEntitlement);
    return v && qpc::qpc_get_type(v) == qpc::QPC_TYPE_BOOL && qpc::qpc_bool_get_value(v);
}

void receive(const qpc::qpc_connection_t& peer, const qpc::qpc_object_t& message) {
    auto answer = [peer, message](const std::string& error) {
        auto reply = qpc::qpc_dictionary_create_reply(message);
        if (!reply) return;
        if (error.empty()) qpc::qpc_dictionary_set_bool(reply, "ok", true);
        else qpc::qpc_dictionary_set_string(reply, "error", error.c_str());
        qpc::qpc_connection_send_message(peer, reply);
    };
    if (!entitled(peer)) {
        KESTROS_LOG(log::kNotice, "ContactInjectionService: refusing pid {}: entitlement \"{}\" required",
                    qpc::qpc_connection_get_pid(peer), kContactInjectionEntitlement);
        answer("not entitled");
        return;
    }
    std::string error;
    auto update = parseContactRequest(message, error);
    if (!update) {
        KESTROS_LOG(log::kInfo, "ContactInjectionService: dropping a request from pid {}: {}",
                    qpc::qpc_connection_get_pid(peer), error);
        answer(error);
        return;
    }
    const Contact c = update->contact;
    auto deliver = [c, answer] {
        simulator::deliverContact(c.stage, c.x, c.y, c.pressure);
        answer({});
    };
    if (update->delay > 0)
        dispatch::Queue::main()->after(
            std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(update->delay)), deliver);
    else
        dispatch::Queue::main()->async(deliver);
}

}  // namespace

std::string contactInjectionServiceName(std::string_view bundleIdentifier) {
    if (bundleIdentifier.empty() || bundleIdentifier.size() > 180 || bundleIdentifier.front() == '.') return {};
    for (char c : bundleIdentifier)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return {};
    return std::string(bundleIdentifier) + ".multitouch-injection";
}

Status ContactInjectionService::start(const std::string& serviceName) {
    std::lock_guard l(mutex());
    auto& st = state();
    if (st.listener) return {};
    const std::string name = serviceName.empty() ? std::string(kContactInjectionServiceName) : serviceName;
    auto listener =
        qpc::qpc_connection_create_mach_service(name.c_str(), nullptr, qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener) return Error("kestros.device", 1, "cannot serve " + name);
    qpc::qpc_connection_set_event_handler(listener, [](qpc::qpc_object_t peer) {
        if (qpc::qpc_get_type(peer) != qpc::QPC_TYPE_CONNECTION) return;
        std::weak_ptr<qpc::Object> weakPeer = peer;
        qpc::qpc_connection_set_event_handler(peer, [weakPeer](qpc::qpc_object_t message) {
            if (qpc::qpc_get_type(message) != qpc::QPC_TYPE_DICTIONARY) return;
            if (auto p = weakPeer.lock()) receive(p, message);
        });
        qpc::qpc_connection_resume(peer);
    });
    qpc::qpc_connection_resume(listener);
    st.listener = listener;
    st.name = name;
    return {};
}

void ContactInjectionService::stop() {
    std::lock_guard l(mutex());
    if (state().listener) qpc::qpc_connection_cancel(state().listener);
    state().listener = nullptr;
    state().name.clear();
}

bool ContactInjectionService::isRunning() {
    std::lock_guard l(mutex());
    return state().listener != nullptr;
}

std::string ContactInjectionService::serviceName() {
    std::lock_guard l(mutex());
    return state().name;
}

}  // namespace kestros::device::multitouch
