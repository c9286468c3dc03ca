#include "Telvane/Source/Location/FNKWifiLocationManagerWrapper.h"

#include <cmath>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/Common/QRMPersistentProperties.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "kestros/time/Clock.h"

namespace loc = kestros::location;

namespace {
fku::StaticLogger log() { return makeStaticLogger("loc"); }

template <class... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
    log().log(fku::level::kInfo, format, std::forward<Args>(args)...);
}

std::string statusName(loc::AuthorizationStatus s) { return authorizationStatusName(static_cast<int>(s)); }

std::optional<int> savedStatus() {
    uint32_t v = 0;
    if (!QRMPersistentProperties::getUInt32(kWifiCallingLocationAuthorizationKey, v)) return std::nullopt;
    return static_cast<int>(v);
}

bool writeSavedStatus(loc::AuthorizationStatus s) {
    return QRMPersistentProperties::setUInt32(kWifiCallingLocationAuthorizationKey, static_cast<uint32_t>(s));
}
}  // namespace

std::string authorizationStatusName(int status) {
    switch (status) {
        case 0: return "Not Determined";
        case 1: return "Restricted";
        case 2: return "Denied";
        default: return "Allowed (" + std::to_string(status) + ")";
    }
}

FNKWifiLocationManager::FNKWifiLocationManager() {
    manager_ = loc::LocationManager::create(kWifiCallingLocationBundle, kestros::dispatch::Queue::main());
    manager_->setDistanceFilter(loc::kDistanceFilterNone);
    manager_->setDesiredAccuracy(loc::kLocationAccuracyKilometer);
    info("FNKWifiLocationManager created.");
}

FNKWifiLocationManager::~FNKWifiLocationManager() {
    if (manager_) manager_->stopUpdatingLocation();
}

loc::AuthorizationStatus FNKWifiLocationManager::saveCurrentAuthorization() {
    const auto current = loc::LocationManager::authorizationStatus(kWifiCallingLocationBundle);
    if (auto saved = savedStatus()) {
        info("FNKWifiLocationManager: Authorization status had already been saved previously. Saved: {}, Current: {}",
             authorizationStatusName(*saved), statusName(current));
        return static_cast<loc::AuthorizationStatus>(*saved);
    }
    if (writeSavedStatus(current)) {
        info("FNKWifiLocationManager: Successfully save current authorization status {}", statusName(current));
    } else {
        info("FNKWifiLocationManager: Failed to save current authorization status {}", statusName(current));
    }
    return current;
}

// Authorising gives back the user's own choice for the bundle; the platform never lets this
// daemon grant more than that.
void FNKWifiLocationManager::setAuthorized(bool authorized) {
    info("FNKWifiLocationManager: Set location status authorized: {}", authorized ? "true" : "false");
    loc::LocationManager::setAuthorizationWithheld(kWifiCallingLocationBundle, !authorized);
}

void FNKWifiLocationManager::initialize() {
    if (initialized_) return;
    initialized_ = true;
    manager_->setDelegate(weak_from_this());
    const auto saved = saveCurrentAuthorization();
    setAuthorized(false);
    info("FNKWifiLocationManager initialized. Saved authorization status: {}", statusName(saved));
}

void FNKWifiLocationManager::setVoWiFiServiceEnabledByUser(bool enabled) {
    info("FNKWifiLocationManager: VoWiFi service {} by user", enabled ? "enabled" : "disabled");
    if (!enabled) return;
    info("FNKWifiLocationManager: Expecting authorization status allowed: {}", "true");
    const auto expected = loc::AuthorizationStatus::AuthorizedAlways;
    if (writeSavedStatus(expected)) {
        info("FNKWifiLocationManager: Successfully save expected authorization status {}", statusName(expected));
    } else {
        info("FNKWifiLocationManager: Failed to save expected authorization status {}", statusName(expected));
    }
}

void FNKWifiLocationManager::setVoWiFiServiceStatus(bool on) {
    info("FNKWifiLocationManager: VoWiFi service is {}", on ? "ON" : "OFF");
    if (!on) {
        saveCurrentAuthorization();
        setAuthorized(false);
        return;
    }
    const auto saved = savedStatus();
    if (!saved) {
        info("FNKWifiLocationManager: No saved authorization status to restore. Current: {}",
             statusName(loc::LocationManager::authorizationStatus(kWifiCallingLocationBundle)));
        return;
    }
    setAuthorized(*saved != static_cast<int>(loc::AuthorizationStatus::Restricted) &&
                  *saved != static_cast<int>(loc::AuthorizationStatus::Denied));
    QRMPersistentProperties::instance().erase(kWifiCallingLocationAuthorizationKey);
    info("FNKWifiLocationManager: Successfully restored saved authorization status {}", authorizationStatusName(*saved));
}

void FNKWifiLocationManager::shouldUpdateLocation(bool start) {
    if (!manager_) {
        info("WifiLocation manager is nil");
        return;
    }
    if (!loc::LocationManager::locationServicesEnabled()) {
        info("WifiLocation services are disabled");
        return;
    }
    if (start == locationRequested_) {
        info("WifiLocation update already {}", start ? "enabled" : "disabled");
        return;
    }
    if (start) {
        manager_->startUpdatingLocation();
    } else {
        manager_->stopUpdatingLocation();
    }
    locationRequested_ = start;
}

