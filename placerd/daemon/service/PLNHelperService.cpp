#include "placerd/daemon/service/PLNHelperService.h"

#include <sys/stat.h>

#include "kestros/install/InstallationWire.h"
#include "kestros/log/Log.h"
#include "kestros/qpc/ClientIdentity.h"
#include "kestros/qpc/Connection.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"

namespace qpc = kestros::qpc;
namespace kb = kestros::bundle;
using kestros::log::kErr;
using kestros::log::kNotice;

namespace {

Error helperError(int64_t code, std::string text) { return Error(PLNInstallerErrorDomain, code, std::move(text)); }

bool isInside(const fs::path& path, const fs::path& dir) {
    auto rel = path.lexically_normal().lexically_relative(dir.lexically_normal());
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// A path a caller names: an absolute file URL inside the device root, with no ".." and no link as
// its last component.
Result<fs::path> callerPath(const std::string& url, bool mustExist) {
    auto p = PLNPathFromFileURL(PLNValue(url));
    if (!p || containsDotDotPathComponents(p->string())) return helperError(25, "Not a file URL: " + url);
    std::error_code ec;
    fs::path root = fs::weakly_canonical(kestros::root::path("/"), ec);
    auto parent = fs::weakly_canonical(p->parent_path(), ec);
    if (ec) return helperError(25, "Cannot resolve " + p->string());
    fs::path resolved = parent / p->filename();
    if (!isInside(resolved, root)) return helperError(25, "Path is outside the device: " + p->string());
    if (mustExist) {
        struct stat st {};
        if (lstat(resolved.c_str(), &st) != 0) return Error::fromErrno("lstat " + resolved.string());
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return helperError(25, "Refusing to take " + resolved.string() + ": not a plain file or folder");
    }
    return resolved;
}

Status emptyDirectory(const fs::path& dir) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return {};
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::error_code rec;
        fs::remove_all(e.path(), rec);
        if (rec) return Error::posix(rec.value(), "Failed to remove " + e.path().string());
    }
    if (ec) return Error::posix(ec.value(), "Failed to list " + dir.string());
    return {};
}

}  // namespace

void PLNHelperService::migrateMobileContent(PLNErrorReply reply) {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    fs::path from = config.oldDataDirectoryPath();
    fs::path to = config.dataDirectory();
    std::error_code ec;
    if (fs::is_directory(from, ec)) {
        for (const auto& e : fs::directory_iterator(from, ec)) {
            auto st = PLNFileManager::defaultManager().moveItemAtURL(e.path(), to / e.path().filename());
            if (!st) {
                reply(PLNErrorToValue(st.error()));
                return;
            }
        }
    }
    auto written = kestros::plist::writeFile(config.roleUserMigrationMarkerFilePath(), PLNValue::dictionary({}),
                                             kestros::plist::Format::Binary);
    reply(written ? PLNValue::null() : PLNErrorToValue(written.error()));
}

void PLNHelperService::wipeStagingRoot(PLNErrorReply reply) {
    auto st = emptyDirectory(PLNGlobalConfiguration::sharedInstance().stagingRoot());
    reply(st ? PLNValue::null() : PLNErrorToValue(st.error()));
}

void PLNHelperService::installCarrierBundle(std::string url, PLNErrorReply reply) {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    auto from = callerPath(url, true);
    std::error_code ec;
    if (from && !isInside(*from, fs::weakly_canonical(config.stagingRoot(), ec)))
        from = helperError(25, "Carrier bundles are installed only from the staging root");
    if (!from) {
        reply(PLNErrorToValue(from.error()));
        return;
    }
    fs::path to = config.carrierBundlesDirectory() / from->filename();
    auto& fm = PLNFileManager::defaultManager();
    (void)fm.removeItemAtURL(to);
    auto st = fm.copyItemAtURL(*from, to);
    reply(st ? PLNValue::null() : PLNErrorToValue(st.error()));
}

