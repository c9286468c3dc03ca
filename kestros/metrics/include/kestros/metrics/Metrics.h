#pragma once

// Wireless metrics, aggregate counters, power-log events, stack-snapshot requests and trace
// points. Nothing leaves the device: every record is kept in memory (recorder(), the last
// kMaxRecords) and, when the file sink is on, appended as one JSON line to
// <root>/var/log/metrics.log:
//   {"time":<wall ns>,"kind":"submission","component":"...","metric":<id>,"name":"...","payload":<json>|"bytes":"<hex>"}
//   {"time":...,"kind":"scalar","key":"...","value":<new total>}
//   {"time":...,"kind":"distribution","key":"...","value":<real>}
//   {"time":...,"kind":"powerlog","category":"...","name":"...","payload":<json>}
//   {"time":...,"kind":"stackshot","reason":"...","exceptionCode":<n, when given>}
//   {"time":...,"kind":"tracepoint","code":<n>,"args":[...]}
// Property-list payloads are written in the JSON mapping of the plist module.
//
// The file sink is on by default in programs and off in tests (the dispatch test mode), and can
// be switched with setFileSinkEnabled. Thread-safe.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/plist/Value.h"

namespace kestros::metrics {

using plist::Bytes;
using plist::Value;

inline constexpr size_t kMaxRecords = 4096;
inline constexpr size_t kMaxDistributionValues = 4096;  // per key; older values drop first

// A metric: a name and either a property-list dictionary or the bytes of an encoded message.
class MetricContainer {
public:
    static MetricContainer withDictionary(std::string name, Value dictionary);
    static MetricContainer withBytes(std::string name, Bytes bytes);

    const std::string& name() const { return name_; }
    // Puts the metric's record in the container.
    void setMetric(Value dictionary) {
        dictionary_ = std::move(dictionary);
        hasBytes_ = false;
    }
    // Puts a metric of the named message class in a container made for its identifier alone.
    void setMetric(std::string className, Value dictionary) {
        name_ = std::move(className);
        setMetric(std::move(dictionary));
    }
    bool hasBytes() const { return hasBytes_; }
    const Value& dictionary() const { return dictionary_; }
    const Bytes& bytes() const { return bytes_; }

private:
    std::string name_;
    Value dictionary_;
    Bytes bytes_;
    bool hasBytes_ = false;
};

// A record of one of the metrics framework's message classes, made from the class's name at run
// time as the framework's clients do. Fields are named after their setters ("setBytesIn:" sets
// "bytesIn"); a repeated field ("addInterfaceReports:") collects its values in order; a nested
// record is kept as its dictionary. A class the framework does not have (setMetricRecordClassAvailable)
// gives no record. Not thread-safe: a record belongs to whoever builds it.
class MetricRecord {
public:
    static std::shared_ptr<MetricRecord> create(std::string_view className);

    const std::string& className() const { return className_; }
    void set(std::string_view field, Value value);
    void set(std::string_view field, const MetricRecord& record) { set(field, record.dictionary()); }
    void add(std::string_view field, Value value);
    void add(std::string_view field, const MetricRecord& record) { add(field, record.dictionary()); }
    // The field's value (an array for a repeated field), or null when never set.
    const Value* field(std::string_view name) const;
    size_t repeatedCount(std::string_view name) const;
    // Every field, sorted by name.
    Value dictionary() const;

    explicit MetricRecord(std::string className) : className_(std::move(className)) {}

private:
    std::string className_;
    std::map<std::string, Value, std::less<>> fields_;
    std::map<std::string, std::vector<Value>, std::less<>> repeated_;
    mutable std::map<std::string, Value, std::less<>> repeatedViews_;
};

// Every class is available unless a test or a device without it says otherwise.
void setMetricRecordClassAvailable(std::string_view className, bool available);
bool metricRecordClassAvailable(std::string_view className);

// The metrics service's time stamp: milliseconds of the wall clock since 1970.
uint64_t getMTXTimestamp();

// Called when the service asks for a metric, with the metric's identifier; on the thread that
// asked (any thread), so a client only posts its work from it.
using QueriableMetricCallback = std::function<void(uint32_t metricId)>;
// Called when the service asks a component to change its logging, with the request: a dictionary
// of texts whose keys the component defines.
using LoggingQueryCallback = std::function<void(const Value& request)>;

class MetricsConnection {
public:
    // None when the service refuses the component (setConnectionRefused).
    static std::shared_ptr<MetricsConnection> create(std::string componentId);
    // A connection that waits for the service's configuration before its first answer (here the
    // configuration is always at hand, so it only records the wish).
    static std::shared_ptr<MetricsConnection> create(std::string componentId, bool blockOnConfiguration);
    ~MetricsConnection();

    // The callback is run for each query of that metric while the connection lives; a second
    // registration for the same metric replaces the first. False when the service refuses it.
    bool registerQueriableMetricCallback(QueriableMetricCallback callback, uint32_t metricId);
    // The same for the component's logging requests: one callback per connection, a second
    // registration replaces the first. False for an empty callback.
    bool registerLoggingQueryCallback(LoggingQueryCallback callback);

    const std::string& componentId() const { return component_; }
    bool blocksOnConfiguration() const { return blockOnConfiguration_; }
    // A container for the metric, or none when the service does not want that metric.
    std::optional<MetricContainer> containerForMetric(uint32_t metricId, std::string name) const;
    // The same before the metric is made: the metric set in it later names its class.
    std::optional<MetricContainer> containerForMetric(uint32_t metricId) const { return containerForMetric(metricId, ""); }
    // Accepted unless the container has no name or the service is told to fail that metric
    // (setSubmissionFails); a failed submission is not recorded.
    bool submit(uint32_t metricId, const MetricContainer& container);

