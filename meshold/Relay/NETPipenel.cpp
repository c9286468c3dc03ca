#include "meshold/Relay/NETPipenel.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/net/TcpConnection.h"
#include "meshold/Core/meshold_settings.h"
#include "meshold/Relay/NETPipenelInternal.h"
#include "meshold/Util/trelvo_log.h"
#include "meshold/Util/trelvo_utilities.h"

using kestros::dispatch::Queue;
using kestros::net::TcpConnection;
using kestros::qpc::qpc_object_t;
using namespace pipenel_internal;

namespace pipenel_internal {

uint64_t millisecondsSince(uint64_t machineTime) {
    if (!machineTime) return 0;
    return trelvo_mach_time_difference_in_nanoseconds(machineTime, trelvo_mach_time_now()) / 1'000'000;
}

std::string describeError(const std::optional<NETPipenelError>& error) {
    if (!error) return "<NULL>";
    return "Error Domain=" + error->domain + " Code=" + std::to_string(error->code);
}

}  // namespace pipenel_internal

namespace {

// A number or a numeric text; anything else counts as 0.
int64_t integerValue(const qpc_object_t& value) {
    using namespace kestros::qpc;
    if (!value) return 0;
    switch (qpc_get_type(value)) {
    case QPC_TYPE_INT64: return qpc_int64_get_value(value);
    case QPC_TYPE_UINT64: return static_cast<int64_t>(qpc_uint64_get_value(value));
    case QPC_TYPE_DOUBLE: return static_cast<int64_t>(qpc_double_get_value(value));
    case QPC_TYPE_STRING: {
        const char* s = qpc_string_get_string_ptr(value);
        char* end = nullptr;
        long long v = std::strtoll(s, &end, 10);
        return (end && end != s && *end == '\0') ? v : 0;
    }
    default: return 0;
    }
}

size_t endpointCount(const qpc_object_t& endpoints) {
    using namespace kestros::qpc;
    if (!endpoints || qpc_get_type(endpoints) != QPC_TYPE_ARRAY) return 0;
    return qpc_array_get_count(endpoints);
}

}  // namespace

int64_t pipenel_internal::pipenel_integer_value(const qpc_object_t& value) { return integerValue(value); }

// --- metrics ---

kestros::plist::Value NETPipenelMetrics::fields() const {
    using kestros::plist::Value;
    auto list = [](const auto& values) {
        std::vector<Value> out;
        for (auto v : values) out.emplace_back(v);
        return Value::array(std::move(out));
    };
    std::vector<kestros::plist::Entry> f = {
        {"attempts", Value(attempts)},
        {"mptcpSuccesses", Value(mptcpSuccesses)},
        {"tcpSuccesses", Value(tcpSuccesses)},
        {"cellularFallbacks", Value(cellularFallbacks)},
        {"connectionFailures", Value(connectionFailures)},
        {"readyTimes", list(readyTimesMs)},
        {"resumptionSuccesses", Value(resumptionSuccesses)},
        {"resumptionFailures", Value(resumptionFailures)},
        {"resumptionFailureErrors", list(resumptionFailureErrors)},
        {"resumptionSuccessTimes", list(resumptionSuccessTimesMs)},
        {"resumptionFailureTimes", list(resumptionFailureTimesMs)},
        {"suspensions", Value(suspensions)},
        {"upgradesNotNeeded", Value(upgradesNotNeeded)},
        {"upgradesToPrimary", Value(upgradesToPrimary)},
        {"clientsAdded", Value(clientsAdded)},
        {"bytesSent", Value(bytesSent)},
        {"bytesReceived", Value(bytesReceived)},
        {"connectionDuration", Value(durationSeconds)},
    };
    return Value::dictionary(std::move(f));
}

void pipenel_set_metrics_reporter(NETPipenelMetricsReporter reporter) { registry().reporter = std::move(reporter); }

void NETPipenel::reportMetrics() {
    if (statsReported_) return;
    statsReported_ = true;
    metrics_.durationSeconds = trelvo_mach_time_difference_in_nanoseconds(creationTime_, trelvo_mach_time_now()) /
                               1'000'000'000ull;
    const auto fields = metrics_.fields();
    const auto& reporter = registry().reporter;
    if (!reporter || !reporter(kPipenelMetricID, "MTXPipenelReport", fields))
        trelvo_log(TRELVO_LOG_DEBUG, "%s %lld metrics not handed over", __func__, static_cast<long long>(identifier_));
}

