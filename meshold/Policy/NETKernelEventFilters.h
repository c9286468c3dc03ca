#pragma once

// The kernel network events the agent and policy managers act on. A message is 32-bit
// little-endian words: total size, vendor, class, subclass, event identifier, event code, then
// the event's data from byte 24. These read a message as it arrived (any bytes, any length).

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kNETKernelEventSubclassNetworkPolicy = 8;
inline constexpr uint32_t kNETKernelEventSubclassNetworkAgent = 9;

// An agent event (subclass 9, at least 40 bytes, its size within what arrived): true with its
// code and the agent's 16-byte identifier.
bool net_agent_event_parse(size_t length, const uint8_t* message, uint32_t* code, uint8_t agent[16]);
// A policy-changed event (subclass 8, code 1, at least 28 bytes, its size within what arrived).
bool net_policy_event_is_change(size_t length, const uint8_t* message);
