#pragma once

// The daemon's log lines: each carries the method that logs, its source line and a level
// (3 error, 5 notice, 7 debug); a line is formatted only when its level is on. Formats are the
// documented texts with printf-style conversions (%@, %d, %s, %u, %ld, %lld, %llu, %zu, %f, %%),
// each filled with the next argument in its plain text form.
//
// Secrets never reach a line: dictionaries are logged through keyvardRedacted(), which masks the
// values of every key on the one shared list below, whatever its depth.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace keyvard {

enum KeyvardLogLevel : int { kVRLLogError = 3, kVRLLogNotice = 5, kVRLLogDebug = 7 };

// Keys whose values are never logged: passwords, tokens, session keys, codes, push tokens,
// credentials and the client identifier.
const std::vector<std::string>& keyvardMaskedKeys();
// True when a key's value must not be logged (on the list, or naming a password, token or secret).
bool keyvardIsMaskedKey(std::string_view key);
// A dictionary's text with masked values shown as "<private>".
std::string keyvardRedacted(const kestros::plist::Value& value);

bool keyvardLogEnabled(int level);
void keyvardWrite(int level, std::string_view method, int line, std::string_view text);

namespace detail {
inline std::string logArg(const std::string& s) { return s; }
inline std::string logArg(std::string_view s) { return std::string(s); }
inline std::string logArg(const char* s) { return s ? s : "(null)"; }
inline std::string logArg(bool b) { return b ? "1" : "0"; }
inline std::string logArg(const kestros::Error& e) { return e.description(); }
inline std::string logArg(const kestros::plist::Value& v) { return keyvardRedacted(v); }
template <class T>
std::string logArg(const std::optional<T>& v) {
    return v ? logArg(*v) : std::string("(null)");
}
template <class T>
    requires std::is_arithmetic_v<T> && (!std::is_same_v<T, bool>)
std::string logArg(T v) {
    std::ostringstream o;
    o << +v;
    return o.str();
}
// Anything with a description() (clients, contexts, accounts).
template <class T>
    requires requires(const T& t) { { t.description() } -> std::convertible_to<std::string>; }
std::string logArg(const T& v) {
    return v.description();
}
template <class T>
    requires requires(const T& t) { { t.description() } -> std::convertible_to<std::string>; }
std::string logArg(const std::shared_ptr<T>& v) {
    return v ? v->description() : std::string("(null)");
}
std::string format(std::string_view format, const std::vector<std::string>& args);
// The method a signature names: "void ns::Class::method(int)::<lambda()>" gives "method", so a
// line logged inside a block carries the method that made the block. A plain name stays as it is.
std::string_view methodName(std::string_view signature);
}  // namespace detail

// method: a method name, or a compiler signature (__PRETTY_FUNCTION__) to take it from.
template <class... A>
void keyvardLog(int level, std::string_view method, int line, std::string_view format, const A&... args) {
    if (!keyvardLogEnabled(level)) return;
    keyvardWrite(level, detail::methodName(method), line, detail::format(format, {detail::logArg(args)...}));
}

}  // namespace keyvard

// VRL_LOG(level, "text %@", arg...)
#define VRL_LOG(level, ...) ::keyvard::keyvardLog((level), __PRETTY_FUNCTION__, __LINE__, __VA_ARGS__)
// The same under another method's name (a helper that logs for the operation calling it); method
// is a name or that operation's __PRETTY_FUNCTION__.
#define VRL_LOG_AS(method, level, ...) ::keyvard::keyvardLog((level), (method), __LINE__, __VA_ARGS__)
