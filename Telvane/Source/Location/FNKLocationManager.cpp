#include "Telvane/Source/Location/FNKLocationManager.h"

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "Telvane/Source/Location/FNKWifiLocationManagerWrapper.h"

namespace loc = kestros::location;

namespace {

fku::StaticLogger log() { return makeStaticLogger("loc"); }

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<FNKLocationManager>& sharedSlot() {
    static std::shared_ptr<FNKLocationManager> s;
    return s;
}

}  // namespace

std::string mapLocationError(const std::string& domain, int64_t code) {
    if (domain == loc::kLocationErrorDomain && code == 0) return "kFNKErrorUnknownLocation";
    if (domain == "kPosixErrorDomain" && code == 1) return "kFNKErrorNotPermitted";
    if (domain == "kPosixErrorDomain" && code == 60) return "kFNKErrorTimeout";
    return "kFNKErrorUnknown";
}

std::shared_ptr<FNKLocationManager> FNKLocationManager::sharedManager() {
    std::lock_guard guard(sharedMutex());
    if (!sharedSlot()) {
        std::shared_ptr<FNKLocationManager> made(new FNKLocationManager());
        made->init();
        sharedSlot() = std::move(made);
    }
    return sharedSlot();
}

void FNKLocationManager::resetForTests() {
    std::shared_ptr<FNKLocationManager> old;
    {
        std::lock_guard guard(sharedMutex());
        old.swap(sharedSlot());
    }
}

void FNKLocationManager::init() {
    manager_ = loc::LocationManager::create(kFonikaBundleIdentifier, kestros::dispatch::Queue::main());
    manager_->setDelegate(weak_from_this());
    manager_->setDistanceFilter(100);
    manager_->setDesiredAccuracy(loc::kLocationAccuracyHundredMeters);
}

FNKLocationManager::~FNKLocationManager() {
    if (manager_) manager_->stopUpdatingLocation();
}

void FNKLocationManager::shouldUpdateLocation(bool update) {
    if (!manager_) return;
    if (!isLocationServiceEnabled()) {
        log().write(fku::level::kInfo, "Location services are disabled");
        return;
    }
    std::unique_lock lock(mutex_);
    if (update == locationRequested_) return;
    if (update) {
        manager_->startUpdatingLocation();
    } else {
        manager_->stopUpdatingLocation();
        locationAvailable_ = false;
    }
    locationRequested_ = update;
}

void FNKLocationManager::startLocationUpdates() {
    log().write(fku::level::kInfo, "START LOCATION UPDATE");
    shouldUpdateLocation(true);
}

void FNKLocationManager::stopLocationUpdates() {
    log().write(fku::level::kInfo, "STOP LOCATION UPDATE");
    shouldUpdateLocation(false);
}

bool FNKLocationManager::isLocationServiceEnabled() const { return loc::LocationManager::locationServicesEnabled(); }

std::optional<loc::Location> FNKLocationManager::copyLastKnownLocation() const {
    if (!isLocationServiceEnabled()) return std::nullopt;
    return location();
}

bool FNKLocationManager::isLocationServiceDenied() const {
    std::lock_guard lock(mutex_);
    return locationServiceDenied_;
}
bool FNKLocationManager::isLocationServiceAuthorized() const {
    std::lock_guard lock(mutex_);
    return locationServiceAuthorized_;
}
std::optional<loc::Location> FNKLocationManager::location() const {
    std::lock_guard lock(mutex_);
    return location_;
}
bool FNKLocationManager::locationRequested() const {
    std::lock_guard lock(mutex_);
    return locationRequested_;
}
bool FNKLocationManager::locationAvailable() const {
    std::lock_guard lock(mutex_);
    return locationAvailable_;
}

void FNKLocationManager::locationManagerDidUpdateLocations(loc::LocationManager&,
                                                           const std::vector<loc::Location>& locations) {
    if (locations.empty()) return;
    const loc::Location last = locations.back();
    log().write(fku::level::kInfo, "Location OK");
    {
        std::lock_guard lock(mutex_);
        locationAvailable_ = true;
        location_ = last;
    }
    event::global::locationUpdated.fire(last.coordinate.latitude, last.coordinate.longitude);
}

void FNKLocationManager::locationManagerDidFailWithError(loc::LocationManager&,
                                                         const std::optional<kestros::Error>& error) {
    if (error && error->code() == 0) {
        log().write(fku::level::kInfo, "Skipping recoverable error");
        event::global::locationError.fire(mapLocationError(loc::kLocationErrorDomain, 0));
        return;
    }
    const int64_t code = error ? error->code() : 0;
    {
        std::lock_guard lock(mutex_);
        locationServiceDenied_ = code == 1;
    }
    if (manager_) manager_->stopUpdatingLocation();
    {
        std::lock_guard lock(mutex_);
        locationAvailable_ = false;
        locationRequested_ = false;
    }
    event::global::locationError.fire(mapLocationError(loc::kLocationErrorDomain, code));
}

void FNKLocationManager::locationManagerDidChangeAuthorizationStatus(loc::LocationManager&,
                                                                     loc::AuthorizationStatus status) {
    {
        std::lock_guard lock(mutex_);
        if (status == loc::AuthorizationStatus::Restricted) {
            locationServiceAuthorized_ = false;
        } else {
            locationServiceAuthorized_ = status != loc::AuthorizationStatus::Denied;
        }
    }
    if (status == loc::AuthorizationStatus::NotDetermined || status == loc::AuthorizationStatus::AuthorizedAlways) {
        event::global::locationAuthorizationChanged.fire();
        return;
    }
    stopLocationUpdates();
    event::global::locationError.fire(mapLocationError("kPosixErrorDomain", 1));
    event::global::locationAuthorizationChanged.fire();
}
