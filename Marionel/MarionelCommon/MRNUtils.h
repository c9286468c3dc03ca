#pragma once

// Shared operations of the companion app daemon: the store-demo tests, whether the app-install
// conduit is in charge of installs, localization in the system language, the volume block size, a
// log time stamp, client identifiers of connections and main-thread work.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>
#include <string>
#include <string_view>

#include "kestros/lks/PairedDeviceRegistry.h"
#include "kestros/plist/Value.h"

namespace marionel {

class MRNFont;

inline constexpr const char* kMRNDemoSettingsDomain = "com.quillon.demo-settings";
inline constexpr const char* kMRNDemoModeKey = "StoreDemoMode";
inline constexpr const char* kMRNDemoProgramNumberKey = "FProgramNumber";
inline constexpr const char* kMRNDisableFerrolinKey = "disableFerrolin";
// The first version on which the conduit takes over installs (2.2.0).
inline constexpr uint32_t kMRNFerrolinFirstVersion = 0x20200;

class MRNUtils {
public:
    static bool isRunningInQ7DemoMode();
    // While it holds, the transport skips every send and reports success.
    static bool isRunningInQ63DemoMode();

    static bool ferrolinIsInChargeOfInstallations();
    // The device is not read: the rule is about this device's version and the conduit switch.
    static bool ferrolinIsInChargeOfInstallationsForDevice(const std::optional<kestros::lks::PairedDevice>& device);

    // A keyed archive of a plain value (dates included), or of a font; none when it cannot be
    // encoded.
    static std::optional<std::vector<uint8_t>> serializeObject(const kestros::plist::Value& value);
    static std::optional<std::vector<uint8_t>> serializeObject(const std::shared_ptr<const MRNFont>& font);
    // The root of a keyed archive from the phone. Only a date, or a font (given back as its
    // attribute dictionary, in its place), is decoded; anything else, and an archive that does not
    // decode, gives none.
    static std::optional<kestros::plist::Value> deserializeObject(std::span<const uint8_t> archive);

    // The key's text in the bundle's "Localizable" table for the system's first preferred
    // language; the key itself when there is none or the bundle cannot be opened (logged).
    static std::string localizedStringForSystemLanguage(std::string_view key, std::string_view bundleDevicePath);

    // Always 4096; a "/private/var" volume of another block size is reported to the system log.
    static uint32_t userVolumeBlockSize();
    // Seconds since boot as " [%013.06f]".
    static std::string machTime();

    // Upper-case hexadecimal of (a process-wide counter, incremented first) | (pid << 16).
    static std::string uniqueNumber();
    // A new identifier; app extensions' end in "_".
    static std::string companionConnectionClientIdentifier(bool isApplication);
    static bool isApplicationCompanionConnectionClientIdentifier(std::string_view identifier);

    // At once when already on the main thread; otherwise queued on the main queue.
    static void dispatchSyncToMainThread(const std::function<void()>& work);
    static void dispatchAsyncToMainThread(std::function<void()> work);

    // Forgets the once-read demo number and conduit switch, and the counter.
    static void resetForTesting();
};

}  // namespace marionel
