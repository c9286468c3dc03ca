/*
 * Asks the system's network performance feed about Wi-Fi and cellular quality and turns the
 * replies into scores, metrics and a verdict on the link. Requests go out through a feed that is
 * created on demand, and replies return on the hand-over queue to the handle methods, which store
 * the advice or scorecard and bump the answered counters. The evaluation methods work on that
 * stored state, comparing the latest counters with those of the reply before. Callbacks reach the
 * service through a weak handle that expires with it. A separate group of methods follows IKE
 * tunnels and reports watchpoint hits to the hand-over manager.
 */
#include "coexordd/LinkEval/CXO_SymptomsService.h"

#include <cfloat>
#include <cmath>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/LinkEval/CXO_LinkEvalManagers.h"
#include "coexordd/LinkEval/CXO_iRATConfig.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/NetworkSymptoms.h"
#include "kestros/notify/Notify.h"
#include "kestros/time/Clock.h"

using kestros::plist::Value;
namespace sf = kestros::net::symptoms;

namespace {

constexpr const char* kClass = "CXO_SymptomsService";
// Milliseconds; used by isConnectedLinkGood when there is no configuration object.
constexpr int64_t kDefaultTcpRttThreshold = 200;
// What the divisions of the metrics add so that a zero counter does not divide by zero.
constexpr double kEpsilon = 1e-6;

unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

std::string method(const char* name) { return std::string(kClass) + "::" + name; }

// Everything that is not Wi-Fi maps to cellular, so callers check the type with validNetwork
// first.
int platformNetwork(int64_t networkType) { return networkType == CXO_NETWORK_TYPE_WIFI ? sf::kNetworkWiFi : sf::kNetworkCellular; }

bool validNetwork(int64_t networkType) {
    return networkType == CXO_NETWORK_TYPE_WIFI || networkType == CXO_NETWORK_TYPE_CELLULAR;
}

// The attachment record of reply data, or none when the data or its first level is absent or empty.
const Value* attachmentRecord(const Value* data) {
    if (!data || !data->isDictionary() || data->size() == 0) return nullptr;
    // Replies nest two levels deep, as in {period: {attachment: {record}}}, and the first entry of
    // each level is the one used. The returned pointer refers into data and is valid only as long
    // as data lives unchanged.
    const Value& first = data->entries()[0].second;
    if (!first.isDictionary() || first.size() == 0) return nullptr;
    const Value& record = first.entries()[0].second;
    return record.isDictionary() ? &record : nullptr;
}

// A key that is missing or not numeric reads as 0, which cannot be told from a real zero.
double number(const Value& record, const char* key) {
    const Value* v = record.get(key);
    return v && v->isNumber() ? v->asDouble() : 0.0;
}

// The service marks an unmeasured round-trip time with the largest double.
double rtt(const Value& record, const char* key) {
    const double v = number(record, key);
    // The replacement still fails the quality test: 9999.0 seconds becomes 9999000 ms in
    // isConnectedLinkGood, far above the default limit of 200.
    return v >= DBL_MAX ? 9999.0 : v;
}

const char* trueFalse(bool b) { return b ? "TRUE" : "FALSE"; }

}  // namespace

const char* CXO_NetworkTypeName(int64_t networkType) {
    switch (networkType) {
    case CXO_NETWORK_TYPE_WIFI: return "WIFI";
    case CXO_NETWORK_TYPE_CELLULAR: return "CELLULAR";
    default: return "CXO_NETWORK_TYPE_INVALID!!!";
    }
}

// The valid names are padded with blanks to one common width, so columns in the log stay aligned.
// Keep the padding when adding a name, and allow for the blanks when comparing.
const char* CXO_NetworkScoreName(int32_t score) {
    switch (score) {
    case CXO_NETWORK_SCORE_ERROR: return "CXO_NETWORK_SCORE_ERROR         ";
    case CXO_NETWORK_SCORE_UNKNOWN: return "CXO_NETWORK_SCORE_UNKNOWN       ";
    case CXO_NETWORK_SCORE_NOTUSABLE: return "CXO_NETWORK_SCORE_NOTUSABLE     ";
    case CXO_NETWORK_SCORE_USABLE_BAD: return "CXO_NETWORK_SCORE_USABLE_BAD    ";
    case CXO_NETWORK_SCORE_USABLE_OK: return "CXO_NETWORK_SCORE_USABLE_OK     ";
    case CXO_NETWORK_SCORE_USABLE_GOOD: return "CXO_NETWORK_SCORE_USABLE_GOOD   ";
    default: return "CXO_NETWORK_SCORE_INVALID_VALUE!!!";
    }
}

// Value 1 has no name here and falls through to the invalid text, just as
// mapSFNetworkAdvisoryToNetworkScore treats it as invalid.
const char* CXO_NetworkAdviceName(int32_t advice) {
    switch (advice) {
    case 0: return "kNetworkAdvisoryError";
    case 2: return "kNetworkAdvisoryNotSupported";
    case 3: return "kNetworkAdvisoryAttachmentNotReady";
    case 4: return "kNetworkAdvisoryDefiniteNotUse";
    case 5: return "kNetworkAdvisoryWeakNotUse";
    case 6: return "kNetworkAdvisoryWeakUse";
    case 7: return "kNetworkAdvisoryDefiniteUse";
    default: return "SF_ADVICE_INVALID_VALUE!!!";
    }
}

