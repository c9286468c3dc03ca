#pragma once
// The trace code's printf-style lines on the trace log module ("trc") at level 40.
#include <cstdarg>

#include "QRM/Source/Common/QRMLogModule.h"

inline void traceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void traceLog(const char* format, ...) {
    // Made per call: the log server may be replaced (tests do so).
    const fku::StaticLogger logger = makeStaticLogger(static_cast<unsigned>(kQRMLogModuleTrc));
    if (!logger.enabled(fku::level::kInfo)) return;
    va_list args;
    va_start(args, format);
    logger.vlogf(fku::level::kInfo, format, args);
    va_end(args);
}
