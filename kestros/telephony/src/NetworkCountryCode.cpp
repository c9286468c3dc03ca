#include "kestros/telephony/NetworkCountryCode.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <utility>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Semaphore.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/qpc/Api.h"
#include "kestros/qpc/Convert.h"

namespace kestros::telephony {

using namespace qpc;
using plist::Value;

namespace {

constexpr const char* kTelvaneService = "com.quillon.telvane.qpc";
constexpr const char* kClientName = "com.quillon.telephony.country-code";

struct Codes {
    std::optional<std::string> current;
    std::optional<std::string> lastKnown;
    bool operator==(const Codes&) const = default;
};

qpc_object_t request(const char* name) {
    auto r = qpc_dictionary_create();
    qpc_dictionary_set_string(r, "kRequest", name);
    return r;
}

Value field(const qpc_object_t& reply, const char* key) {
    qpc_object_t v = qpc_dictionary_get_value(reply, key);
    if (!v) return {};
    auto converted = toPlist(v);
    return converted.ok() ? converted.value() : Value();
}

class CountryCodeClient : public std::enable_shared_from_this<CountryCodeClient> {
public:
    ~CountryCodeClient() { close(); }

    // The codes as the daemon has them now; none when it does not answer. A change from what was
    // seen before is posted once.
    std::optional<Codes> refresh() {
        auto codes = read();
        if (!codes) return std::nullopt;
        bool changed = false;
        {
            std::lock_guard l(mutex_);
            changed = seen_ && *seen_ != *codes;
            seen_ = codes;
        }
        if (changed) {
            log::message(log::kInfo, "telephony: network country code now {} (last known {})",
                         codes->current.value_or("none"), codes->lastKnown.value_or("none"));
            notify::NotificationCenter::defaultCenter().post(kFNKNetworkCountryCodeChangedNotification);
        }
        return codes;
    }

    void setTimeout(time::Duration timeout) {
        std::lock_guard l(mutex_);
        timeout_ = timeout;
    }

    void close() {
        qpc_connection_t old;
        {
            std::lock_guard l(mutex_);
            old = std::move(connection_);
            connection_ = nullptr;
            seen_.reset();
        }
        if (old) qpc_connection_cancel(old);
    }

private:
    std::optional<Codes> read() {
        auto r = request("kRegistrationGetProperty");
        qpc_dictionary_set_bool(r, "kRegistrationMCC", true);
        qpc_dictionary_set_bool(r, "kRegistrationLastMCC", true);
        bool answered = false;
        auto reply = ask(r, &answered);
        if (!answered) return std::nullopt;
        Codes codes;
        // An MCC the daemon does not know is left out of its reply.
        if (auto mcc = FNKMobileCountryCodeFromWire(field(reply, "kRegistrationMCC"))) {
            codes.current = isoFor(*mcc, &answered);
            if (!answered) return std::nullopt;
        }
        if (auto mcc = FNKMobileCountryCodeFromWire(field(reply, "kRegistrationLastMCC"))) {
            codes.lastKnown = isoFor(*mcc, &answered);
            if (!answered) return std::nullopt;
        }
        return codes;
    }

    std::optional<std::string> isoFor(const std::string& mcc, bool* answered) {
        auto r = request("kRegistrationGetProperty");
        qpc_dictionary_set_string(r, "kRegistrationISOForMCC", mcc.c_str());
        auto reply = ask(r, answered);
        if (!*answered) return std::nullopt;
        return FNKIsoCountryCodeFromWire(field(reply, "kRegistrationISOForMCC"));
    }