// mAlive is a shared cell holding this pointer, and callbacks keep weak references to it. Locking
// one keeps the cell alive, not the service, so the service must not be destroyed on another
// thread while a reply is being handled.
CXO_SymptomsService::CXO_SymptomsService(const CXO_iRATConfig* config)
    : mConfig(config), mSFThroughEstimationTimer(kestros::time::absoluteTime()),
      mAlive(std::make_shared<CXO_SymptomsService*>(this)) {
    // A failure here is not final: the advice and full-score requests try again whenever they find
    // no feed.
    if (createNetworkSymptomsFeed()) CXN_Logging::logLevel(IRAT_TrHOMgr, "iRAT: NetworkPerformanceFeed created.");
    else CXN_Logging::logLevel(IRAT_Warning, "iRAT: NetworkPerformanceFeed failed to create.");
}

// A negative token means no registration was made. Dropping mAlive with the other members is what
// turns late feed replies into no-ops.
CXO_SymptomsService::~CXO_SymptomsService() {
    if (mRestartToken >= 0) kestros::notify::notify_cancel(mRestartToken);
}

bool CXO_SymptomsService::createNetworkSymptomsFeed() {
    if (mNetworkPerfFeed) {
        CXN_Logging::logLevel(IRAT_TrSymptom, "iRAT: NetworkPerFeed already created.");
        return true;
    }
    // Workspace and feed stay in local variables until both exist, so a half-finished attempt
    // leaves the members untouched and the next call starts afresh.
    auto workspace = sf::AnalyticsWorkspace::initWorkspaceWithService(sf::kAnalyticsServiceEndpoint);
    if (!workspace) return false;
    auto feed = sf::NetworkPerformanceFeed::initWithWorkspace(workspace);
    if (!feed) return false;
    mAnalyticsWorkspace = std::move(workspace);
    mNetworkPerfFeed = std::move(feed);
    // Replies have to arrive on the hand-over queue, because the handlers write counters and
    // metrics without any lock.
    mNetworkPerfFeed->setQueue(CXO_HandoverManagerShared()->getQueue());
    // On the main queue, away from the hand-over queue's state: the restart is only logged,
    // nothing is asked again (and the token goes with the service).
    if (mRestartToken >= 0) kestros::notify::notify_cancel(mRestartToken);
    kestros::notify::notify_register_dispatch("com.quillon.meshold.started", &mRestartToken, kestros::dispatch::Queue::main(),
                                              [](int) { CXO_SymptomsService::handleMesholdRestart(); });
    return true;
}

// Static and without access to any member, which is why it can run on the main queue while the
// rest of the service works on the hand-over queue.
void CXO_SymptomsService::handleMesholdRestart() { CXN_Logging::logLevel(IRAT_Warning, "iRAT: Meshold just restarted."); }

void CXO_SymptomsService::updateAllNetworkSymptoms(int64_t networkType) {
    // Cellular is a valid type that is skipped without an error; an unknown type is logged.
    if (networkType == CXO_NETWORK_TYPE_CELLULAR) return;
    if (networkType != CXO_NETWORK_TYPE_WIFI) {
        CXN_Logging::logLevel(IRAT_Error, "iRAT: %s. Unknown network type %d.", method("updateAllNetworkSymptoms:").c_str(),
                              int(networkType));
        return;
    }
    // Queried minus answered is the number of requests still open. The IKE scorecards count in the
    // full-score pair too, so it can move without a call to this method.
    CXN_Logging::logLevel(IRAT_TrHOMgr,
                          "updateAllNetworkSymptoms: BEGIN. Advice query:answer %llu:%llu FullScore query:answer %llu:%llu.",
                          ull(mAdviceQueried), ull(mAdviceAnswered), ull(mFullScoreQueried), ull(mFullScoreAnswered));
    getNetworkUsageAdviceFromSF(networkType);
    getNetworkFullScoreFromSF(networkType);
    CXN_Logging::logLevel(IRAT_TrHOMgr,
                          "updateAllNetworkSymptoms: END. Advice query:answer %llu:%llu FullScore query:answer %llu:%llu.",
                          ull(mAdviceQueried), ull(mAdviceAnswered), ull(mFullScoreQueried), ull(mFullScoreAnswered));
}