void PLNHelperService::stageItem(std::string url, PLNResultReply reply) {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    auto item = callerPath(url, true);
    if (item) {
        // The package goes away with the install: never one of the device's own folders (or one
        // holding them), wherever the links of its path lead.
        std::error_code ec;
        fs::path rel = item->lexically_relative(fs::weakly_canonical(kestros::root::path("/"), ec));
        if (auto own = kestros::install::wire::deviceFolderIn("/" + rel.string()))
            item = helperError(25, "Refusing to stage " + item->string() + ": it is, holds or lies in the device's folder " + *own);
    }
    if (item) {
        for (const fs::path& own : {config.placerdPath(), config.stagingRoot()}) {
            std::error_code ec;
            fs::path mine = fs::weakly_canonical(own, ec);
            if (isInside(*item, mine) || *item == mine) {
                item = helperError(25, "Refusing to stage the daemon's own files at " + item->string());
                break;
            }
        }
    }
    if (!item) {
        reply(PLNValue::null(), PLNErrorToValue(item.error()));
        return;
    }
    auto& fm = PLNFileManager::defaultManager();
    auto dir = fm.createTemporaryDirectoryInDirectoryURL(config.stagingRoot());
    if (!dir) {
        reply(PLNValue::null(), PLNErrorToValue(dir.error()));
        return;
    }
    fs::path to = *dir / item->filename();
    if (auto st = fm.moveItemAtURL(*item, to); !st) {
        (void)fm.removeItemAtURL(*dir);
        reply(PLNValue::null(), PLNErrorToValue(st.error()));
        return;
    }
    reply(PLNValue(PLNFileURLString(to)), PLNValue::null());
}

void PLNHelperService::createSafeHarbor(std::string identifier, int32_t containerType, std::string migrateFrom,
                                        PLNErrorReply reply) {
    auto from = callerPath(migrateFrom, true);
    if (from) {
        // Its entries go into the container: never those of the device's own folders.
        std::error_code ec;
        fs::path rel = from->lexically_relative(fs::weakly_canonical(kestros::root::path("/"), ec));
        if (auto own = kestros::install::wire::deviceFolderIn("/" + rel.string()))
            from = helperError(25, "Refusing to move the contents of " + from->string() + ": it is, holds or lies in the device's folder " + *own);
    }
    if (!from) {
        reply(PLNErrorToValue(from.error()));
        return;
    }
    auto existing = kb::ContainerManager::shared().lookup(kb::ContentClass(containerType), identifier);
    if (existing) {
        reply(PLNErrorToValue(helperError(26, "A container of " + identifier + " exists already")));
        return;
    }
    auto temp = kb::ContainerManager::shared().temporaryContainer(kb::ContentClass(containerType), identifier);
    if (!temp) {
        reply(PLNErrorToValue(temp.error()));
        return;
    }
    auto c = temp->container;
    auto& fm = PLNFileManager::defaultManager();
    std::error_code ec;
    if (fs::is_directory(*from, ec)) {
        for (const auto& e : fs::directory_iterator(*from, ec)) {
            if (auto st = fm.moveItemAtURL(e.path(), c->path() / e.path().filename()); !st) {
                kb::ContainerManager::shared().destroy(c, [](std::optional<Error>) {});
                reply(PLNErrorToValue(st.error()));
                return;
            }
        }
    }
    auto info = PLNValue::dictionary({{"Identifier", PLNValue(identifier)}, {"ContainerType", PLNValue(int64_t(containerType))}});
    Status st = c->setMetadataValue(PLNSafeHarborInfoKey, info);
    if (st) st = kb::ContainerManager::shared().replace(nullptr, c, [](std::optional<Error>) {});
    reply(st ? PLNValue::null() : PLNErrorToValue(st.error()));
}

