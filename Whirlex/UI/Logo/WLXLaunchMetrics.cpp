/*
 * Stamps two points of the launch on the monotonic clock and later pushes the time passed since
 * them as durations. The entry notes must come before the notes that push, because a stamp still
 * at 0 would serve as the start.
 */
#include "Whirlex/UI/Logo/WLXLaunchMetrics.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/time/Clock.h"

namespace whirlex {

using namespace kestros;

uint64_t WLXAbsoluteTime() { return uint64_t(time::monotonicNanoseconds()); }

WLXLaunchMetrics& WLXLaunchMetrics::defaultMetrics() {
    static WLXLaunchMetrics* shared = [] {
        auto* m = new WLXLaunchMetrics;
        registerSingletonReset([m] { m->reset(); });
        return m;
    }();
    return *shared;
}

void WLXLaunchMetrics::reset() {
    mainEntry_ = 0;
    didFinishLaunchingEntry_ = 0;
}

void WLXLaunchMetrics::noteMainEntry() { mainEntry_ = WLXAbsoluteTime(); }
void WLXLaunchMetrics::noteApplicationDidFinishLaunchingEntry() { didFinishLaunchingEntry_ = WLXAbsoluteTime(); }

void WLXLaunchMetrics::noteApplicationDidFinishLaunchingReturn() {
    pushValueWithStartTimestamp(didFinishLaunchingEntry_, "applicationDidFinishLaunching");
}

void WLXLaunchMetrics::noteLogoHidden() {
    // One reading ends both intervals, so they differ only by the time between the two entries,
    // apart from rounding.
    uint64_t now = WLXAbsoluteTime();
    pushValueWithStartTimestampEndTime(didFinishLaunchingEntry_, now, "logoHidden");
    pushValueWithStartTimestampEndTime(mainEntry_, now, "total");
}

void WLXLaunchMetrics::pushValueWithStartTimestamp(uint64_t start, const std::string& metric) {
    pushValueWithStartTimestampEndTime(start, WLXAbsoluteTime(), metric);
}

void WLXLaunchMetrics::pushValueWithStartTimestampEndTime(uint64_t start, uint64_t end, const std::string& metric) {
    // An end not after the start gives 0, where the unsigned subtraction would wrap. 1,234,567,890
    // ns becomes 1234 ms and is pushed as 1.234.
    uint64_t ms = end > start ? (end - start) / 1000000 : 0;
    metrics::pushValueForDistributionKey("com.quillon.Whirlex.launch." + metric, double(ms) / 1000.0);
}

}  // namespace whirlex
