#include "kestros/security/PairedDeviceRegistry.h"

#include <filesystem>
#include <system_error>

#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/security/PasscodeStore.h"

namespace kestros::security::registry {

namespace fs = std::filesystem;

std::vector<std::string> parseDevices(std::string_view bytes) {
    std::vector<std::string> out;
    auto list = plist::decode(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    if (!list || !list->isArray()) return out;
    for (size_t i = 0; i < list->size(); ++i)
        if (auto s = list->getString(i); s && !s->empty()) out.push_back(*s);
    return out;
}

std::vector<std::string> devices() {
    auto bytes = root::readFile(root::path(kPairedDevicesPath));
    if (!bytes) return {};
    return parseDevices(*bytes);
}

namespace {

// Empties the wearer's home folder; the folder itself stays.
std::optional<Error> eraseUserData() {
    const fs::path home = root::path("/var/mobile");
    std::error_code ec;
    if (!fs::exists(home, ec)) return std::nullopt;
    for (auto it = fs::directory_iterator(home, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (removeError)
            return Error(kErrorDomain, 2, "cannot erase " + it->path().filename().string() + ": " + removeError.message());
    }
    if (ec) return Error(kErrorDomain, 2, "cannot read the user data: " + ec.message());
    return std::nullopt;
}

}  // namespace

void unpairWithDevice(const std::optional<std::string>& device, bool obliterate,
                      const std::function<void(std::optional<Error>)>& done) {
    log::message(log::kNotice, "registry: unpairing {}{}", device.value_or("every device"), obliterate ? " and erasing" : "");
    std::optional<Error> error;
    if (obliterate) {
        error = eraseUserData();
        if (!error && keybag::isPasscodeSet()) {
            if (auto s = keybag::clearPasscode(); !s.ok()) error = Error(kErrorDomain, 3, "cannot remove the passcode");
        }
    }
    if (!error) {
        std::error_code ec;
        fs::remove(root::path(kPairedDevicesPath), ec);
    }
    if (error) log::message(log::kErr, "registry: {}", error->description());
    if (done) done(error);
}

}  // namespace kestros::security::registry
