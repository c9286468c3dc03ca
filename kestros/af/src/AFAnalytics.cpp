/*
 * Records analytics events, converts them to and from property lists, and passes them to a
 * service. AFAnalytics stamps each event and stages it in a bounded list until a service is set;
 * from then on events go straight to that service. configureForClient installs a service that
 * forwards through AFAnalyticsServiceClient, which opens its connection on first use and again
 * after an invalidation. The plist readers check what arrives and reject malformed input with an
 * error that names the entry at fault.
 */
#include "kestros/af/AFAnalytics.h"

#include <memory>
#include <utility>

#include "kestros/af/AFServices.h"
#include "kestros/base/Singleton.h"
#include "kestros/qpc/Interface.h"
#include "kestros/time/Clock.h"

namespace kestros::af {

namespace {

constexpr const char* kAFAnalyticsErrorDomain = "AFAnalyticsErrorDomain";

Error malformedEvent(const std::string& what) { return Error(kAFAnalyticsErrorDomain, 1, "malformed analytics event: " + what); }

// An integer entry: absent is `fallback`, anything but an integer number is an error.
Result<int64_t> integerEntry(const plist::Value& d, std::string_view key, int64_t fallback, bool required) {
    const plist::Value* v = d.get(key);
    if (!v) {
        if (required) return malformedEvent("no \"" + std::string(key) + "\"");
        return fallback;
    }
    if (!v->isNumber() || plist::isFloatKind(v->numberKind()))
        return malformedEvent("\"" + std::string(key) + "\" is not an integer");
    // asInt64 could not represent such a value. An unsigned 5 passes, while an unsigned
    // 9223372036854775808, one above INT64_MAX, is refused.
    if (plist::isUnsignedKind(v->numberKind()) && v->asUInt64() > uint64_t(INT64_MAX))
        return malformedEvent("\"" + std::string(key) + "\" is out of range");
    return v->asInt64();
}

}  // namespace

plist::Value AFAnalyticsEventToPlist(const AFAnalyticsEvent& event) {
    plist::Dictionary d;
    d.set("type", plist::Value::integer(event.type));
    d.set("categoryType", plist::Value::integer(event.categoryType));
    d.set("machAbsoluteTime", plist::Value::integer(event.machAbsoluteTime));
    d.set("wallNanoseconds", plist::Value::integer(event.wallNanoseconds));
    // An event without context has no such key at all, and the reader takes a missing key and a
    // null value alike as no context.
    if (event.context) d.set("context", *event.context);
    return std::move(d).freeze();
}

// Only "type" and "machAbsoluteTime" are required. A missing category becomes the default one and
// a missing wall time becomes 0, but either one present with the wrong kind of value still fails
// the whole event.
Result<AFAnalyticsEvent> AFAnalyticsEventFromPlist(const plist::Value& value) {
    if (!value.isDictionary()) return malformedEvent("not a dictionary");
    AFAnalyticsEvent event;
    auto type = integerEntry(value, "type", 0, true);
    if (!type) return type.error();
    auto category = integerEntry(value, "categoryType", kAFAnalyticsCategoryTypeDefault, false);
    if (!category) return category.error();
    auto wall = integerEntry(value, "wallNanoseconds", 0, false);
    if (!wall) return wall.error();
    // Read by hand because the tick count is a full 64-bit unsigned value, and integerEntry would
    // refuse its upper half. A signed number is accepted as long as it is not negative.
    const plist::Value* time = value.get("machAbsoluteTime");
    if (!time) return malformedEvent("no \"machAbsoluteTime\"");
    if (!time->isNumber() || plist::isFloatKind(time->numberKind()) ||
        (!plist::isUnsignedKind(time->numberKind()) && time->asInt64() < 0))
        return malformedEvent("\"machAbsoluteTime\" is not an unsigned integer");
    event.type = *type;
    event.categoryType = *category;
    event.wallNanoseconds = *wall;
    event.machAbsoluteTime = time->asUInt64();
    if (const plist::Value* context = value.get("context"); context && !context->isNull()) event.context = *context;
    return event;
}

// All or nothing: one malformed element rejects the whole message, and no events from before it
// are returned.
Result<std::vector<AFAnalyticsEvent>> AFAnalyticsEventsFromPlist(const plist::Value& value) {
    if (!value.isArray()) return malformedEvent("the events are not an array");
    // The count is checked before the reserve and the loop, so an oversized array costs nothing
    // but this test.
    if (value.size() > kAFAnalyticsMaxEventsPerMessage)
        return malformedEvent(std::to_string(value.size()) + " events in one message, at most " +
                              std::to_string(kAFAnalyticsMaxEventsPerMessage));
    std::vector<AFAnalyticsEvent> events;
    events.reserve(value.size());
    for (const auto& element : value.elements()) {
        auto event = AFAnalyticsEventFromPlist(element);
        if (!event) return event.error();
        events.push_back(std::move(*event));
    }
    return events;
}

// A strict "less than", as the standard sorts require. With an unknown key neither event comes
// before the other, so a stable sort leaves the order alone.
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
        // A type without a name of its own still gets a distinct string, since its number is
        // appended.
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
    // Recurses along the chain of underlying errors, nesting one dictionary in the next, and stops
    // at the error that has none.
    if (const auto& underlying = error.underlying()) d.set("underlyingError", AFAnalyticsContextCreateWithError(*underlying));
    return std::move(d).freeze();
}

