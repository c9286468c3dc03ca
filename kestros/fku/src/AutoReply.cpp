#include "kestros/fku/AutoReply.h"

#include <utility>

namespace kestros::fku::qpc {

namespace q = ::kestros::qpc;

auto_reply::auto_reply(const qpc_object_t& message) {
    if (q::qpc_get_type(message) == q::QPC_TYPE_DICTIONARY) reply_ = q::qpc_dictionary_create_reply(message);
}

auto_reply auto_reply::adopt(qpc_object_t reply) {
    auto_reply r;
    if (q::qpc_get_type(reply) == q::QPC_TYPE_DICTIONARY) r.reply_ = std::move(reply);
    return r;
}

std::shared_ptr<auto_reply> auto_reply::make_shared(const qpc_object_t& message) {
    return std::make_shared<auto_reply>(message);
}

auto_reply::auto_reply(auto_reply&& other) noexcept : reply_(std::exchange(other.reply_, nullptr)) {}

auto_reply& auto_reply::operator=(auto_reply&& other) noexcept {
    if (this != &other) {
        // The reply being replaced still owes its sender an answer.
        send();
        reply_ = std::exchange(other.reply_, nullptr);
    }
    return *this;
}

auto_reply::~auto_reply() { send(); }

void auto_reply::set(const char* key, const qpc_object_t& value) {
    if (reply_ && key) q::qpc_dictionary_set_value(reply_, key, value);
}
void auto_reply::setString(const char* key, const std::string& value) {
    set(key, q::qpc_string_create(value.c_str()));
}
void auto_reply::setInt64(const char* key, int64_t value) { set(key, q::qpc_int64_create(value)); }
void auto_reply::setBool(const char* key, bool value) { set(key, q::qpc_bool_create(value)); }

bool auto_reply::send() {
    qpc_object_t reply = std::exchange(reply_, nullptr);
    if (!reply) return false;
    // The peer may be gone already; then there is no one left to answer.
    qpc_connection_t remote = q::qpc_dictionary_get_remote_connection(reply);
    if (!remote) return false;
    q::qpc_connection_send_message(remote, reply);
    return true;
}

qpc_object_t auto_reply::release() { return std::exchange(reply_, nullptr); }

}  // namespace kestros::fku::qpc