// --- creation ---

struct NETPipenel::Private {};

NETPipenel::NETPipenel(Private, const qpc_object_t& endpoints, int64_t uniqueID) {
    auto& r = registry();
    isTest_ = endpointCount(endpoints) > 0 || uniqueID != 0;
    if (uniqueID != 0) {
        identifier_ = uniqueID;
    } else {
        if (++r.lastIdentifier == 0) r.lastIdentifier = 1;
        identifier_ = r.lastIdentifier;
    }
    if (endpointCount(endpoints) > 0) endpoints_ = endpoints;
    maxRecordSize_ = pipenel_clamp_record_size(meshold_settings_get_int64("pipenel_maximum_record_size"));
    creationTime_ = trelvo_mach_time_now();
}

NETPipenel::~NETPipenel() {
    if (connection_) connection_->cancel();
    if (connections_)
        for (auto& c : *connections_) c->cancel();
    for (auto* t : {&endpointTimer_, &connectionMonitorTimer_, &suspendTimer_, &writeTimer_})
        if (*t) (*t)->cancel();
}

std::shared_ptr<NETPipenel> NETPipenel::create() { return createWithEndpoints(nullptr, 0); }

std::shared_ptr<NETPipenel> NETPipenel::createWithEndpoints(const qpc_object_t& endpoints, int64_t uniqueID) {
    auto created = std::make_shared<NETPipenel>(Private{}, endpoints, uniqueID);
    registry().all.push_back(created);
    return created;
}

void NETPipenel::adoptUpgradeConnection(const std::shared_ptr<TcpConnection>& connection, const qpc_object_t& endpoints,
                                        uint32_t serial) {
    connection_ = connection;
    endpoints_ = endpoints;
    serialNumber_ = serial;
}

// --- small operations ---

const char* NETPipenel::stringForState(uint8_t state) {
    static const char* const names[] = {
        "kPipenelState_Allocated", "kPipenelState_Pandrel", "kPipenelState_Connecting",
        "kPipenelState_Waiting",   "kPipenelState_Up",      "kPipenelState_Suspended",
        "kPipenelState_Resuming",  "kPipenelState_Down",    "kPipenelState_Cancelled",
    };
    return state < 9 ? names[state] : "?";
}

void NETPipenel::setState(uint8_t state) {
    if (state != state_) {
        for (auto& tap : taps()) tap->handlePipenelNewState(*this, state);
    }
    state_ = state;
}

bool NETPipenel::isViable() const { return state_ == kPipenelState_Up || state_ == kPipenelState_Resuming; }

bool NETPipenel::hasBetterRoute() const {
    auto primary = currentPrimary();
    return !isTest_ && primary.get() != this && primary && primary->state_ == kPipenelState_Up;
}

std::string NETPipenel::description() const {
    char buffer[160];
    snprintf(buffer, sizeof buffer, "NETPipenel %lld state: %s%s%s", static_cast<long long>(identifier_),
             stringForState(state_), closing_ ? ", closing" : "", isTest_ ? ", *** TEST ***" : "");
    return buffer;
}

void NETPipenel::notifyClientsWithError(const std::optional<NETPipenelError>& error) {
    if (error) {
        const auto e = text(describeError(error));
        trelvo_log(TRELVO_LOG_ERR, "%s Pipenel error %@", __func__, &e);
    }
    for (auto& client : clients()) {
        std::weak_ptr<NETPipenelClient> weak = client;
        Queue::main()->async([weak] {
            if (auto c = weak.lock()) c->handlePipenelStatusChanged();
        });
    }
}

// --- bringing the connection up ---

