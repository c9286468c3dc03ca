#pragma once
// The component probes: one class per hardware component. Most answer presence by a registry node
// of a given name (DAIORegistryHasEntryNamed); the others are described beside their class.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PeltoDiagnostics/Components/DABatteryComponent.h"
#include "PeltoDiagnostics/Components/DAComponent.h"
#include "PeltoDiagnostics/Components/DASystemComponent.h"
#include "PeltoDiagnostics/Components/DAWiFiComponent.h"

namespace kestros::device {
class HIDEventSystemClient;
class HIDService;
}

namespace diagnostics {

// Audio: identifier "VibrationMotor" -> node "vibrator"; "HapticEngine" -> node "audio-actuator"
// or "audio-actuator0"; anything else -> the codec ping of the "QuillonEmbeddedAudio" service
// (2002 no service, 2001 the ping failed).
class DAAudioComponent : public DAComponent {
public:
    using DAComponent::DAComponent;
    std::string type() const override { return kDAComponentTypeAudio; }
    int64_t checkPresence() override;
    std::optional<kestros::plist::Value> profile() override;
    int64_t checkAudioSystemPresence();
    int64_t checkVibrationMotorPresence();
    int64_t checkHapticEnginePresence();
};
inline constexpr int64_t kDAAudioCodecPingFailed = 2001;
inline constexpr int64_t kDAAudioServiceNotFound = 2002;

class DAStorageComponent : public DAComponent {
public:
    using DAComponent::DAComponent;
    std::string type() const override { return kDAComponentTypeStorage; }
    bool isPresent() override { return true; }
    std::optional<kestros::plist::Value> profile() override;
    // "DiskUsage" entries as decimal text (null object when none).
    kestros::plist::Value dataCapacity();
    kestros::plist::Value dataAvailable();
};

class DAMLBComponent : public DAComponent {
public:
    using DAComponent::DAComponent;
    std::string type() const override { return kDAComponentTypeMLB; }
    bool isPresent() override;
    std::optional<kestros::plist::Value> serialNumber() override;
    std::optional<kestros::plist::Value> profile() override;
};

class DABluetoothComponent : public DAComponent {
public:
    using DAComponent::DAComponent;
    std::string type() const override { return kDAComponentTypeBluetooth; }
    bool isPresent() override;
    std::optional<kestros::plist::Value> profile() override;
    kestros::plist::Value bluetoothAddress();
};

class DADisplayComponent : public DAComponent {
public:
    using DAComponent::DAComponent;
    std::string type() const override { return kDAComponentTypeDisplay; }
    // 0 when an "IODPDevice" service or an "lcd"/"edp" node exists, else 900; sets data "isZoomed".
    int64_t checkPresence() override;
    std::optional<kestros::plist::Value> profile() override;
    bool zoomed();
};

class DATemperatureSensorComponent : public DAComponent {
public:
    DATemperatureSensorComponent() : DAComponent() {}
    explicit DATemperatureSensorComponent(std::optional<std::string> identifier) : DAComponent(std::move(identifier)) {}
    std::string type() const override { return kDAComponentTypeSensor; }
    bool isPresent() override;
    std::optional<kestros::plist::Value> profile() override;
    bool systemClientSetup();
    void systemClientRelease();
    // Location key -> temperature (float number, or the null object).
    kestros::plist::Value temperatureData();
    kestros::plist::Value celsiusTemperatureFromService(const std::shared_ptr<kestros::device::HIDService>& service);
    static std::string parseHIDLocationID(int32_t value);

private:
    // Lives only within one reading; a reading holds the lock from setup to release, so readings
    // from several threads take turns.
    std::recursive_mutex HIDEventSystemMutex_;
    std::shared_ptr<kestros::device::HIDEventSystemClient> HIDEventSystem_;
};

class DAButtonComponent : public DAComponent {
public:
    using DAComponent::DAComponent;
    std::string type() const override { return kDAComponentTypeButton; }
    bool isPresent() override;
    std::optional<kestros::plist::Value> profile() override;
    // The registry's button names (cached once read), none when they cannot be read.
    std::optional<std::vector<std::string>> buttonsDetected();
    // Each zero byte ends one name; bytes after the last zero byte are dropped.
    static std::vector<std::string> parseStringToArray(const uint8_t* bytes, size_t length);
    // The registry's button name for an identifier ("Side" -> "help"), none for an unknown one.
    static std::optional<std::string> registryNameForIdentifier(const std::string& identifier);

private:
    std::mutex cacheMutex_;
    std::optional<std::vector<std::string>> buttonsDetected_;
};

// Probes whose presence is a registry node of a given name.
class DARegistryNodeComponent : public DAComponent {
public:
    DARegistryNodeComponent(std::string type, std::string node, std::optional<std::string> identifier = std::nullopt)
        : DAComponent(std::move(identifier)), constantType_(std::move(type)), node_(std::move(node)) {}
    std::string type() const override { return constantType_; }
    bool isPresent() override;
    std::optional<kestros::plist::Value> profile() override;

private:
    std::string constantType_;
    std::string node_;
};

class DADigitalCrownComponent : public DARegistryNodeComponent {
public:
    explicit DADigitalCrownComponent(std::optional<std::string> identifier = std::nullopt)
        : DARegistryNodeComponent(kDAComponentTypeDigitalCrown, "vesmo", std::move(identifier)) {}
};
class DAHeartRateSensorComponent : public DARegistryNodeComponent {
public:
    explicit DAHeartRateSensorComponent(std::optional<std::string> identifier = std::nullopt)
        : DARegistryNodeComponent(kDAComponentTypeHeartRateSensor, "ferrox", std::move(identifier)) {}
};
class DAGyroComponent : public DARegistryNodeComponent {
public:
    explicit DAGyroComponent(std::optional<std::string> identifier = std::nullopt)
        : DARegistryNodeComponent(kDAComponentTypeGyro, "gyro", std::move(identifier)) {}
};
class DACompassComponent : public DARegistryNodeComponent {
public:
    explicit DACompassComponent(std::optional<std::string> identifier = std::nullopt)
        : DARegistryNodeComponent(kDAComponentTypeCompass, "compass", std::move(identifier)) {}
};
class DAAccelerometerComponent : public DARegistryNodeComponent {
public:
    explicit DAAccelerometerComponent(std::optional<std::string> identifier = std::nullopt)
        : DARegistryNodeComponent(kDAComponentTypeAccelerometer, "accelerometer", std::move(identifier)) {}
};
class DAAmbientLightSensorComponent : public DARegistryNodeComponent {
public:
    explicit DAAmbientLightSensorComponent(std::optional<std::string> identifier = std::nullopt)
        : DARegistryNodeComponent(kDAComponentTypeALS, "als", std::move(identifier)) {}
};

// Multitouch: 0 with the controller's "ResetCount", 2020 without it, -2020 properties unreadable,
// -2021 no device.
class DAMultiTouchComponent : public DAComponent {
public:
    using DAComponent::DAComponent;
    std::string type() const override { return kDAComponentTypeMultiTouch; }
    int64_t checkPresence() override;
    std::optional<kestros::plist::Value> profile() override;
    kestros::plist::Value resetCount();
};
inline constexpr int64_t kDAMultiTouchNoResetCount = 2020;
inline constexpr int64_t kDAMultiTouchNoProperties = -2020;
inline constexpr int64_t kDAMultiTouchNoDevice = -2021;

// The contactless payment controller: a "QuillonFjordelControl" service; its serial number is the
// embedded secure element's.
class DATappelComponent : public DAComponent {
public:
    using DAComponent::DAComponent;
    std::string type() const override { return kDAComponentTypeTappel; }
    bool isPresent() override;
    std::optional<kestros::plist::Value> serialNumber() override;
    std::optional<kestros::plist::Value> profile() override;

    // How the secure element's serial is read (the near-field driver by default).
    using SecureElementSerialSource = std::function<std::optional<std::string>()>;
    static void setSecureElementSerialSource(SecureElementSerialSource source);
};

// Force touch: supported by the touch controller's registry entry; checked through the touch
// controller driver's critical errors.
class DAForceTouchComponent : public DAComponent {
public:
    using DAComponent::DAComponent;
    std::string type() const override { return kDAComponentTypeForceTouch; }
    bool isPresent() override;
    int64_t checkPresence() override;
    std::optional<kestros::plist::Value> profile() override;

    // The controller's current critical-error texts (the driver's quassErrorDetected).
    using CriticalErrorSource = std::function<std::vector<std::string>()>;
    static void setCriticalErrorSource(CriticalErrorSource source);
};

}  // namespace diagnostics
