#pragma once

// The calls the broker, observer and interface code make into the daemon's other areas (helper
// client, kernel plumbing, system-configuration module, start-up).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Privileged helper, request type 2: switches opportunistic mode of the named interface; 0 on
// success, with the interface's user count in *inUse when disabling.
int64_t meshold_privileged_set_opportunistic(const char* interfaceName, bool disable, uint64_t* inUse);

// Privileged helper, request type 10: stores one settings key (value null deletes it) in the
// settings file of the prefix (the daemon's own without one); an unsafe prefix is refused.
namespace kestros::qpc { class Object; }
bool meshold_privileged_set_settings(const char* key, const std::shared_ptr<kestros::qpc::Object>& value,
                                     const char* filePrefix);

// Interface names and indexes of the cached address list; 0 / null when unknown.
uint32_t interface_index_for_name(const char* name);
char* interface_name_for_index(uint32_t index, char* buffer, size_t size);
// Tells every client connection to evaluate again.
void meshold_connections_handle_change(const char* reason, int line);
using meshold_connections_change_function = std::function<void(const char* reason, int line)>;
using meshold_connections_agent_change_function = std::function<void(const uint8_t agentIdentifier[16])>;
void meshold_connections_set_handlers(meshold_connections_change_function change,
                                      meshold_connections_agent_change_function agentChange);
// Delivers kernel network events of the subclass to the handler on the main queue.
using kernel_event_handler_t = std::function<void(size_t length, const uint8_t* bytes)>;
void kernel_watcher_register_network_event_handler(uint32_t subclass, kernel_event_handler_t handler);

// The last interface of the index's delegation chain; the interface's network signature hash.
uint32_t pvn_interface_get_last_delegate(uint32_t ifindex);
uint64_t pvn_interface_signature_hash(uint32_t ifindex);
// One transaction of the client; the broker installs what they do.
using meshold_client_transaction_function = std::function<void(const std::shared_ptr<void>& client)>;
void meshold_client_set_transaction_functions(meshold_client_transaction_function begin,
                                              meshold_client_transaction_function end);
void meshold_client_transaction_begin(const std::shared_ptr<void>& client);
void meshold_client_transaction_end(const std::shared_ptr<void>& client);

// Start-up: whether the daemon lets idle clients go (a client then gets an idle timer).
bool meshold_should_idle_exit();
