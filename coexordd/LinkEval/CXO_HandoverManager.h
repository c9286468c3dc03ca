#pragma once

// The daemon's one hand-over manager: for every application type of every link-preference
// client it decides whether the application should use Wi-Fi or cellular and tells the client
// when that changes. It learns of clients and radio controllers from the coexistence sessions
// and of link events from the Wi-Fi service, each as a block queued on its serial queue
// "com.quillon.Coexord.Handover"; all of its state (and the contexts of its listed clients) is
// changed there only. It runs no timer: the ping-pong gate and the cellular stickiness are
// measured against time stamps when an event arrives.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "coexordd/LinkEval/CXO_LinkEvalManagerInterface.h"
#include "coexordd/LinkEval/CXO_WiFiCallingController.h"
#include "kestros/plist/Value.h"

class CXN_Controller;
namespace kestros::usernotif {
class UserNotification;
}
class CXO_iRATClientController;
class CXO_iRATConfig;
class CXO_Mobility_Context;
class CXO_MotionController;
class CXO_MetricsService;
class CXO_QMIClient;
class CXO_WiFiServiceAccess;
class CXO_SymptomsService;
struct CXOWiFiCallingEnd;

// Hand-over reason bits.
enum : uint32_t {
    kCXOReasonWiFiNotInit = 0x1,
    kCXOReasonWiFiNotReady = 0x2,
    kCXOReasonWiFiBadSNR = 0x4,
    kCXOReasonWiFiBadRSSI = 0x8,
    kCXOReasonWiFiTxError = 0x10,
    kCXOReasonWiFiLoad = 0x20,
    kCXOReasonWiFiBeaconLoss = 0x40,
    kCXOReasonVoIPQualityBad = 0x100,
    kCXOReasonWiFiGood = 0x10000,
    kCXOReasonServingCellUnknown = 0x20000,
    kCXOReasonCellularExitMet = 0x40000,
    kCXOReasonCellularExitMetToo = 0x80000,
    kCXOReason2GNotSupported = 0x400000,
};

// The link evaluation's process-wide flags, changed on the hand-over queue (the alert switch is
// also set at start-up on the main thread).
struct CXO_LinkEvalFlags {
    std::atomic<bool> mWiFiLinkDown{false};  // also set by the Wi-Fi service
    // The Wi-Fi service reported the link down (the companion-link evaluator marks it) and it has
    // not come up since; unlike mWiFiLinkDown a Wi-Fi client leaving does not set it. Cleared
    // wherever mWiFiLinkDown is, since the link-up report reaches the hand-over manager alone.
    std::atomic<bool> mWiFiLinkReportedDown{false};
    bool miRatRestarted = true;
    bool mWiFiPrimary = false;
    bool mLastVoIPQualityBad = false;
    std::atomic<bool> mHOAlertUIEnabled{false};
    bool mActiveHandoverSupported = false;
    bool mBufferStatusUpdateMsg = false;
    int32_t mBufferedLinkType = 2;
    uint64_t mApplicationType = 1;
    bool mCallActive = false;
    int32_t mRxClientType = 0;
    int64_t mAveragedNominalJitterBufferDelay = 0;
    int64_t mMovAvgRxPktLoss = 0;
};
CXO_LinkEvalFlags& CXO_LinkEvalState();

// What the cellular criteria read of the telephony and data link-quality holders.
struct CXO_CellularFigures {
    int64_t servingCellType = 0;  // 1 LTE, 2 UMTS, 3 and 8 2G, 9 unknown
    int64_t signalBars = 0;
    int64_t dataLinkQuality = 0;
    int64_t voiceLinkQuality = 0;
    bool voiceLinkQualityValid = false;
    bool voLTESupported = false;
    bool srvccInProgress = false;
};

