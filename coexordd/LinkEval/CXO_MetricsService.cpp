/*
 * Counts link-preference changes by call state, application, motion state and reason, in holders
 * that exist only after their init call. A change between Wi-Fi and cellular has its reason bits
 * turned into names, is appended to the cache, raises the counters and ends with a log of the new
 * totals. Getters, updates and resets all work on the same records, so counts grow until a reset.
 * submitCallingEnd has an effect only after initMTXService.
 */
#include "coexordd/LinkEval/CXO_MetricsService.h"

#include <mutex>

#include "coexordd/Coex/CXN_Logging.h"
#include "coexordd/LinkEval/CXO_HandoverManager.h"
#include "coexordd/LinkEval/CXO_MTXService.h"
#include "kestros/base/Singleton.h"
#include "kestros/time/Clock.h"

#define MTLOG(...) CXN_Logging::logLevel(IRAT_TrMetric, __VA_ARGS__)

namespace {

// Guards the gService pointer only; the records behind it are not covered by this lock.
std::mutex gLock;
std::unique_ptr<CXO_MetricsService> gService;

// The two directions use separate bit ranges, 0x1 to 0x200 and 0x10000 to 0x200000, so one table
// can name the reasons of both.
struct ReasonName {
    uint32_t bit;
    const char* name;
};

// In the order the names are written. 0x400000 ("cCellular2G") is named but never printed.
constexpr ReasonName kReasonNames[] = {
    {0x1, "wNotInit"},   {0x2, "wNotReady"},   {0x4, "wSNR"},       {0x8, "wRSSI"},     {0x10, "wARQ"},
    {0x20, "wLoad"},     {0x40, "wBcn"},       {0x80, "wSymptm"},   {0x100, "wRTP"},    {0x200, "cGood"},
    {0x10000, "wGood"},  {0x20000, "cNotReady"}, {0x40000, "cSigBar"}, {0x80000, "cLQM"}, {0x100000, "cRsrp"},
    {0x200000, "cEcio"},
};

// The index is the bit position: entry 0 belongs to 0x1 and entry 9 to 0x200. Reordering or
// inserting an entry would credit reasons to the wrong counters.
constexpr uint32_t CXOMetricsWiFiToCellReason::*kWiFiToCellCounters[] = {
    &CXOMetricsWiFiToCellReason::nWiFiNotInit,    &CXOMetricsWiFiToCellReason::nWiFiNotReady,
    &CXOMetricsWiFiToCellReason::nWiFiBadSNR,     &CXOMetricsWiFiToCellReason::nWiFiBadRSSI,
    &CXOMetricsWiFiToCellReason::nWiFiBadARQ,     &CXOMetricsWiFiToCellReason::nWiFiBadLoad,
    &CXOMetricsWiFiToCellReason::nWiFiBadBcn,     &CXOMetricsWiFiToCellReason::nWiFiBadSymptom,
    &CXOMetricsWiFiToCellReason::nWiFiBadRTP,     &CXOMetricsWiFiToCellReason::nWiFiCellularGood,
};

// Entry i belongs to bit 0x10000 << i, so entry 0 is 0x10000 and entry 5 is 0x200000; the order
// must follow the bits here too.
constexpr uint32_t CXOMetricsCellToWiFiReason::*kCellToWiFiCounters[] = {
    &CXOMetricsCellToWiFiReason::nWiFiGood,         &CXOMetricsCellToWiFiReason::nCellularNotReady,
    &CXOMetricsCellToWiFiReason::nCelluarBadSigBar, &CXOMetricsCellToWiFiReason::nCelluarBadLQM,
    &CXOMetricsCellToWiFiReason::nCelluarBadRsrp,   &CXOMetricsCellToWiFiReason::nCelluarBadEcio,
};

// The parts both change records share: count, call state, application and motion state.
template <class Record>
void countCommon(Record& r, bool callActive, uint64_t app, int32_t mob) {
    ++r.count;
    if (callActive) ++r.callStatus.nCallActive;
    else ++r.callStatus.nCallIdle;
    // Application type 2 (FNK_Dv_Call) raises neither counter, so nData and nIMSVoIP together can
    // be less than count.
    if (app == 0) ++r.appType.nData;
    else if (app == 1) ++r.appType.nIMSVoIP;
    // A motion state outside 0 to 3 is still part of count but of no motion counter.
    switch (mob) {
    case 0: ++r.mobStatus.nStationary; break;
    case 1: ++r.mobStatus.nWalking; break;
    case 2: ++r.mobStatus.nRunning; break;
    case 3: ++r.mobStatus.nVehicular; break;
    default: break;
    }
}

constexpr const char* kClosingLine = "==============================================================";

}  // namespace

