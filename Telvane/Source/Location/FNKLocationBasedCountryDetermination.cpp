#include "Telvane/Source/Location/FNKLocationBasedCountryDetermination.h"

#include <algorithm>
#include <cctype>

#include "QRM/Modules/Subscriber/SubscriberUtility.h"
#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Helper/Shared/Client/TVNHelperClient.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Utilities/IsoMccCache.h"

using Self = FNKLocationBasedCountryDetermination;

FNKLocationBasedCountryDetermination::FNKLocationBasedCountryDetermination()
    : fku::SharedLoggable<Self>("FNKLocationBasedCountryDetermination", makeStaticLogger("loc")) {}

std::shared_ptr<Self> FNKLocationBasedCountryDetermination::create() {
    auto self = fku::make_shared_ptr<Self>();
    self->execute_async([self] { self->bootstrap(); });
    return self;
}

void FNKLocationBasedCountryDetermination::bootstrap() {
    wifiLocationConnection_ = event::global::wifiLocationAvailable.connectMember(
        getStrongSelf(), getQueue(), &Self::handleWifiLocationAvailable_sync);
    civic_ = CivicInfo{};
    pendingHelper_.reset();
    std::weak_ptr<Self> weak = getWeakSelf();
    // The platform object behind the wrapper must be made on the main queue.
    kestros::dispatch::Queue::main()->async([weak] {
        if (!weak.lock()) return;
        auto wrapper = FNKWifiLocationManagerWrapper::create();
        if (auto self = weak.lock()) {
            self->execute_async([self, wrapper] { self->handleWifiLocationCreated(wrapper); });
        }
    });
}

void FNKLocationBasedCountryDetermination::handleWifiLocationCreated(
    std::shared_ptr<FNKWifiLocationManagerWrapper> wrapper) {
    getLogger().write(fku::level::kInfo, "handleWifiLocationCreated");
    wrapper->start();
    wifiLocation_ = std::move(wrapper);
    wifiLocation_->setVoWiFiServiceStatus(voWiFiFeatureEnabled_);
}

bool FNKLocationBasedCountryDetermination::requestCivicInfo() {
    return execute_sync([this] {
        civic_.latitude = 0;
        civic_.longitude = 0;
        if (!wifiLocation_ || !wifiLocation_->isLocationServiceUsable()) {
            getLogger().write(fku::level::kInfo,
                              "FNKLocationBasedCountryDetermination::requestCivicInfo location service not authorized");
            return false;
        }
        execute_weak([](const std::shared_ptr<Self>& self) {
            if (self->wifiLocation_) self->wifiLocation_->startLocationUpdates();
        });
        locationRequested_ = true;
        getLogger().write(fku::level::kInfo,
                          "FNKLocationBasedCountryDetermination::requestCivicInfo: start location lookup");
        return true;
    });
}

void FNKLocationBasedCountryDetermination::handleWifiLocationAvailable_sync(double latitude, double longitude) {
    if (wifiLocation_) wifiLocation_->stopLocationUpdates();
    if (!locationRequested_) {
        getLogger().write(fku::level::kInfo,
                          "FNKLocationBasedCountryDetermination::handleWifiLocationAvailable_sync ignoring unsolicited "
                          "update");
        return;
    }
    civic_.latitude = latitude;
    civic_.longitude = longitude;
    locationRequested_ = false;
    // Coordinates are personal data: they stay out of the info-level log.
    getLogger().log(fku::level::kDebug, "FNKLocationBasedCountryDetermination::handleWifiLocationAvailable_sync {}, {}",
                    latitude, longitude);
    execute_weak([latitude, longitude](const std::shared_ptr<Self>& self) {
        self->requestCivicInfoForLocation_sync(latitude, longitude);
    });
}

void FNKLocationBasedCountryDetermination::requestCivicInfoForLocation(double latitude, double longitude) {
    execute_weak([latitude, longitude](const std::shared_ptr<Self>& self) {
        self->requestCivicInfoForLocation_sync(latitude, longitude);
    });
}

void FNKLocationBasedCountryDetermination::requestCivicInfoForLocation_sync(double latitude, double longitude) {
    if (pendingHelper_) {
        getLogger().write(fku::level::kInfo,
                          "FNKLocationBasedCountryDetermination was already requesting Current Civic Info");
        return;
    }
    getLogger().write(fku::level::kInfo, "FNKLocationBasedCountryDetermination Requesting Current Civic Info");
    TVNHelperRef helper = getMobileHelper();
    if (!helper) return;
    const TVNHelperResult result = TVNHelperRequestCivicInfo(helper, latitude, longitude);
    if (!result.ok()) {
        getLogger().log(fku::level::kInfo, "FNKLocationBasedCountryDetermination Got error requesting civic info {}",
                        result.code);
        // No answer comes for a refused request; keeping the helper would refuse every later
        // request for good.
        TVNHelperDestroy(helper);
        return;
    }
    pendingHelper_ = std::move(helper);
}

void FNKLocationBasedCountryDetermination::setCivicInfo(std::string country, std::string state, std::string city,
                                                        std::string postalCode) {
    execute_weak([country = std::move(country), state = std::move(state), city = std::move(city),
                  postalCode = std::move(postalCode)](const std::shared_ptr<Self>& self) {
        self->setCivicInfo_sync(country, state, city, postalCode);
    });
}

