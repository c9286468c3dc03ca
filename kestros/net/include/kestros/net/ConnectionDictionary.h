#pragma once

// The dictionary forms of the connection library's endpoints, parameters and paths, as they
// travel between a client process and the daemon. Reading is strict about types: a key of the
// wrong type counts as absent; a dictionary that names no usable object gives none.

#include "kestros/net/ConnectionPath.h"
#include "kestros/net/Endpoint.h"
#include "kestros/qpc/Api.h"

namespace kestros::net {

nw_endpoint_t nw_endpoint_create_from_dictionary(const kestros::qpc::qpc_object_t& dictionary);
kestros::qpc::qpc_object_t nw_endpoint_copy_dictionary(const nw_endpoint_t& endpoint);
nw_parameters_t nw_parameters_create_from_dictionary(const kestros::qpc::qpc_object_t& dictionary);
kestros::qpc::qpc_object_t nw_parameters_copy_dictionary(const nw_parameters_t& parameters);
// The path a client evaluated itself, read for the endpoint and parameters it belongs to.
nw_path_t nw_path_create_from_dictionary(const kestros::qpc::qpc_object_t& dictionary, const nw_endpoint_t& endpoint,
                                         const nw_parameters_t& parameters);
// None for a null path.
kestros::qpc::qpc_object_t nw_path_copy_dictionary(const nw_path_t& path);
// A 32-bit hash of a QPC value's contents (dictionary keys in order), never 0 for a value; 0 for
// none.
uint32_t nw_qpc_hash(const kestros::qpc::qpc_object_t& value);
// Paths are equal when their dictionary forms are (two null paths are equal).
bool nw_path_is_equal(const nw_path_t& a, const nw_path_t& b);

}  // namespace kestros::net
