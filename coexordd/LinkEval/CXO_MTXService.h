#pragma once

// Hands the link-evaluation records to the platform's wireless metrics service, as component 35.
// The service may ask for any of the five metrics at a time of its choosing (its callbacks only
// post here); the call-end and streaming records are also pushed when they are complete. Runs on
// the hand-over queue, where the records are written.

#include <cstdint>
#include <memory>

#include "kestros/dispatch/Queue.h"

namespace kestros::metrics {
class MetricsConnection;
}

inline constexpr uint32_t kCXOMetricsComponent = 35;
inline constexpr uint32_t kCXOMetricPrefChange1 = 0x230001;
inline constexpr uint32_t kCXOMetricPrefChange2 = 0x230002;
inline constexpr uint32_t kCXOMetricPrefInit = 0x230003;
inline constexpr uint32_t kCXOMetricWiFiCallingEnd = 0x230004;
inline constexpr uint32_t kCXOMetricStreaming = 0x230005;

class CXO_MTXService {
public:
    // Connects to the metrics service and registers the five queriable metrics.
    CXO_MTXService();
    ~CXO_MTXService();

    // On the queue: submits the metric asked for.
    void processMetricQuery(uint32_t metricId);
    // On the queue. A record is cleared after every submission that built its metric, whether
    // the service took it or not (the service asks again for what it missed); when the metric
    // could not be built (no connection, record or container) the record keeps counting.
    void submitMetricWifiToCellular();
    void submitMetricCellularToWifi();
    void submitMetricPrefInit();
    void submitMericWiFiCallingEnd();
    void submitMericStreaming();

private:
    kestros::dispatch::QueuePtr mQueue;
    std::shared_ptr<kestros::metrics::MetricsConnection> mConnection;
    // What the callbacks hold: they may run on any thread after this object is gone.
    std::shared_ptr<bool> mAlive;
};
