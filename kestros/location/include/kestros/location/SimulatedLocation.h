#pragma once

// The simulated location back end: controls for tests and the device simulator.
// Defaults: services enabled, every bundle authorised always, no fix yet, no shifted region;
// refusals carry kLocationRecoverySuggestionKey.
// A running device's first fix may be given in kSimulatedFixPath under the device root, and
// whether location services are on in kSimulatedSettingsPath (both read when the back end starts
// and when it is reset; setEnabled overrides the settings).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/base/Error.h"

#include "kestros/location/LocationManager.h"

namespace kestros::location {

// A property list (any form) with "Latitude" and "Longitude" in degrees, and optionally
// "HorizontalAccuracy" (65 when missing), "VerticalAccuracy", "Altitude", "Course", "Speed" and
// "Age" (seconds before the back end starts).
inline constexpr char kSimulatedFixPath[] = "/var/db/kestros/location/SimulatedFix.plist";
// A property list (any form) whose boolean kLocationServicesEnabledKey is the services' switch;
// services stay on without it.
inline constexpr char kSimulatedSettingsPath[] = "/var/db/kestros/location/SimulatedSettings.plist";
inline constexpr char kLocationServicesEnabledKey[] = "LocationServicesEnabled";

// Where coordinates need a shift, and what the shift gives.
struct ShiftRegion {
    double south = 0, north = 0, west = 0, east = 0;  // degrees, bounds included
    double latitudeOffset = 0, longitudeOffset = 0;   // added by a shift
    double accuracy = 0;                              // the shifted accuracy: this when above 0, else the given one
    std::optional<Error> failure{};                   // every shift fails with this
    bool needsNetwork = false;                        // the shifter says it must go to the network first
};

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
    // What the wearer answers a bundle's request for access (AuthorizedWhenInUse until set), and
    // how many times the bundle was asked.
    void setPromptAnswer(AuthorizationStatus status);
    int authorizationPrompts(const std::string& bundleIdentifier) const;
    // The user's own choice (what withholding gives back), and the bundles registered as clients.
    AuthorizationStatus userAuthorization(const std::string& bundleIdentifier) const;
    std::vector<std::string> registeredClients() const;
    // Switching services off reports kLocationErrorDenied to updating managers and stops them.
    void setEnabled(bool enabled);

    std::optional<Location> latestLocation() const;
    size_t updatingManagers() const;

    void setShiftRegion(std::optional<ShiftRegion> region);
    std::optional<ShiftRegion> shiftRegion() const;
    size_t shiftCount() const;

    // The fix a seed file gives, stamped relative to `now`; none when the bytes are not one.
    static std::optional<Location> fixFromPropertyList(std::span<const uint8_t> bytes, double now);

    struct Impl;

private:
    friend class LocationManager;
    SimulatedLocation();
    void failUpdating(std::optional<Error> error, bool stop);
    void announceAuthorization();
    Impl* impl_;
};

}  // namespace kestros::location