    explicit MetricsConnection(std::string componentId) : component_(std::move(componentId)) {}

private:
    friend size_t queryMetric(std::string_view componentId, uint32_t metricId);
    friend size_t queryLogging(std::string_view componentId, const Value& request);
    std::string component_;
    bool blockOnConfiguration_ = false;
    // Under the service's lock.
    std::map<uint32_t, std::shared_ptr<QueriableMetricCallback>> queriables_;
    std::shared_ptr<LoggingQueryCallback> logging_;
};

// The service's configuration: metrics it does not want (every metric is wanted by default).
void setMetricWanted(uint32_t metricId, bool wanted);

// The service asks the connections of a component for a metric: the callbacks registered for it
// run on the calling thread. Answers how many ran.
size_t queryMetric(std::string_view componentId, uint32_t metricId);
// How the service asks a component in another process: it sets the state of this notification
// name to the metric's identifier and posts it. A process with a queriable callback of that
// component listens for it.
std::string queryNotificationName(std::string_view componentId);
// The service asks the connections of a component to change their logging: the callbacks run on
// the calling thread. Answers how many ran.
size_t queryLogging(std::string_view componentId, const Value& request);
// How the service asks a component in another process: a distributed notification of this name
// with the user information {"id": <integer chosen by the asker>, "request": <dictionary>}. A
// process with a logging callback of that component runs it on a queue of its own, then posts
// loggingAnswerNotificationName with {"id": <the same>, "handled": <callbacks run>}. Only a
// poster holding kLoggingQueryEntitlement (or this process) is heeded: a logging request can
// make a component dump its state or stop, so any other post is logged and dropped unanswered.
inline constexpr const char* kLoggingQueryEntitlement = "com.quillon.metrics.logging-query";
std::string loggingQueryNotificationName(std::string_view componentId);
std::string loggingAnswerNotificationName(std::string_view componentId);
// Failures of the service, for the clients' error paths: connections of a component refused,
// submissions of a metric failing, queriable registrations of a metric refused.
void setConnectionRefused(std::string_view componentId, bool refused);
void setSubmissionFails(uint32_t metricId, bool fails);
void setQueriableRegistrationRefused(uint32_t metricId, bool refused);

// Aggregate counters. Whether the device keeps them (it does unless a test switches them off;
// clients that find them off make no counters at all).
bool aggregateCountersEnabled();
void setAggregateCountersEnabled(bool enabled);
void addValueForScalarKey(std::string_view key, int64_t value);
void setValueForScalarKey(std::string_view key, int64_t value);
void pushValueForDistributionKey(std::string_view key, double value);
// The service's monotonic time (nanoseconds of the platform clock), and the push of the seconds
// elapsed since such a start time; it answers those seconds (0 for a start in the future).
uint64_t getMonotonicTime();
double pushTimeIntervalForDistributionKeySinceStartTime(std::string_view key, uint64_t startTime);

void powerLogEvent(std::string_view category, std::string_view name, const Value& dictionary);
// Registered power-log events: whether the power log takes them from a client under an agent
// (it does unless told otherwise), and logging one, recorded with the category "<agent>".
bool powerLogShouldLogRegisteredEvent(int agent, std::string_view client);
void setPowerLogAcceptsRegisteredEvents(int agent, std::string_view client, bool accepts);
void powerLogRegisteredEvent(int agent, std::string_view name, const Value& dictionary);
// The exception code (0: none) says what asked for the report; the record keeps it in value.
void requestStackshot(std::string_view reason, uint32_t exceptionCode = 0);
void tracePointArgs(uint32_t code, std::initializer_list<uint64_t> args);
// Up to four integer arguments, as the kernel trace call takes.
template <class... Args>
void tracePoint(uint32_t code, Args... args) {
    static_assert(sizeof...(Args) <= 4, "a trace point carries at most four arguments");
    tracePointArgs(code, {static_cast<uint64_t>(args)...});
}

// Static trace probes: named probes of a provider that a tracing tool may switch on. Off until
// switched on, or from the start when the environment sets kStaticProbesEnvironment to anything
// but "" or "0"; a probe fired while on is recorded with its arguments (category: the provider,
// name: the probe, payload: the arguments as an array). Callers test staticProbesEnabled()
// first, so that arguments are made only while someone traces.
inline constexpr const char* kStaticProbesEnvironment = "KESTROS_STATIC_PROBES";
bool staticProbesEnabled();
void setStaticProbesEnabled(bool enabled);
void fireStaticProbe(std::string_view provider, std::string_view probe, std::vector<Value> args);

enum class Kind { Submission, Scalar, Distribution, PowerLog, Stackshot, TracePoint, StaticProbe };

struct Record {
    Kind kind = Kind::Submission;
    int64_t wallNanoseconds = 0;
    std::string component;  // submissions
    uint32_t metricId = 0;  // submissions; trace-point code
    std::string name;       // container or power-log event name; scalar/distribution key; stackshot reason
    std::string category;   // power log
    Value payload;          // dictionary of a submission or power-log event
    Bytes bytes;            // encoded submission
    bool hasBytes = false;
    int64_t value = 0;      // scalar: the new total; stackshot: the exception code
    double real = 0;        // distribution
    std::vector<uint64_t> args;
};

class Recorder {
public:
    std::vector<Record> records() const;
    std::vector<Record> submissions() const;
    std::vector<Record> ofKind(Kind kind) const;
    std::map<std::string, int64_t> counters() const;
    std::map<std::string, std::vector<double>> distributions() const;
    void clear();

    struct State;
    explicit Recorder(State& state) : state_(state) {}

private:
    State& state_;
};

Recorder& recorder();

void setFileSinkEnabled(bool enabled);
bool fileSinkEnabled();

}  // namespace kestros::metrics
