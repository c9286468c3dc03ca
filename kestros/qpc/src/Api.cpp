/*
 * Wraps Object and Connection in free functions that accept null handles and answer with a neutral
 * value such as null, 0, false or -1. Typed dictionary reads go through valueOf and writes through
 * setIn, while connection calls first turn the handle into a Connection through conn. For request
 * and reply, a received message carries a context, from which qpc_dictionary_create_reply builds a
 * reply dictionary that can be sent back. Pointers to strings, data and UUID bytes are borrowed
 * from the objects that hold them, so callers must keep those objects alive.
 */
#include "kestros/qpc/Api.h"

#include <cstring>

#include "kestros/launch/CheckIn.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/Connection.h"

namespace kestros::qpc {

namespace {
bool isDict(const qpc_object_t& d) { return d && d->type() == Type::Dictionary; }
// Gives null for a null dictionary or key, and otherwise leaves the type check to getOfType, so
// the typed getters below only handle found or not found.
qpc_object_t valueOf(const qpc_object_t& d, const char* key, Type t) {
    if (!d || !key) return nullptr;
    return d->getOfType(key, t);
}
// A write to a null object, to something other than a dictionary or under a null key is dropped
// silently; the setters have no way to report it.
void setIn(const qpc_object_t& d, const char* key, qpc_object_t v) {
    if (isDict(d) && key) d->set(key, std::move(v));
}
// The one place where a handle becomes a Connection. Callers must test the result before using it.
ConnectionPtr conn(const qpc_connection_t& c) { return Connection::from(c); }
}  // namespace

// The shared error objects are never destroyed: a connection's queue may still hand one out while
// the process runs its exit handlers.
qpc_object_t errorConnectionInterrupted() {
    // Made on first use; each call returns a reference to the same object.
    static const auto* e = new qpc_object_t(Object::error("Connection interrupted"));
    return *e;
}
qpc_object_t errorConnectionInvalid() {
    static const auto* e = new qpc_object_t(Object::error("Connection invalid"));
    return *e;
}
qpc_object_t errorTerminationImminent() {
    static const auto* e = new qpc_object_t(Object::error("Termination imminent"));
    return *e;
}

// A null pointer and a null object both report Type::Null, so callers who must tell them apart
// have to test the pointer.
qpc_type_t qpc_get_type(const qpc_object_t& o) { return o ? o->type() : Type::Null; }
qpc_object_t qpc_null_create() { return Object::null(); }
qpc_object_t qpc_bool_create(bool v) { return Object::boolean(v); }
qpc_object_t qpc_int64_create(int64_t v) { return Object::int64(v); }
qpc_object_t qpc_uint64_create(uint64_t v) { return Object::uint64(v); }
qpc_object_t qpc_double_create(double v) { return Object::real(v); }
// Null in gives a null pointer, not an empty string.
qpc_object_t qpc_string_create(const char* s) { return s ? Object::string(s) : nullptr; }
qpc_object_t qpc_data_create(const void* bytes, size_t length) {
    auto b = static_cast<const uint8_t*>(bytes);
    // The bytes are copied. A null pointer gives empty data whatever length says.
    return Object::data(b ? Bytes(b, b + length) : Bytes());
}
qpc_object_t qpc_date_create(int64_t ns) { return Object::date(ns); }
qpc_object_t qpc_uuid_create(const uint8_t bytes[16]) {
    UUID::Bytes b{};
    // Null leaves the 16 bytes at zero; otherwise exactly 16 bytes are read, so the caller's
    // buffer must hold that many.
    if (bytes) std::memcpy(b.data(), bytes, 16);
    return Object::uuid(UUID(b));
}
qpc_object_t qpc_fd_create(int fd) { return Object::fd(fd); }
// -1 covers both a null handle and an object that is not a descriptor.
int qpc_fd_dup(const qpc_object_t& fd) { return fd && fd->type() == Type::Fd ? fd->dupFd() : -1; }
qpc_object_t qpc_array_create(const qpc_object_t* objects, size_t count) {
    std::vector<ObjectPtr> v;
    // A null objects pointer gives an empty array even when count is not 0.
    for (size_t i = 0; objects && i < count; ++i) v.push_back(objects[i]);
    return Object::array(std::move(v));
}
qpc_object_t qpc_dictionary_create(const char* const* keys, const qpc_object_t* values, size_t count) {
    auto d = Object::dictionary();
    // Pairs with a null key are left out: of three pairs where keys[1] is null, only the first and
    // third are set. If either array is null the dictionary stays empty.
    for (size_t i = 0; keys && values && i < count; ++i)
        if (keys[i]) d->set(keys[i], values[i]);
    return d;
}
qpc_object_t qpc_copy(const qpc_object_t& o) { return o ? o->copy() : nullptr; }
// Contents are compared only when both are present. Otherwise the pointer comparison makes two
// nulls equal and null unequal to any object.
bool qpc_equal(const qpc_object_t& a, const qpc_object_t& b) { return a && b ? a->equals(*b) : a == b; }
std::string qpc_copy_description(const qpc_object_t& o) { return o ? o->description() : "(null)"; }

bool qpc_bool_get_value(const qpc_object_t& o) { return o && o->boolValue(); }
int64_t qpc_int64_get_value(const qpc_object_t& o) { return o ? o->int64Value() : 0; }
uint64_t qpc_uint64_get_value(const qpc_object_t& o) { return o ? o->uint64Value() : 0; }
double qpc_double_get_value(const qpc_object_t& o) { return o ? o->doubleValue() : 0.0; }
int64_t qpc_date_get_value(const qpc_object_t& o) { return o ? o->dateValue() : 0; }
// The text belongs to the object: the pointer is good only while the object lives, and a null or
// non-string object gives null.
const char* qpc_string_get_string_ptr(const qpc_object_t& o) {
    return o && o->type() == Type::String ? o->stringValue().c_str() : nullptr;
}
size_t qpc_string_get_length(const qpc_object_t& o) { return o ? o->stringValue().size() : 0; }
const void* qpc_data_get_bytes_ptr(const qpc_object_t& o) {
    return o && o->type() == Type::Data ? o->dataValue().data() : nullptr;
}
size_t qpc_data_get_length(const qpc_object_t& o) { return o ? o->dataValue().size() : 0; }
// Points at the 16 bytes inside the object, with the same lifetime as the object.
const uint8_t* qpc_uuid_get_bytes(const qpc_object_t& o) {
    if (!o || o->type() != Type::UUID) return nullptr;
    return o->uuidValue().bytes().data();
}

size_t qpc_array_get_count(const qpc_object_t& a) { return a && a->type() == Type::Array ? a->count() : 0; }
qpc_object_t qpc_array_get_value(const qpc_object_t& a, size_t index) { return a ? a->at(index) : nullptr; }
void qpc_array_append_value(const qpc_object_t& a, const qpc_object_t& v) {
    if (a) a->append(v);
}
void qpc_array_set_value(const qpc_object_t& a, size_t index, const qpc_object_t& v) {
    if (a) a->setAt(index, v);
}

// Anything but a dictionary counts as 0, so arrays need qpc_array_get_count.
size_t qpc_dictionary_get_count(const qpc_object_t& d) { return isDict(d) ? d->count() : 0; }
qpc_object_t qpc_dictionary_get_value(const qpc_object_t& d, const char* key) {
    return d && key ? d->get(key) : nullptr;
}
qpc_object_t qpc_dictionary_get_value_of_type(const qpc_object_t& d, const char* key, qpc_type_t type) {
    return valueOf(d, key, type);
}
void qpc_dictionary_set_value(const qpc_object_t& d, const char* key, const qpc_object_t& v) { setIn(d, key, v); }
// The local reference v ends on return, so nothing here keeps the text alive; the pointer is good
// only while the dictionary still holds that value. Replacing the key can end it.
const char* qpc_dictionary_get_string(const qpc_object_t& d, const char* key) {
    auto v = valueOf(d, key, Type::String);
    return v ? v->stringValue().c_str() : nullptr;
}
void qpc_dictionary_set_string(const qpc_object_t& d, const char* key, const char* v) {
    setIn(d, key, v ? Object::string(v) : nullptr);
}
// 0 may mean a stored 0, a missing key or a value of another type. The other number getters share
// this; qpc_dictionary_get_value shows whether the key is there.
int64_t qpc_dictionary_get_int64(const qpc_object_t& d, const char* key) {
    auto v = valueOf(d, key, Type::Int64);
    return v ? v->int64Value() : 0;
}
void qpc_dictionary_set_int64(const qpc_object_t& d, const char* key, int64_t v) { setIn(d, key, Object::int64(v)); }
uint64_t qpc_dictionary_get_uint64(const qpc_object_t& d, const char* key) {
    auto v = valueOf(d, key, Type::UInt64);
    return v ? v->uint64Value() : 0;
}
void qpc_dictionary_set_uint64(const qpc_object_t& d, const char* key, uint64_t v) {
    setIn(d, key, Object::uint64(v));
}
// A missing key reads as false, just like a stored false.
bool qpc_dictionary_get_bool(const qpc_object_t& d, const char* key) {
    auto v = valueOf(d, key, Type::Bool);
    return v && v->boolValue();
}
void qpc_dictionary_set_bool(const qpc_object_t& d, const char* key, bool v) { setIn(d, key, Object::boolean(v)); }
double qpc_dictionary_get_double(const qpc_object_t& d, const char* key) {
    auto v = valueOf(d, key, Type::Double);
    return v ? v->doubleValue() : 0.0;
}
void qpc_dictionary_set_double(const qpc_object_t& d, const char* key, double v) { setIn(d, key, Object::real(v)); }
// length may be null. When given, it is written on each path, with 0 for a missing value, so the
// caller need not set it first. The bytes are borrowed from the dictionary's value, as with
// strings.
const void* qpc_dictionary_get_data(const qpc_object_t& d, const char* key, size_t* length) {
    auto v = valueOf(d, key, Type::Data);
    if (length) *length = v ? v->dataValue().size() : 0;
    return v ? v->dataValue().data() : nullptr;
}
void qpc_dictionary_set_data(const qpc_object_t& d, const char* key, const void* bytes, size_t length) {
    setIn(d, key, qpc_data_create(bytes, length));
}
// valueOf's result lives only until this returns, so the pointer depends on the dictionary
// continuing to hold the value.
const uint8_t* qpc_dictionary_get_uuid(const qpc_object_t& d, const char* key) {
    return qpc_uuid_get_bytes(valueOf(d, key, Type::UUID));
}
void qpc_dictionary_set_uuid(const qpc_object_t& d, const char* key, const uint8_t bytes[16]) {
    setIn(d, key, qpc_uuid_create(bytes));
}
int64_t qpc_dictionary_get_date(const qpc_object_t& d, const char* key) {
    auto v = valueOf(d, key, Type::Date);
    return v ? v->dateValue() : 0;
}
void qpc_dictionary_set_date(const qpc_object_t& d, const char* key, int64_t ns) { setIn(d, key, Object::date(ns)); }
// -1 when the key is missing or holds something other than a descriptor.
int qpc_dictionary_dup_fd(const qpc_object_t& d, const char* key) {
    auto v = valueOf(d, key, Type::Fd);
    return v ? v->dupFd() : -1;
}
void qpc_dictionary_set_fd(const qpc_object_t& d, const char* key, int fd) {
    // If no descriptor object can be made, the key keeps what it had instead of being overwritten
    // with null.
    if (auto o = Object::fd(fd)) setIn(d, key, o);
}
// A send right is carried by a descriptor, so it is handed out as one, with -1 for none. Its type
// differs from a plain descriptor's, so qpc_dictionary_dup_fd is not the call for it.
int qpc_dictionary_copy_mach_send(const qpc_object_t& d, const char* key) {
    auto v = valueOf(d, key, Type::MachSendRight);
    return v ? v->dupFd() : -1;
}
void qpc_dictionary_set_mach_send(const qpc_object_t& d, const char* key, int fd) {
    // As with plain descriptors, a failed creation leaves the key untouched.
    if (auto o = Object::sendRight(fd)) setIn(d, key, o);
}
qpc_object_t qpc_dictionary_get_dictionary(const qpc_object_t& d, const char* key) {
    return valueOf(d, key, Type::Dictionary);
}
qpc_object_t qpc_dictionary_get_array(const qpc_object_t& d, const char* key) { return valueOf(d, key, Type::Array); }
// Returns false as soon as f does, skipping the remaining entries. A null dictionary has nothing
// to visit and gives true.
bool qpc_dictionary_apply(const qpc_object_t& d, const std::function<bool(const char*, const qpc_object_t&)>& f) {
    if (!d) return true;
    auto entries = d->entries();  // a copy: f may change the dictionary
    for (const auto& [k, v] : entries)
        if (!f(k.c_str(), v)) return false;
    return true;
}

qpc_object_t qpc_dictionary_create_reply(const qpc_object_t& message) {
    if (!isDict(message)) return nullptr;
    const auto& ctx = message->messageContext();
    // Only a received message that asked for an answer can have one. A locally built dictionary, a
    // one-way message and a reply all give null, so callers must check before filling in the
    // reply.
    if (!ctx || !ctx->wantsReply || ctx->isReply || !ctx->replyContext) return nullptr;
    auto reply = Object::dictionary();
    // The aliasing constructor makes a pointer to replyContext that shares ownership of ctx. The
    // reply thus keeps the original context alive even after the message is released.
    reply->setMessageContext(std::shared_ptr<detail::MessageContext>(ctx, ctx->replyContext));
    return reply;
}

qpc_connection_t qpc_dictionary_get_remote_connection(const qpc_object_t& message) {
    if (!message) return nullptr;
    const auto& ctx = message->messageContext();
    // The context holds its connection weakly, so a message does not keep it alive; once the
    // connection is gone this gives null.
    return ctx ? ctx->remote.lock() : nullptr;
}

qpc_connection_t qpc_connection_create_mach_service(const char* name, dispatch::QueuePtr targetQueue, uint64_t flags) {
    // Null and empty names are refused before any connection is made.
    if (!name || !*name) return nullptr;
    return Connection::createService(name, std::move(targetQueue), flags);
}

qpc_connection_t qpc_connection_create(const char* name, dispatch::QueuePtr targetQueue) {
    // Here a null name is meaningful: it asks for an anonymous listener, which clients reach
    // through qpc_endpoint_create instead of a name.
    if (!name) return Connection::createAnonymousListener(std::move(targetQueue));
    return Connection::createService(name, std::move(targetQueue), 0);
}

qpc_endpoint_t qpc_endpoint_create(const qpc_connection_t& listener) {
    auto c = conn(listener);
    return c ? c->endpoint() : nullptr;
}

qpc_connection_t qpc_connection_create_from_endpoint(const qpc_endpoint_t& endpoint) {
    return Connection::createFromEndpoint(endpoint);
}

// From here to qpc_connection_send_message, a handle that conn cannot turn into a connection makes
// the call do nothing, with no error to the caller.
void qpc_connection_set_event_handler(const qpc_connection_t& c, qpc_handler_t handler) {
    if (auto x = conn(c)) x->setEventHandler(std::move(handler));
}
void qpc_connection_set_target_queue(const qpc_connection_t& c, dispatch::QueuePtr queue) {
    if (auto x = conn(c)) x->setTargetQueue(std::move(queue));
}
void qpc_connection_resume(const qpc_connection_t& c) {
    if (auto x = conn(c)) x->resume();
}
void qpc_connection_suspend(const qpc_connection_t& c) {
    if (auto x = conn(c)) x->suspend();
}
void qpc_connection_cancel(const qpc_connection_t& c) {
    if (auto x = conn(c)) x->cancel();
}
void qpc_connection_send_message(const qpc_connection_t& c, const qpc_object_t& message) {
    if (auto x = conn(c)) x->send(message);
}
void qpc_connection_send_message_with_reply(const qpc_connection_t& c, const qpc_object_t& message,
                                            dispatch::QueuePtr replyQueue, qpc_handler_t handler) {
    auto x = conn(c);
    if (!x) {
        // The handler still gets an answer, so a caller waiting for the reply is not left hanging.
        // It arrives through a queue, the global one if none was given, so it does not run inside
        // this call.
        if (handler) (replyQueue ? replyQueue : dispatch::Queue::global())->async([handler] {
            handler(errorConnectionInvalid());
        });
        return;
    }
    x->sendWithReply(message, std::move(replyQueue), std::move(handler));
}
qpc_object_t qpc_connection_send_message_with_reply_sync(const qpc_connection_t& c, const qpc_object_t& message) {
    auto x = conn(c);
    // Without a connection the caller gets the invalid-connection error object, not null, and can
    // treat it like any other error reply.
    return x ? x->sendWithReplySync(message) : errorConnectionInvalid();
}

int qpc_connection_get_pid(const qpc_connection_t& c) {
    auto x = conn(c);
    return x ? x->peer().pid : -1;
}
uint32_t qpc_connection_get_euid(const qpc_connection_t& c) {
    auto x = conn(c);
    // Without a connection this is 4294967295 rather than 0, which would read as root. The group
    // getter below does the same.
    return x ? x->peer().uid : uint32_t(-1);
}
uint32_t qpc_connection_get_egid(const qpc_connection_t& c) {
    auto x = conn(c);
    return x ? x->peer().gid : uint32_t(-1);
}
void qpc_connection_get_audit_token(const qpc_connection_t& c, AuditToken* token) {
    // With a token but no connection, the token is overwritten with a zeroed one, so no earlier
    // content is mistaken for this peer's.
    if (!token) return;
    auto x = conn(c);
    *token = x ? x->auditToken() : AuditToken{};
}
qpc_object_t qpc_connection_copy_entitlement_value(const qpc_connection_t& c, const char* key) {
    auto x = conn(c);
    return x && key ? x->entitlementValue(key) : nullptr;
}
const char* qpc_connection_get_name(const qpc_connection_t& c) {
    auto x = conn(c);
    if (!x || x->name().empty()) return nullptr;
    // Only listeners and clients report a name; connections of other kinds give null even if they
    // hold one. The pointer belongs to the connection.
    if (x->kind() != Connection::Kind::Listener && x->kind() != Connection::Kind::Client) return nullptr;
    return x->name().c_str();
}

// The transaction calls take no connection and keep no state here; they go straight to the launch
// library.
void qpc_transaction_begin() { launch::transactionBegin(); }
void qpc_transaction_end() { launch::transactionEnd(); }
void qpc_transaction_exit_clean() { launch::exitWhenClean(); }

}  // namespace kestros::qpc
