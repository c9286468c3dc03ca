#pragma once

// Civic information (the address around the last fix) for services that need the caller's
// place, such as local short codes dialled over Wi-Fi. The geocoder behind it is simulated:
// a lookup starts only while the requesting service is authorised, and the answer is delivered
// through the simulation controls below. Observers are told on their own queues.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kestros/dispatch/Queue.h"

namespace kestros::location {

struct CivicInfo {
    double latitude = 0;
    double longitude = 0;
    std::string country;
    std::string state;
    std::string city;
    std::string postalCode;
    bool operator==(const CivicInfo&) const = default;
};

class CivicInfoService {
public:
    static CivicInfoService& shared();

    // Starts a lookup; false when the service is not authorised (nothing will arrive).
    bool requestCivicInfo();
    // The latest civic information, if any arrived.
    std::optional<CivicInfo> current() const;

    using Observer = std::function<void(const CivicInfo&)>;
    // Told of every arrival whose state is not empty. The token removes the observer.
    uint64_t addObserver(dispatch::QueuePtr queue, Observer observer);
    void removeObserver(uint64_t token);

    // ---- simulation ----
    void setAuthorized(bool authorized);  // default: authorised
    // The geocoder's answer: stored, and announced when its state is not empty.
    void deliver(const CivicInfo& info);
    size_t requestCount() const;
    void resetForTesting();

    struct Impl;

private:
    CivicInfoService();
    Impl* impl_;
};

}  // namespace kestros::location
