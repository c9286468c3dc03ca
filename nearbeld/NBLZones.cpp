#include "nearbeld/NBLZones.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "kestros/device/DeviceInfo.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/runloop/RunLoop.h"
#include "kestros/runloop/Timer.h"
#include "kestros/time/Clock.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLLogging.h"
#include "nearbeld/NBLMessageKeys.h"
#include "nearbeld/NBLMetrics.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/QPCConnection.h"

namespace nearbeld {

namespace {

namespace bt = kestros::bt;
using Bytes = std::vector<uint8_t>;

constexpr const char* kZonesRegister = "kZonesRegister";
constexpr const char* kZonesUnregister = "kZonesUnregister";
constexpr const char* kZonesUnregisterAll = "kZonesUnregisterAll";
constexpr const char* kZoneGetCurrentlyTracked = "kZoneGetCurrentlyTracked";
constexpr const char* kZonesData = "kZonesData";
constexpr const char* kZoneEntered = "kZoneEntered";
constexpr const char* kZoneExited = "kZoneExited";
constexpr const char* kZonesRegisterFailed = "kZonesRegisterFailed";
constexpr const char* kZonesFailedReason = "kZonesFailedReason";
constexpr const char* kZonesCurrentZonesInfo = "kZonesCurrentZonesInfo";
constexpr const char* kNumZones = "kNumZones";
constexpr const char* kTrackedZones = "kTrackedZones";
constexpr const char* kData = "kData";
constexpr const char* kInZone = "kInZone";
constexpr const char* kLastSeen = "kLastSeen";
constexpr const char* kScannerNotReady = "kZoneScannerNotReady";
constexpr const char* kScannerUnauthorized = "kZoneScannerUnauthorized";
constexpr const char* kScannerFull = "kZoneScannerFull";

// Scan-start result metric of the zone scanner.
constexpr int32_t kMetricScanType = 2;
constexpr const char* kScanningFailed = "Scanning failed";
constexpr int32_t kMetricNotPoweredOn = 2;
constexpr int32_t kMetricNotEntitled = 7;
constexpr int32_t kMetricFull = 17;

// Daemon-wide, main queue only.
int32_t gZoneCount = 0;

Object event(const char* type) { return Object::dictionary({{kEventType, Object::text(type)}}); }

std::vector<Bytes> zonesOf(const Object& message) {
    std::vector<Bytes> out;
    const Object* list = message.get(kZonesData);
    if (!list || list->kind() != Object::Kind::Array) return out;
    for (const auto& item : list->items())
        if (item.kind() == Object::Kind::Bytes) out.push_back(item.bytesValue());
    return out;
}

Object zonesArray(const std::vector<Bytes>& zones) {
    std::vector<Object> items;
    for (const auto& z : zones) items.push_back(Object::bytes(z));
    return Object::array(std::move(items));
}

int32_t readMaxZones() {
    auto type = kestros::device::productType();
    for (const char* small : kNBLSmallZoneControllerProductTypes)
        if (type == small) return kNBLMaxZonesSmallController;
    return kNBLMaxZones;
}

int64_t readZoneExitTimeout() {
    namespace prefs = kestros::prefs;
    prefs::synchronize(kNBLDebugDomain, prefs::kCurrentUser, prefs::kAnyHost);
    auto value = prefs::copyValue(kNBLZoneTrackerTimeoutKey, kNBLDebugDomain, prefs::kCurrentUser, prefs::kAnyHost);
    if (!value || !value->isNumber()) return kNBLDefaultZoneExitTimeout;
    return value->asInt64();
}

}  // namespace

NBLZones::NBLZones(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName)
    : connection_(std::move(connection)), processName_(std::move(processName)) {}

std::shared_ptr<NBLZones> NBLZones::initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                       std::optional<std::string> processName,
                                                       std::shared_ptr<bt::Station> station) {
    auto self = std::make_shared<NBLZones>(std::move(connection), std::move(processName));
    bt::CentralManager::Options options;
    options.showPowerAlert = false;
    options.tellInitialState = true;
    options.station = std::move(station);
    self->scanner_ = bt::CentralManager::create(self, kestros::dispatch::Queue::main(), options);
    self->isEntitled_ = self->connection_ && self->connection_->isEntitled(kNBLZonesEntitlement);
    self->maxZonesAllowed_ = readMaxZones();
    self->zoneExitTimeout_ = readZoneExitTimeout();
    return self;
}

