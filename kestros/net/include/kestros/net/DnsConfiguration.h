#pragma once
// The system's DNS configuration: default resolvers (in order) and resolvers scoped to one
// interface, in the record layout programs walk. A copy is a snapshot that later changes do not
// touch; free it with dns_configuration_free. The configuration is the device's: a file under
// the device root that every process reads (set by setSimulatedDnsConfiguration and kestrosctl),
// else the device's resolver file ("/etc/resolv.conf" under the root, a copy of the host's), else
// none at all (no resolvers). Each change posts the notify key.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kestros/net/PlatformAddress.h"
#include "kestros/plist/Value.h"

namespace kestros::net {

inline constexpr const char* kDnsConfigurationNotifyKey = "com.quillon.system.config.network_change.dns";

struct dns_sortaddr_t {
    uint8_t address[4];
    uint8_t mask[4];
};

struct dns_resolver_t {
    const char* domain;  // null: none
    int32_t n_nameserver;
    kernel::sockaddr** nameserver;
    uint16_t port;
    int32_t n_search;
    const char** search;
    int32_t n_sortaddr;
    dns_sortaddr_t** sortaddr;
    const char* options;  // null: none
    uint32_t timeout;
    uint32_t search_order;
    uint32_t if_index;
    uint32_t flags;
    uint32_t reach_flags;
};

struct dns_config_t {
    int32_t n_resolver;
    dns_resolver_t** resolver;
    int32_t n_scoped_resolver;
    dns_resolver_t** scoped_resolver;
    uint64_t generation;
};

// None when the configuration is unavailable.
dns_config_t* dns_configuration_copy();
void dns_configuration_free(dns_config_t* config);
const char* dns_configuration_notify_key();

// The simulator's description of a resolver.
struct DnsResolverDescription {
    std::optional<std::string> domain;
    std::vector<std::string> nameservers;  // numeric addresses; others are left out
    uint16_t port = 0;
    std::vector<std::string> search;
    std::vector<dns_sortaddr_t> sortaddr;
    std::optional<std::string> options;
    uint32_t timeout = 0;
    uint32_t searchOrder = 0;
    uint32_t ifIndex = 0;
    uint32_t flags = 0;
    uint32_t reachFlags = 0;
};

struct DnsConfigurationDescription {
    std::vector<DnsResolverDescription> resolvers;
    std::vector<DnsResolverDescription> scopedResolvers;
};

// None: the configuration cannot be copied. Posts kDnsConfigurationNotifyKey. False when the
// device's file cannot be written.
bool setSimulatedDnsConfiguration(std::optional<DnsConfigurationDescription> description);

// The device's resolver file, under the device root.
inline constexpr const char* kResolverFile = "/etc/resolv.conf";
// A resolver file's text as one default resolver: its name servers (numeric; others left out),
// search domains ("search", else "domain"), sort list ("address[/mask]", IPv4) and options (the
// words of "options" lines; "timeout:N" also sets the timeout). Lines it does not know, and
// comments after '#' or ';', are passed over. No name server and no search domain: no resolver.
DnsConfigurationDescription parseResolverFile(std::string_view text);
// The description a property list of the device's file holds; none when it does not read as one.
std::optional<DnsConfigurationDescription> dnsDescriptionFromPlist(const plist::Value& value);
plist::Value dnsDescriptionToPlist(const DnsConfigurationDescription& description);
// Copies the resolver file at hostPath to the device's resolver file and makes it the device's
// configuration (dropping one set before). False when it cannot be read or written.
bool loadResolverFile(const std::string& hostPath);

}  // namespace kestros::net
