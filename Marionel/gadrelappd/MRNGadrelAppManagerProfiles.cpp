// The registry's provisioning-profile relay: the phone installs, removes and lists the profiles
// of developer-signed apps, and the daemon tells which profiles came and went since it last looked.

#include <cctype>
#include <system_error>

#include "Marionel/MarionelCommon/MRNError.h"
#include "Marionel/MarionelCommon/MRNLogs.h"
#include "Marionel/gadrelappd/MRNGadrelAppManager.h"
#include "Marionel/gadrelappd/MRNRegistryHold.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/install/ProvisioningProfiles.h"
#include "kestros/prefs/Preferences.h"
#include "kestros/root/Files.h"
#include "kestros/root/Users.h"
#include "kestros/time/Clock.h"

namespace marionel {

namespace fs = std::filesystem;
namespace kp = kestros::plist;
namespace ki = kestros::install;
namespace kprefs = kestros::prefs;
using Value = kp::Value;

namespace {

fs::path profilesStagingFolder() { return kestros::root::homePath(kprefs::currentUser(), kMRNProfilesStagingFolder); }

// The phone names the staging file: only a plain file name of a few safe characters is taken, so
// the name can never reach outside the staging folder.
bool isSafeProfileFileName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == ' ')) return false;
    return true;
}

void setError(std::optional<kestros::Error>* out, kestros::Error e) {
    if (out) *out = std::move(e);
}

std::optional<std::string> applicationIdentifierOf(const Value& description) {
    auto entitlements = description.getDictionary("entitlements");
    if (!entitlements) return std::nullopt;
    return entitlements->getString("application-identifier");
}

}  // namespace

// The phone's profile commands, read once where they arrive.
struct MRNProfileInstallCommand {
    std::string fileName;
    kp::Bytes bytes;
    static std::optional<MRNProfileInstallCommand> from(const Value& command) {
        auto name = command.getString("pnk");
        auto data = command.getData("pdk");
        if (!name || !data) return std::nullopt;
        return MRNProfileInstallCommand{*name, *data};
    }
};

bool MRNGadrelAppManager::installProfile(const Value& command, std::optional<kestros::Error>* error) {
    auto request = MRNProfileInstallCommand::from(command);
    if (!request) {
        MRNLog(kMRNLogError, "installProfile, the command has no file name or no profile data");
        setError(error, MRNError::errorWithCode(17));
        return false;
    }
    if (!isSafeProfileFileName(request->fileName)) {
        MRNLog(kMRNLogError, "installProfile, refusing the profile file name {}", request->fileName);
        setError(error, MRNError::errorWithCode(17));
        return false;
    }
    fs::path folder = profilesStagingFolder();
    if (auto st = kestros::root::createDirectories(folder, 0755); !st) {
        MRNLog(kMRNLogError, "installProfile creating profiles directory, error: {}, ({})", st.error().description(),
               folder.string());
        setError(error, st.error());
        return false;
    }
    fs::path file = folder / request->fileName;
    std::error_code ec;
    fs::remove(file, ec);
    auto written = kestros::root::writeFileAtomically(
        file, std::string_view(reinterpret_cast<const char*>(request->bytes.data()), request->bytes.size()), 0600);
    if (!written) {
        MRNLog(kMRNLogError, "installProfile creating profiles directory, error: {}, ({})",
               written.error().description(), file.string());
        setError(error, written.error());
        return false;
    }
    return installProfileWithPath(file, error);
}

bool MRNGadrelAppManager::installProfileWithPath(const fs::path& file, std::optional<kestros::Error>* error) {
    auto profile = ki::ProvisioningProfile::createFromFile(file);
    if (!profile) {
        // An unreadable file stays until the next install of that name replaces it.
        MRNLog(kMRNLogError, "Could not load profile at path {}", file.string());
        setError(error, MRNError::errorWithCode(17));
        return false;
    }
    auto installed = ki::installProfile(**profile);
    std::error_code ec;
    fs::remove(file, ec);
    if (!installed) {
        MRNLog(kMRNLogError, "Could not install embedded profile: {}", installed.error().description());
        setError(error, MRNError::errorWithCode(17));
        return false;
    }
    return true;
}

bool MRNGadrelAppManager::removeProfile(const Value& command, std::optional<kestros::Error>* error) {
    std::string uuid = command.getString("pik").value_or("");
    auto removed = ki::removeProfile(uuid);
    if (!removed) {
        MRNLog(kMRNLogError, "Could not remove embedded profile: {}", removed.error().description());
        setError(error, MRNError::errorWithCode(18));
        return false;
    }
    return true;
}

