/*
 * Builds endpoint objects of four kinds and reads them back. Each creator sets the type along with
 * the fields for that kind, and the hostname and address getters check the type first, returning
 * null for another kind.
 */
#include "kestros/net/Endpoint.h"

#include <arpa/inet.h>

#include <cstring>

namespace kestros::net {

nw_endpoint_t nw_endpoint_create_host(const char* hostname, uint16_t port) {
    if (!hostname) return nullptr;
    auto e = std::make_shared<nw_endpoint>();
    e->type = kEndpointTypeHost;
    e->hostname = hostname;
    // Held in network byte order, which nw_endpoint_get_port returns unchanged: on a little-endian
    // machine port 80 (0x0050) reads back as 0x5000, or 20480.
    e->port = htons(port);
    return e;
}

nw_endpoint_t nw_endpoint_create_address(const kernel::sockaddr* address) {
    if (!address) return nullptr;
    size_t need = address->sa_family == kernel::kFamilyInet6 ? sizeof(kernel::sockaddr_in6)
                  : address->sa_family == kernel::kFamilyInet ? sizeof(kernel::sockaddr_in)
                                                              : sizeof(kernel::sockaddr);
    // The length comes from the caller, so it must cover the family's structure and not exceed
    // sockaddr_storage before it sizes the copy.
    if (address->sa_len < need || address->sa_len > sizeof(kernel::sockaddr_storage)) return nullptr;
    auto e = std::make_shared<nw_endpoint>();
    e->type = kEndpointTypeAddress;
    std::memcpy(&e->address, address, address->sa_len);
    // Bytes 2 and 3 hold the port in both internet families, already in network order, so no htons
    // is needed.
    std::memcpy(&e->port, reinterpret_cast<const uint8_t*>(address) + 2, 2);
    return e;
}

nw_endpoint_t nw_endpoint_create_service(const char* name, const char* type, const char* domain) {
    auto e = std::make_shared<nw_endpoint>();
    e->type = kEndpointTypeService;
    // A std::string must not be built from a null pointer, so null becomes empty text.
    e->serviceName = name ? name : "";
    e->serviceType = type ? type : "";
    e->serviceDomain = domain ? domain : "";
    return e;
}

nw_endpoint_t nw_endpoint_create_relay_service(const char* name) {
    auto e = std::make_shared<nw_endpoint>();
    e->type = kEndpointTypeRelayService;
    e->relayServiceName = name ? name : "";
    return e;
}

int32_t nw_endpoint_get_type(const nw_endpoint_t& e) { return e ? e->type : kEndpointTypeInvalid; }
// The pointer belongs to the endpoint and is valid only while that lives.
const char* nw_endpoint_get_hostname(const nw_endpoint_t& e) {
    return e && e->type == kEndpointTypeHost ? e->hostname.c_str() : nullptr;
}
uint16_t nw_endpoint_get_port(const nw_endpoint_t& e) { return e ? e->port : 0; }
const kernel::sockaddr* nw_endpoint_get_address(const nw_endpoint_t& e) {
    return e && e->type == kEndpointTypeAddress ? reinterpret_cast<const kernel::sockaddr*>(&e->address) : nullptr;
}

}  // namespace kestros::net
