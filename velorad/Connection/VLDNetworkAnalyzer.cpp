/*
 * Takes requests for network analysis, logs them and passes them to one private sender, where two
 * flags tell the cases apart: a user-visible failure and a successful retry. Only
 * connection-failure requests are rate limited, through a process-wide time guarded by a mutex.
 * The sender transmits nothing here; at most it writes a log line.
 */
#include "velorad/Connection/VLDNetworkAnalyzer.h"

#include <mutex>

#include "kestros/af/AFLog.h"
#include "kestros/base/Singleton.h"
#include "kestros/time/Clock.h"
#include "velorad/Daemon/VLDUtilities.h"

using kestros::af::AFLog;
using kestros::af::AFLogContext;

namespace {

constexpr double kMinimumSecondsBetweenAnalyses = 45;

std::mutex gLastAnalysisMutex;
// None until the first connection-failure analysis, so that one always passes the interval check.
std::optional<double> gLastAnalysis;  // absolute time

// Runs during static initialization, so the singleton reset also clears the remembered time.
const bool gResetRegistered = [] {
    kestros::registerSingletonReset([] { VLDNetworkAnalyzer::resetForTesting(); });
    return true;
}();

}  // namespace

void VLDNetworkAnalyzer::performAnalysisForURL(const std::optional<std::string>& url, int32_t failedInterfaceIndex,
                                               std::optional<int64_t> sendBufferSize, bool wwanPreferred) {
    // Returns before the time is touched, so a call without a URL does not use up the interval.
    if (!url) return;
    {
        // Check and update share one lock; otherwise two connections failing together could both
        // pass. It is released before the message is sent.
        std::lock_guard lock(gLastAnalysisMutex);
        const double now = kestros::time::absoluteTime();
        // With the last analysis at 100, a call at 130 is ignored (30 < 45) and one at 145 runs.
        // An ignored call leaves the stored time alone, so frequent failures cannot postpone the
        // next analysis forever.
        if (gLastAnalysis && now - *gLastAnalysis < kMinimumSecondsBetweenAnalyses) {
            AFLog(6, AFLogContext::Analysis, "Ran an analysis very recently ignoring");
            return;
        }
        gLastAnalysis = now;
    }
    AFLog(6, AFLogContext::Analysis, "Starting analysis for url {}", *url);
    _sendAnalysisMessageForURL(url, failedInterfaceIndex, sendBufferSize, false, wwanPreferred, false);
}

void VLDNetworkAnalyzer::performRequestAnalysisForURL(const std::optional<std::string>& url,
                                                      int32_t failedInterfaceIndex,
                                                      std::optional<int64_t> sendBufferSize, bool wwanPreferred) {
    AFLog(6, AFLogContext::Analysis, "Starting analysis for request url {}", url.value_or("(null)"));
    _sendAnalysisMessageForURL(url, failedInterfaceIndex, sendBufferSize, true, wwanPreferred, false);
}

void VLDNetworkAnalyzer::performRetrySuccessAnalysisForURL(const std::optional<std::string>& url,
                                                           int32_t failedInterfaceIndex,
                                                           std::optional<int64_t> sendBufferSize, bool wwanPreferred) {
    AFLog(6, AFLogContext::Analysis, "Starting analysis for retry success for url {}", url.value_or("(null)"));
    _sendAnalysisMessageForURL(url, failedInterfaceIndex, sendBufferSize, false, wwanPreferred, true);
}

void VLDNetworkAnalyzer::_sendAnalysisMessageForURL(const std::optional<std::string>&, int32_t,
                                                    std::optional<int64_t>, bool, bool, bool) {
    // This system has no analysis service to hand the record to.
    if (VLDIsPeltoDevice()) {
        AFLog(4, AFLogContext::Analysis, "{} not running network analysis because on pelto", __func__);
    }
}

void VLDNetworkAnalyzer::resetForTesting() {
    std::lock_guard lock(gLastAnalysisMutex);
    gLastAnalysis.reset();
}
