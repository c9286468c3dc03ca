#pragma once

// Link statistics of the Wi-Fi link, fed by the device's link-quality reports, and the bandwidth
// estimates the link-evaluation managers read. Updates run on the hand-over manager's queue while
// the managers read from theirs, so every operation takes the statistics' own lock.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "coexordd/Platform/CXN_PlatformLogging.h"
#include "kestros/plist/Value.h"

namespace coexordd {

// Marks a missing value: an absent report key reads as it, and an update with it changes nothing.
inline constexpr int64_t kCXNMissingValue = -600;

// One link-quality report, read once where it arrives. A key that is absent or not a number
// reads as missing.
struct CXN_WiFiLQMReport {
    int32_t rssi = int32_t(kCXNMissingValue);
    int64_t snr = kCXNMissingValue;
    int64_t txFrames = kCXNMissingValue, txRetrans = kCXNMissingValue, txFail = kCXNMissingValue;
    int64_t fwTxFrames = kCXNMissingValue, fwTxRetrans = kCXNMissingValue, fwTxFail = kCXNMissingValue;
    int64_t rxFrames = kCXNMissingValue, rxRetry = kCXNMissingValue;
    int64_t rxBeacons = kCXNMissingValue, rxBeaconSched = kCXNMissingValue;
    int64_t cca = kCXNMissingValue;
    int64_t stationCount = kCXNMissingValue, channelUtilization = kCXNMissingValue;
    int64_t txRate = kCXNMissingValue, txFallbackRate = kCXNMissingValue, rxRate = kCXNMissingValue;
    bool hasStationCount = false;
    bool hasChannelUtilization = false;
    bool hasTxRate = false;

    // None when the report is not a dictionary.
    static std::optional<CXN_WiFiLQMReport> from(const kestros::plist::Value& report);
};

// Minimum, maximum, moving-average minimum, moving-average maximum (kbit/s of L3 throughput) and
// a fifth slot that belongs to the caller.
using CXN_WiFiBandwidthRecord = std::array<uint64_t, 5>;

class CXN_WiFiLinkStatistics {
public:
    explicit CXN_WiFiLinkStatistics(std::shared_ptr<CXN_LogSink> log);
    virtual ~CXN_WiFiLinkStatistics() = default;

    // The statistics part of one report, in the order the managers rely on.
    void applyLinkQualityReport(const CXN_WiFiLQMReport& report);

    void setRSSI(int64_t rssi);
    void setSNR(int64_t snr);
    void updateTxStats(int64_t frames, int64_t retransmissions, int64_t failures);
    void updateTxPer();
    void updateFwTxStats(int64_t frames, int64_t retransmissions, int64_t failures);
    void updateFwTxPer();
    void updateRxStats(int64_t frames, int64_t retried);
    void updateRxRatio();
    void updateRxBeacons(int64_t received, int64_t scheduled);
    void updateRxBeaconPer();
    void updateCCA(int64_t cca);
    void updateChanUtilization(int32_t utilization);
    void updateStationCount(int32_t count);
    void resetStationCount(int32_t count);
    void updatePhyRates(int64_t txRate, int64_t txFallbackRate, int64_t rxRate);

    void resetCumulativeCounters();
    void resetWiFiBWEstimationState();

    int64_t getRSSI() const;
    int64_t getSNR() const;
    int64_t getCCA() const;
    int32_t getChannelUtlization() const;
    int32_t getConnectedStationCount() const;
    int32_t getStationCountWithPendingData() const;
    double getTxFail() const;
    double getTxPer() const;
    double getFwTxPer() const;
    double getCumulativeTxPer() const;
    double getCumulativeFwTxPer() const;
    double getMovingAverageTxPer() const;
    double getBeaconPer() const;
    double getRxRetryPercent() const;
    double getMovingAvgOfRxRetryPercent() const;
    double getRxRatio() const;
    double getTxRetryPercent();
    int64_t getRxPacket() const;
    float getTxPhyRate() const;
    float getRxPhyRate() const;
    float getprevRxPhyRate() const;
    float calculatePhyRate() const;

    bool isTxPerValid();
    bool isFwTxPerValid();
    bool isCumulativeTxPerValid() const;
    bool isCumulativeFwTxPerValid() const;
    bool isMovingAverageTxPerValid() const;
    bool isBeaconPerValid() const;
    bool isQBSSLoadValid() const;

    float getEstimatedAvailableRxPhyBandwidth();
    float getCalculatedAvailableRxPhyBandwidth();
    float getCalculatedAvailableTxPhyBandwidth();
    void getMinMaxAvailableRxBandwidth(CXN_WiFiBandwidthRecord& record);
    float getL3Bandwidth(int64_t packetSize, float phyRate) const;

    // Moving averages and sums, for the managers' logs and the tests.
    double movingAverageTxFrame() const;
    double movingAverageTxFail() const;
    int64_t movingAvgRxFrame() const;
    int64_t movingAvgRxRetrans() const;
    int64_t cumulativeTxFrame() const;
    int64_t cumulativeTxRetrans() const;
    int64_t cumulativeTxFail() const;
    float minMovAvgBW() const;
    float maxMovAvgBW() const;

protected:
    CXN_LogSink& log() const { return *log_; }

private:
    double txRetryPercentLocked();
    float availableBandwidth(const char* name, float rate, int32_t stations, bool rxFirst);

    std::shared_ptr<CXN_LogSink> log_;
    mutable std::recursive_mutex mutex_;

    int64_t m_rawRssi = 0, m_Snr = 0;
    int64_t m_txFrame = 0, m_txRetrans = 0, m_txFail = 0;
    double m_txPer = 0, m_txRetryPercent = 0;
    int64_t m_cumulative_txFrame = 0, m_cumulative_txRetrans = 0, m_cumulative_txFail = 0;
    double m_cumulative_txPer = 0;
    double m_movingAverage_txFrame = 0, m_movingAverage_txFail = 0, m_movingAverageTxPer = 0;
    int64_t m_fw_txFrame = 0, m_fw_txRetrans = 0, m_fw_txFail = 0;
    double m_fw_txPer = 0;
    int64_t m_cumulative_fw_txFrame = 0, m_cumulative_fw_txRetrans = 0, m_cumulative_fw_txFail = 0;
    double m_cumulative_fw_txPer = 0;
    int64_t m_rxFrame = 0, m_rxRetrans = 0;
    int64_t m_movingAvgRxFrame = 0, m_movingAvgRxRetrans = 0;
    double m_rxRetryRatio = 0, m_rxRetryPercent = 0, m_rxMovingAvgRetryPercent = 0;
    int64_t m_rxBeacons = 0, m_rxBeaconSched = 0;
    double m_beaconPer = 0;
    bool m_valid_beacon_per = false;
    int64_t m_cca = 0;
    int32_t m_channelUtilization = 0, m_connectedStationCount = 0;
    bool m_apSupportsQbssLoad = false;
    // The rates start at 0 rather than at a made-up figure, so that no bandwidth is claimed for a
    // link before its first rate report.
    float m_txPhyRate = 0, m_rxPhyRate = 0, m_prevRxPhyRate = 0;
    float m_minMovAvgBW = 0, m_maxMovAvgBW = 0;
    bool m_valid_tx_error_measurements = false, m_valid_fw_tx_error_measurements = false;
};

}  // namespace coexordd