void CXO_HORecordCacheEntry::setWithRecord(int32_t type, bool callActive, uint64_t app, int32_t mob, int32_t reason) {
    _mType = type;
    _mCallActive = callActive;
    _mApp = app;
    _mMob = mob;
    _mReason = reason;
    // The date is taken when the change is recorded; the single-field setters leave it as it is.
    mDate = kestros::time::wallSeconds();
}

CXO_MetricsService::CXO_MetricsService() = default;
// Defined here because the header only forward-declares CXO_MTXService, and unique_ptr needs the
// complete type to delete it.
CXO_MetricsService::~CXO_MetricsService() = default;

CXO_MetricsService* CXO_MetricsService::getSingleton() {
    static std::once_flag once;
    // The reset hook is registered once per process, although the keeper may be made again after
    // each reset. Registration happens before gLock is taken, the lock the hook itself needs.
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(gLock);
            gService.reset();
        });
    });
    std::lock_guard lock(gLock);
    // A keeper made after a reset starts without holders or submission service, so the init
    // methods have to run again. Pointers obtained from the earlier keeper are dangling by then.
    if (!gService) gService = std::make_unique<CXO_MetricsService>();
    return gService.get();
}

// Calling an init method again replaces the holder: its counts are lost, here with the cached
// changes, and pointers handed out by the getters become invalid. The reset methods clear in place
// and keep those pointers valid.
void CXO_MetricsService::initiRATMetrics() { miRATMetrics = std::make_unique<CXO_iRATMetrics>(); }
void CXO_MetricsService::initWiFiCallingMetrics() { mWiFiCallingMetrics = std::make_unique<CXO_WiFiCallingMetrics>(); }
void CXO_MetricsService::initStreamingMetrics() { mStreamingMetrics = std::make_unique<CXO_StreamingMetrics>(); }
void CXO_MetricsService::initCoexMetrics() { mCoexMetrics = std::make_unique<CXO_CoexMetrics>(); }

void CXO_MetricsService::initMTXService() {
    // Unlike the holders, an existing service is kept, because constructing one connects to the
    // metrics service and registers the metrics.
    if (mMTXService) return;
    MTLOG("Init iRAT MTX service.");
    mMTXService = std::make_unique<CXO_MTXService>();
}

kestros::dispatch::QueuePtr CXO_MetricsService::getQueue() {
    auto handover = CXO_HandoverManager::existing();
    // Without an existing hand-over manager there is no queue, and callers get null.
    return handover ? handover->getQueue() : nullptr;
}

CXOMetriciRATLinkPrefChangeWiFiToCellular* CXO_MetricsService::getiRATMetricWiFiToCellular() {
    return miRATMetrics ? &miRATMetrics->mWifiToCell : nullptr;
}
CXOMetriciRATLinkPrefChangeCellularToWiFi* CXO_MetricsService::getiRATMetricCellularToWifi() {
    return miRATMetrics ? &miRATMetrics->mCellToWifi : nullptr;
}
CXOMetriciRATLinkPrefInit* CXO_MetricsService::getiRATMetricLinkPrefInit() {
    return miRATMetrics ? &miRATMetrics->mLinkInit : nullptr;
}
CXOWiFiCallingEnd* CXO_MetricsService::getCXOWiFiCallingEnd() {
    return mWiFiCallingMetrics ? &mWiFiCallingMetrics->mWifiCallingEnd : nullptr;
}
CXOMetricsiRATStreaming* CXO_MetricsService::getCXOStreaming() {
    return mStreamingMetrics ? &mStreamingMetrics->mStreaming : nullptr;
}
std::vector<CXO_HORecordCacheEntry>* CXO_MetricsService::getiRATMetricHORecordCache() {
    return miRATMetrics ? &miRATMetrics->mHORecordCache : nullptr;
}

