#pragma once

// A privileged client's view of every client connection of the daemon: the watcher endpoint gets
// one connection-added event for each connection that exists when it is made, then an event for
// every connection that is created, updated or removed, and it may tell the daemon to treat one
// connection's path conditions as satisfied. Main queue only.

#include <cstdint>
#include <memory>
#include <string>

#include "kestros/qpc/Api.h"
#include "meshold/Broker/NETHelperEndpoint.h"

class NETClient;
class NETClientConnection;

class NETClientWatcher : public NETHelperEndpoint {
public:
    // The event codes the connections pass in, and the message types they become.
    static constexpr uint8_t kEventCreated = 1;
    static constexpr uint8_t kEventUpdated = 2;
    static constexpr uint8_t kEventDestroyed = 3;
    static constexpr uint64_t kMessageConnectionAdded = 300;
    static constexpr uint64_t kMessageConnectionUpdated = 301;
    static constexpr uint64_t kMessageConnectionRemoved = 302;
    static constexpr uint64_t kRequestOverrideSatisfied = 50000;
    static constexpr const char* kFetchDetailsEntitlement = "com.quillon.meshold.fetch_details";
    static constexpr const char* kOverrideSatisfiedEntitlement = "com.quillon.meshold.override_satisfied";

    // Makes the watcher, sends it one added event per existing connection, then adds it to the
    // client; false when no watcher was made (id taken or 0, or the client lacks the entitlement).
    static bool addWatcherForClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID);
    // Every watcher sends the event about connection (built once); codes other than 1-3 send nothing.
    static void notifyWatchersEvent(uint8_t event, const NETClientConnection& connection);
    // The event message, or null for an unknown code or a connection without a client. Its
    // parameters and paths are copies without the proxy user names and passwords.
    static kestros::qpc::qpc_object_t createEventMessage(uint8_t event, const NETClientConnection& connection);
    static size_t watcherCount();
    // Tests: forgets every watcher.
    static void resetForTesting();

    void handleMessage(const kestros::qpc::qpc_object_t& request, uint64_t type) override;
    void overrideSatisfied(const kestros::qpc::qpc_object_t& request);
    void destroy(bool clientRemoved) override;
    std::string description() const override;

private:
    NETClientWatcher() = default;
    bool initWithClient(const std::shared_ptr<NETClient>& client, uint64_t endpointID);
};
