#pragma once

// Hand-over and Wi-Fi calling metrics of the link evaluation, one per process. Link changes are
// counted here as the evaluation pass reports them; turning them into submitted records (and the
// metrics-service connection) is still to come.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The call-end record of the Wi-Fi calling metrics.
struct CXOWiFiCallingEnd {
    uint64_t callDuration = 0;
    int32_t reason = 0;
    // The Wi-Fi side, filled when a call ends.
    bool HO_Capability = false;
    int32_t Beacon_Rate = 0;
    int32_t WiFi_TxPER = 0;
    int32_t WiFi_RSSI = 0;
    int32_t WiFi_SINR = 0;
    int32_t BSS_Load = 0;
    bool Captive_Network = false;
    int32_t WOW_Enabled = 0;
    bool iWLAN_Status = false;
    std::string CXO_Recommended_RAT;
    int32_t LTE_RSRP = 0;
    int32_t LTE_Voice_LQM = 0;
    // The voice figures, filled with each RTP report.
    uint64_t Mochel_RTP_Packet_Loss = 0;
    uint32_t Mochel_Erasures = 0;
    uint64_t Mochel_Nominal_Jitter_Buffer_Size = 0;
    uint64_t Mochel_Dejitter_Buffer_Underflow = 0;
    uint64_t Mochel_Nominal_Jitter_BufferCall = 0;
};

// The streaming record, filled by the bandwidth evaluator; metricsUpdate: it holds values not yet
// submitted.
struct CXOMetricsiRATStreaming {
    uint64_t timestamp = 0;
    uint32_t counter = 0;
    uint32_t actualHighBandwidth = 0;
    uint32_t actualLowBandwidth = 0;
    uint32_t maxOfActualLowBandwidth = 0;
    int32_t deviation = 0;
    uint32_t estimatedHighBandwidth = 0;
    uint32_t estimatedLowBandwidth = 0;
    uint32_t movingAvgHighBandwidth = 0;
    uint32_t movingAvgLowBandwidth = 0;
    int64_t wifiRssi = 0;
    uint32_t phyRate = 0;
    uint32_t cca = 0;
    uint32_t StationCount = 0;
    bool metricsUpdate = false;
};

class CXO_MTXService;

struct CXO_LinkChangeMetric {
    bool toWiFi = false;  // cellular to Wi-Fi, else Wi-Fi to cellular
    bool callActive = false;
    uint64_t applicationType = 0;
    int32_t motionState = 0;
    uint32_t reason = 0;
    double date = 0;  // wall-clock seconds of the change
};

class CXO_MetricsService {
public:
    CXO_MetricsService();
    ~CXO_MetricsService();
    static CXO_MetricsService* sharedInstance();

    void initHandoverMetrics();
    void initWiFiCallingMetrics();
    // Creates the submission service unless it exists.
    void initMTXService();
    CXO_MTXService* getMTXService();
    // A new streaming holder each call; the record lives in it.
    void initStreamingMetrics();
    // None while there is no streaming holder. On the hand-over queue.
    CXOMetricsiRATStreaming* getCXOStreaming();
    void resetStreaming();
    CXOWiFiCallingEnd* wifiCallingEnd() { return &mCallEnd; }

    void updateiRATMetricCellToWifi(bool callActive, uint64_t applicationType, int32_t motionState, uint32_t reason);
    void updateiRATMetricWifiToCell(bool callActive, uint64_t applicationType, int32_t motionState, uint32_t reason);

    std::vector<CXO_LinkChangeMetric> linkChanges() const;
    // Hands the call-end record over for submission; the records handed over are kept.
    void submitMericWiFiCallingEnd();
    std::vector<CXOWiFiCallingEnd> submittedCallEnds() const;
    bool mtxServiceInitialised() const;

private:
    mutable std::mutex mLock;
    std::vector<CXO_LinkChangeMetric> mChanges;
    CXOWiFiCallingEnd mCallEnd;
    std::vector<CXOWiFiCallingEnd> mSubmittedCallEnds;
    std::unique_ptr<CXO_MTXService> mMTXService;
    std::unique_ptr<CXOMetricsiRATStreaming> mStreaming;
};
