#pragma once

// SIGINFO (signal 29 on this platform), SIGUSR1 and SIGUSR2 queue their handling on the main
// queue; SIGTERM keeps its default action.

#include <memory>
#include <vector>

#include "kestros/dispatch/Source.h"

inline constexpr int RWDSIGINFO = 29;

std::vector<std::shared_ptr<kestros::dispatch::SignalSource>> RWDInstallSignalHandlers();
// The main-queue side of a caught signal.
void RWDHandleSignal(int signo);

// With the framework preference "UseSimulatedTelephony" set, cellular calls come from a scripted
// source that "com.quillon.telephony.simulator" drives (a device without a baseband can then show
// calls); otherwise they come from the telephony daemon.
void RWDUseSimulatedTelephonyIfAsked();