Value MRNGadrelAppManager::profileDescription(const ki::ProvisioningProfile& profile, bool withEntitlements) const {
    kp::Dictionary d;
    if (auto name = profile.name()) d.set("name", *name);
    if (auto expiry = profile.expirationDate()) d.set("expiration", Value::date(*expiry));
    if (auto entitlements = profile.value("Entitlements"); entitlements && entitlements->isDictionary())
        d.set("entitlements", *entitlements);
    else if (withEntitlements)
        d.set("entitlements", Value::dictionary({}));
    std::string device = kestros::device::copyAnswer("UniqueDeviceID").value_or(Value("")).stringValue();
    d.set("validity", profile.isValidFor(device, kestros::time::absoluteTime()));
    return std::move(d).freeze();
}

std::optional<Value> MRNGadrelAppManager::fetchProfiles() {
    auto profiles = ki::installedProfiles();
    if (!profiles) {
        MRNLog(kMRNLogError, "Could not list the installed profiles: {}", profiles.error().description());
        return std::nullopt;
    }
    kp::Dictionary out;
    for (const auto& p : *profiles)
        if (!p->uuid().empty()) out.set(p->uuid(), profileDescription(*p, false));
    return std::move(out).freeze();
}

std::optional<Value> MRNGadrelAppManager::fetchProfilesWithID(const Value& command) {
    auto wanted = command.getString("pik");
    auto profiles = ki::installedProfiles();
    if (!profiles) {
        MRNLog(kMRNLogError, "Could not list the installed profiles: {}", profiles.error().description());
        return std::nullopt;
    }
    kp::Dictionary out;
    for (const auto& p : *profiles) {
        if (p->uuid().empty()) continue;
        auto entitlements = p->value("Entitlements");
        std::optional<std::string> appID = entitlements ? entitlements->getString("application-identifier") : std::nullopt;
        auto bundleID = bundleIDFromApplicationID(appID);
        if (!bundleID || !wanted || *bundleID != *wanted) continue;
        out.set(p->uuid(), profileDescription(*p, true));
    }
    return std::move(out).freeze();
}

std::optional<std::string> MRNGadrelAppManager::bundleIDFromApplicationID(const std::optional<std::string>& applicationID) {
    if (!applicationID) return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t dot = applicationID->find('.', start);
        parts.push_back(applicationID->substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.empty()) return std::nullopt;
    // A 10-character first component is the team prefix.
    size_t first = parts[0].size() == 10 ? 1 : 0;
    std::string out;
    for (size_t i = first; i < parts.size(); ++i) out += (i == first ? "" : ".") + parts[i];
    return out;
}

void MRNGadrelAppManager::updateProfilesWithCompletion(const std::function<void(const Value&, const Value&)>& completion) {
    kp::Dictionary installed, removed;
    {
        MRNRegistryHold hold(*this, "updateProfilesWithCompletion");
        auto stored = kprefs::copyValue(kMRNProfilesDomainKey, kMRNDaemonDomain, kprefs::kCurrentUser, kprefs::kAnyHost);
        if (!stored || !stored->isDictionary()) {
            stored = Value::dictionary({});
            kprefs::setValue(kMRNProfilesDomainKey, *stored, kMRNDaemonDomain, kprefs::kCurrentUser, kprefs::kAnyHost);
        }
        // Every stored profile is marked; listing takes the mark off those still installed.
        std::map<std::string, bool> uninstalled;  // UUID -> still carries the mark
        kp::Dictionary marked;
        for (const auto& [uuid, description] : stored->entries()) {
            uninstalled[uuid] = true;
            kp::Dictionary d(description);
            d.set("uninstalled", true);
            marked.set(uuid, std::move(d).freeze());
        }
        if (marked.size() > 0)
            kprefs::setValue(kMRNProfilesDomainKey, std::move(marked).freeze(), kMRNDaemonDomain, kprefs::kCurrentUser,
                             kprefs::kAnyHost);
        Value listed = fetchProfiles().value_or(Value::dictionary({}));
        for (const auto& [uuid, description] : listed.entries()) {
            auto it = uninstalled.find(uuid);
            if (it == uninstalled.end()) {
                if (auto appID = applicationIdentifierOf(description)) installed.set(uuid, *appID);
            } else {
                it->second = false;
            }
        }
        for (const auto& [uuid, description] : stored->entries()) {
            if (!uninstalled[uuid]) continue;
            if (auto appID = applicationIdentifierOf(description)) removed.set(uuid, *appID);
        }
        kprefs::setValue(kMRNProfilesDomainKey, listed, kMRNDaemonDomain, kprefs::kCurrentUser, kprefs::kAnyHost);
        kprefs::synchronize(kMRNDaemonDomain, kprefs::kCurrentUser, kprefs::kAnyHost);
    }
    completion(std::move(installed).freeze(), std::move(removed).freeze());
}

}  // namespace marionel
