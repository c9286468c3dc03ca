#pragma once

// The bandwidth evaluator of the streaming clients (kind 13, client type 5): whether Wi-Fi is
// their link and how much bandwidth it gives them. It keeps a Wi-Fi estimate (minimum and maximum,
// each also as a moving average) from the Wi-Fi service, lowers the minimum when the bandwidth the
// client achieved shows the backhaul is the limit, writes the estimates into the client's
// contexts and has the client sent 1302. It fills the streaming metric record and submits it at
// most every 120 s, or at once after the client said streaming started or stopped.
//
// One per process, on the hand-over queue like the rest of the link evaluation.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "coexordd/LinkEval/CXO_LinkEvalManagerInterface.h"
#include "kestros/plist/Value.h"

class CXN_Controller;
class CXO_iRATClientController;
class CXO_MetricsService;
class CXO_WiFiServiceAccess;

// minEvalBW, maxEvalBW, minMovEvalBW, maxMovEvalBW, networkEvalBW; kilobits per second.
struct CXOBandwidthEstimate {
    uint64_t minEvalBW = 0;
    uint64_t maxEvalBW = 0;
    uint64_t minMovEvalBW = 0;
    uint64_t maxMovEvalBW = 0;
    uint64_t networkEvalBW = 0;
};

class CXO_BWEvalManager final : public CXO_LinkEvalManagerInterface, public std::enable_shared_from_this<CXO_BWEvalManager> {
public:
    // On the given queue (the hand-over manager's).
    static std::shared_ptr<CXO_BWEvalManager> create(kestros::dispatch::QueuePtr queue);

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
    void addiRatClient(std::shared_ptr<CXO_iRATClientController> client);
    void removeiRatClient(const std::shared_ptr<CXO_iRATClientController>& client);
    void deleteiRATClient(int32_t clientType);
    std::shared_ptr<CXO_iRATClientController> getiRATClientFromList(int64_t clientType) const;
    bool doesIRATClientSubscriptionContextExist() const;
    bool toggleWiFiLQMIfNeeded();
    void evaluateWiFiLink();
    // 1 Wi-Fi, 0 cellular.
    int32_t evaluateLink(uint64_t applicationType, int32_t connectedLinkType, int32_t recommendedLinkType);
    void evaluateWiFiBandwidth(CXOBandwidthEstimate& estimate);
    void calcAdjustedBandwith(CXOBandwidthEstimate& estimate, double rxSuccess);
    void feedMTXStreamingStats(const CXOBandwidthEstimate& estimate);
    // Sends a message on the server's session of that client kind.
    void sendMessage(int64_t kind, const kestros::plist::Value& message);

    // The figures, for logs and tests.
    uint64_t achievedPrefWiFiBW() const { return mAchievedPrefWiFiBW; }
    uint64_t achievedMovAvgWiFiBW() const { return mAchievedMovAvgWiFiBW; }
    uint64_t achievedMaxWiFiBW() const { return mAchievedMaxWiFiBW; }
    uint64_t evalMovAvgWiFiBW() const { return mEvalMovAvgWiFiBW; }
    float scalingFactor() const { return mScallingFactor; }
    float deviation() const { return mDeviation; }
    float movingAvgDeviation() const { return mMovingAvgDeviation; }
    const std::vector<std::shared_ptr<CXO_iRATClientController>>& iRATClients() const { return miRATClientContexts; }
    static bool metricsSubmissionRequired();
    static uint32_t reportInstanceCounter();

    explicit CXO_BWEvalManager(kestros::dispatch::QueuePtr queue);

private:
    void handleControllerSession(const std::shared_ptr<CXN_Controller>& controller, int64_t kind,
                                 const std::shared_ptr<CXN_Controller>& departing);
    void handleControllerAvailability(int64_t kind);
    void handleLinkPrefSubscribe(const kestros::plist::Value& message);
    void handleSubscribeStatusUpdate(const kestros::plist::Value& message, bool live);
    void handleWiFiStateChaneEvents(const kestros::plist::Value& message);
    std::shared_ptr<CXO_WiFiServiceAccess> wifiService() const;
    // Seconds relative to the manager's creation (negative, growing in size).
    double timeSinceCreation() const;

    kestros::dispatch::QueuePtr mQueue;
    std::shared_ptr<CXN_Controller> mWiFi;
    std::vector<std::shared_ptr<CXO_iRATClientController>> miRATClientContexts;
    uint64_t mAchievedPrefWiFiBW = 0;
    uint64_t mAchievedMovAvgWiFiBW = 0;
    uint64_t mAchievedMaxWiFiBW = 0;
    uint64_t mEvalMovAvgWiFiBW = 0;
    uint64_t mPrevEstMaxWiFiBW = 0;
    float mScallingFactor = 1.0f;
    float mDeviation = 0;
    float mMovingAvgDeviation = 0;
    CXO_MetricsService* mMetrics = nullptr;
    double mCMStatusUpdateEvaluationTimer = 0;  // absolute time of creation
    double mTimeSinceCMStatusEvaluationStarted = 0;
};
