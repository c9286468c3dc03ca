#include "nearbeld/NBLDevice.h"

#include <fmt/format.h>

#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DaemonBluetooth.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLMessageKeys.h"
#include "nearbeld/NBLScanningRates.h"
#include "nearbeld/NBLUtilities/NBLPowerLog.h"
#include "nearbeld/QPCConnection.h"

namespace nearbeld {

namespace {

constexpr const char* kRegisterDevices = "kRegisterDevices";
constexpr const char* kUnregisterDevices = "kUnregisterDevices";
constexpr const char* kUnregisterAllDevices = "kUnregisterAllDevices";
constexpr const char* kPuckTypes = "kPuckTypes";
constexpr const char* kDeviceRegisterFailed = "kDeviceRegisterFailed";
constexpr const char* kDeviceFound = "kDeviceFound";
constexpr const char* kDeviceData = "kDeviceData";
constexpr const char* kPowerEvent = "NBLDeviceScan";

struct PuckRow {
    const char* puckType;
    int32_t deviceType;
    const char* notification;
    int64_t rateType;
};

constexpr PuckRow kPucks[] = {
    {kNBRPuckCompany, DBDeviceTypeCompany, "nDBDiscoveredDeviceCompany", NBLScanningRateTypeRanging},
    {kNBRPuckBeaconNoRanging, DBDeviceTypeCompany, "nDBDiscoveredDeviceCompany", NBLScanningRateTypeBeaconNoRanging},
    {kNBRPuckQuillonTelvistaSetup, DBDeviceTypeTelvistaSetup, "nDBDiscoveredDeviceTelvista",
     NBLScanningRateTypeTelvistaSetup},
    {kNBRPuckQuillonTelvistaPresence, DBDeviceTypeCastrelRouting, "nDBDiscoveredDeviceTelvistaRange",
     NBLScanningRateTypeCastrel},
};

const PuckRow* rowFor(const std::string& puckType) {
    for (const auto& row : kPucks)
        if (puckType == row.puckType) return &row;
    return nullptr;
}

std::string describe(const std::set<std::string>& strings) {
    std::string out = "{(";
    for (const auto& s : strings) out += (out.size() > 2 ? ", " : "") + s;
    return out + ")}";
}

// The texts of a "kPuckTypes" list; anything else in it is left out.
std::optional<std::vector<std::string>> puckTypesOf(const Object& message) {
    const Object* list = message.get(kPuckTypes);
    if (!list || list->kind() != Object::Kind::Array) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : list->items())
        if (item.kind() == Object::Kind::Text) out.push_back(item.textValue());
    return out;
}

void addPuckType(const std::string& puckType, Object& found) {
    std::vector<Object> list;
    if (const Object* had = found.get(kPuckTypes)) list = had->items();
    list.push_back(Object::text(puckType));
    found.set(kPuckTypes, Object::array(std::move(list)));
}

}  // namespace

std::shared_ptr<NBLDevice> NBLDevice::initWithConnection(std::shared_ptr<QPCConnection> connection,
                                                         std::optional<std::string> processName) {
    auto self = std::make_shared<NBLDevice>(std::move(connection), std::move(processName));
    self->centralObservation_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<NBLDevice>(
        self, kDBCentralStateChanged, nullptr,
        [](NBLDevice& device, const kestros::notify::Notification&) { device.reportCentralStateChanged(); });
    self->reportCentralStateChanged();
    NBLLog(kNBLLogNotable, "Created NBLDevice {} for {}", self->description(), NBLDescribe(self->processName_));
    return self;
}

NBLDevice::~NBLDevice() {
    // The client's scans end with it, as if it had unregistered everything.
    for (const auto& puckType : std::set<std::string>(devices_)) stopOne(puckType, false);
    // A stop is refused while the radio is off; a client gone must not leave its rules behind.
    if (!devices_.empty()) DaemonBluetooth::shared()->stopAllDeviceScans(this);
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    center.removeObserver(centralObservation_);
    for (auto& [name, token] : subscriptions_) center.removeObserver(token);
    NBLLog(kNBLLogDetail, "{}'s NBLDevice {} going away", NBLDescribe(processName_), fmt::ptr(this));
}

std::string NBLDevice::description() const {
    return fmt::format("<NBLDevice: {} process = \"{}\", devices = {}>", fmt::ptr(this), NBLDescribe(processName_),
                       describe(devices_));
}

void NBLDevice::send(const Object& message) const {
    if (connection_) connection_->postMessage(message);
}

int32_t NBLDevice::deviceTypeForString(const std::string& puckType) {
    if (const PuckRow* row = rowFor(puckType)) return row->deviceType;
    NBLLog(kNBLLogError, "We don't handle deviceType {} yet, or it's an error", puckType);
    return DBDeviceTypeUnknown;
}

