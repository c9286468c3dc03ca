#pragma once

// When a multipath connection to a host fails on an interface, connections to that host over that
// interface on the same network skip multipath for the next 30 minutes. At most 21 entries, keyed
// by host, interface index and the interface's network signature hash; expired lazily by lookups.
// The setting "mptcp_bypass_heuristics" true switches the cache off. Main queue only.

#include <cstdint>

#include "kestros/qpc/Api.h"

inline constexpr uint64_t kMptcpBypassSeconds = 1800;
inline constexpr size_t kMptcpCacheCapacity = 21;

// host is a QPC string. True when recorded or when the cache is off; false for index 0, no host
// or an entry that cannot be made.
bool mptcp_host_report_failure(int32_t ifindex, const kestros::qpc::qpc_object_t& host);
bool mptcp_host_in_bypass(int32_t ifindex, const kestros::qpc::qpc_object_t& host);
// "-- MPTCP Cache --" and its entries for the daemon information (malloc'd), or null.
char* mptcp_copy_info_dump();

// Tests: empties the cache.
void mptcp_cache_reset_for_testing();
size_t mptcp_cache_count();
