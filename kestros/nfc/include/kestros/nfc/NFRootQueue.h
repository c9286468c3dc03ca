#pragma once
// The process root queue of the NFC daemon and the thread priority it runs at.
//
// Priorities are the platform's 0-127 numbers. This system gives real-time scheduling only to
// privileged processes, so a priority is kept as the thread's modelled priority (what it reports)
// and the thread stays time-shared: nothing is asked of the kernel.
#include <string>

#include "kestros/dispatch/Queue.h"

namespace kestros::nfc {

// Sets the calling thread's priority; false for a priority outside 0-127.
bool NFSetThreadPriority(int priority);
// A serial queue named `name` on a worker of its own that runs at `priority`; none for an empty
// name or a priority outside 0-127.
dispatch::QueuePtr NFCreateRootQueue(const std::string& name, int priority);
// Installs (or with nullptr removes) the queue that the daemon's queues target.
void NFSetRootQueue(dispatch::QueuePtr queue);
dispatch::QueuePtr NFGetRootQueue();

}  // namespace kestros::nfc
