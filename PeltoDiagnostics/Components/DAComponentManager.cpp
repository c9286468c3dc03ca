#include "PeltoDiagnostics/Components/DAComponentManager.h"

#include "PeltoDiagnostics/Support/DALog.h"
#include "PeltoDiagnostics/Support/DAMessages.h"

namespace diagnostics {

using kestros::plist::Dictionary;
using kestros::plist::Value;

DAComponentManager& DAComponentManager::sharedInstance() {
    static std::once_flag once;
    static DAComponentManager* manager = nullptr;
    std::call_once(once, [] {
        manager = new DAComponentManager();
        // Results name the device they come from by its serial number.
        DATestResult::setSystemSerialNumberSource(DASystemSerialNumber);
    });
    return *manager;
}

template <class T>
std::shared_ptr<T> DAComponentManager::addComponent(std::shared_ptr<T> component) {
    components_.push_back(component);
    return component;
}

DAComponentManager::DAComponentManager() {
    audioCodecComponent_ = addComponent(std::make_shared<DAAudioComponent>(kDAComponentIdentifierCodec));
    audioComponent_ = addComponent(std::make_shared<DAAudioComponent>());
    bluetoothComponent_ = addComponent(std::make_shared<DABluetoothComponent>());
    systemComponent_ = addComponent(std::make_shared<DASystemComponent>());
    MLBComponent_ = addComponent(std::make_shared<DAMLBComponent>());
    WiFiComponent_ = addComponent(std::make_shared<DAWiFiComponent>());
    storageComponent_ = addComponent(std::make_shared<DAStorageComponent>());
    displayComponent_ = addComponent(std::make_shared<DADisplayComponent>());
    temperatureComponent_ = addComponent(std::make_shared<DATemperatureSensorComponent>(kDAComponentIdentifierTemperature));
    digitalCrownButtonComponent_ = addComponent(std::make_shared<DAButtonComponent>(kDAComponentIdentifierDigitalCrown));
    sideButtonComponent_ = addComponent(std::make_shared<DAButtonComponent>(kDAComponentIdentifierSide));
    digitalCrownComponent_ = addComponent(std::make_shared<DADigitalCrownComponent>());
    heartRateSensorComponent_ = addComponent(std::make_shared<DAHeartRateSensorComponent>());
    multiTouchComponent_ = addComponent(std::make_shared<DAMultiTouchComponent>());
    batteryComponent_ = addComponent(std::make_shared<DABatteryComponent>());
    gyroComponent_ = addComponent(std::make_shared<DAGyroComponent>());
    TappelComponent_ = addComponent(std::make_shared<DATappelComponent>());
    compassComponent_ = addComponent(std::make_shared<DACompassComponent>());
    accelerometerComponent_ = addComponent(std::make_shared<DAAccelerometerComponent>());
    ambientLightSensorComponent_ = addComponent(std::make_shared<DAAmbientLightSensorComponent>());
    forceTouchComponent_ = addComponent(std::make_shared<DAForceTouchComponent>());
    hapticEngineComponent_ = addComponent(std::make_shared<DAAudioComponent>(kDAComponentIdentifierHapticEngine));
}

std::vector<std::shared_ptr<DAComponent>> DAComponentManager::components() const {
    std::lock_guard lock(mutex_);
    return components_;
}

void DAComponentManager::setComponents(std::vector<std::shared_ptr<DAComponent>> components) {
    std::lock_guard lock(mutex_);
    components_ = std::move(components);
}

Value DAComponentManager::profile() { return profileWithFilter(Value::null()); }

Value DAComponentManager::profileWithFilter(const Value& filter) {
    const bool filtered = filter.isDictionary() && filter.size() > 0;
    std::vector<Value> profiles;
    for (const auto& component : components()) {
        if (!component) continue;
        const std::string type = component->type();
        if (filtered) {
            const Value* wanted = filter.get(type);
            if (!wanted) continue;
            const auto id = component->identifier();
            const Value mine = id ? Value(*id) : Value::null();
            if (!(*wanted == mine)) continue;
        }
        DALog(kDALogInfo, "[Profile] Checking presence of component: {}", type);
        if (!component->isPresent()) continue;
        auto p = component->profile();
        if (!p) continue;
        DALog(kDALogInfo, "[Profile] Adding component: {}", type);
        profiles.push_back(std::move(*p));
    }
    return Value::array(std::move(profiles));
}

Value DAComponentManager::legacyProfile() {
    Dictionary flat;
    if (auto system = systemComponent_->profile(); system && system->isDictionary()) flat = Dictionary(*system);
    for (const auto& part : {storageComponent_->profile(), WiFiComponent_->profile(), bluetoothComponent_->profile(),
                             MLBComponent_->profile()}) {
        if (!part || !part->isDictionary()) continue;
        for (const auto& [key, value] : part->entries()) flat.set(key, value);
    }
    flat.set("mlbSerialNumber", MLBComponent_->serialNumber().value_or(Value::null()));
    flat.set("isBatteryCharging", batteryComponent_->isBatteryCharging());
    flat.set("currentBatteryLevel", batteryComponent_->batteryLevel());
    flat.remove("type");
    flat.remove("identifier");
    flat.remove("serialNumber");
    return std::move(flat).freeze();
}

std::optional<std::string> DASystemSerialNumber() {
    auto serial = DAComponentManager::sharedInstance().systemComponent()->serialNumber();
    if (serial && serial->isString()) return serial->stringValue();
    return std::nullopt;
}

}  // namespace diagnostics
