#pragma once
// Totals over a period (messages, cellular bytes, registration durations, traffic per default
// route) that the metrics service asks for. Each total answers the service's query for its
// identifier with one record covering the period since the last report; counts survive a
// restart through the preference domain "com.quillon.Telvane.counts".
//
// Persistence: every increment writes the running count, and a report writes 0 with the start
// of the new period, so a restart neither reports a count again nor loses one.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/dispatch/Source.h"
#include "kestros/net/NetworkStatistics.h"

namespace mtx::metrics {

inline constexpr const char* kCountsDomain = "com.quillon.Telvane.counts";

class MetricCounter {
public:
    explicit MetricCounter(uint32_t metricId);
    virtual ~MetricCounter();
    MetricCounter(const MetricCounter&) = delete;
    MetricCounter& operator=(const MetricCounter&) = delete;

    uint32_t metricId() const { return metricId_; }
    void increment();
    uint64_t count() const;
    int64_t periodStart() const;

    // The service's query: report the period that ends now and start the next one.
    void onQuery();

protected:
    // Registers the query callback for the identifier when the connection exists. Derived
    // counters call it once loaded (and unregister before they go), so that a query never
    // reaches a half-built or half-destroyed counter.
    void registerQuery();
    void unregisterQuery();
    // Writes a count and period start to the preference domain.
    virtual void store(uint64_t count, int64_t periodStart) = 0;
    // Submits the record of a finished period.
    virtual void report(uint32_t metricId, uint64_t count, int64_t periodStart) = 0;

    const uint32_t metricId_;
    mutable std::mutex mutex_;
    uint64_t count_ = 0;
    int64_t periodStart_ = 0;
};

class OneMetricCounter final : public MetricCounter {
public:
    OneMetricCounter(uint32_t metricId, std::string key);
    ~OneMetricCounter() override;
    const std::string& key() const { return key_; }

protected:
    void store(uint64_t count, int64_t periodStart) override;
    void report(uint32_t metricId, uint64_t count, int64_t periodStart) override;

private:
    std::string key_;
};

// Counts of one traffic source or one accumulation bucket; round-trip times in microseconds.
struct InterfaceCounts {
    uint32_t rxBytes = 0;
    uint32_t txBytes = 0;
    uint32_t retransmittedBytes = 0;
    uint32_t rttMinimum = 0;
    uint32_t rttAverage = 0;
    uint32_t rttVariance = 0;
    uint64_t time = 0;
};

// Traffic on the default routes per interface kind, in hourly snapshots that the service
// collects with query 524337. The statistics handlers and the timer run on the counter's serial
// queue and hold only a weak reference to it.
class InterfaceHistogramCounter : public std::enable_shared_from_this<InterfaceHistogramCounter> {
public:
    enum Kind : int { kCellularIPv4 = 1, kCellularIPv6 = 2, kOtherIPv4 = 3, kOtherIPv6 = 4 };
    static constexpr size_t kMaxHistory = 48;
    static constexpr uint32_t kMetricId = 0x80031;  // 524337
    static constexpr int64_t kSnapshotIntervalSeconds = 3600;
    static constexpr const char* kOtherInterface = "en0";

    // Creates the counter and starts tracking the default routes.
    static std::shared_ptr<InterfaceHistogramCounter> create();
    ~InterfaceHistogramCounter();

    // Adds the traffic of one source between two counts to its kind's bucket.
    void account(int kind, const InterfaceCounts& previous, const InterfaceCounts& latest);
    // Moves every bucket into its history (dropping the oldest beyond kMaxHistory).
    void snapshot();
    // Submits the histories as one record and clears them.
    void report();

    std::deque<InterfaceCounts> history(int kind) const;
    InterfaceCounts bucket(int kind) const;
    size_t trackedSources() const;
    const kestros::dispatch::QueuePtr& queue() const { return queue_; }
    // The cellular interface: "pdp_ip" and the number of the internet connection's context, as
    // the data service has it when asked.
    static std::string cellularInterface();

    InterfaceHistogramCounter();

private:
    enum class Stage { Described, CountedOnce, Counted };
    struct Source {
        kestros::net::RouteSourcePtr source;
        int kind = 0;
        Stage stage = Stage::Described;
        bool queryPending = false;
        InterfaceCounts previous;
        InterfaceCounts latest;
    };

