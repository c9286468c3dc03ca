#pragma once
// The Wi-Fi calling location manager: asks the platform for a position when Wi-Fi calling needs
// one and reports it on "wifiLocationAvailable". The wrapper owns the one platform-side object,
// which must be made on the main queue.
#include <memory>

#include "kestros/location/LocationManager.h"

inline constexpr const char* kFonikaBundleIdentifier = "com.quillon.fonika";

class FNKWifiLocationManager : public kestros::location::LocationManagerDelegate,
                               public std::enable_shared_from_this<FNKWifiLocationManager> {
public:
    // A fix older (or newer) than this many whole seconds is stale.
    static constexpr int kMaxLocationAgeSeconds = 61;
    // Only fixes at least this accurate (metres) are reported.
    static constexpr double kDesiredAccuracy = kestros::location::kLocationAccuracyHundredMeters;

    void initialize();
    void startLocationUpdates();
    void stopLocationUpdates();
    void setVoWiFiServiceEnabledByUser(bool enabled);
    void setVoWiFiServiceStatus(bool enabled);
    bool isLocationServiceUsable() const;
    void dumpState() const;

    bool isUpdating() const;
    bool voWiFiServiceStatus() const { return voWiFiServiceStatus_; }
    bool voWiFiEnabledByUser() const { return voWiFiEnabledByUser_; }

    void locationManagerDidUpdateLocations(kestros::location::LocationManager& manager,
                                           const std::vector<kestros::location::Location>& locations) override;
    void locationManagerDidFailWithError(kestros::location::LocationManager& manager,
                                         const std::optional<kestros::Error>& error) override;

private:
    kestros::location::LocationManagerPtr manager_;
    bool voWiFiEnabledByUser_ = false;
    bool voWiFiServiceStatus_ = false;
};

class FNKWifiLocationManagerWrapper {
public:
    // On the main queue only.
    static std::shared_ptr<FNKWifiLocationManagerWrapper> create();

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
