#include "kestros/af/AFAnalytics.h"

#include <memory>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/time/Clock.h"

namespace kestros::af {

bool AFAnalyticsEventIsOrderedBefore(const AFAnalyticsEvent& a, const AFAnalyticsEvent& b, std::string_view key) {
    if (key == "type") return a.type < b.type;
    if (key == "machAbsoluteTime") return a.machAbsoluteTime < b.machAbsoluteTime;
    if (key == "categoryType") return a.categoryType < b.categoryType;
    return false;
}

std::string AFAnalyticsEventTypeGetName(int64_t type) {
    switch (type) {
        case 2: return "RequestRecordCommitted";
        case kAFAnalyticsEventTypeDaemonLaunching: return "DaemonLaunching";
        case kAFAnalyticsEventTypeDaemonLaunched: return "DaemonLaunched";
        case 30: return "SpeechCaptureStartRequested";
        case 33: return "SpeechCaptureCancelRequested";
        case 47: return "ConnectionMetrics";
        case 48: return "RemoteConnectionMetrics";
        case 59: return "PartialSpeechResultReceived";
        case 60: return "SpeechRecognitionReceived";
        case 61: return "StartSpeechSent";
        case 62: return "FinishSpeechSent";
        case 63: return "CancelSpeechSent";
        case 64: return "StartRequestSent";
        case 102: return "RequestFailed";
        case 103: return "RequestCancelled";
        default: return "EventType" + std::to_string(type);
    }
}

std::string AFAnalyticsCategoryTypeGetName(int64_t categoryType) {
    if (categoryType == kAFAnalyticsCategoryTypeDefault) return "Default";
    return "Category" + std::to_string(categoryType);
}

plist::Value AFAnalyticsContextCreateWithError(const Error& error) {
    plist::Dictionary d;
    d.set("domain", plist::Value(error.domain()));
    d.set("code", plist::Value::integer(error.code()));
    d.set("description", plist::Value(error.localizedDescription()));
    if (const auto& underlying = error.underlying()) d.set("underlyingError", AFAnalyticsContextCreateWithError(*underlying));
    return std::move(d).freeze();
}

uint64_t AFMachAbsoluteTimeGetNanoseconds(uint64_t machAbsoluteTime) {
    return time::ticksToNanoseconds(machAbsoluteTime, time::timebase());
}

double AFMachAbsoluteTimeGetTimeInterval(uint64_t machAbsoluteTime) {
    return double(AFMachAbsoluteTimeGetNanoseconds(machAbsoluteTime)) / 1e9;
}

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
    logEventWithType(type, time::ticks(), kAFAnalyticsCategoryTypeDefault, std::move(context));
}

void AFAnalytics::logEventWithType(int64_t type, const ContextProvider& provider) {
    // The time is taken before the provider runs: the event happened when it was logged.
    const uint64_t now = time::ticks();
    logEventWithType(type, now, kAFAnalyticsCategoryTypeDefault, provider ? provider() : std::nullopt);
}

void AFAnalytics::logEventWithType(int64_t type, uint64_t machAbsoluteTime, int64_t categoryType,
                                   std::optional<plist::Value> context) {
    AFAnalyticsEvent event{type, categoryType, machAbsoluteTime, std::move(context), time::wallNanoseconds()};
    Service service;
    {
        std::lock_guard l(m_);
        service = service_;
        if (!service) {
            if (staged_.size() >= kMaxStagedEvents) staged_.erase(staged_.begin());
            staged_.push_back(std::move(event));
            return;
        }
    }
    // Outside the lock: the service may log in turn.
    service(event);
}

void AFAnalytics::setService(Service service) {
    std::lock_guard l(m_);
    service_ = std::move(service);
}

std::vector<AFAnalyticsEvent> AFAnalytics::takeStagedEvents() {
    std::lock_guard l(m_);
    return std::exchange(staged_, {});
}

}  // namespace kestros::af
