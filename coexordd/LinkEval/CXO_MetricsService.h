#pragma once

// The statistics the link evaluation reports to the platform's wireless metrics service, one
// keeper per process: counters of link-preference changes from Wi-Fi to cellular and back (call
// state, application, motion state and reasons of each change), counters of the initial link,
// the record of the last Wi-Fi call, the streaming-bandwidth record and the ten latest link
// changes. The hand-over manager and the bandwidth evaluator write the records; the submission
// service reads one when it is submitted and has it cleared.
//
// Everything but the creation of the keeper runs on the hand-over queue.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"

// ---- counter records ----

struct CXOMetricCallStatus {
    uint32_t nCallIdle = 0;
    uint32_t nCallActive = 0;
};

struct CXOMetricsAppType {
    uint32_t nData = 0;
    uint32_t nIMSVoIP = 0;
};

struct CXOMetricsMobilityStatus {
    uint32_t nStationary = 0;
    uint32_t nWalking = 0;
    uint32_t nRunning = 0;
    uint32_t nVehicular = 0;
};

// One counter per reason bit 0x1 ... 0x200, in bit order.
struct CXOMetricsWiFiToCellReason {
    uint32_t nWiFiNotInit = 0;
    uint32_t nWiFiNotReady = 0;
    uint32_t nWiFiBadSNR = 0;
    uint32_t nWiFiBadRSSI = 0;
    uint32_t nWiFiBadARQ = 0;
    uint32_t nWiFiBadLoad = 0;
    uint32_t nWiFiBadBcn = 0;
    uint32_t nWiFiBadSymptom = 0;
    uint32_t nWiFiBadRTP = 0;
    uint32_t nWiFiCellularGood = 0;
};

// One counter per reason bit 0x10000 ... 0x200000, in bit order.
struct CXOMetricsCellToWiFiReason {
    uint32_t nWiFiGood = 0;
    uint32_t nCellularNotReady = 0;
    uint32_t nCelluarBadSigBar = 0;
    uint32_t nCelluarBadLQM = 0;
    uint32_t nCelluarBadRsrp = 0;
    uint32_t nCelluarBadEcio = 0;
};

// Nothing in this system updates these: they are submitted as 0.
struct CXOMetricsHandover {
    uint32_t nHandoverPerformed = 0;
    uint32_t nHandoverNotPerformed = 0;
    uint32_t nHandoverUnknown = 0;
    uint32_t nStatusUpdateDelayBin[6] = {};
};

struct CXOMetriciRATLinkPrefChangeWiFiToCellular {
    uint32_t count = 0;
    CXOMetricCallStatus callStatus;
    CXOMetricsAppType appType;
    CXOMetricsMobilityStatus mobStatus;
    CXOMetricsWiFiToCellReason reason;
    CXOMetricsHandover handover;
};

struct CXOMetriciRATLinkPrefChangeCellularToWiFi {
    uint32_t count = 0;
    CXOMetricCallStatus callStatus;
    CXOMetricsAppType appType;
    CXOMetricsMobilityStatus mobStatus;
    CXOMetricsCellToWiFiReason reason;
    CXOMetricsHandover handover;
};

struct CXOMetriciRATLinkPrefInit {
    uint32_t countWiFi = 0;
    uint32_t countCellular = 0;
};

// The record of the last Wi-Fi call, filled by the hand-over manager when the call ends.
struct CXOWiFiCallingEnd {
    int32_t WiFi_RSSI = 0;
    int32_t LTE_RSRP = 0;
    uint32_t WiFi_TxPER = 0;
    uint32_t WiFi_SINR = 0;
    bool WiFi_BSSID_Change = false;
    uint32_t Beacon_Rate = 0;
    bool Captive_Network = false;
    bool WOW_Enabled = false;
    uint32_t WiFi_RxRetry = 0;
    uint32_t LTE_Tx_Power = 0;
    bool LTE_QoS_Available = false;
    uint32_t BSS_Load = 0;
    uint32_t LTE_Voice_LQM = 0;
    uint32_t LTE_Data_LQM = 0;
    uint32_t LTE_SINR = 0;
    uint32_t LTE_Signal_bar = 0;
    uint32_t Mochel_Nominal_Jitter_Buffer_Size = 0;
    uint32_t Mochel_Dejitter_Buffer_Underflow = 0;
    uint32_t Mochel_RTP_Packet_Loss = 0;
    uint32_t Mochel_Erasures = 0;
    bool HO_Capability = false;
    uint32_t HO_Bool = 0;
    std::string CXO_Recommended_RAT;
    bool iWLAN_Status = false;
    std::string call_id;
    uint32_t session_id = 0;
    bool IPSec_Tunnel_status = false;
    // The reason names of the latest Wi-Fi to cellular change; not submitted.
    std::string Call_End_Reason;
    bool ATM_Registration_State = false;
    uint32_t BB_Audio_Packet_Loss = 0;
    uint32_t BB_Audio_Erasures = 0;
    // Only printed with the call-end figures; nothing fills it.
    uint32_t Mochel_Nominal_Jitter_BufferCall = 0;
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

// ---- recent link changes ----

inline constexpr int32_t kCXOHORecordWiFiToCellular = 100;
inline constexpr int32_t kCXOHORecordCellularToWiFi = 200;
inline constexpr size_t kCXOHORecordCacheSize = 10;

class CXO_HORecordCacheEntry {
public:
    // Stamps the entry with the current date.
    void setWithRecord(int32_t type, bool callActive, uint64_t app, int32_t mob, int32_t reason);

