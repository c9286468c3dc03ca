#include "kestros/telephony/TelvaneDataContexts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"

namespace kestros::telephony {

using namespace kestros::qpc;
using plist::Value;

namespace {

constexpr const char* kTelvaneService = "com.quillon.telvane.qpc";
constexpr const char* kContextIdKey = "kPacketContextIdentifer";  // the daemon spells it so
constexpr const char* kServiceTypeKey = "kPacketServiceType";

constexpr FNKStatus kNotConnected{kFNKErrorDomainPosix, 57};
constexpr FNKStatus kTimedOut{kFNKErrorDomainPosix, 60};
constexpr FNKStatus kNoSuchService{kFNKErrorDomainPosix, 19};
constexpr FNKStatus kNotPossible{kFNKErrorDomainPosix, 22};
constexpr FNKStatus kNoAnswer{kFNKErrorDomainTelephony, 1};

// Status words: context, state (2 = up), attached, indicator, roaming, service mask, ...
constexpr size_t kWordContext = 0;
constexpr size_t kWordState = 1;
constexpr size_t kWordServiceMask = 5;
constexpr int64_t kStateUp = 2;

// The daemon's registration states that this side tells apart.
constexpr int64_t kRegisteredHome = 4;
constexpr int64_t kRegisteredRoaming = 5;

struct EventName {
    int64_t event;
    const char* name;
};
constexpr std::array<EventName, 8> kEvents = {{
    {kFNKEventNumberDataStatus, kFNKRegistrationDataStatusChangedNotification},
    {kFNKEventNumberDataActivateFailed, kFNKRegistrationDataActivateFailedNotification},
    {kFNKEventNumberRadioModuleOffError, kFNKPowerRadioModuleOffErrorNotification},
    {kFNKEventNumberRegistrationStatus, kFNKRegistrationStatusChangedNotification},
    {kFNKEventNumberRadioTransmit, kFNKIndicatorRadioTransmitNotification},
    {kFNKEventNumberDataPlanActivateFailed, kFNKRegistrationCellularDataPlanActivateFailedNotification},
    {kFNKEventNumberDataServiceAvailability, kFNKDataServiceAvailabilityNotification},
    {kFNKEventNumberCustomerServiceProfileUpdate, kFNKRegistrationCustomerServiceProfileUpdateNotification},
}};

Value servicesValue(uint64_t mask) {
    auto names = FNKServiceTypesFromMask(mask);
    return Value::array(std::vector<Value>(names.begin(), names.end()));
}

// A notification's details in the connection's form: status words become the status
// dictionary, a service mask becomes the list of service types, numeric transmit flags become
// booleans. Anything else is passed as it came; a detail that is no dictionary becomes empty.
Value translateDetails(const Value& details) {
    if (details.isArray()) {
        Value status = FNKDataStatusFromWords(details);
        return status.isNull() ? Value::dictionary({}) : status;
    }
    if (!details.isDictionary()) return Value::dictionary({});
    std::vector<plist::Entry> entries;
    for (const auto& [key, value] : details.entries()) {
        if (key == kFNKRegistrationDataConnectionServices && value.isNumber()) {
            entries.emplace_back(key, servicesValue(value.asUInt64()));
        } else if ((key == kFNKRadioTransmitUTBFStatus || key == kFNKRadioTransmitDCHStatus) && value.isNumber()) {
            entries.emplace_back(key, Value(value.asInt64() != 0));
        } else {
            entries.emplace_back(key, value);
        }
    }
    return Value::dictionary(std::move(entries));
}

qpc_object_t request(const char* name) {
    auto r = qpc_dictionary_create();
    qpc_dictionary_set_string(r, "kRequest", name);
    return r;
}

class TelvaneDataContexts : public FNKDataContextProvider, public std::enable_shared_from_this<TelvaneDataContexts> {
public:
    explicit TelvaneDataContexts(time::Duration timeout) : timeout_(timeout) {}
    ~TelvaneDataContexts() override {
        if (connection_) qpc_connection_cancel(connection_);
    }

    FNKStatus open(const std::string& identifier) override {
        {
            std::lock_guard l(mutex_);
            if (clientName_.empty()) clientName_ = identifier;
        }
        // Open means answered: a daemon that cannot be reached is no connection.
        FNKStatus status;
        ask(request("kPing"), &status);
        return status;
    }

    FNKStatus getDataServiceAvailability(Value* out) override {
        FNKStatus status;
        auto reply = ask(request("kGetDataServiceAvailability"), &status);
        if (!status.ok()) return status;
        Value availability = field(reply, "kDataServiceAvailability");
        // A daemon without data models answers nothing: nothing is offered.
        *out = availability.isDictionary() ? translateDetails(availability)
                                           : Value::dictionary({{kFNKRegistrationDataConnectionServices,
                                                                 Value::array(std::vector<Value>{})}});
        return {};
    }

