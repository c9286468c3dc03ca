#include "nearbeld/NBLCastrelSolo.h"

#include <fmt/format.h>

#include "kestros/base/UUID.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLMessageKeys.h"
#include "nearbeld/NBLMetrics.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/NBLUtilities/NBLPowerLog.h"
#include "nearbeld/QPCConnection.h"

namespace nearbeld {

namespace {

constexpr const char* kAdvertiserValues = "kAdvertiserValues";
constexpr const char* kPuckScannerData = "kPuckScannerData";
constexpr const char* kPuckUUID = "kPuckUUID";
constexpr const char* kCastrelSoloData = "kCastrelSoloData";
constexpr const char* kPuckAdvData = "kPuckAdvData";
constexpr const char* kNBRPuckType = "NBRPuckType";
constexpr const char* kAdvertisingData = "NBRPuckTypeCastrelSoloAdvertisingData";
constexpr const char* kRSSI = "NBRPuckTypeCastrelSoloRSSI";
constexpr const char* kPowerEvent = "NBRCastrelSoloScan";

constexpr const char* kAdvertisingStarted = "kCastrelSoloAdvertisingStarted";
constexpr const char* kAdvertisingPending = "kCastrelSoloAdvertisingPending";
constexpr const char* kAdvertisingFailed = "kCastrelSoloAdvertisingFailedToStart";
constexpr const char* kAdvertisingStopped = "kCastrelSoloAdvertisingStopped";
constexpr const char* kScanningStarted = "kCastrelSoloScanningStarted";
constexpr const char* kScanningFailed = "kCastrelSoloScanningFailedToStart";
constexpr const char* kScanningStopped = "kCastrelSoloScanningStopped";
constexpr const char* kDiscoveredDevice = "kCastrelSoloDiscoveredDevice";
constexpr const char* kTrackingStarted = "kCastrelSoloTrackingStartedForPeer";
constexpr const char* kTrackingStopped = "kCastrelSoloTrackingStoppedForPeer";
constexpr const char* kDidLosePeer = "kCastrelSoloDidLosePeer";

// Result codes of the shared owner's tracking request.
constexpr int32_t kTrackingStarted_ = 4;
constexpr int32_t kTrackingCentralOff = 2;
constexpr int32_t kTrackingSlotsFull = 6;

struct PuckRow {
    const char* puckType;
    int32_t deviceType;
    int64_t rateType;
};
constexpr PuckRow kPucks[] = {
    {kNBRPuckTypeCastrelSoloTargetPresence, DBDeviceTypeCastrelRouting, NBLScanningRateTypeCastrel},
    {kNBRPuckTypeCastrelSoloSourcePresence, DBDeviceTypeCastrelSolo, NBLScanningRateTypeCastrelSolo},
};

const PuckRow* rowFor(const std::optional<std::string>& puckType) {
    for (const auto& row : kPucks)
        if (puckType && *puckType == row.puckType) return &row;
    return nullptr;
}

const PuckRow* rowForDeviceType(int64_t type) {
    for (const auto& row : kPucks)
        if (row.deviceType == type) return &row;
    return nullptr;
}

std::optional<std::string> puckTypeIn(const Object& message, const char* key) {
    const Object* inner = message.get(key);
    return inner ? inner->textFor(kNBRPuckType) : std::nullopt;
}

}  // namespace

std::shared_ptr<NBLCastrelSolo> NBLCastrelSolo::initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                                   std::optional<std::string> processName) {
    auto self = std::make_shared<NBLCastrelSolo>(std::move(connection), std::move(processName));
    self->stateObservation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NBLCastrelSolo>(
        self, kDBAerolinkStateChanged, nullptr,
        [](NBLCastrelSolo& c, const kestros::notify::Notification&) { c.reportAerolinkStateChanged(); });
    self->reportAerolinkStateChanged();
    self->pendingStatusSent_ = false;
    return self;
}

NBLCastrelSolo::~NBLCastrelSolo() { connectionDied(); }

int32_t NBLCastrelSolo::pid() const { return connection_ ? connection_->clientPID() : 0; }

