#pragma once

// Per network interface, the client processes that asked to turn the interface's opportunistic
// (background-throttled) mode off. The mode is switched through the privileged helper each time a
// client is added and back when the last one leaves. A process transaction is open while any
// interface has the mode off, so that the daemon is not stopped meanwhile. Main queue only.

#include <cstdint>
#include <memory>

class NETClient;

// Adds (disable true) or drops (disable false) the client for the interface. *inUse is set to 0
// first, then to the interface's user count that the helper reports when disabling succeeded.
bool opportunistic_interface_add(const std::shared_ptr<NETClient>& client, int32_t ifindex, bool disable,
                                 uint64_t* inUse);
// Drops the client from every interface (it went away).
void opportunistic_interface_remove_client(const std::shared_ptr<NETClient>& client);
// Index 0: whether any interface has the mode off; else whether that one has clients.
bool opportunistic_interface_in_use(int32_t ifindex);
// Turns the mode back on for every interface that has clients (the daemon is stopping).
void opportunistic_interface_restore_all();

// Tests: forgets every record (and closes the process transaction).
void opportunistic_interface_reset_for_testing();
