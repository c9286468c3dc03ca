#pragma once
// An endpoint named by a socket address (IPv4 or IPv6, device layout), as the connection library
// hands them out: its host is the address's numeric text. Endpoints are equal when their
// addresses are (the address bytes, the port and, for IPv6, the scope).
#include <cstdint>
#include <memory>
#include <string>

#include "kestros/net/PlatformAddress.h"

namespace kestros::net {

class NWAddressEndpoint {
public:
    // None for another family or a length too small for the family.
    static std::shared_ptr<NWAddressEndpoint> endpointWithAddress(const kernel::sockaddr* address);

    const kernel::sockaddr* address() const { return reinterpret_cast<const kernel::sockaddr*>(&address_); }
    uint8_t family() const { return address_.ss_family; }
    // "10.0.0.53", "fe80::1%3".
    const std::string& hostname() const { return hostname_; }
    uint16_t port() const;
    bool isEqual(const NWAddressEndpoint& other) const;

private:
    NWAddressEndpoint() = default;
    kernel::sockaddr_storage address_{};
    std::string hostname_;
};

}  // namespace kestros::net
