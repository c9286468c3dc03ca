#pragma once

// The calls this area makes into the daemon's other areas (helper client, kernel plumbing and
// system-configuration module).

#include <cstddef>
#include <cstdint>
#include <functional>

class NETClient;

// Privileged helper, request type 2: switches opportunistic mode of the named interface; 0 on
// success, with the interface's user count in *inUse when disabling.
int64_t meshold_privileged_set_opportunistic(const char* ifname, bool disable, uint64_t* inUse);

// Interface names and indexes of the cached address list; 0 / null when unknown.
uint32_t interface_index_for_name(const char* name);
char* interface_name_for_index(uint32_t index, char* buffer, size_t size);
// Tells every client connection to evaluate again.
void meshold_connections_handle_change(const char* reason, int line);
// Delivers kernel network events of the subclass to the handler on the main queue.
void kernel_watcher_register_network_event_handler(uint32_t subclass,
                                                   std::function<void(size_t length, const void* bytes)> handler);

// The last interface of the index's delegation chain; the interface's network signature hash.
uint32_t pvn_interface_get_last_delegate(uint32_t ifindex);
uint64_t pvn_interface_signature_hash(uint32_t ifindex);
// One transaction of the client (NETClient::transactionBegin/End).
void meshold_client_transaction_begin(NETClient* client);
void meshold_client_transaction_end(NETClient* client);
