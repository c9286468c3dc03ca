/*
 * Decides for each application context of the registered clients whether Wi-Fi or cellular is the
 * preferred link, and has the clients notified. Sessions and messages from other queues are posted
 * to one serial queue; their handlers store link, call and subscription state and most then run
 * evaluateHandover(). That pass walks clients and contexts, holds back those that moved to
 * cellular recently, asks evaluateLink() about the rest and writes the answer into the context.
 * The tests below it collect reason bits in mReasons, cleared before each context. State shared
 * across the steps sits in gFlags.
 */
#include "coexordd/LinkEval/CXO_HandoverManager.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/Coex/CXN_Message.h"
#include "coexordd/Coex/CXN_PolicyManager.h"
#include "coexordd/Coex/CXN_WiFiController.h"
#include "coexordd/LinkEval/CXO_MetricsService.h"
#include "coexordd/LinkEval/CXO_MobilityContext.h"
#include "coexordd/LinkEval/CXO_MotionController.h"
#include "coexordd/LinkEval/CXO_SymptomsService.h"
#include "coexordd/LinkEval/CXO_VoxlaneController.h"
#include "coexordd/LinkEval/CXO_WiFiCallingController.h"
#include "coexordd/LinkEval/CXO_WiFiServiceAccess.h"
#include "coexordd/LinkEval/CXO_iRATClientController.h"
#include "coexordd/LinkEval/CXO_iRATConfig.h"
#include "kestros/base/Singleton.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/time/Clock.h"
#include "kestros/usernotif/Alert.h"
#include "kestros/usernotif/UserNotification.h"

using kestros::plist::Value;

namespace {

// Covers gManager: creation, look-up and the swap at reset. gFlags lives outside the manager and
// outlasts it, which is why construct() sets its fields again for a new manager.
std::mutex gLock;
std::shared_ptr<CXO_HandoverManager> gManager;
CXO_LinkEvalFlags gFlags;

const char* yesNo(bool b) { return b ? "YES" : "NO"; }
// The log formats use %lld, which wants long long, while int64_t is plain long on some platforms.
long long ll(int64_t v) { return static_cast<long long>(v); }
double now() { return kestros::time::wallSeconds(); }

// A rate from 0 to 1 as whole percent, truncated toward zero; out of range or not a number
// (a report from the driver could hold anything) clamps rather than overflows.
int64_t whole(double v) {
    // NaN fails both comparisons below, so it needs a test of its own before the cast, which would
    // be undefined for it. The limit 9.2e18 lies just under 2^63 (about 9.223e18), so what passes
    // both fits.
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return int64_t(v);
}
// Truncation matters at the thresholds: a rate of 0.057 becomes 5, so it does not exceed a limit
// of 5, while 0.061 becomes 6 and does.
int64_t percent(double rate) { return whole(rate * 100.0); }

// A threshold moved by a hysteresis, a margin or a multiplier: a placed configuration may hold any
// 64-bit value, so the result stops at the ends of the range instead of wrapping.
int64_t saturated(__int128 v) {
    if (v > INT64_MAX) return INT64_MAX;
    if (v < INT64_MIN) return INT64_MIN;
    return int64_t(v);
}
// Widening one operand before the addition makes the whole sum 128 bits wide, so it cannot wrap
// before saturated() sees it: INT64_MAX plus 1 comes back as INT64_MAX.
int64_t saturatedSum(int64_t a, int64_t b) { return saturated(__int128(a) + b); }

#define HOLOG(...) CXN_Logging::logLevel(IRAT_TrHOMgr, __VA_ARGS__)

}  // namespace

CXO_LinkEvalFlags& CXO_LinkEvalState() { return gFlags; }

// ---- creation ----

std::shared_ptr<CXO_HandoverManager> CXO_HandoverManager::CXO_HandoverManagerSingleton() {
    // The reset hook is registered once per process, although the manager itself may be created
    // again after a reset.
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            // Let go outside the lock: the motion controller's alarms may be asking for the
            // manager meanwhile.
            std::shared_ptr<CXO_HandoverManager> gone;
            {
                std::lock_guard lock(gLock);
                gone.swap(gManager);
            }
        });
    });
    std::lock_guard lock(gLock);
    if (!gManager) {
        gManager.reset(new CXO_HandoverManager());
        // Runs with gLock held, so another thread waits instead of getting a half-built manager.
        // The lock is not recursive: nothing called from construct() may ask for the manager
        // through these functions.
        gManager->construct();
    }
    return gManager;
}

// Unlike CXO_HandoverManagerSingleton() this does not create a manager, so the caller must be
// ready for null before the first creation and after a reset.
std::shared_ptr<CXO_HandoverManager> CXO_HandoverManager::existing() {
    std::lock_guard lock(gLock);
    return gManager;
}

bool CXO_HandoverManager::exists() {
    std::lock_guard lock(gLock);
    return gManager != nullptr;
}

CXO_HandoverManager::CXO_HandoverManager() = default;

CXO_HandoverManager::~CXO_HandoverManager() { HOLOG("Handover Manager: Dealloc called for handover manager "); }

void CXO_HandoverManager::construct() {
    mQueue = kestros::dispatch::Queue::createSerial("com.quillon.Coexord.Handover");
    CXO_LinkEvalFlags& f = gFlags;
    f.mWiFiLinkDown = false;
    f.mWiFiLinkReportedDown = false;
    // Holds contexts that are on Wi-Fi there until the first Wi-Fi quality report clears the flag;
    // without it a fresh start would judge the link on figures that have not arrived.
    f.miRatRestarted = true;
    f.mWiFiPrimary = false;
    f.mLastVoIPQualityBad = false;
    f.mHOAlertUIEnabled = false;
    f.mActiveHandoverSupported = false;
    f.mAveragedNominalJitterBufferDelay = 0;
    f.mMovAvgRxPktLoss = 0;
    // Must exist before updateActiveHandoverStatus() below, which writes the service type into it.
    miRATConfig = std::make_unique<CXO_iRATConfig>();
    mMotionController = std::make_unique<CXO_MotionController>();
    mMetrics = CXO_MetricsService::sharedInstance();
    // The metrics service may be missing. The code that uses mMetrics or cxoWifiCallingEnd later
    // tests the pointer first; new uses must do the same.
    if (mMetrics) {
        mMetrics->initiRATMetrics();
        mMetrics->initWiFiCallingMetrics();
        cxoWifiCallingEnd = mMetrics->getCXOWiFiCallingEnd();
    }
    mStartTime = mAudioEvaluationTimer = mMochelContextStartedTimer = now();
    // Marks are kept as start minus now, so they are zero or negative and grow in size. The time
    // since a mark is mark - (start - now): with start 1000 and a mark taken at 1010 (-10), asking
    // at 1045 gives -10 - (-45) = 35 seconds.
    prevTimeSinceStart = mTimeSinceAudioEvaluationStarted = mTimeSinceMochelContextStarted = 0.0;
    updateActiveHandoverStatus();
    HOLOG("Handover Manager: Handover manager initialized");
    f.mBufferStatusUpdateMsg = false;
    f.mBufferedLinkType = CXO_IWLAN_NOT_INIT;
    f.mCallActive = false;
    f.mApplicationType = FNK_VOICE;
    f.mRxClientType = 0;
}

void CXO_HandoverManager::updateActiveHandoverStatus() {
    const uint64_t platform = CXN_PolicyManagerSingleton().getPlatformInfo().cxoPlaformId();
    // Stays 1 for platforms outside 2 to 10, and with type 1 the ARQ and load tests pass without
    // looking at their figures. Platform 7 gives active hand-over and type 0, platform 3 no active
    // hand-over and type 0, platform 12 no active hand-over and type 1.
    int32_t serviceFlag = 1;
    if (platform >= 6 && platform <= 10) {
        gFlags.mActiveHandoverSupported = true;
        serviceFlag = 0;
    } else if (platform >= 2 && platform <= 5) {
        gFlags.mActiveHandoverSupported = false;
        serviceFlag = 0;
    } else {
        gFlags.mActiveHandoverSupported = false;
    }
    miRATConfig->setFnkServiceType(serviceFlag);
    HOLOG("Handover support status: %d, Device Service Type: %d", int(gFlags.mActiveHandoverSupported), serviceFlag);
}

// ---- entry points of other queues ----

void CXO_HandoverManager::updateControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) {
    // The captured pointer keeps the manager alive until the posted work has run, even if a reset
    // drops gManager meanwhile.
    auto self = shared_from_this();
    mQueue->async([self, controller = std::move(controller), kind] { self->handleControllerSession(controller, kind, nullptr); });
}

void CXO_HandoverManager::releaseControllerSession(std::shared_ptr<CXN_Controller> controller, int64_t kind) {
    auto self = shared_from_this();
    // A null controller is what marks a departure; the one that leaves travels in the third
    // argument, so the handler can compare it with the one it holds.
    mQueue->async([self, controller = std::move(controller), kind] { self->handleControllerSession(nullptr, kind, controller); });
}

void CXO_HandoverManager::updateControllerState(const Value& message) {
    auto self = shared_from_this();
    mQueue->async([self, message] { self->handleSessionNotification(message); });
}

void CXO_HandoverManager::setHOAlertUI(bool on) { gFlags.mHOAlertUIEnabled = on; }
void CXO_HandoverManager::setWiFiLinkDown(bool down) {
    gFlags.mWiFiLinkDown = down;
    // The reported mark belongs to one period of being down, so it goes as soon as the link is up
    // again. Setting the link down leaves it as it is.
    if (!down) gFlags.mWiFiLinkReportedDown = false;
}
bool CXO_HandoverManager::isActiveHandoverSupported() const { return gFlags.mActiveHandoverSupported; }

// ---- registration ----