    double getDate() const { return mDate; }  // wall-clock seconds
    bool mCallActive() const { return _mCallActive; }
    int32_t mType() const { return _mType; }
    int32_t mMob() const { return _mMob; }
    int32_t mReason() const { return _mReason; }
    uint64_t mApp() const { return _mApp; }
    void setMCallActive(bool v) { _mCallActive = v; }
    void setMType(int32_t v) { _mType = v; }
    void setMMob(int32_t v) { _mMob = v; }
    void setMReason(int32_t v) { _mReason = v; }
    void setMApp(uint64_t v) { _mApp = v; }

private:
    double mDate = 0;
    bool _mCallActive = false;
    int32_t _mType = 0;
    int32_t _mMob = 0;
    int32_t _mReason = 0;
    uint64_t _mApp = 0;
};

// ---- holders ----

struct CXO_iRATMetrics {
    CXOMetriciRATLinkPrefChangeWiFiToCellular mWifiToCell;
    CXOMetriciRATLinkPrefChangeCellularToWiFi mCellToWifi;
    CXOMetriciRATLinkPrefInit mLinkInit;
    std::vector<CXO_HORecordCacheEntry> mHORecordCache;
};

struct CXO_WiFiCallingMetrics {
    CXOWiFiCallingEnd mWifiCallingEnd;
};

struct CXO_StreamingMetrics {
    CXOMetricsiRATStreaming mStreaming;
};

struct CXO_CoexMetrics {};

class CXO_MTXService;

class CXO_MetricsService {
public:
    CXO_MetricsService();
    ~CXO_MetricsService();
    // The one keeper, made on first use under a lock.
    static CXO_MetricsService* getSingleton();
    static CXO_MetricsService* sharedInstance() { return getSingleton(); }

    // Each makes a new, zeroed holder.
    void initiRATMetrics();
    void initWiFiCallingMetrics();
    void initStreamingMetrics();
    void initCoexMetrics();
    // Creates the submission service unless it exists.
    void initMTXService();
    CXO_MTXService* getMTXService() { return mMTXService.get(); }
    // The hand-over manager's queue.
    kestros::dispatch::QueuePtr getQueue();

    // References into the holders; none while a holder does not exist.
    CXOMetriciRATLinkPrefChangeWiFiToCellular* getiRATMetricWiFiToCellular();
    CXOMetriciRATLinkPrefChangeCellularToWiFi* getiRATMetricCellularToWifi();
    CXOMetriciRATLinkPrefInit* getiRATMetricLinkPrefInit();
    CXOWiFiCallingEnd* getCXOWiFiCallingEnd();
    CXOWiFiCallingEnd* wifiCallingEnd() { return getCXOWiFiCallingEnd(); }
    CXOMetricsiRATStreaming* getCXOStreaming();
    // Oldest first.
    std::vector<CXO_HORecordCacheEntry>* getiRATMetricHORecordCache();
    CXO_WiFiCallingMetrics* getWiFiCallingMetrics() { return mWiFiCallingMetrics.get(); }

    // Each zero-fills its record when the holder exists.
    void resetiRATMetricWiFiToCellular();
    void resetiRATMetricCellularToWifi();
    void resetiRATMetricLinkPrefInit();
    void resetWiFiCallingEnd();
    void resetStreaming();

    // Asks the submission service to submit the call-end record; nothing before it exists.
    void submitCallingEnd();

    // One link-preference change, from Wi-Fi (1) to cellular (0) or back.
    void updateiRATMetricWifiToCell(bool callActive, uint64_t applicationType, int32_t motionState, int32_t reasons);
    void updateiRATMetricCellToWifi(bool callActive, uint64_t applicationType, int32_t motionState, int32_t reasons);
    // The initial link: 1 Wi-Fi, 0 cellular; other values count nothing.
    void updateiRATMetricLinkInit(int32_t link);
    // Does nothing: no hand-over status is counted.
    void updateiRATMetricHandoverStatus(bool, uint64_t, int32_t, int32_t) {}

    // The names of the set reason bits, one after the other; "NONE" for none and "N/A" when no
    // named bit is set.
    static std::string getReasonStr(int32_t reasons);

    void dumpiRATWifiToCell();
    void dumpiRATCellToWifi();

private:
    void appendToCache(int32_t type, bool callActive, uint64_t app, int32_t mob, int32_t reasons);

    std::unique_ptr<CXO_CoexMetrics> mCoexMetrics;
    std::unique_ptr<CXO_iRATMetrics> miRATMetrics;
    std::unique_ptr<CXO_MTXService> mMTXService;
    std::unique_ptr<CXO_WiFiCallingMetrics> mWiFiCallingMetrics;
    std::unique_ptr<CXO_StreamingMetrics> mStreamingMetrics;
};
