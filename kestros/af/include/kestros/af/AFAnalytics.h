#pragma once

// The assistant-services layer's analytics: typed events the daemon and its clients log. Inside
// the daemon the shared object keeps the events itself (configureForDaemon); the daemon's
// analytics service hands them on from there.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::af {

inline constexpr int64_t kAFAnalyticsEventTypeDaemonLaunching = 5;
inline constexpr int64_t kAFAnalyticsEventTypeDaemonLaunched = 6;

struct AFAnalyticsEvent {
    int64_t type = 0;
    std::optional<plist::Value> context;
    int64_t wallNanoseconds = 0;
};

class AFAnalytics {
public:
    // Bounded, so that a daemon whose events nobody takes does not grow without end.
    static constexpr size_t kMaxStagedEvents = 512;

    static AFAnalytics& sharedAnalytics();

    void configureForDaemon();
    bool isConfiguredForDaemon() const;
    void logEventWithType(int64_t type, std::optional<plist::Value> context = std::nullopt);
    // The events logged and not yet taken, oldest first.
    std::vector<AFAnalyticsEvent> takeStagedEvents();

private:
    mutable std::mutex m_;
    bool daemon_ = false;
    std::vector<AFAnalyticsEvent> staged_;
};

}  // namespace kestros::af