void CXO_HandoverManager::handleControllerSession(const std::shared_ptr<CXN_Controller>& controller, int64_t kind,
                                                  const std::shared_ptr<CXN_Controller>& departing) {
    // The test relies on the numeric order of the kinds, so inserting or renumbering one can
    // change what gets through. A kind that passes without a case of its own ends in the default
    // branch and changes nothing.
    if (kind < CXNWiFi || kind > CXOVoxlane || (kind >= CXNVisoral && kind <= CXOCommander)) return;
    // A session that leaves takes away its own controller only: when a newer session of the same
    // kind already replaced it, the newer one stays held and nothing else changes.
    const auto departsStale = [&](const std::shared_ptr<CXN_Controller>& held) {
        // False, meaning carry on, for an arrival, for a departure that names no controller, and
        // when the one leaving is the one held. If session A was replaced by B, the late release
        // of A finds B held and is dropped.
        if (controller || !departing || departing == held) return false;
        HOLOG("Handover Manager: departing controller %p of kind %lld is not the held one %p, kept",
              static_cast<void*>(departing.get()), ll(kind), static_cast<void*>(held.get()));
        return true;
    };
    switch (kind) {
    case CXNWiFi:
        HOLOG("Handover Manager: Receivd WiFi controller event controller %p", static_cast<void*>(controller.get()));
        if (departsStale(mWiFi)) return;
        // Cleared before the two create calls below, so they run with no Wi-Fi controller held;
        // the new one is stored after them.
        mWiFi.reset();
        if (controller) {
            if (miRATConfig->symtompsMetricsEnabled()) createSymptomsService();
            if (miRATConfig->qmiClientEnabled()) createQMIClient();
            mWiFi = controller;
            gFlags.mWiFiLinkDown = false;
            gFlags.mWiFiLinkReportedDown = false;
        } else {
            // Besides recording the loss, this switches off the start-up rule in evaluateLink(),
            // which would otherwise keep contexts on Wi-Fi with no controller behind it.
            gFlags.mWiFiLinkDown = true;
        }
        break;
    case CXOTelvane:
    case CXOMeshold: {
        const bool telephony = kind == CXOTelvane;
        const char* name = telephony ? "CXOTelvane" : "CXOMeshold";
        if (controller) {
            auto client = std::dynamic_pointer_cast<CXO_iRATClientController>(controller);
            // A controller of another class is not listed, and the return also skips the
            // availability step at the end.
            if (!client) return;
            addiRatClient(client);
            if (telephony && mMetrics) mMetrics->initMTXService();
            HOLOG("Handover Manager:Added iRAT Client (%s) to Handover Manager ", name);
        } else {
            HOLOG("Handover Manager:remove iRAT Client (%s) from Handover Manager ", name);
            // The client that left, not the first listed one of its type: another session of the
            // same kind keeps its own client.
            if (auto client = std::dynamic_pointer_cast<CXO_iRATClientController>(departing)) {
                removeiRatClient(client);
                // Needed here because removeiRatClient() leaves the Wi-Fi quality updates alone,
                // whereas deleteiRATClient() in the other branch switches them itself.
                toggleWiFiLQMIfNeeded();
            } else {
                deleteiRATClient(telephony ? ClientTelvane : ClientMeshold);
            }
            // The motion alarms are shared by the clients, so they stop when no remaining client
            // has a context, not merely because this one left.
            if (!doesIRATClientSubscriptionContextExist() && miRATConfig->mobilityStateAwarenessEnabled()) stopMotionAlarms();
        }
        break;
    }
    case CXOWiFiCalling:
        HOLOG("Handover Manager: Receivd WiFiCalling controller event controller %p", static_cast<void*>(controller.get()));
        if (departsStale(mWiFiCalling)) return;
        // Serves both directions: an arrival stores the controller, a departure stores null.
        mWiFiCalling = controller;
        break;
    case CXOVoxlane:
        HOLOG("Handover Manager: Receivd CXOVoxlane controller event controller %p", static_cast<void*>(controller.get()));
        if (departsStale(mVoxlaneController)) return;
        mVoxlaneController = controller;
        break;
    default: return;
    }
    // Reached when the held state was updated. After a departure the handler for the kind still
    // runs, which is how losing Wi-Fi leads to a new evaluation.
    handleControllerAvailability(kind);
}

void CXO_HandoverManager::handleControllerAvailability(int64_t kind) {
    switch (kind) {
    case CXNWiFi: handleWiFiConfig(); break;
    case CXOTelvane: handleFNKConfig(); break;
    case CXOMeshold: handleMesholdConfig(); break;
    case CXOWiFiCalling: configureRTPMetricsReporting(); break;
    default: break;
    }
}

void CXO_HandoverManager::configureRTPMetricsReporting() {
    // A new registration starts the client's reporting afresh: a new call identifier and running
    // totals counted from zero.
    auto calling = std::dynamic_pointer_cast<CXO_WiFiCallingController>(mWiFiCalling);
    // Also the way out after a departure: mWiFiCalling is null then, and the cast of a null
    // pointer gives null.
    if (!calling) return;
    calling->configureRTPMetricsReporting(uint64_t(miRATConfig->periodicReportInterval()));
    calling->resetPeriodicRTPStats();
}

void CXO_HandoverManager::handleWiFiConfig() {
    HOLOG("WiFi config changed.");
    if (mWiFi) {
        auto wifi = std::dynamic_pointer_cast<CXN_WiFiController>(mWiFi);
        CXN_Logging::logLevel(IRAT_Error, "WiFi state: %d", int(wifi && wifi->getWiFiState()));
        return;
    }
    CXN_Logging::logLevel(IRAT_Error, "WiFi did not register, can't get state");
    HOLOG("Current radio states are %d, %s", 0, "WiFi OFF");
    // After the Wi-Fi controller has left, evaluateLink() answers cellular, so contexts on Wi-Fi
    // are moved and their clients notified now instead of at the next report.
    evaluateHandover();
}

void CXO_HandoverManager::handleFNKConfig() { HOLOG("FNK Client config changed."); }
void CXO_HandoverManager::handleMesholdConfig() { HOLOG("Meshold Client config changed."); }

void CXO_HandoverManager::stopMotionAlarms() {
    auto self = shared_from_this();
    // The alarms are handled on the motion controller's own queue, so the stop is posted there and
    // takes effect later than this call returns. Capturing the manager keeps the motion
    // controller, which it owns, alive until then.
    mMotionController->getMotionAlarmQueue()->async([self] { self->mMotionController->stopAllAlarms(); });
}

// ---- the client list ----

void CXO_HandoverManager::addiRatClient(std::shared_ptr<CXO_iRATClientController> client) {
    // No check for duplicates: a client added twice is listed twice and evaluated twice in a pass,
    // and removeiRatClient() drops both entries at once.
    miRATClientContexts.push_back(std::move(client));
    existingContexts();
}

void CXO_HandoverManager::removeiRatClient(const std::shared_ptr<CXO_iRATClientController>& client) {
    existingContexts();
    std::erase(miRATClientContexts, client);
    existingContexts();
}

void CXO_HandoverManager::deleteiRATClient(int32_t clientType) {
    // Takes out the first client of the type and leaves others of the same type listed. It is the
    // fallback for a departure that does not name its client.
    auto it = std::find_if(miRATClientContexts.begin(), miRATClientContexts.end(),
                           [&](const auto& c) { return c->getMyClientType() == clientType; });
    if (it != miRATClientContexts.end()) miRATClientContexts.erase(it);
    toggleWiFiLQMIfNeeded();
}

std::shared_ptr<CXO_iRATClientController> CXO_HandoverManager::getiRATClientFromList(int64_t clientType) const {
    // With several clients of one type the one registered first answers. Null means none is
    // listed, and callers have to test for it.
    for (const auto& c : miRATClientContexts)
        if (c->getMyClientType() == clientType) return c;
    return nullptr;
}

void CXO_HandoverManager::existingContexts() const {
    HOLOG("CXO_Handover_Manager: Number of active iRAT clients: %lu", static_cast<unsigned long>(miRATClientContexts.size()));
}

bool CXO_HandoverManager::doesIRATClientSubscriptionContextExist() const {
    static const char* const kName = "doesIRATClientSubscriptionContextExist";
    if (miRATClientContexts.empty()) {
        HOLOG(" No iRAT client available.");
        return false;
    }
    HOLOG("%s: iRAT client count:%d.", kName, int(miRATClientContexts.size()));
    // The loop goes on after the first hit so that the context count of each client is logged. A
    // client without contexts does not count: being registered is not enough to need link figures.
    bool any = false;
    for (const auto& c : miRATClientContexts) {
        HOLOG("%s: iRAT client Context count:%d.", kName, int(c->getHandoverContexts().size()));
        any = any || !c->getHandoverContexts().empty();
    }
    return any;
}

bool CXO_HandoverManager::needWiFiLQM() {
    const bool need = doesIRATClientSubscriptionContextExist();
    HOLOG("%s: needWiFiLQM? %s ", "needWiFiLQM", yesNo(need));
    return need;
}

// Looked up again at each use, so it follows a change of mWiFi. The result can be null with or
// without a controller, and callers decide what a missing service means for them.
std::shared_ptr<CXO_WiFiServiceAccess> CXO_HandoverManager::wifiService() const { return CXO_ResolveWiFiService(mWiFi); }

bool CXO_HandoverManager::toggleWiFiLQMIfNeeded() {
    auto service = wifiService();
    // False here does not mean that updates were switched off, only that there was no service to
    // switch.
    if (!service) return false;
    const bool need = needWiFiLQM();
    if (need) service->enableLQMUpdate();
    else service->disableLQMUpdate();
    HOLOG("%s: needLQM %s toggleWiFiLQM? %s", "toggleWiFiLQMIfNeeded", yesNo(need), need ? "Enabled" : "Disabled");
    return need;
}

// ---- configuration ----

int32_t CXO_HandoverManager::getIWLANServiceType() const { return int32_t(miRATConfig->fnkServiceType()); }

void CXO_HandoverManager::setIWLANServiceType(int32_t type) {
    miRATConfig->setFnkServiceType(type);
    // Type 2 switches active hand-over on whatever the platform said. Other types do not switch it
    // off again, so the flag stays set until updateActiveHandoverStatus() runs.
    if (type == 2) gFlags.mActiveHandoverSupported = true;
}

int32_t CXO_HandoverManager::getHandoverAlgorithmType(uint64_t) const { return int32_t(miRATConfig->handoverAlgorithmType()); }

void CXO_HandoverManager::setHandoverAlgorithmType(int32_t type) {
    // A subscription may ask for an algorithm, but its wish counts only when the configuration
    // lets the setting change at run time.
    if (miRATConfig->handoverAlgorithmSettingDynamic()) miRATConfig->setHandoverAlgorithmType(type);
}

// ---- messages ----

void CXO_HandoverManager::handleSessionNotification(const Value& message) {
    if (!message.isDictionary()) return;
    // A missing id reads 0, which matches no case, so such a message is dropped silently like one
    // with an unknown id.
    const uint64_t id = message.getUInt("kMessageId").value_or(0);
    switch (id) {
    case 100: handleWiFiConfig(); break;
    case 102: handleWiFiLinkQualityUpdate(message); break;
    case 103: handleWiFiStateChaneEvents(message); break;
    case 201: handlePeriodicRTPMetrics(message); break;
    case 400:
        // Must come first: toggleWiFiLQMIfNeeded() counts the contexts that this subscription has
        // just replaced. An empty list leads to the updates being switched off if no other client
        // has contexts.
        handleLinkPrefSubscribe(message);
        toggleWiFiLQMIfNeeded();
        registerForFNKNotifications();
        registerForPVNNotifications();
        break;
    case 401: handleSubscribeStatusUpdate(message, true); break;
    case 406: handleCellularLinkQualityUpdate(message); break;
    case 700: handleVoxlaneMetrics(message); break;
    case 1000:
        if (const Value* args = message.get("kMessageArgs")) handleInternalMessage(*args);
        break;
    default: break;
    }
}

void CXO_HandoverManager::handleInternalMessage(const Value& message) {
    if (!message.isDictionary()) return;
    const uint64_t id = message.getUInt("kInternalMessageId").value_or(0);
    // Missing arguments become an empty dictionary, so the handlers read their defaults and still
    // run the evaluation.
    const Value args = message.getDictionary("kInternalMessageArgs").value_or(Value::dictionary({}));
    if (id == 1001) handleMotionUpdate(args);
    else if (id == 1002) handleIKEv2RTTUpdate(args);
}

void CXO_HandoverManager::handleWiFiLinkQualityUpdate(const Value&) {
    HOLOG("Handover Manager received WiFi link metrics");
    // The first quality report ends the start-up hold. It is cleared before the time gate below,
    // so this happens even if the report itself comes too early to be evaluated.
    gFlags.miRatRestarted = false;
    if (handoverEvaluationRequired()) {
        HOLOG("Evaluating WiFi versus Cellular link preference.");
        evaluateHandover();
    } else {
        HOLOG("No need of Handover Evaluation: Evaluation Criteria not met.");
    }
}

void CXO_HandoverManager::handleCellularLinkQualityUpdate(const Value&) {
    HOLOG("Handover Manager received Cellular link metrics");
    // Shares its time gate with the Wi-Fi reports: an evaluation started here moves the common
    // mark, and a Wi-Fi report that follows too soon is not evaluated.
    if (handoverEvaluationRequired()) evaluateHandover();
}

