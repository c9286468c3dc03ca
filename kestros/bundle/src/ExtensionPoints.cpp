#include "kestros/bundle/ExtensionPoints.h"

#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::bundle {

namespace {
struct Overrides {
    std::mutex mutex;
    std::map<std::string, std::optional<plist::Value>> map;
};
Overrides& overrides() {
    static auto* o = [] {
        auto* o = new Overrides;
        registerSingletonReset([o] {
            std::lock_guard lock(o->mutex);
            o->map.clear();
        });
        return o;
    }();
    return *o;
}
}  // namespace

std::optional<plist::Value> extensionPointDescription(const std::string& identifier) {
    {
        auto& o = overrides();
        std::lock_guard lock(o.mutex);
        if (auto it = o.map.find(identifier); it != o.map.end()) return it->second;
    }
    auto v = plist::readFile(root::path("/System/Library/Kestros/ExtensionPoints.plist"));
    if (v && v->isDictionary())
        if (const plist::Value* d = v->get(identifier)) return *d;
    // The points the device's own system software serves are known without the file: a root
    // made without one still takes the extensions its installer gives special handling.
    // Their descriptions add nothing to an extension's own keys.
    static const char* const kBuiltIn[] = {"com.quillon.vantlekit", "com.quillon.fileprovider-nonui"};
    for (const char* point : kBuiltIn)
        if (identifier == point) return plist::Value::dictionary({});
    return std::nullopt;
}

void setExtensionPointDescriptionForTests(const std::string& identifier, std::optional<plist::Value> description) {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    o.map[identifier] = std::move(description);
}

}  // namespace kestros::bundle
