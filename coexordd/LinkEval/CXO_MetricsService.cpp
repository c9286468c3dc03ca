#include "coexordd/LinkEval/CXO_MetricsService.h"

#include "kestros/time/Clock.h"
#include "coexordd/LinkEval/CXO_MTXService.h"

#include <memory>

#include "coexordd/Coex/CXN_Logging.h"
#include "kestros/base/Singleton.h"

namespace {
std::mutex gLock;
std::unique_ptr<CXO_MetricsService> gService;
}  // namespace

CXO_MetricsService* CXO_MetricsService::sharedInstance() {
    static std::once_flag once;
    std::call_once(once, [] {
        kestros::registerSingletonReset([] {
            std::lock_guard lock(gLock);
            gService.reset();
        });
    });
    std::lock_guard lock(gLock);
    if (!gService) gService = std::make_unique<CXO_MetricsService>();
    return gService.get();
}

void CXO_MetricsService::initHandoverMetrics() {
    std::lock_guard lock(mLock);
    mChanges.clear();
}

void CXO_MetricsService::initWiFiCallingMetrics() {
    std::lock_guard lock(mLock);
    mCallEnd = {};
}

CXO_MetricsService::CXO_MetricsService() = default;
CXO_MetricsService::~CXO_MetricsService() = default;

void CXO_MetricsService::initMTXService() {
    std::lock_guard lock(mLock);
    if (mMTXService) return;
    CXN_Logging::logLevel(IRAT_TrMetric, "Init iRAT MTX service.");
    mMTXService = std::make_unique<CXO_MTXService>();
}

CXO_MTXService* CXO_MetricsService::getMTXService() {
    std::lock_guard lock(mLock);
    return mMTXService.get();
}

void CXO_MetricsService::initStreamingMetrics() {
    std::lock_guard lock(mLock);
    mStreaming = std::make_unique<CXOMetricsiRATStreaming>();
}

CXOMetricsiRATStreaming* CXO_MetricsService::getCXOStreaming() {
    std::lock_guard lock(mLock);
    return mStreaming.get();
}

void CXO_MetricsService::resetStreaming() {
    std::lock_guard lock(mLock);
    if (mStreaming) *mStreaming = {};
}

void CXO_MetricsService::updateiRATMetricCellToWifi(bool callActive, uint64_t applicationType, int32_t motionState,
                                                    uint32_t reason) {
    CXN_Logging::logLevel(IRAT_TrMetric, "iRAT metric: cellular to WiFi, app %llu reason 0x%x",
                          static_cast<unsigned long long>(applicationType), reason);
    std::lock_guard lock(mLock);
    mChanges.push_back({true, callActive, applicationType, motionState, reason, kestros::time::wallSeconds()});
}

void CXO_MetricsService::updateiRATMetricWifiToCell(bool callActive, uint64_t applicationType, int32_t motionState,
                                                    uint32_t reason) {
    CXN_Logging::logLevel(IRAT_TrMetric, "iRAT metric: WiFi to cellular, app %llu reason 0x%x",
                          static_cast<unsigned long long>(applicationType), reason);
    std::lock_guard lock(mLock);
    mChanges.push_back({false, callActive, applicationType, motionState, reason, kestros::time::wallSeconds()});
}

std::vector<CXO_LinkChangeMetric> CXO_MetricsService::linkChanges() const {
    std::lock_guard lock(mLock);
    return mChanges;
}

bool CXO_MetricsService::mtxServiceInitialised() const {
    std::lock_guard lock(mLock);
    return mMTXService != nullptr;
}

void CXO_MetricsService::submitMericWiFiCallingEnd() {
    std::lock_guard lock(mLock);
    mSubmittedCallEnds.push_back(mCallEnd);
}

std::vector<CXOWiFiCallingEnd> CXO_MetricsService::submittedCallEnds() const {
    std::lock_guard lock(mLock);
    return mSubmittedCallEnds;
}