void CXO_HandoverManager::handleWiFiStateChaneEvents(const Value& message) {
    HOLOG("Handover Manager received WiFi link state change event");
    const Value* args = message.get("kMessageArgs");
    if (!args || !args->isDictionary()) {
        HOLOG("Handover Manager:Empty message received");
        return;
    }
    // A change of link state ends the longer hold that a bad call may have set (multiplier 90). It
    // comes before evaluateHandover(), which reads the multiplier for idle contexts on cellular.
    setPingPongTimerMultipler(1, ClientTelvane, FNK_VOICE);
    // Any value but 0 means down. A message without the key reads 0 and is taken as link up.
    if (args->getInt("kCXO_WiFi_LINK_STATUS").value_or(0) != 0) {
        HOLOG("Handover Manager:Link down event received");
        gFlags.mWiFiLinkDown = true;
    } else {
        gFlags.mWiFiLinkDown = false;
        gFlags.mWiFiLinkReportedDown = false;
        const int64_t rssi = args->getInt("kCXOM_WiFi_RSSI").value_or(0);
        const int64_t snr = args->getInt("kCXOM_WiFi_SNR").value_or(0);
        HOLOG("Handover Manager:Linkup event received");
        if (auto service = wifiService()) {
            // Stored before the evaluation below so that the radio tests see the figures of this
            // event. A missing figure is stored as 0.
            service->setRSSI(rssi);
            service->setSNR(snr);
        }
    }
    // A link change is evaluated at once, without the time gate that quality reports go through.
    evaluateHandover();
}

void CXO_HandoverManager::handleMotionUpdate(const Value& args) {
    const int64_t state = args.getInt("kCXOM_MOTION_STATE").value_or(0);
    // The message is just the trigger. Its state goes into the log line, while the evaluation asks
    // mMotionController for the current one.
    evaluateHandover();
    HOLOG("handleMotionUpdate received: %s: motion state: %d", "handleMotionUpdate", int(state));
}

void CXO_HandoverManager::queryIKEv2Metrics() {
    if (!miRATConfig->symtompsMetricsEnabled()) return;
    if (auto* symptoms = getSymptomsService()) {
        const std::string tunnel = symptoms->getImsTunnelId();
        symptoms->scorecardForIKETunnel(&tunnel, true);
    }
}

void CXO_HandoverManager::monitorNetworkSymptoms(int64_t networkType) {
    if (!miRATConfig->symtompsMetricsEnabled()) return;
    auto* symptoms = getSymptomsService();
    if (symptoms) symptoms->updateAllNetworkSymptoms(networkType);
    // Through the empty reference the score reads 0.
    const int32_t score = symptoms ? symptoms->getNetworkScore(networkType) : 0;
    HOLOG("iRAT: check symtoms service done. %s score %s ", CXO_NetworkTypeName(networkType), CXO_NetworkScoreName(score));
}

void CXO_HandoverManager::handleIKEv2RTTUpdate(const Value& args) {
    const int64_t rtt = args.getInt("kCXOM_IKEv2_RTT_UPDATE").value_or(0);
    // As with motion, the figure in the message is logged and not stored here; its arrival is what
    // starts the evaluation.
    evaluateHandover();
    HOLOG("handleIKEv2RTTUpdate received: %s: RTT: %d", "handleIKEv2RTTUpdate", int(rtt));
}

// ---- call quality ----

namespace {

// A figure of outside reports as unsigned: negative or not a number reads 0, too large the most.
uint64_t toUnsigned(double v) {
    // Written as a negated comparison so that NaN, for which v > 0 is false, lands here too.
    if (!(v > 0)) return 0;
    // This constant is 2^64, the first double that no longer fits, so anything that gets past the
    // line can be cast.
    if (v >= 1.8446744073709552e19) return UINT64_MAX;
    return uint64_t(v);
}

int64_t toSigned(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2e18) return INT64_MAX;
    if (v <= -9.2e18) return INT64_MIN;
    return int64_t(v);
}

}  // namespace

CXO_WiFiCallingRTPStats& CXO_HandoverManager::rtpStats() {
    // The reference points into the client held in mWiFiCalling, so it must not be kept beyond the
    // handler that asked for it.
    if (auto calling = std::dynamic_pointer_cast<CXO_WiFiCallingController>(mWiFiCalling)) return calling->rtp();
    // Without a Wi-Fi calling client its figures read 0 and writes go nowhere.
    mNoCallingStats = {};
    return mNoCallingStats;
}

void CXO_HandoverManager::resetRTPMetrics() {
    if (auto calling = std::dynamic_pointer_cast<CXO_WiFiCallingController>(mWiFiCalling)) calling->resetRTPMetrics();
}

void CXO_HandoverManager::startMotionAlarms() {
    auto self = shared_from_this();
    mMotionController->getMotionAlarmQueue()->async([self] {
        // Stopping first means a repeated start, for instance a second status update during the
        // same call, begins with no alarm left running.
        self->mMotionController->stopAllAlarms();
        self->mMotionController->startMonitoringAlarms();
    });
}

void CXO_HandoverManager::handleSubscribeStatusUpdate(const Value& message, bool live) {
    static const char* const kName = "handleSubscribeStatusUpdate";
    // Done in both modes: for a live message, and when a subscription replays the status buffered
    // in gFlags (live is false, and the message is empty).
    resetRTPMetrics();
    if (!live) {
        auto client = getiRATClientFromList(gFlags.mRxClientType);
        auto context = client ? client->getMobilityContextFromList(gFlags.mApplicationType) : nullptr;
        // Leaves the buffered status marked as pending, so the next subscription tries again once
        // the context exists.
        if (!context) return;
        // The replay enters the buffered link as the connected link, where the live path below
        // enters it as the recommended one. It also does none of the work at the end of a call,
        // since it compares no earlier state.
        context->setConnectedLinkType(gFlags.mBufferedLinkType);
        context->setCallState(gFlags.mCallActive);
        gFlags.mBufferStatusUpdateMsg = false;
        HOLOG("HandoverManager: handleSubscribeStatusUpdate.");
        return;
    }
    const int32_t clientType = int32_t(message.getUInt("kClientType").value_or(0));
    auto client = getiRATClientFromList(clientType);
    HOLOG("HandoverManager: Message received from client %d(%s)", clientType, CXO_ClientTypeName(clientType));
    // What counts when the list is missing or empty: voice, no link, call not active.
    uint64_t app = FNK_VOICE;
    uint64_t link = CXO_IWLAN_NOT_INIT;
    uint64_t status = 0;
    const Value* args = message.get("kMessageArgs");
    const Value* list = args && args->isDictionary() ? args->get("kCXOApplicationTypeList") : nullptr;
    int index = 0;
    if (list)
        for (const Value& r : list->elements()) {
            // Each round overwrites the three values, so the last record decides. With a voice
            // record followed by a data record, the rest of the method deals with data alone.
            app = r.getUInt("kCXOApplicationType").value_or(0);
            link = r.getUInt("kCXOLinkType").value_or(0);
            status = r.getUInt("kCXOServiceStatus").value_or(0);
            HOLOG("%s: Record#=%d, Application Type=%llu, Link Type=%llu Service Status %d ", kName, index++,
                  static_cast<unsigned long long>(app), static_cast<unsigned long long>(link), int(status));
        }
    const int32_t k = int32_t(link);
    const bool callActive = status != 0;
    // Set by each live update, whether or not a context exists yet. A later subscription replaces
    // the contexts, and this copy lets it give the new one the current link and call state.
    gFlags.mBufferStatusUpdateMsg = true;
    gFlags.mBufferedLinkType = k;
    if (app == FNK_VOICE && getIWLANServiceType() == 2) {
        // With service type 2 a voice record stands for this other application type. The mapped
        // value goes into both the flag and the local variable, so the replay and the context
        // look-up below search for the same type.
        gFlags.mApplicationType = app = FNK_Dv_Call;
        HOLOG("handleSubscribeStatusUpdate changing mapped application type to FNK_Drumvel");
    } else {
        gFlags.mApplicationType = app;
        HOLOG("handleSubscribeStatusUpdate using application type FNK_VoLTE");
    }
    gFlags.mCallActive = callActive;
    gFlags.mRxClientType = clientType;
    // No SRVCC hand-over in progress once the call is over: the telephony holder is not attached.
    const bool motionAware = miRATConfig->mobilityStateAwarenessEnabled();
    // Motion alarms and the Wi-Fi call mark are wanted just while a call is active on Wi-Fi; a
    // call on cellular takes the same branch as no call.
    if (callActive && k == CXO_IWLAN_WIFI) {
        if (auto* symptoms = getSymptomsService()) symptoms->notifyWifiCallState(true);
        if (motionAware) startMotionAlarms();
        HOLOG("HandoverManager: handleSubscribeStatusUpdate: Call on WiFi");
    } else {
        if (motionAware) stopMotionAlarms();
        if (auto* symptoms = getSymptomsService()) symptoms->notifyWifiCallState(false);
        HOLOG("HandoverManager: handleSubscribeStatusUpdate:Call not on WIFI");
    }
    HOLOG("HandoverManager: handleSubscribeStatusUpdate.");
    auto context = client ? client->getMobilityContextFromList(app) : nullptr;
    // The flags, the alarms and the symptoms service are up to date by now, so a status for an
    // unknown client or application still has those effects.
    if (!context) return;
    // Read before it is overwritten; the comparison of old and new state is what detects the start
    // and the end of a call.
    const bool wasActive = context->getCallState();
    // Has to precede evaluateActiveCallQuality(): its evaluation applies the verdict on a bad call
    // to contexts that are already idle.
    context->setCallState(callActive);
    context->setRecommendedLinkType(k);
    if (!callActive && wasActive) {
        if (k != CXO_IWLAN_CELLULAR) {
            HOLOG("Handover Manager: evaluateActiveCallQuality");
            evaluateActiveCallQuality();
        } else {
            HOLOG("Handover Manager:  do not evaluateActiveCallQuality");
        }
        // The order counts: the call is judged first, then the record is filled, then submitted,
        // and only after that are the averages of the call cleared.
        feedMTXCallEndStats();
        if (mMetrics) mMetrics->submitCallingEnd();
        gFlags.mAveragedNominalJitterBufferDelay = 0;
        gFlags.mMovAvgRxPktLoss = 0;
    }
    if (wasActive != callActive) {
        HOLOG("Handover Manager: resetActiveCallEvaluationMetrics");
        // Runs at both ends of a call. At the start it sets the mark from which the duration is
        // measured; at the end it must come after the quality check, which reads the cumulative
        // counters cleared here.
        resetActiveCallEvaluationMetrics();
    }
}

