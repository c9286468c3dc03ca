/*
 * Keeps what the program reports about itself in one process-wide state and, while the file sink
 * is on, also appends it to a log as JSON lines. Reporting functions build a Record and pass it to
 * record(), which stamps it, lets the caller's update change the totals under the state's mutex,
 * stores it, and writes the line once the mutex is released. Connections enrol in the same state,
 * so a query for a component, made here or arriving as a notification, finds the live ones and
 * runs their callbacks outside the lock. Switches in that state decide which connections,
 * submissions, registrations and record classes are turned away.
 */
#include "kestros/metrics/Metrics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string_view>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Scheduler.h"
#include "kestros/log/Log.h"
#include "kestros/notify/Broker.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/qpc/Connection.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace kestros::metrics {

using json = nlohmann::json;

// One mutex guards all of this, and also the queriables_ and logging_ members of the connections.
// It is not recursive, so code holding it must not call a function here that locks it again.
struct Recorder::State {
    mutable std::mutex mutex;
    // Only the newest kMaxRecords are kept. The counters are totals of their own, so they still
    // include values whose records have been dropped.
    std::deque<Record> records;
    std::map<std::string, int64_t> counters;
    std::map<std::string, std::deque<double>> distributions;
    std::optional<bool> fileSink;  // unset: on unless in test mode
    bool staticProbes = false;
    std::set<uint32_t> unwanted;   // metrics the service's configuration turns away
    std::set<std::string> refusedPowerLogClients;  // "<agent>/<client>" the power log turns away
    bool aggregateCounters = true;
    // The service's failures and the live connections that may be queried.
    std::set<std::string> refusedComponents;
    std::set<uint32_t> failingSubmissions;
    std::set<uint32_t> refusedQueriables;
    std::set<std::string, std::less<>> unavailableClasses;  // record classes the framework lacks
    // Keyed by address and held weakly: being listed does not keep a connection alive, and its
    // destructor takes the entry out.
    std::map<const MetricsConnection*, std::weak_ptr<MetricsConnection>> connections;
    // Components whose queries from outside this process are listened for: token and queue.
    struct Watch {
        int token = -1;
        std::shared_ptr<dispatch::Queue> queue;
    };
    // An entry with the default token marks a registration still under way; watchQueries() then
    // fills it in or removes it.
    std::map<std::string, Watch> watchedComponents;
    // Components whose logging queries from outside this process are listened for.
    struct LoggingWatch {
        notify::ObserverToken token;
        std::shared_ptr<dispatch::Queue> queue;
    };
    std::map<std::string, LoggingWatch> loggingWatches;
};

