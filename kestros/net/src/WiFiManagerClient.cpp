#include "kestros/net/WiFiManagerClient.h"

#include <atomic>

#include "kestros/log/Log.h"

namespace kestros::net {

namespace {
std::atomic<size_t> gClients{0};
}  // namespace

std::shared_ptr<WiFiManagerClient> WiFiManagerClient::create(int32_t kind, std::string owner) {
    if (kind != 1) {
        KESTROS_LOG(log::kWarning, "Wi-Fi manager: no client of kind {}", kind);
        return nullptr;
    }
    ++gClients;
    return std::shared_ptr<WiFiManagerClient>(new WiFiManagerClient(kind, std::move(owner)));
}

WiFiManagerClient::~WiFiManagerClient() { --gClients; }

size_t WiFiManagerClient::activeClients() { return gClients.load(); }

}  // namespace kestros::net
