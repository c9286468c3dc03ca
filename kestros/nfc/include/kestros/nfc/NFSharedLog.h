#pragma once
// The shared log of the NFC stack: every unit of the daemon and the controller driver hand their
// lines here. A caller takes the lock, hands over one line, and releases it, so that lines from
// different threads never interleave; all formatting that can happen before happens outside the
// lock. Lines go to the system log at their level.
#include <sys/time.h>

#include <cstdarg>

namespace kestros::nfc {

void NFSharedLogLock();
void NFSharedLogUnlock();
// Formats one line (printf-style) and writes it at `level` (a syslog priority; values outside
// 0-7 are written at their low three bits, as the system log reads a priority). `time` is the
// caller's reading of the wall clock when the line was made; null is taken as now.
void NFSharedLogv(const struct timeval* time, int level, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

}  // namespace kestros::nfc
