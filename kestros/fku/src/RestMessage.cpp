#include "kestros/fku/RestMessage.h"

namespace kestros::fku::rest {

namespace q = ::kestros::qpc;

namespace {
std::string stringOf(const qpc_object_t& d, const char* key) {
    const char* s = q::qpc_dictionary_get_string(d, key);
    return s ? std::string(s, q::qpc_string_get_length(q::qpc_dictionary_get_value(d, key))) : std::string();
}
}  // namespace

bool isNullValue(const qpc_object_t& value) { return q::qpc_get_type(value) == q::QPC_TYPE_NULL; }

qpc_object_t createRestMessage(const std::string& operation, const std::string& author, const std::string& path,
                               const qpc_object_t& value) {
    auto m = q::qpc_dictionary_create();
    q::qpc_dictionary_set_string(m, kPathKey, path.c_str());
    q::qpc_dictionary_set_string(m, kOperationKey, operation.c_str());
    if (!author.empty()) q::qpc_dictionary_set_string(m, kAuthorKey, author.c_str());
    if (!isNullValue(value)) q::qpc_dictionary_set_value(m, kValueKey, value);
    return m;
}

qpc_object_t createNotify(const std::string& author, const std::string& path, const qpc_object_t& value) {
    return createRestMessage(kNotify, author, path, value);
}

qpc_object_t createReplyWithValue(const qpc_object_t& message, const qpc_object_t& value) {
    auto reply = q::qpc_dictionary_create_reply(message);
    if (reply && !isNullValue(value)) q::qpc_dictionary_set_value(reply, kValueKey, value);
    return reply;
}

qpc_object_t createAutoReplyValue(const qpc_object_t& message) {
    auto reply = q::qpc_dictionary_create_reply(message);
    return reply ? reply : q::qpc_null_create();
}

qpc_object_t getReplyValue(const qpc_object_t& reply) { return getRestValue(reply); }

bool isRestMessage(const qpc_object_t& message) {
    return q::qpc_get_type(message) == q::QPC_TYPE_DICTIONARY &&
           q::qpc_dictionary_get_value_of_type(message, kPathKey, q::QPC_TYPE_STRING) != nullptr;
}

std::string getRestPath(const qpc_object_t& message) { return stringOf(message, kPathKey); }
std::string getRestOperation(const qpc_object_t& message) { return stringOf(message, kOperationKey); }
std::string getRestAuthor(const qpc_object_t& message) { return stringOf(message, kAuthorKey); }

qpc_object_t getRestValue(const qpc_object_t& message) {
    if (q::qpc_get_type(message) != q::QPC_TYPE_DICTIONARY) return q::qpc_null_create();
    auto v = q::qpc_dictionary_get_value(message, kValueKey);
    return v ? v : q::qpc_null_create();
}

std::optional<std::pair<std::string, std::string>> splitPath(std::string_view path) {
    if (path.size() > kMaxPathLength) return std::nullopt;
    if (path.empty() || path == "/") return std::make_pair(std::string(), std::string());
    if (path.front() != '/') return std::nullopt;
    path.remove_prefix(1);
    size_t slash = path.find('/');
    std::string_view segment = path.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    if (segment.empty() || rest == "/") return std::nullopt;
    if (rest.find("//") != std::string_view::npos || (!rest.empty() && rest.back() == '/')) return std::nullopt;
    return std::make_pair(std::string(segment), std::string(rest));
}

}  // namespace kestros::fku::rest
