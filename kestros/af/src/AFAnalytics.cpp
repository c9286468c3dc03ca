#include "kestros/af/AFAnalytics.h"

#include <memory>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/time/Clock.h"

namespace kestros::af {

AFAnalytics& AFAnalytics::sharedAnalytics() {
    static std::once_flag once;
    static std::unique_ptr<AFAnalytics> shared;
    static std::mutex lock;
    std::call_once(once, [] {
        registerSingletonReset([] {
            std::lock_guard l(lock);
            shared.reset();
        });
    });
    std::lock_guard l(lock);
    if (!shared) shared = std::make_unique<AFAnalytics>();
    return *shared;
}

void AFAnalytics::configureForDaemon() {
    std::lock_guard l(m_);
    daemon_ = true;
}

bool AFAnalytics::isConfiguredForDaemon() const {
    std::lock_guard l(m_);
    return daemon_;
}

void AFAnalytics::logEventWithType(int64_t type, std::optional<plist::Value> context) {
    std::lock_guard l(m_);
    if (staged_.size() >= kMaxStagedEvents) staged_.erase(staged_.begin());
    staged_.push_back({type, std::move(context), time::wallNanoseconds()});
}

std::vector<AFAnalyticsEvent> AFAnalytics::takeStagedEvents() {
    std::lock_guard l(m_);
    return std::exchange(staged_, {});
}

}  // namespace kestros::af
