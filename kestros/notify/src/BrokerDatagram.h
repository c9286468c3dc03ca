#pragma once

// The broker client's handling of one datagram from the broker, reachable without a socket so
// that the fuzz harness can feed it.

#include <cstdint>
#include <span>

#include "kestros/notify/Broker.h"

namespace kestros::notify::detail {

// Handles bytes as a datagram from the broker on a client with one register call in flight
// (seq 1) and one registration (id 1) whose callback is onPost.
void feedBrokerDatagram(std::span<const uint8_t> bytes, const Broker::PostCallback& onPost);

}  // namespace kestros::notify::detail
