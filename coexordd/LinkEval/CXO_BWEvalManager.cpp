/*
 * Decides for each subscribed application whether Wi-Fi or cellular is the better link, and
 * estimates the Wi-Fi bandwidth that goes with it. Session changes and messages are handed to the
 * manager's queue, where they update the client list, the Wi-Fi controller or the bandwidth
 * history and mostly end in evaluateWiFiLink(). That pass fills the contexts, has the clients
 * notified and copies the estimate into a shared streaming record. A later status update compares
 * the achieved bandwidth with that record and submits it, so a submission needs an evaluation
 * before it.
 */
#include "coexordd/LinkEval/CXO_BWEvalManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_Session.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_MTXService.h"
#include "coexordd/LinkEval/CXO_MetricsService.h"
#include "coexordd/LinkEval/CXO_MobilityContext.h"
#include "coexordd/LinkEval/CXO_WiFiServiceAccess.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "coexordd/WiFi/CXN_WiFiService.h"
#include "kestros/base/Singleton.h"
#include "kestros/qpc/Convert.h"
#include "kestros/time/Clock.h"

using kestros::plist::Value;

#define BWLOG(...) CXN_Logging::logLevel(IRAT_LogTraceMediaStreaming, __VA_ARGS__)

namespace {

// The two session kinds handleControllerSession() acts on; others are ignored.
constexpr int64_t kWiFiKind = 1;
constexpr int64_t kStreamingKind = 13;
constexpr double kSubmissionInterval = 120.0;
constexpr uint64_t kMinimumAchievedBandwidth = 1000;

// A streaming start or stop was reported: the record goes out at the next status update.
bool mtxMetricsSubmissionRequired = false;
// Streaming records submitted since the last subscription or streaming start or stop.
uint32_t mtxReportInstanceCounter = 0;

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

// Truncation toward zero that stays inside the target's range (the figures come from outside).
template <class T>
T truncated(double v) {
    // NaN is the only value unequal to itself. It has to be caught first, since it would pass both
    // range checks and converting it to an integer is undefined.
    if (!(v == v)) return 0;
    // For unsigned targets the lowest value is 0, so a negative figure becomes 0.
    if (v <= double(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
    // The comparison includes equality because double(max) of a 64-bit type rounds up to 2^64,
    // which no longer fits. Below the limits the fraction is cut: -2.9 becomes -2.
    if (v >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return T(v);
}

const char* applicationName(uint64_t app) {
    switch (app) {
    case FNK_DATA: return "FNK_DATA";
    case FNK_VOICE: return "FNK_VOICE";
    case FNK_Dv_Call: return "FNK_Dv_Call";
    default: return "UNKNOWN_APP!!!";
    }
}

}  // namespace

// The submission flag and the counter belong to the process, not to one manager, so their reset is
// registered once however many managers are created.
std::shared_ptr<CXO_BWEvalManager> CXO_BWEvalManager::create(kestros::dispatch::QueuePtr queue) {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            mtxMetricsSubmissionRequired = false;
            mtxReportInstanceCounter = 0;
        });
    });
    return std::make_shared<CXO_BWEvalManager>(std::move(queue));
}

CXO_BWEvalManager::CXO_BWEvalManager(kestros::dispatch::QueuePtr queue)
    : mQueue(std::move(queue)), mMetrics(CXO_MetricsService::sharedInstance()),
      mCMStatusUpdateEvaluationTimer(kestros::time::absoluteTime()) {
    mMetrics->initStreamingMetrics();
    BWLOG("IMG Video BW Manager initialized");
}

bool CXO_BWEvalManager::metricsSubmissionRequired() { return mtxMetricsSubmissionRequired; }
uint32_t CXO_BWEvalManager::reportInstanceCounter() { return mtxReportInstanceCounter; }

// Subtracts the current time from the creation time, so the result starts near 0 and falls as the
// clock advances: 30 after creation it is -30. Elapsed time between two readings is therefore the
// earlier one minus the later one.
double CXO_BWEvalManager::timeSinceCreation() const { return mCMStatusUpdateEvaluationTimer - kestros::time::absoluteTime(); }

std::shared_ptr<CXO_WiFiServiceAccess> CXO_BWEvalManager::wifiService() const { return CXO_ResolveWiFiService(mWiFi); }

