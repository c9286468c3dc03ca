/*
 * Runs the accessibility server: client processes connect to a qpc service, and the "op" string of
 * each message picks the branch of receive that serves it. Posted input records take one path in
 * strict order: post checks and stamps them, runNext picks the taps for the next one, askTap asks
 * those taps in turn whether they consume it, and finish logs the outcome, passes the record on,
 * answers the poster and schedules the next. Beside that path, registries of observers, running
 * applications and zoom watchers feed notify, frontChanged and the zoom messages. All of this
 * state sits in Impl under one mutex and is dropped per connection by forget. start opens the
 * service, stop cancels the listener and the known connections.
 */
#include "kestros/accessibility/AXSystemServer.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>
#include <iterator>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "AXClient.h"
#include "kestros/accessibility/AXConstants.h"
#include "kestros/accessibility/AXElementProvider.h"
#include "kestros/accessibility/AXEventRecord.h"
#include "kestros/accessibility/AXEventTap.h"
#include "kestros/device/LastUserInput.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"

namespace kestros::accessibility {

namespace {

// Enough for a long scripted session; the oldest go first.
constexpr size_t kMaxKept = 4096;
// A tap that does not answer within this lets the record go on (the wearer's touches must not
// hang on a stuck tap).
constexpr time::Duration kTapAnswerWait = std::chrono::milliseconds(1500);

// These numbers travel in a post's "kind" field, and post accepts the whole range from kPostEvent
// to kPostWake, so the values must stay contiguous with those two at the ends. A new kind also
// needs a case in postKindName, or the log would show it as "event".
enum PostKind : int64_t { kPostEvent = 0, kPostSystem = 1, kPostKey = 2, kPostWake = 3 };

const char* postKindName(int64_t k) {
    switch (k) {
        case kPostSystem: return "system";
        case kPostKey: return "key";
        case kPostWake: return "wake";
        default: return "event";
    }
}

// The caller holds m. With 4096 entries present the first is erased before the new one is
// appended, so the size stays at 4096. Erasing the front of a vector shifts all the others, a cost
// paid on each call once the list is full.
void keep(std::vector<plist::Value>& list, plist::Value v) {
    if (list.size() >= kMaxKept) list.erase(list.begin());
    list.push_back(std::move(v));
}

// True for a boolean true or the exact string "YES"; a missing value, another string or another
// type counts as not entitled. The value is read from the connection and not from the message, so
// what a client writes in its request has no influence.
bool peerHas(const qpc::qpc_connection_t& peer, const char* entitlement) {
    auto v = qpc::qpc_connection_copy_entitlement_value(peer, entitlement);
    if (!v) return false;
    if (qpc::qpc_get_type(v) == qpc::QPC_TYPE_BOOL) return qpc::qpc_bool_get_value(v);
    if (qpc::qpc_get_type(v) == qpc::QPC_TYPE_STRING) return std::string(qpc::qpc_string_get_string_ptr(v)) == "YES";
    return false;
}

qpc::qpc_object_t dict() { return qpc::qpc_dictionary_create(); }

// What peerInfo worked out for a connection, cached until forget drops it. The connection is held
// weakly so that the cache does not keep a closed one alive.
struct Peer {
    std::weak_ptr<qpc::Object> connection;
    int pid = 0;
    uint64_t senderID = 0;
};

// A client's request to see records before they are delivered. mask selects the record types,
// higher priority is asked first, and order, taken from nextTapOrder, settles ties in favour of
// the earlier registration. ownerSenderID lets runNext skip the tap for records its own process
// posted.
struct Tap {
    uint64_t order = 0;
    std::weak_ptr<qpc::Object> connection;
    std::string identifier;
    int32_t priority = 0;
    bool ignoresSystemEvents = false;
    uint32_t mask = 0;
    uint64_t ownerSenderID = 0;
    int pid = 0;
};

// One observer registration. targetPid is the process whose notifications are wanted, or the
// server's own pid for those of every process; kinds lists the wanted kinds, and an empty set
// matches nothing.
struct Observer {
    std::weak_ptr<qpc::Object> connection;
    int ownerPid = 0;
    int32_t targetPid = 0;
    std::set<int32_t> kinds;
};

// One post on its way through the taps. For a wake the record carries no input, only the stamp
// post puts on it. claimed is the sender identifier the poster gave for itself; it ends up in the
// log entry and decides nothing, while record.senderID is the one the server computed.
struct Pending {
    int64_t kind = kPostEvent;
    AXEventRecord record;
    uint64_t claimed = 0;
    int posterPid = 0;
    qpc::qpc_object_t reply;  // sent once the record was handed on; null when nobody waits
    std::weak_ptr<qpc::Object> poster;
};

// An application that serves its elements (AXApplicationServer.h): the registry the system-wide
// element lists, front first.
struct RegisteredApp {
    // Weak, so an entry can outlive its connection until forget or the next registration sweeps it
    // out. The lookups in receive test expired() for that reason.
    std::weak_ptr<qpc::Object> connection;
    AXApplicationInfo info;
    // Given out by the "appEndpoint" request; the server itself does not connect to it.
    qpc::qpc_object_t endpoint;
};

}  // namespace

// Handlers, timers and queued blocks may run after the server object is gone, so they capture a
// weak_ptr from shared_from_this and do nothing when it no longer locks. This requires the object
// to be created with make_shared, as the constructor below does.
struct AXSystemServer::Impl : std::enable_shared_from_this<AXSystemServer::Impl> {
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("kestros.accessibility.server");
    // Everything below is guarded by m; sends happen outside it.
    mutable std::mutex m;
    qpc::qpc_connection_t listener;
    // Keyed by the connection's address, which can be reused once the object is freed. forget must
    // erase the entry, or a new connection at the same address would inherit the old pid and
    // sender identifier.
    std::map<const qpc::Object*, Peer> peers;
    std::vector<Tap> taps;
    uint64_t nextTapOrder = 1;
    // Keyed by connection and by the identifier the client chose, so two clients may use the same
    // number without touching each other's observers.
    std::map<std::pair<const qpc::Object*, uint64_t>, Observer> observers;
    std::set<const qpc::Object*> eventSubscribers;
    // The connections finish sends unconsumed records to, held weakly so that a subscription does
    // not keep a client's connection alive.
    std::map<const qpc::Object*, std::weak_ptr<qpc::Object>> subscriberConnections;
    // Records waiting for their turn, oldest first. The one being asked about has already been
    // taken out.
    std::deque<Pending> pending;
    // True from the post that starts the chain until runNext finds pending empty. While it is set,
    // post only appends, which keeps a single record in flight and preserves the posting order.
    bool busy = false;
    uint64_t generation = 0;  // of the record being asked about
    std::vector<plist::Value> events, notifications, uiMessages, zoomFocus;
    // The magnifier's state, which every process's zoom service mirrors.
    bool zoomTouch = false;
    double zoomLevel = 1.0;
    // In the order x, y, width, height. It changes together with zoomLevel and is not touched by a
    // request that carries no level.
    double zoomFrame[4] = {0, 0, 0, 0};
    std::map<const qpc::Object*, std::weak_ptr<qpc::Object>> zoomWatchers;
    std::vector<RegisteredApp> apps;  // front first
    // The pid last seen at the front of apps, 0 for none; frontChanged compares against it so that
    // an unchanged front is not announced again.
    int32_t lastFrontPid = 0;
    // Tells observers (a screen change) when the front-most application is another than before.
    void frontChanged();
    qpc::qpc_object_t zoomStateMessage() const;  // under m

