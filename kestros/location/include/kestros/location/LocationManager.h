#pragma once

// The location manager programs use: start and stop updates, filters, authorisation, and a
// delegate told of locations, errors and authorisation changes on the manager's queue. Fixes come
// from the simulated back end (SimulatedLocation.h).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/dispatch/Queue.h"

namespace kestros::location {

inline constexpr char kLocationErrorDomain[] = "kLocationErrorDomain";
enum LocationErrorCode : int64_t {
    kLocationErrorLocationUnknown = 0,  // no fix yet; updates go on
    kLocationErrorDenied = 1,           // services off, or this bundle is not allowed
    kLocationErrorNetwork = 2,
};

// A refusal's user info carries a text for the wearer under this key.
inline constexpr char kLocationRecoverySuggestionKey[] = "NSLocalizedRecoverySuggestion";
inline constexpr char kLocationDeniedRecoverySuggestion[] =
    "Location access is off for this app. Turn it on in Settings, under Privacy, Location Services.";

enum class AuthorizationStatus : int {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    AuthorizedAlways = 3,
    AuthorizedWhenInUse = 4,
};

// Desired accuracies, in metres (the two best ones are markers, not distances).
inline constexpr double kLocationAccuracyBestForNavigation = -2.0;
inline constexpr double kLocationAccuracyBest = -1.0;
inline constexpr double kLocationAccuracyNearestTenMeters = 10.0;
inline constexpr double kLocationAccuracyHundredMeters = 100.0;
inline constexpr double kLocationAccuracyKilometer = 1000.0;
inline constexpr double kLocationAccuracyThreeKilometers = 3000.0;
inline constexpr double kDistanceFilterNone = -1.0;

// How far a fix can be trusted; higher is better.
inline constexpr int kLocationIntegrityLowest = 0;
inline constexpr int kLocationIntegrityHigh = 100;

struct Coordinate {
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
};

struct Location {
    Coordinate coordinate;
    double altitude = 0;
    double horizontalAccuracy = 0;  // metres; negative: the coordinate is not valid
    double verticalAccuracy = -1;
    double timestamp = 0;  // absolute time (platform clock)
    int integrity = kLocationIntegrityLowest;
    double course = -1;  // degrees from north; negative: not known
    double speed = -1;   // metres per second; negative: not known

    // A fix taken now on the platform clock.
    static Location make(double latitude, double longitude, double horizontalAccuracy);
    // Great-circle distance in metres.
    double distanceFrom(const Location& other) const;
};

class LocationManager;
using LocationManagerPtr = std::shared_ptr<LocationManager>;

class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    virtual void locationManagerDidUpdateLocations(LocationManager& manager, const std::vector<Location>& locations) {}
    // The error may be missing, as the platform sometimes fails without one.
    virtual void locationManagerDidFailWithError(LocationManager& manager, const std::optional<Error>& error) {}
    virtual void locationManagerDidChangeAuthorizationStatus(LocationManager& manager, AuthorizationStatus status) {}
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
public:
    // Acts for the bundle; the delegate runs on the queue (the main queue when none is given).
    static LocationManagerPtr create(std::string bundleIdentifier, dispatch::QueuePtr queue = nullptr);
    ~LocationManager();

    const std::string& bundleIdentifier() const;

    void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate);
    std::shared_ptr<LocationManagerDelegate> delegate() const;

    // Fixes closer than this to the last delivered one are not delivered (kDistanceFilterNone: all).
    void setDistanceFilter(double metres);
    double distanceFilter() const;
    // Kept for the back end; the simulated one delivers fixes as given.
    void setDesiredAccuracy(double metres);
    double desiredAccuracy() const;

    // Starting while services are off or the bundle is denied or restricted reports
    // kLocationErrorDenied and does not start. A started manager gets the latest fix at once.
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdating() const;
    // One fix: the latest one the service holds, or the next to arrive; refused as a start is.
    void requestLocation();
    bool isRequestingLocation() const;
    // The simulated service keeps no significant-change monitoring; stopping is always allowed.
    void stopMonitoringSignificantLocationChanges();
    // The last fix delivered to this manager.
    std::optional<Location> location() const;

    AuthorizationStatus authorizationStatus() const;
    // The status in effect: Denied while withheld, otherwise the user's choice for the bundle.
    static AuthorizationStatus authorizationStatus(const std::string& bundleIdentifier);
    static bool locationServicesEnabled();

    // A system service may withhold a bundle's authorisation and give it back; giving it back
    // restores the user's own choice, so no caller can grant more than the user did.
    static void setAuthorizationWithheld(const std::string& bundleIdentifier, bool withheld);
    static bool isAuthorizationWithheld(const std::string& bundleIdentifier);
    // Asks the wearer to allow use while the program is in use, once: only while the bundle's own
    // choice is NotDetermined and services are on. The answer arrives as an authorisation change.
    void requestWhenInUseAuthorization();
    // Makes the bundle known to location services as a client (it then shows in the settings).
    void registerAsLocationClient();

    struct Impl;

private:
    LocationManager() = default;
    std::shared_ptr<Impl> impl_;
    friend class SimulatedLocation;
};

}  // namespace kestros::location
