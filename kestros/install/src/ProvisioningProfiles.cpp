#include "kestros/install/ProvisioningProfiles.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "kestros/log/Log.h"
#include "kestros/notify/Notify.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::install {

namespace fs = std::filesystem;

namespace {

Error profileError(int64_t code, std::string text) { return Error(kProfileErrorDomain, code, std::move(text)); }

fs::path profilesFolder() { return root::path(kProfilesDirectory); }

fs::path fileOf(const std::string& uuid) { return profilesFolder() / (uuid + ".mobileprovision"); }

}  // namespace

bool isProfileUUID(std::string_view uuid) {
    static constexpr size_t kGroups[] = {8, 4, 4, 4, 12};
    size_t at = 0;
    for (size_t g = 0; g < 5; ++g) {
        if (g > 0) {
            if (at >= uuid.size() || uuid[at] != '-') return false;
            ++at;
        }
        for (size_t i = 0; i < kGroups[g]; ++i, ++at)
            if (at >= uuid.size() || !std::isxdigit(static_cast<unsigned char>(uuid[at]))) return false;
    }
    return at == uuid.size();
}

Result<ProvisioningProfilePtr> ProvisioningProfile::createFromBytes(std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxProfileBytes) return profileError(kProfileBadFormat, "profile too large");
    auto decoded = plist::decode(bytes);
    if (!decoded) return profileError(kProfileBadFormat, "profile does not decode");
    if (!decoded->isDictionary()) return profileError(kProfileBadFormat, "profile is not a dictionary");
    auto uuid = decoded->getString("UUID");
    if (!uuid || !isProfileUUID(*uuid)) return profileError(kProfileBadFormat, "profile has no valid UUID");
    std::shared_ptr<ProvisioningProfile> p(new ProvisioningProfile);
    p->uuid_ = *uuid;
    p->content_ = *decoded;
    p->bytes_.assign(bytes.begin(), bytes.end());
    return ProvisioningProfilePtr(std::move(p));
}

Result<ProvisioningProfilePtr> ProvisioningProfile::createFromFile(const fs::path& file) {
    auto text = root::readFile(file, kMaxProfileBytes);
    if (!text) return text.error();
    return createFromBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
}

std::optional<std::string> ProvisioningProfile::name() const { return content_.getString("Name"); }
std::optional<double> ProvisioningProfile::expirationDate() const { return content_.getDate("ExpirationDate"); }

std::optional<plist::Value> ProvisioningProfile::value(std::string_view key) const {
    if (const plist::Value* v = content_.get(key)) return *v;
    return std::nullopt;
}

bool ProvisioningProfile::isValidFor(const std::string& deviceIdentifier, double now) const {
    auto expiry = expirationDate();
    if (expiry && *expiry <= now) return false;
    if (content_.getBool("ProvisionsAllDevices").value_or(false)) return true;
    if (auto devices = content_.getArray("ProvisionedDevices"))
        for (size_t i = 0; i < devices->size(); ++i)
            if (devices->getString(i) == deviceIdentifier) return true;
    return false;
}

Status installProfile(const ProvisioningProfile& profile) {
    if (!isProfileUUID(profile.uuid())) return profileError(kProfileBadFormat, "profile has no valid UUID");
    KESTROS_RETURN_IF_ERROR(root::createDirectories(profilesFolder(), 0755));
    const auto& b = profile.bytes();
    KESTROS_RETURN_IF_ERROR(root::writeFileAtomically(
        fileOf(profile.uuid()), std::string_view(reinterpret_cast<const char*>(b.data()), b.size()), 0644));
    notify::notify_post(kProfileInstalledNotification);
    return {};
}

Status removeProfile(const std::string& uuid) {
    if (!isProfileUUID(uuid)) return profileError(kProfileNotInstalled, "no profile " + uuid);
    std::error_code ec;
    if (!fs::remove(fileOf(uuid), ec)) {
        if (ec) return profileError(kProfileIOError, ec.message());
        return profileError(kProfileNotInstalled, "no profile " + uuid);
    }
    notify::notify_post(kProfileRemovedNotification);
    return {};
}

Result<std::vector<ProvisioningProfilePtr>> installedProfiles() {
    std::vector<ProvisioningProfilePtr> out;
    std::error_code ec;
    fs::path folder = profilesFolder();
    if (!fs::exists(folder, ec)) return out;
    fs::directory_iterator it(folder, ec), end;
    if (ec) return profileError(kProfileIOError, "cannot list profiles: " + ec.message());
    std::vector<fs::path> files;
    for (; it != end; it.increment(ec)) {
        if (ec) return profileError(kProfileIOError, "cannot list profiles: " + ec.message());
        if (it->path().extension() == ".mobileprovision") files.push_back(it->path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        auto p = ProvisioningProfile::createFromFile(f);
        if (!p) {
            KESTROS_LOG(log::kWarning, "profiles: skipping unreadable {}: {}", f.filename().string(),
                        p.error().localizedDescription());
            continue;
        }
        out.push_back(*p);
    }
    return out;
}

}  // namespace kestros::install