void NBLCastrelSolo::send(const char* eventType) const {
    if (connection_) connection_->postMessage(Object::dictionary({{kEventType, Object::text(eventType)}}));
}

void NBLCastrelSolo::sendVerbose(const char* eventType) const {
    if (connection_) connection_->postMessageVerbose(Object::dictionary({{kEventType, Object::text(eventType)}}));
}

void NBLCastrelSolo::observe(const std::string& name,
                             void (NBLCastrelSolo::*handler)(const kestros::notify::Notification&)) {
    stopObserving(name);
    observations_[name] = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NBLCastrelSolo>(
        weak_from_this(), name, nullptr,
        [handler](NBLCastrelSolo& c, const kestros::notify::Notification& n) { (c.*handler)(n); });
}

void NBLCastrelSolo::stopObserving(const std::string& name) {
    if (auto had = observations_.find(name); had != observations_.end()) {
        kestros::notify::NotificationCenter::defaultCenter().removeObserver(had->second);
        observations_.erase(had);
    }
}

void NBLCastrelSolo::messageArrived(const Object& message) {
    using Handler = void (*)(NBLCastrelSolo&, const Object&);
    static const std::map<std::string, Handler> handlers = {
        {"kCastrelSoloStartConnectionlessAdvertising",
         [](NBLCastrelSolo& c, const Object& m) { c.startConnectionlessCastrelSoloAdvertising(m); }},
        {"kCastrelSoloStopConnectionlessAdvertising",
         [](NBLCastrelSolo& c, const Object&) { c.stopConnectionlessCastrelSoloAdvertising(); }},
        {"kCastrelSoloStartConnectionlessScanning",
         [](NBLCastrelSolo& c, const Object& m) { c.startConnectionlessCastrelSoloScanning(m); }},
        {"kCastrelSoloStopConnectionlessScanning",
         [](NBLCastrelSolo& c, const Object& m) { c.stopConnectionlessCastrelSoloScanning(m); }},
        {"kCastrelSoloStartTrackingPeer", [](NBLCastrelSolo& c, const Object& m) { c.startTrackingPeer(m); }},
        {"kCastrelSoloStopTrackingPeer", [](NBLCastrelSolo& c, const Object& m) { c.stopTrackingPeer(m); }},
    };
    auto type = message.textFor(kEventType);
    auto handler = type ? handlers.find(*type) : handlers.end();
    if (handler == handlers.end()) {
        NBLLog(kNBLLogError, "Unknown message type: {}", NBLDescribe(type));
        return;
    }
    handler->second(*this, message);
}

void NBLCastrelSolo::reportAerolinkStateChanged() {
    const int32_t state = DaemonBluetooth::shared()->cbState();
    if (state == DBPowerStateOff)
        send(kNBLObjectPoweredOff);
    else if (state == DBPowerStateOn)
        send(kNBLObjectPoweredOn);
}

