/*
 * Connects a process to the accessibility server through AXClient: observers receive
 * notifications, free functions post them, and helpers query the server or watch for its death. An
 * incoming notification reaches the sink registered by create, waits in Impl::pending, and goes to
 * the callback when a run loop performs the observer's source. Impl::m guards what the sink and
 * the observer's methods share, and is released before a callback or a server request.
 * Impl::contexts holds the wanted kinds, and a successful add or remove sends that whole set to
 * the server.
 */
#include "kestros/accessibility/AXObserver.h"

#include <deque>

#include "AXClient.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Convert.h"

namespace kestros::accessibility {

plist::Value AXElementRef::toValue() const {
    return plist::Value::dictionary({{kAXElementTokenKey, plist::Value(true)},
                                     {kAXElementPidKey, plist::Value(pid)},
                                     {kAXElementIdKey, plist::Value(elementID)}});
}

std::optional<AXElementRef> AXElementRef::fromValue(const plist::Value& value) {
    // A missing marker is an empty optional, which differs from true, so it is refused just like a
    // false one.
    if (!value.isDictionary() || value.getBool(kAXElementTokenKey) != std::optional<bool>(true)) return std::nullopt;
    auto pid = value.getInt(kAXElementPidKey);
    auto id = value.getUInt(kAXElementIdKey);
    // The pid range is checked while the number is still wide, because the cast below would
    // silently change a larger one.
    if (!pid || !id || *pid < 0 || *pid > INT32_MAX || !isElementID(*id)) return std::nullopt;
    return AXElementRef{int32_t(*pid), *id};
}

// A blocking round trip on each call. Without a reply the result is 0, and systemWideElement then
// carries pid 0.
int32_t systemWideServerPid() {
    auto hello = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(hello, "op", "hello");
    auto reply = detail::AXClient::shared().sendSync(hello);
    if (!reply) return 0;
    return int32_t(qpc::qpc_dictionary_get_int64(*reply, "pid"));
}

AXElementRef systemWideElement() { return AXElementRef{systemWideServerPid(), 0}; }

// Held by shared_ptr apart from the observer, because the sink and the schedule callback keep weak
// references to it and may run while the observer is going away.
struct AXObserver::Impl {
    std::mutex m;
    struct Delivery {
        int32_t pid;
        int32_t kind;
        plist::Value data;
    };
    std::deque<Delivery> pending;
    std::vector<std::weak_ptr<runloop::RunLoop>> loops;
    std::map<int32_t, void*> contexts;  // kind -> context
    std::map<int32_t, AXElementRef> elements;
    uint64_t sinkID = 0;
    std::weak_ptr<detail::AXClient> client;
};

AXObserver::AXObserver(int32_t pid, Callback callback)
    : pid_(pid), callback_(std::move(callback)), impl_(std::make_shared<Impl>()) {}

Result<std::shared_ptr<AXObserver>> AXObserver::create(int32_t pid, Callback callback) {
    std::shared_ptr<AXObserver> observer(new AXObserver(pid, std::move(callback)));
    std::weak_ptr<AXObserver> weak = observer;
    std::weak_ptr<Impl> weakImpl = observer->impl_;
    runloop::Source::Callbacks callbacks;
    // A strong reference here would make a cycle: the observer owns source_, and the source owns
    // its callbacks. The locked pointer also keeps the observer alive through a whole batch, even
    // if a callback drops the last outside reference.
    callbacks.perform = [weak] {
        if (auto self = weak.lock()) self->deliverPending();
    };
    callbacks.schedule = [weakImpl](runloop::RunLoop& loop, const std::string&) {
        if (auto impl = weakImpl.lock()) {
            std::lock_guard l(impl->m);
            // shared_from_this requires that the loop is owned by a shared_ptr. Only a weak
            // reference is stored, so an observer does not prolong the life of a loop.
            impl->loops.push_back(loop.shared_from_this());
        }
    };
    observer->source_ = runloop::Source::create(std::move(callbacks));
    std::weak_ptr<runloop::Source> weakSource = observer->source_;
    auto clientPtr = detail::AXClient::sharedPtr();
    auto& client = *clientPtr;
    // Remembered so that the destructor unregisters from the very client that holds the sink, and
    // sends nothing if that client is gone.
    observer->impl_->client = clientPtr;
    // The sink only queues; the user's callback runs later, from the run loop. The returned id
    // also names this observer in its messages to the server.
    observer->impl_->sinkID = client.addNotificationSink([weakImpl, weakSource](int32_t poster, int32_t kind,
                                                                                const plist::Value& data) {
        auto impl = weakImpl.lock();
        auto source = weakSource.lock();
        if (!impl || !source) return;
        std::vector<runloop::RunLoopPtr> loops;
        {
            std::lock_guard l(impl->m);
            impl->pending.push_back({poster, kind, data});
            for (auto& w : impl->loops)
                if (auto loop = w.lock()) loops.push_back(loop);
        }
        // The signal comes before wakeUp so that a woken loop finds the source ready. Both come
        // after the lock is released, since the schedule callback takes the same mutex.
        source->signal();
        for (auto& loop : loops) loop->wakeUp();
    });
    auto request = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(request, "op", "observe");
    qpc::qpc_dictionary_set_uint64(request, "observer", observer->impl_->sinkID);
    qpc::qpc_dictionary_set_int64(request, "pid", pid);
    // The empty list introduces the observer to the server without asking for any kind yet;
    // addNotification sends the first ones.
    qpc::qpc_dictionary_set_value(request, "kinds", qpc::qpc_array_create());
    auto reply = client.sendSync(request);
    if (!reply) {
        client.removeNotificationSink(observer->impl_->sinkID);
        return reply.error();
    }
    return observer;
}

AXObserver::~AXObserver() {
    if (auto client = impl_->client.lock()) {
        // The sink goes first so that nothing more is queued for this observer. The unobserve
        // message is sent without waiting for a reply.
        client->removeNotificationSink(impl_->sinkID);
        auto request = qpc::qpc_dictionary_create();
        qpc::qpc_dictionary_set_string(request, "op", "unobserve");
        qpc::qpc_dictionary_set_uint64(request, "observer", impl_->sinkID);
        client->send(request);
    }
    if (source_) source_->invalidate();
}

void AXObserver::deliverPending() {
    std::deque<Impl::Delivery> batch;
    std::map<int32_t, void*> contexts;
    {
        std::lock_guard l(impl_->m);
        // Swapping the queue out lets callbacks run unlocked, so they may add or remove
        // notifications themselves. contexts is a snapshot: a kind removed by a callback stays
        // deliverable until this batch ends.
        batch.swap(impl_->pending);
        contexts = impl_->contexts;
    }
    for (auto& d : batch) {
        // A kind removed since the server sent it is not delivered.
        auto it = contexts.find(d.kind);
        if (it == contexts.end()) continue;
        // The element is the posting application's.
        if (callback_) callback_(*this, AXElementRef{d.pid, 0}, d.kind, d.data, it->second);
    }
}

namespace {

// Sends the full set of kinds, not the difference. With A and B added and B then removed, the
// message lists only A; removing A as well sends an empty array.
Status sendKinds(uint64_t sinkID, int32_t pid, const std::map<int32_t, void*>& kinds) {
    auto request = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(request, "op", "observe");
    qpc::qpc_dictionary_set_uint64(request, "observer", sinkID);
    qpc::qpc_dictionary_set_int64(request, "pid", pid);
    auto array = qpc::qpc_array_create();
    for (auto& [kind, context] : kinds) qpc::qpc_array_append_value(array, qpc::qpc_int64_create(kind));
    qpc::qpc_dictionary_set_value(request, "kinds", array);
    auto reply = detail::AXClient::shared().sendSync(request);
    if (!reply) return reply.error();
    return {};
}

}  // namespace

Status AXObserver::addNotification(AXNotification kind, const AXElementRef& element, void* context) {
    std::map<int32_t, void*> kinds;
    {
        std::lock_guard l(impl_->m);
        // Adding a kind again replaces its context. The lock ends before the blocking request
        // below, so the sink can go on queueing meanwhile.
        impl_->contexts[kind] = context;
        impl_->elements[kind] = element;
        kinds = impl_->contexts;
    }
    return sendKinds(impl_->sinkID, pid_, kinds);
}

Status AXObserver::removeNotification(AXNotification kind, const AXElementRef&) {
    std::map<int32_t, void*> kinds;
    {
        std::lock_guard l(impl_->m);
        // Nothing is sent to the server for a kind that was not added.
        if (!impl_->contexts.erase(kind)) return Error("kestros.accessibility", 5, "notification not added");
        impl_->elements.erase(kind);
        kinds = impl_->contexts;
    }
    return sendKinds(impl_->sinkID, pid_, kinds);
}

std::set<AXNotification> AXObserver::kinds() const {
    std::lock_guard l(impl_->m);
    std::set<AXNotification> out;
    for (auto& [kind, context] : impl_->contexts) out.insert(kind);
    return out;
}

namespace {

Status checkKind(AXNotification kind) {
    // Tested ahead of the range so that this kind gets its own explanation.
    if (kind == kAXEventRecordNotification)
        return Error("kestros.accessibility", 6, "notification 1028 comes only from the event server");
    if (kind < kAXFirstNotification || kind > kAXLastNotification)
        return Error("kestros.accessibility", 6, "no such notification " + std::to_string(kind));
    return {};
}

qpc::qpc_object_t notifyMessage(AXNotification kind, const plist::Value& data) {
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "op", "notify");
    qpc::qpc_dictionary_set_int64(m, "kind", kind);
    // Null data leaves the key out of the message altogether.
    if (!data.isNull()) qpc::qpc_dictionary_set_value(m, "data", qpc::fromPlist(data));
    return m;
}

}  // namespace