NBLZones::~NBLZones() {
    NBLLog(kNBLLogDetail, "{}'s NBLZones going away", NBLDescribe(processName_));
    if (exitTimer_) exitTimer_->invalidate();
    if (hasAdjustedScanningRate_) NBLScanningRates::shared()->removeType(NBLScanningRateTypeZones, this);
    if (scanner_) scanner_->stopScan();
}

int32_t NBLZones::zoneCount() { return gZoneCount; }
void NBLZones::setZoneCountForTesting(int32_t count) { gZoneCount = count; }

std::string NBLZones::keyForZone(std::span<const uint8_t> zone) {
    std::string out = "<";
    for (size_t i = 0; i < zone.size(); ++i) out += fmt::format("{}{:02x}", i && i % 4 == 0 ? " " : "", zone[i]);
    return out + ">";
}

bool NBLZones::scannerPoweredOn() const { return scanner_ && scanner_->state() == bt::ManagerState::PoweredOn; }

bool NBLZones::exitTimerPending() const { return exitTimer_ && exitTimer_->isValid(); }

void NBLZones::post(const Object& message) const {
    if (connection_) connection_->postMessage(message);
}

void NBLZones::registerFailed(const std::vector<Bytes>& zones, const char* reason, int32_t code) const {
    auto failed = event(kZonesRegisterFailed);
    failed.set(kZonesData, zonesArray(zones));
    failed.set(kZonesFailedReason, Object::text(reason));
    post(failed);
    submitLeScanStartResultMetric(processName_, kMetricScanType, std::string(kScanningFailed), code);
}

void NBLZones::messageArrived(const Object& message) {
    auto type = message.textFor(kEventType).value_or("");
    if (type == kZonesRegister)
        registerZone(zonesOf(message));
    else if (type == kZonesUnregister)
        unregisterZones(zonesOf(message));
    else if (type == kZonesUnregisterAll)
        unregisterAll();
    else if (type == kZoneGetCurrentlyTracked) {
        auto info = event(kZonesCurrentZonesInfo);
        info.set(kZonesCurrentZonesInfo, Object::dictionary({{kNumZones, Object::int64(gZoneCount)},
                                                             {kTrackedZones, trackedZonesObject()}}));
        post(info);
    } else
        NBLLog(kNBLLogDetail, "unknown message: {}", message.description());
}

Object NBLZones::trackedZonesObject() const {
    std::vector<std::pair<Object, Object>> entries;
    for (const auto& [key, zone] : trackedZones_) {
        auto record = Object::dictionary({{kData, Object::bytes(zone.data)}, {kInZone, Object::boolean(zone.inZone)}});
        // A date has no form in a message: a client sees that the zone was seen, not when.
        if (zone.lastSeen) record.set(kLastSeen, Object::other("Date"));
        entries.emplace_back(Object::text(key), std::move(record));
    }
    return Object::dictionaryOf(std::move(entries));
}

void NBLZones::registerZone(const std::vector<Bytes>& zones) {
    if (!scannerPoweredOn()) {
        registerFailed(zones, kScannerNotReady, kMetricNotPoweredOn);
        return;
    }
    if (!isEntitled_) {
        registerFailed(zones, kScannerUnauthorized, kMetricNotEntitled);
        return;
    }
    for (const auto& zone : zones) {
        auto key = keyForZone(zone);
        if (trackedZones_.count(key)) {
            NBLLog(kNBLLogDetail, "Already tracking zone {}", key);
            continue;
        }
        if (gZoneCount >= maxZonesAllowed_) {
            registerFailed(zones, kScannerFull, kMetricFull);
            return;
        }
        trackedZones_[key] = Zone{zone, false, std::nullopt};
        ++gZoneCount;
        if (!hasAdjustedScanningRate_) {
            NBLScanningRates::shared()->addType(NBLScanningRateTypeZones, this);
            hasAdjustedScanningRate_ = true;
        }
        updateScanner();
    }
}