void CXO_MetricsService::resetiRATMetricWiFiToCellular() {
    // Clears this direction only; the opposite counters and the cache of recent changes stay.
    if (miRATMetrics) miRATMetrics->mWifiToCell = {};
}
void CXO_MetricsService::resetiRATMetricCellularToWifi() {
    if (miRATMetrics) miRATMetrics->mCellToWifi = {};
}
void CXO_MetricsService::resetiRATMetricLinkPrefInit() {
    if (miRATMetrics) miRATMetrics->mLinkInit = {};
}
void CXO_MetricsService::resetWiFiCallingEnd() {
    // Call_End_Reason is emptied along with the call figures.
    if (mWiFiCallingMetrics) mWiFiCallingMetrics->mWifiCallingEnd = {};
}
void CXO_MetricsService::resetStreaming() {
    if (mStreamingMetrics) mStreamingMetrics->mStreaming = {};
}

void CXO_MetricsService::submitCallingEnd() {
    if (mMTXService) mMTXService->submitMericWiFiCallingEnd();
}

// Names are joined without a separator: 0x5 gives "wNotInitwSNR". Bits without a table entry are
// dropped when a named one is set, so 0x400004 gives "wSNR", while 0x400000 alone gives "N/A".
std::string CXO_MetricsService::getReasonStr(int32_t reasons) {
    if (reasons == 0) return "NONE";
    std::string text;
    for (const ReasonName& r : kReasonNames)
        if (uint32_t(reasons) & r.bit) text += r.name;
    return text.empty() ? "N/A" : text;
}

void CXO_MetricsService::appendToCache(int32_t type, bool callActive, uint64_t app, int32_t mob, int32_t reasons) {
    if (!miRATMetrics) return;
    auto& cache = miRATMetrics->mHORecordCache;
    CXO_HORecordCacheEntry entry;
    entry.setWithRecord(type, callActive, app, mob, reasons);
    cache.push_back(entry);
    // One entry is added per call, so removing one is enough to hold the limit: the eleventh
    // change pushes out the oldest and ten remain.
    if (cache.size() > kCXOHORecordCacheSize) cache.erase(cache.begin());
}

void CXO_MetricsService::updateiRATMetricWifiToCell(bool callActive, uint64_t applicationType, int32_t motionState,
                                                    int32_t reasons) {
    const std::string names = getReasonStr(reasons);
    // Independent of the iRAT holder. Each change to cellular overwrites the previous names, so
    // the call-end record carries those of the latest one.
    if (auto* end = getCXOWiFiCallingEnd()) end->Call_End_Reason = names;
    MTLOG("========= %s === reason 0x%x =============", "updateiRATMetricWifiToCell", unsigned(reasons));
    MTLOG("%s: callActive %s app %ld mob %ld reason 0x%x (%s)", "updateiRATMetricWifiToCell", callActive ? "YES" : "NO",
          long(applicationType), long(motionState), unsigned(reasons), names.c_str());
    appendToCache(kCXOHORecordWiFiToCellular, callActive, applicationType, motionState, reasons);
    if (auto* r = getiRATMetricWiFiToCellular()) {
        countCommon(*r, callActive, applicationType, motionState);
        for (size_t i = 0; i < std::size(kWiFiToCellCounters); ++i)
            if (uint32_t(reasons) & (1u << i)) ++(r->reason.*kWiFiToCellCounters[i]);
    }
    dumpiRATWifiToCell();
    MTLOG("%s", kClosingLine);
}

