// kestrosctl apps install|uninstall|lookup: the installation service through its client.

#include "AppsCommands.h"

#include <filesystem>
#include <iostream>
#include <map>

#include "Commands.h"
#include "kestros/install/InstallationClient.h"
#include "kestros/install/InstallationWire.h"
#include "kestros/root/Root.h"

namespace kestrosctl {

namespace {

namespace fs = std::filesystem;
namespace wire = kestros::install::wire;
using kestros::plist::Value;

// Checks the arguments, connects to the installation service and hands the rest of the command
// line to one worker that installs, uninstalls or lists apps. On the way in, a package path is
// turned into a path as the device sees it; on the way out, host paths in the service's records
// are cut back to device paths. Whichever worker runs borrows the client that runApps creates
// before it and invalidates after it. Results and progress go to out, errors to err, and the
// return value is 0 or 1 for the exit status.
const char* kAppsUsage =
    "usage: kestrosctl apps install PATH | apps uninstall IDENTIFIER... | apps lookup [IDENTIFIER...]";

// The service's paths are the host's; shown as the device's where they lie in the root.
std::string devicePath(const std::string& hostPath) {
    // Normalised as text only, without looking at the disk, so a symbolic link in the root's path
    // stays as it is.
    const std::string root = kestros::root::deviceRoot().lexically_normal().string();
    // The character after the prefix must be a slash: with a root of /srv/dev, /srv/dev/var/a
    // becomes /var/a while /srv/dev2/a stays whole. The size test comes first to keep that index
    // inside the string, so the root itself is returned unchanged.
    if (!root.empty() && hostPath.size() > root.size() && hostPath.compare(0, root.size(), root) == 0 &&
        hostPath[root.size()] == '/')
        return hostPath.substr(root.size());
    return hostPath;
}

// Passes a device path through unless deviceFolderIn names a folder it clashes with; then the
// reason goes to err and the empty result tells the caller to stop. Every path packagePath accepts
// leaves through here.
std::optional<std::string> checked(const std::string& devicePath, std::ostream& err) {
    auto own = wire::deviceFolderIn(devicePath);
    if (!own) return devicePath;
    err << "kestrosctl: " << devicePath << " is, holds or lies in " << *own << ", one of the device's own folders, "
        << "and the installer takes a package away as it installs it: put the package in a folder of its own, such as "
           "/var/mobile/Media/Downloads/<name>\n";
    return std::nullopt;
}

// A path the service can read: a device path ("/var/mobile/...") that exists in the root, or a
// path on this machine inside the root. Anything else is named with the way to fix it.
std::optional<std::string> packagePath(const std::string& given, std::ostream& err) {
    std::error_code ec;
    // Made canonical like the full path below, because lexically_relative compares text only: a
    // symbolic link resolved on just one side would make a path inside the root look foreign.
    const fs::path root = fs::weakly_canonical(kestros::root::deviceRoot(), ec);
    // The device reading wins: an absolute path that exists both in the root and on this machine
    // is taken as the device's.
    if (!given.empty() && given[0] == '/' && fs::exists(kestros::root::path(given), ec)) return checked(given, err);
    if (fs::exists(given, ec)) {
        const fs::path full = fs::weakly_canonical(fs::absolute(given), ec);
        // With a root of /srv/dev, /srv/dev/var/a.ipa gives var/a.ipa and goes on as /var/a.ipa,
        // while /srv/b.ipa gives ../b.ipa and is refused. The whole first component is compared,
        // so a file named ..b in the root is still accepted.
        const fs::path rel = full.lexically_relative(root);
        if (rel == ".") return checked("/", err);
        if (!rel.empty() && *rel.begin() != "..") return checked("/" + rel.string(), err);
        err << "kestrosctl: " << given << " is outside the device root " << root.string()
            << ": the installer reads only the device's files (copy it under " << root.string()
            << "/var/mobile/Media/Downloads/ first)\n";
        return std::nullopt;
    }
    // Reached when the path exists under neither reading, which includes an empty argument.
    err << "kestrosctl: no package at " << given;
    if (!given.empty() && given[0] == '/') err << " (nor at " << kestros::root::path(given).string() << ")";
    err << "\n";
    return std::nullopt;
}

// The service's error, with what to do about the usual causes.
int failed(const kestros::Error& e, const std::string& service, std::ostream& err) {
    err << "kestrosctl: ";
    // An error in the installer's own domain is an answer from the service; one from another
    // domain is reported as a failure to reach it.
    if (e.domain() != wire::kInstallerErrorDomain) {
        err << "cannot reach the installer on " << service << ": " << e.localizedDescription()
            << " (is a launcher with the placerd job running for " << kestros::root::deviceRoot().string() << "?)\n";
        return 1;
    }
    // The legacy string stands in for a missing description and follows it in brackets when both
    // exist, so it is not printed twice.
    std::string legacy = e.stringInfo(wire::kLegacyErrorStringKey).value_or("");
    std::string text = e.localizedDescription();
    err << "the installer refused: " << (text.empty() ? legacy : text);
    if (!legacy.empty() && !text.empty()) err << " [" << legacy << "]";
    if (legacy == "NotEntitled")
        err << " (the entitlement " << wire::kAllowedSPIEntitlement << " in "
            << kestros::root::path("/System/Library/Kestros/Entitlements/kestrosctl.plist").string()
            << " grants it; kestrosctl root install writes that file)";
    err << "\n";
    return 1;
}

// Gives a missing or empty field as a dash, so that describe's line keeps a place for each field.
std::string text(const Value& d, const char* key) {
    auto s = d.getString(key);
    return s && !s->empty() ? *s : "-";
}

// "<identifier> <kind> <bundle path in the device>".
std::string describe(const Value& app) {
    return text(app, "CFBundleIdentifier") + " " + text(app, "ApplicationType") + " " + devicePath(text(app, "Path"));
}

// Stops before calling the service when the path cannot be used. A receipt without a usable record
// list still counts as success, since the call itself did not fail; only the app names are
// lacking.
int install(kestros::install::InstallationClient& client, const std::string& service, const std::string& given,
            std::ostream& out, std::ostream& err) {
    auto path = packagePath(given, err);
    if (!path) return 1;
    auto receipt = client.install(*path, Value::null());
    if (!receipt) return failed(receipt.error(), service, err);
    const Value* records = receipt->get("InstalledAppInfoArray");
    if (!records || !records->isArray() || records->elements().empty()) {
        out << "installed (the installer named no app)\n";
        return 0;
    }
    for (const auto& app : records->elements()) out << "installed " << describe(app) << "\n";
    return 0;
}

// Sends the identifiers in one call, then judges each against the receipt. If a and b are asked
// for and only a comes back, a is printed as uninstalled, b goes to err and the status is 1
// although a is gone.
int uninstall(kestros::install::InstallationClient& client, const std::string& service, const Args& ids,
              std::ostream& out, std::ostream& err) {
    auto receipt = client.uninstall(ids, Value::null());
    if (!receipt) return failed(receipt.error(), service, err);
    // Serves as a set for the lookups below; the output follows the order of ids.
    std::map<std::string, bool> removed;
    if (const Value* records = receipt->get("UninstalledAppInfoArray"); records && records->isArray())
        for (const auto& app : records->elements())
            if (auto id = app.getString("CFBundleIdentifier")) removed[*id] = true;
    int status = 0;
    for (const auto& id : ids) {
        if (removed.count(id)) {
            out << "uninstalled " << id << "\n";
        } else {
            err << "kestrosctl: " << id << " is not installed (kestrosctl apps lookup lists what is)\n";
            status = 1;
        }
    }
    return status;
}

int lookup(kestros::install::InstallationClient& client, const std::string& service, const Args& ids,
           std::ostream& out, std::ostream& err) {
    auto apps = client.fetchInstalledApps(Value::null());
    if (!apps) return failed(apps.error(), service, err);
    // Kind -> identifier -> record; every kind's apps, sorted by identifier.
    std::map<std::string, Value> found;
    // Entries that are not dictionaries are skipped. emplace keeps the first record, so an
    // identifier listed under two kinds is shown once, with the kind met first.
    for (const auto& [kind, list] : apps->entries())
        if (list.isDictionary())
            for (const auto& [id, app] : list.entries())
                if (app.isDictionary()) found.emplace(id, app);
    if (ids.empty()) {
        for (const auto& [id, app] : found) out << describe(app) << "\n";
        if (found.empty()) out << "no apps installed\n";
        return 0;
    }
    // Named apps are printed in the order given, and a missing one sets the status without
    // stopping the rest.
    int status = 0;
    for (const auto& id : ids) {
        auto it = found.find(id);
        if (it != found.end()) {
            out << describe(it->second) << "\n";
        } else {
            err << "kestrosctl: " << id << " is not installed\n";
            status = 1;
        }
    }
    return status;
}

}  // namespace

int runApps(const Args& args, const std::string& service, std::ostream& out, std::ostream& err) {
    // Checked before a connection is made. The empty test comes first because the others read
    // args[0]; install needs exactly one path, uninstall at least one identifier, and lookup takes
    // any number.
    if (args.empty() || (args[0] == "install" && args.size() != 2) || (args[0] == "uninstall" && args.size() < 2) ||
        (args[0] != "install" && args[0] != "uninstall" && args[0] != "lookup")) {
        err << kAppsUsage << "\n";
        return 1;
    }
    auto client = kestros::install::InstallationClient::create(service);
    if (!client) {
        err << "kestrosctl: cannot connect to the installer on " << service << "\n";
        return 1;
    }
    // Set before the worker starts, so that progress during its call is shown. The handler holds
    // out by reference, and the flush makes each step visible at once.
    client->setProgressHandler([&out](const kestros::install::InstallProgress& p) {
        out << "progress: " << p.status << " " << p.percentComplete << "%\n";
        out.flush();
    });
    // For a bare lookup this is empty, which lookup takes as a request for the whole list.
    const Args rest(args.begin() + 1, args.end());
    int status = 0;
    if (args[0] == "install") status = install(*client, service, rest[0], out, err);
    else if (args[0] == "uninstall") status = uninstall(*client, service, rest, out, err);
    else status = lookup(*client, service, rest, out, err);
    client->invalidate();
    return status;
}

int runApps(const Args& args) { return runApps(args, wire::kServiceName, std::cout, std::cerr); }

}  // namespace kestrosctl
