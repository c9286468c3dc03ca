#include "nearbeld/NBLSeamlo.h"

#include <chrono>

#include <fmt/format.h>

#include "kestros/dispatch/Queue.h"
#include "kestros/metrics/Metrics.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLMessageKeys.h"
#include "nearbeld/NBLMetrics.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/NBLUtilities/NBLPowerLog.h"
#include "nearbeld/QPCConnection.h"

namespace nearbeld {

namespace bt = kestros::bt;
using kestros::notify::NotificationCenter;

namespace {

constexpr const char* kSeamloType = "kSeamloType";
constexpr const char* kSeamloData = "kSeamloData";

constexpr const char* kStartAdvertising = "kSeamloRequestStartAdvertisingOfType";
constexpr const char* kStopAdvertising = "kSeamloRequestStopAdvertisingOfType";
constexpr const char* kStartScanning = "kSeamloRequestStartScanningForType";
constexpr const char* kStopScanning = "kSeamloRequestStopScanningForType";
constexpr const char* kConnectToPeer = "kSeamloRequestConnectToPeer";
constexpr const char* kDisconnectFromPeer = "kSeamloRequestDisconnectFromPeer";
constexpr const char* kSendData = "kSeamloRequestSendData";
constexpr const char* kStartTracking = "kSeamloStartTrackingPeer";
constexpr const char* kStopTracking = "kSeamloStopTrackingPeer";

constexpr const char* kAdvertisingPending = "kSeamloAdvertisingPendingOfType";
constexpr const char* kAdvertisingStarted = "kSeamloAdvertisingStartedOfType";
constexpr const char* kAdvertiseFailed = "kSeamloAdvertiseFailedToStartOfType";
constexpr const char* kAdvertisingStopped = "kSeamloAdvertisingStoppedOfType";

constexpr const char* kNotPoweredOn = "Peripheral Manager is not powered on";
constexpr const char* kServiceNotAdded = "Seamlo Service is not added - can't start advertising";
constexpr const char* kUnknownType = "Unknown Seamlo type - can't start advertising";
constexpr const char* kPowerEvent = "NBRSeamloScan";

using Handler = void (NBLSeamlo::*)(const Object&);
struct Request {
    const char* eventType;
    Handler handler;
};
constexpr Request kRequests[] = {
    {kStartAdvertising, &NBLSeamlo::msgStartAdvertise},
    {kStopAdvertising, &NBLSeamlo::msgStopAdvertising},
    {kStartScanning, &NBLSeamlo::msgStartScan},
    {kStopScanning, &NBLSeamlo::msgStopScan},
    {kConnectToPeer, &NBLSeamlo::msgConnectToPeer},
    {kDisconnectFromPeer, &NBLSeamlo::msgDisconnectFromPeer},
    {kSendData, &NBLSeamlo::msgSendData},
    {kStartTracking, &NBLSeamlo::msgStartTrackingPeer},
    {kStopTracking, &NBLSeamlo::msgStopTrackingPeer},
};

void trace(uint32_t code) { kestros::metrics::tracePoint(code, 0, 0, 0, 0); }

// The request's "kSeamloType" as it came; none when it has none.
Object typeOf(const Object& request) {
    const Object* t = request.get(kSeamloType);
    return t ? *t : Object();
}

// -1 when the request carries no number (no Seamlo type then).
int32_t typeNumberOf(const Object& request) {
    const Object* t = request.get(kSeamloType);
    if (!t || !t->isNumber()) return -1;
    int64_t v = t->int64Value();
    return v < INT32_MIN || v > INT32_MAX ? -1 : int32_t(v);
}

Object event(const char* eventType, const Object& type) {
    Object out = Object::dictionary({{kEventType, Object::text(eventType)}});
    if (!type.isNone()) out.set(kSeamloType, type);
    return out;
}

Object failed(const Object& type, Object error) {
    Object out = event(kAdvertiseFailed, type);
    if (!error.isNone()) out.set(kError, std::move(error));
    return out;
}

std::string describe(const std::optional<std::set<int64_t>>& set) {
    if (!set) return "(null)";
    std::string out = "{(";
    for (auto v : *set) out += (out.size() > 2 ? ", " : "") + std::to_string(v);
    return out + ")}";
}

}  // namespace

std::shared_ptr<NBLSeamlo> NBLSeamlo::initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                         std::optional<std::string> processName) {
    auto self = std::make_shared<NBLSeamlo>(std::move(connection), std::move(processName));
    bt::PeripheralManager::Options options;
    options.tellInitialState = true;
    self->peripheralManager_ = bt::PeripheralManager::create(self, kestros::dispatch::Queue::main(), options);
    self->aerolinkObservation_ = NotificationCenter::defaultCenter().addWeakObserver<NBLSeamlo>(
        self, kDBAerolinkStateChanged, nullptr,
        [](NBLSeamlo& seamlo, const kestros::notify::Notification&) { seamlo.reportAerolinkStateChanged(); });
    self->reportAerolinkStateChanged();
    NBLLog(kNBLLogDetail, "Made instance of NBLSeamlo for {}", NBLDescribe(self->processName_));
    return self;
}

