#pragma once

// The simulated location back end: controls for tests and the device simulator.
// Defaults: services enabled, every bundle authorised always, no fix yet.
//
// A device run as processes scripts its fix in the device root's kSimulatedLocationScriptPath, a
// property list with "Latitude" and "Longitude" (degrees) and optionally "HorizontalAccuracy"
// (metres, 65 when absent): without a fix of its own, the simulator takes it (stamped then) when
// a manager starts updating.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kestros/location/LocationManager.h"

namespace kestros::location {

inline constexpr const char* kSimulatedLocationScriptPath = "/System/Library/Kestros/SimulatedLocation.plist";

class SimulatedLocation {
public:
    static SimulatedLocation& shared();

    // A new fix for every updating manager (each applies its distance filter). A zero timestamp
    // is stamped with the platform clock.
    void deliverLocation(Location location);
    void deliverLocation(double latitude, double longitude, double horizontalAccuracy = 65);
    // A failure for every updating manager; the manager keeps updating (the delegate decides).
    void deliverError(const std::string& domain, int64_t code);
    void deliverErrorWithoutObject();
    // The status of every bundle without one of its own, or of one bundle; managers whose status
    // changes are told.
    void setAuthorization(AuthorizationStatus status);
    void setAuthorization(const std::string& bundleIdentifier, AuthorizationStatus status);
    // The user's own choice (what withholding gives back), and the bundles registered as clients.
    AuthorizationStatus userAuthorization(const std::string& bundleIdentifier) const;
    std::vector<std::string> registeredClients() const;
    // Switching services off reports kLocationErrorDenied to updating managers and stops them.
    void setEnabled(bool enabled);

    std::optional<Location> latestLocation() const;
    size_t updatingManagers() const;

    struct Impl;

private:
    friend class LocationManager;
    SimulatedLocation();
    void failUpdating(std::optional<Error> error, bool stop);
    void announceAuthorization();
    Impl* impl_;
};

}  // namespace kestros::location