void NETPipenel::pipenelUp() {
    if (state_ == kPipenelState_Down || state_ == kPipenelState_Cancelled) return;
    if (endpointCount(endpoints_) == 0) {
        if (state_ == kPipenelState_Allocated) setState(kPipenelState_Pandrel);
        const auto& hooks = registry().pandrelHooks;
        if (hooks.addClient)
            hooks.addClient(shared_from_this());
        else
            // No fetcher in this process: as if it had no list to give.
            didReceivePandrel(nullptr);
        return;
    }
    if (connection_) {
        if (state_ == kPipenelState_Suspended) {
            setState(kPipenelState_Resuming);
            resumeTime_ = trelvo_mach_time_now();
            connection_->resumeSubflows();
            const auto d = text(description());
            trelvo_log(TRELVO_LOG_DEBUG, "%s %@ Resuming", __func__, &d);
            startConnectionMonitor();
        }
        return;
    }
    if (state_ == kPipenelState_Allocated) {
        setState(kPipenelState_Connecting);
        startPipenelConnectionToEndpoint(0);
    }
}

void NETPipenel::didReceivePandrel(NETPandrel* fetcher) {
    const auto& hooks = registry().pandrelHooks;
    const qpc_object_t reply = (fetcher && hooks.pandrelReply) ? hooks.pandrelReply(fetcher) : nullptr;
    if (!reply || kestros::qpc::qpc_get_type(reply) != kestros::qpc::QPC_TYPE_DICTIONARY) {
        if (endpointCount(endpoints_) > 0) return;
        setState(kPipenelState_Waiting);
        notifyClientsWithError(NETPipenelError{kPipenelErrorDomain, kPipenelErrorNoPandrel});
        return;
    }
    const auto serial =
        static_cast<uint32_t>(integerValue(kestros::qpc::qpc_dictionary_get_value(reply, "serial")) & 0xffffffff);
    // A list whose serial happens to equal the initial 0 is still the first list this
    // connection sees: without endpoints there is nothing to keep.
    if (serial == serialNumber_ && endpointCount(endpoints_) > 0) return;
    if (!connection_) {
        cleanupEndpointAttempts();
        endpoints_ = kestros::qpc::qpc_dictionary_get_value(reply, "endpoints");
        serialNumber_ = serial;
        startPipenelConnectionToEndpoint(0);
    } else {
        const auto d = text(description());
        trelvo_log(TRELVO_LOG_DEBUG, "%s %@ closing - serial number is no longer current", __func__, &d);
        close();
    }
}

void NETPipenel::startPipenelConnectionToEndpoint(int64_t index) {
    using namespace kestros::qpc;
    setState(kPipenelState_Connecting);
    if (endpointTimer_) {
        endpointTimer_->cancel();
        endpointTimer_.reset();
    }
    const size_t count = endpointCount(endpoints_);
    if (index < 0 || static_cast<size_t>(index) >= count) {
        if (connections_ && !connections_->empty()) return;
        setState(kPipenelState_Down);
        notifyClientsWithError(std::nullopt);
        return;
    }
    const qpc_object_t endpoint = qpc_array_get_value(endpoints_, static_cast<size_t>(index));
    const bool isDictionary = endpoint && qpc_get_type(endpoint) == QPC_TYPE_DICTIONARY;
    const char* ipv4 = isDictionary ? qpc_dictionary_get_string(endpoint, "ipv4") : nullptr;
    const char* ipv6 = isDictionary ? qpc_dictionary_get_string(endpoint, "ipv6") : nullptr;
    if (!ipv4 && !ipv6) {
        startPipenelConnectionToEndpoint(index + 1);
        return;
    }
    const qpc_object_t portValue = qpc_dictionary_get_value(endpoint, "port");
    const int64_t port = portValue ? integerValue(portValue) : 443;
    std::shared_ptr<TcpConnection> connection;
    if (port > 0 && port <= 65535) {
        connection = TcpConnection::create(ipv4 ? ipv4 : ipv6, static_cast<uint16_t>(port), Queue::main());
        if (connection && ipv4 && ipv6) connection->addAddress(ipv6);
    }
    if (!connection) {
        startPipenelConnectionToEndpoint(index + 1);
        return;
    }
    connection->setNoDelay(true);
    if (meshold_settings_get_bool_with_default("pipenel_mptcp", true)) connection->setMultipath(true);
    if (meshold_settings_get_bool_with_default("pipenel_low_latency", true)) connection->setLowLatency(true);
    connection->setWaitIndefinitely(true);

    auto self = shared_from_this();
    auto timer = oneShotTimer(self, 10, 1, [index](const std::shared_ptr<NETPipenel>& me,
                                                    const std::shared_ptr<kestros::dispatch::TimerSource>& t) {
        if (me->endpointTimer_ != t) return;
        trelvo_log(TRELVO_LOG_DEBUG, "%s Timer fired, trying next endpoint", "NETPipenel::startPipenelConnectionToEndpoint");
        me->startPipenelConnectionToEndpoint(index + 1);
    });
    endpointTimer_ = timer;
    const uint64_t timerSerial = ++endpointTimerSerial_;
    timer->resume();

    connection->setTls(true);
    installTlsHooks(connection);
    std::weak_ptr<NETPipenel> weak = self;
    std::weak_ptr<TcpConnection> weakConnection = connection;
    connection->setEventHandler([weak, weakConnection, timerSerial, index](TcpConnection&, int event, const void* data) {
        auto me = weak.lock();
        auto c = weakConnection.lock();
        if (!me || !c) return;
        me->startAttemptEventHandler(c, index, timerSerial, event, data);
    });

    if (!connections_) {
        connections_ = std::make_unique<std::vector<std::shared_ptr<TcpConnection>>>();
        connections_->reserve(count);
    }
    connections_->push_back(connection);

    const auto e = text(qpc_copy_description(endpoint));
    trelvo_log(TRELVO_LOG_DEBUG, "%s Starting pipenel connection to: %@", __func__, &e);
    connection->start();
    ++metrics_.attempts;
    if (startTime_ == 0) startTime_ = trelvo_mach_time_now();
}