class CXO_HandoverManager final : public CXO_HandoverManagerInterface,
                                  public std::enable_shared_from_this<CXO_HandoverManager> {
public:
    // The one instance, created on the first call (on the main thread during start-up).
    static std::shared_ptr<CXO_HandoverManager> CXO_HandoverManagerSingleton();
    // Whether the instance was created.
    static bool exists();
    // The instance when it exists; never creates one.
    static std::shared_ptr<CXO_HandoverManager> existing();
    ~CXO_HandoverManager() override;

    // From the sessions and the Wi-Fi service: each queues its work on the hand-over queue.
    void updateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) override;
    void releaseControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) override;
    void updateControllerState(const kestros::plist::Value& message) override;
    kestros::dispatch::QueuePtr getQueue() override { return mQueue; }
    bool needWiFiLQM() override;
    void setHOAlertUI(bool on) override;
    void setWiFiLinkDown(bool down) override;

    // On the hand-over queue.
    void handleSessionNotification(const kestros::plist::Value& message);
    void handleInternalMessage(const kestros::plist::Value& message);
    void addiRatClient(std::shared_ptr<CXO_iRATClientController> client);
    void removeiRatClient(const std::shared_ptr<CXO_iRATClientController>& client);
    void deleteiRATClient(int32_t clientType);
    std::shared_ptr<CXO_iRATClientController> getiRATClientFromList(int64_t clientType) const;
    const std::vector<std::shared_ptr<CXO_iRATClientController>>& iRATClients() const { return miRATClientContexts; }
    void existingContexts() const;
    bool doesIRATClientSubscriptionContextExist() const;
    bool toggleWiFiLQMIfNeeded();
    bool enableiRATManager() const { return true; }
    bool isActiveHandoverSupported() const;
    void updateActiveHandoverStatus();
    int32_t getIWLANServiceType() const;
    void setIWLANServiceType(int32_t type);
    int32_t getHandoverAlgorithmType(uint64_t applicationType) const;
    void setHandoverAlgorithmType(int32_t type);
    void initHandoverReasonCode() { mReasons = 0; }
    void updateHandoverReasonCode(uint32_t bits) { mReasons |= bits; }
    uint32_t handoverReasonCode() const { return mReasons; }

    // The evaluation pass and what starts it.
    bool handoverEvaluationRequired();
    void evaluateHandover();
    void setPingPongTimerMultipler(uint64_t multiplier, int32_t clientType, uint64_t applicationType);
    // Call quality.
    void evaluateActiveCallQuality();
    void resetActiveCallEvaluationMetrics();
    void feedMTXCallEndStats();
    // 1 Wi-Fi, 0 cellular.
    int32_t evaluateLink(uint64_t bandwidth, uint64_t applicationType, bool callActive, int32_t linkType);
    int32_t evaluateLinkWiFiPreferred(uint64_t bandwidth, uint64_t applicationType, bool callActive, int32_t linkType);
    int32_t evaluateLinkBestRadioPreferred(uint64_t, uint64_t, bool, int32_t) { return 0; }
    int32_t evaluateLinkCellularPreferred(uint64_t, uint64_t, bool, int32_t) { return 0; }

    // The link tests; each failed test adds its reason bit.
    bool canWiFiMeetIdleApplicationRequirements(uint64_t bandwidth, uint64_t applicationType, int32_t linkType);
    bool canWiFiMeetActiveApplicationRequirements(uint64_t bandwidth, uint64_t applicationType, int32_t linkType);
    bool canWiFiRadioMeetIdleApplicationRequirements(uint64_t bandwidth, uint64_t applicationType, int32_t linkType);
    bool canWiFiRadioMeetActiveApplicationRequirements(uint64_t bandwidth, uint64_t applicationType, int32_t linkType);
    bool canWiFiTransportMeetIdleApplicationRequirements(uint64_t, uint64_t, int32_t) { return true; }
    bool canWiFiTransportMeetActiveApplicationRequirements(uint64_t bandwidth, uint64_t applicationType, int32_t linkType);
    bool isWiFiArqQualityIndicatorGood(uint64_t bandwidth, uint64_t applicationType, int32_t linkType, bool active);
    bool isWiFiBeaconLossQualityIndicatorGood(uint64_t bandwidth, uint64_t applicationType, int32_t linkType);
    bool isWiFiLoadQualityIndicatorGood(uint64_t bandwidth, uint64_t applicationType, bool active, int32_t linkType);
    int64_t getSNRHysteresis();
    int64_t getRSSIHysteresis();
    // The cellular side is judged good enough whatever it reports.
    bool canCellularMeetApplicationRequirement(uint64_t, uint64_t, bool, int32_t, bool) { return true; }
    bool isWiFiVoIPQualityGoodEnough() { return true; }
    bool isWiFiSymtompsIndicatorGoodEnoughForIdleApplication(uint64_t, uint64_t) { return true; }
    bool isWiFiSymtompsIndicatorGoodEnoughForActiveApplication(uint64_t, uint64_t) { return true; }
    bool isMovingAverageAudioQualityOfCurrentCallGood(uint64_t) { return true; }
    // Offered but called by no pass.
    bool isWiFiLinkEvaluationDesired();
    // The cellular voice criteria, over the telephony and data link-quality holders (empty
    // references here: every figure reads 0).
    bool isCellularRadioMetricsGoodEnoughForIMSVoIP(uint64_t unused, uint64_t applicationType, int32_t currentLink, bool flag);
    bool isCellularEntryCriteriaMetForVoiceCallCurrentLinkNone();
    bool isCellularEntryCriteriaMetForIMSVoiceCallCurrentLinkWiFi();
    bool isCellularExitCriteriaMetForIMSVoiceCallCurrentLinkLTE(bool flag);
    bool isCellularExitCriteriaMetForVoiceCallCallCurrentLinkUMTS();
    bool isCellularEntryCriteriaMetForIMSDrumvelCallCurrentLinkWiFi();
    bool isCellularExitCriteriaMetForIMSDrumvelCallCurrentLinkCellular();
    bool isWiFiLinkActive() { return false; }

    std::shared_ptr<CXN_Controller> getWiFiController() const { return mWiFi; }
    std::shared_ptr<CXN_Controller> getWiFiCallingController() const { return mWiFiCalling; }
    std::shared_ptr<CXN_Controller> getVoxlaneController() const { return mVoxlaneController; }
    CXO_MotionController* getMotionController() const { return mMotionController.get(); }
    CXO_iRATConfig* getiRATConfigController() const { return miRATConfig.get(); }
    // Never attached in this system: empty references.
    std::nullptr_t getFNKService() const { return nullptr; }
    std::nullptr_t getPVNService() const { return nullptr; }
    CXO_SymptomsService* getSymptomsService() const { return mSymptomsService.get(); }
    // The baseband signal client: createQMIClient is empty, so it stays none.
    const std::shared_ptr<CXO_QMIClient>& getQMIClient() const { return mQMIClient; }
    // Through the symptom service, while the configuration enables symptom metrics; nothing here
    // calls them, and through the empty reference they do nothing.
    void queryIKEv2Metrics();
    void monitorNetworkSymptoms(int64_t networkType);

