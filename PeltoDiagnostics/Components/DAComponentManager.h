#pragma once
// The process's registry of component probes: the component profile the device sends at enrolment
// and when the server asks for properties, the older flat device profile, and each probe for the
// tests that need a component's serial number. Made once, then only read.
#include <memory>
#include <mutex>
#include <vector>

#include "PeltoDiagnostics/Components/DAComponentProbes.h"

namespace diagnostics {

class DAComponentManager {
public:
    static DAComponentManager& sharedInstance();
    DAComponentManager();

    // profileWithFilter(null).
    kestros::plist::Value profile();
    // filter: a dictionary from type to identifier (a text or the null object); null or empty
    // selects every probe. An array of the profiles of the present probes, in order.
    kestros::plist::Value profileWithFilter(const kestros::plist::Value& filter);
    // The system profile with the storage, Wi-Fi, Bluetooth and main logic board profiles over it,
    // "mlbSerialNumber", "isBatteryCharging", "currentBatteryLevel", without "type",
    // "identifier" and "serialNumber".
    kestros::plist::Value legacyProfile();

    const std::shared_ptr<DAAudioComponent>& audioCodecComponent() const { return audioCodecComponent_; }
    const std::shared_ptr<DAAudioComponent>& audioComponent() const { return audioComponent_; }
    const std::shared_ptr<DABluetoothComponent>& bluetoothComponent() const { return bluetoothComponent_; }
    const std::shared_ptr<DASystemComponent>& systemComponent() const { return systemComponent_; }
    const std::shared_ptr<DAMLBComponent>& MLBComponent() const { return MLBComponent_; }
    const std::shared_ptr<DAWiFiComponent>& WiFiComponent() const { return WiFiComponent_; }
    const std::shared_ptr<DAStorageComponent>& storageComponent() const { return storageComponent_; }
    const std::shared_ptr<DADisplayComponent>& displayComponent() const { return displayComponent_; }
    const std::shared_ptr<DATemperatureSensorComponent>& temperatureComponent() const { return temperatureComponent_; }
    const std::shared_ptr<DAButtonComponent>& digitalCrownButtonComponent() const { return digitalCrownButtonComponent_; }
    const std::shared_ptr<DAButtonComponent>& sideButtonComponent() const { return sideButtonComponent_; }
    const std::shared_ptr<DADigitalCrownComponent>& digitalCrownComponent() const { return digitalCrownComponent_; }
    const std::shared_ptr<DAHeartRateSensorComponent>& heartRateSensorComponent() const { return heartRateSensorComponent_; }
    const std::shared_ptr<DAMultiTouchComponent>& multiTouchComponent() const { return multiTouchComponent_; }
    const std::shared_ptr<DABatteryComponent>& batteryComponent() const { return batteryComponent_; }
    const std::shared_ptr<DAGyroComponent>& gyroComponent() const { return gyroComponent_; }
    const std::shared_ptr<DATappelComponent>& TappelComponent() const { return TappelComponent_; }
    const std::shared_ptr<DACompassComponent>& compassComponent() const { return compassComponent_; }
    const std::shared_ptr<DAAccelerometerComponent>& accelerometerComponent() const { return accelerometerComponent_; }
    const std::shared_ptr<DAAmbientLightSensorComponent>& ambientLightSensorComponent() const { return ambientLightSensorComponent_; }
    const std::shared_ptr<DAForceTouchComponent>& forceTouchComponent() const { return forceTouchComponent_; }
    const std::shared_ptr<DAAudioComponent>& hapticEngineComponent() const { return hapticEngineComponent_; }

    // All 22 probes in order.
    std::vector<std::shared_ptr<DAComponent>> components() const;
    void setComponents(std::vector<std::shared_ptr<DAComponent>> components);

private:
    template <class T>
    std::shared_ptr<T> addComponent(std::shared_ptr<T> component);

    std::shared_ptr<DAAudioComponent> audioCodecComponent_;
    std::shared_ptr<DAAudioComponent> audioComponent_;
    std::shared_ptr<DABluetoothComponent> bluetoothComponent_;
    std::shared_ptr<DASystemComponent> systemComponent_;
    std::shared_ptr<DAMLBComponent> MLBComponent_;
    std::shared_ptr<DAWiFiComponent> WiFiComponent_;
    std::shared_ptr<DAStorageComponent> storageComponent_;
    std::shared_ptr<DADisplayComponent> displayComponent_;
    std::shared_ptr<DATemperatureSensorComponent> temperatureComponent_;
    std::shared_ptr<DAButtonComponent> digitalCrownButtonComponent_;
    std::shared_ptr<DAButtonComponent> sideButtonComponent_;
    std::shared_ptr<DADigitalCrownComponent> digitalCrownComponent_;
    std::shared_ptr<DAHeartRateSensorComponent> heartRateSensorComponent_;
    std::shared_ptr<DAMultiTouchComponent> multiTouchComponent_;
    std::shared_ptr<DABatteryComponent> batteryComponent_;
    std::shared_ptr<DAGyroComponent> gyroComponent_;
    std::shared_ptr<DATappelComponent> TappelComponent_;
    std::shared_ptr<DACompassComponent> compassComponent_;
    std::shared_ptr<DAAccelerometerComponent> accelerometerComponent_;
    std::shared_ptr<DAAmbientLightSensorComponent> ambientLightSensorComponent_;
    std::shared_ptr<DAForceTouchComponent> forceTouchComponent_;
    std::shared_ptr<DAAudioComponent> hapticEngineComponent_;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<DAComponent>> components_;
};

}  // namespace diagnostics

namespace diagnostics {
// This device's serial number (the system component's), none when it has none: where results get
// their "u" from.
std::optional<std::string> DASystemSerialNumber();
}  // namespace diagnostics
