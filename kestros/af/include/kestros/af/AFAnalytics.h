#pragma once

// The assistant-services layer's analytics: typed events the daemon and its clients log. Inside
// the daemon the shared object keeps the events itself (configureForDaemon); the daemon's
// analytics service hands them on from there.

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::af {

inline constexpr int64_t kAFAnalyticsEventTypeDaemonLaunching = 5;
inline constexpr int64_t kAFAnalyticsEventTypeDaemonLaunched = 6;

// The category of events logged without one.
inline constexpr int64_t kAFAnalyticsCategoryTypeDefault = 0;

struct AFAnalyticsEvent {
    int64_t type = 0;
    int64_t categoryType = kAFAnalyticsCategoryTypeDefault;
    // Ticks of the platform timebase (kestros::time::ticks) when the event happened.
    uint64_t machAbsoluteTime = 0;
    std::optional<plist::Value> context{};
    int64_t wallNanoseconds = 0;
    // Who staged it: empty for the daemon's own events, else the staging process as its
    // connection names it. Never read from the wire, so a client cannot speak for another.
    std::string origin{};
};

// The wire form of an event: {"type", "categoryType", "machAbsoluteTime", "wallNanoseconds"
// (integers), "context" (any property list, absent for none)}.
plist::Value AFAnalyticsEventToPlist(const AFAnalyticsEvent& event);
// An event as another process sent it; an error names what is wrong. Unknown keys are ignored.
Result<AFAnalyticsEvent> AFAnalyticsEventFromPlist(const plist::Value& value);
// At most this many events travel in one message.
inline constexpr size_t kAFAnalyticsMaxEventsPerMessage = 64;
// An array of wire forms; one bad element fails the whole message.
Result<std::vector<AFAnalyticsEvent>> AFAnalyticsEventsFromPlist(const plist::Value& value);

// The attributes of an event by the names that readers sort and select by; the second is the
// event's time, so that ordering by it gives the order in which things happened.
inline constexpr std::array<std::string_view, 4> AFAnalyticsEventKey = {"type", "machAbsoluteTime", "categoryType",
                                                                       "context"};
// Whether a comes before b by the attribute named `key` (one of AFAnalyticsEventKey's numeric
// ones); any other key orders nothing.
bool AFAnalyticsEventIsOrderedBefore(const AFAnalyticsEvent& a, const AFAnalyticsEvent& b, std::string_view key);

// Printable names. Every type and category has a distinct one, known or not, because readers key
// records by name.
std::string AFAnalyticsEventTypeGetName(int64_t type);
std::string AFAnalyticsCategoryTypeGetName(int64_t categoryType);

// The context of an event about an error: "domain", "code", "description" (the error's own, or
// the one made from domain and code) and, when it has one, "underlyingError" in the same form.
plist::Value AFAnalyticsContextCreateWithError(const Error& error);

uint64_t AFMachAbsoluteTimeGetNanoseconds(uint64_t machAbsoluteTime);
double AFMachAbsoluteTimeGetTimeInterval(uint64_t machAbsoluteTime);

class AFAnalyticsServiceClient;

class AFAnalytics {
public:
    // Bounded, so that a daemon whose events nobody takes does not grow without end.
    static constexpr size_t kMaxStagedEvents = 512;

    static AFAnalytics& sharedAnalytics();

    void configureForDaemon();
    bool isConfiguredForDaemon() const;
    // Now, in the default category.
    void logEventWithType(int64_t type, std::optional<plist::Value> context = std::nullopt);
    void logEventWithType(int64_t type, uint64_t machAbsoluteTime, int64_t categoryType,
                          std::optional<plist::Value> context);
    // The context made by `provider` on the caller's thread as the event is logged; nullopt (or
    // no provider) logs the event without one.
    using ContextProvider = std::function<std::optional<plist::Value>()>;
    void logEventWithType(int64_t type, const ContextProvider& provider);
    // The events logged and not yet taken, oldest first.
    std::vector<AFAnalyticsEvent> takeStagedEvents();
    // Where logged events go from now on instead of being kept here; none keeps them again.
    using Service = std::function<void(const AFAnalyticsEvent&)>;
    void setService(Service service);
    // Outside the daemon: every event logged from now on is staged with the daemon over its
    // analytics service (needs the analytics entitlement).
    void configureForClient();
    // Outside the daemon: true once everything logged so far has reached it (false when not
    // configured for a client or the link broke).
    bool waitUntilStaged();

private:
    mutable std::mutex m_;
    bool daemon_ = false;
    std::vector<AFAnalyticsEvent> staged_;
    Service service_;
    std::shared_ptr<AFAnalyticsServiceClient> client_;
};

// A process's link to the daemon's analytics service. Sends are one-way and never block; the
// connection is made on first use and again after it was invalidated.
class AFAnalyticsServiceClient {
public:
    AFAnalyticsServiceClient();
    ~AFAnalyticsServiceClient();
    AFAnalyticsServiceClient(const AFAnalyticsServiceClient&) = delete;
    AFAnalyticsServiceClient& operator=(const AFAnalyticsServiceClient&) = delete;

    void stageEvent(const AFAnalyticsEvent& event);
    // Split into messages of at most kAFAnalyticsMaxEventsPerMessage.
    void stageEvents(const std::vector<AFAnalyticsEvent>& events);
    // Sends a raw wire value as stageEvent:'s argument (tests of the daemon's checks).
    void stageRawEvent(const plist::Value& value);
    // Answers once everything sent so far has reached the daemon (true) or the link broke (false).
    bool barrier();
    void invalidate();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kestros::af