void CXO_HandoverManager::handlePeriodicRTPMetrics(const Value& message) {
    CXO_WiFiCallingRTPStats& r = rtpStats();
    const Value* args = message.get("kMessageArgs");
    if (!args || !args->isDictionary()) {
        HOLOG("Unable to extract content of IMG message");
        return;
    }
    const uint64_t callId = args->getUInt("kCXOWiFiCallingPeriodicReport_CallID").value_or(0);
    // The first report pins the call identifier. Reports with another one are dropped before they
    // touch the totals, as mixing two calls would make the differences meaningless.
    if (r.rtpMetricsReportingStarted && callId != r.callIdPrimaryMochelCall) {
        HOLOG("handlePeriodicRTPMetrics: discard WIFI RTP metrics call id not matching");
        return;
    }
    if (!r.rtpMetricsReportingStarted) {
        r.callIdPrimaryMochelCall = callId;
        r.rtpMetricsReportingStarted = true;
    }
    // The reports carry running totals, and this returns the step since the last one: 500 and then
    // 750 gives 250. A missing key reads 0 and gives a negative step, as does a total that went
    // back; the cast to signed is what makes that visible.
    const auto take = [&](const char* key, uint64_t& field) {
        const uint64_t previous = field;
        field = args->getUInt(key).value_or(0);
        return int64_t(field - previous);
    };
    const int64_t dES = take("kCXOWiFiCallingPeriodicReport_ErasuresInSpeech", r.erasuresInSpeech);
    const int64_t dP = take("kCXOWiFiCallingPeriodicReport_TotalPlaybacks", r.totalPlayBacks);
    const int64_t dE = take("kCXOWiFiCallingPeriodicReport_TotalErasures", r.totalErasures);
    const int64_t dS = take("kCXOWiFiCallingPeriodicReport_SIDPacketsReceived", r.sidPacketsReceived);
    // Both percentages are per frame played in the period: without one there is nothing to
    // measure, and the report neither counts nor moves the averages.
    if (dP <= 0) {
        HOLOG("handlePeriodicRTPMetrics: no frame played since the last report, report skipped");
        // The new totals are already stored by take(), so the next report is measured from this
        // one.
        return;
    }
    // Only reports of the current call are counted.
    ++r.rxRtpMetricsSampleCount;
    // Each SID packet stands for 7 erased frames of silence.
    const __int128 speechErasures = std::max<__int128>(__int128(dE) - 7 * __int128(dS), 0);
    // With 40 erasures, 4 SID packets and 200 frames played this is 40 - 28 = 12, or 6 percent.
    // With 10 erasures and 2 packets the difference would be -4 and counts as 0.
    r.rxPktLoss = toUnsigned(double(speechErasures) * 100.0 / double(dP));
    r.rxSpeechPktLoss = toUnsigned(double(dES) * 100.0 / double(dP));
    r.cumRxPktLoss += r.rxPktLoss;
    const double samples = double(r.rxRtpMetricsSampleCount) + 0.000001;
    r.avgRxPktLoss = toUnsigned(double(r.cumRxPktLoss) / samples);
    if (cxoWifiCallingEnd) cxoWifiCallingEnd->Mochel_RTP_Packet_Loss = r.avgRxPktLoss;
    HOLOG("Rx periodic Average RTP packet loss=%lld", ll(int64_t(r.avgRxPktLoss)));
    // The newest report weighs one twentieth: an average of 4 and a period of 24 percent give (76
    // + 24) / 20 = 5. A single bad period therefore moves it little.
    r.movAvgRxPktLoss = (19.0 * r.movAvgRxPktLoss + double(r.rxSpeechPktLoss)) / 20.0;
    gFlags.mMovAvgRxPktLoss = toSigned(r.movAvgRxPktLoss);
    HOLOG("Rx periodic RTP metrics, Total Erasure=%lld, Total SID=%lld Total Played=%lld",
          ll(int64_t(r.totalErasures)), ll(int64_t(r.sidPacketsReceived)), ll(int64_t(r.totalPlayBacks)));
    HOLOG("Delta Erasure=%lld, Delta SID=%lld, RxPktLoss=%lld, Mov Avg=%f, Delta Erasure in Speech=%lld, Delta Played=%lld Per Pkt=%lld",
          ll(dE), ll(dS), ll(int64_t(r.rxPktLoss)), r.movAvgRxPktLoss, ll(dES), ll(dP), ll(int64_t(r.rxSpeechPktLoss)));
    // This share is taken over the running totals, not over the last period, and is capped because
    // the field of the record has 32 bits.
    if (cxoWifiCallingEnd)
        cxoWifiCallingEnd->Mochel_Erasures =
            uint32_t(std::min<uint64_t>(toUnsigned(double(r.erasuresInSpeech) * 100.0 / (double(r.totalPlayBacks) + 0.000001)),
                                        UINT32_MAX));
    const uint64_t j = args->getUInt("kCXOWiFiCallingPeriodicReport_NominalJitterBufferQueueSize").value_or(0);
    r.nominalJitterBufferDelay = j;
    // Weighted like the loss average, but in whole numbers with the fraction dropped: starting
    // from 0, two reports of 100 give 5 and then (100 + 95) / 20 = 9.
    r.movAvgNominalJitterBufferDelay = (j + 19 * r.movAvgNominalJitterBufferDelay) / 20;
    r.cumulativeNominalJitterBufferDelay += j;
    r.averagedNominalJitterBufferDelay = toUnsigned(double(r.cumulativeNominalJitterBufferDelay) / samples);
    // The flag is signed, so the average is cut to the largest signed value; a plain cast could
    // turn a huge one negative.
    gFlags.mAveragedNominalJitterBufferDelay = int64_t(std::min<uint64_t>(r.averagedNominalJitterBufferDelay, INT64_MAX));
    if (cxoWifiCallingEnd) {
        // Go by the values and not the field names: the first field takes the moving average of
        // the delay, the second the plain average over the reports of the call.
        cxoWifiCallingEnd->Mochel_Nominal_Jitter_Buffer_Size = r.movAvgNominalJitterBufferDelay;
        cxoWifiCallingEnd->Mochel_Dejitter_Buffer_Underflow = r.averagedNominalJitterBufferDelay;
    }
    // Evaluated while the figures of this report are still in place; resetRTPMetrics() follows
    // only afterwards.
    evaluateHandover();
    resetRTPMetrics();
}

void CXO_HandoverManager::evaluateActiveCallQuality() {
    const double duration = mTimeSinceAudioEvaluationStarted - (mAudioEvaluationTimer - now());
    // A call of exactly 30 seconds still counts as too short. The mark is moved on this path as
    // well, so the next duration does not include this call.
    if (duration <= 30.0) {
        HOLOG("evaluateActiveCallQuality: not evaluating audio quality, call too short duration:%lf", duration);
        mTimeSinceAudioEvaluationStarted = mAudioEvaluationTimer - now();
        return;
    }
    HOLOG("evaluateActiveCallQuality: evaluating audio quality, call duration:%lf", duration);
    auto service = wifiService();
    // A controller without a service skips the judgement, since its radio figures cannot be read.
    // Having no controller at all takes the other branch.
    if (mWiFi && !service) {
        HOLOG("evaluateActiveCallQuality: ptrWiFiService==NULL");
    } else {
        // Without a Wi-Fi controller the error rate and the RSSI read 0. As 0 lies above -66,
        // packet loss and jitter delay then decide alone.
        const int64_t p = service ? percent(service->getCumulativeTxPer()) : 0;
        const int64_t rssi = service ? service->getRSSI() : 0;
        CXO_WiFiCallingRTPStats& r = rtpStats();
        const int64_t j = int64_t(std::min<uint64_t>(r.averagedNominalJitterBufferDelay, INT64_MAX));
        const int64_t l = toSigned(r.movAvgRxPktLoss);
        HOLOG("evaluateActiveCallQuality: Avg RSSI: %lld CumTX PER: %lld, AVG Nominal Jitter Buffer:%lld, RTP pkt loss:%lld ",
              ll(rssi), ll(p), ll(j), ll(l));
        HOLOG("Handover Manager: Checking active call Quality evaluation criteria");
        // Bad figures on a weak signal are left to the radio tests.
        if ((p > 20 || l > 20 || j > 1000) && rssi > -66) {
            // Seen by evaluateLinkWiFiPreferred() in the evaluation below, which then answers
            // cellular for idle voice without looking at the radio.
            gFlags.mLastVoIPQualityBad = true;
            // Stretches the stay on cellular after a bad call: an idle hold configured as 1000 ms
            // becomes 90000 ms. The multiplier goes back to 1 when the hold runs out or the Wi-Fi
            // link state changes.
            setPingPongTimerMultipler(90, ClientTelvane, FNK_VOICE);
        } else {
            HOLOG("Handover Manager: Audio Quality was good");
        }
        evaluateHandover();
    }
    // The verdict is meant for the one evaluation above. What lasts is the multiplier; were the
    // flag left set, idle voice could not return to Wi-Fi.
    gFlags.mLastVoIPQualityBad = false;
    HOLOG("evaluateActiveCallQuality: exit");
}

void CXO_HandoverManager::resetActiveCallEvaluationMetrics() {
    HOLOG("resetActiveCallEvaluationMetrics");
    mTimeSinceAudioEvaluationStarted = mAudioEvaluationTimer - now();
    auto calling = std::dynamic_pointer_cast<CXO_WiFiCallingController>(mWiFiCalling);
    // The cumulative Wi-Fi counters and the RTP totals are cleared together, so that both cover
    // the same call. Without a controller there are only the RTP totals to clear.
    if (mWiFi) {
        if (auto service = wifiService()) {
            service->resetCumulativeCounters();
            if (calling) calling->resetCumulativeRTPMetrics();
        } else {
            HOLOG("resetActiveCallEvaluationMetrics: ptrWiFiService==NULL");
        }
    } else if (calling) {
        calling->resetCumulativeRTPMetrics();
    }
    gFlags.mLastVoIPQualityBad = false;
    HOLOG("resetActiveCallEvaluationMetrics: exit");
}

void CXO_HandoverManager::feedMTXCallEndStats() {
    if (!mMetrics || !cxoWifiCallingEnd) return;
    CXOWiFiCallingEnd& e = *cxoWifiCallingEnd;
    int32_t g = 0;
    // The figure comes from the voice context of this one client type. If the client or the
    // context is missing, g stays 0.
    if (auto client = getiRATClientFromList(ClientTelvane))
        if (auto voice = client->getMobilityContextFromList(FNK_VOICE)) g = voice->getRecommenedLinkType();
    auto service = wifiService();
    e.HO_Capability = gFlags.mActiveHandoverSupported;
    // Rates are entered as whole percent. A 0 can mean no loss or no valid measurement; the record
    // does not tell them apart.
    e.Beacon_Rate = service && service->isBeaconPerValid() ? int32_t(toSigned(service->getBeaconPer() * 100.0)) : 0;
    e.WiFi_TxPER = service && service->isTxPerValid() ? int32_t(toSigned(service->getTxPer() * 100.0)) : 0;
    e.WiFi_RSSI = service ? int32_t(service->getRSSI()) : 0;
    e.WiFi_SINR = service ? int32_t(service->getSNR()) : 0;
    e.BSS_Load = service ? int32_t(service->getCCA()) : 0;
    e.Captive_Network = service && service->isWiFiNetworkCaptive();
    e.WOW_Enabled = service ? service->isWoWEnabled() : 0;
    e.iWLAN_Status = g == CXO_IWLAN_WIFI;
    // Wi-Fi is also named when deviceAttachedWithCellularNetwork is false, even though the context
    // recommended something else. iWLAN_Status above follows the recommended link alone, so the
    // two fields can differ.
    e.CXO_Recommended_RAT = g == CXO_IWLAN_WIFI || !deviceAttachedWithCellularNetwork ? "WiFi" : "Cellular";
    HOLOG("HandoverManager: feedMTXCallEndStats RAT  %s, WiFi_RSSI: %d LTE_RSRP: %d iWLAN Status: %d LTE_Voice_LQM: %d, Mochel_RTP_Packet_Loss: %d,Mochel_Erasures: %d,Mochel_Nominal_Jitter_Buffer_Size: %d, Mochel_Nominal_Jitter_BufferCall: %d",
          e.CXO_Recommended_RAT.c_str(), e.WiFi_RSSI, e.LTE_RSRP, int(e.iWLAN_Status), e.LTE_Voice_LQM,
          int(e.Mochel_RTP_Packet_Loss), int(e.Mochel_Erasures), int(e.Mochel_Nominal_Jitter_Buffer_Size),
          int(e.Mochel_Nominal_Jitter_BufferCall));
}

