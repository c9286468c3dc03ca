#include "Telvane/Source/MTXMetrics/MetricCounters.h"

#include <algorithm>
#include <limits>

#include "QRM/Modules/Data/DataServiceInterface.h"
#include "Telvane/Source/Capabilities/ProductCapabilities.h"
#include "Telvane/Source/Logging/FNKLogServer.h"
#include "Telvane/Source/MTXMetrics/MTXMetrics.h"
#include "kestros/base/Singleton.h"
#include "kestros/net/Interfaces.h"
#include "kestros/prefs/Preferences.h"

namespace mtx::metrics {

using kestros::plist::Value;

namespace {

const fku::StaticLogger& countersLog() {
    static const fku::StaticLogger logger("MetricCounters", "mtx", FNKLogServer::instance());
    return logger;
}

const fku::StaticLogger& histogramLog() {
    static const fku::StaticLogger logger("mtx:InterfaceHistogramCounter", "mtx", FNKLogServer::instance());
    return logger;
}

std::mutex& prefsMutex() {
    static std::mutex m;
    return m;
}

struct StoredPair {
    uint64_t value;
    int64_t start;
};

// The stored pair of a key; nothing when the entry is missing or malformed (not a dictionary,
// a field missing or not a number, a negative count).
std::optional<StoredPair> loadPair(const std::string& key) {
    std::lock_guard lock(prefsMutex());
    auto v = kestros::prefs::copyValue(key, kCountsDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    if (!v || !v->isDictionary()) return std::nullopt;
    auto value = v->getInt("value");
    auto start = v->getInt("starttimestamp");
    if (!value || !start || *value < 0) return std::nullopt;
    return StoredPair{static_cast<uint64_t>(*value), *start};
}

void storePair(const std::string& key, uint64_t value, int64_t start) {
    const auto clamped = static_cast<int64_t>(std::min<uint64_t>(value, std::numeric_limits<int64_t>::max()));
    std::lock_guard lock(prefsMutex());
    kestros::prefs::setValue(key,
                             Value::dictionary({{"value", Value::integer(clamped)},
                                                {"starttimestamp", Value::integer(start)}}),
                             kCountsDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
    kestros::prefs::synchronize(kCountsDomain, kestros::prefs::kCurrentUser, kestros::prefs::kAnyHost);
}

void submitCount(uint32_t metricId, uint64_t count, int64_t periodStart) {
    MetricRecord r;
    r.add(static_cast<uint32_t>(std::min<uint64_t>(count, std::numeric_limits<uint32_t>::max())));
    r.add(periodStart);
    submitMetric(std::move(r), metricId);
}

std::unique_ptr<MetricCounters>& instanceSlot() {
    static std::unique_ptr<MetricCounters> slot;
    return slot;
}
std::mutex& instanceMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

MetricCounter::MetricCounter(uint32_t metricId) : metricId_(metricId) {}

MetricCounter::~MetricCounter() { unregisterQuery(); }

void MetricCounter::registerQuery() {
    if (auto c = getMetricsServerConnection()) {
        c->setQueryCallback(metricId_, [this](uint32_t) { onQuery(); });
    }
}

void MetricCounter::unregisterQuery() {
    if (auto c = getMetricsServerConnection()) c->setQueryCallback(metricId_, nullptr);
}

void MetricCounter::increment() {
    std::lock_guard lock(mutex_);
    ++count_;
    store(count_, periodStart_);
}

uint64_t MetricCounter::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

int64_t MetricCounter::periodStart() const {
    std::lock_guard lock(mutex_);
    return periodStart_;
}

void MetricCounter::onQuery() {
    std::lock_guard lock(mutex_);
    const uint64_t taken = count_;
    const int64_t takenStart = periodStart_;
    count_ = 0;
    periodStart_ = getWallClockMilliseconds();
    // Store the new, empty period before submitting: a restart in between must not report the
    // same count again.
    store(count_, periodStart_);
    report(metricId_, taken, takenStart);
}

OneMetricCounter::OneMetricCounter(uint32_t metricId, std::string key)
    : MetricCounter(metricId), key_(std::move(key)) {
    if (auto stored = loadPair(key_)) {
        count_ = stored->value;
        periodStart_ = stored->start;
    } else {
        count_ = 0;
        periodStart_ = getWallClockMilliseconds();
        storePair(key_, count_, periodStart_);
    }
    registerQuery();
}

OneMetricCounter::~OneMetricCounter() { unregisterQuery(); }

void OneMetricCounter::store(uint64_t count, int64_t periodStart) { storePair(key_, count, periodStart); }

void OneMetricCounter::report(uint32_t metricId, uint64_t count, int64_t periodStart) {
    submitCount(metricId, count, periodStart);
}

// ---- interface histogram

namespace {
InterfaceCounts& slotOf(std::array<InterfaceCounts, 4>& a, int kind) { return a.at(static_cast<size_t>(kind - 1)); }
uint32_t diff(uint32_t latest, uint32_t previous) { return latest >= previous ? latest - previous : 0; }
uint32_t saturatingAdd(uint32_t a, uint32_t b) {
    const uint64_t s = uint64_t{a} + b;
    return s > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                    : static_cast<uint32_t>(s);
}
uint32_t roundDownToKiB(uint32_t v) { return v - v % 1024; }
}  // namespace

InterfaceHistogramCounter::InterfaceHistogramCounter()
    : queue_(kestros::dispatch::Queue::createSerial("mtx:InterfaceHistogramCounter")) {
    snapshotTime_ = static_cast<uint64_t>(std::max<int64_t>(0, getWallClockMilliseconds()));
}

std::shared_ptr<InterfaceHistogramCounter> InterfaceHistogramCounter::create() {
    auto self = std::make_shared<InterfaceHistogramCounter>();
    self->start();
    return self;
}

InterfaceHistogramCounter::~InterfaceHistogramCounter() {
    if (timer_) timer_->cancel();
    if (auto c = getMetricsServerConnection()) c->setQueryCallback(kMetricId, nullptr);
    if (manager_) manager_->invalidate();
}

std::string InterfaceHistogramCounter::cellularInterface() {
    // The interface the data service gave the internet connection's context; interface 0 when
    // there is no data service or the context has no number yet.
    int32_t unit = 0;
    if (auto data = copySharedDataService()) unit = std::max<int32_t>(0, data->getIdByMask(kDataConnectionMaskInternet));
    return "pdp_ip" + std::to_string(unit);
}

void InterfaceHistogramCounter::start() {
    std::weak_ptr<InterfaceHistogramCounter> weak = weak_from_this();
    queue_->sync([this, weak] {
        auto manager = kestros::net::NetworkStatisticsManager::create(
            queue_, [weak](const kestros::net::RouteSourcePtr& source) {
                if (auto self = weak.lock()) self->onNewSource(source);
            });
        // Without the statistics service there is nothing to count.
        if (!manager) {
            histogramLog().logf(fku::level::kWarning, "Could not create the network statistics manager: %s",
                                manager.error().description().c_str());
            return;
        }
        manager_ = *manager;
        manager_->addAllRoutes();
        if (auto c = getMetricsServerConnection()) {
            c->setQueryCallback(kMetricId, [weak](uint32_t) {
                if (auto self = weak.lock()) self->queue_->sync([&] { self->reportOnQueue(); });
            });
        }
        armTimer();
    });
}

void InterfaceHistogramCounter::onNewSource(const kestros::net::RouteSourcePtr& source) {
    std::weak_ptr<InterfaceHistogramCounter> weak = weak_from_this();
    const uint64_t id = source->routeId();
    std::weak_ptr<kestros::net::RouteSource> weakSource = source;
    source->setRemovedHandler([weak, id] {
        if (auto self = weak.lock()) self->onRemoved(id);
    });
    source->setDescriptionHandler([weak, weakSource, id](const kestros::net::RouteDescription& d) {
        auto self = weak.lock();
        auto src = weakSource.lock();
        if (self && src) self->onDescription(id, src, d);
    });
    source->setCountsHandler([weak, id](const kestros::net::RouteCounts& c) {
        if (auto self = weak.lock()) self->onCounts(id, c);
    });
    source->queryDescription();
}

void InterfaceHistogramCounter::onDescription(uint64_t routeId, const kestros::net::RouteSourcePtr& source,
                                              const kestros::net::RouteDescription& d) {
    const bool v4 = d.family == kestros::net::AddressFamily::IPv4;
    // An IPv6 default route has an all-zero mask; only an IPv4 one may come without a mask.
    if (sources_.count(routeId) || !d.isUsableDefaultRoute() || (!v4 && !d.mask)) return;
    int kind;
    if (d.interfaceName == cellularInterface()) {
        kind = v4 ? kCellularIPv4 : kCellularIPv6;
    } else if (kestros::net::interfaceIndex(kOtherInterface) != 0) {
        kind = v4 ? kOtherIPv4 : kOtherIPv6;
    } else {
        return;
    }
    Source s;
    s.source = source;
    s.kind = kind;
    sources_.emplace(routeId, std::move(s));
    source->queryCounts();
}

namespace {
uint32_t toMicroseconds(double seconds) {
    if (!(seconds > 0)) return 0;
    const double us = seconds * 1e6;
    return us >= 4294967295.0 ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(us);
}
uint32_t low32(uint64_t v) {
    return static_cast<uint32_t>(std::min<uint64_t>(v, std::numeric_limits<uint32_t>::max()));
}
}  // namespace

void InterfaceHistogramCounter::onCounts(uint64_t routeId, const kestros::net::RouteCounts& c) {
    auto it = sources_.find(routeId);
    if (it == sources_.end()) return;
    Source& s = it->second;
    InterfaceCounts counts{low32(c.rxBytes),         low32(c.txBytes),         low32(c.retransmittedBytes),
                           toMicroseconds(c.rttMinimum), toMicroseconds(c.rttAverage), toMicroseconds(c.rttVariance),
                           static_cast<uint64_t>(std::max<int64_t>(0, getWallClockMilliseconds()))};
    if (s.stage == Stage::Described) {
        s.previous = counts;
        s.stage = Stage::CountedOnce;
        return;
    }
    s.latest = counts;
    s.stage = Stage::Counted;
    if (!s.queryPending) return;
    account(s.kind, s.previous, s.latest);
    s.previous = s.latest;
    s.queryPending = false;
    snapshotWhenNonePending();
}

void InterfaceHistogramCounter::onRemoved(uint64_t routeId) {
    auto it = sources_.find(routeId);
    if (it == sources_.end()) return;
    const Source s = it->second;
    sources_.erase(it);
    if (s.stage == Stage::Counted) account(s.kind, s.previous, s.latest);
    if (s.queryPending) snapshotWhenNonePending();
}

void InterfaceHistogramCounter::snapshotWhenNonePending() {
    for (const auto& [id, s] : sources_) {
        if (s.queryPending) return;
    }
    if (timerArmed_) snapshot();
}

void InterfaceHistogramCounter::armTimer() {
    if (timerArmed_) return;
    timerArmed_ = true;
    if (!timer_) {
        timer_ = kestros::dispatch::TimerSource::create(queue_);
        std::weak_ptr<InterfaceHistogramCounter> weak = weak_from_this();
        timer_->setHandler([weak] {
            if (auto self = weak.lock()) self->onTimer();
        });
        timer_->setWallTimer(std::chrono::seconds(kSnapshotIntervalSeconds));
        timer_->resume();
        return;
    }
    timer_->setWallTimer(std::chrono::seconds(kSnapshotIntervalSeconds));
}

void InterfaceHistogramCounter::onTimer() {
    for (auto& [id, s] : sources_) {
        if (s.stage == Stage::Described) continue;
        s.queryPending = true;
        s.source->queryCounts();
    }
    timerArmed_ = false;
    armTimer();
}

size_t InterfaceHistogramCounter::trackedSources() const {
    return queue_->syncValue([this] { return sources_.size(); });
}

void InterfaceHistogramCounter::account(int kind, const InterfaceCounts& previous, const InterfaceCounts& latest) {
    if (kind < kCellularIPv4 || kind > kOtherIPv6) return;
    std::lock_guard lock(mutex_);
    auto& b = slotOf(buckets_, kind);
    // A counter that went backwards (a source reset) adds nothing rather than wrapping.
    b.rxBytes = saturatingAdd(b.rxBytes, diff(latest.rxBytes, previous.rxBytes));
    b.txBytes = saturatingAdd(b.txBytes, diff(latest.txBytes, previous.txBytes));
    b.retransmittedBytes =
        saturatingAdd(b.retransmittedBytes, diff(latest.retransmittedBytes, previous.retransmittedBytes));
    if (latest.rttMinimum != 0 && (b.rttMinimum == 0 || latest.rttMinimum < b.rttMinimum)) {
        b.rttMinimum = latest.rttMinimum;
    }
    if (latest.rttAverage != 0) b.rttAverage = latest.rttAverage;
    if (latest.rttVariance != 0) b.rttVariance = latest.rttVariance;
}

void InterfaceHistogramCounter::snapshot() {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < buckets_.size(); ++i) {
        auto& h = histories_[i];
        if (h.size() >= kMaxHistory) h.pop_front();
        InterfaceCounts entry = buckets_[i];
        entry.time = snapshotTime_;
        h.push_back(entry);
        buckets_[i] = InterfaceCounts{};
    }
    snapshotTime_ = static_cast<uint64_t>(std::max<int64_t>(0, getWallClockMilliseconds()));
}

void InterfaceHistogramCounter::report() {
    queue_->sync([this] { reportOnQueue(); });
}

void InterfaceHistogramCounter::reportOnQueue() {
    std::vector<Value> entries;
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < histories_.size(); ++i) {
            for (const auto& e : histories_[i]) {
                entries.push_back(Value::dictionary({
                    {"kind", Value(static_cast<int32_t>(i + 1))},
                    {"rxBytes", Value(roundDownToKiB(e.rxBytes))},
                    {"txBytes", Value(roundDownToKiB(e.txBytes))},
                    {"retransmittedBytes", Value(roundDownToKiB(e.retransmittedBytes))},
                    {"rttMinimum", Value(e.rttMinimum)},
                    {"rttAverage", Value(e.rttAverage)},
                    {"rttVariance", Value(e.rttVariance)},
                    {"time", Value::integer(e.time)},
                }));
            }
            histories_[i].clear();
        }
    }
    MetricRecord r;
    r.add(Value::array(std::move(entries)));
    submitMetric(std::move(r), kMetricId);
    armTimer();
}

std::deque<InterfaceCounts> InterfaceHistogramCounter::history(int kind) const {
    std::lock_guard lock(mutex_);
    return histories_.at(static_cast<size_t>(kind - 1));
}

InterfaceCounts InterfaceHistogramCounter::bucket(int kind) const {
    std::lock_guard lock(mutex_);
    return buckets_.at(static_cast<size_t>(kind - 1));
}

// ---- the counters

MetricCounters& MetricCounters::instance() {
    std::lock_guard lock(instanceMutex());
    auto& slot = instanceSlot();
    if (!slot) {
        slot = std::make_unique<MetricCounters>();
        static std::once_flag resetRegistered;
        std::call_once(resetRegistered, [] { kestros::registerSingletonReset(MetricCounters::resetForTests); });
    }
    return *slot;
}

void MetricCounters::resetForTests() {
    std::lock_guard lock(instanceMutex());
    instanceSlot().reset();
}

MetricCounters::MetricCounters()
    : bytes_{ByteCounter{"CellularBytesSent", kMetricBytesSent, true},
             ByteCounter{"CellularBytesRecved", kMetricBytesReceived, false}} {
    static const std::pair<uint32_t, const char*> kCounters[] = {
        {0x8001F, "MOSMSSendSuccessfulCount"}, {0x80020, "MOSMSSendFailedCount"},
        {0x80021, "MTSMSRecvSuccessfulCount"}, {0x80022, "MTSMSRecvFailedCount"},
        {0x80023, "MOMMSSendSuccessfulCount"}, {0x80024, "MOMMSSendFailedCount"},
        {0x80025, "MTMMSRecvSuccessfulCount"}, {0x80026, "MTMMSRecvFailedCount"},
        {0x80029, "VVMNotificationsRecvedCount"}, {0x800C4, "SRUMB_Attempt_Count"},
    };
    for (const auto& [id, key] : kCounters) counters_.push_back(std::make_unique<OneMetricCounter>(id, key));
    for (auto& b : bytes_) loadByteCounter(b);
    if (auto c = getMetricsServerConnection()) {
        c->setQueryCallback(kMetricBytesSent, [this](uint32_t) { reportByteCounter(bytes_[0]); });
        c->setQueryCallback(kMetricBytesReceived, [this](uint32_t) { reportByteCounter(bytes_[1]); });
        c->setQueryCallback(kMetricRegistrationDuration, [](uint32_t) { mtxRegCollection.fire(); });
        c->setQueryCallback(kMetricSignalBarHistogram,
                            [this](uint32_t id) { reportSignalBars(id, /*fluctuation=*/false); });
        c->setQueryCallback(kMetricSignalBarFluctuation,
                            [this](uint32_t id) { reportSignalBars(id, /*fluctuation=*/true); });
    }
}

MetricCounters::~MetricCounters() {
    if (auto c = getMetricsServerConnection()) {
        for (uint32_t id : {kMetricBytesSent, kMetricBytesReceived, kMetricRegistrationDuration,
                            kMetricSignalBarHistogram, kMetricSignalBarFluctuation}) {
            c->setQueryCallback(id, nullptr);
        }
    }
}

uint64_t MetricCounters::getRawBytesForAllPDPs(bool sent) {
    auto list = kestros::net::copyInterfaces();
    if (!list) return 0;
    const auto& log = countersLog();
    const bool verbose = log.enabled(fku::level::kDebug);
    if (verbose) {
        log.logf(fku::level::kDebug, "In mtx::metrics::MetricCounters::getRawBytesForAllPDPs, there are %d PDPs",
                 static_cast<int>(getProductCapabilities().fPdpContextCount));
    }
    uint64_t total = 0;
    for (const auto& i : *list) {
        if (i.name.rfind("pdp_ip", 0) != 0) continue;
        const uint64_t bytes = sent ? i.txBytes : i.rxBytes;
        if (verbose) {
            log.logf(fku::level::kDebug, "Bytes %s on %s: %llu", sent ? "sent" : "recved", i.name.c_str(),
                     static_cast<unsigned long long>(bytes));
        }
        total += bytes;
    }
    return total;
}

void MetricCounters::loadByteCounter(ByteCounter& c) {
    std::lock_guard lock(bytesMutex_);
    // The interfaces' counters start at boot: what they hold now was counted before this start
    // (and is in the stored value if it was ever reported), so only later traffic is added.
    c.rawAtLastQuery = getRawBytesForAllPDPs(c.sent);
    if (auto stored = loadPair(c.key)) {
        c.storedBytes = stored->value;
        c.periodStart = stored->start;
    } else {
        c.storedBytes = 0;
        c.periodStart = getWallClockMilliseconds();
        storePair(c.key, 0, c.periodStart);
    }
}

void MetricCounters::reportByteCounter(ByteCounter& c) {
    uint64_t reported;
    int64_t start;
    {
        std::lock_guard lock(bytesMutex_);
        const uint64_t rawNow = getRawBytesForAllPDPs(c.sent);
        // An interface that went away lowers the total: count nothing for it rather than a
        // wrapped difference.
        const uint64_t delta = rawNow >= c.rawAtLastQuery ? rawNow - c.rawAtLastQuery : 0;
        reported = c.storedBytes + delta;
        c.storedBytes = 0;
        c.rawAtLastQuery = rawNow;
        start = c.periodStart;
        c.periodStart = getWallClockMilliseconds();
        storePair(c.key, 0, c.periodStart);
    }
    MetricRecord r;
    r.add(reported).add(start);
    submitMetric(std::move(r), c.metricId);
}

// ---- registration durations

namespace {
constexpr size_t bucket(int n) { return static_cast<size_t>(n - 1); }
constexpr size_t total(char part) { return 17 + static_cast<size_t>(part - 'A'); }
constexpr size_t kUnreported = 25;
}  // namespace

void MetricCounters::addRegistrationDuration(uint32_t seconds, int status, int accessKind, uint64_t bits,
                                             int flagA, bool flagB) {
    const bool special = status == 13;
    std::optional<size_t> slot;
    auto byFlags = [&](size_t a, size_t b, size_t otherwise) { slot = flagA == 1 ? a : flagB ? b : otherwise; };
    switch (accessKind) {
        case 0:
        case 1: byFlags(bucket(6), bucket(14), total('A')); break;
        case 2: byFlags(bucket(8), bucket(16), total('B')); break;
        case 3:
            byFlags(special ? bucket(4) : bucket(1), special ? bucket(12) : bucket(9),
                    special ? total('F') : total('C'));
            break;
        case 4:
            byFlags(special ? bucket(4) : bucket(2), special ? bucket(12) : bucket(10),
                    special ? total('F') : total('D'));
            break;
        case 5:
            byFlags(special ? bucket(4) : bucket(3), special ? bucket(12) : bucket(11),
                    special ? total('F') : total('E'));
            break;
        case 7:
        case 8:
            if (flagA == 1 && (bits & 1)) slot = bucket(17);
            else if (flagA == 1 && (bits & 2)) slot = bucket(5);
            else slot = flagB ? bucket(13) : total('G');
            break;
        case 9: byFlags(bucket(7), bucket(15), kUnreported); break;
        default:
            if (flagB) slot = total('H');
            break;
    }
    if (!slot) return;
    std::lock_guard lock(registrationMutex_);
    auto& v = registration_[*slot];
    v = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{v} + seconds, std::numeric_limits<uint32_t>::max()));
}