namespace {

// A tracing session switches the probes on for the processes it starts through the environment,
// so that they record from their first line on.
bool staticProbesFromEnvironment() {
    // Unset, empty and exactly "0" leave the probes off. Other text turns them on, "false" and
    // "00" included.
    const char* env = std::getenv(kStaticProbesEnvironment);
    return env && *env && std::string_view(env) != "0";
}

// The state is created on first use and never deleted, so a connection destroyed late in program
// exit still finds a mutex to lock and a map to leave.
Recorder::State& state() {
    static Recorder::State* s = [] {
        auto* created = new Recorder::State;
        created->staticProbes = staticProbesFromEnvironment();
        // Puts the state back to its starting values, reading the environment again for the
        // probes. The connections map is left alone, because its entries belong to objects that
        // may still be alive and that remove themselves.
        registerSingletonReset([created] {
            std::map<std::string, Recorder::State::Watch> watched;
            std::map<std::string, Recorder::State::LoggingWatch> loggingWatched;
            // Cancelled outside the lock: a query that is running takes it.
            struct CancelAfter {
                std::map<std::string, Recorder::State::Watch>& w;
                std::map<std::string, Recorder::State::LoggingWatch>& l;
                // Locals are destroyed in reverse order: the lock declared below goes first, then
                // this object cancels the watches, and only then do the two maps it refers to
                // disappear. Declaring it after the lock would cancel with the mutex held.
                ~CancelAfter() {
                    for (auto& [component, watch] : w) notify::notify_cancel(watch.token);
                    for (auto& [component, watch] : l) notify::DistributedCenter::defaultCenter().removeObserver(watch.token);
                }
            } cancelAfter{watched, loggingWatched};
            std::lock_guard lock(created->mutex);
            created->records.clear();
            created->counters.clear();
            created->distributions.clear();
            created->fileSink.reset();
            created->staticProbes = staticProbesFromEnvironment();
            created->unwanted.clear();
            created->refusedPowerLogClients.clear();
            created->aggregateCounters = true;
            created->refusedComponents.clear();
            created->failingSubmissions.clear();
            created->refusedQueriables.clear();
            created->unavailableClasses.clear();
            // Swapping with empty maps also forgets which components are watched, so the next
            // callback registration starts listening afresh.
            watched.swap(created->watchedComponents);
            loggingWatched.swap(created->loggingWatches);
        });
        return created;
    }();
    return *s;
}

// The caller holds the mutex. An explicit setting wins either way; without one the sink is on
// outside test mode and off inside it.
bool sinkOnLocked(const Recorder::State& s) { return s.fileSink.value_or(!dispatch::isTestMode()); }

// Trouble with a payload stays within its own field: null becomes an empty object, a value that
// cannot be encoded becomes an object with the error's description, and text that does not parse
// becomes JSON null. The parse is told not to throw.
json payloadJson(const Value& v) {
    if (v.isNull()) return json::object();
    auto text = plist::encodeJson(v, false);
    if (!text) return json{{"error", text.error().localizedDescription()}};
    auto parsed = json::parse(*text, nullptr, false);
    return parsed.is_discarded() ? json(nullptr) : parsed;
}

// Two lowercase digits for a byte, high half first: the bytes 0x0a 0xff give "0aff".
std::string hex(const Bytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(b.size() * 2);
    for (uint8_t c : b) out += digits[c >> 4], out += digits[c & 15];
    return out;
}

// Some Record fields serve several kinds: metricId is also the trace code, name the stackshot
// reason, and value the exception code. The compact dump escapes line breaks inside strings, so
// one record is exactly one line.
std::string lineOf(const Record& r) {
    json j;
    j["time"] = r.wallNanoseconds;
    switch (r.kind) {
    case Kind::Submission:
        j["kind"] = "submission";
        j["component"] = r.component;
        j["metric"] = r.metricId;
        j["name"] = r.name;
        // A submission line has either "bytes" or "payload", not both, so a reader can tell the
        // two forms apart by the key.
        if (r.hasBytes) j["bytes"] = hex(r.bytes);
        else j["payload"] = payloadJson(r.payload);
        break;
    case Kind::Scalar:
        j["kind"] = "scalar";
        j["key"] = r.name;
        // This is the counter's total after the update, not the amount added, because record()
        // runs the update before it builds the line.
        j["value"] = r.value;
        break;
    case Kind::Distribution:
        j["kind"] = "distribution";
        j["key"] = r.name;
        j["value"] = r.real;
        break;
    case Kind::PowerLog:
        j["kind"] = "powerlog";
        j["category"] = r.category;
        j["name"] = r.name;
        j["payload"] = payloadJson(r.payload);
        break;
    case Kind::Stackshot:
        j["kind"] = "stackshot";
        j["reason"] = r.name;
        // Zero is left out, so a line without the key means the request carried no code.
        if (r.value != 0) j["exceptionCode"] = r.value;
        break;
    case Kind::TracePoint:
        j["kind"] = "tracepoint";
        j["code"] = r.metricId;
        j["args"] = r.args;
        break;
    case Kind::StaticProbe:
        j["kind"] = "probe";
        j["provider"] = r.category;
        j["probe"] = r.name;
        j["args"] = payloadJson(r.payload);
        break;
    }
    // Invalid UTF-8 from a caller is replaced, never thrown about.
    return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

// One write with O_APPEND, so lines of several processes never interleave.
void appendLine(const std::string& line) {
    // A failure in here is silent and costs only the file's line; record() has already stored the
    // record in memory.
    auto path = root::path("/var/log/metrics.log");
    if (!root::createDirectories(path.parent_path()).ok()) return;
    // Opened anew for each line, so a log that was moved or deleted is simply created again.
    // O_NOFOLLOW makes the open fail when the log's own name is a symbolic link.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    root::UniqueFd owned(fd);
    (void)!::write(fd, line.data(), line.size());
}

// The update runs with the mutex held and may change both the state and the record, which is how a
// scalar's record gets its new total. It must not call anything that locks the state again.
void record(Record r, const std::function<void(Recorder::State&, Record&)>& update = {}) {
    // Taken before the lock, so with several threads the stored order is the order of locking and
    // may differ slightly from the order of the times.
    r.wallNanoseconds = time::wallNanoseconds();
    std::string line;
    {
        Recorder::State& s = state();
        std::lock_guard lock(s.mutex);
        if (update) update(s, r);
        // Must come after the update, to show its result, and before the move below, which empties
        // the record.
        if (sinkOnLocked(s)) line = lineOf(r);
        s.records.push_back(std::move(r));
        while (s.records.size() > kMaxRecords) s.records.pop_front();
    }
    // Written outside the lock so that a slow disk does not hold up other threads. An empty line
    // means the sink was off, since lineOf() ends its result with a newline.
    if (!line.empty()) appendLine(line);
}

Record makeRecord(Kind kind) {
    Record r;
    r.kind = kind;
    return r;
}

}  // namespace

MetricContainer MetricContainer::withDictionary(std::string name, Value dictionary) {
    MetricContainer c;
    c.name_ = std::move(name);
    c.dictionary_ = std::move(dictionary);
    return c;
}

MetricContainer MetricContainer::withBytes(std::string name, Bytes bytes) {
    MetricContainer c;
    c.name_ = std::move(name);
    c.bytes_ = std::move(bytes);
    // Kept apart from the content, so that an empty byte string is still submitted as bytes rather
    // than as a dictionary.
    c.hasBytes_ = true;
    return c;
}

std::shared_ptr<MetricsConnection> MetricsConnection::create(std::string componentId) { return create(std::move(componentId), false); }

// Gives null for a refused component, so callers must check. Queries find only connections made
// through here, since this is where they enter the map.
std::shared_ptr<MetricsConnection> MetricsConnection::create(std::string componentId, bool blockOnConfiguration) {
    Recorder::State& s = state();
    std::lock_guard lock(s.mutex);
    // Has to precede the construction below, which moves componentId away.
    if (s.refusedComponents.count(componentId)) return nullptr;
    auto c = std::make_shared<MetricsConnection>(std::move(componentId));
    c->blockOnConfiguration_ = blockOnConfiguration;
    s.connections[c.get()] = c;
    return c;
}

// Without this the map would keep a dead entry under an address that a later connection may be
// given.
MetricsConnection::~MetricsConnection() {
    Recorder::State& s = state();
    std::lock_guard lock(s.mutex);
    s.connections.erase(this);
}

// The id is appended unchanged, so poster and watcher must spell it identically to meet.
std::string queryNotificationName(std::string_view componentId) { return "com.quillon.metrics.query." + std::string(componentId); }

namespace {
// The service asks another process by posting the component's query name with the metric as its
// state; the asking runs on a queue of its own, as a service callback would.
void watchQueries(const std::string& component) {
    {
        std::lock_guard lock(state().mutex);
        if (state().watchedComponents.count(component)) return;
        // The empty entry claims the component before the lock is let go. A second registration
        // meanwhile returns above instead of listening twice.
        state().watchedComponents[component] = {};
    }
    // Serial, so notified queries for one component run one after another and do not overlap.
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("com.quillon.metrics.query");
    int token = notify::NOTIFY_TOKEN_INVALID;
    const std::string name = queryNotificationName(component);
    const uint32_t status = notify::notify_register_dispatch(name.c_str(), &token, queue, [component](int t) {
        uint64_t metric = 0;
        // The notification state has 64 bits and a metric id 32. Without the range check
        // 0x100000007 would be cut to 7 and query the wrong metric.
        if (notify::notify_get_state(t, &metric) != notify::NOTIFY_STATUS_OK || metric > UINT32_MAX) return;
        queryMetric(component, uint32_t(metric));
    });
    std::lock_guard lock(state().mutex);
    // Success replaces the claim with the real token and queue; failure removes it, so that a
    // later registration tries again.
    if (status == notify::NOTIFY_STATUS_OK) state().watchedComponents[component] = {token, queue};
    else state().watchedComponents.erase(component);
}
}  // namespace

// An empty callback or a refused metric gives false and leaves earlier registrations as they were.
// Registering a metric twice on one connection replaces the first callback.
bool MetricsConnection::registerQueriableMetricCallback(QueriableMetricCallback callback, uint32_t metricId) {
    {
        Recorder::State& s = state();
        std::lock_guard lock(s.mutex);
        if (!callback || s.refusedQueriables.count(metricId)) return false;
        // Shared, so a query that has already collected the previous callback can still run it
        // after it is replaced here.
        queriables_[metricId] = std::make_shared<QueriableMetricCallback>(std::move(callback));
    }
    // Called after the block above has released the mutex, because watchQueries() locks it too.
    watchQueries(component_);
    return true;
}

// Returns how many callbacks ran. With two connections for one component, of which one registered
// metric 7, a query for 7 gives 1 and a query for 8 gives 0.
size_t queryMetric(std::string_view componentId, uint32_t metricId) {
    // Collected under the lock and run outside it: a callback may submit.
    std::vector<std::shared_ptr<QueriableMetricCallback>> callbacks;
    // Keeps the matching connections alive until their callbacks have returned. It is declared
    // outside the locked block so that they are released after it, as their destructor locks the
    // same mutex.
    std::vector<std::shared_ptr<MetricsConnection>> held;
    {
        Recorder::State& s = state();
        std::lock_guard lock(s.mutex);
        // The map is ordered by address, so callbacks of several connections run in no order a
        // caller can rely on.
        for (auto& [raw, weak] : s.connections) {
            auto c = weak.lock();
            // A null pointer here is a connection whose last reference is gone but whose
            // destructor has not yet removed the entry.
            if (!c || c->componentId() != componentId) continue;
            auto it = c->queriables_.find(metricId);
            if (it == c->queriables_.end()) continue;
            callbacks.push_back(it->second);
            held.push_back(std::move(c));
        }
    }
    for (auto& cb : callbacks) (*cb)(metricId);
    return callbacks.size();
}

std::string loggingQueryNotificationName(std::string_view componentId) {
    return "com.quillon.metrics.logging-query." + std::string(componentId);
}

// Differs from the query's name, so an answer does not come back to the watcher as a new query.
std::string loggingAnswerNotificationName(std::string_view componentId) {
    return "com.quillon.metrics.logging-answer." + std::string(componentId);
}

namespace {
// The process itself needs no entitlement. A pid of zero or below is turned away before anything
// is looked up.
bool holdsLoggingQueryEntitlement(int32_t pid, uint64_t startTime) {
    if (pid <= 0) return false;
    if (pid == int32_t(::getpid())) return true;
    // With the start time the broker read for the poster (when it could), a pid reused since
    // gets nothing.
    const Value entitlements = qpc::entitlementsOfProcess(pid, startTime);
    const Value* v = entitlements.isDictionary() ? entitlements.get(kLoggingQueryEntitlement) : nullptr;
    // Only a boolean true counts; the number 1 or the string "true" under the same key does not.
    return v && v->isBool() && v->boolValue();
}

// A logging query posted by another process: judged by the broker's word on who posted it, run
// on the component's logging queue, answered under the same id.
void watchLoggingQueries(const std::string& component) {
    {
        std::lock_guard lock(state().mutex);
        if (state().loggingWatches.count(component)) return;
        // Claims the component while the lock is open, as watchQueries() does.
        state().loggingWatches[component] = {};
    }
    dispatch::QueuePtr queue = dispatch::Queue::createSerial("com.quillon.metrics.logging");
    auto& center = notify::DistributedCenter::defaultCenter();
    // Immediate, so that the poster's start time is read while the post is being delivered; the
    // judgement and the callbacks then run on the queue.
    auto token = center.addImmediateObserver(
        loggingQueryNotificationName(component), std::nullopt,
        [component, queue](const notify::DistributedNotification& n) {
            const int32_t poster = n.poster;
            const uint64_t startTime = notify::currentPostPosterStartTime();
            // The values are copied into the task because n is a reference to the notification
            // being delivered, and the task may run after that delivery has ended.
            queue->async([component, poster, startTime, userInfo = n.userInfo] {
                // Comes before the contents are read, so a poster without the entitlement gets no
                // answer and reaches no callback.
                if (!holdsLoggingQueryEntitlement(poster, startTime)) {
                    log::message(log::kWarning,
                                 "metrics: a logging query for component {} from pid {}, which is not entitled to it; dropped",
                                 component, poster);
                    return;
                }
                const std::optional<int64_t> id = userInfo.getInt("id");
                const std::optional<Value> request = userInfo.getDictionary("request");
                // Without an id an answer could not be matched to its query, so nothing is posted
                // back.
                if (!id || !request) {
                    log::message(log::kWarning,
                                 "metrics: a logging query for component {} from pid {} without an id and a request "
                                 "dictionary; dropped",
                                 component, poster);
                    return;
                }
                // The watch outlasts the connections, so this can be 0. That is answered too,
                // which lets the asker tell "nobody handled it" from a dropped query, which gets
                // silence.
                const size_t handled = queryLogging(component, *request);
                (void)notify::DistributedCenter::defaultCenter().post(
                    loggingAnswerNotificationName(component), std::nullopt,
                    Value::dictionary({{"id", Value::integer(*id)}, {"handled", Value::integer(int64_t(handled))}}));
            });
        });
    std::lock_guard lock(state().mutex);
    // No token means the observer was not added; the claim is then removed so that a later
    // registration can try again.
    if (token) state().loggingWatches[component] = {*token, queue};
    else state().loggingWatches.erase(component);
}
}  // namespace

// A connection has a single logging callback: a new one replaces the old, and an empty one is
// refused without disturbing it.
bool MetricsConnection::registerLoggingQueryCallback(LoggingQueryCallback callback) {
    if (!callback) return false;
    {
        std::lock_guard lock(state().mutex);
        // Assigned under the state's mutex because queryLogging() reads the pointer from other
        // threads under that mutex.
        logging_ = std::make_shared<LoggingQueryCallback>(std::move(callback));
    }
    watchLoggingQueries(component_);
    return true;
}

size_t queryLogging(std::string_view componentId, const Value& request) {
    // Collected under the lock and run outside it, as for metric queries.
    std::vector<std::shared_ptr<LoggingQueryCallback>> callbacks;
    std::vector<std::shared_ptr<MetricsConnection>> held;
    {
        Recorder::State& s = state();
        std::lock_guard lock(s.mutex);
        for (auto& [raw, weak] : s.connections) {
            auto c = weak.lock();
            // Connections of the component without a logging callback are passed over and not
            // counted in the result.
            if (!c || c->componentId() != componentId || !c->logging_) continue;
            callbacks.push_back(c->logging_);
            held.push_back(std::move(c));
        }
    }
    for (auto& cb : callbacks) (*cb)(request);
    return callbacks.size();
}

// Affects later create() calls only; connections that already exist go on working.
void setConnectionRefused(std::string_view componentId, bool refused) {
    std::lock_guard lock(state().mutex);
    if (refused) state().refusedComponents.insert(std::string(componentId));
    else state().refusedComponents.erase(std::string(componentId));
}

void setSubmissionFails(uint32_t metricId, bool fails) {
    std::lock_guard lock(state().mutex);
    if (fails) state().failingSubmissions.insert(metricId);
    else state().failingSubmissions.erase(metricId);
}

// Looked at only during registration, so a callback already registered for the metric is still
// queried.
void setQueriableRegistrationRefused(uint32_t metricId, bool refused) {
    std::lock_guard lock(state().mutex);
    if (refused) state().refusedQueriables.insert(metricId);
    else state().refusedQueriables.erase(metricId);
}

// An empty result tells the caller not to bother gathering the metric's data. It is advice only:
// submit() does not look at the unwanted set, so a container made directly is still recorded.
std::optional<MetricContainer> MetricsConnection::containerForMetric(uint32_t metricId, std::string name) const {
    {
        std::lock_guard lock(state().mutex);
        if (state().unwanted.count(metricId)) return std::nullopt;
    }
    return MetricContainer::withDictionary(std::move(name), Value::dictionary({}));
}

// Nanoseconds to whole milliseconds, rounded down: 1999999 gives 1.
uint64_t getMTXTimestamp() { return uint64_t(time::wallNanoseconds() / 1000000); }

// The set lists what is turned away, so a metric never mentioned here is wanted.
void setMetricWanted(uint32_t metricId, bool wanted) {
    std::lock_guard lock(state().mutex);
    if (wanted) state().unwanted.erase(metricId);
    else state().unwanted.insert(metricId);
}

// False means nothing was recorded: the container has no name, or the metric is set to fail.
bool MetricsConnection::submit(uint32_t metricId, const MetricContainer& container) {
    if (container.name().empty()) return false;
    {
        // Locked in a block of its own, since record() below takes the same mutex.
        std::lock_guard lock(state().mutex);
        if (state().failingSubmissions.count(metricId)) return false;
    }
    Record r = makeRecord(Kind::Submission);
    r.component = component_;
    r.metricId = metricId;
    r.name = container.name();
    r.hasBytes = container.hasBytes();
    if (r.hasBytes) r.bytes = container.bytes();
    else r.payload = container.dictionary();
    record(std::move(r));
    return true;
}

// Adding 5 and then 3 to a new key leaves two records with the values 5 and 8, and a counter of 8.
void addValueForScalarKey(std::string_view key, int64_t value) {
    Record r = makeRecord(Kind::Scalar);
    r.name = std::string(key);
    record(std::move(r), [value](Recorder::State& s, Record& rec) {
        int64_t& total = s.counters[rec.name];
        total = static_cast<int64_t>(static_cast<uint64_t>(total) + static_cast<uint64_t>(value));  // wraps, never UB
        rec.value = total;
    });
}

// Replaces the total whatever it was; a later addValueForScalarKey() continues from this value.
void setValueForScalarKey(std::string_view key, int64_t value) {
    Record r = makeRecord(Kind::Scalar);
    r.name = std::string(key);
    record(std::move(r), [value](Recorder::State& s, Record& rec) {
        s.counters[rec.name] = value;
        rec.value = value;
    });
}

void pushValueForDistributionKey(std::string_view key, double value) {
    Record r = makeRecord(Kind::Distribution);
    r.name = std::string(key);
    r.real = value;
    // The record keeps the single value, while the distribution gathers the newest
    // kMaxDistributionValues for the key.
    record(std::move(r), [](Recorder::State& s, Record& rec) {
        auto& values = s.distributions[rec.name];
        values.push_back(rec.real);
        while (values.size() > kMaxDistributionValues) values.pop_front();
    });
}

// A negative reading is raised to 0, as the conversion to unsigned would otherwise turn it into an
// enormous time.
uint64_t getMonotonicTime() { return uint64_t(std::max<int64_t>(0, time::monotonicNanoseconds())); }

double pushTimeIntervalForDistributionKeySinceStartTime(std::string_view key, uint64_t startTime) {
    uint64_t now = getMonotonicTime();
    double seconds = now > startTime ? double(now - startTime) / 1e9 : 0.0;
    pushValueForDistributionKey(key, seconds);
    return seconds;
}

void powerLogEvent(std::string_view category, std::string_view name, const Value& dictionary) {
    Record r = makeRecord(Kind::PowerLog);
    r.category = std::string(category);
    r.name = std::string(name);
    r.payload = dictionary;
    record(std::move(r));
}

// Only answers the question; powerLogRegisteredEvent() records without asking it. Agent 12 and
// client "mail" make the key "12/mail", which must be built the same way in the setter below.
bool powerLogShouldLogRegisteredEvent(int agent, std::string_view client) {
    std::lock_guard lock(state().mutex);
    return !state().refusedPowerLogClients.count(std::to_string(agent) + "/" + std::string(client));
}

void setPowerLogAcceptsRegisteredEvents(int agent, std::string_view client, bool accepts) {
    std::lock_guard lock(state().mutex);
    std::string key = std::to_string(agent) + "/" + std::string(client);
    if (accepts) state().refusedPowerLogClients.erase(key);
    else state().refusedPowerLogClients.insert(key);
}

// The agent's number becomes the category as text, so agent 12 is recorded under "12".
void powerLogRegisteredEvent(int agent, std::string_view name, const Value& dictionary) {
    powerLogEvent(std::to_string(agent), name, dictionary);
}

// Records the request and does nothing else. The code is widened to 64 bits, so large values stay
// positive.
void requestStackshot(std::string_view reason, uint32_t exceptionCode) {
    Record r = makeRecord(Kind::Stackshot);
    r.name = std::string(reason);
    r.value = int64_t(exceptionCode);
    record(std::move(r));
}

// The arguments are copied because an initializer list's values do not outlive the caller's
// expression.
void tracePointArgs(uint32_t code, std::initializer_list<uint64_t> args) {
    Record r = makeRecord(Kind::TracePoint);
    r.metricId = code;
    r.args.assign(args.begin(), args.end());
    record(std::move(r));
}

bool staticProbesEnabled() {
    Recorder::State& s = state();
    std::lock_guard lock(s.mutex);
    return s.staticProbes;
}

void setStaticProbesEnabled(bool enabled) {
    Recorder::State& s = state();
    std::lock_guard lock(s.mutex);
    s.staticProbes = enabled;
}

// The arguments exist before this check, so a caller for whom they are costly to build should ask
// staticProbesEnabled() first.
void fireStaticProbe(std::string_view provider, std::string_view probe, std::vector<Value> args) {
    if (!staticProbesEnabled()) return;
    Record r = makeRecord(Kind::StaticProbe);
    r.category = std::string(provider);
    r.name = std::string(probe);
    r.payload = Value::array(std::move(args));
    record(std::move(r));
}

// A copy made under the lock: later records do not appear in it, and the caller may keep it
// without locking.
std::vector<Record> Recorder::records() const {
    std::lock_guard lock(state_.mutex);
    return {state_.records.begin(), state_.records.end()};
}

std::vector<Record> Recorder::ofKind(Kind kind) const {
    std::lock_guard lock(state_.mutex);
    std::vector<Record> out;
    for (const auto& r : state_.records)
        if (r.kind == kind) out.push_back(r);
    return out;
}

std::vector<Record> Recorder::submissions() const { return ofKind(Kind::Submission); }

std::map<std::string, int64_t> Recorder::counters() const {
    std::lock_guard lock(state_.mutex);
    return state_.counters;
}

std::map<std::string, std::vector<double>> Recorder::distributions() const {
    std::lock_guard lock(state_.mutex);
    std::map<std::string, std::vector<double>> out;
    for (const auto& [k, v] : state_.distributions) out[k] = {v.begin(), v.end()};
    return out;
}

// Drops only what was recorded. Refusals, switches, watches and connections stay as they are.
void Recorder::clear() {
    std::lock_guard lock(state_.mutex);
    state_.records.clear();
    state_.counters.clear();
    state_.distributions.clear();
}

Recorder& recorder() {
    static Recorder r(state());
    return r;
}

void setFileSinkEnabled(bool enabled) {
    Recorder::State& s = state();
    std::lock_guard lock(s.mutex);
    // From now on the test mode default no longer counts; only the singleton reset makes the
    // setting unset again.
    s.fileSink = enabled;
}

bool aggregateCountersEnabled() {
    Recorder::State& s = state();
    std::lock_guard lock(s.mutex);
    return s.aggregateCounters;
}

void setAggregateCountersEnabled(bool enabled) {
    Recorder::State& s = state();
    std::lock_guard lock(s.mutex);
    s.aggregateCounters = enabled;
}

bool fileSinkEnabled() {
    Recorder::State& s = state();
    std::lock_guard lock(s.mutex);
    return sinkOnLocked(s);
}

// ---- records made by class name ----------------------------------------------------------------

std::shared_ptr<MetricRecord> MetricRecord::create(std::string_view className) {
    // Availability is checked only at creation, so a record already made keeps working when its
    // class is switched off later.
    if (className.empty() || !metricRecordClassAvailable(className)) return nullptr;
    return std::make_shared<MetricRecord>(std::string(className));
}

void MetricRecord::set(std::string_view field, Value value) {
    auto it = fields_.find(field);
    if (it == fields_.end()) fields_.emplace(std::string(field), std::move(value));
    else it->second = std::move(value);
}

// Values gather in the order they are added, apart from a single value that set() may have stored
// under the same name.
void MetricRecord::add(std::string_view field, Value value) {
    auto it = repeated_.find(field);
    if (it == repeated_.end()) it = repeated_.emplace(std::string(field), std::vector<Value>{}).first;
    it->second.push_back(std::move(value));
    // The cached array lacks the new value, so it is dropped and field() builds it again. A
    // pointer that field() returned for this repeated field is no longer valid afterwards.
    repeatedViews_.erase(std::string(field));
}

// A single value wins over a repeated field of the same name. The pointer leads into the record
// itself, so it must not outlive the record.
const Value* MetricRecord::field(std::string_view name) const {
    if (auto it = fields_.find(name); it != fields_.end()) return &it->second;
    auto r = repeated_.find(name);
    if (r == repeated_.end()) return nullptr;
    auto view = repeatedViews_.find(name);
    // The array is built on first request and cached, because the returned pointer needs a Value
    // that stays in place. This const method therefore changes the record, and threads sharing one
    // must do their own locking.
    if (view == repeatedViews_.end()) view = repeatedViews_.emplace(std::string(name), Value::array(r->second)).first;
    return &view->second;
}

size_t MetricRecord::repeatedCount(std::string_view name) const {
    auto r = repeated_.find(name);
    return r == repeated_.end() ? 0 : r->second.size();
}

Value MetricRecord::dictionary() const {
    std::map<std::string, Value, std::less<>> all = fields_;
    // A repeated field becomes one array and takes the place of a single value of the same name.
    // The map leaves the entries sorted by name.
    for (const auto& [name, values] : repeated_) all[name] = Value::array(values);
    std::vector<plist::Entry> entries;
    entries.reserve(all.size());
    for (auto& [name, value] : all) entries.push_back({name, std::move(value)});
    return Value::dictionary(std::move(entries));
}

void setMetricRecordClassAvailable(std::string_view className, bool available) {
    Recorder::State& s = state();
    std::lock_guard lock(s.mutex);
    if (available) {
        // Found first and erased by iterator, because erasing by string_view directly needs C++23.
        auto it = s.unavailableClasses.find(className);
        if (it != s.unavailableClasses.end()) s.unavailableClasses.erase(it);
    } else {
        s.unavailableClasses.emplace(className);
    }
}

// The set names only the missing classes, so an unknown class counts as available.
bool metricRecordClassAvailable(std::string_view className) {
    Recorder::State& s = state();
    std::lock_guard lock(s.mutex);
    return s.unavailableClasses.find(className) == s.unavailableClasses.end();
}

}  // namespace kestros::metrics