void NETPipenel::startAttemptEventHandler(const std::shared_ptr<TcpConnection>& connection, int64_t index,
                                          uint64_t timerSerial, int event, const void* eventData) {
    // Every attempt has a timer: only the newest attempt's events move on to the next endpoint.
    const bool current = endpointTimer_ && timerSerial == endpointTimerSerial_;
    if ((event == kestros::net::kTcpConnectionEventDisconnected || event == kestros::net::kTcpConnectionEventWaiting) &&
        !connection_ && current) {
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s, trying next endpoint", "NETPipenel::startPipenelConnectionToEndpoint",
                   kestros::net::tcpConnectionEventName(event));
        startPipenelConnectionToEndpoint(index + 1);
    }
    handleConnection(connection, event, eventData);
}

void NETPipenel::cleanupEndpointAttempts() {
    if (endpointTimer_) {
        endpointTimer_->cancel();
        endpointTimer_.reset();
    }
    if (connections_) {
        auto attempts = std::move(*connections_);
        connections_.reset();
        for (auto& c : attempts) c->cancel();
    }
}

// --- connection events ---

void NETPipenel::handleConnection(const std::shared_ptr<TcpConnection>& connection, int event, const void*) {
    using namespace kestros::net;
    if (state_ == kPipenelState_Cancelled) return;
    switch (event) {
    case kTcpConnectionEventConnected:
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s TCP_CONNECTION_EVENT_CONNECTED%s", __func__,
                   connection->description().c_str(), connection->isMultipath() ? " with mptcp" : "");
        handleConnectComplete(connection);
        return;

    case kTcpConnectionEventDisconnected: {
        if (state_ == kPipenelState_Connecting) ++metrics_.connectionFailures;
        if (connection != connection_) {
            if (connections_) {
                auto& v = *connections_;
                v.erase(std::remove(v.begin(), v.end(), connection), v.end());
            }
            connection->cancel();
            if (connection_ || (connections_ && !connections_->empty())) return;
        }
        const int error = connection->error();
        const auto d = text(description());
        if (state_ == kPipenelState_Resuming) {
            trelvo_log(TRELVO_LOG_DEBUG, "%s %@ resume failed: [%d] %s", __func__, &d, error,
                       tcpConnectionErrorText(error).c_str());
            if (!isTest_ && meshold_settings_get_bool_with_default("pipenel_cache_resume_fail", false))
                startFastFail();
            ++metrics_.resumptionFailures;
            if (error) metrics_.resumptionFailureErrors.push_back(error);
            metrics_.resumptionFailureTimesMs.push_back(millisecondsSince(resumeTime_));
            resumeTime_ = 0;
        } else {
            trelvo_log(TRELVO_LOG_DEBUG, "%s %@ %s TCP_CONNECTION_EVENT_DISCONNECTED: [%d] %s", __func__, &d,
                       connection->description().c_str(), error, tcpConnectionErrorText(error).c_str());
            // An upgrade that fails is abandoned: the primary it was to replace works and stays.
            if (!isTest_ && state_ != kPipenelState_Down && !upgradeFrom()) startFastFail();
        }
        cancel();
        return;
    }

    case kTcpConnectionEventBetterRoute:
    case kTcpConnectionEventViabilityChanged: {
        if (connection != connection_) return;
        const bool viable = connection->isViable();
        const bool better = connection->hasBetterRoute();
        trelvo_log(TRELVO_LOG_DEBUG, "%s %s %s viable, %s better route", __func__, tcpConnectionEventName(event),
                   viable ? "is" : "is not", better ? "has" : "no");
        const uint8_t oldState = state_;
        const auto oldPrimary = currentPrimary();
        if (state_ == kPipenelState_Resuming) {
            if (viable) {
                ++metrics_.resumptionSuccesses;
                metrics_.resumptionSuccessTimesMs.push_back(millisecondsSince(resumeTime_));
                resumeTime_ = 0;
                handleResumeComplete();
            }
        } else if (state_ != kPipenelState_Suspended) {
            if (viable) {
                setState(kPipenelState_Up);
            } else {
                setState(kPipenelState_Down);
                if (currentPrimary().get() != this) {
                    cancel();
                    return;
                }
            }
            if (better) startUpgrade();
        }
        if (state_ != oldState || currentPrimary() != oldPrimary) notifyClientsWithError(std::nullopt);
        return;
    }

    case kTcpConnectionEventWaiting: {
        if (state_ == kPipenelState_Connecting) ++metrics_.connectionFailures;
        if (state_ == kPipenelState_Waiting) return;
        if (connections_)
            for (auto& c : *connections_)
                if (!c->isWaiting()) return;
        setState(kPipenelState_Waiting);
        notifyClientsWithError(std::nullopt);
        return;
    }

    default:
        if (connection == connection_) trelvo_log(TRELVO_LOG_DEBUG, "%s Unknown event: %d", __func__, event);
        return;
    }
}

