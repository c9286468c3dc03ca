#include "Telvane/Source/MTXMetrics/MTXMetrics.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "Telvane/Source/SystemObserver/SystemObserver.h"
#include "Telvane/Source/Utilities/FNKTimerService.h"
#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/time/Clock.h"

namespace mtx::metrics {

using kestros::plist::Value;

namespace {

std::string containerName(uint32_t metricId) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "mtx.0x%x", metricId);
    return buf;
}

struct MetricsState {
    std::mutex mutex;  // guards wanted and sendSequence
    std::vector<uint32_t> wanted;
    uint32_t sendSequence = 0;
    // Written at start-up, read afterwards; the atomic shared pointer keeps a reader from seeing
    // a half-replaced handle when tests re-initialise.
    std::atomic<std::shared_ptr<MetricsClient>> connection;
    std::atomic<uint64_t> generation{0};
};

MetricsState& state() {
    static MetricsState s;
    return s;
}

}  // namespace

MetricsClient::MetricsClient(uint32_t componentId)
    : componentId_(componentId), connection_(kestros::metrics::MetricsConnection::create(std::to_string(componentId))) {}

bool MetricsClient::isWanted(uint32_t metricId) const {
    std::lock_guard lock(mutex_);
    return std::find(wanted_.begin(), wanted_.end(), metricId) != wanted_.end();
}

uint64_t MetricsClient::currentTimestamp() const {
    return static_cast<uint64_t>(std::max<int64_t>(0, getWallClockMilliseconds()));
}

bool MetricsClient::submit(uint32_t metricId, MetricRecord record, uint64_t timestamp) {
    std::vector<kestros::plist::Entry> entries;
    entries.reserve(record.values.size() + 1);
    entries.emplace_back("timestamp", Value::integer(timestamp));
    for (size_t i = 0; i < record.values.size(); ++i) {
        entries.emplace_back("v" + std::to_string(i), std::move(record.values[i]));
    }
    return connection_->submit(
        metricId, kestros::metrics::MetricContainer::withDictionary(containerName(metricId),
                                                                     Value::dictionary(std::move(entries))));
}

// The debug operations have no service behind them on this device: they only succeed.
bool MetricsClient::forceUpload() { return true; }
bool MetricsClient::logConfigurations() { return true; }
bool MetricsClient::loadPresetConfiguration() { return true; }
bool MetricsClient::clearConfiguration() {
    std::lock_guard lock(mutex_);
    wanted_.clear();
    return true;
}

void MetricsClient::setConfigChangeCallback(ConfigChangeCallback cb) {
    std::lock_guard lock(mutex_);
    configChange_ = std::move(cb);
}

void MetricsClient::setQueryCallback(uint32_t metricId, QueryCallback cb) {
    {
        std::lock_guard lock(mutex_);
        if (!cb) {
            queries_.erase(metricId);
            return;
        }
        queries_[metricId] = std::move(cb);
        if (!connection_ || !registeredWithService_.insert(metricId).second) return;
    }
    // Once per identifier: the service's registration stays while the client lives, and a query
    // finds whichever callback is set then (none after a removal).
    std::weak_ptr<MetricsClient> weak = weak_from_this();
    const bool registered = connection_->registerQueriableMetricCallback(
        [weak](uint32_t id) {
            if (auto self = weak.lock()) self->query(id);
        },
        metricId);
    if (registered) return;
    // Refused: a later callback for the identifier tries again.
    std::lock_guard lock(mutex_);
    registeredWithService_.erase(metricId);
}

bool MetricsClient::hasQueryCallback(uint32_t metricId) const {
    std::lock_guard lock(mutex_);
    return queries_.count(metricId) != 0;
}

void MetricsClient::deliverConfigChange(const std::vector<uint32_t>& wanted, const std::vector<uint32_t>& unwanted) {
    ConfigChangeCallback cb;
    {
        std::lock_guard lock(mutex_);
        wanted_ = wanted;
        cb = configChange_;
    }
    if (cb) cb(wanted, unwanted);
}

void MetricsClient::setLoggingCallback(LoggingCallback cb) {
    {
        std::lock_guard lock(mutex_);
        logging_ = std::move(cb);
        if (!logging_ || !connection_ || loggingRegisteredWithService_) return;
        loggingRegisteredWithService_ = true;
    }
    std::weak_ptr<MetricsClient> weak = weak_from_this();
    connection_->registerLoggingQueryCallback([weak](const kestros::plist::Value& request) {
        if (auto self = weak.lock()) self->requestLogging(request);
    });
}