std::optional<std::string> NBLDevice::notificationNameForDeviceType(const std::string& puckType) {
    if (const PuckRow* row = rowFor(puckType)) return row->notification;
    NBLLog(kNBLLogError, "We don't handle {} yet, or it's a bad value", puckType);
    return std::nullopt;
}

std::optional<int64_t> NBLDevice::scanningRateTypeForString(const std::string& puckType) {
    if (const PuckRow* row = rowFor(puckType)) return row->rateType;
    return std::nullopt;
}

void NBLDevice::addType(const std::string& puckType) {
    if (auto rate = scanningRateTypeForString(puckType)) NBLScanningRates::shared()->addType(*rate, this);
}

void NBLDevice::removeType(const std::string& puckType) {
    if (auto rate = scanningRateTypeForString(puckType)) NBLScanningRates::shared()->removeType(*rate, this);
}

bool NBLDevice::othersNeedDeviceType(const std::string& puckType) const {
    const PuckRow* row = rowFor(puckType);
    for (const auto& other : devices_)
        if (other != puckType && row && rowFor(other) && rowFor(other)->deviceType == row->deviceType) return true;
    return false;
}

bool NBLDevice::othersNeedNotification(const std::string& puckType) const {
    const PuckRow* row = rowFor(puckType);
    for (const auto& other : devices_)
        if (other != puckType && row && rowFor(other) && std::string(rowFor(other)->notification) == row->notification)
            return true;
    return false;
}

void NBLDevice::messageArrived(const Object& message) {
    auto type = message.textFor(kEventType);
    if (type == kRegisterDevices || type == kUnregisterDevices) {
        auto list = puckTypesOf(message);
        if (!list) {
            NBLLog(kNBLLogError, "No puck types in message: {}", message.description());
            return;
        }
        if (type == kRegisterDevices)
            registerDevices(*list);
        else
            unregisterDevices(*list);
    } else if (type == kUnregisterAllDevices) {
        unregisterAll();
    } else {
        NBLLog(kNBLLogError, "Unknown message: {}", message.description());
    }
}

void NBLDevice::registerDevices(const std::vector<std::string>& puckTypes) {
    auto owner = DaemonBluetooth::shared();
    if (owner->centralState() != DBPowerStateOn) {
        NBLLog(kNBLLogError, "Device scanner not powered on");
        send(Object::dictionary({{kEventType, Object::text(kDeviceRegisterFailed)}, {kError, Object::int64(1)}}));
        return;
    }
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    const int32_t pid = connection_ ? connection_->clientPID() : 0;
    for (const auto& puckType : puckTypes) {
        if (auto name = notificationNameForDeviceType(puckType)) {
            if (auto had = subscriptions_.find(*name); had != subscriptions_.end()) center.removeObserver(had->second);
            subscriptions_[*name] = center.addWeakObserver<NBLDevice>(
                weak_from_this(), *name, nullptr,
                [](NBLDevice& device, const kestros::notify::Notification& n) { device.discoveredDevice(n); });
        }
        addType(puckType);
        owner->startDeviceScan(deviceTypeForString(puckType), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                               this);
        logPowerEvent(kPowerEvent, "Start", processName_, pid);
        devices_.insert(puckType);
    }
    NBLLog(kNBLLogNotable, "Added devices: {}", describe(devices_));
}

void NBLDevice::stopOne(const std::string& puckType, bool dropSubscription) {
    auto owner = DaemonBluetooth::shared();
    auto name = rowFor(puckType) ? std::optional<std::string>(rowFor(puckType)->notification) : std::nullopt;
    // Two strings of one device type share this client's rule and subscription: the last one ends them.
    if (dropSubscription && name && !othersNeedNotification(puckType)) {
        if (auto had = subscriptions_.find(*name); had != subscriptions_.end()) {
            kestros::notify::NotificationCenter::defaultCenter().removeObserver(had->second);
            subscriptions_.erase(had);
        }
    }
    removeType(puckType);
    if (!othersNeedDeviceType(puckType)) owner->stopDeviceScan(deviceTypeForString(puckType), this);
    logPowerEvent(kPowerEvent, "Stop", processName_, connection_ ? connection_->clientPID() : 0);
}

void NBLDevice::unregisterDevices(const std::vector<std::string>& puckTypes) {
    for (const auto& puckType : puckTypes) {
        if (!devices_.count(puckType)) continue;
        stopOne(puckType, true);
        devices_.erase(puckType);
    }
    NBLLog(kNBLLogNotable, "Removed devices: {}", describe(devices_));
}

void NBLDevice::unregisterAll() {
    for (const auto& puckType : std::set<std::string>(devices_)) {
        stopOne(puckType, false);
        devices_.erase(puckType);
    }
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (auto& [name, token] : subscriptions_) center.removeObserver(token);
    subscriptions_.clear();
    NBLLog(kNBLLogNotable, "{} Removed all devices", NBLDescribe(processName_));
}

