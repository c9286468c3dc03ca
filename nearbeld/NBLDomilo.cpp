#include "nearbeld/NBLDomilo.h"

#include <fmt/format.h>

#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLMessageKeys.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/QPCConnection.h"

namespace nearbeld {

namespace {

constexpr const char* kStartScanning = "kDomiloStartScanning";
constexpr const char* kStopScanning = "kDomiloStopScanning";
constexpr const char* kCheckAllowDuplicate = "kDomiloCheckAllowDuplicate";
constexpr const char* kScanData = "kDomiloScanData";
constexpr const char* kScanBlobData = "NBRDomiloScanBlobData";
constexpr const char* kScanMaskData = "NBRDomiloScanMaskData";
constexpr const char* kScanDutyCycle = "NBRDomiloScanDutyCycle";
constexpr const char* kScanningStarted = "kDomiloScanningStarted";
constexpr const char* kScanningFailedToStart = "kDomiloScanningFailedToStart";
constexpr const char* kScanningStopped = "kDomiloScanningStopped";
constexpr const char* kAllowDuplicateKey = "kDomiloAllowDuplicateAdvertisingReportKey";
constexpr const char* kDiscoveredDevice = "kDomiloDiscoveredDevice";
constexpr const char* kAdvertisingData = "kDomiloAdvertisingData";
constexpr const char* kPuckUUID = "kPuckUUID";
constexpr const char* kDiscoveredNotification = "nDBDiscoveredDeviceDomilo";

Object event(const char* type) { return Object::dictionary({{kEventType, Object::text(type)}}); }

std::optional<std::vector<uint8_t>> bytesOf(const Object* value) {
    if (!value || value->kind() != Object::Kind::Bytes) return std::nullopt;
    return value->bytesValue();
}

}  // namespace

NBLDomilo::NBLDomilo(std::shared_ptr<QPCConnection> connection, std::optional<std::string> processName)
    : connection_(std::move(connection)), processName_(std::move(processName)) {
    owner_ = connection_ ? static_cast<const void*>(connection_.get()) : static_cast<const void*>(this);
}

std::shared_ptr<NBLDomilo> NBLDomilo::initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                         std::optional<std::string> processName) {
    auto self = std::make_shared<NBLDomilo>(std::move(connection), std::move(processName));
    self->centralObservation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NBLDomilo>(
        self, kDBCentralStateChanged, nullptr,
        [](NBLDomilo& domilo, const kestros::notify::Notification&) { domilo.reportCentralStateChanged(); });
    self->reportCentralStateChanged();
    NBLLog(kNBLLogDetail, "Made instance of NBLDomilo for {}", NBLDescribe(self->processName_));
    return self;
}

NBLDomilo::~NBLDomilo() {
    NBLLog(kNBLLogDetail, "{}'s NBLDomilo deallocing", NBLDescribe(processName_));
    connectionDied();
}

void NBLDomilo::post(const Object& message) const {
    if (connection_) connection_->postMessage(message);
}

void NBLDomilo::unsubscribe(kestros::notify::ObserverToken& token) {
    if (token.valid()) kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
    token = {};
}

void NBLDomilo::removeRateTypes() {
    auto rates = NBLScanningRates::shared();
    rates->removeType(NBLScanningRateTypeDomilo, owner_);
    rates->removeType(NBLScanningRateTypeDomiloAggressive, owner_);
    heldRates_.clear();
}

void NBLDomilo::messageArrived(const Object& message) {
    auto type = message.textFor(kEventType).value_or("");
    if (type == kStartScanning)
        startScanning(message);
    else if (type == kStopScanning)
        stopScanning();
    else if (type == kCheckAllowDuplicate)
        checkAllowDuplicate();
    else
        NBLLog(kNBLLogDetail, "Unknown message type: {}", message.textFor(kEventType).value_or("(null)"));
}

void NBLDomilo::reportCentralStateChanged() {
    switch (DaemonBluetooth::shared()->centralState()) {
    case DBPowerStateUndefined:
        NBLLog(kNBLLogError, "Device Scan can't start - BT is Unauthorized");
        post(event(kNBLObjectPoweredOff));
        break;
    case DBPowerStateResetting: post(event(kNBLObjectResetting)); break;
    case DBPowerStateOff:
        post(event(kNBLObjectPoweredOff));
        NBLLog(kNBLLogError, "Scanner can't start - BT is powered off");
        break;
    case DBPowerStateOn: post(event(kNBLObjectPoweredOn)); break;
    default: break;
    }
}

