#include "kestros/install/AppInstallConduit.h"

#include <cerrno>
#include <filesystem>

#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"

namespace kestros::install {

std::optional<plist::Value> AppInstallConduit::installedGlances() {
    auto v = plist::readFile(root::path(kAppInstallConduitStateFile));
    if (!v) return std::nullopt;
    if (!v->isDictionary()) {
        KESTROS_LOG(log::kErr, "conduit: its installed applications are not a dictionary");
        return std::nullopt;
    }
    plist::Dictionary kept;
    for (const auto& [identifier, record] : v->entries())
        if (record.isDictionary()) kept.set(identifier, record);
    return kept.freeze();
}

Status AppInstallConduit::publishInstalledGlances(const plist::Value& glances) {
    if (!glances.isDictionary()) return Error::posix(EINVAL, "the conduit's view is a dictionary");
    const auto file = root::path(kAppInstallConduitStateFile);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (auto st = plist::writeFile(file, glances, plist::Format::Binary); !st) return st;
    notify::notify_post(kAppInstallConduitApplicationsUpdatedNotification);
    return {};
}

}  // namespace kestros::install