void PLNHelperService::createAppSnapshot(std::string bundleID, std::string destination, bool onlyV1AppIfPresent,
                                         bool placeholderOnly, PLNResultReply reply) {
    auto to = callerPath(destination, false);
    if (!to) {
        reply(PLNValue::null(), PLNErrorToValue(to.error()));
        return;
    }
    auto container = PLNBundleContainer::appBundleContainerWithIdentifier(bundleID, false, nullptr);
    if (!container || !(*container)->bundle()) {
        reply(PLNValue::null(), PLNErrorToValue(helperError(26, "No installed app " + bundleID)));
        return;
    }
    auto app = (*container)->bundle();
    auto v1 = app->vantleKitV1AppBundle();
    auto v2 = app->vantleKitV2AppBundle();
    std::shared_ptr<PLNExecutableBundle> wrist = v1 ? *v1 : nullptr;
    if (!wrist && !onlyV1AppIfPresent && v2) wrist = *v2;
    if (!wrist) {
        reply(PLNValue::null(), PLNErrorToValue(helperError(26, "No wrist app in " + bundleID)));
        return;
    }
    auto& fm = PLNFileManager::defaultManager();
    fs::path out = *to / wrist->bundleURL().filename();
    (void)fm.removeItemAtURL(out);
    Status st = placeholderOnly ? fm.createDirectoryAtURL(out, true, 0755) : fm.copyItemAtURL(wrist->bundleURL(), out);
    if (st && placeholderOnly) {
        st = fm.copyItemAtURL(wrist->bundleURL() / "Info.plist", out / "Info.plist");
        if (st) st = fm.markBundleAsPlaceholder(out);
    }
    if (!st) {
        reply(PLNValue::null(), PLNErrorToValue(st.error()));
        return;
    }
    reply(PLNValue::dictionary({{"Path", PLNValue(out.string())},
                                {"BundleIdentifier", PLNValue(wrist->identifier().value_or(""))},
                                {"Placeholder", PLNValue(placeholderOnly)}}),
          PLNValue::null());
}

bool PLNHelperService::admitsClient(const qpc::ObjectConnection& connection) {
    // This service moves and removes files with more rights than its caller: only the
    // installation daemon may use it, the installed program the peer runs, never a program that
    // merely carries its name.
    auto peer = qpc::Connection::from(connection.qpcConnection());
    const qpc::ClientIdentity client = peer ? qpc::identifyPeer(peer->peer()) : qpc::ClientIdentity{};
    if (client.identified && client.program == PLNHelperClientProgram) return true;
    std::string who = client.program;
    if (!client.identified) {
        const std::string executable = connection.executablePath();
        who = "an unidentified program (" + (executable.empty() ? std::string("unknown executable") : executable) + ")";
    }
    PLN_LOG(kErr, "Refusing a connection from {} (pid {}): only the installed {} may use this service", who,
            connection.processIdentifier(), PLNHelperClientProgram);
    return false;
}

namespace {
class HelperDelegate : public qpc::ListenerDelegate {
public:
    bool shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& c) override {
        if (!PLNHelperService::admitsClient(*c)) return false;
        c->setExportedInterface(PLNHelperServiceInterface());
        c->setExportedObject<PlaceronHelperServiceProtocol>(service);
        c->resume();
        return true;
    }
    std::shared_ptr<PLNHelperService> service = std::make_shared<PLNHelperService>();
};
}  // namespace

// Held for the life of the process (never destroyed at exit, while its queue may still run).
qpc::ObjectListener::Ptr* gHelperListener = nullptr;

bool PLNHelperService::listen() {
    // Both live for the process: the listener serves until the process ends.
    static auto* delegate = new std::shared_ptr<HelperDelegate>(std::make_shared<HelperDelegate>());
    auto listener = qpc::ObjectListener::forService(PLNHelperServiceName, qpc::QPC_CONNECTION_MACH_SERVICE_PRIVILEGED);
    if (!listener) return false;
    gHelperListener = new qpc::ObjectListener::Ptr(listener);
    listener->setDelegate(*delegate);
    listener->resume();
    PLN_LOG(kNotice, "Serving {}", PLNHelperServiceName);
    return true;
}
