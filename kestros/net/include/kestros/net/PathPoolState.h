#pragma once

// The connection library's question about connection pools: while it evaluates a path whose
// parameters name a pool, it asks the process that helps evaluate paths whether the path's pool
// slot is granted. A path that waits for a slot is unsatisfied with reason kPathReasonPoolWait.

#include <cstdint>
#include <functional>

#include "kestros/net/ConnectionPath.h"

namespace kestros::net {

// The pool state a helper answers.
inline constexpr int32_t kPathPoolStateUnknown = 0;
inline constexpr int32_t kPathPoolStateUnsatisfied = 1;
inline constexpr int32_t kPathPoolStateSatisfied = 2;
// Answered by a helper that leaves the path alone (its parameters name no pool).
inline constexpr int32_t kPathPoolStateNone = -1;

// The unsatisfied reason of a path that waits for a pool slot.
inline constexpr uint32_t kPathReasonPoolWait = 24;

// One block per process; registering another replaces it, an empty one removes it.
using nw_path_helper_pool_block_t = std::function<int32_t(const nw_path_t& path)>;
void nw_path_register_helper_pool_block(nw_path_helper_pool_block_t block);
bool nw_path_has_helper_pool_block();
// The state the registered block answers for the path; kPathPoolStateNone without a block, for a
// null path or for parameters that name no pool.
int32_t nw_path_query_pool_state(const nw_path_t& path);

}  // namespace kestros::net
