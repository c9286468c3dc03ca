#pragma once
// The messages of the property bus. Every message is a QPC dictionary:
//   "r"      the resource path ("/tvn/props/airplane_mode"); a dictionary without it is no message
//   "op"     the operation: "get", "set", "push" (observe), "pop" (stop observing), "notify"
//   "author" who wrote it: a module's name, "internal" for the server process's own queries
//   "value"  the value; absent stands for QPC null
// A reply carries the answered value under "value".
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kestros/qpc/Api.h"

namespace kestros::fku::rest {

using ::kestros::qpc::qpc_connection_t;
using ::kestros::qpc::qpc_object_t;

inline constexpr const char* kPathKey = "r";
inline constexpr const char* kOperationKey = "op";
inline constexpr const char* kAuthorKey = "author";
inline constexpr const char* kValueKey = "value";

inline constexpr const char* kGet = "get";
inline constexpr const char* kSet = "set";
inline constexpr const char* kPush = "push";
inline constexpr const char* kPop = "pop";
inline constexpr const char* kNotify = "notify";

inline constexpr const char* kInternalAuthor = "internal";
// The resource where a module records its name for its connection.
inline constexpr const char* kConnectionsPath = "/connections";

// Paths and names from peers longer than these are refused rather than stored.
inline constexpr size_t kMaxPathLength = 1024;
inline constexpr size_t kMaxNameLength = 256;

qpc_object_t createRestMessage(const std::string& operation, const std::string& author, const std::string& path,
                               const qpc_object_t& value);
// The notification an observer receives: a "notify" message (no reply wanted).
qpc_object_t createNotify(const std::string& author, const std::string& path, const qpc_object_t& value);
// The reply to message carrying value; nullptr when the message wants no reply.
qpc_object_t createReplyWithValue(const qpc_object_t& message, const qpc_object_t& value);
// A reply to fill and send later (the sender waits for it); QPC null when the message wants none.
qpc_object_t createAutoReplyValue(const qpc_object_t& message);
// The value of a reply; QPC null when absent or the reply is no dictionary.
qpc_object_t getReplyValue(const qpc_object_t& reply);

// A dictionary with a string "r".
bool isRestMessage(const qpc_object_t& message);
// Accessors answer "" (strings) or QPC null (value) when the key is missing or mistyped.
std::string getRestPath(const qpc_object_t& message);
std::string getRestOperation(const qpc_object_t& message);
std::string getRestAuthor(const qpc_object_t& message);
qpc_object_t getRestValue(const qpc_object_t& message);

// QPC null or nothing at all.
bool isNullValue(const qpc_object_t& value);

// Splits "/a/b/c" into ("a", "/b/c"); "/a" into ("a", ""). nullopt for a path that does not
// start with "/", has an empty segment ("//", a trailing "/") or is too long. "" and "/" give
// ("", "").
std::optional<std::pair<std::string, std::string>> splitPath(std::string_view path);

}  // namespace kestros::fku::rest
