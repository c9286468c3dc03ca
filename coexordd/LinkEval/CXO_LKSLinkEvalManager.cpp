/*
 * Decides for each subscribed application context whether its traffic goes over Wi-Fi or
 * Bluetooth. The update and release calls only post work; on the manager's queue that work changes
 * the controllers, the client list, the metrics and the contexts, none of which has a lock. Most
 * of these events end in evaluateBTWiFiLink, which walks the contexts of every client, asks
 * evaluateLink for a link and then lets the client send out what changed. Wi-Fi has to pass the
 * radio checks first and the transport checks after them, against thresholds that depend on the
 * link the context is on at that moment.
 */
#include "coexordd/LinkEval/CXO_LKSLinkEvalManager.h"

#include <algorithm>
#include <limits>

#include "coexordd/Coex/CXN_Controller.h"
#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Server.h"
#include "coexordd/Coex/CXN_Session.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_MobilityContext.h"
#include "coexordd/LinkEval/CXO_WiFiServiceAccess.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "coexordd/LinkEval/CXO_iRATConfig.h"
#include "coexordd/WiFi/CXN_WiFiService.h"
#include "kestros/qpc/Convert.h"

using kestros::plist::Value;

#define LKSLOG(...) CXN_Logging::logLevel(IRAT_LogTraceLKS, __VA_ARGS__)

namespace {

constexpr int64_t kWiFiKind = 1;
constexpr int64_t kBTKind = 4;
constexpr int64_t kLksClientKind = 11;
constexpr int64_t kLksToolKind = 12;
// Compared with a time in seconds multiplied by 1000.
constexpr double kBTRecheckMilliseconds = 60000;
constexpr int64_t kL3PacketSize = 1300;
// On Wi-Fi, an uplink throughput of at least this much passes the transport check whatever the
// round-trip time and the losses are.
constexpr double kUplinkThroughputPass = 1000;

// Serves the trace lines only; no decision depends on the returned text.
const char* applicationName(uint64_t app) {
    switch (app) {
    case FNK_DATA: return "FNK_DATA";
    case FNK_VOICE: return "FNK_VOICE";
    case FNK_Dv_Call: return "FNK_Dv_Call";
    default: return "UNKNOWN_APP!!!";
    }
}

// Converts with clamping, because casting a double that the integer type cannot hold is undefined.
// NaN gives 0, 12.9 gives 12, and -5.0 gives 0 for an unsigned type.
template <class T>
T truncated(double v) {
    if (!(v == v)) return 0;
    if (v <= double(std::numeric_limits<T>::lowest())) return std::numeric_limits<T>::lowest();
    // The comparison includes equality because the largest 64-bit value rounds up as a double: for
    // int64_t it becomes 2^63, which no longer fits the type.
    if (v >= double(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return T(v);
}

// int64_t is plain long on some platforms, while %lld needs long long.
long long ll(int64_t v) { return static_cast<long long>(v); }

}  // namespace

// The manager must be owned by a shared_ptr: the queued calls reach it through weak_from_this, and
// without an owner their work would be dropped.
std::shared_ptr<CXO_LKSLinkEvalManager> CXO_LKSLinkEvalManager::create(kestros::dispatch::QueuePtr queue) {
    return std::make_shared<CXO_LKSLinkEvalManager>(std::move(queue));
}

// The queue must not be null, since the constructor already posts to it. That block captures
// nothing of the manager, so it may run even after the manager is gone.
CXO_LKSLinkEvalManager::CXO_LKSLinkEvalManager(kestros::dispatch::QueuePtr queue)
    : mQueue(std::move(queue)), mLKSMetricsController(std::make_unique<CXO_LksMetricsController>()) {
    // The flag belongs to the queue; the manager may be made on another thread.
    mQueue->async([] { CXO_LinkEvalState().miRatRestarted = true; });
    LKSLOG("LKS Linkeval Manager: LKS Eval manager initialized");
}

// Gives null while there is no hand-over manager. The callers differ in what they make of that:
// the radio checks fail without a configuration, the transport checks pass.
const CXO_iRATConfig* CXO_LKSLinkEvalManager::config() {
    auto handover = CXO_HandoverManager::existing();
    return handover ? handover->getiRATConfigController() : nullptr;
}

// Resolved anew from mWiFi at each call, so a changed controller takes effect at once. Callers
// have to test for null.
std::shared_ptr<CXO_WiFiServiceAccess> CXO_LKSLinkEvalManager::wifiService() const { return CXO_ResolveWiFiService(mWiFi); }

// ---- from the sessions and the Wi-Fi service ----

void CXO_LKSLinkEvalManager::updateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) {
    // Without a departing controller, a null controller means removal of whatever is registered
    // for the kind.
    CXO_OnManagerQueue(*this, mQueue, [controller = std::move(controller), kind](auto& self) {
        self.handleControllerSession(controller, kind, nullptr);
    });
}

void CXO_LKSLinkEvalManager::releaseControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) {
    // Passes on which controller left, so that the handler can tell a late departure from the
    // removal of the current one.
    CXO_OnManagerQueue(*this, mQueue, [departing = std::move(controller), kind](auto& self) {
        self.handleControllerSession(nullptr, kind, departing);
    });
}

