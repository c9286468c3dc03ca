#pragma once

// Hands the link-evaluation records to the platform's wireless metrics service, as component 35.
// Runs on the hand-over queue, where the records are written; a record is cleared after every
// attempt that got as far as building its metric, whatever the submission answered.

#include <cstdint>
#include <memory>

namespace kestros::metrics {
class MetricsConnection;
}

inline constexpr uint32_t kCXOMetricsComponent = 35;
inline constexpr uint32_t kCXOMetricStreaming = 0x230005;

class CXO_MTXService {
public:
    CXO_MTXService();
    ~CXO_MTXService();
    // The streaming record as "Streaming" (0x230005): its counter and one throughput evaluation.
    void submitMericStreaming();

private:
    std::shared_ptr<kestros::metrics::MetricsConnection> mConnection;
};
