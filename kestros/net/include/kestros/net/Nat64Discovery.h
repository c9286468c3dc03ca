#pragma once

// NAT64 prefix discovery of an interface, as the platform answers it: asynchronously, on the
// queue given, with the prefixes the network announced (lengths 32, 40, 48, 56, 64 or 96 bits).
// The simulated device's prefixes are set per interface index (0: any interface).

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kestros/net/AddressEndpoint.h"

namespace kestros::dispatch {
class Queue;
}

namespace kestros::net {

struct Nat64Prefix {
    std::array<uint8_t, 16> bytes{};
    uint32_t lengthBits = 96;
};

using Nat64PrefixHandler = std::function<void(const std::vector<Nat64Prefix>& prefixes)>;
// False (and the handler never runs) when the discovery cannot be started.
bool nw_nat64_copy_prefixes_async(uint32_t interfaceIndex, const std::shared_ptr<kestros::dispatch::Queue>& queue,
                                  Nat64PrefixHandler handler);
// The RFC 6052 synthesis of an IPv6 address from a prefix and an IPv4 address; false for an
// unsupported prefix length.
bool nw_nat64_synthesize_v6(const Nat64Prefix& prefix, const uint8_t ipv4[4], uint8_t out[16]);

void nw_nat64_set_prefixes_for_tests(uint32_t interfaceIndex, std::vector<Nat64Prefix> prefixes);
void nw_nat64_set_discovery_refused_for_tests(bool refused);
// Held answers wait until released by their number (0: the first held since the last reset).
void nw_nat64_hold_answers_for_tests(bool hold);
bool nw_nat64_release_answer_for_tests(size_t request);
void nw_nat64_reset_for_tests();

}  // namespace kestros::net