void CXO_LKSLinkEvalManager::updateControllerState(const Value& message) {
    CXO_OnManagerQueue(*this, mQueue, [message](auto& self) { self.handleSessionNotification(message); });
}

void CXO_LKSLinkEvalManager::handleControllerSession(const std::shared_ptr<CXN_Controller>& controller, int64_t kind,
                                                     const std::shared_ptr<CXN_Controller>& departing) {
    // For the Wi-Fi and Bluetooth kinds one controller is kept and replaced; for the two LKS kinds
    // clients are added to or taken from a list. Availability is handled after the change, so it
    // sees the new state.
    switch (kind) {
    case kWiFiKind:
        // A Wi-Fi client that left after a newer one registered takes nothing with it.
        if (!controller && departing && departing != mWiFi) return;
        mWiFi = controller;
        break;
    case kBTKind:
        // Same rule as for Wi-Fi: if B has replaced A, a late release of A leaves B in place and
        // skips the availability step.
        if (!controller && departing && departing != mBT) return;
        mBT = controller;
        break;
    case kLksClientKind:
    case kLksToolKind:
        if (controller) {
            if (auto client = std::dynamic_pointer_cast<CXO_iRATClientController>(controller)) addiRatClient(client);
        } else if (auto client = std::dynamic_pointer_cast<CXO_iRATClientController>(departing)) {
            // The client that left, not the first listed one of its type; then as a removal by
            // type, the link-quality reports follow what the remaining clients need.
            removeiRatClient(client);
            toggleWiFiLQMIfNeeded();
        } else {
            // No particular client is known here, so the first listed one of the matching type
            // goes.
            deleteiRATClient(kind == kLksClientKind ? ClientLKS : ClientLKSTool);
        }
        break;
    default: return;
    }
    handleControllerAvailability(kind);
}

void CXO_LKSLinkEvalManager::handleControllerAvailability(int64_t kind) {
    // Runs after arrivals and departures alike. Losing Wi-Fi is evaluated at once, so that
    // contexts can move to Bluetooth; a Wi-Fi controller that arrives triggers no evaluation here,
    // that waits for a later message.
    switch (kind) {
    case kLksClientKind: handleLKSRegisterd(); break;
    case kLksToolKind: LKSLOG("LKS Tool registration status changed."); break;
    case kWiFiKind:
        LKSLOG("WiFi registration status changed.");
        if (!mWiFi) {
            LKSLOG("WiFi radio state: OFF");
            evaluateBTWiFiLink();
        }
        break;
    default: break;
    }
}

void CXO_LKSLinkEvalManager::handleLKSRegisterd() {
    // Also reached when an LKS client has left. Reporting is then set up again if another one is
    // still listed, and left alone if none is.
    if (getiRATClientFromList(ClientLKS)) {
        LKSLOG("LKS Link Manager: configureLKSMetricsReporting.");
        configureLKSMetricsReporting();
    }
    LKSLOG("LKS registration status changed.");
}

