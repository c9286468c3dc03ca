#pragma once
// Who registered as a call-service provider: the provider's 16-byte UUID and the client
// connection it came on. Nothing reads it beyond recording; a connection's entries go with the
// connection. Any thread.
#include <cstddef>
#include <cstdint>
#include <span>

#include "kestros/qpc/Api.h"

class CallServiceProviderRegistry {
public:
    static constexpr size_t kUuidBytes = 16;
    // Bounded against a client that registers in a loop.
    static constexpr size_t kMaxEntries = 256;

    // Records {uuid, connection} only for a connection and a 16-byte UUID; a repeated UUID is a
    // second entry. False when nothing was recorded.
    static bool registerProvider(const kestros::qpc::qpc_object_t& connection, std::span<const uint8_t> uuid);
    // Drops every entry with the UUID.
    static void unregisterProvider(std::span<const uint8_t> uuid);

    static size_t countForUuid(std::span<const uint8_t> uuid);
    static size_t countForConnection(const kestros::qpc::qpc_connection_t& connection);
    // The connection of the first entry with the UUID; none when there is none.
    static kestros::qpc::qpc_connection_t firstConnection(std::span<const uint8_t> uuid);
};

// The entry points other components call.
inline bool registerCallServiceProvider(const kestros::qpc::qpc_object_t& connection, std::span<const uint8_t> uuid) {
    return CallServiceProviderRegistry::registerProvider(connection, uuid);
}
inline void unregisterCallServiceProvider(std::span<const uint8_t> uuid) {
    CallServiceProviderRegistry::unregisterProvider(uuid);
}
