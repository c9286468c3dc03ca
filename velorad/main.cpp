// The voice-assistant daemon: at load time trace images coming and going, then configure the analytics for the daemon; in
// main record the launch, install the log-flushing exception handler, run the daemon object.
#include "kestros/af/AFAnalytics.h"
#include "kestros/af/AFLog.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "velorad/Daemon/VLDAnalyticsService.h"
#include "velorad/Daemon/VLDDaemon.h"

namespace {
constexpr uint32_t kVLDTraceDaemonEntry = 0x2b10052c;

// The program's load-time initialisers, run before main in the order they stand here (one
// translation unit): image trace points first, then the analytics set-up for the daemon.
[[maybe_unused]] const bool gImageTracePointsRegistered = (VLDRegisterImageTracePoints(), true);
[[maybe_unused]] const bool gAnalyticsConfiguredForDaemon = (VLDAnalyticsService::configureAnalyticsForDaemon(), true);
}

int main() {
    kestros::log::openlog("velorad", kestros::log::kLogPid, kestros::log::kLogDaemon);
    kestros::metrics::tracePoint(kVLDTraceDaemonEntry);
    kestros::af::AFAnalytics::sharedAnalytics().logEventWithType(kestros::af::kAFAnalyticsEventTypeDaemonLaunching);
    kestros::af::AFInstallLogFlushingUncaughtExceptionHandler();
    VLDDaemon::sharedDaemon().run();
    return 0;
}