// ---- from the sessions and the Wi-Fi service ----

void CXO_BWEvalManager::updateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) {
    CXO_OnManagerQueue(*this, mQueue, [controller = std::move(controller), kind](auto& self) {
        self.handleControllerSession(controller, kind, nullptr);
    });
}

void CXO_BWEvalManager::releaseControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) {
    CXO_OnManagerQueue(*this, mQueue, [departing = std::move(controller), kind](auto& self) {
        self.handleControllerSession(nullptr, kind, departing);
    });
}

void CXO_BWEvalManager::updateControllerState(const Value& message) {
    // The message is captured by value because the handler may run after the caller's object is
    // gone.
    CXO_OnManagerQueue(*this, mQueue, [message](auto& self) { self.handleSessionNotification(message); });
}

// Runs on the manager's queue for arrivals (controller set) and departures (controller null). A
// streaming controller of another type is not listed, yet the status change is still logged.
void CXO_BWEvalManager::handleControllerSession(const std::shared_ptr<CXN_Controller>& controller, int64_t kind,
                                                const std::shared_ptr<CXN_Controller>& departing) {
    if (kind == kStreamingKind) {
        if (controller) {
            if (auto client = std::dynamic_pointer_cast<CXO_iRATClientController>(controller)) addiRatClient(client);
        } else if (auto client = std::dynamic_pointer_cast<CXO_iRATClientController>(departing)) {
            // The client that left, not the first listed one of its type: another streaming
            // client keeps its own contexts.
            removeiRatClient(client);
            toggleWiFiLQMIfNeeded();
        } else {
            // Reached when no departing streaming client is known; then the first listed client of
            // type ClientIMGVideo goes.
            deleteiRATClient(ClientIMGVideo);
        }
    } else if (kind == kWiFiKind) {
        // A Wi-Fi client that left after a newer one registered takes nothing with it.
        if (!controller && departing && departing != mWiFi) return;
        // Must be set before handleControllerAvailability(), which reads it to tell arrival from
        // departure.
        mWiFi = controller;
    } else {
        return;
    }
    handleControllerAvailability(kind);
}

void CXO_BWEvalManager::handleControllerAvailability(int64_t kind) {
    if (kind == kStreamingKind) {
        BWLOG("BW Eval registration status changed.");
    } else if (kind == kWiFiKind) {
        BWLOG("WiFi registration status changed.");
        if (!mWiFi) {
            BWLOG("WiFi radio state: OFF");
            // With mWiFi empty this pass moves the contexts to cellular. An arriving Wi-Fi client
            // starts no pass here; the next message that evaluates picks it up.
            evaluateWiFiLink();
        }
    }
}

void CXO_BWEvalManager::addiRatClient(std::shared_ptr<CXO_iRATClientController> client) {
    miRATClientContexts.push_back(std::move(client));
    BWLOG("handleIMGVideoClientRegisterd: Number of active iRAT clients: %lu", static_cast<unsigned long>(miRATClientContexts.size()));
}

void CXO_BWEvalManager::removeiRatClient(const std::shared_ptr<CXO_iRATClientController>& client) {
    // Removes each entry equal to the pointer and does nothing if the client is not listed.
    std::erase(miRATClientContexts, client);
    BWLOG("handleIMGVideoClientRegisterd: Number of active iRAT clients: %lu", static_cast<unsigned long>(miRATClientContexts.size()));
}

void CXO_BWEvalManager::deleteiRATClient(int32_t clientType) {
    if (auto client = getiRATClientFromList(clientType)) removeiRatClient(client);
    // Runs even if no client matched, so the Wi-Fi service is brought in line with the present
    // need either way.
    toggleWiFiLQMIfNeeded();
}

std::shared_ptr<CXO_iRATClientController> CXO_BWEvalManager::getiRATClientFromList(int64_t clientType) const {
    for (const auto& c : miRATClientContexts)
        if (c->getMyClientType() == clientType) return c;
    return nullptr;
}

// Looks at the contexts of all clients, not just those of the one that sent the message.
bool CXO_BWEvalManager::doesIRATClientSubscriptionContextExist() const {
    return std::any_of(miRATClientContexts.begin(), miRATClientContexts.end(),
                       [](const auto& c) { return !c->getHandoverContexts().empty(); });
}

