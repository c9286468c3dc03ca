#pragma once

// The link evaluation's window on the platform's network-symptom service: usage advice per
// network (mapped to a network score), the measured metrics of the current Wi-Fi attachment (now
// and over its history), a connected-link verdict and a throughput estimate from them, the IKEv2
// tunnel's flow scorecard and retransmission watchpoint (a hit becomes an internal message to the
// hand-over manager), the Wi-Fi call symptoms and a TCP connection fallback watch. Replies arrive
// on the hand-over queue, where the hand-over manager also calls it; no lock.
//
// The hand-over manager holds a reference to one, but nothing in this daemon creates it.

#include <cstdint>
#include <memory>
#include <string>

#include "kestros/plist/Value.h"

namespace kestros::net::symptoms {
class AnalyticsWorkspace;
class NetworkPerformanceFeed;
}  // namespace kestros::net::symptoms
class CXO_iRATConfig;

// Network types.
enum : int32_t {
    CXO_NETWORK_TYPE_WIFI = 0,
    CXO_NETWORK_TYPE_CELLULAR = 1,
};

// Network scores.
enum : int32_t {
    CXO_NETWORK_SCORE_INVALID_VALUE = -100,
    CXO_NETWORK_SCORE_ERROR = -2,
    CXO_NETWORK_SCORE_UNKNOWN = -1,
    CXO_NETWORK_SCORE_NOTUSABLE = 0,
    CXO_NETWORK_SCORE_USABLE_BAD = 1,
    CXO_NETWORK_SCORE_USABLE_OK = 2,
    CXO_NETWORK_SCORE_USABLE_GOOD = 3,
};

// Metric types of a full-score reply.
enum : int32_t {
    NETWORK_SYMPTOM_CONN_FAIL = 1,
    NETWORK_SYMPTOM_FAULTY_STAY = 2,
    NETWORK_SYMPTOM_LOWQ_STAY = 3,
    NETWORK_SYMPTOM_TX_RETRY = 4,
    NETWORK_SYMPTOM_RX_DUP = 5,
    NETWORK_SYMPTOM_MIN_RTT = 6,
    NETWORK_SYMPTOM_AVG_RTT = 7,
    NETWORK_SYMPTOM_VAR_RTT = 8,
    NETWORK_SYMPTOM_CONN_ATTEMPT = 9,
    NETWORK_SYMPTOM_CONN_SUCC = 10,
    NETWORK_SYMPTOM_INPUT_PKTS = 11,
    NETWORK_SYMPTOM_WIFI_IN_BYTES = 13,
};

const char* CXO_NetworkTypeName(int64_t networkType);
// Padded with blanks to 32 characters.
const char* CXO_NetworkScoreName(int32_t score);
const char* CXO_NetworkAdviceName(int32_t advice);

class CXO_SymptomsService {
public:
    // The configuration gives the round-trip threshold of the link verdict (its default without one).
    explicit CXO_SymptomsService(const CXO_iRATConfig* config = nullptr);
    ~CXO_SymptomsService();
    CXO_SymptomsService(const CXO_SymptomsService&) = delete;
    CXO_SymptomsService& operator=(const CXO_SymptomsService&) = delete;

    bool createNetworkSymptomsFeed();
    static void handleMesholdRestart();
    void updateAllNetworkSymptoms(int64_t networkType);
    bool getNetworkUsageAdviceFromSF(int64_t networkType);
    bool getNetworkFullScoreFromSF(int64_t networkType);
    int32_t getNetworkScore(int64_t networkType);
    int32_t getNetworkHistScore(int64_t networkType);
    static int32_t mapSFNetworkAdvisoryToNetworkScore(int32_t advice);

    double getAgeOfMetricCurrInstant() const;
    double getAgeOfMetricCurrHistorical() const;
    double getWifiNetMetricCurrInstant(int32_t metricType) const;
    double getWifiNetMetricCurrHistorical(int32_t metricType) const;
    // Of reply data: the record, the first value of the first value of the data dictionary.
    static double getMetricFromDictionary(int32_t metricType, const kestros::plist::Value* data);
    static double getAgeOfMetricDictionary(const kestros::plist::Value* data);
    // YES when the reply's attachment is the one seen last (the name says the opposite).
    bool isCurrentAttachPointHasChanged(const kestros::plist::Value* data);