void CXO_HandoverManager::handleLinkPrefSubscribe(const Value& message) {
    HOLOG("HandoverManager: handleIWLANRadioLinkPreferenceRequest.");
    const Value* args = message.get("kMessageArgs");
    const Value* list = args && args->isDictionary() ? args->get("kCXOApplicationTypeList") : nullptr;
    // Checked before anything is removed, so a malformed message leaves the existing contexts of
    // the client in force.
    if (!list || !list->isArray()) {
        CXN_Logging::logLevel(IRAT_Error, "Discarding invalid Subscribe message from FNK client");
        return;
    }
    const int64_t clientType = int64_t(message.getUInt("kClientType").value_or(0));
    auto client = getiRATClientFromList(clientType);
    HOLOG("Message received from client %d(%s) ", int(clientType), CXO_ClientTypeName(clientType));
    // A subscription replaces the earlier one as a whole: applications not listed again lose their
    // context.
    if (client) client->removeAllMobilityContextsFromList();
    HOLOG("Removing all contexts from iRAT client.");
    // An empty list is how a client unsubscribes. It ends here with the contexts gone, without an
    // evaluation or a notification.
    if (list->size() == 0) {
        if (miRATConfig->mobilityStateAwarenessEnabled()) stopMotionAlarms();
        return;
    }
    if (auto wifi = std::dynamic_pointer_cast<CXN_WiFiController>(mWiFi))
        HOLOG("WiFi Manager is registered with iRAT Manager, wlstate: %d", int(wifi->powerState()));
    else
        CXN_Logging::logLevel(IRAT_Error, "WiFi did not register, can't get state, mWiFi=%x", 0u);
    // Declared outside the loop on purpose to be aware of: a record without policy inherits the
    // values of the record before it. If the first says service type 2 and the second says
    // nothing, both are mapped with 2. The last values are applied to the whole manager after the
    // loop, and are 0 if no record had a policy.
    int32_t algorithm = 0;
    int32_t serviceType = 0;
    int index = 0;
    for (const Value& record : list->elements()) {
        if (!record.isDictionary()) {
            CXN_Logging::logLevel(IRAT_Error, "Record#= %d is not a record, skipped", index++);
            continue;
        }
        const uint64_t app = record.getUInt("kCXOApplicationType").value_or(0);
        const uint64_t qos = record.getUInt("kCXODesiredLinkQoS").value_or(0);
        const uint64_t bandwidth = record.getUInt("kCXODesiredBandwidth").value_or(0);
        if (auto policy = record.getDictionary("kCXOPolicyInfo")) {
            algorithm = int32_t(policy->getInt("kCXOPolicyInfoHoAlgorithmType").value_or(0));
            serviceType = int32_t(policy->getUInt("kCXOPolicyInfoServiceType").value_or(0));
        }
        HOLOG("%s: Record#= %d Application Type=%llu, LinkQoS=%llu, Bandwidth=%llu,Service Status=%llu AlgorithmType=%d, ServiceType=%d",
              "handleLinkPrefSubscribe", index, static_cast<unsigned long long>(app), static_cast<unsigned long long>(qos),
              static_cast<unsigned long long>(bandwidth), 0ull, algorithm, serviceType);
        auto context = std::make_shared<CXO_Mobility_Context>();
        context->setLinkQoS(qos);
        context->setBandwidth(bandwidth);
        // The mapping needs the service type of this record, which is why the policy is read
        // before the context is built.
        context->setMappedApplicationType(app, serviceType);
        context->activateMobilityContext(true);
        // For an unknown client the context is simply dropped, but the algorithm and service type
        // after the loop still take effect.
        if (client) client->addMobilityContextToList(std::move(context));
        ++index;
    }
    setHandoverAlgorithmType(algorithm);
    setIWLANServiceType(serviceType);
    // A status update that arrived before this subscription is entered now, ahead of the
    // evaluation, so that the pass starts from the link and call state the client reported.
    if (gFlags.mBufferStatusUpdateMsg) {
        HOLOG("Processing buffered status update message");
        handleSubscribeStatusUpdate(Value::dictionary({}), false);
    }
    evaluateHandover();
    if (client) {
        // The evaluation above has already called this with false. The second call, with true, is
        // made whether or not a link preference changed.
        client->handleLinkPreferenceNotification(true);
        HOLOG("Send Link Preference Notification at connection setup");
    }
}

// ---- the evaluation pass ----

bool CXO_HandoverManager::handoverEvaluationRequired() {
    // More than a query: when the gate is open, the mark moves and the waiting time starts again.
    // Call it once per report, and evaluate if it says true.
    const double elapsed = prevTimeSinceStart - (mStartTime - now());
    HOLOG("HO Evaluation time duration is: %lf", elapsed);
    const int32_t motion = mMotionController->getMobilityState();
    // The threshold is in milliseconds. Vehicular and unknown motion use the stationary value, as
    // they have none of their own.
    int64_t threshold = miRATConfig->pingPongAvoidanceThresholdStationary();
    if (motion == CXO_MOTION_WALKING || motion == CXO_MOTION_PEDESTRIAN) threshold = miRATConfig->pingPongAvoidanceThresholdWalking();
    else if (motion == CXO_MOTION_RUNNING) threshold = miRATConfig->pingPongAvoidanceThresholdRunning();
    if (motion == CXO_MOTION_STATIONARY) HOLOG("Device motion: STATIONARY");
    // With a threshold of 5000 and 4.2 seconds elapsed, 4200 is too little and the mark stays, so
    // later reports are measured from the same moment and the gate does open.
    const bool open = elapsed * 1000.0 >= double(threshold);
    if (open) prevTimeSinceStart = mStartTime - now();
    switch (motion) {
    case CXO_MOTION_STATIONARY: break;
    case CXO_MOTION_WALKING: HOLOG("Device motion: WALKING"); break;
    case CXO_MOTION_RUNNING: HOLOG("Device motion: RUNNING"); break;
    case CXO_MOTION_VEHICULAR: HOLOG("Device motion: VEHICULAR"); break;
    case CXO_MOTION_PEDESTRIAN: HOLOG("Device motion: PEDESTRIAN"); break;
    default:
        if (open) HOLOG("Device motion: UNKNOWN");
        break;
    }
    return open;
}

void CXO_HandoverManager::setPingPongTimerMultipler(uint64_t multiplier, int32_t clientType, uint64_t applicationType) {
    auto client = getiRATClientFromList(clientType);
    // Without such a client or context the call does nothing, which is normal before a
    // subscription.
    if (!client) return;
    if (auto context = client->getMobilityContextFromList(applicationType)) context->setPingPongAvoidanceTimerMultiplier(multiplier);
}

bool CXO_HandoverManager::cellularStickinessReleases(CXO_Mobility_Context& x, int32_t motion) {
    // Converted from seconds to milliseconds, the unit of the configured holds.
    const double delta = x.getDeltaTimeSinceLastCellularRecommendation() * 1000.0;
    const bool active = x.getCallState();
    // Unknown motion is treated as standing still here, while vehicular falls under moving.
    const bool stationary = motion == CXO_MOTION_STATIONARY || motion == CXO_MOTION_UNKNOWN;
    const int64_t multiplier = int64_t(x.getPingPongAvoidanceTimerMultiplier());
    int64_t required = 0;
    const char* released = nullptr;
    if (stationary && active) {
        // During a call the configured hold is taken as it is. The multiplier applies to the two
        // idle cases only.
        required = miRATConfig->cellularStickinessThreaholdStationaryActive();
        HOLOG("state: active, getDeltaTimeSinceLastCellularRecommendation: delta time:%lf", delta);
        released = "WiFi link evaluation criteria met: CellularStickinessThreaholdStationaryActive";
    } else if (stationary) {
        // The product is formed in 128 bits and then cut to range: 2000 ms with multiplier 90
        // gives 180000 ms, or three minutes.
        required = saturated(__int128(miRATConfig->cellularStickinessThreaholdStationary()) * multiplier);
        HOLOG("state: idle, getDeltaTimeSinceLastCellularRecommendation: delta time:%lf, effective blackout:%lld", delta, ll(required));
        released = "WiFi link evaluation criteria met: CellularStickinessThreaholdStationary";
    } else if (active) {
        required = miRATConfig->cellularStickinessThreaholdActive();
        HOLOG("active: getDeltaTimeSinceLastCellularRecommendation: delta time:%lf", delta);
        released = "WiFi link evaluation criteria met: Motion state not stationary, active";
    } else {
        required = saturated(__int128(miRATConfig->cellularStickinessThreaholdIdle()) * multiplier);
        HOLOG("idle: getDeltaTimeSinceLastCellularRecommendation: delta time:%lf, effectiveBlackout time:%lld ", delta, ll(required));
        released = "WiFi link evaluation criteria met: Motion state not stationary, idle";
    }
    // A wait exactly as long as required is enough to release.
    if (double(required) > delta) return false;
    HOLOG("%s", released);
    // Taking a new time stamp starts the wait over, in case the evaluation that follows leaves the
    // context on cellular.
    x.updatePrevTimeStamp();
    // An idle release uses the multiplier up. During a call it is kept, because it played no part
    // in the hold.
    if (!active) x.setPingPongAvoidanceTimerMultiplier(1);
    return true;
}

