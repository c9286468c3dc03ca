// Crash logs awaiting submission are written by other processes: any bytes parse into a log (or
// none) and render without a fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "PeltoDiagnostics/History/DASystemStabilityLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kestros::fuzz::kMaxInput) return 0;
    (void)kestros::fuzz::temporaryRoot();
    const auto log = diagnostics::DASystemStabilityLog::initWithLogText("/var/mobile/Library/Logs/CrashReporter/x.ips",
                                                                        kestros::fuzz::text(data, size));
    if (!log) kestros::fuzz::fail("a crash log file gave no log");
    if (!log->exceptionType() && size > 0 && !kestros::fuzz::text(data, size).starts_with("Thread"))
        kestros::fuzz::fail("no exception type after the first line");
    (void)log->description();
    (void)diagnostics::DASystemStabilityLog::stringWithoutWhiteSpace(kestros::fuzz::text(data, size));
    return 0;
}