    bool isBackhaulGood() const { return mBackHaulLinkGood; }
    bool evaluateBackHaulLink() { return true; }
    double evaluateNetworkBandwidth();
    double getNetworkThroughput() const { return mAvgNetworkThroughput; }
    double getHistoricalAgeOfConnectedLinkInDays() const;
    double getCurrentAgeOfConnectedLinkInSeconds() const { return mCurrentMetricsAge; }
    bool isConnectedLinkGood(bool applicationActive);
    void resetSFContext();

    const std::string& getImsTunnelId() const { return mImsTunnelID; }
    void setIKEv2WatchPoint(const std::string& tunnelId);
    // A null identifier asks for every tunnel's flows.
    bool scorecardForIKETunnel(const std::string* tunnelId, bool isInstant);
    void displayIKEMetrics(const kestros::plist::Value& data);
    bool watchpointForIKETunnel(const std::string& tunnelId, uint32_t threshold);
    void displayWatchpointHit(const kestros::plist::Value& hit);
    void notifyIRATManager(int64_t value);
    void notifyWifiCallState(bool callOn);
    void watchTcpConnectionFallBack();

    // What a reply handler stored, for the hand-over manager's logs and the tests.
    int32_t wifiAdvisory() const { return mWifiAdvisory; }
    int32_t cellularAdvisory() const { return mCellularAdvisory; }
    uint64_t adviceQueried() const { return mAdviceQueried; }
    uint64_t adviceAnswered() const { return mAdviceAnswered; }
    uint64_t fullScoreQueried() const { return mFullScoreQueried; }
    uint64_t fullScoreAnswered() const { return mFullScoreAnswered; }
    double currentAvgRTT() const { return mCurrentAvgRTT; }
    double currentMinRTT() const { return mCurrentMinRTT; }
    double currentVarRTT() const { return mCurrentVarRTT; }
    double currentConnAttempt() const { return mCurrentConnAttempt; }
    double previousConnAttempt() const { return mPrevConnAttempt; }
    double currentConnSucc() const { return mCurrentConnSucc; }
    double currentPacketsIn() const { return mCurrentPacketsIn; }
    double currentBytesIn() const { return mCurrentBytesIn; }
    double previousBytesIn() const { return mPrevBytesIn; }
    double historicalMetricsAge() const { return mHistoricalMetricsAge; }
    bool hasFeed() const { return mNetworkPerfFeed != nullptr; }
    const std::string& previousConnectionIdentifier() const { return mPreviousConnectionIdentifier; }

    // The reply handlers, as the feed calls them on the hand-over queue.
    void handleAdviceReply(int64_t networkType, int32_t advice);
    void handleFullScoreReply(bool instant, const kestros::plist::Value& data, const kestros::plist::Value& error);
    void handleIKEScorecardReply(const kestros::plist::Value& data);

private:
    const CXO_iRATConfig* mConfig;
    int32_t mWifiAdvisory = 0;
    int32_t mCellularAdvisory = 0;
    std::shared_ptr<kestros::plist::Value> mWifiInstantCurrent;
    std::shared_ptr<kestros::plist::Value> mWifiHistoricalCurrent;
    std::string mImsTunnelID;
    std::string mCurrentConnectionIdentifier;
    std::string mPreviousConnectionIdentifier;
    double mPrevConnAttempt = 0, mPrevConnSucc = 0, mCurrentConnAttempt = 0, mCurrentConnSucc = 0;
    double mCurrentMinRTT = 0, mCurrentAvgRTT = 0, mCurrentVarRTT = 0;
    double mPrevPacketsIn = 0, mCurrentPacketsIn = 0, mPrevBytesIn = 0, mCurrentBytesIn = 0;
    double mNetworkThroughput = 0, mAvgNetworkThroughput = 0;
    double mCurrentMetricsAge = 0, mHistoricalMetricsAge = 0;
    uint64_t mAdviceQueried = 0, mAdviceAnswered = 0, mFullScoreQueried = 0, mFullScoreAnswered = 0;
    double mSFThroughEstimationTimer;  // absolute time of creation
    double mPrevTimeSinceThroughputEstimationStarted = 0;
    std::shared_ptr<kestros::net::symptoms::AnalyticsWorkspace> mAnalyticsWorkspace;
    std::shared_ptr<kestros::net::symptoms::NetworkPerformanceFeed> mNetworkPerfFeed;
    bool mBackHaulLinkGood = true;
    int mRestartToken = -1;
    // Replies hold this weakly: one that arrives after the service went away is dropped.
    std::shared_ptr<CXO_SymptomsService*> mAlive;
};