void CXO_HandoverManager::evaluateHandover() {
    if (miRATClientContexts.empty()) {
        HOLOG("Evaluate Handover: No iRAT client available.");
        return;
    }
    HOLOG("Evaluate Handover: Total number of iRAT clients %zu.", miRATClientContexts.size());
    const int32_t motion = mMotionController->getMobilityState();
    // A client list of its own: a notification could not change it, but a copy keeps the walk safe.
    const auto clients = miRATClientContexts;
    for (const auto& client : clients) {
        const int32_t clientType = client->getMyClientType();
        const char* clientName = CXO_ClientTypeName(clientType);
        HOLOG("<%s>Evaluate Handover: BEGIN.", clientName);
        // A copy of the list, not of the contexts: it holds pointers, so what is written through x
        // below reaches the client's own contexts.
        const auto contexts = client->getHandoverContexts();
        for (const auto& x : contexts) {
            const uint64_t bandwidth = x->getBandwidth();
            const uint64_t app = x->getApplicationType();
            const bool callActive = x->getCallState();
            const int32_t link = x->getConnectedLinkType();
            const char* appName = CXO_ApplicationTypeName(app);
            HOLOG("<%s>{%s}Evaluate Handover: BEGIN.", clientName, appName);
            bool evaluate = true;
            // The hold applies only if the previous link test found Wi-Fi to be the primary
            // interface. Otherwise the context goes straight to evaluateLink(), which is also
            // where the flag gets updated.
            if (link == CXO_IWLAN_CELLULAR && gFlags.mWiFiPrimary) {
                HOLOG("evaluate_handover: connectedLinkType == CXO_CELLULAR");
                evaluate = cellularStickinessReleases(*x, motion);
            } else {
                // Refreshed on each pass outside the hold, so that once the context is on cellular
                // the wait counts from the last such pass and not from some older moment.
                x->updatePrevTimeStamp();
            }
            if (evaluate) {
                // The tests only add reason bits, so they are cleared for each context; otherwise
                // the metrics would blame this change on the failures of another one.
                initHandoverReasonCode();
                HOLOG("{%s}invoking evaluate link", appName);
                // The answer is one of two links, so a context that has no link yet differs from
                // it in its first pass and is marked for notification.
                const int32_t next = evaluateLink(bandwidth, app, callActive, link) == 1 ? CXO_IWLAN_WIFI : CXO_IWLAN_CELLULAR;
                if (next == link) {
                    x->setLinkPreferenceNotificationRequired(false);
                    HOLOG("{%s}Link preference did not change for application type =%lld for client =%d current link type =%d ",
                          appName, ll(int64_t(app)), clientType, link);
                } else {
                    const int32_t motionNow = mMotionController->getMobilityState();
                    const bool alert = gFlags.mHOAlertUIEnabled && app == FNK_VOICE;
                    // A first assignment, from no link at all, matches neither branch: it is
                    // notified but enters no metric and raises no alert.
                    if (link == CXO_IWLAN_CELLULAR && next == CXO_IWLAN_WIFI) {
                        if (mMetrics) mMetrics->updateiRATMetricCellToWifi(callActive, app, motionNow, mReasons);
                        if (alert) showHOAlertUI(true);
                    } else if (link == CXO_IWLAN_WIFI && next == CXO_IWLAN_CELLULAR) {
                        if (mMetrics) mMetrics->updateiRATMetricWifiToCell(callActive, app, motionNow, mReasons);
                        if (alert) showHOAlertUI(false);
                    }
                    x->setLinkPreferenceNotificationRequired(true);
                    // The new link becomes the starting point of the next pass, which also selects
                    // the other set of thresholds (Th1 on Wi-Fi, Th0 on cellular).
                    x->setConnectedLinkType(next);
                    x->setHandoverReasonType(int32_t(mReasons));
                    HOLOG("{%s}Link preference changed for application type =%lld for client =%d", appName, ll(int64_t(app)),
                          clientType);
                }
            } else {
                HOLOG("{%s}Skipping link evaluation for client connected on cellular link", appName);
                // Cleared for a held context too, so that a change marked in an earlier pass is
                // not announced again.
                x->setLinkPreferenceNotificationRequired(false);
            }
            HOLOG("<%s>{%s}Evaluate Handover: END.", clientName, appName);
        }
        // Called once per client after its last context, when the notification flags of all of
        // them have been settled.
        client->handleLinkPreferenceNotification(false);
        HOLOG("<%s>Evaluate Handover: END.", clientName);
    }
}

// ---- the link test ----

int32_t CXO_HandoverManager::evaluateLink(uint64_t bandwidth, uint64_t app, bool callActive, int32_t link) {
    // 0 is cellular and remains the answer of each branch that does not set it. The branches are
    // ordered so that a figure is read only after the controller, the service, the association and
    // the primary interface have been confirmed.
    int32_t answer = 0;
    auto service = wifiService();
    // While the link is reported down the start-up rule does not hold Wi-Fi: no report may ever
    // come to end it.
    if (link == CXO_IWLAN_WIFI && gFlags.miRatRestarted && !gFlags.mWiFiLinkDown) {
        HOLOG("iRAT restarted, WiFi not yet initalized");
        answer = 1;
    } else if (!mWiFi) {
        HOLOG("Evaluate link: WiFi not initialized.");
        updateHandoverReasonCode(kCXOReasonWiFiNotInit);
    } else if (!service) {
        HOLOG("Evaluate link: WiFi service not initialized.");
        updateHandoverReasonCode(kCXOReasonWiFiNotInit);
    } else if (const bool associated = service->isAssociated(); !associated || gFlags.mWiFiLinkDown) {
        HOLOG("Evaluate link: WiFi link not associated. Associated:%d mLinkDown:%d", int(associated), int(gFlags.mWiFiLinkDown.load()));
        updateHandoverReasonCode(kCXOReasonWiFiNotReady);
    } else if (!service->isWiFiPrimaryInterface()) {
        // Clearing the flag also lifts the hold on cellular contexts, so the following passes test
        // them again without waiting for it to run out.
        gFlags.mWiFiPrimary = false;
        HOLOG("Evaluate link: WiFi link not primary yet. ");
        updateHandoverReasonCode(kCXOReasonWiFiNotReady);
    } else {
        gFlags.mWiFiPrimary = true;
        const int32_t algorithm = getHandoverAlgorithmType(app);
        if (algorithm == 0) {
            HOLOG("Evaluate link: Using WiFi-Preferred algorithm. ");
            answer = evaluateLinkWiFiPreferred(bandwidth, app, callActive, link);
        } else if (algorithm == 1) {
            HOLOG("Evaluate link: Using Best-link-Preferred algorithm. ");
        } else {
            HOLOG("Evaluate link: Using Cellular-Preferred algorithm. ");
        }
    }
    HOLOG("{%s}iRAT: Evaluate link preferred: %s", CXO_ApplicationTypeName(app), answer == 1 ? "WIFI" : "CELLULAR");
    return answer;
}

int32_t CXO_HandoverManager::evaluateLinkWiFiPreferred(uint64_t bandwidth, uint64_t app, bool callActive, int32_t link) {
    bool wifiGood = false;
    if (callActive) {
        HOLOG("Evaluate link: Call active.");
        wifiGood = canWiFiMeetActiveApplicationRequirements(bandwidth, app, link);
    } else if (gFlags.mLastVoIPQualityBad && app == FNK_VOICE) {
        // Comes up right after a call was judged bad. The bits are set by hand because the radio
        // tests, which would normally add them, are skipped.
        updateHandoverReasonCode(kCXOReasonVoIPQualityBad | kCXOReasonWiFiTxError);
        HOLOG("Evaluate link: Cellular: VoIP quality was not good.");
        return 0;
    } else {
        HOLOG("Evaluate link: Call Idle.");
        wifiGood = canWiFiMeetIdleApplicationRequirements(bandwidth, app, link);
    }
    if (wifiGood) return 1;
    // Failing Wi-Fi is not enough to leave it: cellular has to meet its own criteria. If neither
    // link is good, the answer is Wi-Fi.
    return canCellularMeetApplicationRequirement(bandwidth, app, callActive, link, false) ? 0 : 1;
}

bool CXO_HandoverManager::canWiFiMeetIdleApplicationRequirements(uint64_t bandwidth, uint64_t app, int32_t link) {
    // The serving-cell type comes from the telephony holder, an empty reference here: it reads 0,
    // never "unknown" (9), so the first rule never answers.
    const int64_t servingCellType = 0;
    if (getIWLANServiceType() == 0 && servingCellType == 9) {
        updateHandoverReasonCode(kCXOReasonServingCellUnknown);
        return true;
    }
    const bool radio = canWiFiRadioMeetIdleApplicationRequirements(bandwidth, app, link);
    // The transport is looked at only if the radio passed, so its tests add no reason bits when
    // the radio is the cause.
    const bool good = radio && canWiFiTransportMeetIdleApplicationRequirements(bandwidth, app, link);
    if (good) updateHandoverReasonCode(kCXOReasonWiFiGood);
    return good;
}

bool CXO_HandoverManager::canWiFiMeetActiveApplicationRequirements(uint64_t bandwidth, uint64_t app, int32_t link) {
    const bool radio = canWiFiRadioMeetActiveApplicationRequirements(bandwidth, app, link);
    // Three steps, cut short at the first failure: radio, transport, then the moving average of
    // the audio quality. An idle application is not asked for the last one.
    const bool good = radio && canWiFiTransportMeetActiveApplicationRequirements(bandwidth, app, link) &&
                      isMovingAverageAudioQualityOfCurrentCallGood(app);
    if (good) updateHandoverReasonCode(kCXOReasonWiFiGood);
    return good;
}

bool CXO_HandoverManager::canWiFiTransportMeetActiveApplicationRequirements(uint64_t bandwidth, uint64_t app, int32_t link) {
    // A call already on Wi-Fi is judged by its own RTP figures, or passes if those are disabled. A
    // call that is not on Wi-Fi goes on to the symptoms check below.
    if ((app == FNK_VOICE || app == FNK_Dv_Call) && link == CXO_IWLAN_WIFI)
        return miRATConfig->rtpMetricsEnabled() ? isWiFiVoIPQualityGoodEnough() : true;
    // Relies on FNK_Dv_Call being the highest supported type; a type numbered above it passes
    // unchecked here and in the radio tests.
    if (app > FNK_Dv_Call) {
        HOLOG("Application category not supported");
        return true;
    }
    return miRATConfig->symtompsMetricsEnabled() ? isWiFiSymtompsIndicatorGoodEnoughForActiveApplication(bandwidth, app)
                                                 : true;
}

int64_t CXO_HandoverManager::getSNRHysteresis() {
    // The result is added to the SNR threshold, so a positive value asks for more while walking or
    // running: a limit of 10 with a hysteresis of 3 becomes 13. Pedestrian shares the walking
    // value, and the remaining states add nothing.
    switch (mMotionController->getMobilityState()) {
    case CXO_MOTION_STATIONARY: HOLOG("Device motion: STATIONARY"); return 0;
    case CXO_MOTION_WALKING: HOLOG("Device motion: WALKING"); return miRATConfig->snrHysterisisWalking();
    case CXO_MOTION_RUNNING: HOLOG("Device motion: RUNNING"); return miRATConfig->snrHysterisisRunning();
    case CXO_MOTION_VEHICULAR: HOLOG("Device motion: VEHICULAR"); return 0;
    case CXO_MOTION_PEDESTRIAN: HOLOG("Device motion: PEDESTRIAN"); return miRATConfig->snrHysterisisWalking();
    default: HOLOG("Device motion: UNKNOWN"); return 0;
    }
}

int64_t CXO_HandoverManager::getRSSIHysteresis() {
    // Works on the RSSI threshold in the same way: -75 with a hysteresis of 5 becomes -70, so a
    // moving device needs a stronger signal both to enter and to stay.
    switch (mMotionController->getMobilityState()) {
    case CXO_MOTION_STATIONARY: HOLOG("Device motion: STATIONARY"); return 0;
    case CXO_MOTION_WALKING: HOLOG("Device motion: WALKING"); return miRATConfig->rssiHysterisisWalking();
    case CXO_MOTION_RUNNING: HOLOG("Device  motion: RUNNING"); return miRATConfig->rssiHysterisisRunning();
    case CXO_MOTION_VEHICULAR: HOLOG("Device motion: VEHICULAR"); return 0;
    case CXO_MOTION_PEDESTRIAN: HOLOG("Device motion: PEDESTRIAN"); return miRATConfig->rssiHysterisisWalking();
    default: HOLOG("Device motion: UNKNOWN"); return 0;
    }
}

