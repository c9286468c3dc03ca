/*
 * Turns link-quality reports into counters, error ratios and moving averages, and derives
 * bandwidth estimates from them. A report is first read into a plain record, then fed through the
 * update methods, where counters go in before the ratios computed from them. The getters and
 * estimates work on whatever the last accepted values were, since a rejected update leaves older
 * counters in place. Public methods call one another while holding the lock, which works only
 * because the mutex is recursive. Some estimates also write state, so asking for them is not a
 * pure read.
 */
#include "coexordd/WiFi/CXN_WiFiLinkStatistics.h"

#include <algorithm>
#include <cmath>

#include "coexordd/WiFi/CXN_WiFiLogCategories.h"

namespace coexordd {

using kestros::plist::Value;

namespace {
// Keeps a zero denominator from dividing by zero: 0 failures in 0 frames gives 0, while 1 failure
// in 0 frames gives about 1000000, which the range checks reject.
constexpr double kEpsilon = 1e-6;
constexpr double kMissing = double(kCXNMissingValue);

// Report counters come from the driver unchecked: sums wrap rather than overflow.
int64_t wrapAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
// The 128-bit product can't overflow, and the weighted mean fits in 64 bits again. Integer
// division drops the remainder, so the average can settle below a steady input: fed 100 each time
// it climbs to 89 and stays there, as (11 * 89 + 100) / 12 is 89 again.
int64_t movingAverage12(int64_t old, int64_t value) { return int64_t((__int128(11) * old + value) / 12); }

// The flag in present tells whether the key yielded an integer, which the returned number alone
// can't: a report may carry -600 itself.
int64_t readNumber(const Value& report, std::string_view key, bool* present = nullptr) {
    auto v = report.getInt(key);
    if (present) *present = v.has_value();
    return v.value_or(kCXNMissingValue);
}
}  // namespace

std::optional<CXN_WiFiLQMReport> CXN_WiFiLQMReport::from(const Value& report) {
    if (!report.isDictionary()) return std::nullopt;
    CXN_WiFiLQMReport r;
    r.rssi = int32_t(readNumber(report, "RSSI"));
    r.snr = readNumber(report, "SNR");
    r.txFrames = readNumber(report, "TXFRAMES");
    r.txRetrans = readNumber(report, "TXRETRANS");
    r.txFail = readNumber(report, "TXFAIL");
    r.fwTxFrames = readNumber(report, "TXFWFRAMES");
    r.fwTxRetrans = readNumber(report, "TXFWRETRANS");
    r.fwTxFail = readNumber(report, "TXFWFAIL");
    r.rxFrames = readNumber(report, "RXFRAMES");
    r.rxRetry = readNumber(report, "RXRETRYFRMS");
    r.rxBeacons = readNumber(report, "RXBEACONFRMS");
    r.rxBeaconSched = readNumber(report, "RXBEACONSCHED");
    r.cca = readNumber(report, "CCA");
    r.stationCount = readNumber(report, "QBSS_STA_COUNT", &r.hasStationCount);
    r.channelUtilization = readNumber(report, "QBSS_CHAN_UTIL", &r.hasChannelUtilization);
    r.txRate = readNumber(report, "TXRATE", &r.hasTxRate);
    r.txFallbackRate = readNumber(report, "TXFBRATE");
    r.rxRate = readNumber(report, "RXRATE");
    return r;
}

CXN_WiFiLinkStatistics::CXN_WiFiLinkStatistics(std::shared_ptr<CXN_LogSink> log) : log_(std::move(log)) {}

// Holds the lock across the whole report, so a reader on another thread can't see new counters
// beside old ratios. The update methods take the lock again on their own.
void CXN_WiFiLinkStatistics::applyLinkQualityReport(const CXN_WiFiLQMReport& r) {
    std::lock_guard lock(mutex_);
    setRSSI(r.rssi);
    setSNR(r.snr);
    updateTxStats(r.txFrames, r.txRetrans, r.txFail);
    // updateTxStats has already done this when it accepted the counters; repeating it gives the
    // same ratio, because nothing is accumulated here.
    updateTxPer();
    updateFwTxStats(r.fwTxFrames, r.fwTxRetrans, r.fwTxFail);
    updateFwTxPer();
    updateRxStats(r.rxFrames, r.rxRetry);
    updateRxRatio();
    updateRxBeacons(r.rxBeacons, r.rxBeaconSched);
    updateRxBeaconPer();
    updateCCA(r.cca);
    // A station count without the channel utilisation is no usable load element: taking the
    // missing utilisation as a number would claim a negative load and inflate the bandwidth.
    if (r.hasStationCount && r.hasChannelUtilization && r.channelUtilization != kCXNMissingValue) {
        updateChanUtilization(int32_t(r.channelUtilization));
        updateStationCount(int32_t(r.stationCount));
    } else {
        // Clearing the load flag as well as the numbers makes getMinMaxAvailableRxBandwidth fall
        // back to the CCA instead of reading utilization 0 as an idle channel.
        updateChanUtilization(0);
        resetStationCount(0);
    }
    // The flag covers the TX rate only. If another rate is missing, its -600 fails the lower bound
    // in updatePhyRates and the whole set is dropped.
    if (r.hasTxRate) updatePhyRates(r.txRate, r.txFallbackRate, r.rxRate);
}

void CXN_WiFiLinkStatistics::setRSSI(int64_t rssi) {
    std::lock_guard lock(mutex_);
    if (rssi != kCXNMissingValue) m_rawRssi = rssi;
}

void CXN_WiFiLinkStatistics::setSNR(int64_t snr) {
    std::lock_guard lock(mutex_);
    if (snr != kCXNMissingValue) m_Snr = snr;
}

// Takes the three counters together or not at all, so that a ratio never mixes two reports. The
// counters are treated as per-report amounts: the last ones are replaced, the sums grow by them.
void CXN_WiFiLinkStatistics::updateTxStats(int64_t frames, int64_t retransmissions, int64_t failures) {
    std::lock_guard lock(mutex_);
    if (frames == kCXNMissingValue || retransmissions == kCXNMissingValue || failures == kCXNMissingValue) return;
    m_txFrame = frames;
    m_txRetrans = retransmissions;
    m_txFail = failures;
    m_cumulative_txFrame = wrapAdd(m_cumulative_txFrame, frames);
    m_cumulative_txRetrans = wrapAdd(m_cumulative_txRetrans, retransmissions);
    m_cumulative_txFail = wrapAdd(m_cumulative_txFail, failures);
    // Each report weighs one sixth. From 0, two reports of 60 frames give 10 and then (5 * 10 +
    // 60) / 6, about 18.3.
    m_movingAverage_txFrame = (5.0 * m_movingAverage_txFrame + double(frames)) / 6.0;
    m_movingAverage_txFail = (5.0 * m_movingAverage_txFail + double(failures)) / 6.0;
    // Must come after the sums and averages and before the log line, which prints the
    // moving-average ratio.
    updateTxPer();
    coexLog(log(), IRAT_TrWifi,
            "WiFi TX Stats: TX Fail {}, Tx Frame {}, Cum Tx Fail {}, Cum TX Frame {}, M-AVG TxFrame {:f}, M-AVG TxFail {:f}, "
            "M-AVG TX PER {:f}",
            m_txFail, m_txFrame, m_cumulative_txFail, m_cumulative_txFrame, m_movingAverage_txFrame, m_movingAverage_txFail,
            m_movingAverageTxPer);
}

// 5 failures in 100 frames give 0.05. More failures than frames push the ratio above 1: the
// current ratio is then marked missing, which isTxPerValid checks for, while the cumulative and
// moving-average ratios keep their previous values.
void CXN_WiFiLinkStatistics::updateTxPer() {
    std::lock_guard lock(mutex_);
    const double per = double(m_txFail) / (double(m_txFrame) + kEpsilon);
    if (per >= 0 && per <= 1) {
        m_txPer = per;
        m_cumulative_txPer = double(m_cumulative_txFail) / (double(m_cumulative_txFrame) + kEpsilon);
        m_movingAverageTxPer = m_movingAverage_txFail / (m_movingAverage_txFrame + kEpsilon);
    } else {
        coexLog(log(), COEX_Error, "Invalid TX per number! {:f}", per);
        m_txPer = kMissing;
    }
}

// Same all-or-nothing rule as the host counters, but without moving averages and without
// refreshing the ratio; updateFwTxPer has to follow.
void CXN_WiFiLinkStatistics::updateFwTxStats(int64_t frames, int64_t retransmissions, int64_t failures) {
    std::lock_guard lock(mutex_);
    if (frames == kCXNMissingValue || retransmissions == kCXNMissingValue || failures == kCXNMissingValue) return;
    m_fw_txFrame = frames;
    m_fw_txRetrans = retransmissions;
    m_fw_txFail = failures;
    m_cumulative_fw_txFrame = wrapAdd(m_cumulative_fw_txFrame, frames);
    m_cumulative_fw_txRetrans = wrapAdd(m_cumulative_fw_txRetrans, retransmissions);
    m_cumulative_fw_txFail = wrapAdd(m_cumulative_fw_txFail, failures);
    coexLog(log(), COEX_Info, "WiFi Stats: FW TX Fail {}, FW Tx Frame {} FW Cum TX Fail {},FW  Cum Tx Frame {}", m_fw_txFail,
            m_fw_txFrame, m_cumulative_fw_txFail, m_cumulative_fw_txFrame);
}

void CXN_WiFiLinkStatistics::updateFwTxPer() {
    std::lock_guard lock(mutex_);
    const double per = double(m_fw_txFail) / (double(m_fw_txFrame) + kEpsilon);
    if (per >= 0 && per <= 1) {
        m_fw_txPer = per;
        m_cumulative_fw_txPer = double(m_cumulative_fw_txFail) / (double(m_cumulative_fw_txFrame) + kEpsilon);
    } else {
        coexLog(log(), COEX_Error, "Invalid FW TX per number! {:f}", per);
        m_fw_txPer = kMissing;
    }
}

void CXN_WiFiLinkStatistics::updateRxStats(int64_t frames, int64_t retried) {
    std::lock_guard lock(mutex_);
    if (frames == kCXNMissingValue || retried == kCXNMissingValue) return;
    m_rxFrame = frames;
    m_rxRetrans = retried;
    m_movingAvgRxFrame = movingAverage12(m_movingAvgRxFrame, frames);
    m_movingAvgRxRetrans = movingAverage12(m_movingAvgRxRetrans, retried);
}

void CXN_WiFiLinkStatistics::updateRxRatio() {
    std::lock_guard lock(mutex_);
    m_rxRetryRatio = double(m_rxRetrans) / (double(m_rxFrame) + kEpsilon);
    m_rxRetryPercent = double(m_rxRetrans) / (double(m_rxRetrans) + double(m_rxFrame) + kEpsilon);
    m_rxMovingAvgRetryPercent =
        double(m_movingAvgRxRetrans) / (double(m_movingAvgRxRetrans) + double(m_movingAvgRxFrame) + kEpsilon);
}

// A rejected pair only drops the valid flag; the previous counts stay, so updateRxBeaconPer goes
// on computing from them. Check isBeaconPerValid before using the loss.
void CXN_WiFiLinkStatistics::updateRxBeacons(int64_t received, int64_t scheduled) {
    std::lock_guard lock(mutex_);
    if (received != kCXNMissingValue && scheduled != kCXNMissingValue && scheduled != 0 && received <= scheduled) {
        m_rxBeacons = received;
        m_rxBeaconSched = scheduled;
        m_valid_beacon_per = true;
    } else {
        m_valid_beacon_per = false;
    }
}

void CXN_WiFiLinkStatistics::updateRxBeaconPer() {
    std::lock_guard lock(mutex_);
    // 90 beacons out of 100 give a loss of 0.1. Before any accepted pair both counts are 0 and the
    // loss comes out as 1, with the valid flag still down.
    const double loss = 1.0 - double(std::min(m_rxBeacons, m_rxBeaconSched)) / (double(m_rxBeaconSched) + kEpsilon);
    if (loss >= 0 && loss <= 1) m_beaconPer = loss;
    else coexLog(log(), COEX_Error, "Invalid Beacon per number! {:f}", loss);
}

void CXN_WiFiLinkStatistics::updateCCA(int64_t cca) {
    std::lock_guard lock(mutex_);
    if (cca != kCXNMissingValue) m_cca = cca;
}

void CXN_WiFiLinkStatistics::updateChanUtilization(int32_t utilization) {
    std::lock_guard lock(mutex_);
    // Maps 0..255 to 0..100 and truncates: 128 becomes 50, 127 becomes 49.
    m_channelUtilization = int32_t(float(utilization) * 100.0f / 255.0f);
}

void CXN_WiFiLinkStatistics::updateStationCount(int32_t count) {
    std::lock_guard lock(mutex_);
    m_connectedStationCount = count;
    m_apSupportsQbssLoad = true;
}

void CXN_WiFiLinkStatistics::resetStationCount(int32_t count) {
    std::lock_guard lock(mutex_);
    m_connectedStationCount = count;
    m_apSupportsQbssLoad = false;
}

// One rate out of range rejects all three, and the earlier rates stay. Accepted rates are divided
// by 1000, so 866700 is stored as 866.7.
void CXN_WiFiLinkStatistics::updatePhyRates(int64_t txRate, int64_t txFallbackRate, int64_t rxRate) {
    std::lock_guard lock(mutex_);
    if (txRate < 1000 || txFallbackRate < 1000 || rxRate < 1000 || rxRate >= 990000) return;
    // Save the old rate before it is overwritten. After the first accepted report it is 0, so the
    // two-rate mean in getCalculatedAvailableRxPhyBandwidth starts at half the rate.
    m_prevRxPhyRate = m_rxPhyRate;
    m_txPhyRate = float(txRate) / 1000.0f;
    m_rxPhyRate = float(rxRate) / 1000.0f;
}

// Clears the sums and TX moving averages but not the last report's counters or ratios. The
// cumulative and moving-average validity checks fail until enough frames have come in again.
void CXN_WiFiLinkStatistics::resetCumulativeCounters() {
    std::lock_guard lock(mutex_);
    m_cumulative_txFrame = m_cumulative_txRetrans = m_cumulative_txFail = 0;
    m_cumulative_txPer = 0;
    m_cumulative_fw_txFrame = m_cumulative_fw_txRetrans = m_cumulative_fw_txFail = 0;
    m_cumulative_fw_txPer = 0;
    m_movingAverage_txFrame = m_movingAverage_txFail = 0;
    m_movingAverageTxPer = 0;
}

// The last RX counters survive, so the next updateRxRatio computes the current ratios from them
// again; the moving averages restart from 0.
void CXN_WiFiLinkStatistics::resetWiFiBWEstimationState() {
    std::lock_guard lock(mutex_);
    m_rxRetryRatio = m_rxRetryPercent = m_rxMovingAvgRetryPercent = 0;
    m_minMovAvgBW = m_maxMovAvgBW = 0;
    m_movingAvgRxFrame = m_movingAvgRxRetrans = 0;
}

// The expression is evaluated under the lock, but two getter calls in a row may straddle a report
// and return values from different ones.
#define CXN_STAT_GETTER(Type, name, expr) \
    Type CXN_WiFiLinkStatistics::name() const { \
        std::lock_guard lock(mutex_);           \
        return expr;                            \
    }
// Not all of these return a bare field. getConnectedStationCount reads 50 or more stations as 0,
// while getStationCountWithPendingData returns the raw count. The moving-average check needs time
// to fill: at a steady 200 frames without failures it passes on the 13th report.
CXN_STAT_GETTER(int64_t, getRSSI, m_rawRssi)
CXN_STAT_GETTER(int64_t, getSNR, m_Snr)
CXN_STAT_GETTER(int64_t, getCCA, m_cca)
CXN_STAT_GETTER(int32_t, getChannelUtlization, m_channelUtilization)
CXN_STAT_GETTER(int32_t, getConnectedStationCount, m_connectedStationCount >= 50 ? 0 : m_connectedStationCount)
CXN_STAT_GETTER(int32_t, getStationCountWithPendingData, m_connectedStationCount)
CXN_STAT_GETTER(double, getTxFail, double(m_txFail))
CXN_STAT_GETTER(double, getTxPer, m_txPer)
CXN_STAT_GETTER(double, getFwTxPer, m_fw_txPer)
CXN_STAT_GETTER(double, getCumulativeTxPer, m_cumulative_txPer)
CXN_STAT_GETTER(double, getCumulativeFwTxPer, m_cumulative_fw_txPer)
CXN_STAT_GETTER(double, getMovingAverageTxPer, m_movingAverageTxPer)
CXN_STAT_GETTER(double, getBeaconPer, m_beaconPer)
CXN_STAT_GETTER(double, getRxRetryPercent, m_rxRetryPercent)
CXN_STAT_GETTER(double, getMovingAvgOfRxRetryPercent, m_rxMovingAvgRetryPercent)
CXN_STAT_GETTER(double, getRxRatio, m_rxRetryRatio)
CXN_STAT_GETTER(int64_t, getRxPacket, wrapAdd(m_rxFrame, m_rxRetrans))
CXN_STAT_GETTER(float, getTxPhyRate, m_txPhyRate)
CXN_STAT_GETTER(float, getRxPhyRate, m_rxPhyRate)
CXN_STAT_GETTER(float, getprevRxPhyRate, m_prevRxPhyRate)
CXN_STAT_GETTER(bool, isCumulativeTxPerValid, m_cumulative_txFrame >= 200)
// The host frame sum, as the hand-over rules expect.
CXN_STAT_GETTER(bool, isCumulativeFwTxPerValid, m_cumulative_txFrame >= 100)
CXN_STAT_GETTER(bool, isMovingAverageTxPerValid, m_movingAverage_txFrame + m_movingAverage_txFail >= 180)
CXN_STAT_GETTER(bool, isBeaconPerValid, m_valid_beacon_per)
CXN_STAT_GETTER(bool, isQBSSLoadValid, m_apSupportsQbssLoad)
CXN_STAT_GETTER(double, movingAverageTxFrame, m_movingAverage_txFrame)
CXN_STAT_GETTER(double, movingAverageTxFail, m_movingAverage_txFail)
CXN_STAT_GETTER(int64_t, movingAvgRxFrame, m_movingAvgRxFrame)
CXN_STAT_GETTER(int64_t, movingAvgRxRetrans, m_movingAvgRxRetrans)
CXN_STAT_GETTER(int64_t, cumulativeTxFrame, m_cumulative_txFrame)
CXN_STAT_GETTER(int64_t, cumulativeTxRetrans, m_cumulative_txRetrans)
CXN_STAT_GETTER(int64_t, cumulativeTxFail, m_cumulative_txFail)
CXN_STAT_GETTER(float, minMovAvgBW, m_minMovAvgBW)
CXN_STAT_GETTER(float, maxMovAvgBW, m_maxMovAvgBW)
#undef CXN_STAT_GETTER

double CXN_WiFiLinkStatistics::txRetryPercentLocked() {
    // The caller must hold the lock. Host and firmware counts are pooled: 10 + 10 retransmissions
    // with 50 + 30 frames give 20 / 100 = 0.2.
    const double retrans = double(m_txRetrans) + double(m_fw_txRetrans);
    m_txRetryPercent = retrans / (retrans + double(m_txFrame) + double(m_fw_txFrame) + kEpsilon);
    return m_txRetryPercent;
}

double CXN_WiFiLinkStatistics::getTxRetryPercent() {
    std::lock_guard lock(mutex_);
    return txRetryPercentLocked();
}

float CXN_WiFiLinkStatistics::calculatePhyRate() const {
    std::lock_guard lock(mutex_);
    // A straight line in the SNR: 30 gives about 80.3. An SNR of 0 would give a negative rate, so
    // 1 is returned instead.
    const float rate = float(2.692 * double(m_Snr) - 0.4397);
    return rate < 0 ? 1.0f : rate;
}

bool CXN_WiFiLinkStatistics::isTxPerValid() {
    std::lock_guard lock(mutex_);
    // Needs at least 30 frames and failures together, summed in 128 bits as the counters are
    // unchecked. Comparing doubles for equality works because the marker is stored unchanged.
    m_valid_tx_error_measurements = !(__int128(m_txFrame) + m_txFail < 30 || m_txPer == kMissing);
    return m_valid_tx_error_measurements;
}

bool CXN_WiFiLinkStatistics::isFwTxPerValid() {
    std::lock_guard lock(mutex_);
    // Counts frames alone here, with a lower bar of 15.
    m_valid_fw_tx_error_measurements = !(m_fw_txFrame < 15 || m_fw_txPer == kMissing);
    return m_valid_fw_tx_error_measurements;
}

// Divides the rate among the stations and takes off the retry fraction: rate 300, 3 stations and a
// fraction of 0.2 give 100 * 0.8 = 80. The caller must hold the lock.
float CXN_WiFiLinkStatistics::availableBandwidth(const char* name, float rate, int32_t stations, bool rxFirst) {
    const double rxRetry = m_rxRetryPercent;
    const double txRetry = txRetryPercentLocked();
    const int64_t rxPackets = wrapAdd(m_rxFrame, m_rxRetrans);
    if (std::string_view(name) == "getEstimatedAvailableRxPhyBandwidth")
        coexLog(log(), IRAT_LogTraceMediaStreaming, "{}: RX PER {:.2f}, TX PER : {:.2f}, RX Packet Count: {},Station Count: {}",
                name, rxRetry, txRetry, rxPackets, stations);
    else
        coexLog(log(), IRAT_LogTraceMediaStreaming, "{}: RX PER {:.2f}, TX PER : {:.2f} RX Packet Count: {},Station Count: {}",
                name, rxRetry, txRetry, rxPackets, stations);
    // Counts of 0 and 1 leave the rate whole, which also avoids a division by zero.
    const float share = stations >= 2 ? rate / float(stations) : rate;
    double f;
    // The preferred direction is used only if it had traffic; otherwise its fraction says nothing
    // and the other direction stands in.
    if (rxFirst) f = rxPackets != 0 ? rxRetry : txRetry;
    else f = __int128(m_txFrame) + m_fw_txFrame != 0 ? txRetry : rxRetry;
    return float(double(share) * (1.0 - f));
}

float CXN_WiFiLinkStatistics::getEstimatedAvailableRxPhyBandwidth() {
    std::lock_guard lock(mutex_);
    return availableBandwidth("getEstimatedAvailableRxPhyBandwidth", calculatePhyRate(), m_connectedStationCount, true);
}

float CXN_WiFiLinkStatistics::getCalculatedAvailableRxPhyBandwidth() {
    std::lock_guard lock(mutex_);
    // Uses the filtered station count, unlike the other two estimates: with 60 stations it becomes
    // 0 and the rate is not divided at all.
    return availableBandwidth("getCalculatedAvailableRxPhyBandwidth", (m_rxPhyRate + m_prevRxPhyRate) / 2.0f,
                              getConnectedStationCount(), true);
}

float CXN_WiFiLinkStatistics::getCalculatedAvailableTxPhyBandwidth() {
    std::lock_guard lock(mutex_);
    return availableBandwidth("getCalculatedAvailableTxPhyBandwidth", m_txPhyRate, m_connectedStationCount, false);
}

// Each call advances the two bandwidth averages, so how often it is called affects them. The fifth
// slot of the record is left untouched.
void CXN_WiFiLinkStatistics::getMinMaxAvailableRxBandwidth(CXN_WiFiBandwidthRecord& record) {
    std::lock_guard lock(mutex_);
    const float rate = m_rxPhyRate;
    float max, min;
    int32_t k;
    if (m_apSupportsQbssLoad) {
        coexLog(log(), IRAT_LogTraceMediaStreaming, "QBSS load valid, load: {} \n", int64_t(m_channelUtilization));
        // With rate 400, utilization 50 and 12 stations, max is 200, k is 4 and min is 50. Up to 8
        // stations k is at most 2 and min is simply half of max.
        max = float(double(rate * float(100 - m_channelUtilization)) / 100.0);
        k = getConnectedStationCount() / 3;
        min = k > 2 ? max / float(k) : max / 2.0f;
    } else {
        coexLog(log(), IRAT_LogTraceMediaStreaming, "QBSS load not valid, CCA: {} \n", m_cca);
        max = float(double(rate * float(100.0 - double(m_cca))) / 100.0);
        min = max / 2.0f;
        // Without a load element k serves only the log line below.
        k = 0;
    }
    const double rxRetry = m_rxRetryPercent;
    const double txRetry = txRetryPercentLocked();
    const int64_t rxPackets = wrapAdd(m_rxFrame, m_rxRetrans);
    coexLog(log(), IRAT_LogTraceMediaStreaming,
            "getCalculatedAvailableRxPhyBandwidth: RX PER {:.2f}, TX PER : {:.2f} RX Packet Count: {},Station Count: {}", rxRetry,
            txRetry, rxPackets, k);
    const float f = float(rxPackets != 0 ? rxRetry : txRetry);
    // Continuing the example, a retry fraction of 0.2 leaves 160 and 40, which getL3Bandwidth
    // turns into about 103.7 and 34.6.
    max = max * (1.0f - f);
    min = min * (1.0f - f);
    const float maxL3 = getL3Bandwidth(1400, max);
    const float minL3 = getL3Bandwidth(1400, min);
    coexLog(log(), IRAT_LogTraceMediaStreaming, "Estimated Min Bandwitdh: {:.2f}, Max Bandwidth: {:.2f}, Rate: {:.2f}", minL3,
            maxL3, rate);
    m_minMovAvgBW = (11.0f * m_minMovAvgBW + minL3) / 12.0f;
    m_maxMovAvgBW = (11.0f * m_maxMovAvgBW + maxL3) / 12.0f;
    coexLog(log(), IRAT_LogTraceMediaStreaming, "Estimated Min AVG Bandwitdh: {:.2f}, Max AVG Bandwidth: {:.2f}", m_minMovAvgBW,
            m_maxMovAvgBW);
    // Converting a negative float to an unsigned type is undefined, so anything not above 0, NaN
    // included, becomes 0.
    auto kbits = [](float mbits) { return mbits > 0 ? uint64_t(double(mbits) * 1000.0) : uint64_t(0); };
    record[0] = kbits(minL3);
    record[1] = kbits(maxL3);
    record[2] = kbits(m_minMovAvgBW);
    record[3] = kbits(m_maxMovAvgBW);
}

// With the rate in Mbit/s, bits divided by rate is microseconds. For 1400 bytes at 160 that is
// 11510 / 160, rounded up to 72, plus 36, so 11200 / 108 is about 103.7. The fixed 36 keeps
// 1400-byte results below 303 however high the rate.
float CXN_WiFiLinkStatistics::getL3Bandwidth(int64_t packetSize, float phyRate) const {
    const float bits = float((packetSize + 38) * 8 + 6);
    const double ceiling = std::ceil(double(bits) / double(phyRate));
    // A rate of 0 makes the quotient infinite. Handling huge values apart avoids an out-of-range
    // conversion to float, and the infinite time then yields a throughput of 0.
    const float time = (std::fabs(ceiling) > 1e30 ? float(std::copysign(INFINITY, ceiling)) : float(ceiling)) + 36.0f;
    const float throughput = float(packetSize * 8) / time;
    coexLog(log(), IRAT_LogTraceMediaStreaming, "iRAT: WIFI L3 Pkt Time: {:.2f}, L3 Throughput : {:.2f}", time, throughput);
    return throughput;
}

}  // namespace coexordd
