#pragma once

// The shell's own look-ups of its routine ports: one cached send right per port (none for the
// watchdog port), checked before each use and looked up again once it has died. All four share
// one mutex.

#include "kestros/mach/Message.h"

namespace whirlex {

// Returns the cached send right of the service, after replacing it with a fresh look-up when it
// is unset, not a right any more, or a dead name; 0 when the look-up fails.
kestros::mach::mach_port_t WLXLookUpServicePort(const char* serviceName, kestros::mach::mach_port_t& cachedName);

kestros::mach::mach_port_t WLXServicesPort();
kestros::mach::mach_port_t WLXBlockableServicesPort();
kestros::mach::mach_port_t WLXBackgroundAppServicesPort();
kestros::mach::mach_port_t WLXIconGenerationPort();

}  // namespace whirlex