// Works like the opposite direction but leaves Call_End_Reason alone, so the names from the last
// change to cellular survive a return to Wi-Fi.
void CXO_MetricsService::updateiRATMetricCellToWifi(bool callActive, uint64_t applicationType, int32_t motionState,
                                                    int32_t reasons) {
    const std::string names = getReasonStr(reasons);
    MTLOG("========= %s === reason 0x%x =============", "updateiRATMetricCellToWifi", unsigned(reasons));
    MTLOG("%s: callActive %s app %ld mob %ld reason 0x%x (%s)", "updateiRATMetricCellToWifi", callActive ? "YES" : "NO",
          long(applicationType), long(motionState), unsigned(reasons), names.c_str());
    appendToCache(kCXOHORecordCellularToWiFi, callActive, applicationType, motionState, reasons);
    if (auto* r = getiRATMetricCellularToWifi()) {
        countCommon(*r, callActive, applicationType, motionState);
        // For 0x60000, i = 1 and i = 2 match, raising nCellularNotReady and nCelluarBadSigBar.
        // Bits below 0x10000 are named in the log above but counted nowhere here.
        for (size_t i = 0; i < std::size(kCellToWiFiCounters); ++i)
            if (uint32_t(reasons) & (0x10000u << i)) ++(r->reason.*kCellToWiFiCounters[i]);
    }
    dumpiRATCellToWifi();
    MTLOG("%s", kClosingLine);
}

void CXO_MetricsService::updateiRATMetricLinkInit(int32_t link) {
    auto* r = getiRATMetricLinkPrefInit();
    if (!r) return;
    if (link == 1) ++r->countWiFi;
    else if (link == 0) ++r->countCellular;
    // Logged for other link values too, with the totals unchanged.
    MTLOG("LinkInit Stats: Wifi %d Cell %d", int(r->countWiFi), int(r->countCellular));
}

// Prints the totals since the last reset, not the single change; the update calls it after
// counting, so the newest change is included.
void CXO_MetricsService::dumpiRATWifiToCell() {
    const auto* r = getiRATMetricWiFiToCellular();
    if (!r) return;
    MTLOG("W2C Stats: count %d Call [act:%d int:%d] App [dat:%d vo:%d] Mob [sta:%d wal:%d run:%d veh:%d]", int(r->count),
          int(r->callStatus.nCallActive), int(r->callStatus.nCallIdle), int(r->appType.nData), int(r->appType.nIMSVoIP),
          int(r->mobStatus.nStationary), int(r->mobStatus.nWalking), int(r->mobStatus.nRunning), int(r->mobStatus.nVehicular));
    const auto& s = r->reason;
    MTLOG("W2C Stats: reason [wifi noInit:%d noReady:%d snr:%d rssi:%d arq:%d load:%d bcn:%d sym:%d rtp:%d Cellular Good:%d]",
          int(s.nWiFiNotInit), int(s.nWiFiNotReady), int(s.nWiFiBadSNR), int(s.nWiFiBadRSSI), int(s.nWiFiBadARQ),
          int(s.nWiFiBadLoad), int(s.nWiFiBadBcn), int(s.nWiFiBadSymptom), int(s.nWiFiBadRTP), int(s.nWiFiCellularGood));
}

// Without the iRAT holder nothing is printed, and the update goes straight on to its closing line.
void CXO_MetricsService::dumpiRATCellToWifi() {
    const auto* r = getiRATMetricCellularToWifi();
    if (!r) return;
    MTLOG("C2W Stats: count %d Call [act:%d idl:%d] App [dat:%d vo:%d] Mob [sta:%d wal:%d run:%d veh:%d]", int(r->count),
          int(r->callStatus.nCallActive), int(r->callStatus.nCallIdle), int(r->appType.nData), int(r->appType.nIMSVoIP),
          int(r->mobStatus.nStationary), int(r->mobStatus.nWalking), int(r->mobStatus.nRunning), int(r->mobStatus.nVehicular));
    const auto& s = r->reason;
    MTLOG("C2W Stats: reason [wifiGood:%d cell noReady:%d sigBar:%d LQM:%d RSRP:%d ECIO:%d]", int(s.nWiFiGood),
          int(s.nCellularNotReady), int(s.nCelluarBadSigBar), int(s.nCelluarBadLQM), int(s.nCelluarBadRsrp),
          int(s.nCelluarBadEcio));
}
