/*
 * Answers power log queries by name, from a handler set for that name or else from two built-in
 * queries that read files under the device root. An empty optional means the query is not
 * answered.
 */
#include "kestros/metrics/PowerLogQueries.h"

#include <map>
#include <mutex>

#include "kestros/install/FileCopy.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::metrics {

namespace fs = std::filesystem;

namespace {

// Guards the table below; handlers() does not lock, so its callers must.
std::mutex gMutex;
std::map<std::string, PowerLogQueryHandler, std::less<>>& handlers() {
    static std::map<std::string, PowerLogQueryHandler, std::less<>> table;
    return table;
}

constexpr size_t kMaxCapacityFileBytes = 64 * 1024;

// A file that is unreadable or is not a JSON dictionary gives no answer, just like a wrong kind.
std::optional<plist::Value> batteryCapacity(int kind) {
    if (kind != kPowerLogRegisteredQueryKind) return std::nullopt;
    auto text = root::readFile(root::path(kPowerLogCapacityHistoryPath), kMaxCapacityFileBytes);
    if (!text.ok()) return std::nullopt;
    auto value = plist::decodeJson(*text);
    if (!value.ok() || !value->isDictionary()) return std::nullopt;
    return *value;
}

// Copies the current power log to the requested file, which the service creates itself: a path
// outside the device root, an existing file or a link there is refused, so a client cannot make
// the service overwrite anything.
bool copyCurrentLog(const fs::path& destination) {
    // Resolves ".." as text before the inside check, so "/a/../b" is judged as "/b".
    const fs::path normal = destination.lexically_normal();
    if (!normal.is_absolute() || !root::isInside(normal)) return false;
    return install::copyPlainFile(root::path(kPowerLogCurrentLogPath), normal).ok();
}

// A wrong kind gives no answer, while a missing path or failed copy gives an empty dictionary.
std::optional<plist::Value> safeLogFile(int kind, const plist::Value& payload) {
    if (kind != kPowerLogRegisteredQueryKind) return std::nullopt;
    const auto path = payload.isDictionary() ? payload.getString("path") : std::nullopt;
    if (!path || path->empty() || !copyCurrentLog(fs::path(*path))) return plist::Value::dictionary({});
    return plist::Value::dictionary({{"path", plist::Value(*path)}});
}

}  // namespace

// The handler is copied under the lock and called after it, so it may itself query or replace
// handlers.
std::optional<plist::Value> powerLogQuery(std::string_view name, int kind, const plist::Value& payload) {
    PowerLogQueryHandler handler;
    {
        std::lock_guard lock(gMutex);
        auto it = handlers().find(name);
        if (it != handlers().end()) handler = it->second;
    }
    if (handler) return handler(kind, payload);
    if (name == kPowerLogQueryBatteryCapacity) return batteryCapacity(kind);
    if (name == kPowerLogQuerySafeLogFile) return safeLogFile(kind, payload);
    return std::nullopt;
}

// An empty handler removes the entry, which brings the built-in answer back.
void setPowerLogQueryHandlerForTesting(std::string_view name, PowerLogQueryHandler handler) {
    std::lock_guard lock(gMutex);
    if (handler) handlers()[std::string(name)] = std::move(handler);
    else if (auto it = handlers().find(name); it != handlers().end()) handlers().erase(it);
}

}  // namespace kestros::metrics
