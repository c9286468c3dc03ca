#pragma once
// A client of the platform's Wi-Fi manager. While a program holds one, the Wi-Fi link stays up
// for it (the relay-calling keep-alive holds one); the simulated manager counts the clients so
// that tests and the device simulator can see who keeps the link.
#include <cstdint>
#include <memory>
#include <string>

namespace kestros::net {

class WiFiManagerClient {
public:
    // kind 1: a plain client. Answers null for an unknown kind.
    static std::shared_ptr<WiFiManagerClient> create(int32_t kind, std::string owner = {});
    ~WiFiManagerClient();
    WiFiManagerClient(const WiFiManagerClient&) = delete;
    WiFiManagerClient& operator=(const WiFiManagerClient&) = delete;

    int32_t kind() const { return kind_; }
    const std::string& owner() const { return owner_; }

    // Clients alive in this process.
    static size_t activeClients();

private:
    WiFiManagerClient(int32_t kind, std::string owner) : kind_(kind), owner_(std::move(owner)) {}
    int32_t kind_;
    std::string owner_;
};

}  // namespace kestros::net
