// kestros-installctl: asks the installation service from the command line, through the
// installation client, and prints its answer as an XML property list.
//
//   kestros-installctl install <package path>        progress lines, then the receipt
//   kestros-installctl uninstall <identifier>...
//   kestros-installctl lookup-uninstalled
//   kestros-installctl clear-uninstalled <identifier>...
//   kestros-installctl apps
//   kestros-installctl capabilities <name>...
//   kestros-installctl safe-harbors <container class>
//   kestros-installctl register-safe-harbor <path> <identifier> <container class>
//   kestros-installctl remove-safe-harbor <identifier> <container class>
//   kestros-installctl restore-container <identifier> <container class>
//   kestros-installctl developer-apps <mount path>
//   kestros-installctl disk-usage <identifier>...    static, dynamic and shared usage
//   kestros-installctl update-data-protection [system-apps]
//   kestros-installctl snapshot <bundle identifier> <destination folder>
//
// Exit 0 on success; 1 with "error: <domain> <code> <description>" on a refused or failed call;
// 2 on a usage error.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "kestros/install/InstallationClient.h"
#include "kestros/install/InstallationWire.h"
#include "kestros/plist/Serialization.h"

namespace {

using kestros::plist::Value;

int usage() {
    std::fprintf(stderr,
                 "usage: kestros-installctl install <path> | uninstall <id>... | lookup-uninstalled | clear-uninstalled <id>... |\n"
                 "       apps | capabilities <name>... | safe-harbors <class> | register-safe-harbor <path> <id> <class> |\n"
                 "       remove-safe-harbor <id> <class> | restore-container <id> <class> | developer-apps <mount path> |\n"
                 "       disk-usage <id>... | update-data-protection [system-apps] | snapshot <bundle id> <destination>\n");
    return 2;
}

int failed(const kestros::Error& e) {
    std::string legacy = e.stringInfo(kestros::install::wire::kLegacyErrorStringKey).value_or("");
    std::printf("error: %s %lld %s%s%s\n", e.domain().c_str(), static_cast<long long>(e.code()), e.description().c_str(),
                legacy.empty() ? "" : " ", legacy.c_str());
    return 1;
}

int print(const kestros::Result<Value>& r) {
    if (!r) return failed(r.error());
    auto xml = kestros::plist::encodeXml(*r);
    if (!xml) return failed(xml.error());
    std::fputs(xml->c_str(), stdout);
    return 0;
}

int print(const kestros::Status& s) {
    if (!s) return failed(s.error());
    std::puts("ok");
    return 0;
}

// A container class given on the command line; none unless it is a whole number.
std::optional<long long> containerClass(const std::string& text) {
    char* end = nullptr;
    long long type = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || !end || *end) return std::nullopt;
    return type;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    std::string command = argv[1];
    std::vector<std::string> args(argv + 2, argv + argc);
    auto client = kestros::install::InstallationClient::create();
    if (!client) {
        std::fprintf(stderr, "error: no connection to %s\n", kestros::install::wire::kServiceName);
        return 1;
    }
    client->setProgressHandler([](const kestros::install::InstallProgress& p) {
        std::printf("progress: %s %llu\n", p.status.c_str(), static_cast<unsigned long long>(p.percentComplete));
        std::fflush(stdout);
    });
    Value none = Value::null();
    if (command == "install" && args.size() == 1) return print(client->install(args[0], none));
    if (command == "uninstall" && !args.empty()) return print(client->uninstall(args, none));
    if (command == "lookup-uninstalled" && args.empty()) return print(client->lookupUninstalled(none));
    if (command == "clear-uninstalled" && !args.empty()) return print(client->clearUninstalled(args, none));
    if (command == "apps" && args.empty()) return print(client->fetchInstalledApps(none));
    if (command == "capabilities" && !args.empty()) {
        std::vector<Value> names(args.begin(), args.end());
        return print(client->checkCapabilities(Value::array(std::move(names)), none));
    }
    if (command == "safe-harbors" && args.size() == 1) {
        auto type = containerClass(args[0]);
        if (!type) return usage();
        return print(client->listSafeHarbors(*type, none));
    }
    if (command == "register-safe-harbor" && args.size() == 3) {
        auto type = containerClass(args[2]);
        if (!type) return usage();
        return print(client->registerSafeHarbor(args[0], args[1], *type, none));
    }
    if (command == "remove-safe-harbor" && args.size() == 2) {
        auto type = containerClass(args[1]);
        if (!type) return usage();
        return print(client->removeSafeHarbor(args[0], *type, none));
    }
    if (command == "restore-container" && args.size() == 2) {
        auto type = containerClass(args[1]);
        if (!type) return usage();
        return print(client->processRestoredContainer(args[0], *type, none));
    }
    if (command == "developer-apps" && args.size() == 1) return print(client->fetchInstalledDeveloperApps(args[0]));
    if (command == "disk-usage" && !args.empty()) {
        Value kinds = Value::dictionary(
            {{"StaticDiskUsage", Value(true)}, {"DynamicDiskUsage", Value(true)}, {"SharedDiskUsage", Value(true)}});
        return print(client->fetchDiskUsage(args, kinds));
    }
    if (command == "update-data-protection" && args.size() <= 1) {
        if (args.size() == 1 && args[0] != "system-apps") return usage();
        Value options = args.empty() ? none : Value::dictionary({{"UpdateSystemAppDataContainerDataProtection", Value(true)}});
        return print(client->updateAppDataProtection(options));
    }
    if (command == "snapshot" && args.size() == 2) return print(client->snapshotVNKApp(args[0], args[1], none));
    return usage();
}