// Returns whether the feed took the request, not what it advised; the advice arrives later in
// handleAdviceReply and is read through getNetworkScore.
bool CXO_SymptomsService::getNetworkUsageAdviceFromSF(int64_t networkType) {
    const std::string name = method("getNetworkUsageAdviceFromSF:");
    if (!validNetwork(networkType)) {
        CXN_Logging::logLevel(IRAT_Error, "%s. Unsupported network type %s.", name.c_str(), CXO_NetworkTypeName(networkType));
        return false;
    }
    if (!mNetworkPerfFeed) createNetworkSymptomsFeed();
    bool accepted = false;
    if (mNetworkPerfFeed) {
        std::weak_ptr<CXO_SymptomsService*> alive = mAlive;
        // The callback captures this code's own network type, not the platform's, so
        // handleAdviceReply can choose the right field directly.
        accepted = mNetworkPerfFeed->usageConsultOn(platformNetwork(networkType), false, [alive, networkType](int advice) {
            if (auto self = alive.lock()) (*self)->handleAdviceReply(networkType, advice);
        });
    }
    // Only accepted requests are counted, since a refused one would otherwise look open for good.
    if (accepted) ++mAdviceQueried;
    CXN_Logging::logLevel(IRAT_TrHOMgr, "iRAT: %s: query Symptom Framework for %s advice rtn: %s", name.c_str(),
                          CXO_NetworkTypeName(networkType), trueFalse(accepted));
    return accepted;
}

void CXO_SymptomsService::handleAdviceReply(int64_t networkType, int32_t advice) {
    CXN_Logging::logLevel(IRAT_TrHOMgr, "iRAT: Symptom Framework returns a network advice for %s: %d (%s)",
                          CXO_NetworkTypeName(networkType), advice, CXO_NetworkAdviceName(advice));
    // The raw advice is stored and mapped to a score on each read. Any type other than Wi-Fi lands
    // in the cellular field, which relies on the check made before the request.
    if (networkType == CXO_NETWORK_TYPE_WIFI) mWifiAdvisory = advice;
    else mCellularAdvisory = advice;
    ++mAdviceAnswered;
}

// Sends up to two requests, instant first and historical only if the first was accepted. A false
// result can therefore mean that one is still on its way: mFullScoreQueried has then risen by 1,
// and the instant reply will be handled as usual.
bool CXO_SymptomsService::getNetworkFullScoreFromSF(int64_t networkType) {
    const std::string name = method("getNetworkFullScoreFromSF:");
    if (networkType != CXO_NETWORK_TYPE_WIFI) {
        CXN_Logging::logLevel(IRAT_Error, "%s. Unsupported network type %s.", name.c_str(), CXO_NetworkTypeName(networkType));
        return false;
    }
    if (!mNetworkPerfFeed) createNetworkSymptomsFeed();
    bool accepted = false;
    if (mNetworkPerfFeed) {
        std::weak_ptr<CXO_SymptomsService*> alive = mAlive;
        // Captures by reference because it is used only within this call. The reply callback
        // inside it outlives the call and so copies what it needs.
        const auto ask = [&](const char* period, bool instant) {
            return mNetworkPerfFeed->fullScorecardFor(
                sf::kNetworkWiFi, Value::dictionary({{period, Value(sf::kPerformanceAttachmentCurrent)}}),
                [alive, instant](const Value& data, const Value& error) {
                    if (auto self = alive.lock()) (*self)->handleFullScoreReply(instant, data, error);
                });
        };
        accepted = ask(sf::kPerformancePeriodInstant, true);
        if (accepted) {
            ++mFullScoreQueried;
            accepted = ask(sf::kPerformancePeriodHistorical, false);
            if (accepted) ++mFullScoreQueried;
        }
    }
    CXN_Logging::logLevel(IRAT_TrHOMgr, "iRAT: %s: query Symptom Framework for %s full score rtn: %s", name.c_str(),
                          CXO_NetworkTypeName(networkType), trueFalse(accepted));
    return accepted;
}