uint64_t AFMachAbsoluteTimeGetNanoseconds(uint64_t machAbsoluteTime) {
    return time::ticksToNanoseconds(machAbsoluteTime, time::timebase());
}

double AFMachAbsoluteTimeGetTimeInterval(uint64_t machAbsoluteTime) {
    // 1,500,000,000 nanoseconds become 1.5 seconds. The division is done in double, so the
    // fraction is kept.
    return double(AFMachAbsoluteTimeGetNanoseconds(machAbsoluteTime)) / 1e9;
}

// Creates the object on demand. A singleton reset destroys it and the next call builds a fresh
// one, so callers should fetch the reference anew and not hold it across a reset.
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
    // An empty provider gives an event without context. The provider runs here on the caller's
    // thread with m_ not held, so it may use this object itself.
    logEventWithType(type, now, kAFAnalyticsCategoryTypeDefault, provider ? provider() : std::nullopt);
}

// The other overloads end here. The event goes either to the service or into the staged list,
// decided under one lock so that it cannot miss both.
void AFAnalytics::logEventWithType(int64_t type, uint64_t machAbsoluteTime, int64_t categoryType,
                                   std::optional<plist::Value> context) {
    AFAnalyticsEvent event{type, categoryType, machAbsoluteTime, std::move(context), time::wallNanoseconds()};
    Service service;
    {
        std::lock_guard l(m_);
        // Copied so that the call below can run without the lock, even if setService replaces the
        // service meanwhile.
        service = service_;
        if (!service) {
            // The oldest event makes way, so a process that never gets a service holds at most
            // kMaxStagedEvents.
            if (staged_.size() >= kMaxStagedEvents) staged_.erase(staged_.begin());
            staged_.push_back(std::move(event));
            return;
        }
    }
    // Outside the lock: the service may log in turn.
    service(event);
}

// Setting an empty service brings staging back. Events already staged stay where they are until
// takeStagedEvents is called, as configureForClient does.
void AFAnalytics::setService(Service service) {
    std::lock_guard l(m_);
    service_ = std::move(service);
}

void AFAnalytics::configureForClient() {
    // One link for the process, kept as long as the shared object stages through it.
    auto client = std::make_shared<AFAnalyticsServiceClient>();
    {
        std::lock_guard l(m_);
        client_ = client;
    }
    // The service goes in before the staged events are taken. The other way round, an event logged
    // in between would be staged after the sweep and stay behind. In this order, an event logged
    // concurrently may reach the client ahead of the earlier ones.
    setService([client](const AFAnalyticsEvent& event) { client->stageEvent(event); });
    // What was logged before goes too.
    std::vector<AFAnalyticsEvent> earlier = takeStagedEvents();
    if (!earlier.empty()) client->stageEvents(earlier);
}

