#include <system_error>

#include "kestros/install/ApplicationWorkspace.h"
#include "kestros/base/UUID.h"
#include "kestros/install/InstallationClient.h"
#include "kestros/install/InstallationWire.h"
#include "kestros/log/Log.h"
#include "kestros/notify/DistributedCenter.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"

namespace kestros::install {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCopyFolder = "/var/mobile/Media/PublicStaging";
constexpr const char* kTeamEntitlement = "com.quillon.developer.team-identifier";

// The service names real paths; a device path is taken under the root.
fs::path realPathOf(const std::string& p) {
    if (p.empty()) return {};
    fs::path given(p);
    const fs::path& r = root::deviceRoot();
    auto rel = given.lexically_relative(r);
    if (!rel.empty() && *rel.begin() != "..") return given;
    return root::path(p);
}

std::string devicePathOf(const fs::path& real) {
    auto rel = real.lexically_relative(root::deviceRoot());
    if (rel.empty() || *rel.begin() == "..") return real.string();
    return "/" + rel.string();
}

plist::Value infoOf(const fs::path& bundle) {
    auto text = root::readFile(bundle / "Info.plist", 1 << 20);
    if (!text) return plist::Value::dictionary({});
    auto v = plist::decode(std::string_view(*text));
    return v && v->isDictionary() ? *v : plist::Value::dictionary({});
}

std::string teamOf(const plist::Value& reg) {
    auto ents = reg.getDictionary("Entitlements");
    if (!ents) return {};
    if (auto team = ents->getString(kTeamEntitlement)) return *team;
    // "<team>.<bundle id>": the prefix of the application identifier.
    auto appID = ents->getString("application-identifier").value_or("");
    auto dot = appID.find('.');
    return dot == 10 ? appID.substr(0, dot) : std::string();
}

// The service's install receipt lists every bundle it registered ("InstalledAppInfoArray"), each
// marked "IsPlaceholder" when it is one; watchers hear of the apps and of the placeholders apart.
void postRegistrationsOfReceipt(const plist::Value& receipt, const plist::Value& options) {
    const bool requestedPlaceholder = options.getString(kPackageTypeKey) == std::string(kPackageTypePlaceholder);
    std::vector<std::string> apps, placeholders;
    if (auto records = receipt.getArray("InstalledAppInfoArray"))
        for (const auto& record : records->elements()) {
            auto id = record.getString("CFBundleIdentifier");
            if (!id) continue;
            (record.getBool("IsPlaceholder").value_or(requestedPlaceholder) ? placeholders : apps).push_back(*id);
        }
    postApplicationsRegistered(apps, false);
    postApplicationsRegistered(placeholders, true);
}

}  // namespace

ServiceApplicationWorkspace::ServiceApplicationWorkspace(std::shared_ptr<InstallationClient> client)
    : client_(std::move(client)) {}

std::vector<ApplicationProxyPtr> ServiceApplicationWorkspace::proxiesFromReceipt(const plist::Value& receipt) {
    std::vector<ApplicationProxyPtr> out;
    auto plugIns = receipt.getDictionary("PluginKitPlugin").value_or(plist::Value::dictionary({}));
    for (const char* kind : {"User", "System"}) {
        auto apps = receipt.getDictionary(kind);
        if (!apps) continue;
        for (const auto& [id, reg] : apps->entries()) {
            if (!reg.isDictionary()) continue;
            auto p = std::make_shared<ApplicationProxy>();
            p->bundleIdentifier = reg.getString("CFBundleIdentifier").value_or(id);
            p->bundlePath = realPathOf(reg.getString("Path").value_or(""));
            plist::Value info = infoOf(p->bundlePath);
            p->localizedName = info.getString("CFBundleDisplayName").value_or(info.getString("CFBundleName").value_or(""));
            p->localizedShortName = info.getString("CFBundleName").value_or("");
            p->bundleVersion = info.getString("CFBundleVersion").value_or("");
            p->teamIdentifier = teamOf(reg);
            p->applicationType = reg.getString("ApplicationType").value_or(kind);
            p->placeholder = reg.getBool("IsPlaceholder").value_or(false);
            p->installed = true;
            p->wristKitApp = reg.getString("VantleKitVersion").has_value();
            p->developerSigned = reg.getBool("ProfileValidated").value_or(false);
            p->fromStore = reg.getBool("FromStore").value_or(false);
            p->hasParallelPlaceholder = reg.getString("ParallelPlaceholderPath").has_value();
            if (auto container = reg.getString("BundleContainer")) {
                auto meta = root::readFile(realPathOf(*container) / "MelodelMetadata.plist", 4 << 20);
                if (meta) p->storeMetadata = plist::Bytes(meta->begin(), meta->end());
            }
            for (const auto& [plugInID, plugIn] : plugIns.entries()) {
                if (plugIn.getString("PluginOwnerBundleID") != p->bundleIdentifier) continue;
                AppExtensionProxy e;
                e.bundleIdentifier = plugIn.getString("CFBundleIdentifier").value_or(plugInID);
                e.bundlePath = realPathOf(plugIn.getString("Path").value_or(""));
                if (auto ext = infoOf(e.bundlePath).getDictionary("NSExtension"))
                    e.extensionPoint = ext->getString("NSExtensionPointIdentifier").value_or("");
                if (auto groups = plugIn.getDictionary("GroupContainers"))
                    for (const auto& [group, path] : groups->entries())
                        if (path.isString()) e.groupContainers.emplace_back(group, realPathOf(path.stringValue()));
                p->plugIns.push_back(std::move(e));
            }
            out.push_back(std::move(p));
        }
    }
    return out;
}