void CXO_LKSLinkEvalManager::configureLKSMetricsReporting() {
    // Both resets come before reporting is configured, so the client starts without figures
    // gathered earlier. The metrics object is shared by all clients, so this discards the figures
    // for every one of them.
    mLKSMetricsController->resetLKSMetrics();
    mLKSMetricsController->resetCumulativeLksMetrics();
    mLKSMetricsController->configureLKSMetricsReporting(getiRATClientFromList(ClientLKS));
}

void CXO_LKSLinkEvalManager::addiRatClient(std::shared_ptr<CXO_iRATClientController> client) {
    miRATClientContexts.push_back(std::move(client));
    LKSLOG("CXO_LKS_BTWiFEvalManager: Number of active iRAT clients: %lu", static_cast<unsigned long>(miRATClientContexts.size()));
}

void CXO_LKSLinkEvalManager::removeiRatClient(const std::shared_ptr<CXO_iRATClientController>& client) {
    // Compares pointers, so other clients of the same type stay. A client that is not listed
    // changes nothing.
    std::erase(miRATClientContexts, client);
    LKSLOG("CXO_LKS_BTWiFEvalManager: Number of active iRAT clients: %lu", static_cast<unsigned long>(miRATClientContexts.size()));
}

void CXO_LKSLinkEvalManager::deleteiRATClient(int32_t clientType) {
    // Removal comes before the toggle, because the need for link-quality reports is worked out
    // from the clients still listed.
    if (auto client = getiRATClientFromList(clientType)) removeiRatClient(client);
    toggleWiFiLQMIfNeeded();
}

std::shared_ptr<CXO_iRATClientController> CXO_LKSLinkEvalManager::getiRATClientFromList(int64_t clientType) const {
    // Clients are kept in order of arrival, so with several of one type the earliest wins. Callers
    // have to handle null.
    for (const auto& c : miRATClientContexts)
        if (c->getMyClientType() == clientType) return c;
    return nullptr;
}

bool CXO_LKSLinkEvalManager::doesIRATClientSubscriptionContextExist() const {
    // One context of any client is enough. This is also the answer needWiFiLQM gives.
    return std::any_of(miRATClientContexts.begin(), miRATClientContexts.end(),
                       [](const auto& c) { return !c->getHandoverContexts().empty(); });
}

// Call this after each change to the clients or their contexts. Without a Wi-Fi service nothing is
// switched and the result is false, even if a subscription exists.
bool CXO_LKSLinkEvalManager::toggleWiFiLQMIfNeeded() {
    auto service = wifiService();
    if (!service) return false;
    const bool need = needWiFiLQM();
    if (need) service->enableLQMUpdate();
    else service->disableLQMUpdate();
    return need;
}

void CXO_LKSLinkEvalManager::sendMessage(int64_t kind, const Value& message) {
    // Without a session for that kind the message is dropped silently.
    if (auto session = CXN_ServerSingleton().getSessionFromListForProcess(kind)) session->sendMessage(kestros::qpc::fromPlist(message));
}

// ---- messages ----

void CXO_LKSLinkEvalManager::handleSessionNotification(const Value& message) {
    // Dispatches on the message number. Anything but a dictionary is ignored, and a missing number
    // reads as 0, which matches no case.
    if (!message.isDictionary()) return;
    switch (message.getUInt("kMessageId").value_or(0)) {
    case 103: handleWiFiStateChaneEvents(message); break;
    case 402: handleLinkPrefSubscribe(message); break;
    case 403: handleSubscribeStatusUpdate(message, true); break;
    case kCXOLKSPeriodicMetricsMessage: handlaLKSMetrics(message); break;
    // Missing arguments become an empty dictionary, which still leads to an evaluation in
    // handleInternalMessage.
    case 1000: handleInternalMessage(message.getDictionary("kMessageArgs").value_or(Value::dictionary({}))); break;
    default: break;
    }
}

