#pragma once

// Whether the internet or the local Wi-Fi network can be reached, with the in-process
// notification "kNetworkReachabilityChangedNotification" (object: the observer) when that
// changes. The notifier runs on the queue that started it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Whirlex/Launch/WLXUtilities.h"

namespace kestros::net {
class Reachability;
}

namespace whirlex {

inline constexpr const char* kWLXNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

class WLXReachability : public std::enable_shared_from_this<WLXReachability> {
public:
    // None when the platform cannot observe that address.
    static std::shared_ptr<WLXReachability> reachabilityWithAddress(const void* socketAddress, size_t length);
    static std::shared_ptr<WLXReachability> reachabilityWithHostName(const std::string& hostName);
    static std::shared_ptr<WLXReachability> reachabilityForInternetConnection();
    // The link-local network 169.254.0.0; answers only the local Wi-Fi status.
    static std::shared_ptr<WLXReachability> reachabilityForLocalWiFi();
    ~WLXReachability();

    bool startNotifier();
    void stopNotifier();
    WLXNetworkStatus currentReachabilityStatus() const;
    // Read now; false when the flags cannot be read.
    bool connectionRequired() const;
    uint32_t flags() const { return flags_; }
    void setFlags(uint32_t flags) { flags_ = flags; }
    void resetFlags() { flags_ = 0; }

private:
    explicit WLXReachability(std::shared_ptr<kestros::net::Reachability> ref) : ref_(std::move(ref)) {}
    std::shared_ptr<kestros::net::Reachability> ref_;
    bool alwaysReturnLocalWiFiStatus_ = false;
    // Written by the notifier's queue, read from any.
    std::atomic<uint32_t> flags_{0};
};

}  // namespace whirlex
