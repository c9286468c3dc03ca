#include "kestros/af/AFDevice.h"

#include <atomic>

#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/PasscodeStore.h"

namespace kestros::af {

namespace {
constexpr const char* kSupportedLanguagesPath = "/System/Library/Assistant/SupportedLanguages.plist";
constexpr size_t kMaxListBytes = 256 * 1024;
}  // namespace

std::filesystem::path AFSharedResourcesDirectory() { return root::path("/var/mobile"); }

namespace {
std::atomic<bool> gUserLibraryUnavailable{false};
}  // namespace

std::optional<std::filesystem::path> AFUserLibraryDirectory() {
    if (gUserLibraryUnavailable.load()) return std::nullopt;
    const auto home = AFSharedResourcesDirectory();
    if (home.empty()) return std::nullopt;
    return home / "Library";
}

void AFSetUserLibraryDirectoryUnavailableForTesting(bool unavailable) { gUserLibraryUnavailable.store(unavailable); }

bool AFHasHapticEngine() {
    auto v = device::copyAnswer("HasHapticEngine");
    return v && v->truthValue();
}

std::optional<std::vector<std::string>> AFPreferencesSupportedLanguages() {
    auto path = root::path(kSupportedLanguagesPath);
    auto bytes = root::readFile(path, kMaxListBytes);
    if (!bytes) return std::nullopt;
    auto v = plist::decode(std::string_view(*bytes));
    if (!v || !v->isArray()) {
        log::message(log::kErr, "assistant: the supported-language list {} does not read", path.string());
        return std::nullopt;
    }
    std::vector<std::string> codes;
    for (const auto& e : v->elements()) {
        if (e.isString()) codes.push_back(e.stringValue());
    }
    return codes;
}

std::optional<std::vector<std::string>> AFSupportedLanguagesForRemoteDevice(const std::string& productName,
                                                                            const std::string& productVersion) {
    auto bytes = root::readFile(root::path("/System/Library/Assistant/RemoteDeviceLanguages.plist"), kMaxListBytes);
    if (!bytes) return std::nullopt;
    auto v = plist::decode(std::string_view(*bytes));
    if (!v || !v->isDictionary()) return std::nullopt;
    auto entry = v->get(productName);
    if (entry && entry->isDictionary()) entry = entry->get(productVersion);
    if (!entry || !entry->isArray()) return std::nullopt;
    std::vector<std::string> codes;
    for (const auto& e : entry->elements())
        if (e.isString()) codes.push_back(e.stringValue());
    return codes;
}

namespace {

constexpr const char* kDictationLanguagesPath = "/System/Library/Assistant/DictationLanguages.plist";

std::optional<std::vector<std::string>> readLanguageList(const char* listPath) {
    auto path = root::path(listPath);
    auto bytes = root::readFile(path, kMaxListBytes);
    if (!bytes) return std::nullopt;
    auto v = plist::decode(std::string_view(*bytes));
    if (!v || !v->isArray()) {
        log::message(log::kErr, "assistant: the language list {} does not read", path.string());
        return std::nullopt;
    }
    std::vector<std::string> codes;
    for (const auto& e : v->elements())
        if (e.isString()) codes.push_back(e.stringValue());
    return codes;
}

}  // namespace

bool AFIsInternalInstall() { return device::isInternalBuild(); }

std::optional<std::string> AFDictationLanguageForKeyboardLanguage(const std::optional<std::string>& keyboardLanguage) {
    if (!keyboardLanguage || keyboardLanguage->empty()) return std::nullopt;
    std::string code = keyboardLanguage->substr(0, keyboardLanguage->find('@'));
    for (auto& c : code)
        if (c == '_') c = '-';
    if (code.empty()) return std::nullopt;
    return code;
}

bool RIVevodazuvudLanguageIsExplicitlySupportedForDictation(const std::optional<std::string>& language) {
    if (!language || language->empty()) return false;
    const auto list = readLanguageList(kDictationLanguagesPath);
    if (!list) return false;
    for (const auto& code : *list)
        if (code == *language) return true;
    return false;
}

bool AFIsPelto() {
    auto v = device::copyAnswer("DeviceClass");
    return v && v->isString() && v->stringValue() == "Watch";
}

bool AFHasVibrator() {
    auto v = device::copyAnswer("HasVibrator");
    return !v || v->truthValue();
}

bool AFDeviceSupportsZLL() {
    auto v = device::copyAnswer("DeviceSupportsZLL");
    return v && v->truthValue();
}

bool AFOfflineDictationCapable() {
    auto v = device::copyAnswer("OfflineDictationCapable");
    return v && v->truthValue();
}

bool AFHasCellularTelephony() {
    auto v = device::copyAnswer("HasBaseband");
    return v && v->truthValue();
}

bool AFIsAccessoryDevice() {
    auto v = device::copyAnswer("DeviceClass");
    return v && v->isString() && v->stringValue() == "Accessory";
}

namespace {
std::atomic<bool> gNavigationActive{false};
}

bool AFMapsNavigationStatusIsActive() { return gNavigationActive.load(); }

void AFSetMapsNavigationStatusIsActive(bool active) {
    if (gNavigationActive.exchange(active) == active) return;
    notify::NotificationCenter::defaultCenter().post(RIVevodazuvudNavStatusDidChangeNotification);
}

bool AFHasUnlockedSinceBoot() { return security::keybag::unlockedSinceBoot(); }

namespace {
std::string stringAnswer(std::string_view key, const char* fallback) {
    auto v = device::copyAnswer(key);
    return v && v->isString() ? v->stringValue() : std::string(fallback);
}
}  // namespace

std::string AFDeviceName() { return stringAnswer("UserAssignedDeviceName", ""); }
std::string AFProductType() { return device::productType(); }
std::string AFProductName() { return stringAnswer("ProductName", "Kestros"); }
std::string AFProductVersion() { return device::productVersion(); }
std::string AFBuildVersion() { return device::buildVersion(); }

}  // namespace kestros::af