void CXO_LKSLinkEvalManager::handleInternalMessage(const Value& args) {
    // Every id ends in an evaluation, known or not; only 1003 changes state, and it does so before
    // the evaluation so that the evaluation already judges Wi-Fi on its figures.
    const uint64_t id = args.getUInt("kInternalMessageId").value_or(0);
    if (id == 1040) {
        LKSLOG("handleInternalMessage:evaluateBTWiFiLink");
    } else if (id == 1003) {
        // The Wi-Fi service reported: from now on Wi-Fi is judged on its figures.
        CXO_LinkEvalState().miRatRestarted = false;
        LKSLOG("handleInternalMessage:evaluateBTWiFiLink");
    } else {
        LKSLOG("handleInternalMessage:default");
    }
    evaluateBTWiFiLink();
}

void CXO_LKSLinkEvalManager::handleLinkPrefSubscribe(const Value& message) {
    LKSLOG("LKS Link Eval Manager: handleLinkPrefSubscribe.");
    auto client = getiRATClientFromList(int64_t(message.getUInt("kClientType").value_or(0)));
    const Value* args = message.get("kMessageArgs");
    const Value* list = args && args->isDictionary() ? args->get("kCXOApplicationTypeList") : nullptr;
    // Checked before anything is removed, so a malformed message leaves the existing subscriptions
    // as they were.
    if (!list || !list->isArray()) {
        CXN_Logging::logLevel(IRAT_Error, "Discarding invalid Subscribe message from LKS client");
        return;
    }
    // An empty list is an un-subscribe. It is ignored only when no client at all has a context;
    // otherwise it goes on, clears this client's contexts and lets the toggle below switch the
    // reports off if none remain.
    if (list->size() == 0 && !doesIRATClientSubscriptionContextExist()) {
        LKSLOG("Ignoring un-subscribe message from a client for which subscription does not exist");
        return;
    }
    // The new list replaces the old subscriptions, it does not add to them.
    if (client) client->removeAllMobilityContextsFromList();
    // An entry without a link takes the one of the entries before it.
    int32_t link = CXO_IWLAN_NOT_INIT;
    for (const Value& entry : list->elements()) {
        // With the entries (app A, link 1) and (app B, no link), both contexts get link 1. If the
        // first entry has no link, it stays CXO_IWLAN_NOT_INIT.
        if (auto l = entry.getUInt("kCXOLinkType")) link = int32_t(*l);
        auto context = std::make_shared<CXO_Mobility_Context>();
        context->setApplicationType(entry.getUInt("kCXOApplicationType").value_or(0));
        context->setConnectedLinkType(link);
        context->activateMobilityContext(true);
        if (client) client->addMobilityContextToList(std::move(context));
    }
    evaluateBTWiFiLink();
    LKSLOG("Send LKS Notification at connection setup");
    // Has to follow the context changes above, because it counts the subscriptions now in force.
    toggleWiFiLQMIfNeeded();
}

void CXO_LKSLinkEvalManager::handleSubscribeStatusUpdate(const Value& message, bool) {
    const Value* args = message.get("kMessageArgs");
    const Value* list = args && args->isDictionary() ? args->get("kCXOApplicationTypeList") : nullptr;
    if (!list || !list->isArray()) {
        CXN_Logging::logLevel(IRAT_Error, "Discarding invalid status update message from LKS client");
        return;
    }
    uint64_t app = FNK_DATA;
    uint64_t link = CXO_IWLAN_NOT_INIT;
    int index = 0;
    for (const Value& entry : list->elements()) {
        app = entry.getUInt("kCXOApplicationType").value_or(0);
        link = entry.getUInt("kCXOLinkType").value_or(0);
        LKSLOG("%s: Record#=%d, LKS Application Type=%llu, LKS Connected Link Type=%llu", "handleSubscribeStatusUpdate", index++,
               static_cast<unsigned long long>(app), static_cast<unsigned long long>(link));
    }
    auto client = getiRATClientFromList(int64_t(message.getUInt("kClientType").value_or(0)));
    auto context = client ? client->getMobilityContextFromList(app) : nullptr;
    if (!context) return;
    // Figures measured so far are dropped only once a matching context is found. No evaluation
    // follows here; the next trigger uses the new recommendation.
    mLKSMetricsController->resetLKSMetrics();
    // The recommendation steers the transport checks: Wi-Fi here makes the Bluetooth check pass,
    // and Bluetooth makes the Wi-Fi transport check pass, both without looking at thresholds.
    context->setRecommendedLinkType(int32_t(link));
}