void NBLZones::withdrawRateType() {
    if (!hasAdjustedScanningRate_) return;
    NBLScanningRates::shared()->removeType(NBLScanningRateTypeZones, this);
    hasAdjustedScanningRate_ = false;
}

void NBLZones::unregisterZones(const std::vector<Bytes>& zones) {
    if (!isEntitled_) {
        NBLLog(kNBLLogNotable, "Failed to Unregister Zone - Client is not authorized");
        return;
    }
    for (const auto& zone : zones) {
        if (!trackedZones_.erase(keyForZone(zone))) continue;
        --gZoneCount;
        if (gZoneCount < 0)
            NBLLog(kNBLLogError, "PROBLEM!!  Removed more zones than we were tracking ({})", gZoneCount);
    }
    if (trackedZones_.empty()) withdrawRateType();
    updateScanner();
}

void NBLZones::unregisterAll() {
    if (!isEntitled_) {
        NBLLog(kNBLLogNotable, "Failed to Unregister Zone - Client is not authorized");
        return;
    }
    gZoneCount -= int32_t(trackedZones_.size());
    if (gZoneCount < 0) {
        NBLLog(kNBLLogError, "PROBLEM!!  Removed more zones than we're tracking ({})", gZoneCount);
        gZoneCount = 0;
    }
    trackedZones_.clear();
    withdrawRateType();
    updateScanner();
}

bool NBLZones::updateScanner() {
    if (!scannerPoweredOn()) {
        NBLLog(kNBLLogNotable, "Zones: updateScanner - central is not powered on: {}",
               scanner_ ? long(scanner_->state()) : 0L);
        submitLeScanStartResultMetric(processName_, kMetricScanType, std::string(kScanningFailed), kMetricNotPoweredOn);
        return false;
    }
    scanner_->stopScan();
    std::vector<Bytes> patterns;
    for (const auto& [key, zone] : trackedZones_) patterns.push_back(zone.data);
    if (!patterns.empty()) {
        auto rates = NBLScanningRates::shared();
        bt::ScanOptions options;
        options.zonePatterns = std::move(patterns);
        options.privileged = true;
        options.window = uint16_t(std::clamp<int64_t>(rates->window(), 0, 65535));
        options.interval = uint16_t(std::clamp<int64_t>(rates->interval(), 0, 65535));
        if (auto started = scanner_->scanForPeripherals({}, std::move(options)); !started.ok())
            NBLLog(kNBLLogError, "Zones: the zone scan did not start: {}", started.error().localizedDescription());
        startExitTimer();
    } else {
        withdrawRateType();
    }
    return true;
}

void NBLZones::startExitTimer() {
    lastTimeScannerStarted_ = kestros::time::absoluteTime();
    if (exitTimer_) exitTimer_->invalidate();
    std::weak_ptr<NBLZones> weak = weak_from_this();
    exitTimer_ = kestros::runloop::Timer::create(std::chrono::seconds(zoneExitTimeout_), {},
                                                 [weak](kestros::runloop::Timer&) {
                                                     if (auto self = weak.lock()) self->exitTimerFired();
                                                 });
    kestros::runloop::RunLoop::main()->addTimer(exitTimer_, kestros::runloop::kDefaultMode);
}

void NBLZones::exitZone(Zone& zone) {
    zone.inZone = false;
    if (!isEntitled_) return;
    auto exited = event(kZoneExited);
    exited.set(kZonesData, Object::bytes(zone.data));
    post(exited);
}

void NBLZones::exitTimerFired() {
    bool stillEntered = false;
    for (auto& [key, zone] : trackedZones_) {
        if (!zone.inZone) continue;
        if (zone.lastSeen && *zone.lastSeen >= lastTimeScannerStarted_) {
            stillEntered = true;
            continue;
        }
        NBLLog(kNBLLogDetail, "Too long since last seen ({}). Exiting zone: {} for {}",
               zone.lastSeen ? fmt::format("{:.3f}", *zone.lastSeen) : std::string("(null)"), key,
               NBLDescribe(processName_));
        exitZone(zone);
    }
    // A zone still entered is checked again one time-out later, so that it is exited once it goes
    // quiet even when no client restarts the scan; the restart has the controller report every
    // carrier still in range afresh, which a zone that is still there needs to stay entered.
    if (stillEntered) updateScanner();
}

