#pragma once

// The endpoint a client gets when it asks to hear when cellular use is refused by policy (a
// blocked event) or when a connection fails over cellular (a failed event). The class keeps one
// set of observers per kind and broadcasts each event to every observer of its kind. Blocked
// events come from the kernel's network-policy events and from clients that report them; failed
// events come from the client connections. Main queue only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kestros/qpc/Api.h"
#include "meshold/Broker/NETHelperEndpoint.h"

// A kernel network-policy event that denied an interface to a process: only the fields sent on.
struct NETNetworkPolicyEvent {
    int32_t effectivePID = 0;
    uint8_t effectiveUUID[16] = {};

    // The event of these bytes; none for anything but a well-formed interface-denied event.
    static std::optional<NETNetworkPolicyEvent> from(const void* bytes, size_t length);
};

class NETCellularPolicyObserver : public NETHelperEndpoint {
public:
    static constexpr const char* kObserveEntitlement = "com.quillon.meshold.cellular_blocked.observe";
    static constexpr uint64_t kMessageCellularBlocked = 22;
    static constexpr uint64_t kMessageCellularFailed = 36;

    // A blocked observer; null when the endpoint id is refused or the client lacks the entitlement.
    static std::shared_ptr<NETCellularPolicyObserver> create(const std::shared_ptr<NETClient>& client,
                                                             uint64_t endpointID);
    // A failed observer; the same checks.
    static std::shared_ptr<NETCellularPolicyObserver> createCellularFailedObserver(
        const std::shared_ptr<NETClient>& client, uint64_t endpointID);

    void destroy(bool clientRemoved) override;
    std::string description() const override;
    bool observesFailures() const { return failedKind_; }

    // Each value may be null; pid a uint64, uuid a UUID, bundle a string.
    static void notifyObserversBlockedPid(const kestros::qpc::qpc_object_t& pid, const kestros::qpc::qpc_object_t& uuid,
                                          const kestros::qpc::qpc_object_t& bundle);
    static void notifyObserversFailedPid(int32_t pid, const uint8_t* uuid, const char* bundle);
    // The kernel-event watcher's handler for network-policy events.
    static void handleKernelEvent(size_t length, const void* bytes);

    // Tests: forgets both sets and the kernel watch.
    static void resetForTesting();

private:
    explicit NETCellularPolicyObserver(bool failedKind) : failedKind_(failedKind) {}
    static std::shared_ptr<NETCellularPolicyObserver> make(const std::shared_ptr<NETClient>& client, uint64_t endpointID,
                                                           bool failedKind, const char* operation);
    bool failedKind_;
};