// False can mean two things: there is no Wi-Fi service and nothing was switched, or the updates
// were switched off.
bool CXO_BWEvalManager::toggleWiFiLQMIfNeeded() {
    auto service = wifiService();
    if (!service) return false;
    const bool need = needWiFiLQM();
    if (need) service->enableLQMUpdate();
    else service->disableLQMUpdate();
    return need;
}

void CXO_BWEvalManager::sendMessage(int64_t kind, const Value& message) {
    // Without a session for that kind the message is dropped silently.
    if (auto session = CXN_ServerSingleton().getSessionFromListForProcess(kind)) session->sendMessage(kestros::qpc::fromPlist(message));
}

// ---- messages ----

void CXO_BWEvalManager::handleSessionNotification(const Value& message) {
    if (!message.isDictionary()) {
        BWLOG("handleSessionNotification:default");
        return;
    }
    // A missing identifier reads as 0 and ends in the default branch.
    const uint64_t id = message.getUInt("kMessageId").value_or(0);
    switch (id) {
    case 103: handleWiFiStateChaneEvents(message); break;
    case 404: handleLinkPrefSubscribe(message); break;
    case 405: handleSubscribeStatusUpdate(message, true); break;
    // Missing arguments become an empty dictionary, so an internal message leads to an evaluation
    // even without them.
    case 1000: handleInternalMessage(message.getDictionary("kMessageArgs").value_or(Value::dictionary({}))); break;
    default: BWLOG("handleSessionNotification:default"); break;
    }
}

void CXO_BWEvalManager::handleInternalMessage(const Value& args) {
    // The identifier only selects the log line; the evaluation follows for any value.
    const uint64_t id = args.getUInt("kInternalMessageId").value_or(0);
    if (id == 1003 || id == 1040) BWLOG("handleInternalMessage:evaluateWiFiLink");
    else BWLOG("handleInternalMessage:default");
    evaluateWiFiLink();
}

void CXO_BWEvalManager::handleLinkPrefSubscribe(const Value& message) {
    // The interval, the record counter and the deviations restart before the list is checked, so a
    // message that is then rejected has reset them too.
    mTimeSinceCMStatusEvaluationStarted = timeSinceCreation();
    mtxReportInstanceCounter = 0;
    mDeviation = mMovingAvgDeviation = 0;
    const int64_t clientType = message.getInt("kClientType").value_or(0);
    auto client = getiRATClientFromList(clientType);
    const Value* args = message.get("kMessageArgs");
    const Value* list = args && args->isDictionary() ? args->get("kCXOApplicationTypeList") : nullptr;
    if (!list || !list->isArray()) {
        CXN_Logging::logLevel(IRAT_Error, "Discarding invalid Subscribe message from CM client");
        return;
    }
    // An empty list is an unsubscribe. It is ignored only if no client has a context; otherwise it
    // goes on and clears the contexts of the client found for the sender's type.
    if (list->size() == 0 && !doesIRATClientSubscriptionContextExist()) {
        BWLOG("Ignoring un-subscribe message from a client for which subscription does not exist");
        return;
    }
    // The new list replaces the old one rather than adding to it.
    if (client) client->removeAllMobilityContextsFromList();
    for (const Value& entry : list->elements()) {
        auto context = std::make_shared<CXO_Mobility_Context>();
        context->setApplicationType(entry.getUInt("kCXOApplicationType").value_or(0));
        context->activateMobilityContext(true);
        if (client) client->addMobilityContextToList(std::move(context));
    }
    evaluateWiFiLink();
    toggleWiFiLQMIfNeeded();
}

