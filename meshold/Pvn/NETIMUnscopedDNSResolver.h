#pragma once

// One unscoped resolver of the system's DNS configuration, as the interface manager keeps it:
// paired with the next configuration's resolvers by domain, compared in full to tell a change.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/net/AddressEndpoint.h"
#include "kestros/net/DnsConfiguration.h"

class NETIMUnscopedDNSResolver {
public:
    using Servers = std::vector<std::shared_ptr<kestros::net::NWAddressEndpoint>>;

    // Null (and a logged fault) for a null record.
    static std::shared_ptr<NETIMUnscopedDNSResolver> initWithCResolver(const kestros::net::dns_resolver_t* resolver);

    const std::string& domain() const { return domain_; }
    uint32_t interfaceIndex() const { return interfaceIndex_; }
    // None when the resolver lists no name server.
    const std::optional<Servers>& servers() const { return servers_; }

    bool isShallowEqual(const NETIMUnscopedDNSResolver* other) const;
    bool isEqual(const NETIMUnscopedDNSResolver* other) const;
    std::string description() const;

private:
    NETIMUnscopedDNSResolver() = default;
    std::string domain_;
    uint32_t interfaceIndex_ = 0;
    std::optional<Servers> servers_;
};