void CXO_LKSLinkEvalManager::handlaLKSMetrics(const Value& message) {
    // Reports that come in while Wi-Fi is missing are not recorded at all.
    if (!mWiFi) {
        LKSLOG("handlaLKSMetrics: WiFi not initialized.");
        return;
    }
    auto service = wifiService();
    if (!service) {
        LKSLOG("handlaLKSMetrics: WiFi service not initialized.");
        return;
    }
    mLKSMetricsController->handlePeriodicLKSMetrics(message);
    // When Wi-Fi is not the primary interface, evaluateLink can give Wi-Fi only through its
    // restart case, so contexts on it are moved without delay. Otherwise the figures are just
    // stored for the next evaluation.
    if (!service->isWiFiPrimaryInterface()) evaluateBTWiFiLink();
}

void CXO_LKSLinkEvalManager::handleWiFiStateChaneEvents(const Value& message) {
    LKSLOG("CXO LKS Link Eval Manager received WiFi link state change event");
    const Value* args = message.get("kMessageArgs");
    if (!args || !args->isDictionary()) {
        LKSLOG("LKS Link Eval Manager:Empty message received");
        return;
    }
    // 0 means the link is up, and a missing status counts as 0. The flag must be set before the
    // evaluation below, since evaluateLink reads it for its restart case.
    if (args->getInt("kCXO_WiFi_LINK_STATUS").value_or(0) != 0) {
        LKSLOG("LKS Link Eval Manager:Link down event received");
        CXO_LinkEvalState().mWiFiLinkReportedDown = true;
    } else {
        LKSLOG("LKS Link Eval Mgr :Linkup event received");
        CXO_LinkEvalState().mWiFiLinkReportedDown = false;
        if (auto service = wifiService()) {
            // A missing figure overwrites the old one with the missing-value mark, so a reading
            // from before the link came up does not linger.
            service->setRSSI(args->getInt("kCXOM_WiFi_RSSI").value_or(coexordd::kCXNMissingValue));
            service->setSNR(args->getInt("kCXOM_WiFi_SNR").value_or(coexordd::kCXNMissingValue));
        }
    }
    evaluateBTWiFiLink();
}

// ---- the evaluation ----

void CXO_LKSLinkEvalManager::evaluateBTWiFiLink() {
    // Walks all contexts of all clients and settles each context's link and notification flag.
    // Each client is told once, after all its contexts are done, so several changes go out in one
    // call.
    if (miRATClientContexts.empty()) {
        LKSLOG("Evaluate BT-WIFI Link: No LKS client available.");
        return;
    }
    // A copy of the list, so the loop stays valid and the clients stay alive should a call on a
    // client change the list.
    const auto clients = miRATClientContexts;
    for (const auto& client : clients) {
        for (const auto& context : client->getHandoverContexts()) {
            const uint64_t app = context->getApplicationType();
            const int32_t connected = context->getConnectedLinkType();
            const int32_t recommended = context->getRecommenedLinkType();
            bool evaluate = true;
            if (connected == CXO_IWLAN_BLUETOOTH) {
                // A good Bluetooth link makes the context wait for the minute to pass: after 45
                // seconds, 45000 is below 60000 and it is skipped; after 60 seconds it is
                // evaluated and the time stamp renewed. A bad one is evaluated each time, and the
                // time stamp is left alone.
                if (canBTMeetLKSRequirement(app, connected, recommended)) {
                    // Bluetooth serves it: Wi-Fi is looked at again once a minute at most.
                    evaluate = context->getDeltaTimeSinceLastCellularRecommendation() * 1000.0 >= kBTRecheckMilliseconds;
                    if (evaluate) {
                        LKSLOG("LKS WiFi link evaluation criteria met");
                        context->updatePrevTimeStamp();
                    }
                } else {
                    LKSLOG("Continue to evaluate WiFi link: BT link bad");
                }
            } else {
                // Renewed at every evaluation off Bluetooth, so that after a move to Bluetooth the
                // minute counts from the last such evaluation.
                context->updatePrevTimeStamp();
            }
            if (!evaluate) {
                LKSLOG("{%s}Skipping link evaluation for client connected on BT link", applicationName(app));
                // Cleared explicitly, so a flag left from an earlier round does not announce a
                // change again.
                context->setLinkPreferenceNotificationRequired(false);
                continue;
            }
            // evaluateLink gives 2 for Bluetooth, which is not the value contexts store, so
            // everything but Wi-Fi is mapped to CXO_IWLAN_BLUETOOTH here. Comparing its raw result
            // with a context's link would report changes that are none.
            const int32_t link = evaluateLink(app, connected, recommended) == CXO_IWLAN_WIFI ? CXO_IWLAN_WIFI : CXO_IWLAN_BLUETOOTH;
            if (link == connected) {
                context->setLinkPreferenceNotificationRequired(false);
            } else {
                context->setLinkPreferenceNotificationRequired(true);
                // Figures measured on the old link must not judge the new one. The reset is
                // shared, so contexts later in this same walk are judged without the earlier
                // figures too.
                mLKSMetricsController->resetLKSMetrics();
            }
            // The choice counts as the connected link right away, without waiting for the client
            // to confirm. The next evaluation therefore applies the thresholds of the new link.
            context->setConnectedLinkType(link);
        }
        client->handleLinkPreferenceNotificationLKS(false);
    }
}

