#include "Telvane/Source/Location/FNKWifiLocationManagerWrapper.h"

#include <cmath>

#include "QRM/Source/Common/QRMLogModule.h"
#include "Telvane/Source/Events/SystemGlueEvents.h"
#include "kestros/time/Clock.h"

namespace loc = kestros::location;

namespace {
fku::StaticLogger log() { return makeStaticLogger("loc"); }
}  // namespace

void FNKWifiLocationManager::initialize() {
    if (manager_) return;
    manager_ = loc::LocationManager::create(kFonikaBundleIdentifier, kestros::dispatch::Queue::main());
    manager_->setDelegate(weak_from_this());
    manager_->setDesiredAccuracy(kDesiredAccuracy);
}

void FNKWifiLocationManager::startLocationUpdates() {
    if (manager_) manager_->startUpdatingLocation();
}

void FNKWifiLocationManager::stopLocationUpdates() {
    if (manager_) manager_->stopUpdatingLocation();
}

bool FNKWifiLocationManager::isUpdating() const { return manager_ && manager_->isUpdating(); }

void FNKWifiLocationManager::setVoWiFiServiceEnabledByUser(bool enabled) { voWiFiEnabledByUser_ = enabled; }

void FNKWifiLocationManager::setVoWiFiServiceStatus(bool enabled) { voWiFiServiceStatus_ = enabled; }

bool FNKWifiLocationManager::isLocationServiceUsable() const {
    if (!loc::LocationManager::locationServicesEnabled()) return false;
    const auto status = loc::LocationManager::authorizationStatus(kFonikaBundleIdentifier);
    return status == loc::AuthorizationStatus::AuthorizedAlways ||
           status == loc::AuthorizationStatus::AuthorizedWhenInUse;
}

void FNKWifiLocationManager::dumpState() const {
    log().log(fku::level::kInfo, "WifiLocation: updating: {}, VoWiFiEnabledByUser: {}, VoWiFiServiceStatus: {}",
              isUpdating() ? 1 : 0, voWiFiEnabledByUser_ ? 1 : 0, voWiFiServiceStatus_ ? 1 : 0);
}

void FNKWifiLocationManager::locationManagerDidUpdateLocations(loc::LocationManager&,
                                                               const std::vector<loc::Location>& locations) {
    if (locations.empty()) return;
    const loc::Location& newest = locations.back();
    log().write(fku::level::kInfo, "WifiLocation Obtained");
    const double age = std::fabs(kestros::time::absoluteTime() - newest.timestamp);
    if (static_cast<int64_t>(age) >= kMaxLocationAgeSeconds) {
        log().write(fku::level::kInfo, "WifiLocation timestamp exceeds limit. Ignore it");
        return;
    }
    if (newest.horizontalAccuracy < 0 || newest.horizontalAccuracy > kDesiredAccuracy) return;
    event::global::wifiLocationAvailable.fire(newest.coordinate.latitude, newest.coordinate.longitude);
}

void FNKWifiLocationManager::locationManagerDidFailWithError(loc::LocationManager&,
                                                             const std::optional<kestros::Error>&) {
    log().write(fku::level::kInfo, "WifiLocation failed to obtain a location");
}

std::shared_ptr<FNKWifiLocationManagerWrapper> FNKWifiLocationManagerWrapper::create() {
    auto wrapper = std::make_shared<FNKWifiLocationManagerWrapper>();
    wrapper->object_ = std::make_shared<FNKWifiLocationManager>();
    log().write(fku::level::kInfo, "FNKWifiLocationManagerWrapper initialized");
    return wrapper;
}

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
    return object_ && object_->isLocationServiceUsable();
}
void FNKWifiLocationManagerWrapper::handleDumpState() const {
    if (object_) object_->dumpState();
}