    void start();
    void onNewSource(const kestros::net::RouteSourcePtr& source);
    void onDescription(uint64_t routeId, const kestros::net::RouteSourcePtr& source,
                       const kestros::net::RouteDescription& d);
    void onCounts(uint64_t routeId, const kestros::net::RouteCounts& c);
    void onRemoved(uint64_t routeId);
    void snapshotWhenNonePending();
    void armTimer();
    void onTimer();
    void reportOnQueue();

    kestros::dispatch::QueuePtr queue_;
    kestros::net::NetworkStatisticsManagerPtr manager_;
    std::map<uint64_t, Source> sources_;  // on queue_
    bool timerArmed_ = false;            // on queue_
    // A wall-clock hour: a time change or a sleep must not stretch the snapshot period.
    std::shared_ptr<kestros::dispatch::TimerSource> timer_;  // on queue_
    mutable std::mutex mutex_;           // buckets, histories, snapshot time
    std::array<InterfaceCounts, 4> buckets_{};
    std::array<std::deque<InterfaceCounts>, 4> histories_{};
    uint64_t snapshotTime_ = 0;
};

class MetricCounters {
public:
    static constexpr uint32_t kMetricBytesSent = 0x80027;
    static constexpr uint32_t kMetricBytesReceived = 0x80028;
    static constexpr uint32_t kMetricRegistrationDuration = 0x800C2;

    // Created on first use; main creates it at start-up.
    static MetricCounters& instance();
    // Drops the instance (test teardown).
    static void resetForTests();

    MetricCounters();
    ~MetricCounters();

    OneMetricCounter& moSmsSendSuccessful() { return *counters_[0]; }
    OneMetricCounter& moSmsSendFailed() { return *counters_[1]; }
    OneMetricCounter& mtSmsRecvSuccessful() { return *counters_[2]; }
    OneMetricCounter& mtSmsRecvFailed() { return *counters_[3]; }
    OneMetricCounter& moMmsSendSuccessful() { return *counters_[4]; }
    OneMetricCounter& moMmsSendFailed() { return *counters_[5]; }
    OneMetricCounter& mtMmsRecvSuccessful() { return *counters_[6]; }
    OneMetricCounter& mtMmsRecvFailed() { return *counters_[7]; }
    OneMetricCounter& vvmNotificationsRecved() { return *counters_[8]; }
    OneMetricCounter& srumbAttempt() { return *counters_[9]; }
    const std::vector<std::unique_ptr<OneMetricCounter>>& counters() const { return counters_; }

    // Output (sent) or input bytes of every "pdp_ip" interface; 0 when the list cannot be read.
    static uint64_t getRawBytesForAllPDPs(bool sent);

    void addRegistrationDuration(uint32_t seconds, int status, int accessKind, uint64_t bits, int flagA,
                                 bool flagB);
    void submitRegistrationDurationMetric();
    // Empties every bucket without a report (the system determination starts a fresh period).
    void clearRegistrationDurations();
    // Buckets 1 to 17, then total parts A to H, then the unreported bucket.
    std::array<uint32_t, 26> registrationBuckets() const;

    static constexpr uint32_t kMetricSignalBarHistogram = 0x8002B;    // 524331
    static constexpr uint32_t kMetricSignalBarFluctuation = 0x80032;  // 524338
    static constexpr size_t kSignalBarLevels = 6;  // 0 to 5 bars
    // One observation of the displayed signal bars (levels above 5 count as 5).
    void recordSignalBars(unsigned bars);
    std::array<uint32_t, kSignalBarLevels> signalBarCounts() const;

    void startInterfaceHistogram();
    InterfaceHistogramCounter* interfaceHistogram() { return histogram_.get(); }

private:
    struct ByteCounter {
        const char* key;
        uint32_t metricId;
        bool sent;
        uint64_t storedBytes = 0;
        uint64_t rawAtLastQuery = 0;
        int64_t periodStart = 0;
    };
    void loadByteCounter(ByteCounter& c);
    void reportByteCounter(ByteCounter& c);

    std::vector<std::unique_ptr<OneMetricCounter>> counters_;
    std::mutex bytesMutex_;
    std::array<ByteCounter, 2> bytes_;
    mutable std::mutex registrationMutex_;
    std::array<uint32_t, 26> registration_{};
    void reportSignalBars(uint32_t metricId, bool fluctuation);
    mutable std::mutex signalBarMutex_;
    std::array<uint32_t, kSignalBarLevels> signalBars_{};
    int64_t lastFluctuationReport_ = 0;
    std::once_flag histogramOnce_;
    std::shared_ptr<InterfaceHistogramCounter> histogram_;
};

}  // namespace mtx::metrics
