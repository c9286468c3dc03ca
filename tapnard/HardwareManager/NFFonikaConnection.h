#pragma once
// Tracks whether the phone network's country is China, which the controller must know for its
// emulation configuration: 460 (the country's mobile country number) while it is, else 0. The
// value is kept in the daemon's preferences under "LastKnownCountryCode", so that it holds from
// start-up until the network is known again, and follows the telephony client's change
// notification.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/base/Object.h"
#include "kestros/notify/NotificationCenter.h"

namespace tapnard {

inline constexpr const char* kNFLastKnownCountryCodeKey = "LastKnownCountryCode";

// Where the network's country comes from: ISO 3166-1 alpha-2 codes, none when unknown, and the
// name of the process-local notification posted when they change.
struct NFCountryCodeSource {
    std::function<std::optional<std::string>()> networkCountryCode;
    std::function<std::optional<std::string>()> lastKnownNetworkCountryCode;
    std::string changedNotification;
};

// The platform's telephony client.
NFCountryCodeSource NFTelephonyCountryCodeSource();
// Replaces the source of the connections made from now on; none restores the telephony client.
void NFSetCountryCodeSourceForTests(std::optional<NFCountryCodeSource> source);

class NFFonikaConnection : public kestros::Object {
public:
    static constexpr uint32_t kChinaCountryCode = 460;

    static std::shared_ptr<NFFonikaConnection> init();
    ~NFFonikaConnection() override;

    // Reads the network's country again and keeps (and stores) the value when it changed.
    void updateChinaCountryCode();
    uint32_t lastKnownCountryCode() const;
    // Never in reset: the tracker holds no connection that could be.
    uint32_t isInReset() const { return 0; }
    bool openConnection();
    void handleNotification(const std::string& name, const void* info) {
        (void)name;
        (void)info;
    }

    NFFonikaConnection() = default;  // use init()

private:
    // False when no country code was known.
    bool _updateChinaCountryCode();

    mutable std::mutex lock_;
    uint32_t currentCountryCode_ = 0;
    NFCountryCodeSource source_;
    kestros::notify::ObserverToken observation_;
};

}  // namespace tapnard