    FNKStatus getPacketContextCount(int32_t* count) override {
        auto r = request("kPacketGetProperty");
        qpc_dictionary_set_bool(r, "kPacketContextCount", true);
        FNKStatus status;
        auto reply = ask(r, &status);
        if (!status.ok()) return status;
        Value v = field(reply, "kPacketContextCount");
        if (!v.isNumber()) return kNoAnswer;
        *count = static_cast<int32_t>(std::clamp<int64_t>(v.asInt64(), 0, INT32_MAX));
        return {};
    }

    FNKStatus isDataAttached(bool* attached) override {
        auto r = request("kRegistrationGetProperty");
        qpc_dictionary_set_bool(r, "kRegistrationIsDataAttached", true);
        FNKStatus status;
        auto reply = ask(r, &status);
        if (!status.ok()) return status;
        Value v = field(reply, "kRegistrationIsDataAttached");
        if (!v.isBool()) return kNoAnswer;
        *attached = v.boolValue();
        return {};
    }

    FNKStatus copyPacketContextInterfaceName(int32_t index, std::optional<std::string>* name) override {
        auto r = request("kPacketContextName");
        qpc_dictionary_set_int64(r, kContextIdKey, index);
        return askName(r, name);
    }

    FNKStatus copyDataStatus(int32_t context, Value* out) override {
        auto r = request("kGetDataStatus");
        qpc_dictionary_set_int64(r, kContextIdKey, context);
        FNKStatus status;
        auto reply = ask(r, &status);
        if (!status.ok()) return status;
        *out = FNKDataStatusFromWords(field(reply, "kGetDataStatusInfo"));
        return {};
    }

    FNKStatus copyPacketContextInterfaceNameByServiceType(const std::string& serviceType,
                                                          std::optional<std::string>* name) override {
        auto mask = FNKServiceTypeMask(serviceType);
        if (!mask) return kNoSuchService;
        auto r = request("kPacketContextName");
        qpc_dictionary_set_int64(r, kServiceTypeKey, static_cast<int64_t>(*mask));
        return askName(r, name);
    }

    FNKStatus setPacketProtocolActiveByServiceType(const std::string& serviceType, int protocol, bool active) override {
        auto mask = FNKServiceTypeMask(serviceType);
        if (!mask) return kNoSuchService;
        auto r = request("kPacketSetProtocolActiveByService");
        qpc_dictionary_set_int64(r, kServiceTypeKey, static_cast<int64_t>(*mask));
        qpc_dictionary_set_int64(r, "kPacketStatus", active ? 1 : 0);
        qpc_dictionary_set_int64(r, "kPacketDataFamily", protocol);
        // Asked with a reply so that a refusal (an entitlement the daemon wants) comes back.
        FNKStatus status;
        ask(r, &status);
        return status;
    }

    FNKStatus isInHomeCountry(bool* home) override {
        auto r = request("kRegistrationGetProperty");
        qpc_dictionary_set_bool(r, "kRegistrationIsInHomeCountry", true);
        FNKStatus status;
        auto reply = ask(r, &status);
        if (!status.ok()) return status;
        Value v = field(reply, "kRegistrationIsInHomeCountry");
        if (v.isBool()) *home = v.boolValue();
        return {};
    }

    FNKStatus getRegistrationStatus(std::string* out) override {
        auto r = request("kRegistrationGetProperty");
        qpc_dictionary_set_bool(r, "kRegistrationStatus", true);
        FNKStatus status;
        auto reply = ask(r, &status);
        if (!status.ok()) return status;
        Value v = field(reply, "kRegistrationStatus");
        if (!v.isNumber()) return kNoAnswer;
        const int64_t n = v.asInt64();
        *out = n == kRegisteredHome      ? kFNKRegistrationStatusRegisteredHome
               : n == kRegisteredRoaming ? kFNKRegistrationStatusRegisteredRoaming
                                         : kFNKRegistrationStatusNotRegistered;
        return {};
    }

private:
    static Value field(const qpc_object_t& reply, const char* key) {
        qpc_object_t v = qpc_dictionary_get_value(reply, key);
        if (!v) return {};
        auto converted = toPlist(v);
        return converted.ok() ? converted.value() : Value();
    }

    FNKStatus askName(const qpc_object_t& r, std::optional<std::string>* name) {
        FNKStatus status;
        auto reply = ask(r, &status);
        if (!status.ok()) return status;
        const char* text = qpc_dictionary_get_string(reply, "kPacketContextName");
        // The daemon answers no name for a context or service it cannot name.
        if (!text) return kNotPossible;
        *name = std::string(text);
        return {};
    }

