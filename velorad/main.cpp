// The voice-assistant daemon: at load time trace images coming and going; configure the analytics for the daemon, record the launch, install
// the log-flushing exception handler, run the daemon object.
#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFLog.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "velorad/Daemon/VLDAnalyticsService.h"
#include "velorad/Daemon/VLDDaemon.h"

namespace {
constexpr uint32_t kVLDTraceDaemonEntry = 0x2b10052c;

// Runs before main, as the program's load-time initialiser.
[[maybe_unused]] const bool gImageTracePointsRegistered = (VLDRegisterImageTracePoints(), true);
}

int main() {
    kestros::log::openlog("velorad", kestros::log::kLogPid, kestros::log::kLogDaemon);
    VLDAnalyticsService::configureAnalyticsForDaemon();
    kestros::metrics::tracePoint(kVLDTraceDaemonEntry);
    kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(kestros::af::kAFAnalyticsEventTypeDaemonLaunching);
    kestros::af::AFInstallLogFlushingUncaughtExceptionHandler();
    VLDDaemon::sharedDaemon().run();
    return 0;
}