void NBLCastrelSolo::startConnectionlessCastrelSoloAdvertising(const Object& message) {
    auto owner = DaemonBluetooth::shared();
    if (owner->peripheralState() != DBPowerStateOn) {
        NBLLog(kNBLLogError, "Peripheral manager is not powered on");
        sendVerbose(kAdvertisingFailed);
        submitLeAdvertiseStartResultMetric(processName_, 0, "Adv failed", 3);
        return;
    }
    const Object* values = message.get(kAdvertiserValues);
    if (!values || values->kind() != Object::Kind::Dictionary) {
        sendVerbose(kAdvertisingFailed);
        submitLeAdvertiseStartResultMetric(processName_, 0, "Adv failed - Null dict", 8);
        return;
    }
    const Object* payload = values->get(kAdvertisingData);
    // Only bytes are advertised; anything else is refused like an over-long payload.
    if (payload && payload->kind() != Object::Kind::Bytes) {
        NBLLog(kNBLLogError, "Adv payload is not bytes: {}", payload->description());
        sendVerbose(kAdvertisingFailed);
        submitLeAdvertiseStartResultMetric(processName_, 0, "Adv failed - invalid length", 8);
        return;
    }
    advertisingPayload_ = payload ? payload->bytesValue() : std::vector<uint8_t>{};
    if (advertisingPayload_.size() > kCastrelSoloMaxPayload) {
        NBLLog(kNBLLogError, "Adv payload length is too big: {}", advertisingPayload_.size());
        sendVerbose(kAdvertisingFailed);
        submitLeAdvertiseStartResultMetric(processName_, 0, "Adv failed - invalid length", 8);
        return;
    }
    auto puckType = values->textFor(kNBRPuckType);
    const PuckRow* row = rowFor(puckType);
    if (!row) {
        NBLLog(kNBLLogError, "Incorrect pucktype: {}, canot start advertising", NBLDescribe(puckType));
        sendVerbose(kAdvertisingFailed);
        submitLeAdvertiseStartResultMetric(processName_, 0,
                                           fmt::format("Adv Failed - unknown type: {}", NBLDescribe(puckType)), 8);
        return;
    }
    advertisingType_ = row->deviceType;
    if (auto name = advertisingStartedNotificationForType(advertisingType_))
        observe(*name, &NBLCastrelSolo::advertisingStarted);
    isAdvertising_ = true;
    owner->addAdvertiserForType(advertisingType_, advertisingPayload_, false, this->owner());
    advertiserAdded_ = true;
}

void NBLCastrelSolo::advertisingStarted(const kestros::notify::Notification& notification) {
    switch (notification.userInfo.getInt(kAdvertiseStatus).value_or(-1)) {
    case DBAdvertiseFailed:
        pendingStatusSent_ = false;
        isAdvertising_ = false;
        sendVerbose(kAdvertisingFailed);
        break;
    case DBAdvertiseStarted:
        // Only a start after a pending notice (or after a failure) is news to the client.
        if (isAdvertising_ && !pendingStatusSent_) break;
        isAdvertising_ = true;
        send(kAdvertisingStarted);
        pendingStatusSent_ = false;
        break;
    case DBAdvertisePending:
        if (!pendingStatusSent_) {
            pendingStatusSent_ = true;
            sendVerbose(kAdvertisingPending);
        }
        break;
    default: break;
    }
}

void NBLCastrelSolo::stopConnectionlessCastrelSoloAdvertising() {
    pendingStatusSent_ = false;
    for (const auto& row : kPucks)
        if (auto name = advertisingStartedNotificationForType(row.deviceType)) stopObserving(*name);
    auto owner = DaemonBluetooth::shared();
    if (owner->peripheralState() != DBPowerStateOn) NBLLog(kNBLLogError, "Peripheral manager is not powered on");
    // The advertiser goes all the same: a stop answered "stopped" must leave nothing on air, also
    // the earlier type when a start switched types without a stop between.
    if (isAdvertising_ || advertiserAdded_) {
        isAdvertising_ = false;
        advertiserAdded_ = false;
        for (const auto& row : kPucks) owner->removeAdvertiserForType(row.deviceType, this->owner());
    }
    send(kAdvertisingStopped);
}

void NBLCastrelSolo::startConnectionlessCastrelSoloScanning(const Object& message) {
    if (!message.get(kPuckScannerData)) {
        sendVerbose(kScanningFailed);
        submitLeScanStartResultMetric(processName_, 0, "Scanning failed - Null dict", 6);
        return;
    }
    isScanning_ = true;
    auto puckType = puckTypeIn(message, kPuckScannerData);
    const PuckRow* row = rowFor(puckType);
    if (!row) {
        NBLLog(kNBLLogError, "Incorrect pucktype: {}, canot start Scanning", NBLDescribe(puckType));
        sendVerbose(kScanningFailed);
        submitLeScanStartResultMetric(processName_, 0,
                                      fmt::format("Scanning Failed - unknown type: {}", NBLDescribe(puckType)), 6);
        return;
    }
    if (auto name = discoveredNotificationForType(row->deviceType))
        observe(*name, &NBLCastrelSolo::castrelSoloDiscoveredDevice);
    if (auto name = lostNotificationForType(row->deviceType)) observe(*name, &NBLCastrelSolo::castrelSoloLostDevice);
    NBLScanningRates::shared()->addType(row->rateType, this);
    startScanning(row->deviceType);
}