    // The connection, made (and told who this client is and which events it wants) when there is
    // none; null when the service cannot be reached.
    qpc_connection_t connection() {
        std::lock_guard l(mutex_);
        if (connection_) return connection_;
        if (!queue_) queue_ = dispatch::Queue::createSerial("com.quillon.telephony.data-contexts");
        qpc_connection_t c = qpc_connection_create_mach_service(kTelvaneService, queue_, 0);
        if (!c) return nullptr;
        std::weak_ptr<TelvaneDataContexts> weak = weak_from_this();
        std::weak_ptr<Object> weakConnection = c;
        qpc_connection_set_event_handler(c, [weak, weakConnection](qpc_object_t event) {
            auto self = weak.lock();
            if (!self) return;
            if (qpc_get_type(event) == QPC_TYPE_ERROR) {
                self->drop(weakConnection.lock());
                return;
            }
            self->handleEvent(event);
        });
        qpc_connection_resume(c);
        const std::string name = clientName_.empty() ? "com.quillon.telephony.data-contexts" : clientName_;
        auto whois = request("kWhois");
        qpc_dictionary_set_string(whois, "kName", name.c_str());
        qpc_dictionary_set_string(whois, "kProgName", name.c_str());
        qpc_connection_send_message(c, whois);
        for (const auto& e : kEvents) {
            auto r = request("kRegisterNotification");
            qpc_dictionary_set_int64(r, "kEvent", e.event);
            qpc_connection_send_message(c, r);
        }
        connection_ = c;
        return c;
    }

    // Forgets a connection that failed, so that the next call makes a new one (re-registering).
    void drop(const qpc_connection_t& c) {
        qpc_connection_t old;
        {
            std::lock_guard l(mutex_);
            if (!c || connection_ != c) return;
            old = std::move(connection_);
            connection_ = nullptr;
        }
        qpc_connection_cancel(old);
    }

    void handleEvent(const qpc_object_t& event) {
        if (qpc_get_type(event) != QPC_TYPE_DICTIONARY) return;
        auto message = toPlist(event);
        if (!message.ok()) return;
        if (auto notification = FNKNotificationFromEvent(message.value())) {
            deliverDataContextNotification(notification->first, notification->second);
        }
    }

    // One request and its reply, waited for up to the time-out. The reply's "kPosixError" is the
    // daemon's refusal.
    qpc_object_t ask(const qpc_object_t& message, FNKStatus* status) {
        *status = {};
        qpc_connection_t c = connection();
        if (!c) {
            *status = kNotConnected;
            return nullptr;
        }
        struct Answer {
            dispatch::Semaphore done{0};
            std::mutex mutex;
            qpc_object_t reply;
        };
        auto answer = std::make_shared<Answer>();
        qpc_connection_send_message_with_reply(c, message, queue_, [answer](qpc_object_t reply) {
            {
                std::lock_guard l(answer->mutex);
                answer->reply = reply;
            }
            answer->done.signal();
        });
        if (!answer->done.wait(timeout_)) {
            *status = kTimedOut;
            return nullptr;
        }
        qpc_object_t reply;
        {
            std::lock_guard l(answer->mutex);
            reply = answer->reply;
        }
        if (qpc_get_type(reply) != QPC_TYPE_DICTIONARY) {
            drop(c);
            *status = kNotConnected;
            return nullptr;
        }
        if (qpc_object_t refusal = qpc_dictionary_get_value(reply, "kPosixError");
            qpc_get_type(refusal) == QPC_TYPE_INT64) {
            *status = {kFNKErrorDomainPosix, static_cast<int32_t>(qpc_int64_get_value(refusal))};
            return nullptr;
        }
        if (qpc_dictionary_get_string(reply, "error")) {
            *status = kNoAnswer;
            return nullptr;
        }
        return reply;
    }

    const time::Duration timeout_;
    std::mutex mutex_;
    dispatch::QueuePtr queue_;
    qpc_connection_t connection_;
    std::string clientName_;
};

}  // namespace

Value FNKDataStatusFromWords(const Value& words) {
    if (!words.isArray() || words.size() <= kWordServiceMask) return {};
    for (const Value& w : words.elements()) {
        if (!w.isNumber()) return {};
    }
    return Value::dictionary({
        {kFNKRegistrationDataContextID, Value(words[kWordContext].asInt64())},
        {kFNKRegistrationDataActive, Value(words[kWordState].asInt64() == kStateUp)},
        {kFNKRegistrationDataConnectionServices, servicesValue(words[kWordServiceMask].asUInt64())},
    });
}

std::optional<std::pair<std::string, Value>> FNKNotificationFromEvent(const Value& message) {
    if (!message.isDictionary()) return std::nullopt;
    auto event = message.getInt("kNotificationEvent");
    if (!event) event = message.getInt("kEvent");
    if (!event) return std::nullopt;
    for (const auto& e : kEvents) {
        if (e.event != *event) continue;
        const Value* details = message.get("kNotificationDict");
        return std::make_pair(std::string(e.name), translateDetails(details ? *details : Value()));
    }
    return std::nullopt;
}

std::shared_ptr<FNKDataContextProvider> makeTelvaneDataContextProvider(time::Duration timeout) {
    return std::make_shared<TelvaneDataContexts>(timeout);
}

}  // namespace kestros::telephony