// Takes in the achieved bandwidth, updates its deviation from the estimate and submits the
// streaming record when the interval is over or a start or stop is pending.
void CXO_BWEvalManager::handleSubscribeStatusUpdate(const Value& message, bool) {
    const Value* args = message.get("kMessageArgs");
    const Value* list = args && args->isDictionary() ? args->get("kCXOApplicationTypeList") : nullptr;
    if (!list || !list->isArray()) {
        CXN_Logging::logLevel(IRAT_Error, "Discarding invalid status update message from CM client");
        return;
    }
    bool startOrStop = false;
    for (const Value& entry : list->elements()) {
        if (!entry.isDictionary()) continue;
        // The presence of the key counts, not its value, so it stands for a start as well as a
        // stop. Such an entry carries no bandwidth.
        if (entry.get("kCXOVideoStreamingStarted")) {
            mtxMetricsSubmissionRequired = true;
            startOrStop = true;
            continue;
        }
        // With several entries the last bandwidth stays as the current one, while each of them
        // goes into the moving average.
        mAchievedPrefWiFiBW = entry.getUInt("kCXOCurrentLinkBandwidthAchieved").value_or(0);
        // The first sample is taken whole, so the average does not have to climb from 0. Later
        // ones weigh one eighth: 8000 followed by 16000 gives (7 * 8000 + 16000) / 8 = 9000.
        mAchievedMovAvgWiFiBW =
            mAchievedMovAvgWiFiBW == 0 ? mAchievedPrefWiFiBW : (7 * mAchievedMovAvgWiFiBW + mAchievedPrefWiFiBW) / 8;
    }
    if (startOrStop) {
        BWLOG("Empty Status Update received");
        // With the peak at 0, the next Wi-Fi estimate computes a new scaling factor as soon as any
        // bandwidth has been achieved.
        mAchievedMaxWiFiBW = 0;
        mDeviation = mMovingAvgDeviation = 0;
        mtxReportInstanceCounter = 0;
        return;
    }
    // After a start or stop only a real achieved bandwidth is worth a record.
    if (mtxMetricsSubmissionRequired && mAchievedPrefWiFiBW < kMinimumAchievedBandwidth) return;
    CXOMetricsiRATStreaming* record = mMetrics->getCXOStreaming();
    const uint32_t estimatedLow = record ? record->estimatedLowBandwidth : 0;
    // Positive when the link achieved more than the low estimate. 5000 against 4200 gives 800,
    // which moves an average of 0 to 100.
    mDeviation = float(mAchievedPrefWiFiBW) - float(estimatedLow);
    mMovingAvgDeviation = (7.0f * mMovingAvgDeviation + mDeviation) / 8.0f;
    const double now = timeSinceCreation();
    // Both readings are zero or negative and falling, hence start minus now: -30 - (-150) = 120 is
    // due. A pending start or stop does not wait for the interval.
    if (mTimeSinceCMStatusEvaluationStarted - now >= kSubmissionInterval || mtxMetricsSubmissionRequired) {
        mTimeSinceCMStatusEvaluationStarted = now;
        // The interval has restarted by now even if the record holds no fresh estimate. A pending
        // start or stop stays pending in that case, and the next update tries again.
        if (record && record->metricsUpdate) {
            // Counts after the value is taken, so the first record after a reset carries 0.
            record->counter = mtxReportInstanceCounter++;
            record->actualLowBandwidth = uint32_t(mAchievedPrefWiFiBW);
            record->actualHighBandwidth = record->estimatedHighBandwidth;
            record->maxOfActualLowBandwidth = uint32_t(mAchievedMaxWiFiBW);
            record->deviation = truncated<int32_t>(mMovingAvgDeviation);
            // The difference is formed from signed values; unsigned ones would wrap when less than
            // the estimate was achieved.
            BWLOG("%s: Sending MTX report Act Low BW =%llu, Est. Low BW =%llu, Deviation =%lld ", "handleSubscribeStatusUpdate",
                  ull(mAchievedPrefWiFiBW), ull(estimatedLow),
                  static_cast<long long>(int64_t(mAchievedPrefWiFiBW) - int64_t(estimatedLow)));
            if (CXO_MTXService* mtx = mMetrics->getMTXService()) mtx->submitMericStreaming();
            // Marks the estimate as used. The next submission has to wait until
            // feedMTXStreamingStats() has filled the record again.
            record->metricsUpdate = false;
            mtxMetricsSubmissionRequired = false;
        }
    }
    // False right after a submission, so this line appears only for updates that left a fresh
    // estimate unsent.
    if (record && record->metricsUpdate)
        BWLOG("%s: Act Low BW =%llu, Est. Low BW =%llu, Deviation =%.2f, Mov Deviation = %.2f", "handleSubscribeStatusUpdate",
              ull(mAchievedPrefWiFiBW), ull(estimatedLow), double(mDeviation), double(mMovingAvgDeviation));
}