void MetricsClient::requestLogging(const kestros::plist::Value& request) {
    LoggingCallback cb;
    {
        std::lock_guard lock(mutex_);
        cb = logging_;
    }
    if (cb) cb(request);
}

void MetricsClient::query(uint32_t metricId) {
    QueryCallback cb;
    {
        std::lock_guard lock(mutex_);
        auto it = queries_.find(metricId);
        if (it == queries_.end()) return;
        cb = it->second;
    }
    // Outside the lock: the callback submits through this client.
    cb(metricId);
}

void initMTXMetrics(uint32_t componentId) {
    auto& s = state();
    static std::once_flag resetRegistered;
    std::call_once(resetRegistered, [] { kestros::registerSingletonReset(resetMTXMetricsForTests); });
    auto client = std::make_shared<MetricsClient>(componentId);
    s.connection.store(client);
    const uint64_t generation = ++s.generation;
    client->setConfigChangeCallback([](const std::vector<uint32_t>& wanted, const std::vector<uint32_t>&) {
        {
            std::lock_guard lock(state().mutex);
            state().wanted = wanted;
        }
        mtxConfigChange.fire();
    });
    // "MTX Startup Metrics": the daemon-start record 15 s after init. A re-initialisation (or a
    // test reset) in between cancels the earlier one.
    FNKTimerService::instance()->scheduleAfter(
        "MTX Startup Metrics", fku::TimeType::kMonotonic, std::chrono::microseconds(15'000'000), [generation] {
            if (state().generation.load() != generation) return;
            // Asking creates the system observer, which counts this start and publishes its
            // properties.
            submitTelvaneStartMetric(SystemObserver::instance()->getStartsThisBoot() > 1);
        });
}

MetricsClientPtr getMetricsServerConnection() { return state().connection.load(); }

bool metricIsWanted(uint32_t metricId) {
    auto c = getMetricsServerConnection();
    return c && c->isWanted(metricId);
}

bool isMetricConfigured(uint32_t metricId) {
    std::lock_guard lock(state().mutex);
    const auto& w = state().wanted;
    return std::find(w.begin(), w.end(), metricId) != w.end();
}

void submitMetric(MetricRecord record, uint32_t metricId) {
    auto c = getMetricsServerConnection();
    if (!c) return;
    const uint64_t timestamp = record.timestamp ? *record.timestamp : c->currentTimestamp();
    record.timestamp = timestamp;
    c->submit(metricId, std::move(record), timestamp);
}

namespace {
// Builds the record only when there is somewhere to send it.
template <class Build>
void submitBuilt(uint32_t metricId, Build build) {
    if (!getMetricsServerConnection()) return;
    MetricRecord r;
    build(r);
    submitMetric(std::move(r), metricId);
}
}  // namespace

void submitTelvaneStartMetric(bool startedMoreThanOnce) {
    submitBuilt(kMetricTelvaneStart, [&](MetricRecord& r) { r.add(startedMoreThanOnce); });
}

void submitSmsSendStartMetric(int32_t a, int32_t b) {
    if (!getMetricsServerConnection()) return;
    uint32_t seq;
    {
        std::lock_guard lock(state().mutex);
        seq = ++state().sendSequence;
    }
    submitBuilt(kMetricSmsSendStart, [&](MetricRecord& r) { r.add(seq).add(a).add(b); });
}

void submitSmsSendEndMetric(int32_t a, int32_t b) {
    if (!getMetricsServerConnection()) return;
    uint32_t seq;
    {
        std::lock_guard lock(state().mutex);
        seq = state().sendSequence;
    }
    submitBuilt(kMetricSmsSendEnd, [&](MetricRecord& r) { r.add(seq).add(a).add(b); });
}

void submitMmsSendStartMetric(const std::string& text, int32_t messageSize, int32_t b) {
    submitBuilt(kMetricMmsSendStart, [&](MetricRecord& r) { r.add(text).add(messageSize).add(b); });
}

void submitMmsSendEndMetric(int32_t a, int32_t b, const std::string& text) {
    submitBuilt(kMetricMmsSendEnd, [&](MetricRecord& r) { r.add(a).add(b).add(text); });
}

void submitMmsNotificationReceivedMetric(const std::string& text, int32_t messageSize) {
    submitBuilt(kMetricMmsNotificationReceived, [&](MetricRecord& r) { r.add(text).add(messageSize); });
}

void submitMmsRetrieveStateMetric(int32_t a, int32_t b, int32_t c) {
    submitBuilt(kMetricMmsRetrieveState, [&](MetricRecord& r) { r.add(a).add(b).add(c); });
}