// Handles both kinds of full score. The instant one feeds the current and previous counters used
// for judging the link; the historical one is kept for its metrics and its age. The error value is
// logged and does not stop the processing.
void CXO_SymptomsService::handleFullScoreReply(bool instant, const Value& data, const Value& error) {
    const char* net = CXO_NetworkTypeName(CXO_NETWORK_TYPE_WIFI);
    if (instant) {
        // The reply has to be stored before anything else, because the age and metric getters
        // below read it from this member.
        mWifiInstantCurrent = std::make_shared<Value>(data);
        const double age = getAgeOfMetricCurrInstant();
        // An attachment time slightly ahead of the local clock would give a negative age, which is
        // recorded as 0.
        mCurrentMetricsAge = age < 0 ? 0 : age;
        CXN_Logging::logLevel(IRAT_TrSymptom, "iRAT: Symptom Framework returns full score for INSTANT %s (age %.2lfsec): data: %s error: %s",
                              net, mCurrentMetricsAge, data.description().c_str(), error.description().c_str());
        const auto m = [&](int32_t type) { return getWifiNetMetricCurrInstant(type); };
        CXN_Logging::logLevel(IRAT_TrHOMgr,
                              "iRAT: Symptom Metrics for INSTANT: connFail %.2f faultyStay %.2f lowqStay %.2f txRetry %.2f rxDup "
                              "%.2f minRTT %lf avgRTT %.2f varRTT %.2f",
                              m(1), m(2), m(3), m(4), m(5), m(6), m(7), m(8));
        mCurrentMinRTT = m(NETWORK_SYMPTOM_MIN_RTT);
        mCurrentAvgRTT = m(NETWORK_SYMPTOM_AVG_RTT);
        mCurrentVarRTT = m(NETWORK_SYMPTOM_VAR_RTT);
        // The old values move to the previous fields before the new ones are taken, so a later
        // difference covers exactly one reply. Example: with 40 attempts on record and 52 in the
        // reply, previous becomes 40, current 52 and the difference 12.
        mPrevConnAttempt = mCurrentConnAttempt;
        mPrevConnSucc = mCurrentConnSucc;
        mPrevPacketsIn = mCurrentPacketsIn;
        mPrevBytesIn = mCurrentBytesIn;
        // A counter the reply does not carry keeps its last value.
        const auto take = [&](int32_t type, double& field, const char* missing) {
            // A metric is -1 when the reply has no attachment record at all. Then the current
            // value stays equal to the previous one and the difference is 0. A record that merely
            // lacks the key yields 0, which is stored.
            const double v = m(type);
            if (v >= 0) field = v;
            else CXN_Logging::logLevel(IRAT_TrSymptom, "%s", missing);
        };
        take(NETWORK_SYMPTOM_CONN_ATTEMPT, mCurrentConnAttempt, "iRAT: Symptom Framework: Unable to  receive NETWORK_SYMPTOM_CONN_ATTEMPT");
        take(NETWORK_SYMPTOM_CONN_SUCC, mCurrentConnSucc, "iRAT: Symptom Framework: Unable to receive NETWORK_SYMPTOM_CONN_SUCC");
        take(NETWORK_SYMPTOM_INPUT_PKTS, mCurrentPacketsIn, "iRAT: Symptom Framework: Unable to receive NETWORK_SYMPTOM_INPUT_PKTS");
        take(NETWORK_SYMPTOM_WIFI_IN_BYTES, mCurrentBytesIn, "iRAT: Symptom Framework: Unable to receive NETWORK_SYMPTOM_WIFI_IN_BYTES");
        mBackHaulLinkGood = evaluateBackHaulLink();
        CXN_Logging::logLevel(IRAT_TrHOMgr,
                              "iRAT: Symptom Metrics for INSTANT: PreConnAttempt %.2f Current Conn Attempt %.2f PrevConnSuccess "
                              "%.2f CurrentConnSucc %.2f PrevInputPkts %.2f CurrentPacketsIn %lf CurrentBytesIn %lf "
                              "BackHaulStatus %d",
                              mPrevConnAttempt, mCurrentConnAttempt, mPrevConnSucc, mCurrentConnSucc, mPrevPacketsIn,
                              mCurrentPacketsIn, mCurrentBytesIn, int(mBackHaulLinkGood));
    } else {
        mWifiHistoricalCurrent = std::make_shared<Value>(data);
        mHistoricalMetricsAge = getAgeOfMetricCurrHistorical();
        CXN_Logging::logLevel(IRAT_TrSymptom,
                              "iRAT: Symptom Framework returns full score for HISTORICAL %s (age %.2lfsec): data: %s error: %s", net,
                              mHistoricalMetricsAge, data.description().c_str(), error.description().c_str());
        const auto m = [&](int32_t type) { return getWifiNetMetricCurrHistorical(type); };
        CXN_Logging::logLevel(IRAT_TrHOMgr,
                              "iRAT: Symptom Metrics for HISTORICAL: connFail %.2f faultyStay %.2f lowqStay %.2f txRetry %.2f "
                              "rxDup %.2f minRTT %lf",
                              m(1), m(2), m(3), m(4), m(5), m(6));
    }
    // Every reply counts as answered, even one with an error or no usable data, so the query and
    // answer counters can meet again.
    ++mFullScoreAnswered;
}

// Folds the advice codes into fewer scores: 3 and 4 both become not usable, while 5, 6 and 7
// become bad, OK and good. Codes without a case, such as 1, give the invalid score, not the error
// score.
int32_t CXO_SymptomsService::mapSFNetworkAdvisoryToNetworkScore(int32_t advice) {
    switch (advice) {
    case 0:
    case 2: return CXO_NETWORK_SCORE_ERROR;
    case 3:
    case 4: return CXO_NETWORK_SCORE_NOTUSABLE;
    case 5: return CXO_NETWORK_SCORE_USABLE_BAD;
    case 6: return CXO_NETWORK_SCORE_USABLE_OK;
    case 7: return CXO_NETWORK_SCORE_USABLE_GOOD;
    default: return CXO_NETWORK_SCORE_INVALID_VALUE;
    }
}