void NBLDevice::connectionDied() {
    NBLLog(kNBLLogDetail, "Connection from NBRDeviceScanner died - clearing ourselves up as we'll be replaced");
    NBLLog(kNBLLogDetail, "If you don't see a dealloc after this message, something's wrong");
}

void NBLDevice::reportCentralStateChanged() {
    switch (DaemonBluetooth::shared()->centralState()) {
    case DBPowerStateUndefined:
        NBLLog(kNBLLogError, "Device Scan can't start - BT is Unauthorized");
        send(Object::dictionary({{kEventType, Object::text(kNBLObjectPoweredOff)}}));
        break;
    case DBPowerStateResetting: send(Object::dictionary({{kEventType, Object::text(kNBLObjectResetting)}})); break;
    case DBPowerStateOff:
        send(Object::dictionary({{kEventType, Object::text(kNBLObjectPoweredOff)}}));
        NBLLog(kNBLLogError, "Scanner can't start - BT is powered off");
        break;
    case DBPowerStateOn: send(Object::dictionary({{kEventType, Object::text(kNBLObjectPoweredOn)}})); break;
    default: break;
    }
}

void NBLDevice::discoveredDevice(const kestros::notify::Notification& notification) {
    const auto& info = notification.userInfo;
    const kestros::plist::Value* packet = info.get(kDeviceAdvertisingPacket);
    if (!packet || !packet->isData() || packet->dataValue().empty()) {
        NBLLog(kNBLLogError, "{} notified of a puck with no MFR data: {}", NBLDescribe(processName_),
               info.description());
        return;
    }
    const auto& raw = packet->dataValue();
    if (raw.size() < 4) {
        NBLLog(kNBLLogError,
               "Device Scanner: Minimum advertisement data length expected: 4, received: {} for process: {}",
               raw.size(), NBLDescribe(processName_));
        return;
    }
    Object found = Object::dictionary({});
    found.set("kPuckRSSI", Object::int64(info.getInt(kDeviceRSSI).value_or(0)));
    found.set("kPuckID", Object::text(info.getString(kDevicePeripheral).value_or("")));
    if (const kestros::plist::Value* adv = info.get(kDeviceAdvertisingData); adv && adv->isDictionary()) {
        if (auto v = adv->getBool(kAdvertisementSaturated)) found.set("kPuckSaturated", Object::boolean(*v));
        if (auto v = adv->getBool(kAdvertisementWlanOn)) found.set("kPuckWlanOn", Object::boolean(*v));
        if (auto v = adv->getInt(kAdvertisementChannel)) found.set("kPuckAdvertisingChannel", Object::int64(*v));
    }
    if (parseEntry(std::span<const uint8_t>(raw.data(), raw.size()), devices_, found))
        send(Object::dictionary({{kEventType, Object::text(kDeviceFound)}, {kDeviceData, found}}));
}

bool NBLDevice::parseEntry(std::span<const uint8_t> entry, const std::set<std::string>& devices, Object& found) {
    if (entry.size() < 4) return false;
    const uint8_t type = entry[2];
    auto payload = entry.subspan(4);
    auto has = [&](const char* s) { return devices.count(s) > 0; };
    const bool all = has(kNBRPuckAll);
    switch (type) {
    case DBDeviceTypeCompany: {
        if (!has(kNBRPuckCompany) && !has(kNBRPuckBeaconNoRanging) && !all) return false;
        std::vector<uint8_t> uuid(16, 0);
        if (payload.size() >= 16) std::copy(payload.begin(), payload.begin() + 16, uuid.begin());
        found.set("kPuckCompanyUUID", Object::uuid(uuid.data()));
        auto be16 = [&](size_t at) { return int64_t(payload[at]) << 8 | payload[at + 1]; };
        found.set("kPuckCompanyMajor", Object::int64(payload.size() >= 18 ? be16(16) : 0));
        found.set("kPuckCompanyMinor", Object::int64(payload.size() >= 20 ? be16(18) : 0));
        found.set("kPuckTx", Object::int64(payload.size() >= 21 ? int64_t(int8_t(payload[20])) : 0));
        addPuckType(has(kNBRPuckBeaconNoRanging) ? kNBRPuckBeaconNoRanging : kNBRPuckCompany, found);
        return true;
    }
    case DBDeviceTypeTelvistaSetup:
        if (!has(kNBRPuckQuillonTelvistaSetup) && !all) return false;
        addPuckType(kNBRPuckQuillonTelvistaSetup, found);
        return true;
    case DBDeviceTypeCastrelRouting:
        if (!has(kNBRPuckQuillonTelvistaPresence) && !all) return false;
        if (!payload.empty()) {
            found.set("kPuckTelvistaPresenceData", Object::bytes({payload.begin(), payload.end()}));
            addPuckType(kNBRPuckQuillonTelvistaPresence, found);
        }
        return true;
    default: return false;
    }
}

}  // namespace nearbeld
