/*
 * Answers a metrics connection's queries by copying counter records into named values and
 * submitting them. The constructor borrows the metrics service's queue, opens the connection and
 * registers one callback for five metric ids. A query moves to that queue, is dispatched by id and
 * ends in one submit method, which passes its record and a filling function to a shared template.
 * The records belong to the metrics service and go on counting between queries, so each is reset
 * after its values have been handed over, and left alone if the attempt stopped earlier.
 */
#include "coexordd/LinkEval/CXO_MTXService.h"

#include <functional>
#include <string>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/LinkEval/CXO_MetricsService.h"
#include "kestros/metrics/Metrics.h"

using kestros::plist::Value;

#define MTXLOG(...) CXN_Logging::logLevel(IRAT_TrMetric, __VA_ARGS__)
#define MTXFAIL(...) CXN_Logging::logLevel(IRAT_Error, __VA_ARGS__)

namespace {

// Widens to the unsigned 64-bit kind of value. Signed figures must not pass through here: -100
// would come out as 4294967196.
Value u32(uint32_t v) { return Value(uint64_t(v)); }

// The fields both change metrics carry, from the record's counters.
template <class Record>
void common(kestros::plist::Dictionary& d, const Record& r) {
    d.set("count", u32(r.count));
    d.set("nCallActive", u32(r.callStatus.nCallActive));
    d.set("nCallIdle", u32(r.callStatus.nCallIdle));
    d.set("nData", u32(r.appType.nData));
    // The submitted key and the record's field differ in name here, as they do in several places
    // below. The key is what the receiving side sees, so renaming a field must leave the key
    // alone.
    d.set("nVoice", u32(r.appType.nIMSVoIP));
    d.set("nStationary", u32(r.mobStatus.nStationary));
    d.set("nRunning", u32(r.mobStatus.nRunning));
    d.set("nWalking", u32(r.mobStatus.nWalking));
    d.set("nVehicular", u32(r.mobStatus.nVehicular));
}

void delayBins(kestros::plist::Dictionary& d, const CXOMetricsHandover& h) {
    // Keys count from 1 and the array from 0: element 0 becomes nStatusUpdateDelayBin1 and element
    // 5 becomes nStatusUpdateDelayBin6.
    for (int i = 0; i < 6; ++i) d.set("nStatusUpdateDelayBin" + std::to_string(i + 1), u32(h.nStatusUpdateDelayBin[i]));
}

}  // namespace

CXO_MTXService::CXO_MTXService() : mAlive(std::make_shared<bool>(true)) {
    // Fetched before the callback is built, because the callback keeps its own copy of the queue.
    mQueue = CXO_MetricsService::getSingleton()->getQueue();
    // Not fatal: the callbacks are still registered, but each query is then dropped at their queue
    // test.
    if (!mQueue) CXN_Logging::logLevel(1, "failed to create the MTX client queue");
    mConnection = kestros::metrics::MetricsConnection::create(std::to_string(kCXOMetricsComponent), false);
    if (!mConnection) {
        CXN_Logging::logLevel(1, "failed to create the MTX server connection");
        // Leaves the object usable without a connection: no query will arrive, and a submit method
        // called directly logs the failure and keeps its record.
        return;
    }
    MTXLOG("MTX query callback registration");
    // The callback and the blocks it queues hold a bare this and may outlast the object. The flag
    // is held strongly by the object and weakly by them, so a block that starts after destruction
    // finds it expired and does nothing.
    std::weak_ptr<bool> alive = mAlive;
    const auto callback = [this, alive, queue = mQueue](uint32_t metricId) {
        // The service may ask from any thread: the records belong to the queue.
        if (!queue) return;
        // The query is answered later: the callback returns at once, and the id is copied into the
        // block because the argument is gone by the time it runs.
        queue->async([this, alive, metricId] {
            if (alive.lock()) processMetricQuery(metricId);
        });
    };
    int results[5];
    const uint32_t ids[5] = {kCXOMetricPrefChange1, kCXOMetricPrefChange2, kCXOMetricPrefInit, kCXOMetricWiFiCallingEnd,
                             kCXOMetricStreaming};
    // One failed registration does not stop the others; it just shows as 0 in the log line below.
    for (int i = 0; i < 5; ++i) results[i] = mConnection->registerQueriableMetricCallback(callback, ids[i]) ? 1 : 0;
    MTXLOG("MTX query callbacks registration result: prefChange1 %d prefChange2 %d prefInit %d WiFiCallingEnd %d Streaming %d",
           results[0], results[1], results[2], results[3], results[4]);
}

CXO_MTXService::~CXO_MTXService() = default;