void NBLDomilo::startScanning(const Object& request) {
    NBLLog(kNBLLogNotable, "Start scanning: {} for {}", request.description(), NBLDescribe(processName_));
    auto owner = DaemonBluetooth::shared();
    if (owner->centralState() != DBPowerStateOn) {
        auto text =
            fmt::format("Failed to start a scan - Central Manager is not powerd on: {}", owner->centralState());
        NBLLog(kNBLLogError, "{}", text);
        post(Object::dictionary({{kEventType, Object::text(kScanningFailedToStart)}, {kError, Object::text(text)}}));
        return;
    }
    unsubscribe(foundObservation_);
    foundObservation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NBLDomilo>(
        weak_from_this(), kDiscoveredNotification, nullptr,
        [](NBLDomilo& domilo, const kestros::notify::Notification& n) { domilo.foundDevice(n); });
    auto rates = NBLScanningRates::shared();
    const Object* scan = request.get(kScanData);
    const bool wasScanning = isScanning_;
    const auto heldBefore = heldRates_;
    bool installed = false;
    int64_t rate = NBLScanningRateTypeDomilo;
    if (scan && scan->kind() == Object::Kind::Dictionary && scan->count() > 0) {
        const Object* duty = scan->get(kScanDutyCycle);
        if (duty && duty->isNumber() && duty->int64Value() == 2) rate = NBLScanningRateTypeDomiloAggressive;
        rates->addType(rate, owner_);
        heldRates_.insert(rate);
        installed = owner->startDeviceScan(DBDeviceTypeDomilo, std::nullopt, bytesOf(scan->get(kScanBlobData)),
                                           bytesOf(scan->get(kScanMaskData)), std::nullopt, owner_);
    } else {
        NBLLog(kNBLLogDetail, "startScanning: No blob/mask/duty cycle values provided");
        rates->addType(rate, owner_);
        heldRates_.insert(rate);
        installed = owner->startDeviceScan(DBDeviceTypeDomilo, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                           owner_);
    }
    if (installed) {
        isScanning_ = true;
        ruleInstalled_ = true;
        post(event(kScanningStarted));
        return;
    }
    if (wasScanning) {
        // A refused rule replaces nothing: the running scan keeps its subscription and its rate types.
        if (!heldBefore.count(rate)) {
            rates->removeType(rate, owner_);
            heldRates_.erase(rate);
        }
    } else {
        removeRateTypes();
        unsubscribe(foundObservation_);
    }
    auto text = fmt::format("failed to start scan, current BT state: {}", owner->centralState());
    NBLLog(kNBLLogError, "{}", text);
    post(Object::dictionary({{kEventType, Object::text(kScanningFailedToStart)}, {kError, Object::text(text)}}));
}

void NBLDomilo::stopScanning() {
    NBLLog(kNBLLogNotable, "Stop scanning for {} with current scan state: {}", NBLDescribe(processName_),
           int(isScanning_));
    if (isScanning_) {
        isScanning_ = false;
        unsubscribe(foundObservation_);
        removeRateTypes();
        DaemonBluetooth::shared()->stopDeviceScan(DBDeviceTypeDomilo, owner_);
    }
    post(event(kScanningStopped));
}

void NBLDomilo::checkAllowDuplicate() {
    const bool allow = !NBLScanningRates::shared()->platformSupportsExtendedDuplicateFilter();
    post(Object::dictionary({{kEventType, Object::text(kCheckAllowDuplicate)},
                             {kAllowDuplicateKey, Object::boolean(allow)}}));
}

Object NBLDomilo::objectForAdvertisement(const kestros::plist::Value& value) {
    using kestros::plist::Type;
    switch (value.type()) {
    case Type::Bool: return Object::boolean(value.boolValue());
    case Type::Number:
        if (kestros::plist::isFloatKind(value.numberKind())) return Object::real(value.asDouble());
        if (kestros::plist::isUnsignedKind(value.numberKind())) return Object::uint64(value.asUInt64());
        return Object::int64(value.asInt64());
    case Type::String: return Object::text(value.stringValue());
    case Type::Data: return Object::bytes(value.dataValue());
    case Type::Array: {
        std::vector<Object> items;
        for (const auto& e : value.elements()) items.push_back(objectForAdvertisement(e));
        return Object::array(std::move(items));
    }
    case Type::Dictionary: {
        std::vector<std::pair<Object, Object>> entries;
        for (const auto& [k, v] : value.entries()) entries.emplace_back(Object::text(k), objectForAdvertisement(v));
        return Object::dictionaryOf(std::move(entries));
    }
    default: return Object();
    }
}

void NBLDomilo::foundDevice(const kestros::notify::Notification& notification) {
    if (!isScanning_) {
        NBLLog(kNBLLogError, "Domilo devices found while scanning wasn't running");
        return;
    }
    const auto& info = notification.userInfo;
    const auto entry = info.getData(kDeviceAdvertisingPacket).value_or(kestros::plist::Bytes{});
    const auto identifier = info.getString(kDevicePeripheral).value_or("");
    if (entry.size() < 4) {
        NBLLog(kNBLLogError, "Domilo: Minimum advertisement data length expected: 4, received: {} for process: {}",
               entry.size(), NBLDescribe(processName_));
        return;
    }
    if (!connection_) {
        NBLLog(kNBLLogError, "Problem with {}'s Domilo qpc connection, {}", NBLDescribe(processName_), "(null)");
        return;
    }
    Object advertisement;
    if (const kestros::plist::Value* adv = info.get(kDeviceAdvertisingData)) advertisement = objectForAdvertisement(*adv);
    post(Object::dictionary({{kEventType, Object::text(kDiscoveredDevice)},
                             {kPuckUUID, Object::text(identifier)},
                             {kAdvertisingData, advertisement}}));
}

void NBLDomilo::connectionDied() {
    if (died_) return;
    died_ = true;
    NBLLog(kNBLLogDetail, "{}'s NBLDomilo connection died", NBLDescribe(processName_));
    unsubscribe(centralObservation_);
    unsubscribe(foundObservation_);
    if (isScanning_) {
        removeRateTypes();
        DaemonBluetooth::shared()->stopDeviceScan(DBDeviceTypeDomilo, owner_);
        isScanning_ = false;
    }
    // A stop is refused while the central is off; a client gone must not leave its rule.
    if (ruleInstalled_) DaemonBluetooth::shared()->stopAllDeviceScans(owner_);
}

}  // namespace nearbeld
