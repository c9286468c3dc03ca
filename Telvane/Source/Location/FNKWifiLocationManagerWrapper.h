#pragma once
// The Wi-Fi calling location manager. Wi-Fi calling needs the device's position, and the user's
// consent for its location bundle follows the user's Wi-Fi calling switch: while the service is
// off the bundle's authorisation is withheld (the status it had is saved in the persistent
// store), and when the service comes on it is given back. Good fixes go out on
// "wifiLocationAvailable". The wrapper owns the one object, which must be made on the main queue.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>
#include <memory>
#include <optional>

#include "kestros/location/LocationManager.h"

inline constexpr const char* kFonikaBundleIdentifier = "com.quillon.fonika";
inline constexpr const char* kWifiCallingLocationBundle = "/System/Library/LocationBundles/WifiCalling.bundle";
// The authorisation to give back when the service comes on; present only while it is off.
inline constexpr const char* kWifiCallingLocationAuthorizationKey = "Drumvel::WifiCallingLocationAuthorizationStatus";

class FNKWifiLocationManager : public kestros::location::LocationManagerDelegate,
                               public std::enable_shared_from_this<FNKWifiLocationManager> {
public:
    // A fix this many whole seconds away from now (either way) is stale.
    static constexpr int kMaxLocationAgeSeconds = 61;

    // Makes the platform manager for the Wi-Fi calling bundle (call on the main queue).
    FNKWifiLocationManager();
    ~FNKWifiLocationManager() override;

    // Once per object: saves the current authorisation and withholds it.
    void initialize();
    void startLocationUpdates();
    void stopLocationUpdates();
    bool isLocationServiceEnabled() const;
    std::optional<kestros::location::Location> copyLastKnownLocation() const;
    bool isLocationServiceDenied() const { return locationServiceDenied_; }
    bool isLocationServiceAuthorized() const { return locationServiceAuthorized_; }
    void registerWifiCallingEntity();
    void setVoWiFiServiceEnabledByUser(bool enabled);
    void setVoWiFiServiceStatus(bool on);
    void handleDumpState() const;

    bool locationRequested() const { return locationRequested_; }
    bool locationAvailable() const { return locationAvailable_; }
    void setLocationAvailable(bool available) { locationAvailable_ = available; }
    double desiredLocationAccuracy() const { return desiredLocationAccuracy_; }
    void setDesiredLocationAccuracy(double metres) { desiredLocationAccuracy_ = metres; }
    int desiredIntegrity() const { return desiredIntegrity_; }
    void setDesiredIntegrity(int integrity) { desiredIntegrity_ = integrity; }
    bool isUpdating() const;

    void locationManagerDidUpdateLocations(kestros::location::LocationManager& manager,
                                           const std::vector<kestros::location::Location>& locations) override;
    void locationManagerDidFailWithError(kestros::location::LocationManager& manager,
                                         const std::optional<kestros::Error>& error) override;
    void locationManagerDidChangeAuthorizationStatus(kestros::location::LocationManager& manager,
                                                     kestros::location::AuthorizationStatus status) override;

private:
    void shouldUpdateLocation(bool start);
    // The saved status, or the current one after saving it.
    kestros::location::AuthorizationStatus saveCurrentAuthorization();
    void setAuthorized(bool authorized);

    kestros::location::LocationManagerPtr manager_;
    mutable std::mutex locationMutex_;
    std::optional<kestros::location::Location> location_;
    std::atomic<bool> locationRequested_{false};
    std::atomic<bool> locationAvailable_{false};
    std::atomic<bool> locationServiceDenied_{false};
    std::atomic<bool> locationServiceAuthorized_{true};
    bool initialized_ = false;
    std::atomic<int> desiredIntegrity_{kestros::location::kLocationIntegrityLowest};
    std::atomic<double> desiredLocationAccuracy_{kestros::location::kLocationAccuracyKilometer};
};

class FNKWifiLocationManagerWrapper {
public:
    // On the main queue only.
    static std::shared_ptr<FNKWifiLocationManagerWrapper> create();
    // Releases the object.
    void destroy();

    // Each does nothing without the object.
    void start();
    void startLocationUpdates();
    void stopLocationUpdates();
    void setVoWiFiServiceEnabledByUser(bool enabled);
    void setVoWiFiServiceStatus(bool enabled);
    bool isLocationServiceUsable() const;
    void handleDumpState() const;

    const std::shared_ptr<FNKWifiLocationManager>& object() const { return object_; }

private:
    std::shared_ptr<FNKWifiLocationManager> object_;
};

// "Not Determined", "Restricted", "Denied" or "Allowed (<n>)".
std::string authorizationStatusName(int status);