void FNKWifiLocationManager::startLocationUpdates() {
    info("Start WifiLocation Update");
    shouldUpdateLocation(true);
}

void FNKWifiLocationManager::stopLocationUpdates() {
    info("Stop WifiLocation Update");
    shouldUpdateLocation(false);
}

bool FNKWifiLocationManager::isUpdating() const { return manager_ && manager_->isUpdating(); }

bool FNKWifiLocationManager::isLocationServiceEnabled() const { return loc::LocationManager::locationServicesEnabled(); }

std::optional<loc::Location> FNKWifiLocationManager::copyLastKnownLocation() const {
    if (!isLocationServiceEnabled()) return std::nullopt;
    std::lock_guard lock(locationMutex_);
    return location_;
}

void FNKWifiLocationManager::registerWifiCallingEntity() {
    if (manager_) manager_->registerAsLocationClient();
    info("FNKWifiLocation registerWifiCallingEntity completed");
}

void FNKWifiLocationManager::handleDumpState() const {
    info("------ FNKWifiLocationManager state ------");
    info("LocationRequested: {}, LocationAvailable: {}, LocationServiceDenied: {}, LocationServiceAuthorized: {}",
         locationRequested_ ? 1 : 0, locationAvailable_ ? 1 : 0, locationServiceDenied_ ? 1 : 0,
         locationServiceAuthorized_ ? 1 : 0);
    info("Current status: {}, Saved status: {}",
         static_cast<int>(loc::LocationManager::authorizationStatus(kWifiCallingLocationBundle)), savedStatus().value_or(-1));
}

void FNKWifiLocationManager::locationManagerDidUpdateLocations(loc::LocationManager&,
                                                               const std::vector<loc::Location>& locations) {
    if (locations.empty()) return;
    const loc::Location& newest = locations.back();
    const auto age = static_cast<int64_t>(kestros::time::absoluteTime() - newest.timestamp);
    if (std::llabs(age) >= kMaxLocationAgeSeconds) {
        info("WifiLocation timestamp exceeds limit. Ignore it");
        return;
    }
    // A negative accuracy marks an invalid coordinate.
    if (newest.integrity >= desiredIntegrity_ && newest.horizontalAccuracy >= 0 &&
        newest.horizontalAccuracy <= desiredLocationAccuracy_) {
        info("WifiLocation Obtained");
        {
            std::lock_guard lock(locationMutex_);
            location_ = newest;
        }
        event::global::wifiLocationAvailable.fire(newest.coordinate.latitude, newest.coordinate.longitude);
        return;
    }
    info("WifiLocation not of desired accuracy and integrity");
}

void FNKWifiLocationManager::locationManagerDidFailWithError(loc::LocationManager&,
                                                             const std::optional<kestros::Error>& error) {
    if (error && error->code() == loc::kLocationErrorLocationUnknown) {
        info("WifiLication Skipping recoverable error");
        return;
    }
    locationServiceDenied_ = error && error->code() == loc::kLocationErrorDenied;
    stopLocationUpdates();
    locationRequested_ = false;
}

void FNKWifiLocationManager::locationManagerDidChangeAuthorizationStatus(loc::LocationManager&,
                                                                         loc::AuthorizationStatus status) {
    locationServiceAuthorized_ = status != loc::AuthorizationStatus::Denied;
    if (status == loc::AuthorizationStatus::Denied) {
        info("WifiLocation service access is not authorized");
        stopLocationUpdates();
        return;
    }
    info("WifiLocation service access is authorized");
}

std::shared_ptr<FNKWifiLocationManagerWrapper> FNKWifiLocationManagerWrapper::create() {
    auto wrapper = std::make_shared<FNKWifiLocationManagerWrapper>();
    wrapper->object_ = std::make_shared<FNKWifiLocationManager>();
    log().write(fku::level::kInfo, "FNKWifiLocationManagerWrapper initialized");
    return wrapper;
}

void FNKWifiLocationManagerWrapper::destroy() { object_.reset(); }

void FNKWifiLocationManagerWrapper::start() {
    if (!object_) {
        log().write(fku::level::kError, "FNKWifiLocation failed to initialize. WifiLocationManager is invalid");
        return;
    }
    object_->initialize();
}

void FNKWifiLocationManagerWrapper::startLocationUpdates() {
    if (object_) object_->startLocationUpdates();
}
void FNKWifiLocationManagerWrapper::stopLocationUpdates() {
    if (object_) object_->stopLocationUpdates();
}
void FNKWifiLocationManagerWrapper::setVoWiFiServiceEnabledByUser(bool enabled) {
    if (object_) object_->setVoWiFiServiceEnabledByUser(enabled);
}
void FNKWifiLocationManagerWrapper::setVoWiFiServiceStatus(bool enabled) {
    if (object_) object_->setVoWiFiServiceStatus(enabled);
}
bool FNKWifiLocationManagerWrapper::isLocationServiceUsable() const {
    return object_ && object_->isLocationServiceEnabled() && object_->isLocationServiceAuthorized();
}
void FNKWifiLocationManagerWrapper::handleDumpState() const {
    if (object_) object_->handleDumpState();
}