void NETPipenel::handleConnectComplete(const std::shared_ptr<TcpConnection>& connection) {
    connection_ = connection;
    if (connections_) {
        auto& v = *connections_;
        v.erase(std::remove(v.begin(), v.end(), connection), v.end());
    }
    cleanupEndpointAttempts();
    if (connection->isMultipath()) {
        if (meshold_settings_get_bool_with_default("pipenel_fastjoin", true)) connection->multipathFastJoin();
        ++metrics_.mptcpSuccesses;
    } else {
        ++metrics_.tcpSuccesses;
    }
    if (connection->didFallBack()) ++metrics_.cellularFallbacks;
    metrics_.readyTimesMs.push_back(millisecondsSince(startTime_));
    setState(kPipenelState_Up);

    if (!isTest_) {
        auto primary = currentPrimary();
        if (primary.get() != this && (!primary || primary->state_ != kPipenelState_Up)) setPrimary(shared_from_this());
    }
    for (auto& client : clients()) client->readFromClient(maxRecordSize_);
    startConnectionMonitor();
    readCCPHeader();
    notifyClientsWithError(std::nullopt);
    if (channelCount_ == 0) handleLastClientRemoved();
}

void NETPipenel::handleResumeComplete() {
    const auto d = text(description());
    trelvo_log(TRELVO_LOG_DEBUG, "%s %@ Resumed.", __func__, &d);
    setState(kPipenelState_Up);
    const uint32_t size = maxRecordSize_;
    for (auto& client : clients()) {
        std::weak_ptr<NETPipenelClient> weak = client;
        Queue::main()->async([weak, size] {
            if (auto c = weak.lock()) c->readFromClient(size);
        });
    }
}

// --- suspension, close, cancel ---

