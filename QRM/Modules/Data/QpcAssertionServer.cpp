#include "QRM/Modules/Data/QpcAssertionServer.h"

#include "QRM/Modules/Data/CallServiceProviderRegistry.h"
#include "Telvane/Source/TVNQpcServer/TVNQpcServer.h"

void QpcAssertionServer::handleConnection(const kestros::qpc::qpc_object_t& connection, std::span<const uint8_t> key) {
    (void)CallServiceProviderRegistry::registerProvider(connection, key);
}

void QpcAssertionServer::handleMessage(std::span<const uint8_t> key) { CallServiceProviderRegistry::unregisterProvider(key); }

kestros::qpc::qpc_connection_t QpcAssertionServer::copyConnection(std::span<const uint8_t> key) {
    return CallServiceProviderRegistry::firstConnection(key);
}

void QpcAssertionServer::copyAssertionNames(std::vector<std::string>& names, int32_t contextId) {
    names.clear();
    if (auto server = TVNQpcServer::instance()) names = server->getAssertionHolderNames("pdp " + std::to_string(contextId));
}