// Gives false when no client is configured or when the barrier gets no reply. The client is copied
// out first, so the wait does not hold m_ and block other threads that log.
bool AFAnalytics::waitUntilStaged() {
    std::shared_ptr<AFAnalyticsServiceClient> client;
    {
        std::lock_guard l(m_);
        client = client_;
    }
    return client && client->barrier();
}

std::vector<AFAnalyticsEvent> AFAnalytics::takeStagedEvents() {
    std::lock_guard l(m_);
    return std::exchange(staged_, {});
}

// Held by shared_ptr, apart from the client object, so that the invalidation handler can refer to
// it weakly and find out whether it still exists.
struct AFAnalyticsServiceClient::State : std::enable_shared_from_this<State> {
    std::mutex lock;
    qpc::ObjectConnection::Ptr connection;

    // Returns the current connection or makes a new one, under the lock, so that two threads
    // sending at once share a single connection.
    qpc::ObjectConnection::Ptr connected() {
        std::lock_guard l(lock);
        if (!connection) {
            auto c = qpc::ObjectConnection::toService(kAssistantAnalyticsServiceName);
            c->setRemoteObjectInterface(AFAnalyticsServiceGetQPCInterface());
            // The handler is stored in the connection itself, so a strong reference here would
            // form a cycle and keep the connection alive.
            std::weak_ptr<qpc::ObjectConnection> weak = c;
            // The next send connects again; what was in flight is lost, as with any one-way send.
            c->setInvalidationHandler([state = weak_from_this(), weak] {
                auto self = state.lock();
                if (!self) return;
                std::lock_guard l(self->lock);
                // Clears the slot only if it still holds the connection that was invalidated. A
                // late handler must not throw away a newer connection.
                if (self->connection == weak.lock()) self->connection.reset();
            });
            // Resumed only after the interface and the handler are in place, and stored after
            // that, so no caller gets a half-prepared connection.
            c->resume();
            connection = c;
        }
        return connection;
    }
};

AFAnalyticsServiceClient::AFAnalyticsServiceClient() : state_(std::make_shared<State>()) {}

AFAnalyticsServiceClient::~AFAnalyticsServiceClient() { invalidate(); }

void AFAnalyticsServiceClient::stageEvent(const AFAnalyticsEvent& event) { stageRawEvent(AFAnalyticsEventToPlist(event)); }

void AFAnalyticsServiceClient::stageRawEvent(const plist::Value& value) {
    state_->connected()->remoteObjectProxy<AFAnalyticsService>().call<&AFAnalyticsService::stageWireEvent>(value);
}

void AFAnalyticsServiceClient::stageEvents(const std::vector<AFAnalyticsEvent>& events) {
    // Splits the list to respect the limit that AFAnalyticsEventsFromPlist enforces. With a limit
    // of N, 2N + 1 events make three messages, the last holding one event; an empty list sends
    // nothing.
    for (size_t at = 0; at < events.size(); at += kAFAnalyticsMaxEventsPerMessage) {
        std::vector<plist::Value> batch;
        for (size_t i = at; i < events.size() && i < at + kAFAnalyticsMaxEventsPerMessage; ++i)
            batch.push_back(AFAnalyticsEventToPlist(events[i]));
        state_->connected()->remoteObjectProxy<AFAnalyticsService>().call<&AFAnalyticsService::stageWireEvents>(
            plist::Value::array(std::move(batch)));
    }
}

// The reply block captures a local by reference, which relies on the synchronous proxy not
// returning before the reply or the error. On an error the flag stays false, and that is the
// result.
bool AFAnalyticsServiceClient::barrier() {
    bool answered = false;
    state_->connected()
        ->synchronousRemoteObjectProxyWithErrorHandler<AFAnalyticsService>([](const Error&) {})
        .call<&AFAnalyticsService::barrierWithReply>([&answered] { answered = true; });
    return answered;
}

void AFAnalyticsServiceClient::invalidate() {
    qpc::ObjectConnection::Ptr c;
    {
        std::lock_guard l(state_->lock);
        // Moved out under the lock but invalidated after it is released, because the invalidation
        // handler takes the same lock. The slot is now empty, so a later send would connect again.
        c = std::move(state_->connection);
    }
    if (c) c->invalidate();
}

}  // namespace kestros::af
