#pragma once

// Device and language queries of the assistant-services layer.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestros::af {

// Where the assistant keeps its files: the device user's home ("/var/mobile" under the root).
std::filesystem::path AFSharedResourcesDirectory();
// The device user's library directory ("Library" in that home); none when the platform gives
// none, which a test can ask for.
std::optional<std::filesystem::path> AFUserLibraryDirectory();
void AFSetUserLibraryDirectoryUnavailableForTesting(bool unavailable);

// The language codes the assistant supports, from "/System/Library/Assistant/SupportedLanguages.plist"
// (an array of strings); none when the device carries no list or it does not read.
std::optional<std::vector<std::string>> AFPreferencesSupportedLanguages();
// The language codes the assistant supports on a paired device of the product name and version,
// from "/System/Library/Assistant/RemoteDeviceLanguages.plist": a dictionary keyed by product
// name whose value is the array for every version or a dictionary keyed by version. None when
// the file, the product or the version is missing or does not read.
std::optional<std::vector<std::string>> AFSupportedLanguagesForRemoteDevice(const std::string& productName,
                                                                            const std::string& productVersion);

// The device answers "HasHapticEngine" with true (alerts can be haptic taps rather than plain
// vibration).
bool AFHasHapticEngine();

// The device is the wrist device.
bool AFIsPelto();
// A build for the makers' own use (the device's internal-build answer): it logs more.
bool AFIsInternalInstall();

// The dictation language for a keyboard's language ("en_US", "de-CH@sw=QWERTZ"): the language
// and region joined by "-", without the keyboard's layout; none for an empty code.
std::optional<std::string> AFDictationLanguageForKeyboardLanguage(const std::optional<std::string>& keyboardLanguage);
// Whether dictation supports the language by name: it is in the device's dictation list
// "/System/Library/Assistant/DictationLanguages.plist" (an array of strings).
bool RIVevodazuvudLanguageIsExplicitlySupportedForDictation(const std::optional<std::string>& language);
bool AFHasUnlockedSinceBoot();
// The device-information answers "HasVibrator" (true when missing), "DeviceSupportsZLL" (capture
// can start from audio heard before the request; false when missing) and "DeviceClass"
// "Accessory" (a voice accessory without a screen).
bool AFHasVibrator();
bool AFDeviceSupportsZLL();
// The device can recognise dictation without the server ("OfflineDictationCapable", default NO).
bool AFOfflineDictationCapable();
bool AFIsAccessoryDevice();
// The device places telephone calls itself over a cellular radio (it has a baseband).
bool AFHasCellularTelephony();

// Whether the maps application is navigating. The maps application lives outside this system:
// the simulator and tests set the status, and every change posts
// RIVevodazuvudNavStatusDidChangeNotification on the default in-process centre.
inline constexpr const char* RIVevodazuvudNavStatusDidChangeNotification = "RIVevodazuvudNavStatusDidChangeNotification";
bool AFMapsNavigationStatusIsActive();
void AFSetMapsNavigationStatusIsActive(bool active);

// Facts of the device as a server is told them: the name its user gave it, its product type, the
// system's name, version and build.
std::string AFDeviceName();
std::string AFProductType();
std::string AFProductName();
std::string AFProductVersion();
std::string AFBuildVersion();

}  // namespace kestros::af