void NBLZones::centralManagerDidUpdateState(bt::CentralManager& central) {
    switch (central.state()) {
        case bt::ManagerState::PoweredOn:
            post(event("kNBLObjectPoweredOn"));
            break;
        case bt::ManagerState::Resetting:
            post(event("kNBLObjectResetting"));
            break;
        default:
            post(event("kNBLObjectPoweredOff"));
            break;
    }
}

void NBLZones::centralManagerDidDiscoverPeripheral(bt::CentralManager&, const std::shared_ptr<bt::RemotePeripheral>&,
                                                   const bt::AdvertisementData& advertisement, int rssi) {
    discoveredAdvertisement(advertisement.manufacturerData, rssi);
}

void NBLZones::discoveredAdvertisement(std::span<const uint8_t> data, int rssi) {
    if (data.size() < 4) {
        NBLLog(kNBLLogDetail, "Zones: Expected minimum advertisement data length: 4, received: {}, with content: {}",
               data.size(), keyForZone(data));
        return;
    }
    if (rssi < -87 || rssi == bt::kRSSIUnavailable) return;
    if (data[0] != uint8_t(kDBCompanyIdentifier & 0xFF) || data[1] != uint8_t(kDBCompanyIdentifier >> 8)) return;
    const double now = kestros::time::absoluteTime();
    for (auto& [key, zone] : trackedZones_) {
        if (!advertisementCarriesZone(data, zone.data)) continue;
        zone.lastSeen = now;
        if (zone.inZone) continue;
        zone.inZone = true;
        if (!isEntitled_) continue;
        auto entered = event(kZoneEntered);
        entered.set(kZonesData, Object::bytes(zone.data));
        post(entered);
    }
}

bool NBLZones::advertisementCarriesZone(std::span<const uint8_t> data, std::span<const uint8_t> zone) {
    if (data.size() < 4 || data.size() - 4 < zone.size()) return false;
    if (data[0] != uint8_t(kDBCompanyIdentifier & 0xFF) || data[1] != uint8_t(kDBCompanyIdentifier >> 8)) return false;
    return std::equal(zone.begin(), zone.end(), data.begin() + 4);
}

bool NBLZones::zoneMatchesLostReport(std::span<const uint8_t> zone, std::span<const uint8_t> pattern,
                                     std::span<const uint8_t> mask) {
    const size_t n = zone.size();
    // The zone padded with one zero byte; nothing is read past the shortest of the three.
    const size_t limit = std::min({mask.size(), pattern.size()});
    for (size_t i = 0; i < limit; ++i) {
        if (i < n) {
            if (pattern[i] != zone[i]) return false;
        } else if (i == n) {
            if (pattern[i] != 0) return false;
        } else {
            if (mask[i] == 0xFF || pattern[i] != 0) return false;
        }
    }
    return true;
}

void NBLZones::centralManagerDidLoseZone(bt::CentralManager&, const Bytes& pattern, const Bytes& mask) {
    for (auto& [key, zone] : trackedZones_) {
        if (!zoneMatchesLostReport(zone.data, pattern, mask)) continue;
        if (zone.inZone) {
            exitZone(zone);
            NBLLog(kNBLLogDetail, "Tracked zones: {}", trackedZonesObject().description());
        } else {
            NBLLog(kNBLLogDetail, "Exiting a zone we're not meant to be in:\n{}\n{}\n({})", keyForZone(pattern),
                   keyForZone(mask), key);
        }
    }
}

void NBLZones::connectionDied() {
    withdrawRateType();
    gZoneCount -= int32_t(trackedZones_.size());
    trackedZones_.clear();
    if (scanner_) scanner_->stopScan();
}

}  // namespace nearbeld