// Each known id leads to one record and one submission. An unknown id is logged and changes no
// record.
void CXO_MTXService::processMetricQuery(uint32_t metricId) {
    MTXLOG("received query for metricType:0x%x", metricId);
    switch (metricId) {
    case kCXOMetricPrefChange1: submitMetricWifiToCellular(); break;
    case kCXOMetricPrefChange2: submitMetricCellularToWifi(); break;
    case kCXOMetricPrefInit: submitMetricPrefInit(); break;
    case kCXOMetricWiFiCallingEnd: submitMericWiFiCallingEnd(); break;
    case kCXOMetricStreaming: submitMericStreaming(); break;
    default: MTXLOG("Unknown metricType:0x%x", metricId); break;
    }
}

namespace {

// Steps common to every metric: connection, record, container, filling and submission. Answers
// whether the metric got as far as being built and handed over: the caller then clears the
// record whatever the service answered (the service asks again for what it missed); a record
// that never got that far keeps counting for the next submission.
struct Submission {
    // Fills the %s of the failure lines, so it has to be kept equal to the calling method's name
    // by hand.
    const char* function;
    uint32_t metricId;
    const char* messageType;  // the container's name
    const char* shortName;    // of the success and failure lines
    const char* notReady;     // the line when the record does not exist
    // True puts the current metrics time into the message under "timestamp". False leaves that key
    // out, and the record's own time, if it has one, serves the log line alone.
    bool timestamped;
};

// Callers have to write the record type out, as in submit<R>: the compiler cannot deduce it from a
// lambda passed for a std::function parameter. The three early returns answer false before
// anything is filled, which is what keeps the caller from resetting.
template <class Record>
bool submit(kestros::metrics::MetricsConnection* connection, const Submission& s, Record* record,
            const std::function<void(kestros::plist::Dictionary&, const Record&)>& fill) {
    if (!connection) {
        MTXFAIL("%s: mtx server connection is not ready", s.function);
        return false;
    }
    if (!record) {
        // The text is itself the format string, so every notReady must contain exactly one %s.
        MTXFAIL(s.notReady, s.function);
        return false;
    }
    auto container = connection->containerForMetric(s.metricId, s.messageType);
    if (!container) {
        MTXFAIL("%s: metricContainer is not ready", s.function);
        return false;
    }
    kestros::plist::Dictionary message;
    uint64_t timestamp = 0;
    if (s.timestamped) {
        timestamp = kestros::metrics::getMTXTimestamp();
        message.set("timestamp", Value(timestamp));
    }
    // Checked at compile time, so records without a timestamp field can use this template too. The
    // value goes no further than the success line, since the key was set above or left out.
    if constexpr (requires { record->timestamp; })
        if (!s.timestamped) timestamp = record->timestamp;
    // The filling must come before the freeze: the dictionary is moved from on the next line and
    // must not be used after it.
    fill(message, *record);
    container->setMetric(std::move(message).freeze());
    // The answer just picks the log line; a refused metric still counts as handed over.
    const bool ok = connection->submit(s.metricId, *container);
    // These two metrics also log a time: the one just put into the message for the first, the
    // record's own for streaming.
    if (s.metricId == kCXOMetricWiFiCallingEnd || s.metricId == kCXOMetricStreaming) {
        if (ok) MTXLOG("Submitted mtx metric %s with no error timestamp=%d", s.shortName, int(timestamp));
        else MTXFAIL("Failed to submit mtx metric %s", s.shortName);
    } else {
        if (ok) MTXLOG("Submitted mtx metric %s with no error", s.shortName);
        else MTXFAIL("Failed to submit mtx metric %s", s.shortName);
    }
    return true;
}

// Shared by the three link-preference metrics; the other two bring their own text.
constexpr const char* kiRATNotReady = "%s: iRAT metric is not ready";

}  // namespace

