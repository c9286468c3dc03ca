#include "kestros/accessibility/AXApplicationServer.h"

#include <unistd.h>

#include <cmath>
#include <mutex>

#include "AXClient.h"
#include "kestros/accessibility/AXObserver.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"

namespace kestros::accessibility {

namespace {

// The most elements one "next" or "getMany" may ask for.
constexpr int64_t kMaxCount = 4096;

plist::Value refusal(const std::string& why) { return plist::Value::dictionary({{"error", plist::Value(why)}}); }

bool entitled(const qpc::qpc_connection_t& peer) {
    auto v = qpc::qpc_connection_copy_entitlement_value(peer, kAXAPIEntitlement);
    if (!v) return false;
    if (qpc::qpc_get_type(v) == qpc::QPC_TYPE_BOOL) return qpc::qpc_bool_get_value(v);
    if (qpc::qpc_get_type(v) == qpc::QPC_TYPE_STRING) return std::string(qpc::qpc_string_get_string_ptr(v)) == "YES";
    return false;
}

std::optional<uint64_t> elementOf(const plist::Value& m) {
    const auto* v = m.get("element");
    if (!v || !v->isNumber() || plist::isFloatKind(v->numberKind())) return std::nullopt;
    if (!plist::isUnsignedKind(v->numberKind()) && v->asInt64() < 0) return std::nullopt;
    return v->asUInt64();
}

std::optional<int32_t> numberOf(const plist::Value& m, const char* key) {
    auto v = m.getInt(key);
    const auto* raw = m.get(key);
    if (!v || !raw || plist::isFloatKind(raw->numberKind()) || *v <= 0 || *v > INT32_MAX) return std::nullopt;
    return int32_t(*v);
}

std::optional<double> coordinateOf(const plist::Value& m, const char* key) {
    auto v = m.getDouble(key);
    if (!v || !std::isfinite(*v) || std::abs(*v) > 1e7) return std::nullopt;
    return v;
}

}  // namespace

plist::Value AXApplicationServer::handleMessage(AXElementProvider& provider, const plist::Value& message) {
    if (!message.isDictionary()) return refusal("a request is a dictionary");
    auto op = message.getString("op");
    if (!op) return refusal("a request has an op");
    auto withValue = [](std::optional<plist::Value> v) {
        return v ? plist::Value::dictionary({{"value", *v}}) : plist::Value::dictionary({});
    };
    if (*op == "get") {
        auto element = elementOf(message);
        auto attribute = numberOf(message, "attribute");
        if (!element || !attribute) return refusal("get takes an element and an attribute");
        return withValue(provider.copyAttribute(*element, *attribute));
    }
    if (*op == "getMany") {
        auto element = elementOf(message);
        const auto* list = message.get("attributes");
        if (!element || !list || !list->isArray() || list->size() > size_t(kMaxCount))
            return refusal("getMany takes an element and a list of attributes");
        std::vector<AXAttribute> attributes;
        for (const auto& a : list->elements()) {
            if (!a.isNumber() || plist::isFloatKind(a.numberKind()) || a.asInt64() <= 0 || a.asInt64() > INT32_MAX)
                return refusal("an attribute is a positive integer");
            attributes.push_back(AXAttribute(a.asInt64()));
        }
        std::vector<plist::Value> pairs;
        for (auto& [a, v] : provider.copyAttributes(*element, attributes))
            pairs.push_back(plist::Value::array({plist::Value(a), v}));
        return plist::Value::dictionary({{"values", plist::Value::array(std::move(pairs))}});
    }
    if (*op == "param") {
        auto element = elementOf(message);
        auto attribute = numberOf(message, "attribute");
        if (!element || !attribute) return refusal("param takes an element and an attribute");
        return withValue(provider.copyParameterizedAttribute(*element, *attribute, message["parameter"]));
    }
    if (*op == "set") {
        auto element = elementOf(message);
        auto attribute = numberOf(message, "attribute");
        if (!element || !attribute || !message.contains("value")) return refusal("set takes an element, an attribute and a value");
        return plist::Value::dictionary({{"ok", plist::Value(provider.setAttribute(*element, *attribute, message["value"]))}});
    }
    if (*op == "action") {
        auto element = elementOf(message);
        auto action = numberOf(message, "action");
        if (!element || !action) return refusal("action takes an element and an action");
        return plist::Value::dictionary({{"ok", plist::Value(provider.performAction(*element, *action, message["value"]))}});
    }
    if (*op == "valid") {
        auto element = elementOf(message);
        if (!element) return refusal("valid takes an element");
        return plist::Value::dictionary({{"ok", plist::Value(provider.isValid(*element))}});
    }
    if (*op == "hit") {
        auto x = coordinateOf(message, "x"), y = coordinateOf(message, "y");
        std::optional<uint64_t> start = message.contains("start") ? message.getUInt("start") : std::optional<uint64_t>(0);
        if (!x || !y || !start) return refusal("hit takes finite x, y and a start element");
        auto hit = provider.hitTest(AXPoint{*x, *y}, *start);
        return hit ? plist::Value::dictionary({{"element", plist::Value(*hit)}}) : plist::Value::dictionary({});
    }
    if (*op == "next") {
        auto element = elementOf(message);
        auto count = message.getInt("count");
        auto forward = message.getBool("forward");
        if (!element || !count || *count < 0 || *count > kMaxCount || !forward)
            return refusal("next takes an element, a count up to 4096 and a direction");
        std::vector<plist::Value> ids;
        for (auto id : provider.nextElements(*element, uint32_t(*count), *forward)) ids.emplace_back(id);
        return plist::Value::dictionary({{"ids", plist::Value::array(std::move(ids))}});
    }
    if (*op == "convert") {
        auto x = coordinateOf(message, "x"), y = coordinateOf(message, "y");
        auto context = message.getInt("context");
        auto toScreen = message.getBool("toScreen");
        if (!x || !y || !context || *context < 0 || *context > UINT32_MAX || !toScreen)
            return refusal("convert takes x, y, a context and a direction");
        auto p = provider.convertPoint(AXPoint{*x, *y}, uint32_t(*context), *toScreen);
        return p ? plist::Value::dictionary({{"point", AXValueCreate(*p)}}) : plist::Value::dictionary({});
    }
    return refusal("unknown request");
}

struct AXApplicationServer::Impl : std::enable_shared_from_this<Impl> {
    AXApplicationInfo info;
    AXElementProviderPtr provider;
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("kestros.accessibility.application");
    qpc::qpc_connection_t listener;
    std::mutex m;
    std::vector<std::weak_ptr<qpc::Object>> peers;

