/*
 * Creates run loop sources that serve a MIG subsystem on a Mach port, by passing the arguments on
 * to the kestros helper with a fixed label. Both creation functions end in the same call.
 */
#include "Whirlex/Notifications/WLXMIGServerRunLoopSource.h"

namespace whirlex {

kestros::runloop::PortSourcePtr WLXCreateMIGServerRunLoopSourceWithContext(const kestros::mach::MigSubsystem* subsystem,
                                                                           kestros::mach::mach_port_t port,
                                                                           int64_t order, void* context) {
    return kestros::mach::createMigServerRunLoopSource(subsystem, port, order, context,
                                                       kWLXMIGServerRunLoopSourceLabel);
}

kestros::runloop::PortSourcePtr WLXCreateMIGServerRunLoopSource(const kestros::mach::MigSubsystem* subsystem,
                                                                kestros::mach::mach_port_t port, int64_t order) {
    // A null context means the caller has no data of its own to attach.
    return WLXCreateMIGServerRunLoopSourceWithContext(subsystem, port, order, nullptr);
}

// Reads the context from the kestros layer; nothing is stored here.
void* WLXMIGServerContext() { return kestros::mach::migServerContext(); }

}  // namespace whirlex