NBLSeamlo::~NBLSeamlo() {
    NBLLog(kNBLLogDetail, "{}'s NBLSeamlo deallocing", NBLDescribe(processName_));
    connectionDied();
    if (peripheralManager_) peripheralManager_->setDelegate({});
}

int32_t NBLSeamlo::deviceType(int32_t seamloType) {
    return uint32_t(seamloType) < 3 ? seamloType + DBDeviceTypeSeamlo : -1;
}

int32_t NBLSeamlo::seamloType(int32_t deviceType) {
    return uint32_t(deviceType) - uint32_t(DBDeviceTypeSeamlo) < 3 ? deviceType - DBDeviceTypeSeamlo : -1;
}

void NBLSeamlo::post(const Object& message) const {
    if (sink_) sink_(message);
    if (connection_) connection_->postMessage(message);
}

void NBLSeamlo::postVerbose(const Object& message) const {
    if (connection_) connection_->postMessageVerbose(message);
}

bool* NBLSeamlo::pendingFlag(int32_t deviceType) {
    int32_t s = seamloType(deviceType);
    return s < 0 ? nullptr : &pending_[s];
}

void NBLSeamlo::messageArrived(const Object& message) {
    auto type = message.textFor(kEventType);
    if (type)
        for (const auto& r : kRequests)
            if (*type == r.eventType) {
                (this->*r.handler)(message);
                return;
            }
    NBLLog(kNBLLogError, "Unknown message type: {}", NBLDescribe(type));
}

void NBLSeamlo::reportAerolinkStateChanged() {
    auto owner = this->owner();
    const int32_t state = owner->cbState();
    NBLLog(kNBLLogDetail, "Seamlo daemon Aerolink state changed: {}, PeripheralManager state: {}, CentralManager state: {}",
           state, owner->peripheralState(), owner->centralState());
    if (state == DBPowerStateOn)
        post(Object::dictionary({{kEventType, Object::text(kNBLObjectPoweredOn)}}));
    else if (state == DBPowerStateOff)
        post(Object::dictionary({{kEventType, Object::text(kNBLObjectPoweredOff)}}));
}

// ---- The Seamlo GATT service ----

void NBLSeamlo::peripheralManagerDidUpdateState(bt::PeripheralManager& manager) {
    peripheralManagerStateChanged(manager.state());
}

void NBLSeamlo::peripheralManagerStateChanged(bt::ManagerState state) {
    NBLLog(kNBLLogDetail, "Seamlo peripheral manager state: {}", int(state));
    if (state == bt::ManagerState::PoweredOn) {
        createSeamloService();
        if (!isServiceAdded_) {
            NBLLog(kNBLLogDetail, "Add Seamlo Service: {}", kSeamloServiceUUID);
            isServiceAdded_ = true;
            peripheralManager_->addService(seamloService_);
            submitLeAddServiceRequestMetric(processName_, std::string(kSeamloServiceUUID));
        }
    } else if (state == bt::ManagerState::Resetting || state == bt::ManagerState::PoweredOff) {
        // The radio takes the published services down when it goes off, as on a reset: the next
        // powered-on report publishes the service again.
        isServiceAdded_ = false;
    }
}

