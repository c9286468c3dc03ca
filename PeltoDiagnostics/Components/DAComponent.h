#pragma once
// The device's hardware as components: each component is a probe object that knows its type, an
// optional identifier that tells several components of one type apart, how to decide whether it
// is there, its serial number and a profile of facts the server keeps with the session.
//
// DAPresenceCheckProtocol is what the presence battery sees of both the probes and the
// presence-check tests (DAPresenceCheck).
//
// Serial numbers are "value or null": none (the base: no key in the profile), the null object (the
// platform has none: a null in the profile) or a text.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "kestros/plist/Value.h"

namespace diagnostics {

// Status numbers the probes answer.
inline constexpr int64_t kDAComponentPresent = 0;
inline constexpr int64_t kDAComponentNotFound = 900;
inline constexpr int64_t kDAComponentNoCheck = -901;

// Component types.
inline constexpr const char* kDAComponentTypeAudio = "Audio";
inline constexpr const char* kDAComponentTypeBluetooth = "Bluetooth";
inline constexpr const char* kDAComponentTypeSystem = "System";
inline constexpr const char* kDAComponentTypeMLB = "MLB";
inline constexpr const char* kDAComponentTypeWiFi = "WiFi";
inline constexpr const char* kDAComponentTypeStorage = "Storage";
inline constexpr const char* kDAComponentTypeDisplay = "Display";
inline constexpr const char* kDAComponentTypeSensor = "Sensor";
inline constexpr const char* kDAComponentTypeButton = "Button";
inline constexpr const char* kDAComponentTypeDigitalCrown = "DigitalCrown";
inline constexpr const char* kDAComponentTypeHeartRateSensor = "HeartRateSensor";
inline constexpr const char* kDAComponentTypeMultiTouch = "MultiTouch";
inline constexpr const char* kDAComponentTypeBattery = "Battery";
inline constexpr const char* kDAComponentTypeGyro = "Gyro";
inline constexpr const char* kDAComponentTypeTappel = "Tappel";
inline constexpr const char* kDAComponentTypeCompass = "Compass";
inline constexpr const char* kDAComponentTypeAccelerometer = "Accelerometer";
inline constexpr const char* kDAComponentTypeALS = "ALS";
inline constexpr const char* kDAComponentTypeForceTouch = "ForceTouch";

// Identifiers.
inline constexpr const char* kDAComponentIdentifierCodec = "Codec";
inline constexpr const char* kDAComponentIdentifierHapticEngine = "HapticEngine";
inline constexpr const char* kDAComponentIdentifierVibrationMotor = "VibrationMotor";
inline constexpr const char* kDAComponentIdentifierTemperature = "Temperature";
inline constexpr const char* kDAComponentIdentifierDigitalCrown = "DigitalCrown";
inline constexpr const char* kDAComponentIdentifierSide = "Side";

class DAPresenceCheckProtocol {
public:
    virtual ~DAPresenceCheckProtocol() = default;
    // A status number: 0 present, 900 not found, other numbers the object's own.
    virtual int64_t checkPresence() = 0;
    virtual bool isValidIdentifier(const std::optional<std::string>& identifier) = 0;
    virtual std::string type() const = 0;
    virtual void setType(std::string type) = 0;
    virtual std::optional<std::string> identifier() const = 0;
    virtual void setIdentifier(std::optional<std::string> identifier) = 0;
    // The findings of the last check (a dictionary).
    virtual kestros::plist::Value data() const = 0;
    virtual void setData(kestros::plist::Value data) = 0;
    virtual std::optional<kestros::plist::Value> serialNumber() = 0;
};

class DAComponent : public DAPresenceCheckProtocol {
public:
    DAComponent();
    explicit DAComponent(std::optional<std::string> identifier);
    ~DAComponent() override = default;

    // The base has no check: -901.
    int64_t checkPresence() override;
    // The base: checkPresence() == 0.
    virtual bool isPresent();
    bool isValidIdentifier(const std::optional<std::string>& identifier) override;
    // None in the base.
    std::optional<kestros::plist::Value> serialNumber() override;
    // The probe's own entries with "type", "identifier" (when set) and "serialNumber" (when not
    // none) over them; none when the probe cannot build one.
    virtual std::optional<kestros::plist::Value> profile();

    // Probes return their constant; the stored value is what setType() left.
    std::string type() const override;
    void setType(std::string type) override;
    std::optional<std::string> identifier() const override;
    void setIdentifier(std::optional<std::string> identifier) override;
    kestros::plist::Value data() const override;
    void setData(kestros::plist::Value data) override;

protected:
    // The base profile ("type", "identifier", "serialNumber") added over the probe's own entries.
    kestros::plist::Value withBaseProfile(kestros::plist::Dictionary own);
    // Adds one finding to data.
    void setDataValue(const std::string& key, kestros::plist::Value value);

private:
    mutable std::mutex mutex_;
    std::string type_;
    std::optional<std::string> identifier_;
    kestros::plist::Value data_;
};

// The one registry read a probe needs: the first service of the class, its property as bytes.
class DAComponentUtil {
public:
    // nameMatch: only services whose name equals it (no caller passes one). Data: its bytes; text:
    // its characters (8-bit, no terminator); boolean: one byte; an integer: 4 bytes in host order;
    // anything else: none. Every failure is one error line in the log.
    static std::optional<kestros::plist::Bytes> getIORegistryClass(const std::string& className,
                                                                   const std::string& property,
                                                                   const std::optional<std::string>& nameMatch);
};

}  // namespace diagnostics
