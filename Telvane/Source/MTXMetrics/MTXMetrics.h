#pragma once
// The daemon's one connection to the metrics service, the metric identifiers the service wants,
// and the submitters with which the daemon's components report one record each.
//
// The service's client library is not part of this system: MetricsClient below is the least of
// it that the daemon needs (wanted metrics, query and configuration callbacks, timestamps, debug
// operations). Submissions go to kestros::metrics, one property-list dictionary per record with
// the record's values under "v0", "v1", ... and its timestamp under "timestamp".
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Telvane/Source/Events/EventLogger.h"
#include "kestros/metrics/Metrics.h"

namespace mtx::metrics {

// One record: its values in order and, when the caller already stamped it, a timestamp.
struct MetricRecord {
    std::vector<kestros::plist::Value> values;
    std::optional<uint64_t> timestamp;

    MetricRecord& add(kestros::plist::Value v) {
        values.push_back(std::move(v));
        return *this;
    }
};

class MetricsClient : public std::enable_shared_from_this<MetricsClient> {
public:
    using ConfigChangeCallback = std::function<void(const std::vector<uint32_t>& wanted,
                                                    const std::vector<uint32_t>& unwanted)>;
    using QueryCallback = std::function<void(uint32_t metricId)>;
    // A logging request of the service: a dictionary of text values.
    using LoggingCallback = std::function<void(const kestros::plist::Value& request)>;

    explicit MetricsClient(uint32_t componentId);

    uint32_t componentId() const { return componentId_; }
    bool isWanted(uint32_t metricId) const;
    // The service's clock: wall-clock milliseconds.
    uint64_t currentTimestamp() const;
    bool submit(uint32_t metricId, MetricRecord record, uint64_t timestamp);

    bool forceUpload();
    bool logConfigurations();
    bool loadPresetConfiguration();
    bool clearConfiguration();

    void setConfigChangeCallback(ConfigChangeCallback cb);
    // An empty callback removes the one registered for metricId. The first callback of an
    // identifier registers it with the service's connection, whose queries then reach query().
    void setQueryCallback(uint32_t metricId, QueryCallback cb);
    bool hasQueryCallback(uint32_t metricId) const;
    // Registers with the service's connection too, whose logging queries then reach
    // requestLogging() on the queue the service calls back on.
    void setLoggingCallback(LoggingCallback cb);

    // What the service does: change the configuration, query one metric.
    void deliverConfigChange(const std::vector<uint32_t>& wanted, const std::vector<uint32_t>& unwanted);
    void query(uint32_t metricId);
    void requestLogging(const kestros::plist::Value& request);

private:
    const uint32_t componentId_;
    std::shared_ptr<kestros::metrics::MetricsConnection> connection_;
    mutable std::mutex mutex_;
    std::vector<uint32_t> wanted_;
    ConfigChangeCallback configChange_;
    std::map<uint32_t, QueryCallback> queries_;
    std::set<uint32_t> registeredWithService_;
    LoggingCallback logging_;
    bool loggingRegisteredWithService_ = false;
};

using MetricsClientPtr = std::shared_ptr<MetricsClient>;

inline constexpr uint32_t kMetricTelvaneStart = 0x8004B;
inline constexpr uint32_t kMetricSmsSendStart = 0x8000B;
inline constexpr uint32_t kMetricSmsSendEnd = 0x8000C;
inline constexpr uint32_t kMetricMmsSendStart = 0x8000E;
inline constexpr uint32_t kMetricMmsSendEnd = 0x8000F;
inline constexpr uint32_t kMetricMmsNotificationReceived = 0x80010;
inline constexpr uint32_t kMetricMmsRetrieveState = 0x80011;
inline constexpr uint32_t kMetricMmsFinishRetrieve = 0x80012;
inline constexpr uint32_t kMetricAirplaneMode = 0x80014;
inline constexpr uint32_t kMetricPdpContextDeactivate = 0x80013;
inline constexpr uint32_t kMetricPdpContextActivationStart = 0x80009;
inline constexpr uint32_t kMetricPdpContextActivationEnd = 0x8000A;
inline constexpr uint32_t kMetricMobikeResult = 0x80104;
inline constexpr uint32_t kMetricRatSelectionChange = 0x8001D;
inline constexpr uint32_t kMetricApSleepState = 0x80072;

inline event::EventLogger<> mtxConfigChange{"mtx_config_change"};
inline event::EventLogger<> mtxRegCollection{"MTXRegCollection"};

// Creates the connection (replacing any earlier one), arms the start-up metric 15 s ahead and
// registers the configuration-change callback.
void initMTXMetrics(uint32_t componentId);
// Empty before initMTXMetrics.
MetricsClientPtr getMetricsServerConnection();
bool metricIsWanted(uint32_t metricId);
bool isMetricConfigured(uint32_t metricId);

void submitMetric(MetricRecord record, uint32_t metricId);
void submitTelvaneStartMetric(bool startedMoreThanOnce);
void submitSmsSendStartMetric(int32_t a, int32_t b);
void submitSmsSendEndMetric(int32_t a, int32_t b);
void submitMmsSendStartMetric(const std::string& text, int32_t messageSize, int32_t b);
void submitMmsSendEndMetric(int32_t a, int32_t b, const std::string& text);
void submitMmsNotificationReceivedMetric(const std::string& text, int32_t messageSize);
void submitMmsRetrieveStateMetric(int32_t a, int32_t b, int32_t c);
void submitMmsFinishRetrieveMetric(int32_t a, int32_t b, const std::string& text, int32_t c);
void submitAirplaneModeMetric(bool on);
void submitPdpContextDeactivateMetric(int32_t a, const std::string& t1, const std::string& t2,
                                      const std::string& t3, const std::string& t4, const std::string& t5,
                                      int32_t b, int32_t c);
void submitPdpContextActivationStartMetric(int32_t a, const std::string& t1, const std::string& t2, int32_t b,
                                           int32_t c);
void submitPdpContextActivationEndMetric(int32_t a, bool success, int32_t b, const std::string& ipAddress,
                                         const std::string& t1, const std::string& t2, int32_t c, int32_t d,
                                         int32_t e, const std::string& o1, const std::string& o2,
                                         const std::string& o3, int32_t f);
void submitMobikeResultMetric(uint32_t a, const std::string& t1, uint32_t b, uint32_t c, bool flag1,
                              const std::string& optional, uint64_t v, bool flag2, uint32_t d);
void submitRatSelectionChangeMetric(int32_t rat);
void submitApSleepStateMetric(int32_t state);

bool metricsForceUpload();
bool metricsLogConfigurations();
bool metricsLoadPresetConfiguration();
bool metricsClearConfiguration();

// Seconds since the epoch times 1000 plus microseconds / 1000.
int64_t getWallClockMilliseconds();
const char* getSwitchStateName(int state);
// Keeps the first two parts of an IPv4 address, drops IPv6 addresses entirely.
std::string maskIpAddress(const std::string& address);

// Drops the connection and the counters of this file; for test teardown.
void resetMTXMetricsForTests();

}  // namespace mtx::metrics