    void accept(const qpc::qpc_connection_t& peer) {
        if (!entitled(peer)) {
            KESTROS_LOG(log::kNotice, "accessibility application {}: refusing pid {}: not entitled", info.bundleIdentifier,
                        qpc::qpc_connection_get_pid(peer));
            qpc::qpc_connection_cancel(peer);
            return;
        }
        {
            std::lock_guard l(m);
            std::erase_if(peers, [](const auto& w) { return w.expired(); });
            peers.push_back(peer);
        }
        std::weak_ptr<qpc::Object> weakPeer = peer;
        std::weak_ptr<Impl> weakSelf = shared_from_this();
        qpc::qpc_connection_set_event_handler(peer, [weakPeer, weakSelf](qpc::qpc_object_t message) {
            auto self = weakSelf.lock();
            auto p = weakPeer.lock();
            if (!self || !p || qpc::qpc_get_type(message) != qpc::QPC_TYPE_DICTIONARY) return;
            auto reply = qpc::qpc_dictionary_create_reply(message);
            auto request = qpc::toPlist(message);
            plist::Value answer = request ? handleMessage(*self->provider, *request) : refusal("unreadable request");
            if (answer.getString("error"))
                KESTROS_LOG(log::kInfo, "accessibility application {}: dropping a request of pid {}: {}",
                            self->info.bundleIdentifier, qpc::qpc_connection_get_pid(p), answer.getString("error").value_or(""));
            if (!reply) return;
            auto converted = qpc::fromPlist(answer);
            qpc::qpc_dictionary_apply(converted, [&](const char* key, const qpc::qpc_object_t& v) {
                qpc::qpc_dictionary_set_value(reply, key, v);
                return true;
            });
            qpc::qpc_connection_send_message(p, reply);
        });
        qpc::qpc_connection_resume(peer);
    }
};

std::shared_ptr<AXApplicationServer> AXApplicationServer::create(const AXApplicationInfo& info, AXElementProviderPtr provider) {
    std::shared_ptr<AXApplicationServer> s(new AXApplicationServer);
    s->impl_ = std::make_shared<Impl>();
    s->impl_->info = info;
    s->impl_->provider = std::move(provider);
    return s;
}

AXApplicationServer::~AXApplicationServer() {
    if (!impl_) return;
    if (impl_->listener) qpc::qpc_connection_cancel(impl_->listener);
    std::lock_guard l(impl_->m);
    for (auto& w : impl_->peers)
        if (auto p = w.lock()) qpc::qpc_connection_cancel(p);
}

Status AXApplicationServer::registerWithSystemServer(bool front) {
    if (!impl_->listener) {
        impl_->listener = qpc::qpc_connection_create(nullptr, impl_->queue);
        if (!impl_->listener) return Error("kestros.accessibility", 5, "cannot listen for element requests");
        std::weak_ptr<Impl> weak = impl_;
        qpc::qpc_connection_set_event_handler(impl_->listener, [weak](qpc::qpc_object_t peer) {
            if (qpc::qpc_get_type(peer) != qpc::QPC_TYPE_CONNECTION) return;
            if (auto self = weak.lock()) self->accept(peer);
        });
        qpc::qpc_connection_resume(impl_->listener);
    }
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "op", "appRegister");
    qpc::qpc_dictionary_set_string(m, "bundleIdentifier", impl_->info.bundleIdentifier.c_str());
    qpc::qpc_dictionary_set_string(m, "name", impl_->info.name.c_str());
    qpc::qpc_dictionary_set_value(m, "frame", qpc::fromPlist(AXValueCreate(impl_->info.frame)));
    qpc::qpc_dictionary_set_value(m, "endpoint", qpc::qpc_endpoint_create(impl_->listener));
    qpc::qpc_dictionary_set_bool(m, "front", front);
    auto reply = detail::AXClient::shared().sendSync(m);
    if (!reply) return reply.error();
    return {};
}

void AXApplicationServer::unregister() {
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "op", "appUnregister");
    (void)detail::AXClient::shared().sendSync(m);
    // Readers of our elements see the connection end, which is how they hear we are gone.
    std::vector<qpc::qpc_connection_t> peers;
    {
        std::lock_guard l(impl_->m);
        for (auto& w : impl_->peers)
            if (auto p = w.lock()) peers.push_back(p);
        impl_->peers.clear();
    }
    for (auto& p : peers) qpc::qpc_connection_cancel(p);
}

Status AXApplicationServer::postNotification(AXNotification kind, const plist::Value& data) {
    return accessibility::postNotification(kind, data);
}

}  // namespace kestros::accessibility