private:
    CXO_HandoverManager();
    void construct();
    void handleControllerSession(const std::shared_ptr<CXN_Controller>& controller, int64_t kind,
                                 const std::shared_ptr<CXN_Controller>& departing);
    void handleControllerAvailability(int64_t kind);
    void configureRTPMetricsReporting();
    void handleWiFiConfig();
    void handleFNKConfig();
    void handleMesholdConfig();
    void handleWiFiLinkQualityUpdate(const kestros::plist::Value& message);
    void handleWiFiStateChaneEvents(const kestros::plist::Value& message);
    void handleCellularLinkQualityUpdate(const kestros::plist::Value& message);
    void handleMotionUpdate(const kestros::plist::Value& args);
    void handleIKEv2RTTUpdate(const kestros::plist::Value& args);
    void handleLinkPrefSubscribe(const kestros::plist::Value& message);
    void handleSubscribeStatusUpdate(const kestros::plist::Value& message, bool live);
    void handlePeriodicRTPMetrics(const kestros::plist::Value& message);
    void stopMotionAlarms();
    void startMotionAlarms();
    CXO_WiFiCallingRTPStats& rtpStats();
    void resetRTPMetrics();
public:
    // Whether a hand-over alert waits for its answer.
    bool hoAlertPending();

private:
    void showHOAlertUI(bool toWiFi);
    std::shared_ptr<CXO_WiFiServiceAccess> wifiService() const;
    // The holders are not attached in this system.
    CXO_CellularFigures cellularFigures() const { return {}; }
    bool cellularStickinessReleases(CXO_Mobility_Context& context, int32_t motionState);
    // Empty hooks: the services they would attach do not exist here.
    void createSymptomsService() {}
    void createQMIClient() {}
    void registerForFNKNotifications() {}
    void registerForPVNNotifications() {}
    void monitorTransportMetrics() {}
    void handleVoxlaneMetrics(const kestros::plist::Value&) {}

    kestros::dispatch::QueuePtr mQueue;
    std::shared_ptr<CXN_Controller> mWiFi;
    std::shared_ptr<CXN_Controller> mWiFiCalling;
    std::unique_ptr<CXO_iRATConfig> miRATConfig;
    std::unique_ptr<CXO_MotionController> mMotionController;
    // Never created in this system (createSymptomsService is empty).
    std::unique_ptr<CXO_SymptomsService> mSymptomsService;
    // Never created in this system (createQMIClient is empty); nothing reads it.
    std::shared_ptr<CXO_QMIClient> mQMIClient;
    std::shared_ptr<CXN_Controller> mVoxlaneController;
    CXO_MetricsService* mMetrics = nullptr;
    uint32_t mReasons = 0;
    CXOWiFiCallingEnd* cxoWifiCallingEnd = nullptr;
    bool deviceAttachedWithCellularNetwork = false;
    std::vector<std::shared_ptr<CXO_iRATClientController>> miRATClientContexts;
    double mStartTime = 0;
    double prevTimeSinceStart = 0.0;
    double mAudioEvaluationTimer = 0;
    double mTimeSinceAudioEvaluationStarted = 0.0;
    double mMochelContextStartedTimer = 0;
    CXO_WiFiCallingRTPStats mNoCallingStats;
    // The hand-over alert: written on the hand-over queue when shown and on the main run loop
    // when answered.
    std::mutex mAlertLock;
    std::shared_ptr<kestros::usernotif::UserNotification> mUserNotification;
    bool mRunLoopSource = false;
    double mTimeSinceMochelContextStarted = 0.0;
};
