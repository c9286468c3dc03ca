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
using kestros::plist::Value;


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

void DaemonBluetooth::start() {
    auto main = kestros::dispatch::Queue::main();
    centralManager_ = kestros::bt::CentralManager::create(delegate_, main, {});
    peripheralManager_ = kestros::bt::PeripheralManager::create(delegate_, main, {});
    // A new manager reports its state once, as the radio does to every new manager.
    centralManager_->tellStateChanged();
    peripheralManager_->tellStateChanged();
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

int32_t DaemonBluetooth::startTrackingPeer(const kestros::UUID&, int32_t) { return 5; }

void DaemonBluetooth::stopTrackingPeer(const kestros::UUID&, int32_t) {}

}  // namespace nearbeld