bool CXO_HandoverManager::canWiFiRadioMeetIdleApplicationRequirements(uint64_t bandwidth, uint64_t app, int32_t link) {
    auto service = wifiService();
    const int64_t rssi = service ? service->getRSSI() : 0;
    const int64_t snr = service ? service->getSNR() : 0;
    const bool captive = service && service->isWiFiNetworkCaptive();
    const int64_t hSnr = getSNRHysteresis();
    const int64_t hRssi = getRSSIHysteresis();
    // The three indicators are worked out before the application type is looked at, because the
    // log line wants them. Each records its own reason bit when bad, so bits can be set even where
    // the method then returns true.
    const bool arq = isWiFiArqQualityIndicatorGood(bandwidth, app, link, false);
    const bool beacon = isWiFiBeaconLossQualityIndicatorGood(bandwidth, app, link);
    const bool load = isWiFiLoadQualityIndicatorGood(bandwidth, app, false, link);
    HOLOG("canWiFiRadioMeetIdleApplicationRequirements: RSSI = %lld, SNR=%lld, ARQ Quality=%d Beacon Quality =%d Load Quality =%d WiFi Captive Status: %d",
          ll(rssi), ll(snr), int(arq), int(beacon), int(load), int(captive));
    // Data passes the radio test whatever the figures say.
    if (app == FNK_DATA) {
        HOLOG("canWiFiRadioMeetIdleApplicationRequirements: FNK_DATA");
        return true;
    }
    if (app > FNK_Dv_Call) {
        HOLOG("canWiFiRadioMeetIdleApplicationRequirements: Application category not supported");
        return true;
    }
    HOLOG("canWiFiRadioMeetIdleApplicationRequirements: FNK_VOICE");
    if (link == CXO_IWLAN_WIFI) {
        HOLOG("canWiFiRadioMeetIdleApplicationRequirements:connectedLinkType == CXO_WIFI");
        // On Wi-Fi the Th1 limits decide about staying; the cellular branch below uses Th0 for
        // entering. Keeping the two sets apart is what stops the link from flipping on small
        // changes.
        const bool snrOk = snr >= saturatedSum(miRATConfig->minIdleWiFiSnrTh1(), hSnr);
        const bool rssiOk = rssi >= saturatedSum(miRATConfig->minIdleWiFiRssiTh1(), hRssi);
        if (snrOk && rssiOk && load && beacon && arq) return true;
        // Only SNR and RSSI need their bits set here; load, beacon and ARQ have set theirs in
        // their own tests.
        if (!snrOk) updateHandoverReasonCode(kCXOReasonWiFiBadSNR);
        if (!rssiOk) updateHandoverReasonCode(kCXOReasonWiFiBadRSSI);
        return false;
    }
    if (link == CXO_IWLAN_CELLULAR) {
        HOLOG("canWiFiRadioMeetIdleApplicationRequirements:connectedLinkType == CXO_CELLULAR");
        // No SNR or RSSI reason is recorded on this path: the context is on cellular, so a failure
        // here explains no departure from Wi-Fi.
        return snr >= saturatedSum(miRATConfig->minIdleWiFiSnrTh0(), hSnr) &&
               rssi >= saturatedSum(miRATConfig->minIdleWiFiRssiTh0(), hRssi) && load && arq && beacon;
    }
    // Without an earlier link there is nothing to hold on to, and Wi-Fi gets the benefit of the
    // doubt.
    HOLOG("FNK_VOICE: connectedLinkType == NO Context");
    return true;
}

bool CXO_HandoverManager::canWiFiRadioMeetActiveApplicationRequirements(uint64_t bandwidth, uint64_t app, int32_t link) {
    auto service = wifiService();
    const int64_t rssi = service ? service->getRSSI() : 0;
    const int64_t snr = service ? service->getSNR() : 0;
    const int64_t hSnr = getSNRHysteresis();
    const int64_t hRssi = getRSSIHysteresis();
    const bool arq = isWiFiArqQualityIndicatorGood(bandwidth, app, link, true);
    const bool beacon = isWiFiBeaconLossQualityIndicatorGood(bandwidth, app, link);
    const bool load = isWiFiLoadQualityIndicatorGood(bandwidth, app, true, link);
    HOLOG("canWiFiRadioMeetActiveApplicationRequirements: RSSI = %lld, SNR=%lld, ARQ Quality=%d Beacon Quality =%d Load Quality =%d",
          ll(rssi), ll(snr), int(arq), int(beacon), int(load));
    if (app == FNK_DATA) {
        HOLOG("canWiFiRadioMeetActiveApplicationRequirements: FNK_DATA");
        return true;
    }
    if (app > FNK_Dv_Call) {
        HOLOG("Application category not supported");
        return true;
    }
    HOLOG("canWiFiRadioMeetActiveApplicationRequirements: FNK_VOICE");
    if (link == CXO_IWLAN_WIFI) {
        HOLOG("canWiFiRadioMeetActiveApplicationRequirements:connectedLinkType == CXO_IWLAN_WIFI");
        HOLOG("minActiveWiFiSnrTh1 = %lld, minActiveWiFiRssiTh1 =%lld", ll(miRATConfig->minActiveWiFiSnrTh1()),
              ll(miRATConfig->minActiveWiFiRssiTh1()));
        // Staying on Wi-Fi during a call takes SNR, RSSI and ARQ. Load and beacon loss are
        // measured and logged but do not end it.
        const bool snrOk = snr >= saturatedSum(miRATConfig->minActiveWiFiSnrTh1(), hSnr);
        const bool rssiOk = rssi >= saturatedSum(miRATConfig->minActiveWiFiRssiTh1(), hRssi);
        if (snrOk && rssiOk && arq) return true;
        if (!snrOk) updateHandoverReasonCode(kCXOReasonWiFiBadSNR);
        if (!rssiOk) updateHandoverReasonCode(kCXOReasonWiFiBadRSSI);
        return false;
    }
    if (link == CXO_IWLAN_CELLULAR) {
        HOLOG("canWiFiRadioMeetActiveApplicationRequirements:connectedLinkType == CXO_IWLAN_CELLULAR");
        // Moving an active call to Wi-Fi asks for an acceptable load as well, which staying does
        // not. Beacon loss is left out here too, unlike in the idle test.
        return snr >= saturatedSum(miRATConfig->minActiveWiFiSnrTh0(), hSnr) &&
               rssi >= saturatedSum(miRATConfig->minActiveWiFiRssiTh0(), hRssi) && load && arq;
    }
    HOLOG("canWiFiRadioMeetActiveApplicationRequirements:connectedLinkType == No Context");
    return true;
}

bool CXO_HandoverManager::isWiFiArqQualityIndicatorGood(uint64_t, uint64_t app, int32_t link, bool active) {
    // Service type 1 turns this test off, and so does a missing service: without figures the link
    // is not held to be bad.
    if (getIWLANServiceType() == 1) return true;
    auto service = wifiService();
    if (!service) return true;
    const bool pValid = service->isTxPerValid();
    const bool fValid = service->isFwTxPerValid();
    // Converted even if not valid; the two flags decide below whether the numbers may count.
    const int64_t p = percent(service->getTxPer());
    const int64_t f = percent(service->getFwTxPer());
    const int64_t fail = whole(service->getTxFail());
    const double rxRatio = service->getRxRatio() * 100.0;
    const int64_t cumP = percent(service->getCumulativeTxPer());
    const int64_t cumF = percent(service->getCumulativeFwTxPer());
    HOLOG("Actual Tx PER %lld, FW Tx PER %lld TX Fail %lld, RX Ratio=%lf CumTxPER %lld CumFwTxPer %lld", ll(p), ll(f),
          ll(fail), rxRatio, ll(cumP), ll(cumF));
    HOLOG("Effective Tx PER %lld, FW Tx PER %lld TX Fail %lld, RX Ratio=%lf CumTxPER %lld CumFwTxPer %lld",
          ll(pValid ? p : 0), ll(fValid ? f : 0), ll(fail), rxRatio, ll(cumP), ll(cumF));
    // When idle, one valid figure of the two is enough to judge by. During a call only the first
    // one counts, so without it the test passes.
    if (!active && !pValid && !fValid) return true;
    if (active && !pValid) return true;
    bool bad = false;
    if (!active) {
        // Bad when no valid figure is within its limit. With both limits at 20, figures of 30 and
        // 5 are good, since the second vouches for the link; 30 with the other one invalid is bad.
        // The early return above rules out that both are invalid. With no link yet, neither branch
        // applies and the result is good.
        if (link == CXO_IWLAN_WIFI)
            bad = (p > miRATConfig->minIdleWiFiTxPktLossRateTh1() || !pValid) &&
                  (f > miRATConfig->minIdleWiFiFwTxPktLossRateTh1() || !fValid);
        else if (link == CXO_IWLAN_CELLULAR)
            bad = (p > miRATConfig->minIdleWiFiTxPktLossRateTh0() || !pValid) &&
                  (f > miRATConfig->minIdleWiFiFwTxPktLossRateTh0() || !fValid);
    } else if (app == FNK_VOICE) {
        // During a call only voice is judged, by one figure; other application types keep the good
        // result. A rate equal to the limit still passes.
        if (link == CXO_IWLAN_WIFI) bad = p > miRATConfig->minActiveWiFiTxPktLossRateTh1();
        else if (link == CXO_IWLAN_CELLULAR) bad = p > miRATConfig->minActiveWiFiTxPktLossRateTh0();
    }
    if (bad) updateHandoverReasonCode(kCXOReasonWiFiTxError);
    return !bad;
}

bool CXO_HandoverManager::isWiFiBeaconLossQualityIndicatorGood(uint64_t, uint64_t, int32_t link) {
    auto service = wifiService();
    if (!service || !service->isBeaconPerValid()) return true;
    const int64_t r = percent(service->getBeaconPer());
    HOLOG(" Beacon PER %lld", ll(r));
    bool good = true;
    // Equal to the limit is still good, in contrast to the load test, where it is bad. A context
    // without a link passes.
    if (link == CXO_IWLAN_WIFI) good = r <= miRATConfig->minWiFiBeaconPerTh1();
    else if (link == CXO_IWLAN_CELLULAR) good = r <= miRATConfig->minWiFiBeaconPerTh0();
    if (!good) updateHandoverReasonCode(kCXOReasonWiFiBeaconLoss);
    return good;
}

bool CXO_HandoverManager::isWiFiLoadQualityIndicatorGood(uint64_t, uint64_t, bool active, int32_t link) {
    if (getIWLANServiceType() == 1) return true;
    auto service = wifiService();
    if (!service) return true;
    const int64_t cca = service->getCCA();
    // Remains true in two cases: no link yet, and an active call on Wi-Fi, for which load has no
    // limit of its own.
    bool good = true;
    // Strict: a load equal to the threshold is bad.
    if (link == CXO_IWLAN_CELLULAR)
        good = cca < (active ? miRATConfig->minActiveWiFiCcaTh0() : miRATConfig->minIdleWiFiCcaTh0());
    else if (link == CXO_IWLAN_WIFI && !active)
        good = cca < miRATConfig->minIdleWiFiCcaTh1();
    if (!good) updateHandoverReasonCode(kCXOReasonWiFiLoad);
    return good;
}

// ---- cellular criteria ----

namespace {
// Only 1 to 49 fail. Zero and negative values pass just as 50 and more do, so this must not be
// replaced by a plain q >= 50.
bool dataQualityGood(int64_t q) { return q >= 50 || q <= 0; }
}  // namespace

