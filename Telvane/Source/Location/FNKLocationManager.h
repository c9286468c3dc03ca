#pragma once
// The daemon's general location-services delegate: owns a platform location manager for
// "com.quillon.fonika", keeps the last location and the authorisation state, and reports on the
// events "locationUpdated", "locationError" and "locationAuthorizationChanged".
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/location/LocationManager.h"

// The client error name of a location failure.
std::string mapLocationError(const std::string& domain, int64_t code);

class FNKLocationManager : public kestros::location::LocationManagerDelegate,
                           public std::enable_shared_from_this<FNKLocationManager> {
public:
    // The one instance, made on first call; main calls it at start-up. The delegate methods run
    // on the main queue.
    static std::shared_ptr<FNKLocationManager> sharedManager();
    static void resetForTests();

    ~FNKLocationManager() override;

    void shouldUpdateLocation(bool update);
    void startLocationUpdates();
    void stopLocationUpdates();
    bool isLocationServiceEnabled() const;
    // Nothing when location services are off.
    std::optional<kestros::location::Location> copyLastKnownLocation() const;
    bool isLocationServiceDenied() const;
    bool isLocationServiceAuthorized() const;

    std::optional<kestros::location::Location> location() const;
    bool locationRequested() const;
    bool locationAvailable() const;

    void locationManagerDidUpdateLocations(kestros::location::LocationManager& manager,
                                           const std::vector<kestros::location::Location>& locations) override;
    void locationManagerDidFailWithError(kestros::location::LocationManager& manager,
                                         const std::optional<kestros::Error>& error) override;
    void locationManagerDidChangeAuthorizationStatus(kestros::location::LocationManager& manager,
                                                     kestros::location::AuthorizationStatus status) override;

private:
    FNKLocationManager() = default;
    void init();

    mutable std::mutex mutex_;
    kestros::location::LocationManagerPtr manager_;
    std::optional<kestros::location::Location> location_;
    bool locationRequested_ = false;
    bool locationAvailable_ = false;
    bool locationServiceDenied_ = false;
    bool locationServiceAuthorized_ = true;
};