// Maps the last stored advice without asking the feed, so the result is only as recent as the last
// reply.
int32_t CXO_SymptomsService::getNetworkScore(int64_t networkType) {
    if (networkType == CXO_NETWORK_TYPE_WIFI) return mapSFNetworkAdvisoryToNetworkScore(mWifiAdvisory);
    if (networkType == CXO_NETWORK_TYPE_CELLULAR) return mapSFNetworkAdvisoryToNetworkScore(mCellularAdvisory);
    CXN_Logging::logLevel(IRAT_Error, "iRAT: %s. Unknown network type %d.", method("getNetworkScore:").c_str(), int(networkType));
    return CXO_NETWORK_SCORE_UNKNOWN;
}

int32_t CXO_SymptomsService::getNetworkHistScore(int64_t networkType) {
    if (validNetwork(networkType)) return -200;
    CXN_Logging::logLevel(IRAT_Error, "iRAT: %s. Unknown network type %d.", method("getNetworkHistScore:").c_str(), int(networkType));
    return -201;
}

// Returns seconds since the network was attached. A result of 0 also stands for a missing record
// or a missing date, so it does not prove a fresh attachment.
double CXO_SymptomsService::getAgeOfMetricDictionary(const Value* data) {
    const Value* record = attachmentRecord(data);
    if (!record) return 0;
    const Value* since = record->get(sf::kPerformanceNetAttachSinceTime);
    if (!since || !since->isDate()) return 0;
    return kestros::time::absoluteTime() - since->dateValue();
}

double CXO_SymptomsService::getAgeOfMetricCurrInstant() const { return getAgeOfMetricDictionary(mWifiInstantCurrent.get()); }
double CXO_SymptomsService::getAgeOfMetricCurrHistorical() const { return getAgeOfMetricDictionary(mWifiHistoricalCurrent.get()); }
double CXO_SymptomsService::getWifiNetMetricCurrInstant(int32_t type) const {
    return getMetricFromDictionary(type, mWifiInstantCurrent.get());
}
double CXO_SymptomsService::getWifiNetMetricCurrHistorical(int32_t type) const {
    return getMetricFromDictionary(type, mWifiHistoricalCurrent.get());
}

// Returns -1 when there is no record, so callers can tell missing data from a measured 0. The
// first five types are ratios of two fields, the round-trip times are in seconds, and the rest are
// raw counters.
double CXO_SymptomsService::getMetricFromDictionary(int32_t type, const Value* data) {
    const Value* r = attachmentRecord(data);
    if (!r) return -1;
    switch (type) {
    case NETWORK_SYMPTOM_CONN_FAIL:
        // With 8 successes in 10 attempts this gives about 0.2. With no attempts the quotient is 0
        // and the result is 1.
        return 1.0 - number(*r, sf::kPerformanceNetAttachConnSuccesses) / (number(*r, sf::kPerformanceNetAttachConnAttempts) + kEpsilon);
    case NETWORK_SYMPTOM_FAULTY_STAY:
        // A share of the whole stay: 30 seconds out of 120 give about 0.25, and a stay of zero
        // gives 0.
        return number(*r, sf::kPerformanceNetAttachFaultyStay) / (number(*r, sf::kPerformanceNetAttachOverallStay) + kEpsilon);
    case NETWORK_SYMPTOM_LOWQ_STAY:
        return number(*r, sf::kPerformanceNetAttachLowQualyStay) / (number(*r, sf::kPerformanceNetAttachOverallStay) + kEpsilon);
    case NETWORK_SYMPTOM_TX_RETRY:
        // Retransmitted bytes relative to bytes sent: 500 out of 10000 give about 0.05.
        return number(*r, sf::kPerformanceNetAttachReTxBytes) / (number(*r, sf::kPerformanceNetAttachBytesOut) + kEpsilon);
    case NETWORK_SYMPTOM_RX_DUP:
        return number(*r, sf::kPerformanceNetAttachRxDupeBytes) / (number(*r, sf::kPerformanceNetAttachBytesIn) + kEpsilon);
    case NETWORK_SYMPTOM_MIN_RTT: return rtt(*r, sf::kPerformanceNetAttachRttMin);
    case NETWORK_SYMPTOM_AVG_RTT: return rtt(*r, sf::kPerformanceNetAttachRttAvg);
    case NETWORK_SYMPTOM_VAR_RTT: return rtt(*r, sf::kPerformanceNetAttachRttVar);
    case NETWORK_SYMPTOM_CONN_ATTEMPT: return number(*r, sf::kPerformanceNetAttachConnAttempts);
    case NETWORK_SYMPTOM_CONN_SUCC: return number(*r, sf::kPerformanceNetAttachConnSuccesses);
    case NETWORK_SYMPTOM_INPUT_PKTS: return number(*r, sf::kPerformanceNetAttachPacketsIn);
    case NETWORK_SYMPTOM_WIFI_IN_BYTES: return number(*r, sf::kPerformanceNetAttachBytesIn);
    default:
        CXN_Logging::logLevel(IRAT_Error, "iRAT: %s. invalid metric type.", method("getMetricFromDictionary::").c_str());
        return 0;
    }
}