    void accept(const qpc::qpc_connection_t& peer);
    void receive(const qpc::qpc_connection_t& peer, const qpc::qpc_object_t& message);
    void forget(const qpc::Object* peer);
    Peer peerInfo(const qpc::qpc_connection_t& peer);
    void reply(const qpc::qpc_object_t& message, const qpc::qpc_connection_t& peer,
               const std::function<void(const qpc::qpc_object_t&)>& fill);
    void refuse(const qpc::qpc_object_t& message, const qpc::qpc_connection_t& peer, const std::string& error);

    void post(const qpc::qpc_connection_t& peer, const qpc::qpc_object_t& message);
    void runNext();
    void askTap(std::shared_ptr<Pending> p, std::vector<Tap> taps, size_t index);
    void finish(std::shared_ptr<Pending> p, bool consumed, const std::string& by);
    void notify(int posterPid, int32_t kind, const plist::Value& data, int exceptPid);
    plist::Value copy(const std::string& what) const;
};

// An entitled number is used as it is, unless it is zero or its top byte equals that of the
// process tag. Everything else, including a missing or non-numeric entitlement, gets an identifier
// composed from the tag, the start time and the pid.
uint64_t AXSystemServer::senderIDFor(int pid, uint64_t startTime, const plist::Value& entitlements) {
    if (const plist::Value* v = entitlements.get(kAXSenderIDEntitlement); v && v->isNumber()) {
        const uint64_t id = v->asUInt64();
        // An entitled identifier may not pose as another process's.
        if (id != 0 && (id >> 56) != (kAXProcessSenderIDTag >> 56)) return id;
    }
    // The start time is cut to 24 bits so that it fills bits 32 to 55 and cannot spill into the
    // top byte compared above. With startTime 0x501ABCDEF and pid 0x1234 the mask leaves 0xABCDEF,
    // and the result is the tag combined with 0x00ABCDEF00001234. Including the time tells apart
    // two processes that were given the same pid one after the other.
    return kAXProcessSenderIDTag | ((startTime & 0xFFFFFFull) << 32) | uint32_t(pid);
}

// Looks in the cache first and otherwise derives the pid and sender identifier from the
// connection. m is released while the connection is queried, so the caller must not hold it: both
// the lookup and the store lock it.
Peer AXSystemServer::Impl::peerInfo(const qpc::qpc_connection_t& peer) {
    {
        std::lock_guard l(m);
        auto it = peers.find(peer.get());
        if (it != peers.end()) return it->second;
    }
    Peer p;
    p.connection = peer;
    p.pid = qpc::qpc_connection_get_pid(peer);
    qpc::AuditToken token{};
    qpc::qpc_connection_get_audit_token(peer, &token);
    const uint64_t start = (uint64_t(token[6]) << 32) | token[7];
    // senderIDFor takes a dictionary of entitlements, so the single value is wrapped in one. If
    // the value is absent or cannot be converted the dictionary stays empty, and the identifier
    // falls back to the composed form.
    plist::Value entitlements = plist::Value::dictionary({});
    if (auto v = qpc::qpc_connection_copy_entitlement_value(peer, kAXSenderIDEntitlement)) {
        if (auto converted = qpc::toPlist(v))
            entitlements = plist::Value::dictionary({{kAXSenderIDEntitlement, *converted}});
    }
    p.senderID = AXSystemServer::senderIDFor(p.pid, start, entitlements);
    // Two threads may both have missed the cache and arrive here; they derived the same values
    // from the same connection, so the second store changes nothing.
    std::lock_guard l(m);
    peers[peer.get()] = p;
    return p;
}

// Creating the reply gives null when the sender is not waiting for one; then nothing is sent and
// fill does not run, so fill should only write into the reply and not do work the request depends
// on.
void AXSystemServer::Impl::reply(const qpc::qpc_object_t& message, const qpc::qpc_connection_t& peer,
                                 const std::function<void(const qpc::qpc_object_t&)>& fill) {
    auto r = qpc::qpc_dictionary_create_reply(message);
    if (!r) return;
    if (fill) fill(r);
    qpc::qpc_connection_send_message(peer, r);
}

// The reply's "error" string is what marks a refusal. A sender that did not ask for a reply learns
// nothing of it.
void AXSystemServer::Impl::refuse(const qpc::qpc_object_t& message, const qpc::qpc_connection_t& peer,
                                  const std::string& error) {
    reply(message, peer, [&](const qpc::qpc_object_t& r) { qpc::qpc_dictionary_set_string(r, "error", error.c_str()); });
}

// Installs the handler before resuming, since messages start to arrive with the resume. The
// handler is owned by the connection, so it holds the connection weakly; a strong reference would
// form a cycle and neither would be freed.
void AXSystemServer::Impl::accept(const qpc::qpc_connection_t& peer) {
    std::weak_ptr<qpc::Object> weakPeer = peer;
    std::weak_ptr<Impl> weakSelf = shared_from_this();
    // The bare address is captured for the error case: by then the weak pointer may no longer
    // lock, and forget only compares addresses without following the pointer.
    const qpc::Object* key = peer.get();
    qpc::qpc_connection_set_event_handler(peer, [weakPeer, weakSelf, key](qpc::qpc_object_t message) {
        auto self = weakSelf.lock();
        if (!self) return;
        if (qpc::qpc_get_type(message) == qpc::QPC_TYPE_ERROR) {
            self->forget(key);
            return;
        }
        if (qpc::qpc_get_type(message) != qpc::QPC_TYPE_DICTIONARY) return;
        if (auto p = weakPeer.lock()) self->receive(p, message);
    });
    qpc::qpc_connection_resume(peer);
}

// Removes everything registered through a connection that has ended: taps, observers,
// subscriptions, zoom watching and applications. A record the client posted earlier stays in the
// queue and is still delivered; finish merely finds nobody to answer.
void AXSystemServer::Impl::forget(const qpc::Object* peer) {
    std::lock_guard l(m);
    peers.erase(peer);
    // Expired entries are swept along with those of this peer, because a connection that is
    // already freed can no longer be matched by its address.
    std::erase_if(taps, [&](const Tap& t) { return t.connection.expired() || t.connection.lock().get() == peer; });
    std::erase_if(observers, [&](const auto& e) { return e.first.first == peer; });
    eventSubscribers.erase(peer);
    subscriberConnections.erase(peer);
    zoomWatchers.erase(peer);
    const size_t before = apps.size();
    std::erase_if(apps, [&](const RegisteredApp& a) { return a.connection.expired() || a.connection.lock().get() == peer; });
    if (apps.size() != before) {
        // Not under m: the notification's sends take it.
        std::weak_ptr<Impl> weakSelf = shared_from_this();
        queue->async([weakSelf] {
            if (auto self = weakSelf.lock()) self->frontChanged();
        });
    }
}

// To be called after a change to apps, without m held, since both this method and notify lock it.
// Calling it when the front did not change costs only the comparison.
void AXSystemServer::Impl::frontChanged() {
    plist::Value data;
    int32_t pid = 0;
    {
        std::lock_guard l(m);
        pid = apps.empty() ? 0 : apps.front().info.pid;
        if (pid == lastFrontPid) return;
        lastFrontPid = pid;
        // An empty list is remembered but not announced. If application 41 leaves and later
        // registers again, the remembered pid goes 41, 0, 41, and its return is announced as a
        // change.
        if (pid == 0) return;
        data = plist::Value::dictionary({{kAXFrontApplicationPidKey, plist::Value(pid)},
                                         {kAXFrontApplicationBundleKey, plist::Value(apps.front().info.bundleIdentifier)},
                                         {"element", AXElementRef{pid, 0}.toValue()}});
    }
    KESTROS_LOG(log::kInfo, "accessibility server: application {} is in front", pid);
    // The front application is passed as the source, so observers of that pid and observers of the
    // server's pid both hear of it; the final 0 excludes no process.
    notify(pid, kAXScreenChangedNotification, data, 0);
}

// Carries the full state each time, so a watcher can apply any message without having seen the
// earlier ones.
qpc::qpc_object_t AXSystemServer::Impl::zoomStateMessage() const {
    auto z = dict();
    qpc::qpc_dictionary_set_string(z, "op", "zoom");
    qpc::qpc_dictionary_set_bool(z, "touch", zoomTouch);
    qpc::qpc_dictionary_set_double(z, "level", zoomLevel);
    qpc::qpc_dictionary_set_double(z, "x", zoomFrame[0]);
    qpc::qpc_dictionary_set_double(z, "y", zoomFrame[1]);
    qpc::qpc_dictionary_set_double(z, "width", zoomFrame[2]);
    qpc::qpc_dictionary_set_double(z, "height", zoomFrame[3]);
    return z;
}

// Each branch returns, so reaching the end means the operation is unknown; a message without "op"
// becomes the empty string and is refused there as well. Branches that need an entitlement check
// it before reading the rest of the request. Locks are taken in small scopes because reply, notify
// and frontChanged run after them.
void AXSystemServer::Impl::receive(const qpc::qpc_connection_t& peer, const qpc::qpc_object_t& message) {
    const char* opText = qpc::qpc_dictionary_get_string(message, "op");
    const std::string op = opText ? opText : "";
    const Peer who = peerInfo(peer);
    if (op == "hello") {
        // The pid returned is the server's own. A client that names it as the target of an
        // observer receives the notifications of every process, see notify.
        reply(message, peer, [&](const qpc::qpc_object_t& r) {
            qpc::qpc_dictionary_set_uint64(r, "senderID", who.senderID);
            qpc::qpc_dictionary_set_int64(r, "pid", getpid());
        });
        return;
    }
    if (op == "post") {
        post(peer, message);
        return;
    }
    if (op == "tap") {
        if (!peerHas(peer, kAXEventTapEntitlement) && !peerHas(peer, kAXAPIEntitlement)) {
            KESTROS_LOG(log::kNotice, "accessibility server: refusing an event tap of pid {}: not entitled", who.pid);
            refuse(message, peer, "not entitled");
            return;
        }
        const char* identifier = qpc::qpc_dictionary_get_string(message, "identifier");
        Tap t;
        t.connection = peer;
        t.identifier = identifier ? identifier : "";
        t.priority = int32_t(qpc::qpc_dictionary_get_int64(message, "priority"));
        t.ignoresSystemEvents = qpc::qpc_dictionary_get_bool(message, "ignoresSystemEvents");
        t.mask = uint32_t(qpc::qpc_dictionary_get_uint64(message, "mask"));
        t.ownerSenderID = who.senderID;
        t.pid = who.pid;
        {
            std::lock_guard l(m);
            // A connection has at most one tap: a second request replaces the first. The
            // replacement takes a new order number, so it moves behind the other taps of equal
            // priority.
            std::erase_if(taps, [&](const Tap& o) { return o.connection.lock().get() == peer.get(); });
            t.order = nextTapOrder++;
            taps.push_back(t);
        }
        KESTROS_LOG(log::kInfo, "accessibility server: event tap \"{}\" of pid {} (priority {}, mask {})", t.identifier,
                    who.pid, t.priority, t.mask);
        // The owner learns its sender identifier here; records that carry it are not offered to
        // this tap.
        reply(message, peer, [&](const qpc::qpc_object_t& r) { qpc::qpc_dictionary_set_uint64(r, "senderID", who.senderID); });
        return;
    }
    if (op == "untap") {
        {
            std::lock_guard l(m);
            std::erase_if(taps, [&](const Tap& o) { return o.connection.lock().get() == peer.get(); });
        }
        reply(message, peer, nullptr);
        return;
    }
    if (op == "subscribeEvents") {
        if (!peerHas(peer, kAXAPIEntitlement)) {
            KESTROS_LOG(log::kNotice, "accessibility server: refusing the event records to pid {}: not entitled", who.pid);
            refuse(message, peer, "not entitled");
            return;
        }
        {
            std::lock_guard l(m);
            eventSubscribers.insert(peer.get());
            subscriberConnections[peer.get()] = peer;
        }
        reply(message, peer, nullptr);
        return;
    }
    if (op == "observe" || op == "unobserve") {
        const uint64_t id = qpc::qpc_dictionary_get_uint64(message, "observer");
        {
            std::lock_guard l(m);
            if (op == "unobserve") {
                // Removing an identifier that was never registered does nothing, and the request
                // is still answered as a success.
                observers.erase({peer.get(), id});
            } else {
                Observer o;
                o.connection = peer;
                o.ownerPid = who.pid;
                o.targetPid = int32_t(qpc::qpc_dictionary_get_int64(message, "pid"));
                if (auto kinds = qpc::qpc_dictionary_get_array(message, "kinds"))
                    for (size_t i = 0; i < qpc::qpc_array_get_count(kinds); ++i)
                        o.kinds.insert(int32_t(qpc::qpc_int64_get_value(qpc::qpc_array_get_value(kinds, i))));
                // Registering again under the same identifier replaces the target and the kinds
                // instead of adding to them.
                observers[{peer.get(), id}] = std::move(o);
            }
        }
        reply(message, peer, [](const qpc::qpc_object_t& r) { qpc::qpc_dictionary_set_int64(r, "pid", getpid()); });
        return;
    }
    if (op == "notify") {
        const int64_t kind = qpc::qpc_dictionary_get_int64(message, "kind");
        // The event record kind is reserved for finish, which issues it only for records that have
        // passed the taps. Other kinds are accepted from kAXFirstNotification to
        // kAXLastNotification, both included.
        if (kind == kAXEventRecordNotification || kind < kAXFirstNotification || kind > kAXLastNotification) {
            KESTROS_LOG(log::kNotice, "accessibility server: refusing notification {} from pid {}", kind, who.pid);
            refuse(message, peer, "notification kind not allowed");
            return;
        }
        // Stays null when the request has no "data", and notify then leaves the field out of what
        // it sends. Data that is present but cannot be converted refuses the whole request.
        plist::Value data;
        if (auto d = qpc::qpc_dictionary_get_value(message, "data")) {
            auto converted = qpc::toPlist(d);
            if (!converted) {
                KESTROS_LOG(log::kInfo, "accessibility server: dropping notification {} of pid {}: unreadable data", kind,
                            who.pid);
                refuse(message, peer, "unreadable data");
                return;
            }
            data = *converted;
        }
        notify(who.pid, int32_t(kind), data, 0);
        reply(message, peer, nullptr);
        return;
    }
    if (op == "ui") {
        const char* client = qpc::qpc_dictionary_get_string(message, "client");
        const char* name = qpc::qpc_dictionary_get_string(message, "name");
        // A payload that is missing or cannot be converted is logged as an empty dictionary, so
        // the message itself is still recorded. Nothing is sent back for this request.
        plist::Value payload = plist::Value::dictionary({});
        if (auto d = qpc::qpc_dictionary_get_value(message, "payload"))
            if (auto converted = qpc::toPlist(d)) payload = *converted;
        std::lock_guard l(m);
        keep(uiMessages, plist::Value::dictionary({{"client", plist::Value(client ? client : "")},
                                                   {"name", plist::Value(name ? name : "")},
                                                   {"id", plist::Value(qpc::qpc_dictionary_get_int64(message, "id"))},
                                                   {"pid", plist::Value(who.pid)},
                                                   {"payload", payload}}));
        return;
    }
    if (op == "zoomFocus") {
        std::lock_guard l(m);
        // Only recorded for copyZoomFocusChanges; the zoom level and frame are not moved by it,
        // and no reply is sent.
        keep(zoomFocus, plist::Value::dictionary({{"type", plist::Value(qpc::qpc_dictionary_get_int64(message, "type"))},
                                                  {"x", plist::Value(qpc::qpc_dictionary_get_double(message, "x"))},
                                                  {"y", plist::Value(qpc::qpc_dictionary_get_double(message, "y"))},
                                                  {"width", plist::Value(qpc::qpc_dictionary_get_double(message, "width"))},
                                                  {"height", plist::Value(qpc::qpc_dictionary_get_double(message, "height"))},
                                                  {"context", plist::Value(qpc::qpc_dictionary_get_int64(message, "context"))},
                                                  {"pid", plist::Value(who.pid)}}));
        return;
    }
    if (op == "zoomWatch") {
        qpc::qpc_object_t state;
        {
            // Adding the watcher and reading the state under one lock leaves no gap: a concurrent
            // "zoomSet" is either already in this state or finds the new watcher in the map.
            std::lock_guard l(m);
            zoomWatchers[peer.get()] = peer;
            state = zoomStateMessage();
        }
        qpc::qpc_connection_send_message(peer, state);
        return;
    }
    if (op == "zoomSet") {
        if (!peerHas(peer, kAXAPIEntitlement)) {
            KESTROS_LOG(log::kNotice, "accessibility server: refusing a zoom change of pid {}: not entitled", who.pid);
            refuse(message, peer, "not entitled");
            return;
        }
        // A missing field and a field of another type look the same to the caller. A level sent as
        // the integer 2 instead of the double 2.0 therefore counts as no level at all.
        auto number = [&](const char* key) -> std::optional<double> {
            auto v = qpc::qpc_dictionary_get_value(message, key);
            if (!v) return std::nullopt;
            if (qpc::qpc_get_type(v) != qpc::QPC_TYPE_DOUBLE) return std::nullopt;
            return qpc::qpc_double_get_value(v);
        };
        const auto level = number("level");
        const double frame[4] = {number("x").value_or(0), number("y").value_or(0), number("width").value_or(0),
                                 number("height").value_or(0)};
        // The range is negated as a whole so that NaN is refused too: both comparisons are false
        // for it. 1.0 and 15.0 pass, 0.5 does not.
        bool bad = level && !(*level >= 1.0 && *level <= 15.0);
        // The frame is checked even when no level came with it; missing fields read as 0 and pass.
        // Each number may lie between -100000 and 100000.
        for (double f : frame) bad = bad || !std::isfinite(f) || std::abs(f) > 1e5;
        if (bad) {
            refuse(message, peer, "a zoom level is 1 to 15 and a frame four finite numbers");
            return;
        }
        std::vector<qpc::qpc_connection_t> watchers;
        qpc::qpc_object_t state;
        {
            std::lock_guard l(m);
            // Touch and level can be set separately. Testing for the field first keeps a request
            // with only a level from switching touch off, and taking the frame only with a level
            // keeps a request with only touch from overwriting it with zeros.
            if (qpc::qpc_dictionary_get_value(message, "touch")) zoomTouch = qpc::qpc_dictionary_get_bool(message, "touch");
            if (level) {
                zoomLevel = *level;
                std::copy(std::begin(frame), std::end(frame), zoomFrame);
            }
            state = zoomStateMessage();
            for (auto& [key, weak] : zoomWatchers)
                if (auto c = weak.lock()) watchers.push_back(c);
        }
        // Each watcher gets its own copy of the message, so no message object is shared between
        // connections.
        for (auto& c : watchers) qpc::qpc_connection_send_message(c, qpc::qpc_copy(state));
        reply(message, peer, nullptr);
        return;
    }
    if (op == "appRegister") {
        // The application is the peer: its pid is the connection's, whatever it claims.
        const char* bundle = qpc::qpc_dictionary_get_string(message, "bundleIdentifier");
        const char* name = qpc::qpc_dictionary_get_string(message, "name");
        auto endpoint = qpc::qpc_dictionary_get_value_of_type(message, "endpoint", qpc::QPC_TYPE_ENDPOINT);
        if (!bundle || !*bundle || std::strlen(bundle) > 255 || (name && std::strlen(name) > 255) || !endpoint) {
            KESTROS_LOG(log::kInfo, "accessibility server: dropping an application registration of pid {}", who.pid);
            refuse(message, peer, "a registration has a bundle identifier (1 to 255 bytes), a name and an endpoint");
            return;
        }
        if (std::string_view(bundle) == kAXSystemShellBundleIdentifier && !peerHas(peer, kAXSystemApplicationEntitlement)) {
            KESTROS_LOG(log::kNotice, "accessibility server: refusing pid {} the system shell's identifier: not entitled",
                        who.pid);
            refuse(message, peer, "only the system shell registers as the system shell");
            return;
        }
        // An entry of the same pid does not count as a holder, so an application may register
        // again under its identifier, and an entry whose connection has ended does not block a
        // newcomer.
        int holder = 0;
        {
            // One running application per identifier: another process cannot pass for it.
            std::lock_guard l(m);
            for (const auto& a : apps)
                if (a.info.pid != who.pid && !a.connection.expired() && a.info.bundleIdentifier == bundle) holder = a.info.pid;
        }
        if (holder != 0) {
            KESTROS_LOG(log::kNotice, "accessibility server: refusing pid {} the identifier {}: pid {} holds it", who.pid,
                        bundle, holder);
            refuse(message, peer, "another running application holds this bundle identifier");
            return;
        }
        RegisteredApp app;
        app.connection = peer;
        app.info.pid = who.pid;
        app.info.bundleIdentifier = bundle;
        // Without a name the bundle identifier serves as one.
        app.info.name = name ? name : bundle;
        if (auto frame = qpc::toPlist(qpc::qpc_dictionary_get_value(message, "frame")))
            if (auto r = AXValueGetRect(*frame); r && r->width >= 0 && r->height >= 0) app.info.frame = *r;
        app.endpoint = endpoint;
        const bool front = qpc::qpc_dictionary_get_bool(message, "front");
        {
            std::lock_guard l(m);
            // Dropping the old entry first keeps one entry per process and means a repeated
            // registration also decides the position anew. With [A, B] registered, C goes in as
            // [C, A, B] if it asked for the front and as [A, C, B] if not. The test for an empty
            // list comes before the second case because there begin() + 1 would lie past the end.
            std::erase_if(apps, [&](const RegisteredApp& a) { return a.info.pid == who.pid || a.connection.expired(); });
            // A new application opens in front unless it asked to stay behind the front one.
            if (front || apps.empty()) apps.insert(apps.begin(), app);
            else apps.insert(apps.begin() + 1, app);
        }
        KESTROS_LOG(log::kInfo, "accessibility server: application {} registered by pid {}", app.info.bundleIdentifier, who.pid);
        reply(message, peer, nullptr);
        frontChanged();
        return;
    }
    if (op == "appUnregister") {
        {
            std::lock_guard l(m);
            // Only the application entry goes. The connection stays open, and taps or observers
            // registered through it remain until forget.
            std::erase_if(apps, [&](const RegisteredApp& a) { return a.info.pid == who.pid; });
        }
        reply(message, peer, nullptr);
        frontChanged();
        return;
    }
    if (op == "apps") {
        // Which applications run, and where, is for assistive technology too.
        if (!peerHas(peer, kAXAPIEntitlement)) {
            KESTROS_LOG(log::kNotice, "accessibility server: refusing the application list to pid {}: not entitled", who.pid);
            refuse(message, peer, "not entitled");
            return;
        }
        // Two passes keep the front-to-back order of the other applications while moving the shell
        // to the end: [shell, A, B] is listed as A, B, shell.
        std::vector<plist::Value> list;
        {
            std::lock_guard l(m);
            for (const auto& a : apps)
                if (!a.connection.expired() && a.info.bundleIdentifier != kAXSystemShellBundleIdentifier)
                    list.push_back(a.info.toValue());
            // The system shell draws behind every application: listed last, when it registered.
            for (const auto& a : apps)
                if (!a.connection.expired() && a.info.bundleIdentifier == kAXSystemShellBundleIdentifier)
                    list.push_back(a.info.toValue());
        }
        auto items = qpc::fromPlist(plist::Value::array(std::move(list)));
        reply(message, peer, [&](const qpc::qpc_object_t& r) { qpc::qpc_dictionary_set_value(r, "apps", items); });
        return;
    }
    if (op == "appFront") {
        if (!peerHas(peer, kAXAPIEntitlement)) {
            KESTROS_LOG(log::kNotice, "accessibility server: refusing a front change of pid {}: not entitled", who.pid);
            refuse(message, peer, "not entitled");
            return;
        }
        const char* bundle = qpc::qpc_dictionary_get_string(message, "bundleIdentifier");
        bool found = false;
        {
            std::lock_guard l(m);
            // A request without an identifier matches nothing and is refused below, as is an
            // application whose connection has ended.
            auto it = std::find_if(apps.begin(), apps.end(), [&](const RegisteredApp& a) {
                return bundle && a.info.bundleIdentifier == bundle && !a.connection.expired();
            });
            if (it != apps.end()) {
                // Brings the found entry to the front and moves those before it back by one,
                // keeping their order: for C in [A, B, C] the result is [C, A, B].
                std::rotate(apps.begin(), it, it + 1);
                found = true;
            }
        }
        if (!found) {
            refuse(message, peer, "no application " + std::string(bundle ? bundle : "") + " is registered");
            return;
        }
        reply(message, peer, nullptr);
        frontChanged();
        return;
    }
    if (op == "appEndpoint") {
        // An application's elements are for assistive technology only.
        if (!peerHas(peer, kAXAPIEntitlement)) {
            KESTROS_LOG(log::kNotice, "accessibility server: refusing an application's elements to pid {}: not entitled",
                        who.pid);
            refuse(message, peer, "not entitled");
            return;
        }
        const int64_t pid = qpc::qpc_dictionary_get_int64(message, "pid");
        // Stays null if no live application has that pid, which is what the refusal below tests.
        qpc::qpc_object_t endpoint;
        {
            std::lock_guard l(m);
            for (const auto& a : apps)
                if (a.info.pid == pid && !a.connection.expired()) endpoint = a.endpoint;
        }
        if (!endpoint) {
            refuse(message, peer, "no such application");
            return;
        }
        reply(message, peer, [&](const qpc::qpc_object_t& r) { qpc::qpc_dictionary_set_value(r, "endpoint", endpoint); });
        return;
    }
    if (op == "copy") {
        const char* what = qpc::qpc_dictionary_get_string(message, "what");
        // A missing or unknown name yields an empty array and not an error.
        plist::Value items = copy(what ? what : "");
        reply(message, peer, [&](const qpc::qpc_object_t& r) { qpc::qpc_dictionary_set_value(r, "items", qpc::fromPlist(items)); });
        return;
    }
    KESTROS_LOG(log::kInfo, "accessibility server: dropping an unknown request \"{}\" of pid {}", op, who.pid);
    refuse(message, peer, "unknown request");
}

// Validates a post, stamps it and queues it; the poster's answer comes later from finish, once the
// taps have decided. Only the refusals here answer at once, and a refused post is neither logged
// as an event nor counted as user input.
void AXSystemServer::Impl::post(const qpc::qpc_connection_t& peer, const qpc::qpc_object_t& message) {
    const Peer who = peerInfo(peer);
    auto p = std::make_shared<Pending>();
    p->kind = qpc::qpc_dictionary_get_int64(message, "kind");
    if (p->kind < kPostEvent || p->kind > kPostWake) {
        refuse(message, peer, "unknown post");
        return;
    }
    size_t length = 0;
    const void* bytes = qpc::qpc_dictionary_get_data(message, "record", &length);
    // A wake has no record to read, so its default record is kept. For the other kinds missing
    // bytes are passed with length 0, and a record that cannot be rebuilt refuses the post.
    if (p->kind != kPostWake) {
        auto record = AXEventRecord::rebuild(static_cast<const uint8_t*>(bytes), bytes ? length : 0);
        if (!record) {
            KESTROS_LOG(log::kInfo, "accessibility server: dropping a record of pid {}: {}", who.pid,
                        record.error().localizedDescription());
            refuse(message, peer, record.error().localizedDescription());
            return;
        }
        p->record = std::move(*record);
    }
    // The declared kind decides which taps and observers see the record, so it has to agree with
    // the record's type. A plain event is not checked this way and may hold any type.
    if (p->kind == kPostKey && !isKeyEventType(p->record.type)) {
        refuse(message, peer, "not a key record");
        return;
    }
    if (p->kind == kPostSystem && !isButtonEventType(p->record.type)) {
        refuse(message, peer, "not a system event record");
        return;
    }
    p->claimed = qpc::qpc_dictionary_get_uint64(message, "claimed");
    // The stamp is the server's: whatever the poster wrote into the record is replaced.
    p->record.senderID = who.senderID;
    p->record.isSystemEvent = p->kind == kPostSystem;
    p->posterPid = who.pid;
    p->poster = peer;
    // Created now because the message is not kept; finish fills it in and sends it.
    p->reply = qpc::qpc_dictionary_create_reply(message);
    // Every touch, turn, press and wake is a user input to the device (idle timers, dimming).
    device::noteUserInput();
    {
        // Appending and testing busy happen under one lock, the same one under which runNext
        // clears it on an empty queue. A record therefore cannot be appended just as the chain
        // stops and be left waiting, and two posts cannot both start a chain.
        std::lock_guard l(m);
        pending.push_back(std::move(*p));
        if (busy) return;
        busy = true;
    }
    runNext();
}

// Takes the oldest record and starts its round of taps, or clears busy and ends the chain when
// none is left. To be called only by whoever set busy or by the end of finish, since a second
// chain would put two records in flight.
void AXSystemServer::Impl::runNext() {
    std::shared_ptr<Pending> p;
    std::vector<Tap> eligible;
    {
        std::lock_guard l(m);
        if (pending.empty()) {
            busy = false;
            return;
        }
        p = std::make_shared<Pending>(std::move(pending.front()));
        pending.pop_front();
        // A wake is offered to no tap; its empty list takes it straight through askTap to finish.
        if (p->kind != kPostWake) {
            const uint32_t bit = eventTapMaskForType(p->record.type);
            for (const auto& t : taps) {
                if (!(t.mask & bit)) continue;
                if (p->kind == kPostSystem && t.ignoresSystemEvents) continue;
                // The owner's own records pass its tap unprocessed.
                if (t.ownerSenderID == p->record.senderID) continue;
                // Taps are copied, so registrations that change during the round do not disturb
                // it: a new tap sees the next record, and one whose connection is gone is skipped
                // by askTap.
                eligible.push_back(t);
            }
        }
    }
    // Higher priority first, then the earlier registration. Taps with priority 5 and order 2,
    // priority 5 and order 1, and priority 9 and order 3 are asked as orders 3, 1, 2.
    std::stable_sort(eligible.begin(), eligible.end(), [](const Tap& a, const Tap& b) {
        return a.priority != b.priority ? a.priority > b.priority : a.order < b.order;
    });
    askTap(p, std::move(eligible), 0);
}

// Asks one tap and returns; the answer or the time-out continues with the next index. The first
// tap that consumes the record ends the round, and running past the last one means nobody did. The
// wait applies to each tap, so three silent ones hold a record for up to 4.5 seconds.
void AXSystemServer::Impl::askTap(std::shared_ptr<Pending> p, std::vector<Tap> eligible, size_t index) {
    if (index >= eligible.size()) {
        finish(p, false, "");
        return;
    }
    // A tap whose client has gone since the round began is passed over without waiting.
    auto connection = eligible[index].connection.lock();
    if (!connection) {
        askTap(p, std::move(eligible), index + 1);
        return;
    }
    uint64_t gen;
    {
        std::lock_guard l(m);
        // Identifies this ask. If it gets number 7, the first of reply and time-out finds 7,
        // raises the counter to 8 and goes on; the other then finds 8 and returns. Without this a
        // late reply would advance the record a second time.
        gen = ++generation;
    }
    auto request = dict();
    qpc::qpc_dictionary_set_string(request, "op", "filter");
    const auto bytes = p->record.serialize();
    qpc::qpc_dictionary_set_data(request, "record", bytes.data(), bytes.size());
    std::weak_ptr<Impl> weakSelf = shared_from_this();
    // Shared because the decision is copied into both the reply handler and the timer; both then
    // refer to a single list.
    auto shared = std::make_shared<std::vector<Tap>>(std::move(eligible));
    // One answer per ask: the tap's reply or the time-out, whichever comes first.
    auto decide = [weakSelf, p, shared, index, gen](std::optional<bool> consumed) {
        auto self = weakSelf.lock();
        if (!self) return;
        {
            std::lock_guard l(self->m);
            if (self->generation != gen) return;
            ++self->generation;
        }
        if (!consumed)
            KESTROS_LOG(log::kNotice, "accessibility server: event tap \"{}\" did not answer in time; the record goes on",
                        (*shared)[index].identifier);
        // No answer in time counts as not consumed, so the record moves on to the next tap.
        if (consumed.value_or(false)) self->finish(p, true, (*shared)[index].identifier);
        else self->askTap(p, *shared, index + 1);
    };
    // An answer that is not a dictionary, such as the error for a connection that broke, also
    // counts as not consumed and moves on at once instead of waiting for the timer. Reply and
    // timer both run on the server's queue.
    qpc::qpc_connection_send_message_with_reply(connection, request, queue, [decide](qpc::qpc_object_t answer) {
        if (qpc::qpc_get_type(answer) != qpc::QPC_TYPE_DICTIONARY) decide(false);
        else decide(qpc::qpc_dictionary_get_bool(answer, "consumed"));
    });
    queue->after(kTapAnswerWait, [decide] { decide(std::nullopt); });
}

// Ends the round for a record. Every outcome is logged, and the poster is answered if it waits;
// subscribers and observers hear only of records no tap consumed, and never of a wake. The chain
// continues from here, so each path through this method must reach the runNext at its end, or busy
// would stay set and later posts would only pile up.
void AXSystemServer::Impl::finish(std::shared_ptr<Pending> p, bool consumed, const std::string& by) {
    std::vector<qpc::qpc_connection_t> subscribers;
    {
        std::lock_guard l(m);
        plist::Dictionary entry;
        entry.set("kind", plist::Value(postKindName(p->kind)));
        entry.set("pid", plist::Value(p->posterPid));
        entry.set("claimedSenderID", plist::Value(p->claimed));
        entry.set("consumed", plist::Value(consumed));
        if (consumed) entry.set("consumedBy", plist::Value(by));
        if (p->kind != kPostWake) entry.set("record", p->record.description());
        keep(events, entry.freeze());
        // The connections are collected under the lock and used after it is released. Locking them
        // here also keeps them alive until their message is sent.
        if (!consumed && p->kind != kPostWake)
            for (auto& [key, weak] : subscriberConnections)
                if (auto c = weak.lock()) subscribers.push_back(c);
    }
    if (!consumed && p->kind != kPostWake) {
        const auto bytes = p->record.serialize();
        for (auto& c : subscribers) {
            auto m = dict();
            qpc::qpc_dictionary_set_string(m, "op", "event");
            qpc::qpc_dictionary_set_data(m, "record", bytes.data(), bytes.size());
            qpc::qpc_connection_send_message(c, m);
        }
        // Plain events stop at the subscribers; only system and key posts also go out as
        // notifications.
        if (p->kind == kPostSystem || p->kind == kPostKey) {
            // Buttons, keys and switches reach the observers as the record itself; the poster's own
            // presses do not come back to it.
            notify(p->posterPid, kAXEventRecordNotification,
                   plist::Value::dictionary({{kAXEventRecordDataKey, plist::Value::data(bytes)}}), p->posterPid);
        }
    }
    if (p->reply) {
        // The poster learns whether a tap took its record and which sender identifier was stamped
        // on it. The reply goes out after the deliveries above.
        qpc::qpc_dictionary_set_bool(p->reply, "consumed", consumed);
        qpc::qpc_dictionary_set_uint64(p->reply, "senderID", p->record.senderID);
        if (auto poster = p->poster.lock()) qpc::qpc_connection_send_message(poster, p->reply);
    }
    // The next record; queued so that a long run of posts does not nest.
    std::weak_ptr<Impl> weakSelf = shared_from_this();
    queue->async([weakSelf] {
        if (auto self = weakSelf.lock()) self->runNext();
    });
}

// Logs the notification, then sends it to each matching observer. m must not be held by the
// caller. An observer process with two matching registrations gets two messages, told apart by the
// "observer" identifier.
void AXSystemServer::Impl::notify(int posterPid, int32_t kind, const plist::Value& data, int exceptPid) {
    std::vector<std::pair<qpc::qpc_connection_t, uint64_t>> targets;
    const int serverPid = getpid();
    {
        std::lock_guard l(m);
        keep(notifications, plist::Value::dictionary({{"kind", plist::Value(kind)},
                                                      {"pid", plist::Value(posterPid)},
                                                      {"data", data}}));
        for (auto& [key, o] : observers) {
            if (!o.kinds.count(kind)) continue;
            // An observer matches if it targets the source process or the server itself. A
            // notification from pid 50 reaches observers with target 50 and those with the
            // server's pid, but not one with target 60.
            if (o.targetPid != serverPid && o.targetPid != posterPid) continue;
            // 0 means no process is left out. Otherwise all observers owned by that process are
            // skipped, whatever they target.
            if (exceptPid && o.ownerPid == exceptPid) continue;
            if (auto c = o.connection.lock()) targets.emplace_back(c, key.second);
        }
    }
    auto payload = qpc::fromPlist(data);
    for (auto& [c, id] : targets) {
        auto m = dict();
        qpc::qpc_dictionary_set_string(m, "op", "notification");
        qpc::qpc_dictionary_set_int64(m, "kind", kind);
        qpc::qpc_dictionary_set_int64(m, "pid", posterPid);
        qpc::qpc_dictionary_set_uint64(m, "observer", id);
        // A notification without data is sent without the field, so the receiver can tell it from
        // one with empty data.
        if (payload && !data.isNull()) qpc::qpc_dictionary_set_value(m, "data", payload);
        qpc::qpc_connection_send_message(c, m);
    }
}

// Returns a snapshot made under the lock, oldest entry first and at most 4096 long. "zoom" means
// the logged focus changes, not the current zoom level and frame.
plist::Value AXSystemServer::Impl::copy(const std::string& what) const {
    std::lock_guard l(m);
    if (what == "events") return plist::Value::array(events);
    if (what == "notifications") return plist::Value::array(notifications);
    if (what == "ui") return plist::Value::array(uiMessages);
    if (what == "zoom") return plist::Value::array(zoomFocus);
    return plist::Value::array({});
}

AXSystemServer::AXSystemServer() : impl_(std::make_shared<Impl>()) {}
AXSystemServer::~AXSystemServer() { stop(); }

// Does nothing and reports success when a listener already exists, even if another service name is
// given. The lock is held throughout so that two concurrent calls cannot both open the service.
Status AXSystemServer::start(const std::string& serviceName) {
    std::lock_guard l(impl_->m);
    if (impl_->listener) return {};
    auto listener = qpc::qpc_connection_create_mach_service(serviceName.c_str(), impl_->queue,
                                                             qpc::QPC_CONNECTION_MACH_SERVICE_LISTENER);
    if (!listener) return Error("kestros.accessibility", 1, "cannot serve " + serviceName);
    std::weak_ptr<Impl> weakSelf = impl_;
    // The listener's handler receives new connections; other objects, such as errors, are ignored.
    // The weak reference keeps the listener, which Impl owns, from owning Impl in return.
    qpc::qpc_connection_set_event_handler(listener, [weakSelf](qpc::qpc_object_t peer) {
        if (qpc::qpc_get_type(peer) != qpc::QPC_TYPE_CONNECTION) return;
        if (auto self = weakSelf.lock()) self->accept(peer);
    });
    qpc::qpc_connection_resume(listener);
    impl_->listener = listener;
    return {};
}

// May be called repeatedly, and the destructor calls it too: moving the listener out leaves it
// null, so a second call has none to cancel, and start can open a new one afterwards. Logs and
// registries are not cleared here.
void AXSystemServer::stop() {
    qpc::qpc_connection_t listener;
    std::vector<qpc::qpc_connection_t> peers;
    {
        std::lock_guard l(impl_->m);
        listener = std::move(impl_->listener);
        for (auto& [key, p] : impl_->peers)
            if (auto c = p.connection.lock()) peers.push_back(c);
    }
    // Cancelling happens outside the lock because a connection's error handler leads to forget,
    // which takes it. The listener goes first, so that no new client is accepted while the
    // existing ones are being closed.
    if (listener) qpc::qpc_connection_cancel(listener);
    // Clients see the server go as they would see its process end.
    for (auto& c : peers) qpc::qpc_connection_cancel(c);
}

plist::Value AXSystemServer::copyEvents() const { return impl_->copy("events"); }
plist::Value AXSystemServer::copyNotifications() const { return impl_->copy("notifications"); }
plist::Value AXSystemServer::copyUIMessages() const { return impl_->copy("ui"); }
plist::Value AXSystemServer::copyZoomFocusChanges() const { return impl_->copy("zoom"); }

}  // namespace kestros::accessibility