void CXO_MTXService::submitMetricWifiToCellular() {
    auto* metrics = CXO_MetricsService::getSingleton();
    using R = CXOMetriciRATLinkPrefChangeWiFiToCellular;
    // Submission is filled by position. The container name, short name and not-ready text are
    // neighbours of the same type, so swapping them would compile and send the metric under a
    // wrong name.
    const bool attempted = submit<R>(mConnection.get(),
                              {"submitMetricWifiToCellular", kCXOMetricPrefChange1, "MTXCXOLinkPrefChange1", "PrefChange1",
                               kiRATNotReady, true},
                              metrics->getiRATMetricWiFiToCellular(), [](kestros::plist::Dictionary& d, const R& r) {
                                  // The counters found in both change records come first; what
                                  // follows is particular to this direction, apart from the delay
                                  // bins.
                                  common(d, r);
                                  const auto& s = r.reason;
                                  d.set("nWifiBadBcn", u32(s.nWiFiBadBcn));
                                  d.set("nWifiBadLoad", u32(s.nWiFiBadLoad));
                                  d.set("nWifiBadPER", u32(s.nWiFiBadARQ));
                                  d.set("nWifiBadRSSI", u32(s.nWiFiBadRSSI));
                                  d.set("nWifiBadSNR", u32(s.nWiFiBadSNR));
                                  d.set("nWifiBadTransportRTP", u32(s.nWiFiBadRTP));
                                  d.set("nWifiBadTransportSymptom", u32(s.nWiFiBadSymptom));
                                  d.set("nWifiNotInit", u32(s.nWiFiNotInit));
                                  d.set("nWifiNotReady", u32(s.nWiFiNotReady));
                                  d.set("nCellularGood", u32(s.nWiFiCellularGood));
                                  // The three hand-over outcomes go out as status updates here and
                                  // as nHandover keys in the opposite direction, which is why they
                                  // are written out in each method while the bins share a helper.
                                  d.set("nPositiveStatusUpdate", u32(r.handover.nHandoverPerformed));
                                  d.set("nNegativeStatusUpdate", u32(r.handover.nHandoverNotPerformed));
                                  // The key is submitted in this spelling; correcting it would
                                  // give the receiver a different field.
                                  d.set("nUnknownStatusUpdat", u32(r.handover.nHandoverUnknown));
                                  delayBins(d, r.handover);
                              });
    // Runs after the values were copied into the message, so clearing the record cannot change
    // what was submitted. When nothing was handed over, the counts stay and add to the next
    // answer.
    if (attempted) metrics->resetiRATMetricWiFiToCellular();
}

void CXO_MTXService::submitMetricCellularToWifi() {
    auto* metrics = CXO_MetricsService::getSingleton();
    using R = CXOMetriciRATLinkPrefChangeCellularToWiFi;
    // Same steps as for the Wi-Fi to cellular direction, with its own id, container and record;
    // the two records are reset independently, so a query for one leaves the other counting.
    const bool attempted = submit<R>(mConnection.get(),
                              {"submitMetricCellularToWifi", kCXOMetricPrefChange2, "MTXCXOLinkPrefChange2", "PrefChange2",
                               kiRATNotReady, true},
                              metrics->getiRATMetricCellularToWifi(), [](kestros::plist::Dictionary& d, const R& r) {
                                  common(d, r);
                                  const auto& s = r.reason;
                                  d.set("nWifiGood", u32(s.nWiFiGood));
                                  d.set("nCellularNotReady", u32(s.nCellularNotReady));
                                  // This key and the next three keep the "Celluar" spelling of the
                                  // record's fields, unlike nCellularNotReady above.
                                  d.set("nCelluarBadRSRP", u32(s.nCelluarBadRsrp));
                                  d.set("nCelluarBadLQM", u32(s.nCelluarBadLQM));
                                  d.set("nCelluarBadEcio", u32(s.nCelluarBadEcio));
                                  d.set("nCelluarBadSignal", u32(s.nCelluarBadSigBar));
                                  d.set("nHandoverPerformed", u32(r.handover.nHandoverPerformed));
                                  d.set("nHandoverNotPerformed", u32(r.handover.nHandoverNotPerformed));
                                  d.set("nHandoverUnknown", u32(r.handover.nHandoverUnknown));
                                  delayBins(d, r.handover);
                              });
    if (attempted) metrics->resetiRATMetricCellularToWifi();
}

void CXO_MTXService::submitMetricPrefInit() {
    auto* metrics = CXO_MetricsService::getSingleton();
    using R = CXOMetriciRATLinkPrefInit;
    // The record contributes just two counts, without call, application or mobility figures, so
    // the common fields are not filled.
    const bool attempted = submit<R>(mConnection.get(),
                              {"submitMetricPrefInit", kCXOMetricPrefInit, "MTXCXOLinkPrefInit", "PrefInit", kiRATNotReady, true},
                              metrics->getiRATMetricLinkPrefInit(), [](kestros::plist::Dictionary& d, const R& r) {
                                  d.set("countCellular", u32(r.countCellular));
                                  d.set("countWifi", u32(r.countWiFi));
                              });
    if (attempted) metrics->resetiRATMetricLinkPrefInit();
}

