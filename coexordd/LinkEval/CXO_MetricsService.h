#pragma once

// Hand-over and Wi-Fi calling metrics of the link evaluation, one per process. Link changes are
// counted here as the evaluation pass reports them; turning them into submitted records (and the
// metrics-service connection) is still to come.

#include <cstdint>
#include <mutex>
#include <vector>

// The call-end record of the Wi-Fi calling metrics.
struct CXOWiFiCallingEnd {
    uint64_t callDuration = 0;
    int32_t reason = 0;
};

struct CXO_LinkChangeMetric {
    bool toWiFi = false;  // cellular to Wi-Fi, else Wi-Fi to cellular
    bool callActive = false;
    uint64_t applicationType = 0;
    int32_t motionState = 0;
    uint32_t reason = 0;
};

class CXO_MetricsService {
public:
    static CXO_MetricsService* sharedInstance();

    void initHandoverMetrics();
    void initWiFiCallingMetrics();
    void initMTXService();
    CXOWiFiCallingEnd* wifiCallingEnd() { return &mCallEnd; }

    void updateiRATMetricCellToWifi(bool callActive, uint64_t applicationType, int32_t motionState, uint32_t reason);
    void updateiRATMetricWifiToCell(bool callActive, uint64_t applicationType, int32_t motionState, uint32_t reason);

    std::vector<CXO_LinkChangeMetric> linkChanges() const;
    bool mtxServiceInitialised() const;

private:
    mutable std::mutex mLock;
    std::vector<CXO_LinkChangeMetric> mChanges;
    CXOWiFiCallingEnd mCallEnd;
    bool mMTX = false;
};
