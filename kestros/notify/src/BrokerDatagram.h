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

// Handles bytes as a datagram read from this process's delivery socket, sent by process sender,
// on a client with one registration (id 1) of the name "n" whose callback is onPost.
void feedDeliveryDatagram(std::span<const uint8_t> bytes, int32_t sender, const Broker::PostCallback& onPost);

// True on a broker client's reader thread while it hands on a post it read, outside any block:
// a handler whose queue is idle may run right there instead of waking a worker for it.
bool handingOnFromBroker();

}  // namespace kestros::notify::detail