bool CXO_SymptomsService::isCurrentAttachPointHasChanged(const Value* data) {
    const Value* record = attachmentRecord(data);
    if (!record) return false;
    mCurrentConnectionIdentifier = record->getString(sf::kPerformanceNetAttachIdentifier).value_or("");
    if (mCurrentConnectionIdentifier == mPreviousConnectionIdentifier) return true;
    mPreviousConnectionIdentifier = mCurrentConnectionIdentifier;
    return false;
}

// Estimates throughput in megabits per second from the bytes received between the last two instant
// replies and the time since the previous estimate. When it cannot estimate, it returns the last
// result and leaves the average untouched.
double CXO_SymptomsService::evaluateNetworkBandwidth() {
    // Also covers a byte counter that has gone back. The time mark is not moved here, so the next
    // estimate's duration includes the time that passed without one.
    if (!(mCurrentBytesIn > mPrevBytesIn)) {
        CXN_Logging::logLevel(IRAT_TrSymptom, "iRAT: Symptom Metrics not evaluating throughput");
        return mNetworkThroughput;
    }
    // The time mark runs downwards, since it is start minus now. With a start of 1000 and the last
    // estimate at 1010 the stored mark is -10; at 1015 t is -15, and -10 minus -15 gives a
    // duration of 5 seconds.
    const double t = mSFThroughEstimationTimer - kestros::time::absoluteTime();
    const double duration = mPrevTimeSinceThroughputEstimationStarted - t;
    // Two estimates at the same instant have no duration to divide by: the last estimate stands
    // rather than an infinite one entering the average.
    if (!(duration > 0)) {
        CXN_Logging::logLevel(IRAT_TrSymptom, "iRAT: Symptom Metrics not evaluating throughput");
        return mNetworkThroughput;
    }
    const double deltaBytes = mCurrentBytesIn - mPrevBytesIn;
    // Bytes times 8 are bits, and a million bits per second is the unit: 2500000 bytes in 5
    // seconds give 4.
    mNetworkThroughput = deltaBytes * 8.0 / (duration * 1000000.0);
    // The new value weighs one twentieth, so single peaks move the average little: an average of
    // 10 and a new value of 4 give (190 + 4) / 20 = 9.7.
    mAvgNetworkThroughput = (19.0 * mAvgNetworkThroughput + 1.0 * mNetworkThroughput) / 20.0;
    mPrevTimeSinceThroughputEstimationStarted = t;
    CXN_Logging::logLevel(IRAT_LogTraceMediaStreaming,
                          "iRAT: Symptom Metrics Throughput Estimation, Duration: %.2f, Delta Bytes: %.2f, Throughput:%.2f, Average "
                          "Pkt Size: %.2f AVG Bandwidth: %.2f",
                          duration, deltaBytes, mNetworkThroughput, deltaBytes / (mCurrentPacketsIn - mPrevPacketsIn + kEpsilon),
                          mAvgNetworkThroughput);
    return mNetworkThroughput;
}

double CXO_SymptomsService::getHistoricalAgeOfConnectedLinkInDays() const {
    // The stored age is in seconds and a day has 86400 of them, so 129600 gives 1.5 days.
    const double days = mHistoricalMetricsAge / 86400.0;
    CXN_Logging::logLevel(IRAT_TrSymptom, "iRAT: getHistoricalAgeOfConnectedLinkInDays: %.2f", days);
    return days;
}

// Trusts a usable Wi-Fi score first and looks at round-trip time and TCP connections only when the
// score is an error, unknown, invalid or not usable. The active flag changes the log lines, not
// the verdict.
bool CXO_SymptomsService::isConnectedLinkGood(bool active) {
    CXN_Logging::logLevel(IRAT_TrSymptom, "iRAT: isConnectedLinkGood");
    const int32_t score = getNetworkScore(CXO_NETWORK_TYPE_WIFI);
    // The range test needs the three usable scores to be ordered from bad to good with no other
    // score between them.
    if (score >= CXO_NETWORK_SCORE_USABLE_BAD && score <= CXO_NETWORK_SCORE_USABLE_GOOD) return true;
    // Example with a short round-trip time: 12 new attempts without a success make the link bad,
    // and 12 with a single success keep it good. With 4 new attempts the successes are not looked
    // at, and the round-trip time alone decides.
    const double deltaA = mCurrentConnAttempt - mPrevConnAttempt;
    // Fewer than ten new attempts are too few to judge: they count as successful.
    const double deltaS = deltaA >= 10 ? mCurrentConnSucc - mPrevConnSucc : 1;
    // The feed reports seconds while the limit is in milliseconds: 0.15 becomes 150 and passes the
    // default limit of 200.
    const double rttMs = mCurrentAvgRTT * 1000.0;
    const double threshold = double(mConfig ? mConfig->tcpRttThreshold() : kDefaultTcpRttThreshold);
    bool good = false;
    double ratio = 0;
    // Comparing doubles for equality works here because the counters hold whole numbers, which a
    // double represents exactly up to 2^53.
    if (deltaA == 0) {
        CXN_Logging::logLevel(IRAT_TrSymptom, "%s",
                              active ? "isConnectedLinkGood: ACTIVE Connection, no new TCP connection attempt "
                                     : "isConnectedLinkGood: IDLE state, no new TCP connection attempt");
        good = rttMs <= threshold;
        if (!active && good) CXN_Logging::logLevel(IRAT_TrSymptom, "isConnectedLinkGood: idle mode");
    } else {
        // The ratio goes into the log and takes no part in the verdict.
        ratio = deltaS / (deltaA + kEpsilon);
        if (active) {
            CXN_Logging::logLevel(IRAT_TrSymptom, "isConnectedLinkGood: ACTIVE Connection RTT: %lf", rttMs);
            good = rttMs <= threshold && deltaS != 0;
        } else {
            CXN_Logging::logLevel(IRAT_TrSymptom, "isConnectedLinkGood: IDLE connection");
            good = rttMs <= threshold && deltaS != 0;
            if (good) CXN_Logging::logLevel(IRAT_TrSymptom, "isConnectedLinkGood: idle mode connection station met RTT: %lf", rttMs);
        }
    }
    CXN_Logging::logLevel(IRAT_TrHOMgr,
                          "isConnectedLinkGood: RTT: %lf, Delta TCP Conn Attpt:Succ:Radio %lf:%lf:%lf Attmpt curr:prev %lf:%lf Succ "
                          "curr:prev %lf:%lf",
                          rttMs, deltaA, deltaS, ratio, mCurrentConnAttempt, mPrevConnAttempt, mCurrentConnSucc, mPrevConnSucc);
    CXN_Logging::logLevel(IRAT_TrHOMgr, "isConnectedLinkGood status %d", int(good));
    return good;
}