int32_t CXO_LKSLinkEvalManager::evaluateLink(uint64_t app, int32_t connected, int32_t recommended) {
    // Bluetooth is the default: a missing controller, a missing service or a failed check leaves
    // this value, and only two paths below change it to Wi-Fi.
    int32_t link = 2;
    // Until the Wi-Fi service first reports, a context on Wi-Fi stays there (even with the Wi-Fi
    // client gone), unless the link was reported down and has not come up since.
    if (connected == CXO_IWLAN_WIFI && CXO_LinkEvalState().miRatRestarted && !CXO_LinkEvalState().mWiFiLinkReportedDown) {
        LKSLOG("iRAT restarted, WiFi not yet initalized");
        link = CXO_IWLAN_WIFI;
    } else if (!mWiFi) {
        LKSLOG("Evaluate link: WiFi not initialized.");
    } else if (auto service = wifiService(); !service) {
        LKSLOG("Evaluate link: WiFi service not initialized.");
    } else if (service->isAssociated() && service->isWiFiPrimaryInterface() &&
               canWiFiMeetLKSRequirement(app, connected, recommended)) {
        // Wi-Fi must be associated, be the primary interface and pass the checks, tested in that
        // order; the checks do not run if an earlier condition fails.
        link = CXO_IWLAN_WIFI;
    }
    LKSLOG("{%s}iRAT: Evaluate link preferred: %s", applicationName(app), link == CXO_IWLAN_WIFI ? "WIFI" : "BLUETOOTH");
    return link;
}

bool CXO_LKSLinkEvalManager::canWiFiMeetLKSRequirement(uint64_t app, int32_t connected, int32_t recommended) {
    // When the radio check fails, the transport check is not run, so its figures are neither read
    // nor logged for this context.
    return canWiFiRadioMeetLKSRequirements(app, connected) &&
           canWiFiTransportMeetLKSApplicationRequirements(app, connected, recommended);
}

