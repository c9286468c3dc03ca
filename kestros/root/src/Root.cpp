#include "kestros/root/Root.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kestros::root {

namespace {
// Never destroyed: queue threads still write logs under the root while the process exits.
std::mutex& rootMutex() {
    static auto* m = new std::mutex;
    return *m;
}
fs::path& rootPath() {
    static auto* p = new fs::path;
    return *p;
}

fs::path& fallbackPath() {
    static auto* p = new fs::path;
    return *p;
}

fs::path defaultRoot() {
    const char* env = std::getenv("KESTROS_ROOT");
    fs::path p = (env && *env)               ? fs::path(env)
                 : !fallbackPath().empty() ? fallbackPath()
                                           : fs::path("var/device");
    return fs::absolute(p).lexically_normal();
}
}  // namespace

fs::path deviceRoot() {
    std::lock_guard l(rootMutex());
    if (rootPath().empty()) rootPath() = defaultRoot();
    return rootPath();
}

void setRoot(fs::path r) {
    std::lock_guard l(rootMutex());
    rootPath() = r.empty() ? defaultRoot() : fs::absolute(r).lexically_normal();
}

void setFallbackRoot(fs::path r) {
    std::lock_guard l(rootMutex());
    fallbackPath() = r.empty() ? fs::path() : fs::absolute(r).lexically_normal();
    rootPath().clear();  // taken again at the next use
}

fs::path path(std::string_view devicePath) {
    fs::path rel = fs::path(devicePath).relative_path().lexically_normal();
    fs::path out = deviceRoot();
    // A path that climbs out of the root keeps only the root.
    if (!rel.empty() && *rel.begin() == "..") return out;
    if (rel.empty() || rel == ".") return out;  // "/" or "/var/.." name the root itself
    out /= rel;
    // Keep a trailing separator of the input ("/var/mobile/Library/Whirlex/").
    if (!devicePath.empty() && devicePath.back() == '/' && !out.empty() && out.filename() != "")
        out /= "";
    return out;
}

std::string rootId() { return rootId(deviceRoot()); }

std::string rootId(const fs::path& root) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : root.native()) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

bool isInside(const fs::path& p) {
    auto rel = fs::absolute(p).lexically_normal().lexically_relative(deviceRoot());
    return !rel.empty() && *rel.begin() != "..";
}

std::optional<uid_t> rootOwner() {
    struct stat st;
    if (::stat(deviceRoot().c_str(), &st) != 0) return std::nullopt;
    return st.st_uid;
}

}  // namespace kestros::root
