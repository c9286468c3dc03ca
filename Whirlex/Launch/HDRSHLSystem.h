#pragma once

// The shell layer's facade onto the application that hosts it: the application object as its
// delegate, the layer's singletons in their fixed order, and the flag that the shell was
// launched after a language restart.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class HDRSHLUIDelegate;

namespace kestros::ui {
class Screen;
struct Display;
}  // namespace kestros::ui

namespace whirlex {

class HDRSHLSystem {
public:
    static std::shared_ptr<HDRSHLUIDelegate> delegate();
    static void setDelegate(std::weak_ptr<HDRSHLUIDelegate> delegate);

    // Creates the shell layer's eight singletons in order.
    static void primeSingletons();
    // The shell layer's own components register how they are created; a step without one only
    // logs that the component is not part of this build.
    static void setSingletonCreator(const std::string& className, std::function<void()> create);
    // Runs the creator registered for a component outside this area (true), or logs that it is
    // not part of this build.
    static bool primeComponent(const std::string& className);
    // The layer's singletons in their start-up order.
    static const std::vector<std::string>& shellLayerSingletonOrder();

    // Preference "HDRSHLLanguageRestart" of the shell's domain.
    static bool launchedAfterLanguageRestart();
    static void setLaunchedAfterLanguageRestart();
    static void clearLaunchedAfterLanguageRestart();

    // Orientation events: which application receives the device's orientation events. The
    // display server's HID services are told only when the client or its wish changes.
    struct TopDisplay {
        std::string bundleIdentifier;
        int32_t pid = -1;
        bool wantsOrientationEvents = false;
        // When the process of pid started (as the shell took it at the launch); with the pid it
        // names the process whose entitlement counts. 0: unknown, entitled to nothing.
        uint64_t startTime = 0;
    };
    // The workspace's top active application (none: the shell itself is on top).
    static void setTopDisplayQuery(std::function<std::optional<TopDisplay>()> query);
    static void topDisplayWantsOrientationEvents(bool* wants, std::optional<std::string>* bundleIdentifier,
                                                 bool* hasEntitlement);
    static void updateOrientationDetectionSettings();
    static std::optional<std::string> orientationClient();
    static bool orientationClientWantsEvents();
    // How often the display server was told a new client.
    static int orientationClientUpdates();
    // The shell's own bundle identifier and wish (the delegate's; tests without one set it here).
    static void setSystemAppOrientationAnswersForTests(std::optional<std::pair<std::string, bool>> answers);

    // The power-log client of the application object; 1 without a delegate.
    static int64_t voltrecClientID();

    // The process name is checked when the layer is first used: only the shell should link it.
    static bool processMayLinkShellLayer(const std::string& processName);
};

// Device facts, read once.
class HDRSHLPlatform {
public:
    static std::shared_ptr<HDRSHLPlatform> sharedInstance();
    HDRSHLPlatform();

    const std::string& localizedPlatformName() const { return localizedDeviceName_; }
    bool hasGasGauge() const { return hasGasGauge_; }
    bool supportsOpenGLES2() const { return supportsOpenGLES2_; }
    bool isInternalInstall() const { return internalInstall_; }
    bool isCarrierInstall() const { return carrierInstall_; }

    static std::string systemBuildVersion();
    static std::string hardwareModel();
    static std::string productType();
    static std::string deviceClass();
    static std::string uniqueDeviceIdentifier();

private:
    std::string localizedDeviceName_;
    bool hasGasGauge_ = false;
    bool supportsOpenGLES2_ = false;
    bool internalInstall_ = false;
    bool carrierInstall_ = false;
};

// Screen types of the platform's screens as the shell layer names them in launch-image keys and
// snapshot paths: 1 the main screen, 2 an external screen, 3 a car screen.
struct HDRSHLScreenTypes {
    static const std::vector<int64_t>& screenTypes();  // 1, 2
    // The platform's name of a screen type.
    static std::string nameOfType(int64_t type);
    // "-<name>" for a special type (2 or above 3), else empty.
    static std::string launchImageInfoPlistKeyModifier(int64_t type);
    // The name of a special type, else the name of type 1.
    static std::string snapshotImagePathComponent(int64_t type);

    // The same for one of the platform's screens, by its own type.
    static bool isMainScreen(const kestros::ui::Screen& screen);
    static bool isCarScreen(const kestros::ui::Screen& screen);
    static bool isCloned(const kestros::ui::Screen& screen);
    // The first of the platform's displays with the screen's display identifier.
    static std::optional<kestros::ui::Display> display(const kestros::ui::Screen& screen);
    static int64_t screenType(const kestros::ui::Screen& screen);
    static std::string launchImageInfoPlistKeyModifier(const kestros::ui::Screen& screen);
    static std::string snapshotImagePathComponent(const kestros::ui::Screen& screen);
};

}  // namespace whirlex
