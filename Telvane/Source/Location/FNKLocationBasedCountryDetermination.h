#pragma once
// Where the device is, for Wi-Fi calling: one civic-address lookup at a time (a position from the
// Wi-Fi calling location manager, resolved to an address by the mobile helper, which answers
// through the client request "kSetCivicInfoBasedOnCurrentLocation"), the last address, and the
// Wi-Fi calling switches passed on to the location manager.
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "Telvane/Helper/Shared/Client/TVNHelper.h"
#include "Telvane/Source/Location/FNKWifiLocationManagerWrapper.h"
#include "kestros/fku/SharedSynchronizable.h"
#include "kestros/fku/Singleton.h"

struct CivicInfo {
    double latitude = 0;
    double longitude = 0;
    std::string country;
    std::string state;
    std::string city;
    std::string postalCode;
};

class FNKLocationBasedCountryDetermination
    : public fku::SharedLoggable<FNKLocationBasedCountryDetermination>,
      public fku::Singleton<FNKLocationBasedCountryDetermination, fku::PthreadMutexGuardPolicy> {
public:
    // The process-wide determination, created on first use.
    using fku::Singleton<FNKLocationBasedCountryDetermination, fku::PthreadMutexGuardPolicy>::instance;
    static std::shared_ptr<FNKLocationBasedCountryDetermination> create();

    // Synchronous: true when a position lookup was started.
    bool requestCivicInfo();
    // Posted.
    void requestCivicInfoForLocation(double latitude, double longitude);
    // Posted: stores the address, ends a pending lookup, fires "countryOfOriginationAvailable"
    // for a country and "civicStateAvailable" for a state.
    void setCivicInfo(std::string country, std::string state, std::string city, std::string postalCode);
    void setVoWiFiFeatureEnabled(bool enabled);
    void setVoWiFiServiceEnabledByUser(bool enabled);
    void dumpState();
    // Synchronous.
    std::string getLastKnownCountryCode();
    void getCivicInfo(double& latitude, double& longitude, std::string& country, std::string& state,
                      std::string& city, std::string& postalCode);
    bool isLocationServiceUsable();

    // Synchronous, for tests and dumps: whether a position or a helper answer is awaited.
    bool isLocationRequested();
    bool hasPendingHelper();
    std::shared_ptr<FNKWifiLocationManagerWrapper> getWifiLocation();

private:
    friend std::shared_ptr<FNKLocationBasedCountryDetermination>
    fku::make_shared_ptr<FNKLocationBasedCountryDetermination>();
    FNKLocationBasedCountryDetermination();

    void bootstrap();
    void handleWifiLocationCreated(std::shared_ptr<FNKWifiLocationManagerWrapper> wrapper);
    void handleWifiLocationAvailable_sync(double latitude, double longitude);
    void requestCivicInfoForLocation_sync(double latitude, double longitude);
    void setCivicInfo_sync(const std::string& country, const std::string& state, const std::string& city,
                           const std::string& postalCode);

    std::shared_ptr<FNKWifiLocationManagerWrapper> wifiLocation_;
    bool locationRequested_ = false;
    CivicInfo civic_;
    TVNHelperRef pendingHelper_;
    bool voWiFiFeatureEnabled_ = false;
    boost::signals2::scoped_connection wifiLocationConnection_;
};

// Whether the device is in the SIM's home country; true whenever that cannot be told.
bool isInHomeCountry();
