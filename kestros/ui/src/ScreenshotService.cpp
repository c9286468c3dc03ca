#include "kestros/ui/ScreenshotService.h"

#include <cctype>
#include <cmath>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Api.h"
#include "kestros/ui/Font.h"
#include "kestros/ui/Renderer.h"
#include "kestros/ui/Screen.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {

namespace {

struct ServiceState {
    qpc::qpc_connection_t listener;
    std::string name;
    uint64_t requests = 0;
};

// Guards the listener: start and stop may come from any thread, requests from the QPC queues.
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

// Runs on the main queue.
void answer(const qpc::qpc_connection_t& peer, const qpc::qpc_object_t& request) {
    auto reply = qpc::qpc_dictionary_create_reply(request);
    if (!reply) return;
    double scale = 0;
    if (auto v = qpc::qpc_dictionary_get_value(request, "scale"); v && (v->type() == qpc::Type::Double || v->type() == qpc::Type::Int64))
        scale = v->type() == qpc::Type::Double ? v->doubleValue() : double(v->int64Value());
    auto png = screenshotPNG(scale);
    if (png) qpc::qpc_dictionary_set_data(reply, "png", png->data(), png->size());
    else qpc::qpc_dictionary_set_string(reply, "error", png.error().description().c_str());
    {
        std::lock_guard l(mutex());
        ++state().requests;
    }
    qpc::qpc_connection_send_message(peer, reply);
}

bool entitled(const qpc::qpc_connection_t& peer) {
    auto v = qpc::qpc_connection_copy_entitlement_value(peer, kScreenshotEntitlement);
    return v && qpc::qpc_get_type(v) == qpc::QPC_TYPE_BOOL && qpc::qpc_bool_get_value(v);
}

// Answered on the connection's queue: a refused peer never reaches the main queue's drawing.
void refuse(const qpc::qpc_connection_t& peer, const qpc::qpc_object_t& request) {
    KESTROS_LOG(log::kNotice, "ScreenshotService: refusing pid {}: entitlement \"{}\" required",
                qpc::qpc_connection_get_pid(peer), kScreenshotEntitlement);
    auto reply = qpc::qpc_dictionary_create_reply(request);
    if (!reply) return;
    qpc::qpc_dictionary_set_string(reply, "error", "not entitled");
    qpc::qpc_connection_send_message(peer, reply);
}

}  // namespace

Result<std::vector<uint8_t>> screenshotPNG(double scale) {
    if (scale != 0 && !(std::isfinite(scale) && scale >= 1 && scale <= 4))
        return Error(kImageErrorDomain, kImageWriteFailed, "scale must be between 1 and 4");
    if (Window::visibleWindows().empty()) return Error(kImageErrorDomain, kImageWriteFailed, "no window is on screen");
    // A picture without its text would mislead: say which font package is missing instead.
    if (auto fonts = text::checkFonts(); !fonts.ok()) return fonts.error();
    RenderOptions o;
    o.scale = scale > 0 ? scale : Screen::main().scale();
    auto s = renderScreen(o);
    if (!s) return s.error();
    return encodePNG(*s);
}

std::string screenshotServiceNameForApplication(std::string_view bundleIdentifier) {
    if (bundleIdentifier.empty() || bundleIdentifier.size() > 180 || bundleIdentifier.front() == '.') return {};
    for (char c : bundleIdentifier)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return {};
    return std::string(bundleIdentifier) + ".screenshot";
}

Status ScreenshotService::start() { return start(kScreenshotServiceName); }

Status ScreenshotService::start(const std::string& serviceName) {
    std::lock_guard l(mutex());
    auto& st = state();
    if (st.listener) return {};
    if (serviceName.empty()) return Error(kImageErrorDomain, kImageWriteFailed, "no service name");
    auto listener = qpc::qpc_connection_create_mach_service(serviceName.c_str(), nullptr,
                                                             qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener)
        return Error(kImageErrorDomain, kImageWriteFailed, "cannot serve " + serviceName);
    qpc::qpc_connection_set_event_handler(listener, [](qpc::qpc_object_t peer) {
        if (qpc::qpc_get_type(peer) != qpc::QPC_TYPE_CONNECTION) return;
        // The library keeps the peer alive until its invalid event; the handler holds it weakly.
        std::weak_ptr<qpc::Object> weakPeer = peer;
        qpc::qpc_connection_set_event_handler(peer, [weakPeer](qpc::qpc_object_t message) {
            if (qpc::qpc_get_type(message) != qpc::QPC_TYPE_DICTIONARY) return;
            if (auto p = weakPeer.lock(); p && !entitled(p)) {
                refuse(p, message);
                return;
            }
            dispatch::Queue::main()->async([weakPeer, message] {
                if (auto p = weakPeer.lock()) answer(p, message);
            });
        });
        qpc::qpc_connection_resume(peer);
    });
    qpc::qpc_connection_resume(listener);
    st.listener = listener;
    st.name = serviceName;
    return {};
}

void ScreenshotService::stop() {
    std::lock_guard l(mutex());
    if (state().listener) qpc::qpc_connection_cancel(state().listener);
    state().listener = nullptr;
    state().name.clear();
}

std::string ScreenshotService::serviceName() {
    std::lock_guard l(mutex());
    return state().name;
}

bool ScreenshotService::isRunning() {
    std::lock_guard l(mutex());
    return state().listener != nullptr;
}

uint64_t ScreenshotService::requestCount() {
    std::lock_guard l(mutex());
    return state().requests;
}

}  // namespace kestros::ui
