#pragma once

// The daemon's client of its privileged helper: one connection, made on first use on a queue of
// its own and remade after the helper went away, and one function per request.

#include <cstdint>
#include <functional>

#include "kestros/dispatch/Queue.h"
#include "kestros/qpc/Api.h"

inline constexpr const char* kMesholdPrivilegedService = "com.quillon.meshold_privileged";
inline constexpr const char* kMesholdPrivilegedQueueLabel = "com.quillon.meshold->meshold_privileged";
// The settings reply's field with the relay service-hash key (16 bytes of data), kept out of the
// settings dictionary itself, which is shown and sent to clients.
inline constexpr const char* kMesholdPrivilegedServiceHashKey = "pipenel_service_hash_key";

// Request types.
enum : uint64_t {
    kMesholdPrivilegedSetIOThrottleState = 1,
    kMesholdPrivilegedSetOpportunistic = 2,
    kMesholdPrivilegedCopySettings = 3,
    kMesholdPrivilegedCreateMesholdDirectory = 5,
    kMesholdPrivilegedReloadManagedNetworkSettings = 9,
    kMesholdPrivilegedSetSettings = 10,
    kMesholdPrivilegedCheckInterfaceSettings = 11,
};

// The reply's "result" (0 when a dictionary reply lacks it), -1 without a dictionary reply.
int64_t meshold_privileged_set_io_throttle_state(int64_t state);
// As above; nothing is sent without an interface name (result 0). When disabling succeeded the
// interface's user count is stored through inUse.
int64_t meshold_privileged_set_opportunistic(const char* interfaceName, bool disable, uint64_t* inUse);

using meshold_settings_completion_t = std::function<void(kestros::qpc::qpc_object_t settings, uint64_t hash)>;
// True when the request was handed to a connection; the completion runs once on queue. A
// dictionary reply also installs the relay service-hash key it carries, or withdraws it when it
// carries none.
bool meshold_privileged_copy_settings_async(kestros::dispatch::QueuePtr queue, meshold_settings_completion_t completion);
bool meshold_privileged_create_meshold_directory_async(kestros::dispatch::QueuePtr queue,
                                                        std::function<void(bool succeeded)> completion);

// True exactly when the reply is a dictionary with a signed "result" of 0.
bool meshold_privileged_reload_managed_network_settings();
// key required; value may be null (no "settings_value"); an empty or null prefix names the
// daemon's own settings file. A prefix other than letters, digits, '.', '_' and '-', or holding
// "..", is refused without sending.
bool meshold_privileged_set_settings(const char* key, const kestros::qpc::qpc_object_t& value, const char* filePrefix);
bool meshold_privileged_check_interface_settings(const kestros::qpc::qpc_object_t& interfaceNames);

// Whether a connection to the helper is held now (it is dropped when the helper goes away).
bool meshold_privileged_is_connected();

// Whether a settings-file prefix is one the helper may be given.
bool meshold_privileged_settings_prefix_is_safe(const char* prefix);
