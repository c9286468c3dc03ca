#include "kestros/net/AddressEndpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace kestros::net {

std::shared_ptr<NWAddressEndpoint> NWAddressEndpoint::endpointWithAddress(const kernel::sockaddr* address) {
    if (!address) return nullptr;
    size_t length;
    if (address->sa_family == kernel::kFamilyInet) length = sizeof(kernel::sockaddr_in);
    else if (address->sa_family == kernel::kFamilyInet6) length = sizeof(kernel::sockaddr_in6);
    else return nullptr;
    if (address->sa_len < length) return nullptr;
    auto endpoint = std::shared_ptr<NWAddressEndpoint>(new NWAddressEndpoint);
    std::memcpy(&endpoint->address_, address, length);
    endpoint->address_.ss_len = uint8_t(length);
    char text[INET6_ADDRSTRLEN + 16];
    if (address->sa_family == kernel::kFamilyInet) {
        kernel::sockaddr_in in;
        std::memcpy(&in, address, sizeof in);
        inet_ntop(AF_INET, in.sin_addr, text, sizeof text);
        endpoint->hostname_ = text;
    } else {
        kernel::sockaddr_in6 in6;
        std::memcpy(&in6, address, sizeof in6);
        inet_ntop(AF_INET6, in6.sin6_addr, text, sizeof text);
        endpoint->hostname_ = text;
        if (in6.sin6_scope_id != 0) endpoint->hostname_ += "%" + std::to_string(in6.sin6_scope_id);
    }
    return endpoint;
}

uint16_t NWAddressEndpoint::port() const {
    uint16_t networkOrder;
    std::memcpy(&networkOrder, reinterpret_cast<const uint8_t*>(&address_) + 2, 2);
    return ntohs(networkOrder);
}

bool NWAddressEndpoint::isEqual(const NWAddressEndpoint& other) const {
    if (address_.ss_len != other.address_.ss_len || address_.ss_family != other.address_.ss_family) return false;
    // The IPv6 flow label is not part of the endpoint's identity.
    if (address_.ss_family == kernel::kFamilyInet6) {
        kernel::sockaddr_in6 a, b;
        std::memcpy(&a, &address_, sizeof a);
        std::memcpy(&b, &other.address_, sizeof b);
        return a.sin6_port == b.sin6_port && std::memcmp(a.sin6_addr, b.sin6_addr, 16) == 0 &&
               a.sin6_scope_id == b.sin6_scope_id;
    }
    return std::memcmp(&address_, &other.address_, address_.ss_len) == 0;
}

}  // namespace kestros::net