bool CXO_LKSLinkEvalManager::canWiFiRadioMeetLKSRequirements(uint64_t app, int32_t connected) {
    auto service = wifiService();
    const CXO_iRATConfig* c = config();
    // Without figures or thresholds Wi-Fi cannot qualify.
    if (!service || !c) return false;
    const int64_t rssi = service->getRSSI();
    const int64_t snr = service->getSNR();
    // Both indicators are worked out before signal strength is looked at, so the trace shows all
    // the inputs even when one alone decides.
    const bool arq = isWiFiArqQualityIndicatorGoodForLKS(app, connected);
    const bool rate = isWiFiDataRateIndicatorGoodForLKS(app, connected);
    LKSLOG("RSSI %lld, SNR %lld ARQ Quality Indicator %d, Data Rate Quality Indictor %d", ll(rssi), ll(snr), int(arq), int(rate));
    // A context on Bluetooth has to reach the Th0 limits to move to Wi-Fi; any other context is
    // held to the Th1 limits. Two sets allow entering and staying to be tuned apart.
    const bool onBT = connected == CXO_IWLAN_BLUETOOTH;
    const bool radio = onBT ? snr >= c->lksMinWiFiSnrTh0() && rssi >= c->lksMinWiFiRssiTh0()
                            : snr >= c->lksMinWiFiSnrTh1() && rssi >= c->lksMinWiFiRssiTh1();
    return radio && arq && rate;
}

bool CXO_LKSLinkEvalManager::isWiFiArqQualityIndicatorGoodForLKS(uint64_t, int32_t connected) {
    auto service = wifiService();
    const CXO_iRATConfig* c = config();
    if (!service || !c) return false;
    // The rates are multiplied by 100 and cut to whole numbers before the comparison: 0.129
    // becomes 12 and passes a Th0 limit of 12.
    const uint64_t movingAverage = truncated<uint64_t>(service->getMovingAverageTxPer() * 100.0);
    const int64_t current = truncated<int64_t>(service->getTxPer() * 100.0);
    bool good;
    // From Bluetooth the current rate decides, and reaching the limit still passes. Otherwise the
    // moving average decides and must stay below its limit; while that average is not valid, the
    // link counts as good.
    if (connected == CXO_IWLAN_BLUETOOTH) good = current <= c->lksMinAvgWiFiTxPktLossRateTh0();
    else good = !service->isMovingAverageTxPerValid() || int64_t(movingAverage) < c->lksMinAvgWiFiTxPktLossRateTh1();
    LKSLOG("Moving Avg Tx PER %lld, Tx PER %lld,connectedLinkType: %d, Link: %s", ll(int64_t(movingAverage)), ll(current),
           connected, good ? "GOOD" : "BAD");
    return good;
}

bool CXO_LKSLinkEvalManager::isWiFiDataRateIndicatorGoodForLKS(uint64_t, int32_t connected) {
    auto service = wifiService();
    const CXO_iRATConfig* c = config();
    if (!service || !c) return false;
    float rx = service->getCalculatedAvailableRxPhyBandwidth();
    float tx = service->getCalculatedAvailableTxPhyBandwidth();
    float th0, th1;
    // With a valid QBSS load the rates are turned into layer 3 bandwidth and held against
    // throughput limits; without it the raw rates are held against PHY rate limits. Rates and
    // limits must be switched together, as they measure different things.
    if (service->isQBSSLoadValid()) {
        rx = service->getL3Bandwidth(kL3PacketSize, rx);
        tx = service->getL3Bandwidth(kL3PacketSize, tx);
        th0 = float(c->lksMinWiFiThroughputTh0());
        th1 = float(c->lksMinWiFiThroughputTh1());
    } else {
        th0 = float(c->lksMinWiFiEffectivePhyRateTh0());
        th1 = float(c->lksMinWiFiEffectivePhyRateTh1());
    }
    // On Wi-Fi only the receive rate counts. From Bluetooth one good direction is enough, and with
    // any other link both directions must reach Th1. With limits of 50 and rates of 60 receive and
    // 20 transmit, the first two cases pass and the last fails.
    if (connected == CXO_IWLAN_WIFI) return rx >= th1;
    if (connected == CXO_IWLAN_BLUETOOTH) return rx >= th0 || tx >= th0;
    return rx >= th1 && tx >= th1;
}