void NBLCastrelSolo::startScanning(int32_t deviceType) {
    scanRequested_ = true;
    const bool started = DaemonBluetooth::shared()->startDeviceScan(deviceType, std::nullopt, std::nullopt,
                                                                     std::nullopt, std::nullopt, this);
    logPowerEvent(kPowerEvent, "Start", processName_, pid());
    if (started) {
        send(kScanningStarted);
        return;
    }
    NBLLog(kNBLLogError, "CastrelSolo central manager can't be used to start scanning - not powered on");
    sendVerbose(kScanningFailed);
    for (const auto& row : kPucks) NBLScanningRates::shared()->removeType(row.rateType, this);
    submitLeScanStartResultMetric(processName_, deviceType, "Scanning failed", 6);
}

void NBLCastrelSolo::stopConnectionlessCastrelSoloScanning(const Object& message) {
    if (message.get(kPuckScannerData) && isScanning_) {
        isScanning_ = false;
        auto puckType = puckTypeIn(message, kPuckScannerData);
        int32_t deviceType = 0;
        if (const PuckRow* row = rowFor(puckType)) {
            deviceType = row->deviceType;
            NBLScanningRates::shared()->removeType(row->rateType, this);
            if (auto name = discoveredNotificationForType(deviceType)) stopObserving(*name);
            if (auto name = lostNotificationForType(deviceType)) stopObserving(*name);
        } else {
            NBLLog(kNBLLogError, "Incorrect pucktype: {}", NBLDescribe(puckType));
        }
        DaemonBluetooth::shared()->stopDeviceScan(deviceType, this);
        logPowerEvent(kPowerEvent, "Stop", processName_, pid());
    }
    send(kScanningStopped);
}

std::optional<Object> NBLCastrelSolo::sightingFor(std::span<const uint8_t> packet, int64_t rssi,
                                                  const std::string& peripheral) {
    if (packet.size() < 4) return std::nullopt;
    Object inner = Object::dictionary({{kRSSI, Object::int64(rssi)},
                                       {kAdvertisingData, Object::bytes({packet.begin() + 4, packet.end()})}});
    return Object::dictionary({{kPuckUUID, Object::text(peripheral)}, {kPuckAdvData, std::move(inner)}});
}

void NBLCastrelSolo::castrelSoloDiscoveredDevice(const kestros::notify::Notification& notification) {
    if (!isScanning_) return;
    const auto& info = notification.userInfo;
    const kestros::plist::Value* packet = info.get(kDeviceAdvertisingPacket);
    static const std::vector<uint8_t> empty;
    const auto& raw = packet && packet->isData() ? packet->dataValue() : empty;
    auto sighting = sightingFor(raw, info.getInt(kDeviceRSSI).value_or(0), info.getString(kDevicePeripheral).value_or(""));
    if (!sighting) {
        NBLLog(kNBLLogError, "CastrelSolo: Minimum advertisement data length expected: 4, received: {} for process: {}",
               raw.size(), NBLDescribe(processName_));
        return;
    }
    if (!connection_) {
        NBLLog(kNBLLogDetail, "CastrelSolo: sighting for a gone client: {}", sighting->description());
        return;
    }
    connection_->postMessage(
        Object::dictionary({{kEventType, Object::text(kDiscoveredDevice)}, {kPuckAdvData, std::move(*sighting)}}));
}

void NBLCastrelSolo::castrelSoloLostDevice(const kestros::notify::Notification& notification) {
    if (!isScanning_) return;
    const auto& info = notification.userInfo;
    const int64_t type = info.getInt(kDeviceType).value_or(0);
    const PuckRow* row = rowForDeviceType(type);
    if (!row) {
        NBLLog(kNBLLogError, "Incorrect type: {}", type);
        return;
    }
    if (connection_)
        connection_->postMessage(Object::dictionary(
            {{kEventType, Object::text(kDidLosePeer)},
             {kPuckUUID, Object::text(info.getString(kDevicePeripheral).value_or(""))},
             {kCastrelSoloData, Object::dictionary({{kNBRPuckType, Object::text(row->puckType)}})}}));
}

