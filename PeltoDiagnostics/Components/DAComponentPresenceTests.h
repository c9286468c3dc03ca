#pragma once
// The component presence battery (test 2749): the predicates name a component ("type" and, where a
// type has several, "identifier"); the test runs that component's presence check and copies its
// status, serial number and findings into the result. It makes its own presence objects, one on
// first use per field, and never the component manager's.
//
// Status -902: no "type", a type without a presence check ("Test %@ is not found." in the log), or
// an identifier the object refuses.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "PeltoDiagnostics/Components/DAComponentProbes.h"
#include "PeltoDiagnostics/TestFramework/DATestOperation.h"

namespace diagnostics {

class DABluetoothScanTest;
class DAHeartRateSensorDataTest;
class DADigitalCrownDataTest;
class DANearFieldPresenceTest;
class DAAccelerometerSensorDataTest;
class DAGyroSensorDataTest;
class DACompassSensorDataTest;
class DAAmbientLightSensorDataTest;

inline constexpr int64_t kDAPresenceTestRefused = -902;
inline constexpr int64_t kDAComponentPresenceTestsID = 2749;

class DAComponentPresenceTests : public DATestOperation {
public:
    DAComponentPresenceTests();
    void start() override;

    using PresenceCheckFactory = std::function<std::shared_ptr<DAPresenceCheckProtocol>()>;
    using PresenceCheckTable = std::map<std::string, PresenceCheckFactory, std::less<>>;
    // The type -> presence object table; its callbacks hold the test weakly, so the test must be
    // owned by a shared_ptr for them to make anything.
    PresenceCheckTable presenceCheckForType();
    void setPresenceCheckForType(PresenceCheckTable table);

    // Each made on first call and kept for the test's life.
    std::shared_ptr<DAAudioComponent> audio();
    std::shared_ptr<DAPresenceCheckProtocol> bluetooth();
    std::shared_ptr<DAWiFiComponent> wifi();
    std::shared_ptr<DAPresenceCheckProtocol> heartRateSensor();
    std::shared_ptr<DAPresenceCheckProtocol> digitalCrown();
    std::shared_ptr<DAPresenceCheckProtocol> nearField();
    std::shared_ptr<DABatteryComponent> battery();
    std::shared_ptr<DAPresenceCheckProtocol> accelerometer();
    std::shared_ptr<DAPresenceCheckProtocol> gyro();
    std::shared_ptr<DAPresenceCheckProtocol> compass();
    std::shared_ptr<DAPresenceCheckProtocol> als();
    std::shared_ptr<DAMultiTouchComponent> multitouch();
    std::shared_ptr<DADisplayComponent> display();
    std::shared_ptr<DAForceTouchComponent> forceTouch();

    void setAudio(std::shared_ptr<DAAudioComponent> v);
    void setBluetooth(std::shared_ptr<DAPresenceCheckProtocol> v);
    void setWifi(std::shared_ptr<DAWiFiComponent> v);
    void setHeartRateSensor(std::shared_ptr<DAPresenceCheckProtocol> v);
    void setDigitalCrown(std::shared_ptr<DAPresenceCheckProtocol> v);
    void setNearField(std::shared_ptr<DAPresenceCheckProtocol> v);
    void setBattery(std::shared_ptr<DABatteryComponent> v);
    void setAccelerometer(std::shared_ptr<DAPresenceCheckProtocol> v);
    void setGyro(std::shared_ptr<DAPresenceCheckProtocol> v);
    void setCompass(std::shared_ptr<DAPresenceCheckProtocol> v);
    void setAls(std::shared_ptr<DAPresenceCheckProtocol> v);
    void setMultitouch(std::shared_ptr<DAMultiTouchComponent> v);
    void setDisplay(std::shared_ptr<DADisplayComponent> v);
    void setForceTouch(std::shared_ptr<DAForceTouchComponent> v);

    // The battery's work (start() after the base start; then finish()).
    void runBattery();

private:
    template <class T, class Make>
    std::shared_ptr<T> lazy(std::shared_ptr<T>& field, Make make);

    PresenceCheckTable defaultPresenceCheckForType();

    mutable std::mutex mutex_;
    std::optional<PresenceCheckTable> presenceCheckForType_;
    std::shared_ptr<DAAudioComponent> audio_;
    std::shared_ptr<DAPresenceCheckProtocol> bluetooth_;
    std::shared_ptr<DAWiFiComponent> wifi_;
    std::shared_ptr<DAPresenceCheckProtocol> heartRateSensor_;
    std::shared_ptr<DAPresenceCheckProtocol> digitalCrown_;
    std::shared_ptr<DAPresenceCheckProtocol> nearField_;
    std::shared_ptr<DABatteryComponent> battery_;
    std::shared_ptr<DAPresenceCheckProtocol> accelerometer_;
    std::shared_ptr<DAPresenceCheckProtocol> gyro_;
    std::shared_ptr<DAPresenceCheckProtocol> compass_;
    std::shared_ptr<DAPresenceCheckProtocol> als_;
    std::shared_ptr<DAMultiTouchComponent> multitouch_;
    std::shared_ptr<DADisplayComponent> display_;
    std::shared_ptr<DAForceTouchComponent> forceTouch_;
};

}  // namespace diagnostics
