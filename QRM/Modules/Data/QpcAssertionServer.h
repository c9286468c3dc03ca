#pragma once
// Client connections recorded under a byte key (a call provider's UUID), and the holders of the
// packet-data context assertions.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kestros/qpc/Api.h"

class QpcAssertionServer {
public:
    // The call-service provider registry's entries (CallServiceProviderRegistry).
    static void handleConnection(const kestros::qpc::qpc_object_t& connection, std::span<const uint8_t> key);
    static void handleMessage(std::span<const uint8_t> key);
    // The connection of the first entry with the key.
    static kestros::qpc::qpc_connection_t copyConnection(std::span<const uint8_t> key);
    // Names of the clients that hold "pdp <id>".
    static void copyAssertionNames(std::vector<std::string>& names, int32_t contextId);
};
