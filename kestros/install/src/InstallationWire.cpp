#include "kestros/install/InstallationWire.h"

#include <variant>

#include "kestros/qpc/Interface.h"

namespace kestros::install::wire {

using plist::Dictionary;
using plist::Value;

std::shared_ptr<const qpc::Interface<InstallerCalls>> installerInterface() {
    using P = InstallerCalls;
    static const auto* i = new std::shared_ptr<const qpc::Interface<P>>(qpc::makeInterface<P>(
        kInstallerProtocol, qpc::method<&P::installPath>(kInstall), qpc::method<&P::uninstallIdentifiers>(kUninstall),
        qpc::method<&P::lookupUninstalled>(kLookupUninstalled),
        qpc::method<&P::clearUninstalledIdentifiers>(kClearUninstalled),
        qpc::method<&P::fetchInstalledDeveloperApps>(kFetchDeveloperApps),
        qpc::method<&P::fetchInstalledApps>(kFetchInstalledApps), qpc::method<&P::fetchDiskUsage>(kFetchDiskUsage),
        qpc::method<&P::processRestoredContainer>(kProcessRestoredContainer),
        qpc::method<&P::registerSafeHarbor>(kRegisterSafeHarbor), qpc::method<&P::removeSafeHarbor>(kRemoveSafeHarbor),
        qpc::method<&P::listSafeHarbors>(kListSafeHarbors), qpc::method<&P::checkCapabilities>(kCheckCapabilities),
        qpc::method<&P::updateAppDataProtection>(kUpdateAppDataProtection),
        qpc::method<&P::snapshotVNKApp>(kSnapshotVNKApp)));
    return *i;
}

std::shared_ptr<const qpc::Interface<ProgressCalls>> progressInterface() {
    using P = ProgressCalls;
    static const auto* i = new std::shared_ptr<const qpc::Interface<P>>(
        qpc::makeInterface<P>(kInstallerDelegateProtocol, qpc::method<&P::reportProgress>(kReportProgress)));
    return *i;
}

std::optional<std::string> deviceFolderIn(std::string_view devicePath) {
    std::string p = std::filesystem::path(devicePath).lexically_normal().string();
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    if (p.empty() || p[0] != '/' || p == "/" || p == "/.." || p.rfind("/../", 0) == 0) return std::string("/");
    auto within = [&](const std::string& folder) { return p == folder || p.rfind(folder + "/", 0) == 0; };
    auto holds = [&](const std::string& folder) { return folder.rfind(p + "/", 0) == 0; };
    // Where the system keeps its programs, settings and data: nothing in them is a package.
    for (const char* tree : {"/System", "/Library", "/Applications", "/usr", "/etc", "/bin", "/sbin", "/var/containers",
                             "/var/placerd", "/var/log", "/var/run", "/var/db", "/var/mobile/Library",
                             "/var/wireless/Library", "/var/root/Library"})
        if (within(tree) || holds(tree)) return std::string(tree);
    // Folders that packages lie in, and the users' homes: never the folder itself.
    for (const char* folder : {"/tmp", "/var/tmp", "/var/mobile/Media/Downloads", "/var/mobile", "/var/wireless", "/var/root"})
        if (p == folder || holds(folder)) return std::string(folder);
    return std::nullopt;
}

Value encodeError(const std::optional<Error>& error) {
    if (!error) return Value::null();
    Dictionary info;
    for (const auto& [k, v] : error->userInfo()) info.set(k, std::visit([](const auto& x) { return Value(x); }, v));
    Dictionary d;
    d.set(kErrorDomainKey, Value(error->domain()));
    d.set(kErrorCodeKey, Value(int64_t(error->code())));
    d.set(kErrorUserInfoKey, info.freeze());
    if (error->underlying()) d.set(kUnderlyingErrorKey, encodeError(*error->underlying()));
    return d.freeze();
}

namespace {
std::optional<Error> decode(const Value& value, int depth) {
    if (!value.isDictionary()) return std::nullopt;
    auto domain = value.getString(kErrorDomainKey);
    auto code = value.getInt(kErrorCodeKey);
    if (!domain || !code) return Error(kInstallerErrorDomain, 4, "Malformed error from peer");
    Error::UserInfo info;
    std::string description;
    if (auto d = value.getDictionary(kErrorUserInfoKey)) {
        for (const auto& [k, v] : d->entries()) {
            if (v.isString()) info[k] = v.stringValue();
            else if (v.isBool()) info[k] = v.boolValue();
            else if (v.isNumber() && (v.numberKind() == plist::NumberKind::Double || v.numberKind() == plist::NumberKind::Float))
                info[k] = v.asDouble();
            else if (v.isNumber()) info[k] = v.asInt64();
        }
        description = d->getString(Error::kLocalizedDescriptionKey).value_or("");
    }
    Error e(*domain, *code, description, info);
    // A chain from a peer is bounded: a hostile answer must not recurse without end.
    if (depth < 16)
        if (const Value* u = value.get(kUnderlyingErrorKey))
            if (auto ue = decode(*u, depth + 1)) e.setUnderlying(*ue);
    return e;
}
}  // namespace

std::optional<Error> decodeError(const Value& value) { return decode(value, 0); }

std::string fileURLString(const std::filesystem::path& path) { return "file://" + path.string(); }

std::optional<std::filesystem::path> pathFromFileURL(const Value& value) {
    if (!value.isString()) return std::nullopt;
    const std::string& s = value.stringValue();
    if (s.rfind("file://", 0) != 0 || s.size() <= 7 || s[7] != '/') return std::nullopt;
    return std::filesystem::path(s.substr(7));
}

}  // namespace kestros::install::wire