// Takes one snapshot, so that a check compares the same figures the trace shows. Error rates are
// scaled by 100 to match the configured limits: 0.05 is held as 5.
CXO_LksTransportFigures CXO_LKSLinkEvalManager::readTransportFigures() {
    CXO_LksMetricsController& m = *mLKSMetricsController;
    CXO_LksTransportFigures f;
    f.rtt = m.getRTT();
    f.rttMovAvg = m.getRTTMovAvg();
    f.txPer = m.getTxPer() * 100.0;
    f.txPerValid = m.getTxPerValid();
    f.antTxPer = m.getAnticipiatedTxPer() * 100.0;
    f.antTxPerValid = m.getAnticipiatedTxPerValid();
    f.antMovTxPer = m.getTxPerAnticipatedMovAvg() * 100.0;
    f.antMovTxPerValid = m.getTxPerAnticipatedMovAvgValid();
    f.movTxPer = m.getTxPerMovAvg() * 100.0;
    f.rxSize = m.getAvgRxPDUSize();
    f.rxSizeMovAvg = m.getAvgRxPDUSizeMovAvg();
    f.txSize = m.getAvgTxPDUSize();
    f.txSizeMovAvg = m.getAvgTxPDUSizeMovAvg();
    f.dlThroughput = m.evaluateDLThroughput();
    f.ulThroughput = m.evaluateULThroughput();
    LKSLOG("Ant PER: %.2f,  Ant PER Valid: %d, Ant Mov PER: %.2f, Ant Mov PER Valid:%d", f.antTxPer, int(f.antTxPerValid),
           f.antMovTxPer, int(f.antMovTxPerValid));
    LKSLOG("LKS Metrics, RTT: %d, M_avg RTT: %d, TX PER: %.2f, Tx PER Valid: %d, M_avg TX PER: %.2f, Rx Size: %d, MAvgRx Size: %d, "
           "DL Thr: %.2f, Tx Size: %d, MAvgTx Size: %d,  UL Thr: %.2f",
           f.rtt, f.rttMovAvg, f.txPer, int(f.txPerValid), f.movTxPer, f.rxSize, f.rxSizeMovAvg, f.dlThroughput, f.txSize,
           f.txSizeMovAvg, f.ulThroughput);
    return f;
}

bool CXO_LKSLinkEvalManager::canWiFiTransportMeetLKSApplicationRequirements(uint64_t, int32_t connected, int32_t recommended) {
    if (!mLKSMetricsController) return true;
    const CXO_LksTransportFigures f = readTransportFigures();
    // Limits matter only for a context that is on Wi-Fi, has no Bluetooth recommendation and sends
    // less than the pass mark. One coming from Bluetooth passes here, as the radio check has
    // already decided for it.
    if (connected != CXO_IWLAN_WIFI || recommended == CXO_IWLAN_BLUETOOTH || f.ulThroughput >= kUplinkThroughputPass) return true;
    const CXO_iRATConfig* c = config();
    if (!c) return true;
    // Reaching a limit fails. With a limit of 250, a round-trip time of 250 fails and 249 goes on
    // to the losses. Each loss rate counts only while its own valid flag is set.
    if (f.rtt >= c->lksWiFiMinRttTh1()) return false;
    if (f.antTxPer >= double(c->lksWiFiMinPerTh1()) && f.antTxPerValid) return false;
    if (f.antMovTxPer >= double(c->lksMovAvgWiFiMinPerTh1()) && f.antMovTxPerValid) return false;
    if (f.txPer >= double(c->lksAvgWiFiMinPerTh1()) && f.txPerValid) return false;
    return true;
}

bool CXO_LKSLinkEvalManager::canBTMeetLKSRequirement(uint64_t, int32_t connected, int32_t recommended) {
    if (!mLKSMetricsController) return true;
    const CXO_LksTransportFigures f = readTransportFigures();
    // A Wi-Fi recommendation makes Bluetooth count as good, which puts the context on the
    // once-a-minute schedule instead of evaluating it each time.
    if (connected != CXO_IWLAN_BLUETOOTH || recommended == CXO_IWLAN_WIFI) return true;
    const CXO_iRATConfig* c = config();
    if (!c) return true;
    // A false result does not itself choose Wi-Fi; it only lets evaluateLink run now, and that may
    // still keep Bluetooth.
    if (f.rtt >= c->lksBTMinRttTh1()) return false;
    if (f.txPer >= double(c->lksBTMinPerTh1()) && f.txPerValid) return false;
    return true;
}