void FNKLocationBasedCountryDetermination::setCivicInfo_sync(const std::string& country, const std::string& state,
                                                             const std::string& city, const std::string& postalCode) {
    civic_.country = country;
    civic_.state = state;
    civic_.city = city;
    civic_.postalCode = postalCode;
    if (pendingHelper_) {
        TVNHelperDestroy(pendingHelper_);
        pendingHelper_.reset();
    } else {
        getLogger().write(fku::level::kInfo,
                          "FNKLocationBasedCountryDetermination::setCivicInfo was called without a helper");
    }
    // The address is personal data: only the country goes to the info-level log.
    getLogger().log(fku::level::kInfo, "FNKLocationBasedCountryDetermination::setCivicInfo received : country = {}",
                    country);
    getLogger().log(fku::level::kDebug,
                    "FNKLocationBasedCountryDetermination::setCivicInfo received : country = {}, state = {}, city = {}, "
                    "postalCode = {}",
                    country, state, city, postalCode);
    if (!country.empty()) event::global::countryOfOriginationAvailable.fire();
    if (!state.empty()) event::global::civicStateAvailable.fire();
}

void FNKLocationBasedCountryDetermination::setVoWiFiFeatureEnabled(bool enabled) {
    execute_weak([enabled](const std::shared_ptr<Self>& self) {
        if (enabled == self->voWiFiFeatureEnabled_) return;
        self->voWiFiFeatureEnabled_ = enabled;
        if (self->wifiLocation_) self->wifiLocation_->setVoWiFiServiceStatus(enabled);
    });
}

void FNKLocationBasedCountryDetermination::setVoWiFiServiceEnabledByUser(bool enabled) {
    execute_weak([enabled](const std::shared_ptr<Self>& self) {
        if (self->wifiLocation_) {
            self->wifiLocation_->setVoWiFiServiceEnabledByUser(enabled);
        } else {
            self->getLogger().write(fku::level::kError,
                                    "setVoWiFiServiceEnabledByUser(): WifiCalling location should be ready by now");
        }
    });
}

void FNKLocationBasedCountryDetermination::dumpState() {
    execute_weak([](const std::shared_ptr<Self>& self) {
        const fku::StaticLogger& log = self->getLogger();
        const CivicInfo& c = self->civic_;
        log.write(fku::level::kInfo, "------ LocationBasedCountryDetermination state ------");
        log.log(fku::level::kInfo, "VoWiFiFeatureEnabled: {}", self->voWiFiFeatureEnabled_ ? 1 : 0);
        log.log(fku::level::kInfo, "WifiLocation: {}, RequestedLocation: {}", self->wifiLocation_ ? "valid" : "missing",
                self->locationRequested_ ? 1 : 0);
        log.log(fku::level::kInfo, "Longitude: {}, Latitude: {}", c.longitude, c.latitude);
        log.log(fku::level::kInfo, "LastKnownCountryCode: {}, LastKnownState:{}, LastKnownCity:{}, LastKnownPostalCode:{}",
                c.country, c.state, c.city, c.postalCode);
        if (self->wifiLocation_) self->wifiLocation_->handleDumpState();
    });
}

std::string FNKLocationBasedCountryDetermination::getLastKnownCountryCode() {
    return execute_sync([this] { return civic_.country; });
}

void FNKLocationBasedCountryDetermination::getCivicInfo(double& latitude, double& longitude, std::string& country,
                                                        std::string& state, std::string& city,
                                                        std::string& postalCode) {
    const CivicInfo c = execute_sync([this] { return civic_; });
    latitude = c.latitude;
    longitude = c.longitude;
    country = c.country;
    state = c.state;
    city = c.city;
    postalCode = c.postalCode;
}

bool FNKLocationBasedCountryDetermination::isLocationServiceUsable() {
    return execute_sync([this] { return wifiLocation_ && wifiLocation_->isLocationServiceUsable(); });
}

bool FNKLocationBasedCountryDetermination::isLocationRequested() {
    return execute_sync([this] { return locationRequested_; });
}

bool FNKLocationBasedCountryDetermination::hasPendingHelper() {
    return execute_sync([this] { return static_cast<bool>(pendingHelper_); });
}

std::shared_ptr<FNKWifiLocationManagerWrapper> FNKLocationBasedCountryDetermination::getWifiLocation() {
    return execute_sync([this] { return wifiLocation_; });
}

bool isInHomeCountry() {
    const fku::StaticLogger log = makeStaticLogger("loc");
    TVNHelperRef helper = getMobileHelper();
    if (!helper) {
        log.write(fku::level::kInfo, "isInHomeCountry: failed to create Mobile Helper.\n");
        return true;
    }
    std::string code;
    const TVNHelperResult result = TVNHelperCopyCurrentCountryCode(helper, &code);
    TVNHelperDestroy(helper);
    if (!result.ok()) {
        log.logf(fku::level::kInfo, "isInHomeCountry: Got error getting country code %d\n", result.code);
        return true;
    }
    log.logf(fku::level::kInfo, "isInHomeCountry: Got current coutry code = %s\n", code.c_str());
    if (code.empty()) return true;
    auto subscriber = SubscriberUtility::instance();
    const std::string homeMcc = subscriber ? subscriber->getHomeMcc() : std::string();
    if (homeMcc.empty()) {
        log.write(fku::level::kInfo, "isInHomeCountry: invalid homeMcc.\n");
        return true;
    }
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    const std::vector<std::string> mccs = IsoMccCache::instance().lookupMccs(code);
    return std::find(mccs.begin(), mccs.end(), homeMcc) != mccs.end();
}
