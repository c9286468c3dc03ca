#include "ringwardd/DWXRingwardDaemon/RWDNotificationNames.h"

#include <map>
#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dwx/DWXLogging.h"

namespace {
struct NameCache {
    std::mutex mutex;
    std::map<std::string, std::optional<std::string>> names;  // by framework and symbol
};
NameCache& nameCache() {
    static NameCache c;
    static const bool registered = [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(nameCache().mutex);
            nameCache().names.clear();
        });
        return true;
    }();
    (void)registered;
    return c;
}
}  // namespace

std::optional<std::string> RWDWeakLinkedNotificationName(const char* category, const char* framework,
                                                         const char* symbol,
                                                         std::optional<std::string> (*lookUp)(std::string_view)) {
    auto& cache = nameCache();
    std::lock_guard lock(cache.mutex);
    auto [it, inserted] = cache.names.try_emplace(std::string(framework) + '\n' + symbol);
    if (inserted) {
        it->second = lookUp(symbol);
        if (!it->second)
            RWDLog(category, 3, "Could not weak link notification string '{}'. Not observing notifications for it.",
                   symbol);
    }
    return it->second;
}
