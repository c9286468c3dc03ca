#pragma once

// The C-style QPC interface the programs call: value constructors and accessors, dictionary
// messages on named services, anonymous listeners and endpoints, peer identity, transactions.
// Everything is a qpc_object_t (a shared handle); connections and endpoints are objects too, so
// qpc_get_type tells them apart and a failed creation gives nullptr.
//
// Lifetimes: a resumed connection stays alive (the library holds it) until its invalid event was
// delivered; cancel it to let it go. A listener's peer connections are held from acceptance.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Object.h"

namespace kestros::qpc {

using qpc_object_t = ObjectPtr;
using qpc_connection_t = ObjectPtr;
using qpc_endpoint_t = ObjectPtr;
using qpc_type_t = Type;
using qpc_handler_t = std::function<void(qpc_object_t)>;

inline constexpr Type QPC_TYPE_NULL = Type::Null;
inline constexpr Type QPC_TYPE_BOOL = Type::Bool;
inline constexpr Type QPC_TYPE_INT64 = Type::Int64;
inline constexpr Type QPC_TYPE_UINT64 = Type::UInt64;
inline constexpr Type QPC_TYPE_DOUBLE = Type::Double;
inline constexpr Type QPC_TYPE_STRING = Type::String;
inline constexpr Type QPC_TYPE_DATA = Type::Data;
inline constexpr Type QPC_TYPE_DATE = Type::Date;
inline constexpr Type QPC_TYPE_UUID = Type::UUID;
inline constexpr Type QPC_TYPE_ARRAY = Type::Array;
inline constexpr Type QPC_TYPE_DICTIONARY = Type::Dictionary;
inline constexpr Type QPC_TYPE_FD = Type::Fd;
inline constexpr Type QPC_TYPE_MACH_SEND = Type::MachSendRight;
inline constexpr Type QPC_TYPE_ENDPOINT = Type::Endpoint;
inline constexpr Type QPC_TYPE_ERROR = Type::Error;
inline constexpr Type QPC_TYPE_CONNECTION = Type::Connection;

// Listener flags. A privileged listener accepts only peers running as root (uid 0) or as the
// same user as the listening process; others are closed at once (and logged).
inline constexpr uint64_t QPC_CONNECTION_MACH_SERVICE_LISTENER = 1u << 0;
inline constexpr uint64_t QPC_CONNECTION_MACH_SERVICE_PRIVILEGED = 1u << 1;

inline constexpr const char* QPC_ERROR_KEY_DESCRIPTION = "QPCErrorDescription";

// The shared error objects; compare handles with ==.
qpc_object_t errorConnectionInterrupted();
qpc_object_t errorConnectionInvalid();
qpc_object_t errorTerminationImminent();
#define QPC_ERROR_CONNECTION_INTERRUPTED (::kestros::qpc::errorConnectionInterrupted())
#define QPC_ERROR_CONNECTION_INVALID (::kestros::qpc::errorConnectionInvalid())
#define QPC_ERROR_TERMINATION_IMMINENT (::kestros::qpc::errorTerminationImminent())

// ---- objects ----------------------------------------------------------------------------------
qpc_type_t qpc_get_type(const qpc_object_t& o);  // Null for nullptr
qpc_object_t qpc_null_create();
qpc_object_t qpc_bool_create(bool v);
qpc_object_t qpc_int64_create(int64_t v);
qpc_object_t qpc_uint64_create(uint64_t v);
qpc_object_t qpc_double_create(double v);
qpc_object_t qpc_string_create(const char* s);
qpc_object_t qpc_data_create(const void* bytes, size_t length);
qpc_object_t qpc_date_create(int64_t nanosecondsSince1970);
qpc_object_t qpc_uuid_create(const uint8_t bytes[16]);
qpc_object_t qpc_fd_create(int fd);  // duplicates; nullptr when fd is not open
int qpc_fd_dup(const qpc_object_t& fd);
qpc_object_t qpc_array_create(const qpc_object_t* objects = nullptr, size_t count = 0);
qpc_object_t qpc_dictionary_create(const char* const* keys = nullptr, const qpc_object_t* values = nullptr,
                                   size_t count = 0);
qpc_object_t qpc_copy(const qpc_object_t& o);
bool qpc_equal(const qpc_object_t& a, const qpc_object_t& b);
std::string qpc_copy_description(const qpc_object_t& o);

bool qpc_bool_get_value(const qpc_object_t& o);
int64_t qpc_int64_get_value(const qpc_object_t& o);
uint64_t qpc_uint64_get_value(const qpc_object_t& o);
double qpc_double_get_value(const qpc_object_t& o);
int64_t qpc_date_get_value(const qpc_object_t& o);
const char* qpc_string_get_string_ptr(const qpc_object_t& o);  // nullptr for other types
size_t qpc_string_get_length(const qpc_object_t& o);
const void* qpc_data_get_bytes_ptr(const qpc_object_t& o);
size_t qpc_data_get_length(const qpc_object_t& o);
const uint8_t* qpc_uuid_get_bytes(const qpc_object_t& o);

size_t qpc_array_get_count(const qpc_object_t& a);
qpc_object_t qpc_array_get_value(const qpc_object_t& a, size_t index);
void qpc_array_append_value(const qpc_object_t& a, const qpc_object_t& v);
void qpc_array_set_value(const qpc_object_t& a, size_t index, const qpc_object_t& v);

// Dictionary getters answer the neutral value (nullptr, 0, false, -1 for descriptors) when the key
// is absent or holds another type.
size_t qpc_dictionary_get_count(const qpc_object_t& d);
qpc_object_t qpc_dictionary_get_value(const qpc_object_t& d, const char* key);
qpc_object_t qpc_dictionary_get_value_of_type(const qpc_object_t& d, const char* key, qpc_type_t type);
void qpc_dictionary_set_value(const qpc_object_t& d, const char* key, const qpc_object_t& v);  // nullptr removes
const char* qpc_dictionary_get_string(const qpc_object_t& d, const char* key);
void qpc_dictionary_set_string(const qpc_object_t& d, const char* key, const char* v);
int64_t qpc_dictionary_get_int64(const qpc_object_t& d, const char* key);
void qpc_dictionary_set_int64(const qpc_object_t& d, const char* key, int64_t v);
uint64_t qpc_dictionary_get_uint64(const qpc_object_t& d, const char* key);
void qpc_dictionary_set_uint64(const qpc_object_t& d, const char* key, uint64_t v);
bool qpc_dictionary_get_bool(const qpc_object_t& d, const char* key);
void qpc_dictionary_set_bool(const qpc_object_t& d, const char* key, bool v);
double qpc_dictionary_get_double(const qpc_object_t& d, const char* key);
void qpc_dictionary_set_double(const qpc_object_t& d, const char* key, double v);
const void* qpc_dictionary_get_data(const qpc_object_t& d, const char* key, size_t* length);
void qpc_dictionary_set_data(const qpc_object_t& d, const char* key, const void* bytes, size_t length);
const uint8_t* qpc_dictionary_get_uuid(const qpc_object_t& d, const char* key);
void qpc_dictionary_set_uuid(const qpc_object_t& d, const char* key, const uint8_t bytes[16]);
int64_t qpc_dictionary_get_date(const qpc_object_t& d, const char* key);
void qpc_dictionary_set_date(const qpc_object_t& d, const char* key, int64_t nanosecondsSince1970);
int qpc_dictionary_dup_fd(const qpc_object_t& d, const char* key);  // a duplicate the caller owns
void qpc_dictionary_set_fd(const qpc_object_t& d, const char* key, int fd);  // duplicates
int qpc_dictionary_copy_mach_send(const qpc_object_t& d, const char* key);
void qpc_dictionary_set_mach_send(const qpc_object_t& d, const char* key, int fd);
qpc_object_t qpc_dictionary_get_dictionary(const qpc_object_t& d, const char* key);
qpc_object_t qpc_dictionary_get_array(const qpc_object_t& d, const char* key);
// Calls f for each entry in order until it answers false; returns false when stopped early.
bool qpc_dictionary_apply(const qpc_object_t& d, const std::function<bool(const char*, const qpc_object_t&)>& f);

// ---- messages -----------------------------------------------------------------------------------
// A reply dictionary for a received message that asks for one; nullptr otherwise.
qpc_object_t qpc_dictionary_create_reply(const qpc_object_t& message);
// The connection a received message (or reply) came on; nullptr for other dictionaries.
qpc_connection_t qpc_dictionary_get_remote_connection(const qpc_object_t& message);

// ---- connections --------------------------------------------------------------------------------
// Listener (flag LISTENER) or client of a named service. A listener that cannot bind the name
// (another process serves it) gives nullptr.
qpc_connection_t qpc_connection_create_mach_service(const char* name, dispatch::QueuePtr targetQueue,
                                                    uint64_t flags);
// name == nullptr: an anonymous listener (reach it through qpc_endpoint_create); else a client of
// the named service.
qpc_connection_t qpc_connection_create(const char* name, dispatch::QueuePtr targetQueue);
qpc_endpoint_t qpc_endpoint_create(const qpc_connection_t& listener);
qpc_connection_t qpc_connection_create_from_endpoint(const qpc_endpoint_t& endpoint);

void qpc_connection_set_event_handler(const qpc_connection_t& c, qpc_handler_t handler);
void qpc_connection_set_target_queue(const qpc_connection_t& c, dispatch::QueuePtr queue);
void qpc_connection_resume(const qpc_connection_t& c);
void qpc_connection_suspend(const qpc_connection_t& c);
void qpc_connection_cancel(const qpc_connection_t& c);
void qpc_connection_send_message(const qpc_connection_t& c, const qpc_object_t& message);
// replyQueue nullptr: the connection's target queue.
void qpc_connection_send_message_with_reply(const qpc_connection_t& c, const qpc_object_t& message,
                                            dispatch::QueuePtr replyQueue, qpc_handler_t handler);
// Waits for the reply (or the error). Asserts when called on the connection's target queue.
qpc_object_t qpc_connection_send_message_with_reply_sync(const qpc_connection_t& c, const qpc_object_t& message);

int qpc_connection_get_pid(const qpc_connection_t& c);
uint32_t qpc_connection_get_euid(const qpc_connection_t& c);
uint32_t qpc_connection_get_egid(const qpc_connection_t& c);
// 8 words: audit uid, euid, egid, ruid, rgid, pid, session id, pid version (process start time).
using AuditToken = std::array<uint32_t, 8>;
void qpc_connection_get_audit_token(const qpc_connection_t& c, AuditToken* token);
// The peer's entitlement under key, or nullptr.
qpc_object_t qpc_connection_copy_entitlement_value(const qpc_connection_t& c, const char* key);
// The service name of a named connection, else nullptr.
const char* qpc_connection_get_name(const qpc_connection_t& c);

// ---- process life -----------------------------------------------------------------------------
void qpc_transaction_begin();
void qpc_transaction_end();
// Ends the process as soon as no transaction is open (see launch::exitWhenClean).
void qpc_transaction_exit_clean();

}  // namespace kestros::qpc
