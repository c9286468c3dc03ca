/*
 * Checks an IPv4 endpoint, queue and handler, then starts an asynchronous prefix lookup whose
 * callback builds the IPv6 endpoints. A refused argument is logged and returns false before the
 * lookup starts, so the handler is not called on those paths. The callback works from a copy of
 * the socket address and does not use the endpoint object.
 */
#include "meshold/Broker/NETZigmor46Helper.h"

#include <cstring>

#include "kestros/dispatch/Queue.h"
#include "kestros/net/NWInterface.h"
#include "kestros/net/Nat64Discovery.h"
#include "meshold/Util/trelvo_log.h"

namespace net = kestros::net;

bool NETZigmor46Helper::performZigmor46WithEndpoint(const net::nw_endpoint_t& endpoint,
                                                    const std::shared_ptr<net::NWInterface>& interface,
                                                    const std::shared_ptr<kestros::dispatch::Queue>& queue,
                                                    Handler handler) {
    const auto* address = net::nw_endpoint_get_address(endpoint);
    if (!address) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null endpoint", __func__);
        return false;
    }
    // The family has to be checked before the cast below, which reads the bytes as an IPv4 socket
    // address.
    if (address->sa_family != net::kernel::kFamilyInet) {
        auto text = net::NWAddressEndpoint::endpointWithAddress(address);
        trelvo_log(TRELVO_LOG_ERR, "%s called with non-IPv4 endpoint %s", __func__,
                   text ? text->hostname().c_str() : "<unknown>");
        return false;
    }
    if (!queue) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null queue", __func__);
        return false;
    }
    if (!handler) {
        trelvo_log_backtrace(TRELVO_LOG_ERR, "%s called with null handler", __func__);
        return false;
    }
    // Copied by value because the callback may run after the caller has released the endpoint that
    // owns the address.
    const auto v4 = *reinterpret_cast<const net::kernel::sockaddr_in*>(address);
    // A null interface is passed on as index 0.
    return net::nw_nat64_copy_prefixes_async(
        interface ? interface->interfaceIndex() : 0, queue,
        [v4, handler = std::move(handler)](const std::vector<net::Nat64Prefix>& prefixes) {
            std::vector<net::nw_endpoint_t> synthesized;
            for (const auto& prefix : prefixes) {
                net::kernel::sockaddr_in6 v6{};
                // A prefix that cannot embed the address is skipped, so two prefixes with one
                // failure still give one endpoint.
                if (!net::nw_nat64_synthesize_v6(prefix, v4.sin_addr, v6.sin6_addr)) continue;
                v6.sin6_len = sizeof v6;
                v6.sin6_family = net::kernel::kFamilyInet6;
                // Both port fields are in network byte order, so no swap is needed.
                v6.sin6_port = v4.sin_port;
                if (auto e = net::nw_endpoint_create_address(reinterpret_cast<const net::kernel::sockaddr*>(&v6)))
                    synthesized.push_back(std::move(e));
            }
            // The handler gets nullopt instead of an empty list, so a list it receives has at
            // least one endpoint.
            if (synthesized.empty())
                handler(std::nullopt);
            else
                handler(std::move(synthesized));
        });
}