// Clears connection counters, round-trip times and ages and assumes a good backhaul until the next
// instant reply. Byte and packet counters, throughput, stored replies and advice are kept. After a
// reset the previous counters are 0, so a reply with 52 attempts counts as 52 new ones.
void CXO_SymptomsService::resetSFContext() {
    mBackHaulLinkGood = true;
    mPrevConnAttempt = mPrevConnSucc = mCurrentConnAttempt = mCurrentConnSucc = 0;
    mCurrentMinRTT = mCurrentAvgRTT = mCurrentVarRTT = 0;
    mCurrentMetricsAge = mHistoricalMetricsAge = 0;
}

// Remembers the tunnel and asks for a notice with a limit of 2 on its retransmitted packets.
void CXO_SymptomsService::setIKEv2WatchPoint(const std::string& tunnelId) {
    mImsTunnelID = tunnelId;
    watchpointForIKETunnel(tunnelId, 2);
}

// The tunnel id may be null and is then sent as a null value. The result is true in every case;
// whether the feed took the request shows in mFullScoreQueried and the log. Unlike the Wi-Fi
// queries, this does not create a missing feed.
bool CXO_SymptomsService::scorecardForIKETunnel(const std::string* tunnelId, bool isInstant) {
    const Value options = Value::dictionary(
        {{sf::kPerformanceFlowTag, Value(sf::kPerformanceFlowTagIKE)},
         {isInstant ? sf::kPerformanceFlowInstant : sf::kPerformanceFlowHistorical, tunnelId ? Value(*tunnelId) : Value::null()}});
    bool accepted = false;
    if (mNetworkPerfFeed) {
        std::weak_ptr<CXO_SymptomsService*> alive = mAlive;
        accepted = mNetworkPerfFeed->fullScorecardFor(sf::kNetworkWiFi, options, [alive](const Value& data, const Value&) {
            if (auto self = alive.lock()) (*self)->handleIKEScorecardReply(data);
        });
    }
    if (accepted) ++mFullScoreQueried;
    else CXN_Logging::logLevel(IRAT_TrSymptom, "iRAT: Failed to ussye scorecard request.");
    return true;
}

// Shares the answered counter with the Wi-Fi full scores, matching the shared query counter.
void CXO_SymptomsService::handleIKEScorecardReply(const Value& data) {
    displayIKEMetrics(data);
    ++mFullScoreAnswered;
}

void CXO_SymptomsService::displayIKEMetrics(const Value& data) {
    if (!data.isDictionary()) return;
    const Value* flows = data.get(sf::kPerformanceFlowInstant);
    // Instant flows are preferred; the historical ones are used when the instant entry is missing
    // or null, because a scorecard request asks for just one of the two.
    if (!flows || flows->isNull()) flows = data.get(sf::kPerformanceFlowHistorical);
    if (!flows || !flows->isDictionary()) return;
    for (const auto& [key, flow] : flows->entries()) {
        if (!flow.isDictionary()) continue;  // a null placeholder
        const std::string remote = flow.getString(sf::kPerformanceFlowRemoteID).value_or("");
        CXN_Logging::logLevel(IRAT_TrSymptom,
                              "iRAT: Symptom Metrics for IKEv2: Tunnel ID:%-20.18s Flow:%16.0f, ConnSucc:%16.0f, "
                              "ConnAttempt:%16.0f, OverallStat(s):%16.0f, Thresholded:%16.0f, TxPackets:%16.0f, "
                              "ReTxPackets:%16.0f, FailPackets:%16.0f",
                              remote.c_str(), number(flow, sf::kPerformanceFlowConnSuccesses),
                              number(flow, sf::kPerformanceFlowConnAttempts), number(flow, sf::kPerformanceFlowOverallTime),
                              number(flow, sf::kPerformanceFlowTimesThresholded), number(flow, sf::kPerformanceFlowTxPackets),
                              number(flow, sf::kPerformanceFlowTxReTxPackets), number(flow, sf::kPerformanceFlowTxFailPackets),
                              number(flow, sf::kPerformanceFlowAvgUsecsEstabTime));
    }
}