void CXO_BWEvalManager::handleWiFiStateChaneEvents(const Value& message) {
    BWLOG("CXO LKS Link Eval Manager received WiFi link state change event");
    // Figures measured on the former link must not shape the estimate of the new one, so they go
    // before the message is looked at, even if it turns out empty.
    mAchievedMaxWiFiBW = mPrevEstMaxWiFiBW = mAchievedPrefWiFiBW = mEvalMovAvgWiFiBW = 0;
    mDeviation = mMovingAvgDeviation = 0;
    // A factor of 1 leaves the estimate unscaled until a new peak is achieved.
    mScallingFactor = 1.0f;
    const Value* args = message.get("kMessageArgs");
    if (!args || !args->isDictionary()) {
        BWLOG("IMG BW Eval Manager:Empty message received");
        return;
    }
    // Zero means the link is up, and so does a missing status.
    if (args->getInt("kCXO_WiFi_LINK_STATUS").value_or(0) != 0) {
        BWLOG("LKS Link Eval Manager:Link down event received");
    } else {
        BWLOG("IMG BW Eval Mgr :Linkup event received");
        if (auto service = wifiService()) {
            service->setRSSI(args->getInt("kCXOM_WiFi_RSSI").value_or(coexordd::kCXNMissingValue));
            service->setSNR(args->getInt("kCXOM_WiFi_SNR").value_or(coexordd::kCXNMissingValue));
            service->resetWiFiBWEstimationState();
        }
    }
    // Runs for link up and link down alike, since a lost link can change the preference to
    // cellular.
    evaluateWiFiLink();
}

// ---- the evaluation ----

void CXO_BWEvalManager::evaluateWiFiLink() {
    if (miRATClientContexts.empty()) {
        BWLOG("Evaluate WIFI Link: No IMG client available.");
        return;
    }
    // One estimate serves the whole pass. A context on cellular computes nothing and gets the
    // figures as they stand from the contexts before it, or the initial ones.
    CXOBandwidthEstimate estimate;
    // A copy: a client's notification does not change the list, but the pass should not depend on it.
    const auto clients = miRATClientContexts;
    for (const auto& client : clients) {
        for (const auto& context : client->getHandoverContexts()) {
            const int32_t link =
                evaluateLink(context->getApplicationType(), context->getConnectedLinkType(), context->getRecommenedLinkType());
            if (link == CXO_IWLAN_WIFI) {
                context->setLinkPreferenceNotificationRequired(true);
                // Each Wi-Fi context computes the estimate anew and so also moves
                // mEvalMovAvgWiFiBW one step.
                evaluateWiFiBandwidth(estimate);
            } else {
                context->setLinkPreferenceNotificationRequired(false);
            }
            context->setConnectedLinkType(link);
            context->setMinEvalBW(estimate.minEvalBW);
            context->setMaxEvalBW(estimate.maxEvalBW);
            context->setMinMovEvalBW(estimate.minMovEvalBW);
            context->setMaxMovEvalBW(estimate.maxMovEvalBW);
            context->setNetworkEvalBW(estimate.networkEvalBW);
        }
        // Comes after the loop because the client's contexts must hold the new link and figures
        // before it is told to notify. A client without contexts gets the call too.
        client->handleLinkPreferenceNotificationCM(false);
        feedMTXStreamingStats(estimate);
    }
}

// Cellular is the answer unless all conditions hold: a Wi-Fi controller, its service, an
// association and Wi-Fi as the primary interface. The two link types passed in have no influence.
int32_t CXO_BWEvalManager::evaluateLink(uint64_t applicationType, int32_t, int32_t) {
    int32_t link = CXO_IWLAN_CELLULAR;
    if (!mWiFi) {
        BWLOG("Evaluate link: WiFi not initialized.");
    } else if (auto service = wifiService(); !service) {
        BWLOG("Evaluate link: WiFi service not initialized.");
    } else if (service->isAssociated() && service->isWiFiPrimaryInterface()) {
        link = CXO_IWLAN_WIFI;
    }
    BWLOG("{%s}iRAT: Evaluate link preferred: %s", applicationName(applicationType), link == CXO_IWLAN_WIFI ? "WIFI" : "CELLULAR");
    return link;
}