    // The connection, made (and registered for the new-serving-network event) when there is none.
    qpc_connection_t connection() {
        std::lock_guard l(mutex_);
        if (connection_) return connection_;
        if (!queue_) queue_ = dispatch::Queue::createSerial("com.quillon.telephony.country-code");
        // A refresh asks and waits for replies that arrive on queue_, so it runs elsewhere.
        if (!refreshQueue_) refreshQueue_ = dispatch::Queue::createSerial("com.quillon.telephony.country-code.refresh");
        qpc_connection_t c = qpc_connection_create_mach_service(kTelvaneService, queue_, 0);
        if (!c) return nullptr;
        std::weak_ptr<CountryCodeClient> weak = weak_from_this();
        std::weak_ptr<Object> weakConnection = c;
        dispatch::QueuePtr refreshQueue = refreshQueue_;
        qpc_connection_set_event_handler(c, [weak, weakConnection, refreshQueue](qpc_object_t event) {
            auto self = weak.lock();
            if (!self) return;
            if (qpc_get_type(event) == QPC_TYPE_ERROR) {
                self->drop(weakConnection.lock());
                return;
            }
            if (qpc_get_type(event) != QPC_TYPE_DICTIONARY) return;
            int64_t number = qpc_dictionary_get_int64(event, "kNotificationEvent");
            if (number == 0) number = qpc_dictionary_get_int64(event, "kEvent");
            if (number != kFNKEventNumberNewServingNetwork) return;
            refreshQueue->async([weak] {
                if (auto s = weak.lock()) s->refresh();
            });
        });
        qpc_connection_resume(c);
        auto whois = request("kWhois");
        qpc_dictionary_set_string(whois, "kName", kClientName);
        qpc_dictionary_set_string(whois, "kProgName", kClientName);
        qpc_connection_send_message(c, whois);
        auto reg = request("kRegisterNotification");
        qpc_dictionary_set_int64(reg, "kEvent", kFNKEventNumberNewServingNetwork);
        qpc_connection_send_message(c, reg);
        connection_ = c;
        return c;
    }

    // Forgets a connection that failed, so that the next query makes a new one.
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

    // One request and its reply, waited for up to the time-out. A refusal ("kPosixError") or an
    // error is no answer.
    qpc_object_t ask(const qpc_object_t& message, bool* answered) {
        *answered = false;
        qpc_connection_t c = connection();
        if (!c) return nullptr;
        struct Answer {
            dispatch::Semaphore done{0};
            std::mutex mutex;
            qpc_object_t reply;
        };
        auto answer = std::make_shared<Answer>();
        time::Duration timeout;
        dispatch::QueuePtr queue;
        {
            std::lock_guard l(mutex_);
            timeout = timeout_;
            queue = queue_;
        }
        qpc_connection_send_message_with_reply(c, message, queue, [answer](qpc_object_t reply) {
            {
                std::lock_guard l(answer->mutex);
                answer->reply = reply;
            }
            answer->done.signal();
        });
        if (!answer->done.wait(timeout)) return nullptr;
        qpc_object_t reply;
        {
            std::lock_guard l(answer->mutex);
            reply = answer->reply;
        }
        if (qpc_get_type(reply) != QPC_TYPE_DICTIONARY) {
            drop(c);
            return nullptr;
        }
        if (qpc_object_t refusal = qpc_dictionary_get_value(reply, "kPosixError");
            qpc_get_type(refusal) == QPC_TYPE_INT64) {
            log::message(log::kErr, "telephony: the daemon refused the country-code query ({})",
                         qpc_int64_get_value(refusal));
            return nullptr;
        }
        if (qpc_dictionary_get_string(reply, "error")) return nullptr;
        *answered = true;
        return reply;
    }

    std::mutex mutex_;
    time::Duration timeout_ = std::chrono::seconds(3);
    dispatch::QueuePtr queue_;
    dispatch::QueuePtr refreshQueue_;
    qpc_connection_t connection_;
    std::optional<Codes> seen_;
};

std::shared_ptr<CountryCodeClient>& client() {
    static auto* made = [] {
        auto* c = new std::shared_ptr<CountryCodeClient>(std::make_shared<CountryCodeClient>());
        registerSingletonReset([c] { (*c)->close(); });
        return c;
    }();
    return *made;
}

}  // namespace

std::optional<std::string> FNKCopyNetworkCountryCode() {
    auto codes = client()->refresh();
    return codes ? codes->current : std::nullopt;
}

std::optional<std::string> FNKCopyLastKnownNetworkCountryCode() {
    auto codes = client()->refresh();
    return codes ? codes->lastKnown : std::nullopt;
}

void FNKSetNetworkCountryCodeTimeout(time::Duration timeout) { client()->setTimeout(timeout); }

void FNKNetworkCountryCodeResetForTests() { client()->close(); }

std::optional<std::string> FNKMobileCountryCodeFromWire(const Value& value) {
    if (!value.isString()) return std::nullopt;
    const std::string& text = value.stringValue();
    if (text.size() != 3) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    return text;
}

std::optional<std::string> FNKIsoCountryCodeFromWire(const Value& value) {
    if (!value.isString()) return std::nullopt;
    std::string text = value.stringValue();
    if (text.size() != 2) return std::nullopt;
    for (char& c : text) {
        const bool lower = c >= 'a' && c <= 'z';
        if (!lower && !(c >= 'A' && c <= 'Z')) return std::nullopt;
        if (lower) c = char(c - 'a' + 'A');
    }
    return text;
}

}  // namespace kestros::telephony