// The watched value is the count of retransmitted packets. Each hit goes to displayWatchpointHit,
// and the result is true even if the feed refused, which is only logged.
bool CXO_SymptomsService::watchpointForIKETunnel(const std::string& tunnelId, uint32_t threshold) {
    const Value options = Value::dictionary({{sf::kPerformanceFlowTag, Value(sf::kPerformanceFlowTagIKE)}});
    bool accepted = false;
    if (mNetworkPerfFeed) {
        std::weak_ptr<CXO_SymptomsService*> alive = mAlive;
        accepted = mNetworkPerfFeed->watchpointOn(sf::kNetworkWiFi, tunnelId, sf::kPerformanceFlowTxReTxPackets, double(threshold),
                                                  options, [alive](const Value& hit) {
                                                      if (auto self = alive.lock()) (*self)->displayWatchpointHit(hit);
                                                  });
    }
    if (!accepted) CXN_Logging::logLevel(IRAT_TrSymptom, "iRAT: Failed to issue watchpoint request.");
    return true;
}

// The loop merely logs. The manager is notified after it in any case, even when the hit is not a
// dictionary or all its entries are placeholders.
void CXO_SymptomsService::displayWatchpointHit(const Value& hit) {
    if (hit.isDictionary())
        for (const auto& [key, entry] : hit.entries()) {
            if (!entry.isDictionary()) continue;  // a null placeholder
            CXN_Logging::logLevel(IRAT_TrSymptom,
                                  "iRAT: Symptom Metrics for IKEv2: Key String:%-20.18s TxPackets:%16.0f, ReTxPackets:%16.0f, "
                                  "ReTxPackets:%16.0f, FailPackets:%16.0f, ReTxInterval:%16.0f",
                                  key.c_str(), number(entry, sf::kPerformanceFlowTxPackets),
                                  number(entry, sf::kPerformanceFlowTxReTxPackets), number(entry, sf::kPerformanceFlowTxReTxPackets),
                                  number(entry, sf::kPerformanceFlowTxFailPackets),
                                  number(entry, sf::kPerformanceFlowTxReTxInterval));
        }
    // The value sent is fixed and is not derived from the hit.
    notifyIRATManager(150);
}

// Uses the outer id 1000 like the motion controller's message; the inner id 1002 tells the two
// apart.
void CXO_SymptomsService::notifyIRATManager(int64_t value) {
    const Value message = Value::dictionary(
        {{"kMessageId", Value(uint64_t(1000))},
         {"kMessageArgs", Value::dictionary({{"kInternalMessageId", Value(uint64_t(1002))},
                                             {"kInternalMessageArgs", Value::dictionary({{"kCXOM_IKEv2_RTT_UPDATE", Value(value)}})}})}});
    CXN_Logging::logLevel(IRAT_TrSymptom, "%s: ready to send a qpc message: %s.", method("notifyIRATManager:").c_str(),
                          message.description().c_str());
    CXO_HandoverManagerSingleton().updateControllerState(message);
}

// The state travels in the symptom's name alone; no further data is attached before sending.
void CXO_SymptomsService::notifyWifiCallState(bool callOn) {
    // The name of the call-on symptom ends in a right double quotation mark; the off name has none.
    sf::symptom_t symptom = sf::symptom_create(callOn ? "com.quillon.cxo.CallOn\u201D" : "com.quillon.cxo.CallOff");
    CXN_Logging::logLevel(IRAT_TrSymptom, "%s", callOn ? "iRAT: Sending WiFiCallOnSymtomps." : "iRAT: Sending WIFIcallOFFSymtomps.");
    sf::symptom_send(symptom);
}

void CXO_SymptomsService::watchTcpConnectionFallBack() {
    // The handler logs the status and captures nothing, so it changes no state and does not depend
    // on the service's lifetime.
    auto watcher = sf::tcp_connection_fallback_watcher_create(true, CXO_HandoverManagerShared()->getQueue(), [](sf::tcp_fallback_watcher_t w) {
        CXN_Logging::logLevel(IRAT_TrHOMgr, "iRAT: Receieved TCP Connection fallback event status: %d",
                              int(sf::tcp_fallback_watcher_fallback_inuse(w)));
    });
    if (!watcher) CXN_Logging::logLevel(IRAT_TrHOMgr, "iRAT: Failed to create TCP Connection Wacther");
}