bool CXO_HandoverManager::isCellularRadioMetricsGoodEnoughForIMSVoIP(uint64_t, uint64_t app, int32_t current, bool flag) {
    const CXO_CellularFigures c = cellularFigures();
    HOLOG("isCellularRadioMetricsGoodEnoughForIMSVoIP, VoLTE enabled: %d", int(c.voLTESupported));
    const int64_t th1 = miRATConfig->minSigBarTh1();
    // Data needs no more than a known cell type; bars and quality are not consulted.
    if (app == FNK_DATA) {
        if (c.servingCellType != 9) return true;
        HOLOG("isCellularRadioMetricsGoodEnoughForIMSVoIP: FNK_DATA");
        return false;
    }
    if (app == FNK_VOICE) {
        // The || binds tighter than the ?:, so the condition is (LTE with VoLTE) or flag not set.
        // With flag set, a cell that is not LTE with VoLTE is refused at once; otherwise the entry
        // criteria decide.
        if (current == CXO_IWLAN_WIFI)
            return (c.servingCellType == 1 && c.voLTESupported) || !flag ? isCellularEntryCriteriaMetForIMSVoiceCallCurrentLinkWiFi()
                                                                         : false;
        if (current == CXO_IWLAN_NOT_INIT) return isCellularEntryCriteriaMetForVoiceCallCurrentLinkNone();
        // On cellular the question is turned round: the link is good enough as long as the exit
        // criteria of its technology are not met.
        switch (c.servingCellType) {
        case 1: return !isCellularExitCriteriaMetForIMSVoiceCallCurrentLinkLTE(flag);
        case 2: return !isCellularExitCriteriaMetForVoiceCallCallCurrentLinkUMTS();
        case 9: return false;
        // With a limit of 1, three bars pass on their own, two bars pass if the data quality is
        // above 10, and one bar fails.
        default: return c.signalBars > th1 && (c.signalBars > saturatedSum(th1, 1) || c.dataLinkQuality > 10);
        }
    }
    if (app == FNK_Dv_Call) {
        // For this type a missing link is treated like Wi-Fi, whereas voice has separate criteria
        // for it.
        if (current == CXO_IWLAN_WIFI || current == CXO_IWLAN_NOT_INIT) return isCellularEntryCriteriaMetForIMSDrumvelCallCurrentLinkWiFi();
        return !isCellularExitCriteriaMetForIMSDrumvelCallCurrentLinkCellular();
    }
    HOLOG("isCellularRadioMetricsGoodEnoughForIMSVoIP: application category not supported");
    return true;
}

bool CXO_HandoverManager::isCellularEntryCriteriaMetForVoiceCallCurrentLinkNone() {
    const CXO_CellularFigures c = cellularFigures();
    const int64_t th0 = miRATConfig->minSigBarTh0();
    if (c.servingCellType == 9) return false;
    // A valid voice figure must really reach 50 here; the allowance that dataQualityGood() makes
    // for 0 and below does not apply. One bar less than the limit is enough: with 3 configured, 2
    // will do.
    if (c.servingCellType == 1 && gFlags.mActiveHandoverSupported && c.voiceLinkQualityValid)
        return c.voiceLinkQuality >= 50 && c.signalBars >= saturatedSum(th0, -1);
    return dataQualityGood(c.dataLinkQuality) && c.signalBars >= saturatedSum(th0, -1);
}

bool CXO_HandoverManager::isCellularEntryCriteriaMetForIMSVoiceCallCurrentLinkWiFi() {
    const CXO_CellularFigures c = cellularFigures();
    const int64_t th0 = miRATConfig->minSigBarTh0();
    if (c.servingCellType == 9) return false;
    if (c.servingCellType == 1) {
        // Under algorithm 0 an LTE cell is accepted without a look at bars or quality. The caller
        // has by then found Wi-Fi wanting, so this decides in favour of leaving it.
        if (miRATConfig->handoverAlgorithmType() == 0) return true;
        // Voice quality is preferred if active hand-over is supported and a valid figure exists;
        // data quality stands in for it otherwise.
        const int64_t q = gFlags.mActiveHandoverSupported && c.voiceLinkQualityValid ? c.voiceLinkQuality : c.dataLinkQuality;
        return dataQualityGood(q) && c.signalBars >= th0;
    }
    return dataQualityGood(c.dataLinkQuality) && c.signalBars >= th0;
}

bool CXO_HandoverManager::isCellularExitCriteriaMetForIMSVoiceCallCurrentLinkLTE(bool flag) {
    const CXO_CellularFigures c = cellularFigures();
    const int64_t th1 = miRATConfig->minSigBarTh1();
    const int64_t n = c.signalBars, v = c.voiceLinkQuality, q = c.dataLinkQuality;
    // A hand-over already in progress is not disturbed by an exit, provided the caller set flag.
    if (c.srvccInProgress && flag) return false;
    // The counterpart of the entry rule: under algorithm 0 an LTE cell does not fail by its
    // figures, so the formulas below serve the other algorithms.
    if (miRATConfig->handoverAlgorithmType() == 0) return false;
    // Each formula states when to stay and negates it. With flag, a limit of 1 and one bar, voice
    // quality 30 means exit and 60 means stay. Without flag the bars must exceed the limit in any
    // case, and one more bar than that makes up for poor quality.
    bool met = false;
    if (gFlags.mActiveHandoverSupported && c.voiceLinkQualityValid && c.servingCellType == 1)
        met = flag ? !(v > 10 && (n > th1 || v > 50)) : !((v > 10 || n > saturatedSum(th1, 1)) && n > th1);
    else
        met = !((q > 10 || n > saturatedSum(th1, 1)) && n > th1);
    if (met) updateHandoverReasonCode(kCXOReasonCellularExitMet | kCXOReasonCellularExitMetToo);
    return met;
}

bool CXO_HandoverManager::isCellularExitCriteriaMetForVoiceCallCallCurrentLinkUMTS() {
    const CXO_CellularFigures c = cellularFigures();
    const int64_t th1 = miRATConfig->minSigBarTh1();
    // Staying takes more bars than the limit, plus either one bar beyond that or a data quality
    // above 10. It is the same rule as the default case of the caller, here with logging and
    // reason bits.
    const bool met = !((c.signalBars > saturatedSum(th1, 1) || c.dataLinkQuality > 10) && c.signalBars > th1);
    if (met) {
        HOLOG("UMTS exit conditions are met signal bars:%ld", long(c.signalBars));
        updateHandoverReasonCode(kCXOReasonCellularExitMet | kCXOReasonCellularExitMetToo);
    } else {
        HOLOG("UMTS exit conditions are not met signal bars:%ld ", long(c.signalBars));
    }
    return met;
}

bool CXO_HandoverManager::isCellularEntryCriteriaMetForIMSDrumvelCallCurrentLinkWiFi() {
    const CXO_CellularFigures c = cellularFigures();
    // Types 3 and 8 are refused whatever their signal, and the reason bit is set so that the
    // refusal can be told from a weak cell.
    if (c.servingCellType == 3 || c.servingCellType == 8) {
        updateHandoverReasonCode(kCXOReason2GNotSupported);
        HOLOG("Drumvel not supported on 2G radio:%ld", long(c.servingCellType));
        return false;
    }
    // Two bars less than the limit are enough, so 1 bar with 3 configured, but the data quality
    // must truly be 50 or more: a 0, which passes for voice, fails here.
    const bool met = c.signalBars >= saturatedSum(miRATConfig->minSigBarTh0(), -2) && c.dataLinkQuality >= 50;
    if (c.servingCellType == 2) {
        if (met) HOLOG("UMTS entry conditions are met bars:%ld", long(c.signalBars));
        else HOLOG("UMTS entry conditions are not met bars:%ld", long(c.signalBars));
    }
    return met;
}

bool CXO_HandoverManager::isCellularExitCriteriaMetForIMSDrumvelCallCurrentLinkCellular() {
    const CXO_CellularFigures c = cellularFigures();
    // Here the same two types mean leaving at once, so a call does not stay on a cell that it
    // could not have entered.
    if (c.servingCellType == 3 || c.servingCellType == 8) {
        updateHandoverReasonCode(kCXOReason2GNotSupported);
        return true;
    }
    const int64_t th1 = miRATConfig->minSigBarTh1();
    const bool met = !((c.signalBars > saturatedSum(th1, 1) || c.dataLinkQuality > 10) && c.signalBars > th1);
    if (met) updateHandoverReasonCode(kCXOReasonCellularExitMet | kCXOReasonCellularExitMetToo);
    return met;
}

bool CXO_HandoverManager::isWiFiLinkEvaluationDesired() {
    if (!mWiFi) {
        CXN_Logging::logLevel(IRAT_TrOther, "isWiFiLinkEvaluationDesired: WiFi not initialized.");
        return false;
    }
    auto service = wifiService();
    if (!service) {
        CXN_Logging::logLevel(IRAT_TrOther, "isWiFiLinkEvaluationDesired: WiFi service not initialized.");
        return false;
    }
    // Uses the Th0 limit, the one for moving an active call to Wi-Fi, without the motion
    // hysteresis that the real test adds. It is a first sieve and does not promise that the link
    // test will pass.
    return service->isWiFiPrimaryInterface() && service->getRSSI() >= miRATConfig->minActiveWiFiRssiTh0();
}

// ---- the hand-over alert ----

bool CXO_HandoverManager::hoAlertPending() {
    // The answer to an alert arrives on the main run loop, away from the queue that shows it, so
    // access to the pending alert goes through this lock.
    std::lock_guard lock(mAlertLock);
    return mUserNotification != nullptr;
}

void CXO_HandoverManager::showHOAlertUI(bool) {
    {
        // Held for the check alone. Building the text and creating the alert happen unlocked, so
        // the response handler does not have to wait for them.
        std::lock_guard lock(mAlertLock);
        if (mUserNotification) {
            HOLOG("%s %d: Notification is already pending!", "showHOAlertUI", __LINE__);
            return;
        }
    }
    std::string text = "iRAT Handover Alert\n";
    if (const auto* changes = mMetrics ? mMetrics->getiRATMetricHORecordCache() : nullptr) {
        int n = 0;
        // Walked from the back of the record list, so the entry added last comes first in the
        // text.
        for (auto it = changes->rbegin(); it != changes->rend(); ++it, ++n) {
            char date[32] = "";
            const time_t t = time_t(it->getDate());
            struct tm parts {};
            // If the time cannot be converted, date stays the empty string it was initialised to
            // and the line is still written.
            if (localtime_r(&t, &parts)) strftime(date, sizeof date, "%m/%d %H:%M:%S", &parts);
            // snprintf cuts a line that is longer than this, so a long reason text is shortened
            // and does not overrun the buffer.
            char line[192];
            snprintf(line, sizeof line, "%d: %s %s %s (%s)\n", n, it->mApp() == FNK_VOICE ? "vo" : "dat",
                     it->mType() == kCXOHORecordCellularToWiFi ? "->W" : "->C", date,
                     CXO_MetricsService::getReasonStr(it->mReason()).c_str());
            text += line;
        }
    }
    namespace un = kestros::usernotif;
    const Value contents = Value::dictionary({{un::kAlertHeaderKey, Value(text)},
                                              {un::kDefaultButtonTitleKey, Value("OK")},
                                              {un::kAlternateButtonTitleKey, Value("Dismiss")}});
    int32_t error = 0;
    auto alert = un::create(60, un::kNoteAlertLevel, contents, &error);
    // A failed creation leaves nothing marked as pending, so the next change may try again.
    if (!alert || error != un::kResultSuccess) return;
    {
        std::lock_guard lock(mAlertLock);
        // Stored before the handler is set below. In the other order a quick answer could be
        // handled first, and the alert stored afterwards would count as pending for good.
        mUserNotification = alert;
        mRunLoopSource = true;
    }
    // Any answer, the time-out included, only closes the alert so that the next change can show one.
    std::weak_ptr<CXO_HandoverManager> weak = weak_from_this();
    // The manager holds the alert and the alert holds this handler, so a strong capture would make
    // a cycle that keeps both alive. If the manager is gone when the answer comes, there is
    // nothing left to clear.
    alert->setResponseHandler(kestros::runloop::RunLoop::main(), [weak](const un::UserNotificationPtr&, int32_t) {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->mAlertLock);
        self->mRunLoopSource = false;
        self->mUserNotification.reset();
    });
    HOLOG("%s %d: Notification created", "showHOAlertUI", __LINE__);
}