void NETPipenel::suspendOrCancel() {
    if (suspendTimer_) {
        suspendTimer_->cancel();
        suspendTimer_.reset();
    }
    switch (state_) {
    case kPipenelState_Up:
    case kPipenelState_Resuming:
    case kPipenelState_Down:
        if (connection_ && connection_->isMultipath() &&
            meshold_settings_get_bool_with_default("pipenel_zero_subflow", true)) {
            trelvo_log(TRELVO_LOG_DEBUG, "%s Suspended", __func__);
            setState(kPipenelState_Suspended);
            connection_->suspendSubflows();
            cancelConnectionMonitor();
            cancelUpgrade();
            ++metrics_.suspensions;
            return;
        }
        [[fallthrough]];
    case kPipenelState_Allocated:
    case kPipenelState_Connecting:
        trelvo_log(TRELVO_LOG_DEBUG, "%s Cancelled", __func__);
        cancel();
        return;
    default:
        return;
    }
}

void NETPipenel::close() {
    if (closing_) return;
    closing_ = true;
    if (currentPrimary().get() == this) {
        setPrimary(nullptr);
        getPrimary();
    }
    if (state_ == kPipenelState_Up && channelCount_ > 0) return;
    std::weak_ptr<NETPipenel> weak = shared_from_this();
    Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->cancel();
    });
}

void NETPipenel::cancel() {
    if (state_ == kPipenelState_Cancelled) return;
    // The registry's references may be the last ones; the object lives until this returns.
    auto self = shared_from_this();
    setState(kPipenelState_Cancelled);
    const auto d = text(description());
    trelvo_log(TRELVO_LOG_DEBUG, "%s %@ cancelled", __func__, &d);

    reportMetrics();

    cleanupEndpointAttempts();
    cancelConnectionMonitor();
    cancelUpgrade();
    if (auto from = upgradeFrom(); from && from->upgrade_.get() == this) from->upgrade_.reset();

    if (connection_) {
        connection_->cancel();
        connection_.reset();
    }
    if (suspendTimer_) {
        suspendTimer_->cancel();
        suspendTimer_.reset();
    }

    auto& r = registry();
    if (r.secondary.get() == this) r.secondary.reset();
    if (r.primary.get() == this) setPrimary(nullptr);

    if (const auto& hooks = r.pandrelHooks; hooks.removeClient) hooks.removeClient(self);

    auto table = std::move(channels_);
    channels_.reset();
    channelCount_ = 0;
    if (table) {
        for (auto& slot : *table) {
            auto client = slot.client;
            if (!client) continue;
            if (!isTest_ && !client->isCommitted()) {
                auto primary = getPrimary();
                if (primary && primary != self && primary->addClient(client)) continue;
            }
            client->cancel();
        }
    }

    if (writeTimer_) {
        writeTimer_->cancel();
        writeTimer_.reset();
    }
    writeTimerRunning_ = false;
    writingTo_.reset();

    auto& all = r.all;
    all.erase(std::remove(all.begin(), all.end(), self), all.end());
}

namespace {
NETPipenel::CertificateCheck& certificateCheckForTests() {
    static NETPipenel::CertificateCheck check;
    return check;
}
}  // namespace

void NETPipenel::setCertificateCheckForTests(CertificateCheck check) { certificateCheckForTests() = std::move(check); }

void NETPipenel::installTlsHooks(const std::shared_ptr<TcpConnection>& connection) {
    std::weak_ptr<NETPipenel> weak = shared_from_this();
    if (auto check = certificateCheckForTests()) {
        connection->setTlsHandshakeMessageHook(
            [check](TcpConnection&, const std::shared_ptr<kestros::net::TlsHandshake>& handshake, int type,
                    const std::optional<std::string>&, std::function<void()> resume) {
                if (type == kestros::net::kTlsHandshakeMessageCertificate)
                    check(handshake, std::move(resume));
                else
                    resume();
            },
            std::nullopt);
        return;
    }
    connection->setTlsPrepareHook(
        [weak](TcpConnection&, const std::shared_ptr<kestros::net::TlsHandshake>& handshake, std::function<void()> resume) {
            if (auto self = weak.lock())
                self->tlsPrepare(handshake, std::move(resume));
            else
                resume();
        });
    connection->setTlsHandshakeMessageHook(
        [weak](TcpConnection&, const std::shared_ptr<kestros::net::TlsHandshake>& handshake, int type,
               const std::optional<std::string>& host, std::function<void()> resume) {
            if (auto self = weak.lock())
                self->tlsHandshake(handshake, type, host, std::move(resume));
            else
                // No verdict: the library refuses the server.
                resume();
        },
        std::nullopt);
}
