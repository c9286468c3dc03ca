#pragma once

// The run-loop source that serves one of the shell's routine ports: every message arriving on
// the port is handed, on the thread of the loop the source was added to, to the routine of its
// identifier, and the reply goes back by the routine conventions (id + 100, a 36-byte bad-id
// reply for identifiers without a routine, no reply for MIG_NO_REPLY).

#include <cstdint>

#include "kestros/mach/Server.h"
#include "kestros/runloop/PortSource.h"

namespace whirlex {

inline constexpr const char* kWLXMIGServerRunLoopSourceLabel = "<CFRunLoopSource MIG Server>";

// A new source owned by the caller, or null when the port has no receive side or there is no
// subsystem. The subsystem must outlive the source. The context is seen by the routines, through
// WLXMIGServerContext() on the serving thread, only while they run.
kestros::runloop::PortSourcePtr WLXCreateMIGServerRunLoopSourceWithContext(const kestros::mach::MigSubsystem* subsystem,
                                                                           kestros::mach::mach_port_t port,
                                                                           int64_t order, void* context);
kestros::runloop::PortSourcePtr WLXCreateMIGServerRunLoopSource(const kestros::mach::MigSubsystem* subsystem,
                                                                kestros::mach::mach_port_t port, int64_t order);

// The context of the source whose routine runs on this thread; null outside a routine.
void* WLXMIGServerContext();

}  // namespace whirlex
