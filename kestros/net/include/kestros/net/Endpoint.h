#pragma once
// The connection library's endpoints: what a client asks to reach. An address endpoint holds a
// socket address (device layout), a host endpoint a name and a port (kept in network byte order,
// as the library stores it), a service endpoint a service's name, type and domain, a relay
// endpoint the name of a relay service.
#include <cstdint>
#include <memory>
#include <string>

#include "kestros/net/PlatformAddress.h"

namespace kestros::net {

inline constexpr int32_t kEndpointTypeInvalid = 0;
inline constexpr int32_t kEndpointTypeAddress = 1;
inline constexpr int32_t kEndpointTypeHost = 2;
inline constexpr int32_t kEndpointTypeService = 3;
inline constexpr int32_t kEndpointTypeRelayService = 4;

struct nw_endpoint {
    int32_t type = kEndpointTypeInvalid;
    kernel::sockaddr_storage address{};
    std::string hostname;
    uint16_t port = 0;  // network byte order
    std::string serviceName, serviceType, serviceDomain;
    std::string relayServiceName;
};
using nw_endpoint_t = std::shared_ptr<nw_endpoint>;

// Host order port in, stored in network order.
nw_endpoint_t nw_endpoint_create_host(const char* hostname, uint16_t port);
// None for a null address or one shorter than its family needs.
nw_endpoint_t nw_endpoint_create_address(const kernel::sockaddr* address);
nw_endpoint_t nw_endpoint_create_service(const char* name, const char* type, const char* domain);
nw_endpoint_t nw_endpoint_create_relay_service(const char* name);

int32_t nw_endpoint_get_type(const nw_endpoint_t& endpoint);
// Null unless a host endpoint.
const char* nw_endpoint_get_hostname(const nw_endpoint_t& endpoint);
// Network byte order.
uint16_t nw_endpoint_get_port(const nw_endpoint_t& endpoint);
// Null unless an address endpoint.
const kernel::sockaddr* nw_endpoint_get_address(const nw_endpoint_t& endpoint);

}  // namespace kestros::net
