#pragma once

// The daemon's view of the current network, for the client broker, the interface manager and
// the daemon's helpers: network-information ranking, the DNS resolver that serves a name,
// interface flags through the kernel's interface requests, service signatures and addresses from
// the configuration store, link quality, and the proxy configuration. Everything runs on the
// main queue; the state is process-wide and created on first use.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/net/DnsConfiguration.h"
#include "kestros/net/NetworkInformation.h"
#include "kestros/plist/Value.h"
#include "kestros/qpc/Api.h"

namespace kestros::net {
class DynamicStore;
}

// ---- network information

// Family selectors of this module.
inline constexpr int PVN_FAMILY_IPV4 = 1;
inline constexpr int PVN_FAMILY_IPV6 = 2;

using pvn_nwi_state_t = std::shared_ptr<const kestros::net::NetworkInformationState>;
using pvn_nwi_ifstate_t = const kestros::net::NetworkInformationInterface*;

void pvn_setup_nwi_notifications();
// The entry of the interface with that index (found by its name); null when there is none.
pvn_nwi_ifstate_t pvn_nwi_ifstate_for_index(const pvn_nwi_state_t& state, uint32_t ifindex);
// Nonzero when the family is active (on the interface, or on any with index 0): the entry's
// generation, 0 read as 1.
uint64_t pvn_interface_nwi_flags(uint32_t ifindex, int family);
// "", "IPv4", ..., "IPv4, IPv6, DNS" for the flag bits.
const char* pvn_nwi_flags_text(uint64_t flags);

// A network-information change calls the daemon's meshold_handle_network_change (the relay and
// every client connection hear of it).

// ---- DNS

void pvn_dns_get_settings();
uint64_t pvn_dns_configuration_change_time();
// The configuration the module last read (borrowed until the next change), or null.
const kestros::net::dns_config_t* pvn_dns_current_configuration();
// The resolver serving hostname (borrowed from the current configuration), or null. ifindex 0:
// no interface.
const kestros::net::dns_resolver_t* pvn_dns_resolver_for_hostname(const char* hostname, uint32_t ifindex);

// ---- interface requests

int pvn_get_ioctl_socket();
uint32_t pvn_interface_get_delegate(uint32_t ifindex);
uint32_t pvn_interface_get_last_delegate(uint32_t ifindex);
int pvn_interface_expensive_ioctl(uint32_t ifindex, int get, bool* out, int set, int value);
int pvn_interface_set_expensive(uint32_t ifindex, int value);
bool pvn_interface_is_cellular(uint32_t ifindex);
bool pvn_interface_is_expensive(uint32_t ifindex);
using pvn_interface_test_t = std::function<bool(uint32_t ifindex, uint8_t type)>;
bool pvn_interface_test_with_delegates(uint32_t ifindex, const pvn_interface_test_t& test);
// Delegation chains are cut after this many hops (and at an index already visited).
inline constexpr int PVN_MAX_DELEGATE_HOPS = 8;

// ---- client transactions and the calendar clock

// The client broker owns the clients: it installs how a client's transaction begins and ends.
using meshold_client_transaction_function = std::function<void(const std::shared_ptr<void>& client)>;
void meshold_client_set_transaction_functions(meshold_client_transaction_function begin,
                                              meshold_client_transaction_function end);
void meshold_client_transaction_begin(const std::shared_ptr<void>& client);
void meshold_client_transaction_end(const std::shared_ptr<void>& client);
// Nanoseconds since 1970 on the calendar clock (looked up once).
uint64_t pvn_calendar_clock_nanoseconds();

// ---- store, signatures, link quality

struct pvn_service_entry {
    pvn_service_entry* next = nullptr;
    kestros::qpc::qpc_object_t service;    // string
    kestros::qpc::qpc_object_t signature;  // string or null
    kestros::qpc::qpc_object_t addresses;  // array of data or null
};

struct pvn_interface_entry {
    pvn_interface_entry* next = nullptr;
    char name[17] = {};
    std::string nameObject;
    uint32_t index = 0;
    kestros::qpc::qpc_object_t signature;  // string or array, or null
    uint64_t signatureHash = 0;
    uint64_t ipv4Hash = 0;
    uint64_t ipv6Hash = 0;
    pvn_service_entry* services = nullptr;
    int linkQuality = 0;
};

// The configuration-store connection, made on first use (null when it cannot be).
kestros::net::DynamicStore* pvn_get_dynamic_store();
uint64_t pvn_get_generation();
void pvn_callback();
// The service-entity snapshot (store key to entity), or null.
const kestros::plist::Value* pvn_get_service_entities();
const pvn_interface_entry* pvn_get_interface_list();
kestros::qpc::qpc_object_t pvn_copy_network_signature_for_family(uint32_t ifindex, int family);
kestros::qpc::qpc_object_t pvn_copy_network_signature_for_address(uint32_t ifindex, const void* address);
kestros::qpc::qpc_object_t pvn_copy_interface_signature(uint32_t ifindex);
const char* pvn_interface_signature_string(uint32_t ifindex);
uint64_t pvn_interface_signature_hash(uint32_t ifindex);
kestros::qpc::qpc_object_t pvn_copy_active_interface_details_list_from_network_state();
// Reads a kernel data-link event (bytes as received, length as received).
void pvn_lqm_handle_event(const uint8_t* bytes, size_t length);

// ---- proxies

const kestros::plist::Value* pvn_get_proxies();
int pvn_get_proxy_count();
// Told when the number of proxies goes to or from zero.
void pvn_set_proxies_changed_handler(std::function<void()> handler);
// Told of every other change of the proxy settings, once the new settings are in place: with the
// handler above, every change reaches exactly one of the two.
void pvn_set_proxies_updated_handler(std::function<void()> handler);
// A new array of the proxies that apply, or null. proxies null: pvn_get_proxies().
std::optional<kestros::plist::Value> pvn_copy_matching_proxies(const kestros::plist::Value* proxies, const char* host,
                                                               uint32_t ifindex,
                                                               const kestros::qpc::qpc_object_t& identifier);
// The settings dictionaries that apply (the ones pvn_copy_matching_proxies resolves), in the order
// to try them, or null. proxies null: pvn_get_proxies().
std::optional<kestros::plist::Value> pvn_copy_matching_proxy_settings(const kestros::plist::Value* proxies,
                                                                      const char* host, uint32_t ifindex,
                                                                      const kestros::qpc::qpc_object_t& identifier);
inline constexpr const char* PVN_PROXY_COUNT_NOTIFICATION = "com.quillon.meshold.proxy_count";

// ---- description

// malloc'd text for the daemon's information reply.
char* pvn_copy_state_description();
