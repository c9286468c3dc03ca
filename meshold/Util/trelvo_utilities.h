#pragma once

// Small utilities the whole daemon and the client broker and relay rely on: machine and wall
// times, typed lookups in QPC values, numeric address parsing, dispatch data, the TCP statistics
// report, the fallback metrics-testing switch and the relay's service hash.

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "kestros/dispatch/Data.h"
#include "kestros/qpc/Api.h"

// Machine time, never 0.
uint64_t trelvo_mach_time_now();
uint64_t trelvo_mach_time_difference_in_nanoseconds(uint64_t start, uint64_t end);

// Dispatch times: the top bit set marks a wall time, stored as the negated nanoseconds since the
// epoch; any other value is a machine time.
uint64_t trelvo_dispatch_walltime_now();
uint64_t trelvo_dispatch_walltime(int64_t nanosecondsSince1970);
bool trelvo_dispatch_times_are_in_order(uint64_t first, uint64_t second);
int64_t trelvo_dispatch_times_get_time_difference_in_nanoseconds(uint64_t first, uint64_t second);
int64_t trelvo_dispatch_time_nanoseconds_from_now(uint64_t time);

bool trelvo_is_cellular_fallback_enabled_in_metrics_testing_on_trelvo_queue();
inline constexpr const char* kCellularFallbackMetricsTestingNotification =
    "com.quillon.meshold.cellular_fallback_enabled_in_metrics_testing";

// Not retained beyond the handle returned; null when absent or of another type (no type: any).
kestros::qpc::qpc_object_t trelvo_qpc_dictionary_get_value_of_type(const kestros::qpc::qpc_object_t& object,
                                                                   const char* key,
                                                                   std::optional<kestros::qpc::qpc_type_t> type);
kestros::qpc::qpc_object_t trelvo_qpc_array_get_value_of_type(const kestros::qpc::qpc_object_t& object, size_t index,
                                                              std::optional<kestros::qpc::qpc_type_t> type);

// A numeric IPv4 or IPv6 address into a device-layout socket address (buffer zeroed first).
// True only when the text parsed and the address was copied.
bool trelvo_sockaddr_from_string(const char* text, void* buffer, size_t bufferSize);
// "10.0/16", "fe80::/10": an address with a prefix length into an address and a mask (device
// layout, buffers of at least 28 bytes). 1 when it is one, else 0.
int proxy_exception_parse_prefix(const char* pattern, void* address, void* mask);

size_t trelvo_dispatch_data_copy_bytes(const kestros::dispatch::Data* data, void* buffer, size_t length);
int trelvo_dispatch_data_to_iovec(const kestros::dispatch::Data* data, size_t offset, size_t length, iovec* vectors,
                                  int count);

// The TCP statistics report clients and the daemon exchange; its layout is the clients'.
inline constexpr size_t kTrelvoStatsTcpReportSize = 2321;
struct trelvo_stats_tcp_report {
    uint8_t bytes[kTrelvoStatsTcpReportSize];
};
static_assert(sizeof(trelvo_stats_tcp_report) == kTrelvoStatsTcpReportSize);
bool trelvo_stats_tcp_report_set_from_qpc(const kestros::qpc::qpc_object_t& value, trelvo_stats_tcp_report* report);

// "*.example" and "host*" patterns, else the equal host.
bool meshold_host_matches_pattern(const kestros::qpc::qpc_object_t& host, const kestros::qpc::qpc_object_t& pattern);

// The relay's service hash: SipHash-2-4 of the name's bytes under the relay service-hash key;
// none while the daemon holds no key (a hash of 0 is a real hash).
std::optional<uint64_t> pipenel_service_hash(const char* serviceName);
// The key the relay peers share: 16 bytes, a setting in a file only root reads, which the
// privileged helper hands over with the settings. It is never built in and never logged.
void pipenel_set_service_hash_key(const uint8_t key[16]);
// The key was withdrawn (the helper answered without one).
void pipenel_clear_service_hash_key();
bool pipenel_service_hash_key_is_set();
// A copy of the key for the relay's own hashing; false while there is none.
bool pipenel_copy_service_hash_key(uint8_t key[16]);
