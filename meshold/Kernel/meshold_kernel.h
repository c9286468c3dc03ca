#pragma once

// Low-level network plumbing: kernel network events of one subclass delivered to a handler, the
// interface a destination would leave by, the interface names, indexes and link types of the
// cached address list, and the two calls through which state watchers tell every client
// connection that something changed.

#include <cstddef>
#include <cstdint>
#include <functional>

// One event message: its length and bytes (borrowed for the call).
using kernel_event_handler_t = std::function<void(size_t length, const uint8_t* bytes)>;

// Watches kernel network events (vendor platform, class network) of the subclass; the handler
// runs on the main queue for each message. A null handler registers nothing.
void kernel_watcher_register_network_event_handler(uint32_t subclass, kernel_event_handler_t handler);

// The index of the interface a route to destination (a device-layout socket address) uses, 0
// when there is none; scopeIndex 0 for no scope. local/direct may be null.
uint16_t route_get_ifindex(const void* destination, uint32_t scopeIndex, bool* local, bool* direct);

uint32_t interface_index_for_name(const char* name);
// The buffer with the name (truncated to size), or null for an unknown index (buffer[0] is then
// 0) or size 0 (buffer untouched).
char* interface_name_for_index(uint32_t index, char* buffer, size_t size);
// The link-layer type byte of the interface, 0 when unknown.
uint8_t interface_type_for_index(uint32_t index);

// Every client connection re-evaluates; callers pass their own function name and a line.
void meshold_connections_handle_change(const char* reason, int line);
// Every client connection hears that the network agent with this identifier changed.
void meshold_connections_handle_agent_change(const uint8_t agentIdentifier[16]);

// The client broker owns the client connections; at start-up it installs how they are told.
// Until then (and with null functions) the two calls above reach nobody.
using meshold_connections_change_function = std::function<void(const char* reason, int line)>;
using meshold_connections_agent_change_function = std::function<void(const uint8_t agentIdentifier[16])>;
void meshold_connections_set_handlers(meshold_connections_change_function change,
                                      meshold_connections_agent_change_function agentChange);

// Reads one routing reply: true when it answers the question (type get-route, the pid and the
// sequence number, at least a full header), with the route's interface index (0 without a
// link-layer interface address) and the two flags of route_get_ifindex.
bool route_reply_parse(const uint8_t* bytes, size_t length, int32_t pid, int32_t seq, uint16_t* index, bool* local,
                       bool* direct);