void CXO_BWEvalManager::evaluateWiFiBandwidth(CXOBandwidthEstimate& estimate) {
    // The controller comes from the handover manager here, not from mWiFi. If it or its service is
    // missing, the estimate stays as it was.
    auto handover = CXO_HandoverManager::existing();
    auto controller = handover ? handover->getWiFiController() : nullptr;
    if (!controller) return;
    auto service = CXO_ResolveWiFiService(controller);
    if (!service) return;
    std::array<uint64_t, 5> figures{};
    service->getMinMaxAvailableRxBandwidth(figures);
    estimate.minEvalBW = figures[0];
    estimate.maxEvalBW = figures[1];
    estimate.minMovEvalBW = figures[2];
    estimate.maxMovEvalBW = figures[3];
    estimate.networkEvalBW = 0;
    // Only a new peak changes the factor. An estimated maximum of 40000 with 10000 achieved gives
    // 4. The divisor cannot be 0, as it has just exceeded an unsigned value.
    if (mAchievedPrefWiFiBW > mAchievedMaxWiFiBW) {
        mAchievedMaxWiFiBW = mAchievedPrefWiFiBW;
        mScallingFactor = float(estimate.maxEvalBW) / float(mAchievedMaxWiFiBW);
    }
    calcAdjustedBandwith(estimate, 1.0 - service->getMovingAvgOfRxRetryPercent());
}

// Only ever lowers the minimum estimate, first by the scaling factor, then by the history of
// achieved bandwidth. The receive success is just logged.
void CXO_BWEvalManager::calcAdjustedBandwith(CXOBandwidthEstimate& estimate, double rxSuccess) {
    BWLOG("calcAdjustedBandwith: Est. Min BW =%llu, Est. Max BW =%llu, Scaling factor =%.2f, Rx success =%.2f",
          ull(estimate.minEvalBW), ull(estimate.maxEvalBW), double(mScallingFactor), rxSuccess);
    if (mScallingFactor > 1.0f) {
        // With a maximum of 40000 and a factor of 4 the candidate is 10000; a minimum of 12000
        // drops to it, one of 9000 stays.
        const uint64_t candidate = truncated<uint64_t>(float(estimate.maxEvalBW) / mScallingFactor);
        if (candidate < estimate.minEvalBW) estimate.minEvalBW = candidate;
    }
    // An average of 0 means that no bandwidth has been reported yet, so it must not pull the
    // estimate down to 0.
    if (mAchievedMovAvgWiFiBW != 0 && mAchievedMovAvgWiFiBW < estimate.minEvalBW) {
        BWLOG("Link is backhaul limited, use historical bandwitdh");
        estimate.minEvalBW = mAchievedMovAvgWiFiBW;
    } else {
        BWLOG("Link is not backhaul limited, use WiFi estimated bandwitdh");
    }
    // Starts from 0 without the shortcut for a first sample: two estimates of 8000 give 1000, then
    // 1875. The result replaces the moving minimum the service delivered.
    mEvalMovAvgWiFiBW = (7 * mEvalMovAvgWiFiBW + estimate.minEvalBW) / 8;
    estimate.minMovEvalBW = mEvalMovAvgWiFiBW;
}

void CXO_BWEvalManager::feedMTXStreamingStats(const CXOBandwidthEstimate& estimate) {
    CXOMetricsiRATStreaming* record = mMetrics->getCXOStreaming();
    if (!record) return;
    record->estimatedHighBandwidth = uint32_t(estimate.maxEvalBW);
    record->estimatedLowBandwidth = uint32_t(estimate.minEvalBW);
    record->movingAvgHighBandwidth = uint32_t(estimate.maxMovEvalBW);
    record->movingAvgLowBandwidth = uint32_t(estimate.minMovEvalBW);
    // Without a service the radio fields keep their earlier values, while the bandwidth figures
    // are still updated.
    if (auto service = wifiService()) {
        record->wifiRssi = service->getRSSI();
        record->phyRate = truncated<uint32_t>(service->getRxPhyRate());
        record->cca = uint32_t(service->getCCA());
        record->StationCount = uint32_t(service->getConnectedStationCount());
    }
    // Releases the record for submission by the next status update that is due.
    record->metricsUpdate = true;
}