void NBLSeamlo::createSeamloService() {
    if (seamloService_) return;
    seamloService_ = std::make_shared<bt::MutableService>(*kestros::UUID::parse(kSeamloServiceUUID), true);
    seamloCharacteristic_ = std::make_shared<bt::MutableCharacteristic>(
        *kestros::UUID::parse(kSeamloCharacteristicUUID), kSeamloCharacteristicProperties, std::nullopt,
        kSeamloCharacteristicPermissions);
    seamloService_->characteristics = {seamloCharacteristic_};
}

void NBLSeamlo::peripheralManagerDidAddService(bt::PeripheralManager&, const std::shared_ptr<bt::MutableService>& service,
                                               const std::optional<kestros::Error>& error) {
    serviceAdded(service, error);
}

void NBLSeamlo::serviceAdded(const std::shared_ptr<bt::MutableService>& service, const std::optional<kestros::Error>& error) {
    if (error) {
        NBLLog(kNBLLogError, "Failed to add Seamlo service with error: {}", error->description());
        isServiceAdded_ = false;
        submitLeAddServiceResultMetric(processName_, std::string(kSeamloServiceUUID), error->description(), 4);
    } else if (service && service == seamloService_) {
        NBLLog(kNBLLogDetail, "Seamlo service added successfully");
        isServiceAdded_ = true;
    } else {
        isServiceAdded_ = false;
        NBLLog(kNBLLogError, "ERROR: Service added: {}, expected service to be added: {}",
               service ? service->uuid().string() : "(null)", seamloService_ ? seamloService_->uuid().string() : "(null)");
        submitLeAddServiceResultMetric(processName_, std::string(kSeamloServiceUUID), std::string("Wrong Service Added"), 5);
    }
}

// ---- Advertising ----

void NBLSeamlo::subscribeAdvertising(int32_t deviceType) {
    unsubscribeAdvertising(deviceType);
    auto name = advertisingStartedNotificationForType(deviceType);
    if (!name) return;
    advertisingObservations_[deviceType] = NotificationCenter::defaultCenter().addWeakObserver<NBLSeamlo>(
        weak_from_this(), *name, nullptr,
        [](NBLSeamlo& seamlo, const kestros::notify::Notification& n) { seamlo.advertisingStarted(n); });
}

void NBLSeamlo::unsubscribeAdvertising(int32_t deviceType) {
    if (auto had = advertisingObservations_.find(deviceType); had != advertisingObservations_.end()) {
        NotificationCenter::defaultCenter().removeObserver(had->second);
        advertisingObservations_.erase(had);
    }
}

