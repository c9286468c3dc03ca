/*
 * Keeps the device's proxy settings in a property list under the root and turns such settings into
 * an ordered list of proxies for one connection. Storing replaces the file's contents and then
 * posts a notification; reading goes back to the file on each call, so no copy is held in memory.
 * Matching stands apart: it works on a dictionary the caller passes in and touches neither the
 * file nor the mutex.
 */
#include "kestros/net/SystemProxies.h"

#include <strings.h>

#include <filesystem>
#include <mutex>

#include "kestros/log/Log.h"
#include "kestros/net/ProxySettings.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "SharedFiles.h"

namespace kestros::net {

namespace {

// The device's proxy settings, set by a program or kestrosctl, beside the route table. The file
// holds {"proxies": settings}; without that entry the settings cannot be read.
constexpr const char* kProxiesFile = "/tmp/net/proxies.plist";

std::mutex currentMutex;

// A missing entry, one that is not a number, zero and a negative number count as off.
bool enabled(const plist::Value& d, const char* key) {
    const plist::Value* v = d.get(key);
    return v && v->isNumber() && v->asInt64() > 0;
}

bool excepted(const plist::Value& d, const std::string& host) {
    auto list = d.getArray(kProxiesExceptionsList);
    if (!list || host.empty()) return false;
    for (auto& e : list->elements()) {
        if (!e.isString()) continue;
        const std::string& pattern = e.stringValue();
        if (pattern == host) return true;
        if (pattern.size() > 1 && pattern[0] == '*' && pattern[1] == '.') {
            std::string suffix = pattern.substr(1);
            if (host.size() > suffix.size() && host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0)
                return true;
        }
    }
    return false;
}

// A null key means the type has no such field; a key that the settings lack is left out of the
// result in the same way.
plist::Value entry(const char* type, const plist::Value& d, const char* hostKey, const char* portKey) {
    std::vector<plist::Entry> e{{kProxyType, plist::Value(type)}};
    if (hostKey)
        if (auto h = d.getString(hostKey)) e.emplace_back(kProxyHost, plist::Value(*h));
    if (portKey)
        if (auto p = d.getInt(portKey)) e.emplace_back(kProxyPort, plist::Value::integer(*p));
    return plist::Value::dictionary(std::move(e));
}

}  // namespace

std::optional<plist::Value> copySystemProxies() {
    std::lock_guard lock(currentMutex);
    auto file = root::path(kProxiesFile);
    std::error_code ec;
    // No file means that nothing was ever configured, which is an empty dictionary and not a
    // failure.
    if (!std::filesystem::exists(file, ec)) return plist::Value::dictionary({});
    auto read = plist::readFile(file);
    if (!read.ok() || !read.value().isDictionary()) {
        KESTROS_LOG(log::kErr, "the proxy settings {} do not read as a dictionary", file.string());
        return std::nullopt;
    }
    const plist::Value* proxies = read.value().get("proxies");
    if (!proxies) return std::nullopt;
    return *proxies;
}

bool setSimulatedSystemProxies(std::optional<plist::Value> proxies) {
    bool ok;
    {
        std::lock_guard lock(currentMutex);
        auto file = root::path(kProxiesFile);
        std::vector<plist::Entry> entries;
        // Without settings the file is still written, as an empty dictionary, so
        // copySystemProxies() then returns nullopt and not the empty settings of a missing file.
        if (proxies) entries.emplace_back("proxies", std::move(*proxies));
        ok = root::createDirectories(file.parent_path(), 01777).ok() &&
             detail::writeSharedFile(file, plist::Value::dictionary(std::move(entries)), plist::Format::Xml).ok();
        if (!ok) KESTROS_LOG(log::kErr, "cannot write the proxy settings {}", file.string());
    }
    // Posted after the write, so that a listener that reads at once finds the new settings, and
    // after the lock is released, so that it need not wait for this call.
    if (ok) notify::notify_post(kProxiesNotifyKey);
    return ok;
}

std::optional<plist::Value> copyMatchingProxies(const plist::Value& proxies, const plist::Value& options) {
    if (!proxies.isDictionary()) return std::nullopt;
    // The same choice of settings as the daemon's own per-connection matching.
    const plist::Value* source = &proxySettingsSource(proxies, options);
    // Without a server name the host is empty, which no exception matches, so the enabled proxies
    // apply.
    const std::string host = options.getString(kProxiesOptionServer).value_or("");
    std::vector<plist::Value> out;
    if (!excepted(*source, host)) {
        if (enabled(*source, kProxiesProxyAutoConfigEnable)) out.push_back(entry("AutoConfigURL", *source, nullptr, nullptr));
        if (enabled(*source, kProxiesHTTPSEnable)) out.push_back(entry("HTTPS", *source, kProxiesHTTPSProxy, kProxiesHTTPSPort));
        if (enabled(*source, kProxiesHTTPEnable)) out.push_back(entry("HTTP", *source, kProxiesHTTPProxy, kProxiesHTTPPort));
        if (enabled(*source, kProxiesSOCKSEnable)) out.push_back(entry("SOCKS", *source, kProxiesSOCKSProxy, kProxiesSOCKSPort));
    }
    // The result has at least one element: an excepted host or settings with nothing enabled give
    // a single "None" entry.
    if (out.empty()) out.push_back(plist::Value::dictionary({{kProxyType, plist::Value("None")}}));
    return plist::Value::array(std::move(out));
}

}  // namespace kestros::net
