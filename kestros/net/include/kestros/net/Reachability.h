#pragma once

// Whether an address can be reached, and over what, with a callback on a queue when that changes.
// Answers come from the simulated network state (SimulatedNetwork.h).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/net/NetError.h"

namespace kestros::net {

// Reachability flag bits.
enum ReachabilityFlag : uint32_t {
    kReachabilityTransientConnection = 1u << 0,   // over a connection that comes and goes (cellular)
    kReachabilityReachable = 1u << 1,
    kReachabilityConnectionRequired = 1u << 2,    // a connection must be brought up first
    kReachabilityConnectionOnTraffic = 1u << 3,
    kReachabilityInterventionRequired = 1u << 4,
    kReachabilityConnectionOnDemand = 1u << 5,
    kReachabilityIsLocalAddress = 1u << 16,       // an address of this device
    kReachabilityIsDirect = 1u << 17,             // no gateway in between
    kReachabilityIsWWAN = 1u << 18,               // over the cellular interface
};

class Reachability;
using ReachabilityPtr = std::shared_ptr<Reachability>;

class Reachability : public std::enable_shared_from_this<Reachability> {
public:
    using Callback = std::function<void(uint32_t flags)>;

    // From a socket address: 16-byte IPv4 (family 2, port, 4-byte address) or 28-byte IPv6
    // (family 30 as on the device, or the host's own IPv6 family number).
    static Result<ReachabilityPtr> createWithAddress(const void* address, size_t length);
    // The zero IPv4 address: "the internet in general".
    static ReachabilityPtr createWithZeroAddress();
    // A host by name: "localhost" is this device, any other name an address on the network
    // (the name is not resolved here). An empty name or one with a NUL is refused.
    static Result<ReachabilityPtr> createWithName(const std::string& hostName);

    ~Reachability();

    // The callback runs on the queue set with setDispatchQueue, only when the flags change.
    void setCallback(Callback callback);
    // Null detaches: no more callbacks. False when change notices cannot be had (see
    // SimulatedNetwork::setNotifierAvailable); the flags can still be read.
    bool setDispatchQueue(dispatch::QueuePtr queue);
    // The current flags; nullopt when they cannot be read (see SimulatedNetwork::setFlagsReadable).
    std::optional<uint32_t> flags() const;

    bool isLoopback() const { return loopback_; }

    struct Impl;

private:
    friend class SimulatedNetwork;
    explicit Reachability(bool loopback) : loopback_(loopback) {}
    const bool loopback_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace kestros::net