void NBLCastrelSolo::startTrackingPeer(const Object& message) {
    const Object* uuid = message.get(kPuckUUID);
    const Object* data = message.get(kCastrelSoloData);
    auto answer = [&](std::optional<std::string> error) {
        Object reply = Object::dictionary({{kEventType, Object::text(kTrackingStarted)}});
        if (uuid) reply.set(kPuckUUID, *uuid);
        if (data) reply.set(kCastrelSoloData, *data);
        if (error) {
            NBLLog(kNBLLogError, "{}", *error);
            reply.set(kError, Object::text(*error));
        }
        if (connection_) connection_->postMessage(reply);
    };
    if (!isScanning_) return answer("Asking to track peer when it's not scanning");
    auto puckType = puckTypeIn(message, kCastrelSoloData);
    const PuckRow* row = rowFor(puckType);
    if (!row) return answer(fmt::format("Asking to start tracking incorrect pucktype: {}", NBLDescribe(puckType)));
    const std::string text = uuid && uuid->kind() == Object::Kind::Text ? uuid->textValue() : "";
    auto peer = kestros::UUID::parse(text);
    if (!peer) return answer(fmt::format("Asking to track an invalid peer identifier: {}", text));
    const int32_t code = DaemonBluetooth::shared()->startTrackingPeer(*peer, row->deviceType);
    switch (code) {
    case kTrackingStarted_: return answer(std::nullopt);
    case kTrackingCentralOff:
        return answer(fmt::format("Failed to start tracking peer: {} for type: {}, Central is not powered on", text,
                                  row->deviceType));
    case kTrackingSlotsFull:
        return answer(fmt::format("Failed to start tracking peer: {} for type: {}, Maxed out sensor tracking slots",
                                  text, row->deviceType));
    default:
        return answer(fmt::format("Failed to start tracking peer: {} for type: {} with code: {}", text,
                                  row->deviceType, code));
    }
}

void NBLCastrelSolo::stopTrackingPeer(const Object& message) {
    const Object* uuid = message.get(kPuckUUID);
    const Object* data = message.get(kCastrelSoloData);
    auto puckType = puckTypeIn(message, kCastrelSoloData);
    if (const PuckRow* row = rowFor(puckType)) {
        if (auto peer = kestros::UUID::parse(uuid && uuid->kind() == Object::Kind::Text ? uuid->textValue() : ""))
            DaemonBluetooth::shared()->stopTrackingPeer(*peer, row->deviceType);
    } else {
        NBLLog(kNBLLogError, "Asking to stop tracking incorrect pucktype: {}", NBLDescribe(puckType));
    }
    Object reply = Object::dictionary({{kEventType, Object::text(kTrackingStopped)}});
    if (uuid) reply.set(kPuckUUID, *uuid);
    if (data) reply.set(kCastrelSoloData, *data);
    if (connection_) connection_->postMessage(reply);
}

void NBLCastrelSolo::connectionDied() {
    if (died_) return;
    died_ = true;
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.removeObserver(stateObservation_);
    for (auto& [name, token] : observations_) center.removeObserver(token);
    observations_.clear();
    auto shared = DaemonBluetooth::shared();
    if (isAdvertising_ || advertiserAdded_) {
        for (const auto& row : kPucks) shared->removeAdvertiserForType(row.deviceType, owner());
        isAdvertising_ = false;
        advertiserAdded_ = false;
    }
    if (isScanning_) {
        for (const auto& row : kPucks) NBLScanningRates::shared()->removeType(row.rateType, this);
        for (const auto& row : kPucks) shared->stopDeviceScan(row.deviceType, this);
        logPowerEvent(kPowerEvent, "Stop", processName_, pid());
        isScanning_ = false;
    }
    // Neither a stop refused with the central off nor one naming an unknown puck type ended the
    // rules; a client gone must not leave them.
    if (scanRequested_) shared->stopAllDeviceScans(this);
}

}  // namespace nearbeld