// Success means that the kind was valid and the message was handed to the client;
// postNotificationAndWait also waits for the server's reply and reports its failure.
Status postNotification(AXNotification kind, const plist::Value& data) {
    KESTROS_RETURN_IF_ERROR(checkKind(kind));
    detail::AXClient::shared().send(notifyMessage(kind, data));
    return {};
}

Status postNotificationAndWait(AXNotification kind, const plist::Value& data) {
    KESTROS_RETURN_IF_ERROR(checkKind(kind));
    auto reply = detail::AXClient::shared().sendSync(notifyMessage(kind, data));
    if (!reply) return reply.error();
    return {};
}

Result<plist::Value> copySystemServerRecord(const std::string& what) {
    auto m = qpc::qpc_dictionary_create();
    qpc::qpc_dictionary_set_string(m, "op", "copy");
    qpc::qpc_dictionary_set_string(m, "what", what.c_str());
    auto reply = detail::AXClient::shared().sendSync(m);
    if (!reply) return reply.error();
    auto items = qpc::toPlist(qpc::qpc_dictionary_get_value(*reply, "items"));
    if (!items) return items.error();
    return *items;
}

uint64_t registerSystemWideServerDeathCallback(std::function<void()> callback) {
    auto& client = detail::AXClient::shared();
    // Added before watching starts, so that a death noticed right away already finds the callback.
    const uint64_t token = client.addDeathCallback(std::move(callback));
    client.watchServer();
    return token;
}

void unregisterSystemWideServerDeathCallback(uint64_t token) { detail::AXClient::shared().removeDeathCallback(token); }

}  // namespace kestros::accessibility
