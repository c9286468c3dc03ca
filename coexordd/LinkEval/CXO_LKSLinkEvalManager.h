#pragma once

// The companion-link evaluator: for the clients of the companion-link messaging layer (kinds 11
// and 12, client types 3 and 4) it decides per application whether traffic to the paired phone
// goes over Wi-Fi (1) or Bluetooth (3). Wi-Fi must be good enough as a radio (RSSI, SNR, transmit
// errors, rate) and as a transport for the application (the client's own round-trip times,
// losses and throughput, kept by the transport metrics); an application on Bluetooth is looked at
// again for Wi-Fi at most once a minute while Bluetooth serves it well. Changed links reach the
// client as 1301.
//
// One per process, on the hand-over queue like the rest of the link evaluation.

#include <cstdint>
#include <memory>
#include <vector>

#include "coexordd/LinkEval/CXO_LinkEvalManagerInterface.h"
#include "coexordd/LinkEval/CXO_LksMetricsController.h"
#include "kestros/plist/Value.h"

class CXN_Controller;
class CXO_iRATClientController;
class CXO_iRATConfig;
class CXO_WiFiServiceAccess;

// What both transport checks read of the client's metrics (error rates as percentages).
struct CXO_LksTransportFigures {
    int32_t rtt = 0, rttMovAvg = 0;
    double txPer = 0, antTxPer = 0, antMovTxPer = 0, movTxPer = 0;
    bool txPerValid = false, antTxPerValid = false, antMovTxPerValid = false;
    int32_t rxSize = 0, rxSizeMovAvg = 0, txSize = 0, txSizeMovAvg = 0;
    double dlThroughput = 0, ulThroughput = 0;
};

class CXO_LKSLinkEvalManager final : public CXO_LinkEvalManagerInterface,
                                     public std::enable_shared_from_this<CXO_LKSLinkEvalManager> {
public:
    // On the given queue (the hand-over manager's). Marks the link evaluation as restarted.
    static std::shared_ptr<CXO_LKSLinkEvalManager> create(kestros::dispatch::QueuePtr queue);
    explicit CXO_LKSLinkEvalManager(kestros::dispatch::QueuePtr queue);

    // From any thread: each posts its work to the queue.
    void updateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) override;
    void releaseControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) override;
    void updateControllerState(const kestros::plist::Value& message) override;
    bool needWiFiLQM() override { return doesIRATClientSubscriptionContextExist(); }
    kestros::dispatch::QueuePtr getQueue() const { return mQueue; }
    bool enableiRATManager() const { return true; }

    // On the queue.
    void handleSessionNotification(const kestros::plist::Value& message);
    void handleInternalMessage(const kestros::plist::Value& args);
    void configureLKSMetricsReporting();
    void addiRatClient(std::shared_ptr<CXO_iRATClientController> client);
    void removeiRatClient(const std::shared_ptr<CXO_iRATClientController>& client);
    void deleteiRATClient(int32_t clientType);
    std::shared_ptr<CXO_iRATClientController> getiRATClientFromList(int64_t clientType) const;
    bool doesIRATClientSubscriptionContextExist() const;
    bool toggleWiFiLQMIfNeeded();
    void evaluateBTWiFiLink();
    // 1 Wi-Fi, 2 Bluetooth.
    int32_t evaluateLink(uint64_t app, int32_t connected, int32_t recommended);
    bool canWiFiMeetLKSRequirement(uint64_t app, int32_t connected, int32_t recommended);
    bool canWiFiRadioMeetLKSRequirements(uint64_t app, int32_t connected);
    bool isWiFiArqQualityIndicatorGoodForLKS(uint64_t app, int32_t connected);
    bool isWiFiDataRateIndicatorGoodForLKS(uint64_t app, int32_t connected);
    bool canWiFiTransportMeetLKSApplicationRequirements(uint64_t app, int32_t connected, int32_t recommended);
    bool canBTMeetLKSRequirement(uint64_t app, int32_t connected, int32_t recommended);
    void sendMessage(int64_t kind, const kestros::plist::Value& message);

    CXO_LksMetricsController* getLKSMetricsController() { return mLKSMetricsController.get(); }
    const std::vector<std::shared_ptr<CXO_iRATClientController>>& iRATClients() const { return miRATClientContexts; }
    std::shared_ptr<CXN_Controller> getBTController() const { return mBT; }

private:
    void handleControllerSession(const std::shared_ptr<CXN_Controller>& controller, int64_t kind,
                                 const std::shared_ptr<CXN_Controller>& departing);
    void handleControllerAvailability(int64_t kind);
    void handleLKSRegisterd();
    void handleLinkPrefSubscribe(const kestros::plist::Value& message);
    void handleSubscribeStatusUpdate(const kestros::plist::Value& message, bool live);
    void handlaLKSMetrics(const kestros::plist::Value& message);
    void handleWiFiStateChaneEvents(const kestros::plist::Value& message);
    std::shared_ptr<CXO_WiFiServiceAccess> wifiService() const;
    CXO_LksTransportFigures readTransportFigures();
    static const CXO_iRATConfig* config();

    kestros::dispatch::QueuePtr mQueue;
    std::shared_ptr<CXN_Controller> mWiFi;
    std::shared_ptr<CXN_Controller> mBT;
    std::unique_ptr<CXO_LksMetricsController> mLKSMetricsController;
    std::vector<std::shared_ptr<CXO_iRATClientController>> miRATClientContexts;
};
