#include "kestros/accessibility/AXElementProvider.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "AXClient.h"
#include "AXElementRegistry.h"
#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/accessibility/AXEventServer.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"

namespace kestros::accessibility {

// ---- application info ---------------------------------------------------------------------------

plist::Value AXApplicationInfo::toValue() const {
    return plist::Value::dictionary({{"pid", plist::Value(pid)},
                                     {"bundleIdentifier", plist::Value(bundleIdentifier)},
                                     {"name", plist::Value(name)},
                                     {"frame", AXValueCreate(frame)}});
}

std::optional<AXApplicationInfo> AXApplicationInfo::fromValue(const plist::Value& value) {
    if (!value.isDictionary()) return std::nullopt;
    auto pid = value.getInt("pid");
    auto bundle = value.getString("bundleIdentifier");
    if (!pid || *pid <= 0 || *pid > INT32_MAX || !bundle || bundle->empty() || bundle->size() > 255) return std::nullopt;
    AXApplicationInfo info;
    info.pid = int32_t(*pid);
    info.bundleIdentifier = *bundle;
    info.name = value.getString("name").value_or("");
    if (info.name.size() > 255) info.name.resize(255);
    if (const auto* f = value.get("frame"))
        if (auto r = AXValueGetRect(*f); r && r->width >= 0 && r->height >= 0) info.frame = *r;
    return info;
}

std::map<AXAttribute, plist::Value> AXElementProvider::copyAttributes(uint64_t element,
                                                                     const std::vector<AXAttribute>& attributes) {
    std::map<AXAttribute, plist::Value> out;
    for (AXAttribute a : attributes)
        if (auto v = copyAttribute(element, a)) out.emplace(a, std::move(*v));
    return out;
}

namespace {

struct Registry {
    std::mutex m;
    // In-process applications, front first.
    std::vector<std::pair<AXApplicationInfo, AXElementProviderPtr>> local;
    std::map<int32_t, AXElementProviderPtr> remote;
    std::map<uint64_t, std::pair<int32_t, std::shared_ptr<std::function<void()>>>> deathCallbacks;
    uint64_t nextToken = 1;
    std::atomic<int32_t> serverPid{-1};
    // What the screen reader asked of the system-wide element (see the header).
    std::atomic<int64_t> eventCaptureMode{0};
    std::atomic<int64_t> requestedDeviceOrientation{0};
    std::atomic<int> rotationCapability{-1};  // -1 never asked, else 0 or 1
};

Registry& registry() {
    static Registry* r = new Registry;  // used from exit-time threads too
    return *r;
}

void fireDeath(int32_t pid) {
    std::vector<std::shared_ptr<std::function<void()>>> callbacks;
    {
        auto& r = registry();
        std::lock_guard l(r.m);
        for (auto it = r.deathCallbacks.begin(); it != r.deathCallbacks.end();) {
            if (it->second.first == pid) {
                callbacks.push_back(it->second.second);
                it = r.deathCallbacks.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (callbacks.empty()) return;
    dispatch::Queue::main()->async([callbacks] {
        for (auto& c : callbacks) (*c)();
    });
}

qpc::qpc_object_t request(const char* op) {
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "op", op);
    return m;
}

// ---- a remote application -------------------------------------------------------------------------

// The most attributes (or elements) one request may ask for: what AXApplicationServer accepts.
constexpr size_t kMaxPerRequest = 4096;

class RemoteProvider : public AXElementProvider {
public:
    RemoteProvider(int32_t pid, qpc::qpc_connection_t connection) : pid_(pid), connection_(std::move(connection)) {}
    ~RemoteProvider() override { qpc::qpc_connection_cancel(connection_); }

    int32_t pid() const override { return pid_; }

    std::optional<plist::Value> copyAttribute(uint64_t element, AXAttribute attribute) override {
        return copyAttributeIfAnswered(element, attribute).value_or(std::nullopt);
    }

    std::optional<std::optional<plist::Value>> copyAttributeIfAnswered(uint64_t element, AXAttribute attribute) override {
        auto r = send(plist::Value::dictionary({{"op", plist::Value("get")},
                                                {"element", plist::Value(element)},
                                                {"attribute", plist::Value(attribute)}}));
        if (!r) return std::nullopt;
        const auto* v = r->get("value");
        return std::optional<std::optional<plist::Value>>(v ? std::optional<plist::Value>(*v) : std::nullopt);
    }

    std::map<AXAttribute, plist::Value> copyAttributes(uint64_t element, const std::vector<AXAttribute>& attributes) override {
        return copyAttributesIfAnswered(element, attributes).value_or(std::map<AXAttribute, plist::Value>{});
    }

    std::optional<std::map<AXAttribute, plist::Value>> copyAttributesIfAnswered(
        uint64_t element, const std::vector<AXAttribute>& attributes) override {
        std::map<AXAttribute, plist::Value> out;
        // In requests the application accepts; any chunk unanswered makes the whole unanswered.
        for (size_t from = 0; from < attributes.size(); from += kMaxPerRequest) {
            const size_t to = std::min(attributes.size(), from + kMaxPerRequest);
            std::vector<plist::Value> list;
            for (size_t i = from; i < to; ++i) list.emplace_back(attributes[i]);
            auto r = send(plist::Value::dictionary({{"op", plist::Value("getMany")},
                                                    {"element", plist::Value(element)},
                                                    {"attributes", plist::Value::array(std::move(list))}}));
            if (!r) return std::nullopt;
            const auto* values = r->get("values");
            if (!values || !values->isArray()) return std::nullopt;
            // [[attribute, value], ...]: only attributes that were asked for are taken.
            for (const auto& pair : values->elements()) {
                auto a = pair.getInt(0);
                const auto* v = pair.get(1);
                if (!a || !v || pair.size() != 2) continue;
                if (std::find(attributes.begin() + from, attributes.begin() + to, AXAttribute(*a)) == attributes.begin() + to)
                    continue;
                out.emplace(AXAttribute(*a), *v);
            }
        }
        return out;
    }

    std::optional<plist::Value> copyParameterizedAttribute(uint64_t element, AXAttribute attribute,
                                                          const plist::Value& parameter) override {
        auto r = send(plist::Value::dictionary({{"op", plist::Value("param")},
                                                {"element", plist::Value(element)},
                                                {"attribute", plist::Value(attribute)},
                                                {"parameter", parameter}}));
        if (!r) return std::nullopt;
        const auto* v = r->get("value");
        return v ? std::optional<plist::Value>(*v) : std::nullopt;
    }

    bool setAttribute(uint64_t element, AXAttribute attribute, const plist::Value& value) override {
        auto r = send(plist::Value::dictionary({{"op", plist::Value("set")},
                                                {"element", plist::Value(element)},
                                                {"attribute", plist::Value(attribute)},
                                                {"value", value}}));
        return r && r->getBool("ok").value_or(false);
    }

    bool performAction(uint64_t element, AXAction action, const plist::Value& value) override {
        auto r = send(plist::Value::dictionary({{"op", plist::Value("action")},
                                                {"element", plist::Value(element)},
                                                {"action", plist::Value(action)},
                                                {"value", value}}));
        return r && r->getBool("ok").value_or(false);
    }

    bool isValid(uint64_t element) override {
        auto r = send(plist::Value::dictionary({{"op", plist::Value("valid")}, {"element", plist::Value(element)}}));
        return r && r->getBool("ok").value_or(false);
    }

    std::optional<uint64_t> hitTest(AXPoint point, uint64_t start) override {
        auto r = send(plist::Value::dictionary({{"op", plist::Value("hit")},
                                                {"x", plist::Value::real(point.x)},
                                                {"y", plist::Value::real(point.y)},
                                                {"start", plist::Value(start)}}));
        if (!r) return std::nullopt;
        return r->getUInt("element");
    }

    std::vector<uint64_t> nextElements(uint64_t element, uint32_t count, bool forward) override {
        std::vector<uint64_t> out;
        // In requests the application accepts, each going on from the last element answered.
        uint64_t from = element;
        while (out.size() < count) {
            const uint32_t ask = uint32_t(std::min<size_t>(count - out.size(), kMaxPerRequest));
            auto r = send(plist::Value::dictionary({{"op", plist::Value("next")},
                                                    {"element", plist::Value(from)},
                                                    {"count", plist::Value(ask)},
                                                    {"forward", plist::Value(forward)}}));
            if (!r) break;
            const auto* ids = r->get("ids");
            if (!ids || !ids->isArray()) break;
            size_t taken = 0;
            for (size_t i = 0; i < ids->size() && taken < ask; ++i)
                if (auto id = ids->getUInt(i); id && *id != 0) out.push_back(*id), ++taken;
            if (taken < ask) break;  // the end of the order
            from = out.back();
        }
        return out;
    }

    std::optional<AXPoint> convertPoint(AXPoint point, uint32_t contextId, bool toScreen) override {
        auto r = send(plist::Value::dictionary({{"op", plist::Value("convert")},
                                                {"x", plist::Value::real(point.x)},
                                                {"y", plist::Value::real(point.y)},
                                                {"context", plist::Value(contextId)},
                                                {"toScreen", plist::Value(toScreen)}}));
        if (!r) return std::nullopt;
        const auto* p = r->get("point");
        return p ? AXValueGetPoint(*p) : std::nullopt;
    }

private:
    // The reply dictionary; none when the application is gone, answered an error or did not
    // answer within kPeerWait (logged): a hung application never holds the caller for longer.
    std::optional<plist::Value> send(const plist::Value& message) {
        struct Wait {
            std::mutex m;
            std::condition_variable cv;
            std::optional<qpc::qpc_object_t> reply;
        };
        auto wait = std::make_shared<Wait>();
        static auto* replies = new dispatch::QueuePtr(dispatch::Queue::createSerial("kestros.accessibility.element-replies"));
        qpc::qpc_connection_send_message_with_reply(connection_, qpc::fromPlist(message), *replies,
                                                    [wait](qpc::qpc_object_t reply) {
                                                        std::lock_guard l(wait->m);
                                                        wait->reply = std::move(reply);
                                                        wait->cv.notify_all();
                                                    });
        qpc::qpc_object_t reply;
        {
            std::unique_lock l(wait->m);
            if (!wait->cv.wait_for(l, detail::kPeerWait, [&] { return wait->reply.has_value(); })) {
                KESTROS_LOG(log::kNotice, "accessibility: application {} did not answer \"{}\" within {} ms", pid_,
                            message.getString("op").value_or(""),
                            std::chrono::duration_cast<std::chrono::milliseconds>(detail::kPeerWait).count());
                return std::nullopt;
            }
            reply = *wait->reply;
        }
        if (qpc::qpc_get_type(reply) != qpc::QPC_TYPE_DICTIONARY) return std::nullopt;
        auto v = qpc::toPlist(reply);
        if (!v || !v->isDictionary()) return std::nullopt;
        if (auto error = v->getString("error")) {
            KESTROS_LOG(log::kInfo, "accessibility: application {} refused a request: {}", pid_, *error);
            return std::nullopt;
        }
        return std::move(*v);
    }

    int32_t pid_;
    qpc::qpc_connection_t connection_;
};

// ---- synthetic touches --------------------------------------------------------------------------

// The screen point of a point in window context contextId (0: already the screen's).
AXPoint screenPoint(AXPoint p, uint32_t contextId) {
    return contextId == 0 ? p : AXUIElement::systemWide()->convertPointFromContext(p, contextId);
}

void postFinger(uint32_t type, AXPoint screen, double force, uint32_t contextId) {
    AXHandPath path;
    path.index = 1;
    path.location = screen;
    path.pressure = force;
    auto record = AXEventRecord::hand(type, {path});
    record.contextID = contextId;
    AXEventServer::shared().postEvent(record);
}

// Performs 5004/5005/5006/5008 (AXConstants.h) by posting records through the event server;
// false for another action or a malformed value (logged).
bool postTouch(AXAction action, const plist::Value& value) {
    if (action != kAXPostFingerTouchAction && action != kAXPostFingerDragAction && action != kAXPostFingerLiftAction &&
        action != kAXPerformSimpleTapAction)
        return false;
    const auto* boxed = value.get(size_t(0));
    auto point = boxed ? AXValueGetPoint(*boxed) : std::nullopt;
    auto numberAt = [&](size_t i, double most) -> std::optional<double> {
        auto d = value.getDouble(i);
        if (!d || !std::isfinite(*d) || *d < 0 || *d > most) return std::nullopt;
        return d;
    };
    const bool lift = action == kAXPostFingerLiftAction;
    auto force = lift ? std::optional<double>(0) : numberAt(1, 1e7);
    // Every window context id a fixture or an application may use.
    auto context = numberAt(lift ? 1 : 2, double(UINT32_MAX));
    auto delay = action == kAXPerformSimpleTapAction ? numberAt(3, 10) : std::optional<double>(0);
    if (!value.isArray() || !point || !force || !context || *context > UINT32_MAX || !delay || *delay > 10) {
        KESTROS_LOG(log::kInfo, "accessibility: refusing synthetic touch {}: malformed value {}", action, value.description());
        return false;
    }
    const uint32_t contextId = uint32_t(*context);
    const AXPoint screen = screenPoint(*point, contextId);
    switch (action) {
        case kAXPostFingerTouchAction: postFinger(kAXHandEventFingerDown, screen, *force, contextId); break;
        case kAXPostFingerDragAction: postFinger(kAXHandEventFingerMoved, screen, *force, contextId); break;
        case kAXPostFingerLiftAction: postFinger(kAXHandEventFingerLift, screen, 0, contextId); break;
        default: {
            postFinger(kAXHandEventFingerDown, screen, *force, contextId);
            if (*delay <= 0) {
                postFinger(kAXHandEventFingerLift, screen, 0, contextId);
            } else {
                static auto* queue = new dispatch::QueuePtr(dispatch::Queue::createSerial("kestros.accessibility.taps"));
                (*queue)->after(std::chrono::duration_cast<time::Duration>(std::chrono::duration<double>(*delay)),
                                [screen, contextId] { postFinger(kAXHandEventFingerLift, screen, 0, contextId); });
            }
        }
    }
    return true;
}

// ---- the system-wide element ---------------------------------------------------------------------

// The touch-cancelled event the screen reader sends when it takes a touch back from an application.
constexpr AXAction kTouchCancelledAction = 5007;
// The event capture mode (0 none, 1 the screen reader's, 2 the inspector's) and the device
// orientation asked for (1 to 4).
constexpr AXAction kEventCaptureModeAction = 5003;
constexpr AXAction kDeviceOrientationAction = 5011;
// Whether the screen may turn with the device (the wearer's rotation lock).
constexpr AXAction kRotationCapabilityAction = 5009;

std::optional<int64_t> integerIn(const plist::Value& value, int64_t low, int64_t high) {
    if (!value.isNumber()) return std::nullopt;
    const int64_t v = value.asInt64();
    if (v < low || v > high) return std::nullopt;
    return v;
}

class SystemWideProvider : public AXElementProvider {
public:
    int32_t pid() const override { return registry().serverPid.load() > 0 ? registry().serverPid.load() : 0; }
    std::optional<plist::Value> copyAttribute(uint64_t element, AXAttribute attribute) override {
        if (element != 0) return std::nullopt;
        if (attribute == kAXApplicationsAttribute) {
            std::vector<plist::Value> apps;
            for (const auto& a : applicationsOnScreen()) apps.push_back(AXElementRef{a.pid, 0}.toValue());
            return plist::Value::array(std::move(apps));
        }
        if (attribute == kAXFocusedApplicationsAttribute) {
            // Only the front-most application has the focus.
            auto apps = applicationsOnScreen();
            if (apps.empty()) return plist::Value::array({});
            return plist::Value::array({AXElementRef{apps.front().pid, 0}.toValue()});
        }
        return std::nullopt;
    }
    std::optional<plist::Value> copyParameterizedAttribute(uint64_t, AXAttribute, const plist::Value&) override {
        return std::nullopt;
    }
    bool setAttribute(uint64_t, AXAttribute, const plist::Value&) override { return false; }
    bool performAction(uint64_t element, AXAction action, const plist::Value& value) override {
        if (element != 0) return false;
        if (action == kTouchCancelledAction) {
            // Every touch in flight ends: one cancel record, without fingers, through the server.
            AXEventServer::shared().postEvent(AXEventRecord::hand(kAXHandEventCancel, {}));
            return true;
        }
        if (action == kEventCaptureModeAction) {
            auto mode = integerIn(value, 0, 2);
            if (!mode) return false;
            registry().eventCaptureMode.store(*mode);
            return true;
        }
        if (action == kRotationCapabilityAction) {
            if (!value.isBool()) return false;
            registry().rotationCapability.store(value.boolValue() ? 1 : 0);
            return true;
        }
        if (action == kDeviceOrientationAction) {
            auto orientation = integerIn(value, 1, 4);
            if (!orientation) return false;
            registry().requestedDeviceOrientation.store(*orientation);
            return true;
        }
        return postTouch(action, value);
    }
    bool isValid(uint64_t element) override { return element == 0; }
    std::optional<uint64_t> hitTest(AXPoint, uint64_t) override { return std::nullopt; }
    std::vector<uint64_t> nextElements(uint64_t, uint32_t, bool) override { return {}; }
    std::optional<AXPoint> convertPoint(AXPoint, uint32_t, bool) override { return std::nullopt; }
};

Result<qpc::qpc_object_t> askServer(const qpc::qpc_object_t& message) {
    return detail::AXClient::shared().sendSync(message);
}

}  // namespace

// ---- in-process registry ----------------------------------------------------------------------------

void registerInProcessApplication(const AXApplicationInfo& info, AXElementProviderPtr provider) {
    auto& r = registry();
    std::lock_guard l(r.m);
    std::erase_if(r.local, [&](const auto& e) { return e.first.pid == info.pid; });
    r.local.insert(r.local.begin(), {info, std::move(provider)});
}

void unregisterInProcessApplication(int32_t pid) {
    {
        auto& r = registry();
        std::lock_guard l(r.m);
        std::erase_if(r.local, [&](const auto& e) { return e.first.pid == pid; });
    }
    fireDeath(pid);
}

void bringInProcessApplicationToFront(int32_t pid) {
    auto& r = registry();
    std::lock_guard l(r.m);
    auto it = std::find_if(r.local.begin(), r.local.end(), [&](const auto& e) { return e.first.pid == pid; });
    if (it != r.local.end()) std::rotate(r.local.begin(), it, it + 1);
}

AXElementProviderPtr providerForPid(int32_t pid) {
    auto& r = registry();
    {
        std::lock_guard l(r.m);
        for (auto& [info, p] : r.local)
            if (info.pid == pid) return p;
        auto it = r.remote.find(pid);
        if (it != r.remote.end()) return it->second;
    }
    if (pid <= 0) return nullptr;
    auto m = request("appEndpoint");
    qpc::qpc_dictionary_set_int64(m, "pid", pid);
    auto reply = askServer(m);
    if (!reply) return nullptr;
    auto endpoint = qpc::qpc_dictionary_get_value_of_type(*reply, "endpoint", qpc::QPC_TYPE_ENDPOINT);
    if (!endpoint) return nullptr;
    auto connection = qpc::qpc_connection_create_from_endpoint(endpoint);
    if (!connection) return nullptr;
    auto provider = std::make_shared<RemoteProvider>(pid, connection);
    const AXElementProvider* identity = provider.get();
    qpc::qpc_connection_set_event_handler(connection, [pid, identity](qpc::qpc_object_t event) {
        if (qpc::qpc_get_type(event) != qpc::QPC_TYPE_ERROR) return;
        // The application is gone (or closed on us): the next proxy asks the server again. The
        // provider is stored before the connection runs, so an early death is never missed.
        bool known = false;
        {
            auto& r = registry();
            std::lock_guard l(r.m);
            auto it = r.remote.find(pid);
            if (it != r.remote.end() && it->second.get() == identity) {
                r.remote.erase(it);
                known = true;
            }
        }
        if (known) fireDeath(pid);
    });
    {
        std::lock_guard l(r.m);
        // Another thread may have connected meanwhile: theirs stays, ours is dropped unused.
        auto [it, inserted] = r.remote.emplace(pid, provider);
        if (!inserted) return it->second;
    }
    qpc::qpc_connection_resume(connection);
    return provider;
}

std::vector<AXApplicationInfo> applicationsOnScreen() {
    std::vector<AXApplicationInfo> out;
    {
        auto& r = registry();
        std::lock_guard l(r.m);
        for (auto& [info, p] : r.local) out.push_back(info);
    }
    if (auto apps = copyRegisteredApplications())
        for (auto& a : *apps)
            if (std::none_of(out.begin(), out.end(), [&](const auto& o) { return o.pid == a.pid; })) out.push_back(a);
    // The system shell draws behind every application: it is the last, wherever it came from.
    std::stable_partition(out.begin(), out.end(),
                          [](const AXApplicationInfo& a) { return a.bundleIdentifier != kAXSystemShellBundleIdentifier; });
    return out;
}

Result<std::vector<AXApplicationInfo>> copyRegisteredApplications() {
    auto reply = askServer(request("apps"));
    if (!reply) return reply.error();
    std::vector<AXApplicationInfo> out;
    auto apps = qpc::qpc_dictionary_get_array(*reply, "apps");
    if (!apps) return out;
    auto list = qpc::toPlist(apps);
    if (!list) return out;
    for (const auto& v : list->elements())
        if (auto info = AXApplicationInfo::fromValue(v)) out.push_back(std::move(*info));
    return out;
}

Status bringApplicationToFront(const std::string& bundleIdentifier) {
    auto m = request("appFront");
    qpc::qpc_dictionary_set_string(m, "bundleIdentifier", bundleIdentifier.c_str());
    auto reply = askServer(m);
    if (!reply) return reply.error();
    return {};
}

uint64_t registerApplicationDeathCallback(int32_t pid, std::function<void()> callback) {
    auto& r = registry();
    uint64_t token;
    {
        std::lock_guard l(r.m);
        token = r.nextToken++;
        r.deathCallbacks[token] = {pid, std::make_shared<std::function<void()>>(std::move(callback))};
    }
    // A remote application's death is seen on its connection: make sure there is one. Registered
    // first, so that a death while connecting reaches the callback; none at all: it died already.
    if (!providerForPid(pid)) {
        KESTROS_LOG(log::kInfo, "accessibility: application {} is not there: its death callback is called now", pid);
        fireDeath(pid);
    }
    return token;
}

void unregisterApplicationDeathCallback(uint64_t token) {
    auto& r = registry();
    std::lock_guard l(r.m);
    r.deathCallbacks.erase(token);
}

namespace detail {

AXElementRef systemWideRef() {
    const int32_t pid = systemWideServerPid();
    registry().serverPid.store(pid);
    return AXElementRef{pid, 0};
}

bool isSystemWideRef(const AXElementRef& ref) {
    if (ref.elementID != 0) return false;
    const int32_t known = registry().serverPid.load();
    if (ref.pid != 0 && ref.pid != known) return false;
    auto& r = registry();
    std::lock_guard l(r.m);
    // An application the proxies already reach is an application, whatever its pid.
    if (r.remote.count(ref.pid)) return false;
    return std::none_of(r.local.begin(), r.local.end(), [&](const auto& e) { return e.first.pid == ref.pid; });
}

std::shared_ptr<AXElementProvider> systemWideProvider() {
    static auto* p = new std::shared_ptr<AXElementProvider>(std::make_shared<SystemWideProvider>());
    return *p;
}

}  // namespace detail

int64_t systemWideEventCaptureMode() { return registry().eventCaptureMode.load(); }

int64_t systemWideRequestedDeviceOrientation() { return registry().requestedDeviceOrientation.load(); }

std::optional<bool> systemWideRotationCapability() {
    const int v = registry().rotationCapability.load();
    if (v < 0) return std::nullopt;
    return v == 1;
}

void resetSystemWideRequestsForTests() {
    registry().eventCaptureMode.store(0);
    registry().requestedDeviceOrientation.store(0);
    registry().rotationCapability.store(-1);
}

}  // namespace kestros::accessibility