void NBLSeamlo::msgStartAdvertise(const Object& request) {
    trace(kSeamloTraceStartAdvertising);
    NBLLog(kNBLLogDetail, "{} is asking to start advertise Seamlo: {}", NBLDescribe(processName_), request.description());
    invalidateAdvertisingTimer();
    const Object type = typeOf(request);
    advertisingType_ = typeNumberOf(request);
    const Object* data = request.get(kSeamloData);
    advertisingPayload_ = data && data->kind() == Object::Kind::Bytes ? data->bytesValue() : std::vector<uint8_t>{};
    const int32_t d = deviceType(advertisingType_);
    auto owner = this->owner();

    if (owner->peripheralState() != DBPowerStateOn) {
        NBLLog(kNBLLogError, "{}", kNotPoweredOn);
        postVerbose(failed(type, Object::text(kNotPoweredOn)));
        submitLeAdvertiseStartResultMetric(processName_, d, std::string("Adv Failed"), 3);
        return;
    }
    if (!isServiceAdded_) {
        NBLLog(kNBLLogError, "{}", kServiceNotAdded);
        postVerbose(failed(type, Object::text(kServiceNotAdded)));
        return;
    }
    // A type with no device type must never reach the shared owner: nothing would ever remove it.
    if (d < 0) {
        NBLLog(kNBLLogError, "Unknown Seamlo type {} - can't start advertising", type.description());
        postVerbose(failed(type, Object::text(kUnknownType)));
        return;
    }
    *pendingFlag(d) = true;
    subscribeAdvertising(d);
    NBLLog(kNBLLogDetail, "Attempting to advertise: {}", request.description());
    isAdvertising_ = true;
    owner->addAdvertiserForType(d, advertisingPayload_, true, advertiserOwner());

    advertisingTimer_ = kestros::dispatch::TimerSource::create(kestros::dispatch::Queue::main());
    std::weak_ptr<NBLSeamlo> weak = weak_from_this();
    advertisingTimer_->setHandler([weak] {
        if (auto self = weak.lock()) self->advertisingTimerFired();
    });
    advertisingTimer_->setTimer(std::chrono::duration_cast<kestros::dispatch::Duration>(
        std::chrono::duration<double>(kSeamloForegroundSeconds)));
    advertisingTimer_->resume();
}

void NBLSeamlo::advertisingTimerFired() {
    invalidateAdvertisingTimer();
    NBLLog(kNBLLogDetail, "Attempting to re-advertise: {}", advertisingType_);
    const int32_t d = deviceType(advertisingType_);
    if (d < 0) return;
    owner()->addAdvertiserForType(d, advertisingPayload_, false, advertiserOwner());
}

void NBLSeamlo::invalidateAdvertisingTimer() {
    if (!advertisingTimer_) return;
    advertisingTimer_->cancel();
    advertisingTimer_.reset();
}

void NBLSeamlo::advertisingStarted(const kestros::notify::Notification& notification) {
    const auto& info = notification.userInfo;
    auto error = info.getString(kAdvertiseError);
    const int64_t status = info.getInt(kAdvertiseStatus).value_or(-1);
    const int32_t d = int32_t(info.getInt(kDeviceType).value_or(-1));
    const int32_t s = seamloType(d);
    NBLLog(kNBLLogDetail, "Seamlo Advertising started with status: {} for type: {} ({}) with error: {}", status, s, d,
           NBLDescribe(error));
    bool* flag = pendingFlag(d);
    if (status == DBAdvertiseFailed) {
        NBLLog(kNBLLogDetail, "Seamlo ADV failed");
        invalidateAdvertisingTimer();
        if (flag) *flag = false;
        isAdvertising_ = false;
        postVerbose(failed(Object::int64(s), error ? Object::text(*error) : Object()));
    } else if (status == DBAdvertiseStarted) {
        const bool wasPending = flag && *flag;
        if (flag) *flag = false;
        if (currentAdvertisersSet_) currentAdvertisersSet_->insert(s);
        // A started notice with nothing owed while advertising is a repacking of the shared
        // advertisement: the client knows already.
        if (wasPending || !isAdvertising_) {
            NBLLog(kNBLLogDetail, "Started advertising for {}", s);
            isAdvertising_ = true;
            post(event(kAdvertisingStarted, Object::int64(s)));
        }
    } else if (status == DBAdvertisePending) {
        NBLLog(kNBLLogDetail, "Seamlo ADV pending");
        if (flag) *flag = true;
        if (currentAdvertisersSet_) currentAdvertisersSet_->insert(s);
        postVerbose(event(kAdvertisingPending, Object::int64(s)));
    } else {
        NBLLog(kNBLLogDetail, "**** Do Nothing");
    }
    NBLLog(kNBLLogDetail, "Current Advertisers: {}", describe(currentAdvertisersSet_));
}

