#include "nearbeld/DaemonBluetooth.h"

#include <mutex>

#include "kestros/base/Singleton.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/notify/Notify.h"
#include "nearbeld/DBDeviceType.h"
#include "nearbeld/DBManufacturerData.h"
#include "nearbeld/NBLLog.h"
#include "nearbeld/NBLMetrics.h"

namespace nearbeld {

using kestros::bt::ManagerState;
using kestros::bt::RemotePeripheral;
using kestros::plist::Value;

namespace {

// The received advertisement as the discovered-entry notices carry it.
Value advertisementDictionary(const kestros::bt::AdvertisementData& a) {
    return Value::dictionary({{"kDBAdvManufacturerData", Value::data(a.manufacturerData)},
                              {kAdvertisementChannel, Value::integer(int64_t(a.channel))},
                              {kAdvertisementWlanOn, Value(a.wifiOn)},
                              {kAdvertisementSaturated, Value(a.saturated)},
                              {"kDBAdvPrivileged", Value(a.privileged)},
                              {"kDBAdvForegroundInterval", Value(a.foregroundInterval)}});
}

}  // namespace

// The managers hold their delegate weakly; this one lives as long as the owner.
class DaemonBluetooth::Delegate final : public kestros::bt::CentralManagerDelegate,
                                        public kestros::bt::PeripheralManagerDelegate {
public:
    explicit Delegate(DaemonBluetooth* owner) : owner_(owner) {}
    void centralManagerDidUpdateState(kestros::bt::CentralManager& central) override {
        owner_->centralManagerDidUpdateState(central.state());
    }
    void peripheralManagerDidUpdateState(kestros::bt::PeripheralManager& peripheral) override {
        owner_->peripheralManagerDidUpdateState(peripheral.state());
    }
    void centralManagerDidDiscoverPeripheral(kestros::bt::CentralManager&, const std::shared_ptr<RemotePeripheral>& peripheral,
                                             const kestros::bt::AdvertisementData& advertisement, int rssi) override {
        owner_->didDiscoverPeripheral(peripheral->identifier(), advertisement.manufacturerData,
                                      advertisementDictionary(advertisement), rssi);
    }
    void centralManagerDidConnectPeripheral(kestros::bt::CentralManager&, const std::shared_ptr<RemotePeripheral>& peripheral) override {
        owner_->didConnectPeripheral(peripheral);
    }
    void centralManagerDidFailToConnectPeripheral(kestros::bt::CentralManager&, const std::shared_ptr<RemotePeripheral>& peripheral,
                                                  const kestros::Error& error) override {
        owner_->didFailToConnectPeripheral(peripheral, error);
    }
    void centralManagerDidDisconnectPeripheral(kestros::bt::CentralManager&, const std::shared_ptr<RemotePeripheral>& peripheral,
                                               const std::optional<kestros::Error>& error) override {
        owner_->didDisconnectPeripheral(peripheral, error);
    }
    void centralManagerDidLosePeripheral(kestros::bt::CentralManager&, const std::shared_ptr<RemotePeripheral>& peripheral,
                                         uint8_t type) override {
        owner_->didLosePeripheral(peripheral->identifier(), int32_t(type));
    }
    void peripheralManagerDidStartAdvertising(kestros::bt::PeripheralManager&, const std::optional<kestros::Error>& error) override {
        owner_->peripheralManagerDidStartAdvertising(error);
    }

private:
    DaemonBluetooth* owner_;
};

namespace {

std::mutex sharedMutex;
std::shared_ptr<DaemonBluetooth> sharedInstance;

}  // namespace

std::shared_ptr<DaemonBluetooth> DaemonBluetooth::shared() {
    std::shared_ptr<DaemonBluetooth> made;
    {
        std::lock_guard l(sharedMutex);
        if (sharedInstance) return sharedInstance;
        static const bool resetRegistered = [] {
            kestros::registerSingletonReset([] {
                std::lock_guard l(sharedMutex);
                sharedInstance.reset();
            });
            return true;
        }();
        (void)resetRegistered;
        NBLLog(kNBLLogNotable, "instantiating DaemonBluetooth singleton");
        made = std::make_shared<DaemonBluetooth>(Private{});
        sharedInstance = made;
    }
    kestros::notify::notify_post(kNearbelLaunchNotification);
    made->start();
    return made;
}

DaemonBluetooth::DaemonBluetooth(Private) : delegate_(std::make_shared<Delegate>(this)) {}

std::shared_ptr<DaemonBluetooth> DaemonBluetooth::makeOnStation(std::shared_ptr<kestros::bt::Station> station) {
    auto made = std::make_shared<DaemonBluetooth>(Private{});
    made->station_ = std::move(station);
    made->start();
    return made;
}

void DaemonBluetooth::start() {
    auto main = kestros::dispatch::Queue::main();
    // Each manager reports its first state, so the daemon learns at start that the radio is on.
    kestros::bt::CentralManager::Options central;
    central.showPowerAlert = false;
    central.station = station_;
    central.tellInitialState = true;
    kestros::bt::PeripheralManager::Options peripheral;
    peripheral.showPowerAlert = false;
    peripheral.station = station_;
    peripheral.tellInitialState = true;
    centralManager_ = kestros::bt::CentralManager::create(delegate_, main, central);
    peripheralManager_ = kestros::bt::PeripheralManager::create(delegate_, main, peripheral);
    // The scanning set follows the screen and lock state from the start.
    scanning();
    NBLLog(kNBLLogNotable, "made DaemonBluetooth");
}

DaemonBluetooth::~DaemonBluetooth() {
    NBLLog(kNBLLogNotable, "DaemonBluetooth being dealloc'd");
    if (centralManager_) centralManager_->setDelegate({});
    if (peripheralManager_) peripheralManager_->setDelegate({});
}

void DaemonBluetooth::centralManagerDidUpdateState(ManagerState platformState) {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    NBLLog(kNBLLogDetail, "Central manager state: {}", int(platformState));
    switch (platformState) {
    case ManagerState::Unsupported:
    case ManagerState::Unauthorized:
    case ManagerState::PoweredOff:
        centralState_ = DBPowerStateOff;
        cbState_ = DBPowerStateOff;
        aerolinkState_ &= ~kDBAerolinkCentralOn;
        break;
    case ManagerState::Resetting:
        centralState_ = DBPowerStateResetting;
        cbState_ = DBPowerStateOff;
        aerolinkState_ &= ~kDBAerolinkCentralOn;
        break;
    case ManagerState::PoweredOn:
        NBLLog(kNBLLogDetail, "***** Powered ON");
        centralState_ = DBPowerStateOn;
        aerolinkState_ |= kDBAerolinkCentralOn;
        if (aerolinkState_ == (kDBAerolinkCentralOn | kDBAerolinkPeripheralOn)) {
            NBLLog(kNBLLogDetail, "Daemon Ccentral Sending POWER ON notification");
            cbState_ = DBPowerStateOn;
        }
        break;
    case ManagerState::Unknown: break;
    }
    NBLLog(kNBLLogDetail, "Daemon central posting notification - centralState: {}, cbState: {}, aerolinkState: {}",
           centralState_, cbState_, int(aerolinkState_));
    center.post(kDBAerolinkStateChanged, this);
    center.post(kDBCentralStateChanged, this);
    submitBluetoothStateMetric(int32_t(platformState));
}

void DaemonBluetooth::peripheralManagerDidUpdateState(ManagerState platformState) {
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    NBLLog(kNBLLogDetail, "Peripheral manager state: {}", int(platformState));
    switch (platformState) {
    case ManagerState::Unsupported:
    case ManagerState::Unauthorized:
    case ManagerState::PoweredOff:
        peripheralState_ = DBPowerStateOff;
        cbState_ = DBPowerStateOff;
        aerolinkState_ &= ~kDBAerolinkPeripheralOn;
        break;
    case ManagerState::Resetting:
        peripheralState_ = DBPowerStateResetting;
        cbState_ = DBPowerStateOff;
        aerolinkState_ &= ~kDBAerolinkPeripheralOn;
        break;
    case ManagerState::PoweredOn:
        NBLLog(kNBLLogDetail, "***** Powered ON");
        peripheralState_ = DBPowerStateOn;
        aerolinkState_ |= kDBAerolinkPeripheralOn;
        if (aerolinkState_ == (kDBAerolinkCentralOn | kDBAerolinkPeripheralOn)) {
            NBLLog(kNBLLogDetail, "Daemon Peripheral Sending POWER ON notification");
            cbState_ = DBPowerStateOn;
            center.post(kDBAerolinkStateChanged, this);
        }
        break;
    case ManagerState::Unknown: break;
    }
    // The radio dropped the advertisement when the role left the on state: the next
    // evaluation must start it again even with the same structure.
    if (platformState != ManagerState::Unknown && platformState != ManagerState::PoweredOn) advertisingData_.reset();
    NBLLog(kNBLLogDetail, "Daemon peripheral posting notification - peripheralState: {}, cbState: {}, aerolinkState: {}",
           peripheralState_, cbState_, int(aerolinkState_));
    center.post(kDBAerolinkStateChanged, this);
    center.post(kDBPeripheralStateChanged, this);
}

void DaemonBluetooth::didDiscoverPeripheral(const kestros::UUID& peripheral, std::span<const uint8_t> manufacturerData,
                                            const Value& advertisementData, int rssi) {
    auto entries = DBSplitManufacturerData(manufacturerData);
    auto& center = kestros::notify::NotificationCenter::defaultCenter();
    for (const auto& [type, bytes] : entries) {
        if (type == DBDeviceTypeFloor) break;
        auto name = discoveredNotificationForType(type);
        if (!name) continue;
        center.post(*name, this,
                    Value::dictionary({{kDeviceAdvertisingPacket, Value::data(bytes)},
                                       {kDeviceRSSI, Value::integer(int64_t(rssi))},
                                       {kDevicePeripheral, Value(peripheral.string())},
                                       {kDeviceAdvertisingData, advertisementData}}));
    }
}

void DaemonBluetooth::didLosePeripheral(const kestros::UUID& peripheral, int32_t type) {
    switch (type) {
    case DBDeviceTypeWispen:
    case DBDeviceTypeCastrelRouting:
    case DBDeviceTypeCastrelSolo:
    case DBDeviceTypeSeamlo:
    case DBDeviceTypeTetheringTarget:
    case DBDeviceTypeTetheringSource: break;
    default: return;
    }
    NBLLog(kNBLLogDetail, "didLosePeripheral: {}, type: {}", peripheral.string(), type);
    stopTrackingPeer(peripheral, type);
    kestros::notify::NotificationCenter::defaultCenter().post(
        *lostNotificationForType(type), this,
        Value::dictionary({{kDevicePeripheral, Value(peripheral.string())}, {kDeviceType, Value::integer(int64_t(type))}}));
}

bool DaemonBluetooth::connectPeripheral(const std::shared_ptr<RemotePeripheral>& peripheral) {
    auto state = centralManager_ ? centralManager_->state() : ManagerState::Unknown;
    if (!peripheral || state != ManagerState::PoweredOn) {
        NBLLog(kNBLLogError, "Failed to connect to a peripheral: {}, central is not powered on: {}",
               peripheral ? peripheral->identifier().string() : "(null)", int(state));
        return false;
    }
    centralManager_->connect(peripheral);
    NBLLog(kNBLLogNotable, "Connection to {} begun", peripheral->identifier().string());
    return true;
}

void DaemonBluetooth::disconnectPeripheral(const std::shared_ptr<RemotePeripheral>& peripheral, bool force) {
    auto state = centralManager_ ? centralManager_->state() : ManagerState::Unknown;
    if (!peripheral || state != ManagerState::PoweredOn) {
        NBLLog(kNBLLogError, "Failed to disconnect a peripheral: {}, central is not powered on: {}",
               peripheral ? peripheral->identifier().string() : "(null)", int(state));
        return;
    }
    NBLLog(kNBLLogDetail, "Cancelling connection to {}", peripheral->identifier().string());
    centralManager_->cancelPeripheralConnection(peripheral, force);
}

std::vector<std::shared_ptr<RemotePeripheral>> DaemonBluetooth::retrievePeripheralsWithIdentifiers(
    const std::vector<kestros::UUID>& identifiers) {
    auto state = centralManager_ ? centralManager_->state() : ManagerState::Unknown;
    if (state != ManagerState::PoweredOn) {
        NBLLog(kNBLLogError, "Failed to retrieve peripherals with identifiers - central is not powered on: {}", int(state));
        return {};
    }
    std::string list;
    for (const auto& id : identifiers) list += (list.empty() ? "" : ", ") + id.string();
    NBLLog(kNBLLogDetail, "Retrieve Peripherals for Identifiers: ({})", list);
    return centralManager_->retrievePeripherals(identifiers);
}

namespace {

std::shared_ptr<DBPeripheralConnectionDelegate> connectionDelegateOf(const RemotePeripheral& peripheral) {
    return std::dynamic_pointer_cast<DBPeripheralConnectionDelegate>(peripheral.delegate());
}

std::string describe(const std::optional<kestros::Error>& error) { return error ? error->description() : "(null)"; }

}  // namespace

void DaemonBluetooth::didConnectPeripheral(const std::shared_ptr<RemotePeripheral>& peripheral) {
    NBLLog(kNBLLogNotable, "Connected to peripheral {}", peripheral->identifier().string());
    if (auto d = connectionDelegateOf(*peripheral)) d->peripheralDidConnect(*peripheral);
}

void DaemonBluetooth::didDisconnectPeripheral(const std::shared_ptr<RemotePeripheral>& peripheral,
                                              const std::optional<kestros::Error>& error) {
    NBLLog(kNBLLogNotable, "Peripheral {} disconnected with error: {}", peripheral->identifier().string(), describe(error));
    if (auto d = connectionDelegateOf(*peripheral)) d->peripheralDidDisconnect(*peripheral, error);
}

void DaemonBluetooth::didFailToConnectPeripheral(const std::shared_ptr<RemotePeripheral>& peripheral,
                                                 const kestros::Error& error) {
    NBLLog(kNBLLogError, "Failed to connect to {} with error {}", peripheral->identifier().string(), error.description());
    if (auto d = connectionDelegateOf(*peripheral)) d->peripheralDidFailToConnect(*peripheral, error);
}

int32_t DaemonBluetooth::startTrackingPeer(const kestros::UUID&, int32_t) { return 5; }

void DaemonBluetooth::stopTrackingPeer(const kestros::UUID&, int32_t) {}

}  // namespace nearbeld
