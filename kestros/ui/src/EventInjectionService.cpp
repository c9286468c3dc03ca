#include "kestros/ui/EventInjectionService.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/base/Singleton.h"
#include "kestros/device/UserEventTimer.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"
#include "kestros/ui/Gesture.h"
#include "kestros/ui/PasscodeServices.h"
#include "kestros/ui/PressForce.h"
#include "kestros/ui/Window.h"

namespace kestros::ui {

namespace {

// Bounds that keep one request from holding the main queue or the screen for long.
constexpr size_t kMaxSteps = 256;
constexpr double kMaxDelay = 10;
constexpr double kMaxCrownDelta = 10;
constexpr double kMaxCoordinate = 1e5;
constexpr size_t kMaxTypedText = 64;

struct ServiceState {
    qpc::qpc_connection_t listener;
    std::string name;
    std::shared_ptr<EventInjectionService::EventHandler> handler;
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

enum class Kind { Touch, Button, Crown, Keys };

// One event to deliver, delay seconds after the previous one.
struct Step {
    Kind kind = Kind::Touch;
    double delay = 0;
    uint64_t touchID = 1;
    TouchPhase phase = TouchPhase::Began;
    Point point;
    double force = 0;
    uint32_t buttons = 0;
    int buttonType = 0;
    uint64_t firstDownTime = 0;
    uint64_t lastUpTime = 0;
    double delta = 0;
    std::string text;
};

struct Parsed {
    std::vector<Step> steps;
    std::string error;
};

std::optional<double> number(const qpc::qpc_object_t& d, const char* key) {
    auto v = qpc::qpc_dictionary_get_value(d, key);
    if (!v) return std::nullopt;
    auto t = qpc::qpc_get_type(v);
    if (t == qpc::QPC_TYPE_DOUBLE) return qpc::qpc_double_get_value(v);
    if (t == qpc::QPC_TYPE_INT64) return double(qpc::qpc_int64_get_value(v));
    if (t == qpc::QPC_TYPE_UINT64) return double(qpc::qpc_uint64_get_value(v));
    return std::nullopt;
}

std::optional<TouchPhase> phaseNamed(const char* name) {
    if (!name) return std::nullopt;
    const std::string n = name;
    if (n == "began") return TouchPhase::Began;
    if (n == "moved") return TouchPhase::Moved;
    if (n == "ended") return TouchPhase::Ended;
    if (n == "cancelled") return TouchPhase::Cancelled;
    return std::nullopt;
}

const char* phaseName(TouchPhase p) {
    switch (p) {
        case TouchPhase::Began: return "began";
        case TouchPhase::Moved:
        case TouchPhase::Stationary: return "moved";
        case TouchPhase::Ended: return "ended";
        case TouchPhase::Cancelled: return "cancelled";
    }
    return "moved";
}

Parsed parse(const qpc::qpc_object_t& request) {
    Parsed out;
    const char* kind = qpc::qpc_dictionary_get_string(request, "kind");
    const std::string k = kind ? kind : "";
    if (k == "touch") {
        uint64_t id = 1;
        if (qpc::qpc_dictionary_get_value(request, "id")) {
            auto v = number(request, "id");
            if (!v || !(*v >= 0 && *v <= 1e9) || std::floor(*v) != *v) return {{}, "id must be a whole number"};
            id = uint64_t(*v);
        }
        auto steps = qpc::qpc_dictionary_get_value_of_type(request, "steps", qpc::QPC_TYPE_ARRAY);
        const size_t count = steps ? qpc::qpc_array_get_count(steps) : 0;
        if (count == 0 || count > kMaxSteps) return {{}, "a touch needs 1 to 256 steps"};
        for (size_t i = 0; i < count; ++i) {
            auto s = qpc::qpc_array_get_value(steps, i);
            if (qpc::qpc_get_type(s) != qpc::QPC_TYPE_DICTIONARY) return {{}, "a touch step must be a dictionary"};
            auto phase = phaseNamed(qpc::qpc_dictionary_get_string(s, "phase"));
            if (!phase) return {{}, "a touch step's phase must be began, moved, ended or cancelled"};
            auto x = number(s, "x"), y = number(s, "y");
            if (!x || !y || !(std::abs(*x) <= kMaxCoordinate) || !(std::abs(*y) <= kMaxCoordinate))
                return {{}, "a touch step needs a point x, y"};
            double delay = 0;
            if (qpc::qpc_dictionary_get_value(s, "delay")) {
                auto d = number(s, "delay");
                if (!d || !(*d >= 0 && *d <= kMaxDelay)) return {{}, "a step's delay must be 0 to 10 seconds"};
                delay = *d;
            }
            double force = 0;
            if (qpc::qpc_dictionary_get_value(s, "force")) {
                auto f = number(s, "force");
                if (!f || !(*f >= 0 && *f <= 1)) return {{}, "a step's force must be 0 to 1"};
                force = *f;
            }
            Step step;
            step.kind = Kind::Touch;
            step.delay = delay;
            step.force = force;
            step.touchID = id;
            step.phase = *phase;
            step.point = {*x, *y};
            out.steps.push_back(step);
        }
        return out;
    }
    if (k == "button") {
        auto buttons = number(request, "buttons"), type = number(request, "type");
        if (!buttons || !(*buttons >= 1 && *buttons <= 0xFFFFFFFF) || std::floor(*buttons) != *buttons)
            return {{}, "a button event needs its buttons"};
        if (!type || !(*type >= 0 && *type <= 6) || std::floor(*type) != *type)
            return {{}, "a button event's type must be 0 to 6"};
        Step step;
        step.kind = Kind::Button;
        step.buttons = uint32_t(*buttons);
        step.buttonType = int(*type);
        auto time = [&](const char* key) {
            auto v = number(request, key);
            return v && *v >= 0 && *v < 1.8e19 ? uint64_t(*v) : uint64_t(0);
        };
        step.firstDownTime = time("firstDownTime");
        step.lastUpTime = time("lastUpTime");
        out.steps.push_back(step);
        return out;
    }
    if (k == "crown") {
        auto delta = number(request, "delta");
        if (!delta || !(std::abs(*delta) <= kMaxCrownDelta) || *delta == 0)
            return {{}, "a crown step needs a delta of up to 10 revolutions"};
        Step step;
        step.kind = Kind::Crown;
        step.delta = *delta;
        out.steps.push_back(step);
        return out;
    }
    if (k == "keys") {
        const char* text = qpc::qpc_dictionary_get_string(request, "text");
        const size_t length = text ? std::strlen(text) : 0;
        if (length == 0 || length > kMaxTypedText) return {{}, "typing needs a text of 1 to 64 bytes"};
        Step step;
        step.kind = Kind::Keys;
        step.text = text;
        out.steps.push_back(step);
        return out;
    }
    return {{}, "unknown kind of event"};
}

// The event as the hardware path hands it to the application.
plist::Value hardwareEvent(const Step& s) {
    switch (s.kind) {
        case Kind::Touch:
            return plist::Value::dictionary({{"EventType", plist::Value("Touch")},
                                             {"TouchID", plist::Value(s.touchID)},
                                             {"Phase", plist::Value(phaseName(s.phase))},
                                             {"X", plist::Value(s.point.x)},
                                             {"Y", plist::Value(s.point.y)},
                                             {"Force", plist::Value(s.force)}});
        case Kind::Button:
            return plist::Value::dictionary({{"EventType", plist::Value("Button")},
                                             {"Buttons", plist::Value(int64_t(s.buttons))},
                                             {"ButtonEventType", plist::Value(int64_t(s.buttonType))},
                                             {"FirstDownTime", plist::Value(s.firstDownTime)},
                                             {"LastUpTime", plist::Value(s.lastUpTime)}});
        case Kind::Crown:
            return plist::Value::dictionary({{"EventType", plist::Value("Wheel")}, {"Delta", plist::Value(s.delta)}});
        case Kind::Keys: break;
    }
    return plist::Value::dictionary({});
}

// Runs on the main queue. Whether the application or a window took the event; an error text when
// no window could receive it.
bool deliver(const Step& s, std::string& error) {
    // Typing goes to the passcode entry that takes it, never through the hardware path.
    if (s.kind == Kind::Keys) {
        auto entry = WUISPasscodeViewController::frontmost();
        if (!entry) {
            error = "no passcode entry";
            return false;
        }
        entry->enterPasscode(s.text);
        return true;
    }
    // Every event of the hardware path counts as the wearer's activity for the user-event timer.
    device::HIDNoteUserEvent();
    std::shared_ptr<EventInjectionService::EventHandler> handler;
    {
        std::lock_guard l(mutex());
        handler = state().handler;
    }
    if (handler && *handler && (*handler)(hardwareEvent(s))) return true;
    auto window = Window::keyWindow();
    if (!window) {
        error = "no key window";
        return false;
    }
    switch (s.kind) {
        case Kind::Touch: {
            const Point origin = window->frame().origin;
            sendTouchWithForce(*window, s.touchID, s.phase, {s.point.x - origin.x, s.point.y - origin.y}, s.force);
            return true;
        }
        case Kind::Crown: return window->sendCrownRotation(s.delta);
        case Kind::Button:
            // Presses are the window's own to detect from downs and ups.
            if (s.buttonType > 1) return false;
            return window->sendButton(s.buttons, s.buttonType == 0);
        case Kind::Keys: break;
    }
    return false;
}

struct Run {
    std::weak_ptr<qpc::Object> peer;
    qpc::qpc_object_t request;
    std::vector<Step> steps;
    size_t next = 0;
    bool handled = false;
};

void finish(const std::shared_ptr<Run>& run, const std::string& error) {
    auto peer = run->peer.lock();
    if (!peer) return;
    auto reply = qpc::qpc_dictionary_create_reply(run->request);
    if (!reply) return;
    if (error.empty()) {
        qpc::qpc_dictionary_set_bool(reply, "ok", true);
        qpc::qpc_dictionary_set_bool(reply, "handled", run->handled);
    } else {
        qpc::qpc_dictionary_set_string(reply, "error", error.c_str());
    }
    qpc::qpc_connection_send_message(peer, reply);
}

// Delivers the next step on the main queue, after its delay; replies after the last.
void schedule(const std::shared_ptr<Run>& run) {
    if (run->next >= run->steps.size()) {
        finish(run, {});
        return;
    }
    auto step = [run] {
        std::string error;
        const bool handled = deliver(run->steps[run->next], error);
        if (!error.empty()) {
            finish(run, error);
            return;
        }
        run->handled = run->handled || handled;
        ++run->next;
        schedule(run);
    };
    const double delay = run->steps[run->next].delay;
    if (delay > 0)
        dispatch::Queue::main()->after(
            std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(delay)), step);
    else
        dispatch::Queue::main()->async(step);
}

bool entitled(const qpc::qpc_connection_t& peer) {
    auto v = qpc::qpc_connection_copy_entitlement_value(peer, kEventInjectionEntitlement);
    return v && qpc::qpc_get_type(v) == qpc::QPC_TYPE_BOOL && qpc::qpc_bool_get_value(v);
}

void receive(const qpc::qpc_connection_t& peer, const qpc::qpc_object_t& message) {
    auto refuse = [&](const std::string& error) {
        auto reply = qpc::qpc_dictionary_create_reply(message);
        if (!reply) return;
        qpc::qpc_dictionary_set_string(reply, "error", error.c_str());
        qpc::qpc_connection_send_message(peer, reply);
    };
    if (!entitled(peer)) {
        KESTROS_LOG(log::kNotice, "EventInjectionService: refusing pid {}: entitlement \"{}\" required",
                    qpc::qpc_connection_get_pid(peer), kEventInjectionEntitlement);
        refuse("not entitled");
        return;
    }
    auto parsed = parse(message);
    if (!parsed.error.empty()) {
        KESTROS_LOG(log::kInfo, "EventInjectionService: dropping a request from pid {}: {}", qpc::qpc_connection_get_pid(peer),
                    parsed.error);
        refuse(parsed.error);
        return;
    }
    auto run = std::make_shared<Run>();
    run->peer = peer;
    run->request = message;
    run->steps = std::move(parsed.steps);
    schedule(run);
}

}  // namespace

std::string eventInjectionServiceNameForApplication(std::string_view bundleIdentifier) {
    if (bundleIdentifier.empty() || bundleIdentifier.size() > 180 || bundleIdentifier.front() == '.') return {};
    for (char c : bundleIdentifier)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')) return {};
    return std::string(bundleIdentifier) + ".event-injection";
}

Status EventInjectionService::start(EventHandler handler) { return start(std::move(handler), kEventInjectionServiceName); }

Status EventInjectionService::start(EventHandler handler, const std::string& serviceName) {
    std::lock_guard l(mutex());
    auto& st = state();
    st.handler = handler ? std::make_shared<EventHandler>(std::move(handler)) : nullptr;
    if (st.listener) return {};
    if (serviceName.empty()) return Error("kestros.ui", 1, "no service name");
    auto listener = qpc::qpc_connection_create_mach_service(serviceName.c_str(), nullptr,
                                                             qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener) return Error("kestros.ui", 1, "cannot serve " + serviceName);
    qpc::qpc_connection_set_event_handler(listener, [](qpc::qpc_object_t peer) {
        if (qpc::qpc_get_type(peer) != qpc::QPC_TYPE_CONNECTION) return;
        // The library keeps the peer alive until its invalid event; the handler holds it weakly.
        std::weak_ptr<qpc::Object> weakPeer = peer;
        qpc::qpc_connection_set_event_handler(peer, [weakPeer](qpc::qpc_object_t message) {
            if (qpc::qpc_get_type(message) != qpc::QPC_TYPE_DICTIONARY) return;
            if (auto p = weakPeer.lock()) receive(p, message);
        });
        qpc::qpc_connection_resume(peer);
    });
    qpc::qpc_connection_resume(listener);
    st.listener = listener;
    st.name = serviceName;
    return {};
}

void EventInjectionService::stop() {
    std::lock_guard l(mutex());
    if (state().listener) qpc::qpc_connection_cancel(state().listener);
    state().listener = nullptr;
    state().name.clear();
    state().handler = nullptr;
}

std::string EventInjectionService::serviceName() {
    std::lock_guard l(mutex());
    return state().name;
}

std::string EventInjectionService::checkRequest(const std::shared_ptr<qpc::Object>& request) {
    if (!request || qpc::qpc_get_type(request) != qpc::QPC_TYPE_DICTIONARY) return "a request must be a dictionary";
    return parse(request).error;
}

bool EventInjectionService::isRunning() {
    std::lock_guard l(mutex());
    return state().listener != nullptr;
}

}  // namespace kestros::ui
