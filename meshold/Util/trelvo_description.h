#pragma once

// One-line descriptions of what the client broker works on, for its logs and state dumps: an
// endpoint, a request's parameters, an evaluated path (alone or with its connection) and an
// established connection. Each copy returns a new malloc'd text the caller frees, or null.

#include <cstdint>
#include <vector>

#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Endpoint.h"
#include "kestros/qpc/Api.h"

// How a connection came to be, as the parameters text names it.
inline constexpr uint32_t kTrelvoConnectedByAccept = 4;
inline constexpr uint32_t kTrelvoConnectedByFd = 6;
inline constexpr uint32_t kTrelvoConnectedByLaunchOnDemand = 8;

// The constant "true" or "false" (not to be freed).
const char* trelvo_bool_to_string(bool value);
char* trelvo_copy_endpoint_description(const kestros::net::nw_endpoint_t& endpoint);
// Null when parameters is null; endpoints may be null.
char* trelvo_copy_network_parameters_description(const std::vector<kestros::net::nw_endpoint_t>* endpoints,
                                                 uint32_t connectedBy, const kestros::net::nw_parameters_t& parameters);
// Null for a null path; connection may be null.
char* trelvo_copy_path_description(const kestros::net::nw_path_t& path, const kestros::net::nw_connection_t& connection);
// Null unless a dictionary with both addresses.
char* trelvo_copy_connected_info_description(const kestros::qpc::qpc_object_t& information);

// Where the path text reads boolean settings ("tcp_connect_fallback_metrics_testing"); the
// settings module installs its accessor. Until then they read false.
using trelvo_description_bool_reader = bool (*)(const char* key);
void trelvo_description_set_bool_reader(trelvo_description_bool_reader reader);