void submitMmsFinishRetrieveMetric(int32_t a, int32_t b, const std::string& text, int32_t c) {
    submitBuilt(kMetricMmsFinishRetrieve, [&](MetricRecord& r) {
        r.add(a).add(b).add(text);
        if (c != 0) r.add(c);
    });
}

void submitAirplaneModeMetric(bool on) {
    submitBuilt(kMetricAirplaneMode, [&](MetricRecord& r) { r.add(on); });
}

void submitPdpContextDeactivateMetric(int32_t a, const std::string& t1, const std::string& t2,
                                      const std::string& t3, const std::string& t4, const std::string& t5,
                                      int32_t b, int32_t c) {
    submitBuilt(kMetricPdpContextDeactivate, [&](MetricRecord& r) {
        r.add(a).add(t1).add(t2).add(t3).add(t4).add(t5).add(b).add(c);
    });
}

void submitPdpContextActivationStartMetric(int32_t a, const std::string& t1, const std::string& t2, int32_t b,
                                           int32_t c) {
    submitBuilt(kMetricPdpContextActivationStart,
                [&](MetricRecord& r) { r.add(a).add(t1).add(t2).add(b).add(c); });
}

void submitPdpContextActivationEndMetric(int32_t a, bool success, int32_t b, const std::string& ipAddress,
                                         const std::string& t1, const std::string& t2, int32_t c, int32_t d,
                                         int32_t e, const std::string& o1, const std::string& o2,
                                         const std::string& o3, int32_t f) {
    submitBuilt(kMetricPdpContextActivationEnd, [&](MetricRecord& r) {
        r.add(a).add(int32_t{success ? 1 : 0}).add(b).add(maskIpAddress(ipAddress)).add(t1).add(t2);
        r.add(c).add(d).add(e);
        for (const auto* o : {&o1, &o2, &o3}) {
            if (!o->empty()) r.add(*o);
        }
        r.add(f);
    });
}

void submitMobikeResultMetric(uint32_t a, const std::string& t1, uint32_t b, uint32_t c, bool flag1,
                              const std::string& optional, uint64_t v, bool flag2, uint32_t d) {
    submitBuilt(kMetricMobikeResult, [&](MetricRecord& r) {
        r.add(a).add(t1).add(b).add(c).add(flag1);
        if (!optional.empty()) r.add(optional);
        r.add(v).add(flag2).add(d);
    });
}

void submitRatSelectionChangeMetric(int32_t rat) {
    submitBuilt(kMetricRatSelectionChange, [&](MetricRecord& r) { r.add(rat); });
}

void submitApSleepStateMetric(int32_t state) {
    submitBuilt(kMetricApSleepState, [&](MetricRecord& r) { r.add(state); });
}

bool metricsForceUpload() {
    auto c = getMetricsServerConnection();
    return c && c->forceUpload();
}
bool metricsLogConfigurations() {
    auto c = getMetricsServerConnection();
    return c && c->logConfigurations();
}
bool metricsLoadPresetConfiguration() {
    auto c = getMetricsServerConnection();
    return c && c->loadPresetConfiguration();
}
bool metricsClearConfiguration() {
    auto c = getMetricsServerConnection();
    return c && c->clearConfiguration();
}

int64_t getWallClockMilliseconds() {
    const int64_t ns = kestros::time::wallNanoseconds();
    // Floor division so that times before the epoch split into seconds and microseconds the way
    // a time value does.
    int64_t sec = ns / 1'000'000'000;
    int64_t rem = ns % 1'000'000'000;
    if (rem < 0) {
        --sec;
        rem += 1'000'000'000;
    }
    const int64_t usec = rem / 1000;
    return sec * 1000 + usec / 1000;
}

const char* getSwitchStateName(int state) {
    switch (state) {
        case 0: return "mtx::metrics::kSwitchDisabled";
        case 1: return "mtx::metrics::kSwitchEnabled";
        case 2: return "mtx::metrics::kSwitchInvalid";
        default: return "switch state unknown?";
    }
}

std::string maskIpAddress(const std::string& address) {
    if (address.find(':') != std::string::npos) return {};
    const auto first = address.find('.');
    if (first == std::string::npos) return address;
    const auto second = address.find('.', first + 1);
    if (second == std::string::npos) return address;
    return address.substr(0, second + 1) + "0.0";
}

void resetMTXMetricsForTests() {
    auto& s = state();
    s.connection.store(nullptr);
    ++s.generation;
    std::lock_guard lock(s.mutex);
    s.wanted.clear();
    s.sendSequence = 0;
}

}  // namespace mtx::metrics