void NBLSeamlo::msgStopAdvertising(const Object& request) {
    NBLLog(kNBLLogDetail, "{} is asking to stop advertise Seamlo: {}, Current Advertisers: {}", NBLDescribe(processName_),
           request.description(), describe(currentAdvertisersSet_));
    trace(kSeamloTraceStopAdvertising);
    const Object type = typeOf(request);
    auto owner = this->owner();
    const int32_t d = deviceType(typeNumberOf(request));
    if (owner->peripheralState() != DBPowerStateOn) {
        NBLLog(kNBLLogError, "Peripheral manager is not powered on");
        // The owner keeps advertisers while the radio is off: this one must not come back on air
        // with the radio.
        if (d >= 0) {
            if (d == deviceType(advertisingType_)) invalidateAdvertisingTimer();
            *pendingFlag(d) = false;
            owner->removeAdvertiserForType(d, advertiserOwner());
            if (currentAdvertisersSet_) {
                currentAdvertisersSet_->erase(type.int64Value());
                if (currentAdvertisersSet_->empty()) isAdvertising_ = false;
            }
        }
        post(event(kAdvertisingStopped, type));
        return;
    }
    if (isAdvertising_ && currentAdvertisersSet_ && !currentAdvertisersSet_->empty()) {
        invalidateAdvertisingTimer();
        if (bool* flag = pendingFlag(d)) {
            *flag = false;
            unsubscribeAdvertising(d);
        }
        if (d >= 0) owner->removeAdvertiserForType(d, advertiserOwner());
        if (type.isNumber()) currentAdvertisersSet_->erase(type.int64Value());
        if (currentAdvertisersSet_->empty()) isAdvertising_ = false;
        NBLLog(kNBLLogDetail, "Current Advertisers after stopping to advertise: {}", describe(currentAdvertisersSet_));
    } else {
        isAdvertising_ = false;
    }
    post(event(kAdvertisingStopped, type));
}

// ---- Connection death ----

void NBLSeamlo::connectionDied() {
    NBLLog(kNBLLogError, "{}'s NBLSeamlo connection died", NBLDescribe(processName_));
    trace(kSeamloTraceConnectionDied);
    invalidateAdvertisingTimer();
    invalidateScanningTimer();
    dropPeerLinks();
    auto& center = NotificationCenter::defaultCenter();
    center.removeObserver(aerolinkObservation_);
    aerolinkObservation_ = {};
    for (auto& [type, token] : advertisingObservations_) center.removeObserver(token);
    advertisingObservations_.clear();
    for (auto& [type, tokens] : scanningObservations_) {
        center.removeObserver(tokens.first);
        center.removeObserver(tokens.second);
    }
    scanningObservations_.clear();
    currentScanSet_.reset();
    currentAdvertisersSet_.reset();
    auto owner = this->owner();
    if (isAdvertising_) {
        for (int32_t d : {DBDeviceTypeSeamlo, DBDeviceTypeTetheringTarget, DBDeviceTypeTetheringSource})
            owner->removeAdvertiserForType(d, advertiserOwner());
        isAdvertising_ = false;
    }
    if (seamloService_) {
        isServiceAdded_ = false;
        if (peripheralManager_) peripheralManager_->removeService(seamloService_);
        submitLeRemoveServiceRequestMetric(processName_, std::string(kSeamloServiceUUID));
    }
    if (isScanning_) {
        for (int64_t rate : {NBLScanningRateTypeSeamlo, NBLScanningRateTypeTetheringTarget, NBLScanningRateTypeTetheringSource,
                             NBLScanningRateTypeSeamloAggressive})
            NBLScanningRates::shared()->removeType(rate, this);
        for (int32_t d : {DBDeviceTypeSeamlo, DBDeviceTypeTetheringTarget, DBDeviceTypeTetheringSource})
            owner->stopDeviceScan(d, this);
        logPowerEvent(kPowerEvent, "Stop", processName_, connection_ ? connection_->clientPID() : 0);
        isScanning_ = false;
    }
}

}  // namespace nearbeld
