/*
 * Turns messages on a connection into method calls and back. An incoming dictionary goes from
 * handle to handleCall, which finds its selector in the exported interface and invokes the method,
 * with a reply block if it has one; sendCall builds such a dictionary for the other direction. A
 * listener wraps each new peer in a connection and lets its delegate accept or refuse it.
 * Interfaces, objects, handlers and the delegate are guarded by m_, and handlers, methods and
 * delegates are called after it is released. A connection must be held by a shared_ptr before
 * attach, and is left for its owner to resume.
 */
#include <atomic>
#include <utility>

#include "kestros/log/Log.h"
#include "kestros/qpc/Connection.h"
#include "kestros/qpc/Interface.h"

namespace kestros::qpc {

namespace {
thread_local ObjectConnection* tCurrent = nullptr;

// Marks a connection as current for one call and puts the previous one back, so a call nested in
// another on the same thread does not leave current() wrong for the outer one.
struct CurrentScope {
    ObjectConnection* previous;
    explicit CurrentScope(ObjectConnection* c) : previous(tCurrent) { tCurrent = c; }
    ~CurrentScope() { tCurrent = previous; }
};

}  // namespace

const char* plistClassName(const plist::Value& v) {
    switch (v.type()) {
    case plist::Type::String: return "NSString";
    case plist::Type::Bool:
    case plist::Type::Number: return "NSNumber";
    case plist::Type::Array: return "NSArray";
    case plist::Type::Dictionary: return "NSDictionary";
    case plist::Type::Data: return "NSData";
    case plist::Type::Date: return "NSDate";
    case plist::Type::Null: return "NSNull";
    default: return "";
    }
}

namespace detail {
// The value and what it contains must be of an allowed class: an array of strings needs both
// NSArray and NSString. An empty set lifts the class test but not the depth limit, which bounds
// the recursion: with the top value at depth 0, level 64 still passes and 65 is refused.
bool plistAllowed(const plist::Value& v, const AllowedClasses& allowed, int depth) {
    if (depth > 64) return false;
    if (!allowed.empty() && !allowed.count(plistClassName(v))) return false;
    for (const auto& e : v.elements())
        if (!plistAllowed(e, allowed, depth + 1)) return false;
    for (const auto& [k, e] : v.entries())
        if (!plistAllowed(e, allowed, depth + 1)) return false;
    return true;
}
}  // namespace detail

const InterfaceBase::Method* InterfaceBase::find(const std::string& selector) const {
    for (const auto& m : methods_)
        if (m.selector == selector) return &m;
    return nullptr;
}

const InterfaceBase::Method* InterfaceBase::find(const void* key) const {
    for (const auto& m : methods_)
        if (m.key == key) return &m;
    return nullptr;
}

Error connectionError(const ObjectPtr& e) {
    if (e == QPC_ERROR_CONNECTION_INTERRUPTED)
        return Error(kConnectionErrorDomain, kConnectionInterruptedCode, "The connection was interrupted.");
    return Error(kConnectionErrorDomain, kConnectionInvalidCode, "The connection was invalidated.");
}

// ---- ObjectConnection -----------------------------------------------------------------------

struct ObjectConnection::Private {};

// std::make_shared needs a constructor it can reach; the Private argument restricts it to code
// that can name that type. attach is a separate step because shared_from_this does not work until
// the shared_ptr exists.
ObjectConnection::ObjectConnection(qpc_connection_t c, Private) : connection_(std::move(c)) {
    queue_ = dispatch::Queue::createSerial("kestros.qpc.object");
}

ObjectConnection::Ptr ObjectConnection::toService(const std::string& name, uint64_t options) {
    auto c = qpc_connection_create_mach_service(name.c_str(), nullptr, options & QPC_CONNECTION_MACH_SERVICE_PRIVILEGED);
    if (!c) return nullptr;
    auto oc = std::make_shared<ObjectConnection>(c, Private{});
    oc->attach();
    return oc;
}

ObjectConnection::Ptr ObjectConnection::fromEndpoint(const ObjectPtr& endpoint) {
    auto c = qpc_connection_create_from_endpoint(endpoint);
    if (!c) return nullptr;
    auto oc = std::make_shared<ObjectConnection>(c, Private{});
    oc->attach();
    return oc;
}

// Set only while invoke runs in handleCall, on that thread. A method that replies later must keep
// the pointer itself, as this then returns null or another call's connection.
ObjectConnection::Ptr ObjectConnection::current() { return tCurrent ? tCurrent->shared_from_this() : nullptr; }

void ObjectConnection::attach() {
    qpc_connection_set_target_queue(connection_, queue_);
    // The handler holds the connection until its invalid event, as a resumed connection lives
    // until then; the library drops the handler after that event.
    auto self = shared_from_this();
    qpc_connection_set_event_handler(connection_, [self](qpc_object_t event) { self->handle(event); });
}

void ObjectConnection::setExportedInterface(std::shared_ptr<const InterfaceBase> i) {
    std::lock_guard l(m_);
    exported_ = std::move(i);
}

void ObjectConnection::setExportedObjectErased(std::shared_ptr<void> object, std::type_index type) {
    std::lock_guard l(m_);
    exportedObject_ = std::move(object);
    exportedType_ = type;
}

void ObjectConnection::setUserInfoErased(std::shared_ptr<void> info, std::type_index type) {
    std::shared_ptr<void> previous;
    {
        std::lock_guard l(m_);
        previous = std::exchange(userInfo_, std::move(info));
        userInfoType_ = type;
    }
    // The old value goes outside the lock: its destructor may use the connection.
}

std::pair<std::shared_ptr<void>, std::type_index> ObjectConnection::userInfoErased() const {
    std::lock_guard l(m_);
    return {userInfo_, userInfoType_};
}

void ObjectConnection::setRemoteObjectInterface(std::shared_ptr<const InterfaceBase> i) {
    std::lock_guard l(m_);
    remote_ = std::move(i);
}

std::shared_ptr<const InterfaceBase> ObjectConnection::remoteInterfaceErased() const {
    std::lock_guard l(m_);
    return remote_;
}

void ObjectConnection::setInterruptionHandler(std::function<void()> h) {
    std::lock_guard l(m_);
    interruptionHandler_ = std::move(h);
}

void ObjectConnection::setInvalidationHandler(std::function<void()> h) {
    std::lock_guard l(m_);
    invalidationHandler_ = std::move(h);
}

void ObjectConnection::resume() { qpc_connection_resume(connection_); }

void ObjectConnection::invalidate() { qpc_connection_cancel(connection_); }

// Dictionaries are calls, errors are changes in the connection's state, and other events are
// ignored. The interruption handler is copied, so it can run again at the next interruption; the
// invalidation handler is moved out, so it runs once and is released afterwards.
void ObjectConnection::handle(const ObjectPtr& event) {
    if (event->type() == Type::Dictionary) return handleCall(event);
    if (event->type() != Type::Error) return;
    std::function<void()> h;
    {
        std::lock_guard l(m_);
        if (event == QPC_ERROR_CONNECTION_INTERRUPTED) {
            h = interruptionHandler_;
        } else if (event == QPC_ERROR_CONNECTION_INVALID && !invalidated_) {
            invalidated_ = true;
            h = std::move(invalidationHandler_);
            // What the handlers hold may hold this connection.
            interruptionHandler_ = nullptr;
            exportedObject_.reset();
        }
    }
    if (h) h();
}

namespace {
std::atomic<bool> gTrackTransactions{false};

// Ties a qpc transaction to a reply. end may come from the reply or from the destructor, possibly
// on different threads; the exchange lets just the first one through, so begin and end stay
// balanced.
class CallTransaction {
public:
    CallTransaction() { qpc_transaction_begin(); }
    ~CallTransaction() { end(); }
    void end() {
        if (!ended_.exchange(true)) qpc_transaction_end();
    }

private:
    std::atomic<bool> ended_{false};
};
}  // namespace

void ObjectListener::setTransactionTrackingEnabled(bool enabled) { gTrackTransactions.store(enabled); }
bool ObjectListener::transactionTrackingEnabled() { return gTrackTransactions.load(); }

// Finds the method, prepares a reply block if it has one, and invokes it. A call is dropped with a
// log line, and no reply, if the selector is unknown, no object is exported or a needed reply
// cannot be made.
void ObjectConnection::handleCall(const ObjectPtr& message) {
    std::shared_ptr<const InterfaceBase> exported;
    std::shared_ptr<void> object;
    std::type_index type(typeid(void));
    {
        // The copies keep the interface and object alive through the call, even if handle resets
        // exportedObject_ or a setter replaces them meanwhile.
        std::lock_guard l(m_);
        exported = exported_;
        object = exportedObject_;
        type = exportedType_;
    }
    auto selector = message->getString("selector").value_or("");
    const InterfaceBase::Method* m = exported ? exported->find(selector) : nullptr;
    // invoke receives the object as a void pointer, so its stored type must equal the one the
    // interface reports.
    if (!m || !object || exported->type() != type) {
        KESTROS_LOG(log::kWarning, "qpc: call {} has no exported method; dropped", selector);
        return;
    }
    ReplySender reply;
    if (m->hasReply) {
        auto r = qpc_dictionary_create_reply(message);
        if (!r) {
            KESTROS_LOG(log::kWarning, "qpc: call {} expects a reply block but asked for no reply; dropped", selector);
            return;
        }
        // Shared, because copying a std::function copies its captures: a plain flag would let each
        // copy of the block send once.
        auto sent = std::make_shared<std::atomic<bool>>(false);
        // Weak, so a method that keeps the reply block does not keep the connection alive; a reply
        // made after the connection has gone is discarded.
        std::weak_ptr<ObjectConnection> w = shared_from_this();
        // Held by every copy of the reply block: the transaction ends at the reply or when the
        // last copy goes without one.
        std::shared_ptr<CallTransaction> transaction;
        if (ObjectListener::transactionTrackingEnabled()) transaction = std::make_shared<CallTransaction>();
        reply = [w, r, sent, selector, transaction](ObjectPtr arguments) {
            if (sent->exchange(true)) {
                KESTROS_LOG(log::kNotice, "qpc: reply block of {} called again; ignored", selector);
                return;
            }
            if (transaction) transaction->end();
            auto s = w.lock();
            if (!s) return;
            r->set("arguments", std::move(arguments));
            qpc_connection_send_message(s->connection_, r);
        };
    }
    CurrentScope scope(this);
    if (!m->invoke(object.get(), message->get("arguments"), std::move(reply)))
        KESTROS_LOG(log::kWarning, "qpc: call {} refused: its arguments do not decode to the allowed classes", selector);
}

// There are three ways out: without a reply function the message is just sent; with sync the
// calling thread waits and runs reply itself; otherwise queue_ is passed along for the reply to
// run on later.
void ObjectConnection::sendCall(const std::string& selector, ObjectPtr arguments, std::function<void(ObjectPtr)> reply,
                                bool sync) {
    auto m = qpc_dictionary_create();
    qpc_dictionary_set_string(m, "selector", selector.c_str());
    qpc_dictionary_set_value(m, "arguments", arguments);
    qpc_dictionary_set_bool(m, "wantsReply", reply != nullptr);
    if (!reply) return qpc_connection_send_message(connection_, m);
    if (sync) return reply(qpc_connection_send_message_with_reply_sync(connection_, m));
    qpc_connection_send_message_with_reply(connection_, m, queue_, std::move(reply));
}

int ObjectConnection::processIdentifier() const { return qpc_connection_get_pid(connection_); }

AuditToken ObjectConnection::auditToken() const {
    AuditToken t{};
    qpc_connection_get_audit_token(connection_, &t);
    return t;
}

ObjectPtr ObjectConnection::valueForEntitlement(const std::string& key) const {
    return qpc_connection_copy_entitlement_value(connection_, key.c_str());
}

std::string ObjectConnection::processName() const {
    auto c = Connection::from(connection_);
    return c ? c->peer().program : std::string();
}

std::string ObjectConnection::executablePath() const {
    auto c = Connection::from(connection_);
    return c ? c->peer().executablePath : std::string();
}

// ---- ObjectListener -------------------------------------------------------------------------

struct ObjectListener::Private {};

ObjectListener::ObjectListener(qpc_connection_t listener, Private) : listener_(std::move(listener)) {
    queue_ = dispatch::Queue::createSerial("kestros.qpc.object-listener");
}

ObjectListener::Ptr ObjectListener::forService(const std::string& name, uint64_t options) {
    auto c = qpc_connection_create_mach_service(
        name.c_str(), nullptr, QPC_CONNECTION_MACH_SERVICE_LISTENER | (options & QPC_CONNECTION_MACH_SERVICE_PRIVILEGED));
    return c ? std::make_shared<ObjectListener>(c, Private{}) : nullptr;
}

ObjectListener::Ptr ObjectListener::anonymous() {
    auto c = qpc_connection_create(nullptr, nullptr);
    return c ? std::make_shared<ObjectListener>(c, Private{}) : nullptr;
}

void ObjectListener::setDelegate(std::weak_ptr<ListenerDelegate> delegate) {
    std::lock_guard l(m_);
    delegate_ = std::move(delegate);
}

// The first call installs the queue and handler and then resumes; later calls only resume, to
// match an earlier suspend.
void ObjectListener::resume() {
    {
        std::lock_guard l(m_);
        if (started_) {
            qpc_connection_resume(listener_);
            return;
        }
        started_ = true;
    }
    qpc_connection_set_target_queue(listener_, queue_);
    // Weak, since the listener holds the connection that holds this handler, and a strong pointer
    // would form a cycle.
    std::weak_ptr<ObjectListener> w = shared_from_this();
    qpc_connection_set_event_handler(listener_, [w](qpc_object_t peer) {
        if (qpc_get_type(peer) != QPC_TYPE_CONNECTION) return;
        auto s = w.lock();
        std::shared_ptr<ListenerDelegate> d;
        if (s) {
            std::lock_guard l(s->m_);
            d = s->delegate_.lock();
        }
        auto oc = std::make_shared<ObjectConnection>(peer, ObjectConnection::Private{});
        // Attached before the delegate is asked, so the delegate can set interfaces and resume the
        // connection from inside the callback. A refusal, or a listener or delegate that has gone,
        // invalidates it.
        oc->attach();
        if (!s || !d || !d->shouldAcceptNewConnection(*s, oc)) oc->invalidate();
    });
    qpc_connection_resume(listener_);
}

void ObjectListener::suspend() { qpc_connection_suspend(listener_); }

void ObjectListener::invalidate() { qpc_connection_cancel(listener_); }

// Passing the result to ObjectConnection::fromEndpoint gives a connection to this listener, which
// is how an anonymous one, having no name, can be reached.
ObjectPtr ObjectListener::endpoint() const { return qpc_endpoint_create(listener_); }

}  // namespace kestros::qpc