std::array<uint32_t, 26> MetricCounters::registrationBuckets() const {
    std::lock_guard lock(registrationMutex_);
    return registration_;
}

void MetricCounters::submitRegistrationDurationMetric() {
    std::array<uint32_t, 26> taken;
    {
        std::lock_guard lock(registrationMutex_);
        taken = registration_;
        registration_.fill(0);
    }
    MetricRecord r;
    for (int n = 1; n <= 17; ++n) r.add(taken[bucket(n)]);
    // The unreported bucket stays out of the total: the record has no place for it.
    uint64_t sum = 0;
    for (char p = 'A'; p <= 'H'; ++p) sum += taken[total(p)];
    r.add(static_cast<uint32_t>(std::min<uint64_t>(sum, std::numeric_limits<uint32_t>::max())));
    submitMetric(std::move(r), kMetricRegistrationDuration);
}

void MetricCounters::clearRegistrationDurations() {
    std::lock_guard lock(registrationMutex_);
    registration_.fill(0);
}

void MetricCounters::recordSignalBars(unsigned bars) {
    std::lock_guard lock(signalBarMutex_);
    auto& v = signalBars_[std::min<size_t>(bars, kSignalBarLevels - 1)];
    if (v != std::numeric_limits<uint32_t>::max()) ++v;
}

std::array<uint32_t, MetricCounters::kSignalBarLevels> MetricCounters::signalBarCounts() const {
    std::lock_guard lock(signalBarMutex_);
    return signalBars_;
}

void MetricCounters::reportSignalBars(uint32_t metricId, bool fluctuation) {
    MetricRecord r;
    {
        std::lock_guard lock(signalBarMutex_);
        for (auto v : signalBars_) r.add(v);
        signalBars_.fill(0);
        if (fluctuation) {
            if (lastFluctuationReport_ != 0) r.add(lastFluctuationReport_);
            lastFluctuationReport_ = getWallClockMilliseconds();
        }
    }
    submitMetric(std::move(r), metricId);
}

void MetricCounters::startInterfaceHistogram() {
    std::call_once(histogramOnce_, [this] { histogram_ = InterfaceHistogramCounter::create(); });
}

}  // namespace mtx::metrics