void CXO_MTXService::submitMericWiFiCallingEnd() {
    auto* metrics = CXO_MetricsService::getSingleton();
    using R = CXOWiFiCallingEnd;
    // Carries readings and states of a call's end rather than a set of reasons, so each field is
    // copied on its own and no helper applies.
    const bool attempted = submit<R>(mConnection.get(),
                              {"submitMericWiFiCallingEnd", kCXOMetricWiFiCallingEnd, "MTXCXOWiFiCallingEnd", "WiFiCallingEnd",
                               "%s: WiFiCallingEnd metric is not ready", true},
                              metrics->getCXOWiFiCallingEnd(), [](kestros::plist::Dictionary& d, const R& r) {
                                  d.set("BSSLoad", u32(r.BSS_Load));
                                  // Goes in as a signed value so that a negative reading keeps its
                                  // sign; the Wi-Fi RSSI below is treated alike.
                                  d.set("LTERSRP", Value(int64_t(r.LTE_RSRP)));
                                  d.set("LTEVoiceLQM", u32(r.LTE_Voice_LQM));
                                  // Passed without a cast, so the field's declared type decides
                                  // which kind of value is made. Changing that type in the record
                                  // would change what is submitted.
                                  d.set("CaptiveNetwork", Value(r.Captive_Network));
                                  d.set("SignalBar", u32(r.LTE_Signal_bar));
                                  d.set("LTEDataLQM", u32(r.LTE_Data_LQM));
                                  d.set("MochelNominalJitterBufferSize", u32(r.Mochel_Nominal_Jitter_Buffer_Size));
                                  d.set("MochelRTPPacketLoss", u32(r.Mochel_RTP_Packet_Loss));
                                  d.set("MochelErasures", u32(r.Mochel_Erasures));
                                  d.set("MochelDejitterBufferUnderflow", u32(r.Mochel_Dejitter_Buffer_Underflow));
                                  d.set("CXORecommendedRAT", Value(r.CXO_Recommended_RAT));
                                  d.set("WiFiRSSI", Value(int64_t(r.WiFi_RSSI)));
                                  d.set("WiFiRxRetry", u32(r.WiFi_RxRetry));
                                  d.set("WiFiSINR", Value(uint64_t(r.WiFi_SINR)));
                                  d.set("WiFiTxPER", u32(r.WiFi_TxPER));
                                  d.set("HOCapability", Value(r.HO_Capability));
                                  d.set("IWLANStatus", Value(r.iWLAN_Status));
                                  d.set("WOWEnabled", Value(r.WOW_Enabled));
                              });
    if (attempted) metrics->resetWiFiCallingEnd();
}

void CXO_MTXService::submitMericStreaming() {
    auto* metrics = CXO_MetricsService::getSingleton();
    using R = CXOMetricsiRATStreaming;
    // Kept in a variable, unlike in the other methods, because the record is needed again after
    // the submission.
    R* record = metrics->getCXOStreaming();
    const bool attempted = submit<R>(mConnection.get(),
                              {"submitMericStreaming", kCXOMetricStreaming, "MTXCXOStreamingReport", "Streaming",
                               "%s: Streaming metric is not ready", false},
                              record, [](kestros::plist::Dictionary& d, const R& r) {
                                  // The measurements go into a dictionary of their own, and just
                                  // the counter stays at the top level.
                                  kestros::plist::Dictionary evaluation;
                                  evaluation.set("actualHighBandwidth", u32(r.actualHighBandwidth));
                                  evaluation.set("actualLowBandwidth", u32(r.actualLowBandwidth));
                                  evaluation.set("maxOfActualLowBandwidth", u32(r.maxOfActualLowBandwidth));
                                  evaluation.set("deviation", u32(uint32_t(r.deviation)));
                                  evaluation.set("estimatedHighBandwidth", u32(r.estimatedHighBandwidth));
                                  evaluation.set("estimatedLowBandwidth", u32(r.estimatedLowBandwidth));
                                  evaluation.set("movingAvgHighBandwidth", u32(r.movingAvgHighBandwidth));
                                  evaluation.set("movingAvgLowBandwidth", u32(r.movingAvgLowBandwidth));
                                  evaluation.set("wifiRssi", Value(r.wifiRssi));
                                  evaluation.set("phyRate", u32(r.phyRate));
                                  evaluation.set("cca", u32(r.cca));
                                  evaluation.set("qbssLoad", u32(r.StationCount));
                                  d.set("counter", u32(r.counter));
                                  // instValues is an array even though it holds a single entry;
                                  // the inner dictionary is frozen before it goes in.
                                  d.set("instValues", Value::array({std::move(evaluation).freeze()}));
                              });
    // Also covers a missing record: submit answers false for a null pointer, so the line below
    // never dereferences one. The update flag stays as it was in that case.
    if (!attempted) return;
    // Cleared before the reset, so that nothing here touches the record through this pointer once
    // the metrics service has reset it.
    record->metricsUpdate = false;
    metrics->resetStreaming();
}