std::vector<ApplicationProxyPtr> ServiceApplicationWorkspace::gather() {
    auto receipt = client_->fetchInstalledApps(plist::Value::dictionary({}));
    if (!receipt) {
        KESTROS_LOG(log::kErr, "workspace: the installation service gave no installed apps: {}",
                    receipt.error().description());
        return {};
    }
    return proxiesFromReceipt(*receipt);
}

std::vector<ApplicationProxyPtr> ServiceApplicationWorkspace::installedApplications() {
    std::vector<ApplicationProxyPtr> out;
    for (auto& p : gather())
        if (!p->placeholder) out.push_back(std::move(p));
    return out;
}

ApplicationProxyPtr ServiceApplicationWorkspace::applicationProxyForIdentifier(const std::string& bundleIdentifier) {
    for (auto& p : gather())
        if (p->bundleIdentifier == bundleIdentifier) return p;
    return nullptr;
}

ApplicationProxyPtr ServiceApplicationWorkspace::installedApplicationProxyForIdentifier(
    const std::string& bundleIdentifier) {
    auto p = applicationProxyForIdentifier(bundleIdentifier);
    return p && !p->placeholder ? p : nullptr;
}

Status ServiceApplicationWorkspace::installApplication(const fs::path& bundlePath, const plist::Value& options) {
    fs::path package = bundlePath;
    std::optional<fs::path> copy;
    // A package in one of the device's own folders (a daemon's caches under a user's Library)
    // is never taken away by the service: it gets a copy, and the caller keeps its folder.
    if (wire::deviceFolderIn(devicePathOf(bundlePath))) {
        fs::path folder = root::path(kCopyFolder) / ("package-" + UUID::createString());
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!ec) fs::copy(bundlePath, folder / bundlePath.filename(), fs::copy_options::recursive, ec);
        if (ec) {
            fs::remove_all(folder, ec);
            return Error(kWorkspaceErrorDomain, kWorkspaceRefused, "cannot copy the package: " + ec.message());
        }
        package = folder / bundlePath.filename();
        copy = folder;
    } else if (auto id = options.getString(kBundleIdentifierKey)) {
        auto installed = installedApplicationProxyForIdentifier(*id);
        if (installed && installed->bundlePath == bundlePath) {
            // The service moves what it installs: it gets a copy, the app keeps its bundle.
            fs::path folder = root::path(kCopyFolder) / ("reregister-" + *id);
            std::error_code ec;
            fs::remove_all(folder, ec);
            fs::create_directories(folder, ec);
            fs::copy(bundlePath, folder / bundlePath.filename(), fs::copy_options::recursive, ec);
            if (ec) return Error(kWorkspaceErrorDomain, kWorkspaceRefused, "cannot copy the bundle: " + ec.message());
            package = folder / bundlePath.filename();
            copy = folder;
        }
    }
    auto r = client_->install(devicePathOf(package), options);
    if (copy) {
        std::error_code ec;
        fs::remove_all(*copy, ec);
    }
    if (!r) return r.error();
    postRegistrationsOfReceipt(*r, options);
    return {};
}

Status ServiceApplicationWorkspace::uninstallApplication(const std::string& bundleIdentifier,
                                                        const plist::Value& options) {
    const bool parallelOnly = options.getBool(kParallelPlaceholderOnlyIfExistsKey).value_or(false);
    auto app = applicationProxyForIdentifier(bundleIdentifier);
    if (parallelOnly && app && !app->placeholder && !app->hasParallelPlaceholder) return {};
    auto r = client_->uninstall({bundleIdentifier}, options);
    if (!r) return r.error();
    postApplicationsUnregistered({bundleIdentifier}, parallelOnly || (app && app->placeholder));
    return {};
}

}  // namespace kestros::install
