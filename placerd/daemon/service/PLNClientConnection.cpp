#include "placerd/daemon/service/PLNClientConnection.h"

#include <execinfo.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>

#include "kestros/bundle/ContainerManager.h"
#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "placerd/daemon/PLNBundle.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNFilesystemScanner.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"
#include "placerd/daemon/PLNUninstalledAppList.h"
#include "placerd/daemon/service/PLNInstalledInfo.h"
#include "placerd/daemon/service/PLNInstaller.h"
#include "placerd/daemon/service/PLNServices.h"
#include "placerd/daemon/service/PLNStartup.h"

namespace qpc = kestros::qpc;
using kestros::log::kDebug;
using kestros::log::kErr;
using kestros::log::kNotice;

namespace {
// The process-wide install slots: made on the first install request with as many slots as the
// configuration allows.
class InstallSlots {
public:
    explicit InstallSlots(int n) : free_(n) {}
    void acquire() {
        std::unique_lock l(m_);
        ++waiting_;
        cv_.wait(l, [&] { return free_ > 0; });
        --waiting_;
        --free_;
    }
    void release() {
        std::lock_guard l(m_);
        ++free_;
        cv_.notify_one();
    }
    int waiting() {
        std::lock_guard l(m_);
        return waiting_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int free_;
    int waiting_ = 0;
};

InstallSlots* installSemaphore() {
    static std::once_flag once;
    static InstallSlots* s = nullptr;
    std::call_once(once, [] { s = new InstallSlots(PLNGlobalConfiguration::sharedInstance().nSimultaneousInstallations()); });
    return s;
}

Error argumentError(const char* text, const char* legacy = nullptr) { return PLN_ERROR(25, std::nullopt, legacy, "{}", text); }

bool isStringArray(const PLNValue& v) { return v.isArray() && PLNArrayContainsOnlyClass(v, kestros::plist::Type::String); }
bool optionsOK(const PLNValue& v) { return v.isNull() || v.isDictionary(); }
bool classOK(const PLNValue& v) { return v.isNumber() && v.asInt64() >= 1 && v.asInt64() <= 13 && v.asDouble() == double(v.asInt64()); }
std::vector<std::string> strings(const PLNValue& v) {
    std::vector<std::string> out;
    for (const auto& e : v.elements()) out.push_back(e.stringValue());
    return out;
}
PLNValue err(const Error& e) { return PLNErrorToValue(e); }
// The two errors that carry only a legacy name: no description, no function or line.
Error bareError(int64_t code, const char* legacy) {
    return Error(PLNInstallerErrorDomain, code, "", Error::UserInfo{{"LegacyErrorString", std::string(legacy)}});
}
// Some installs (a carrier bundle) succeed with an empty receipt; only a missing one fails.
bool hasReceipt(const PLNValue& r) { return r.isDictionary(); }
}  // namespace

int PLNClientConnection::installsWaitingForASlotForTests() { return installSemaphore()->waiting(); }

std::optional<Error> PLNClientConnection::validateEntitlement(const std::string& operation) {
    std::optional<PLNValue> value;
    if (testPeer_) {
        value = testPeer_->allowedSPI;
    } else {
        auto c = qpcConnection();
        if (!c) return PLN_ERROR(2, std::nullopt, "NotEntitled", "QPCConnection object was nil so failing entitlement check");
        if (auto o = c->valueForEntitlement(PLNAllowedSPIEntitlement))
            if (auto v = qpc::toPlist(o)) value = *v;
    }
    bool ok = false;
    if (value && value->isString()) ok = value->stringValue() == operation;
    if (value && value->isArray())
        for (const auto& e : value->elements()) ok |= e.isString() && e.stringValue() == operation;
    if (ok) return std::nullopt;
    return PLN_ERROR(2, std::nullopt, "NotEntitled",
                     "Process {} is required to have an entitlement named \"{}\" with an array containing \"{}\" to call the Placeron SPI.",
                     clientName(), PLNAllowedSPIEntitlement, operation);
}

std::optional<Error> PLNClientConnection::validatePackageReach(const std::string& devicePath, const char* purpose) {
    uint32_t uid = 0, gid = 0;
    if (testPeer_) {
        uid = testPeer_->uid;
        gid = testPeer_->gid;
    } else if (auto c = qpcConnection()) {
        uid = qpc::qpc_connection_get_euid(c->qpcConnection());
        gid = qpc::qpc_connection_get_egid(c->qpcConnection());
    } else {
        return PLN_ERROR(2, std::nullopt, "NotEntitled", "QPCConnection object was nil so failing the package check");
    }
    if (uid == 0) return std::nullopt;
    fs::path item = kestros::root::path(devicePath);
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(item.parent_path(), ec);
    struct stat dir {}, own {};
    // What is not there fails the install with its own reason.
    if (ec || ::stat(folder.c_str(), &dir) != 0 || ::lstat((folder / item.filename()).c_str(), &own) != 0) return std::nullopt;
    // Removing an entry takes write and search on its folder, and in a sticky folder (/tmp) owning
    // the entry or the folder. Only the client's own group counts.
    mode_t need = dir.st_uid == uid ? 0300 : dir.st_gid == gid ? 0030 : 0003;
    bool may = (dir.st_mode & need) == need;
    if (may && (dir.st_mode & S_ISVTX)) may = own.st_uid == uid || dir.st_uid == uid;
    if (may) return std::nullopt;
    return PLN_ERROR(25, std::nullopt, nullptr,
                     "Process {} (user {}) may not have {} {}: the installer takes it away, and that user cannot remove it "
                     "from {} itself",
                     clientName(), uid, devicePath, purpose, folder.string());
}

std::string PLNClientConnection::clientName() {
    if (testPeer_) return testPeer_->name;
    auto c = qpcConnection();
    if (!c) return "Unknown client";
    std::string name = c->processName();
    if (name.empty()) name = "Unknown Process Name";
    return fmt::format("{} (pid {})", fs::path(name).filename().string(), c->processIdentifier());
}

// The call stack where an operation's exception surfaced, one frame a line. A frame names its
// module and symbol (or module offset) but not its absolute address: the answer goes to another
// process, which must not learn where this one is mapped.
std::vector<std::string> PLNCallStackSymbols() {
    void* frames[64];
    int n = ::backtrace(frames, 64);
    std::vector<std::string> out;
    char** symbols = ::backtrace_symbols(frames, n);
    if (!symbols) return out;
    for (int i = 0; i < n; i++) {
        std::string f = symbols[i];
        if (auto at = f.rfind(" ["); at != std::string::npos && f.back() == ']') f.erase(at);
        out.push_back(std::move(f));
    }
    ::free(symbols);
    return out;
}

// A C++ exception of an operation becomes code 4 naming the exception and the call stack; on an
// internal build it stops the daemon with the same report, as any uncaught exception does.
template <class F>
void PLNClientConnection::guarded(F&& work, const std::function<void(Error)>& answerError) {
    try {
        if (testPeer_ && testPeer_->fault) testPeer_->fault();
        work();
    } catch (const std::exception& e) {
        std::vector<std::string> stack = PLNCallStackSymbols();
        if (PLNDeviceIsInternalBuild()) PLNUncaughtExceptionHandler(std::string("std::exception"), std::string(e.what()), stack);
        answerError(PLN_ERROR(4, std::nullopt, nullptr, "Got exception: {} : ({})", e.what(), fmt::join(stack, ",\n")));
    }
}

void PLNClientConnection::sendProgressWithStatus(const std::string& status, uint32_t percent) {
    uint32_t cur = percentComplete_.load();
    while (cur < percent && !percentComplete_.compare_exchange_weak(cur, percent)) {}
    sendProgressWithStatus(status);
}

void PLNClientConnection::sendProgressWithStatus(const std::string& status) {
    sendProgressWithDictionary(
        PLNValue::dictionary({{kestros::install::wire::kStatusKey, PLNValue(status)},
                              {kestros::install::wire::kPercentCompleteKey, PLNValue(uint64_t(percentComplete_.load()))}}));
}

void PLNClientConnection::sendProgressWithDictionary(const PLNValue& report) {
    if (testPeer_) {
        if (testPeer_->progress) testPeer_->progress(report);
        return;
    }
    auto c = qpcConnection();
    if (!c) {
        PLN_LOG(kErr, "Failed to send progress; the connection has gone invalid.");
        return;
    }
    c->remoteObjectProxyWithErrorHandler<PlacerixInstallerDelegateProtocol>([](const Error& e) {
         PLN_LOG(kErr, "Failed to send progress: {}", e.description());
     }).call<&PlacerixInstallerDelegateProtocol::reportProgress>(report);
}

void PLNClientConnection::installPath(PLNValue path, PLNValue options, PLNResultReply reply) {
    auto* sem = installSemaphore();
    guarded([&] {
        if (auto e = validateEntitlement("InstallForOpenrail")) return reply(PLNValue::null(), err(*e));
        static const std::pair<const char*, const char*> kGated[] = {{"VerifyForMigrator", "InstallForDataMigrator"},
                                                                    {"AllowInstallLocalProvisioned", "InstallLocalProvisioned"},
                                                                    {"SkipBlacklist", "InstallForDataMigrator"}};
        for (const auto& [key, ent] : kGated)
            if (options.contains(key))
                if (auto e = validateEntitlement(ent)) return reply(PLNValue::null(), err(*e));
        if (!path.isString()) return reply(PLNValue::null(), err(argumentError("Path provided to install was not a string", "MissingPackagePath")));
        if (!optionsOK(options)) return reply(PLNValue::null(), err(argumentError("Options provided was not a dictionary", "APIInternalError")));
        if (auto e = validatePackageReach(path.stringValue())) return reply(PLNValue::null(), err(*e));
        auto queue = kestros::dispatch::Queue::global(kestros::dispatch::Priority::Utility);
        if (!PLNGlobalConfiguration::sharedInstance().lowerInstallPriority()) {
            PLN_LOG(kDebug, "Running installation on normal priority thread");
            queue = kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInitiated);
        }
        sem->acquire();
        auto self = shared_from_this();
        PLNDispatchAsyncWithTransaction(queue, [self, path, options, reply, sem] {
            self->guarded([&] { self->doBackgroundInstallation(path, options, reply); },
                          [&](Error e) { reply(PLNValue::null(), err(e)); });
            sem->release();
        });
    }, [&](Error e) { reply(PLNValue::null(), err(e)); });
}

void PLNClientConnection::doBackgroundInstallation(const PLNValue& path, const PLNValue& options, PLNResultReply reply) {
    std::string packageType = options.getString("PackageType").value_or("Customer");
    const PLNValue* type = options.get("ORLInstallType");
    PLN_LOG(kNotice, "Install of \"{}\" type {} (ORLInstallType = {}) requested by {}", path.stringValue(), packageType,
            type && type->isNumber() ? std::to_string(type->asInt64()) : "(null)", clientName());
    std::weak_ptr<PLNClientConnection> weak = weak_from_this();
    PLNInstaller installer(kestros::root::path(path.stringValue()), options, [weak](const std::string& s, std::optional<uint32_t> p) {
        auto self = weak.lock();
        if (!self) return;
        if (p) self->sendProgressWithStatus(s, *p);
        else self->sendProgressWithStatus(s);
    });
    if (auto st = installer.performInstallation(); !st) return reply(PLNValue::null(), err(st.error()));
    if (!hasReceipt(installer.receipt()))
        return reply(PLNValue::null(),
                     err(PLN_ERROR(4, std::nullopt, "APIInternalError", "Failed to get receipt after installing {}", path.stringValue())));
    PLN_LOG(kDebug, "Returning dictionary {}", installer.receipt().description());
    reply(installer.receipt(), PLNValue::null());
}

void PLNClientConnection::uninstallIdentifiers(PLNValue identifiers, PLNValue options, PLNResultReply reply) {
    guarded([&] {
        if (auto e = validateEntitlement("UninstallForOpenrail")) return reply(PLNValue::null(), err(*e));
        if (!isStringArray(identifiers))
            return reply(PLNValue::null(), err(argumentError("Identifers provided was not an array of strings", "MissingApplicationIdentifier")));
        if (!optionsOK(options)) return reply(PLNValue::null(), err(argumentError("Options provided was not a dictionary", "APIInternalError")));
        auto ids = strings(identifiers);
        if (ids.size() == 1) PLN_LOG(kNotice, "Uninstall requested by {} for identifier {} with options: {}", clientName(), ids[0], options.description());
        else PLN_LOG(kNotice, "Uninstall requested by {} for identifiers {} with options: {}", clientName(), fmt::join(ids, ", "), options.description());
        std::weak_ptr<PLNClientConnection> weak = weak_from_this();
        PLNUninstaller u(ids, options, [weak](const PLNValue& r) {
            if (auto self = weak.lock()) self->sendProgressWithDictionary(r);
        });
        if (auto st = u.performUninstallation(); !st) return reply(PLNValue::null(), err(st.error()));
        if (!u.receipt().isDictionary())
            return reply(PLNValue::null(), err(PLN_ERROR(4, std::nullopt, "APIInternalError", "Failed to get receipt after uninstalling {}",
                                                         identifiers.description())));
        PLN_LOG(kDebug, "Returning dictionary {}", u.receipt().description());
        reply(u.receipt(), PLNValue::null());
    }, [&](Error e) { reply(PLNValue::null(), err(e)); });
}

void PLNClientConnection::lookupUninstalled(PLNValue options, PLNResultReply reply) {
    guarded([&] {
        if (auto e = validateEntitlement("LookupUninstalled")) return reply(PLNValue::null(), err(*e));
        if (!optionsOK(options)) return reply(PLNValue::null(), err(argumentError("Options provided was not a dictionary")));
        PLN_LOG(kNotice, "Lookup uninstalled requested by {} with options {}", clientName(), options.description());
        PLNValue list = PLNUninstalledAppList::sharedList().uninstalledDictionary();
        if (!list.isDictionary()) {
            PLN_LOG(kErr, "Lookup failed");
            return reply(PLNValue::null(), err(bareError(1, "LookupFailed")));
        }
        reply(list, PLNValue::null());
    }, [&](Error e) { reply(PLNValue::null(), err(e)); });
}

void PLNClientConnection::clearUninstalledIdentifiers(PLNValue identifiers, PLNValue options, PLNErrorReply reply) {
    guarded([&] {
        if (auto e = validateEntitlement("ClearUninstalled")) return reply(err(*e));
        if (!optionsOK(options)) return reply(err(argumentError("Options provided was not a dictionary")));
        if (!isStringArray(identifiers)) return reply(err(argumentError("Identifers provided was not an array of strings")));
        PLN_LOG(kNotice, "Clear uninstalled identifiers requested by {} with options {} : {}", clientName(), options.description(),
                fmt::join(strings(identifiers), ", "));
        PLNUninstalledAppList::sharedList().removeIdentifiers(strings(identifiers));
        reply(PLNValue::null());
    }, [&](Error e) { reply(err(e)); });
}

void PLNClientConnection::fetchInstalledDeveloperApps(PLNValue mountPath, PLNResultReply reply) {
    guarded([&] {
        if (auto e = validateEntitlement("CopyInstalledDeveloperAppsForOpenrail")) return reply(PLNValue::null(), err(*e));
        if (!mountPath.isString()) return reply(PLNValue::null(), err(argumentError("mountPath parameter was not a string")));
        auto r = PLNDeveloperDiskImageTracker::sharedTracker().scanDirectory(kestros::root::path(mountPath.stringValue()) / "Applications");
        if (!r) return reply(PLNValue::null(), err(PLN_ERROR(4, std::nullopt, "APIInternalError", "Failed to get result dictionary")));
        reply(*r, PLNValue::null());
    }, [&](Error e) { reply(PLNValue::null(), err(e)); });
}

void PLNClientConnection::fetchInstalledApps(PLNValue options, PLNResultReply reply) {
    guarded([&] {
        if (auto e = validateEntitlement("CopyInstalledAppsForOpenrail")) return reply(PLNValue::null(), err(*e));
        if (!optionsOK(options)) return reply(PLNValue::null(), err(argumentError("Options provided was not a dictionary")));
        PLN_LOG(kNotice, "Fetch installed apps requested by {} with options {}", clientName(), options.description());
        const PLNValue* rebuild = options.get("UserRequestedAppDBRebuild");
        if (rebuild && rebuild->isNumber() && rebuild->truthValue())
            if (auto st = kestros::bundle::ContainerManager::shared().clearCodeSigningCache(); !st)
                PLN_LOG(kErr, "Failed to invalidate the code signing cache: {}", uint64_t(st.error().code()));
        auto gatherer = std::make_shared<PLNOpenrailDatabaseGatherer>();
        if (auto st = gatherer->performGather(); !st) return reply(PLNValue::null(), err(st.error()));
        PLNValue receipt = gatherer->receipt();
        if (!receipt.isDictionary())
            return reply(PLNValue::null(), err(PLN_ERROR(4, std::nullopt, "APIInternalError", "Failed to get result dictionary")));
        PLNDeveloperDiskImageTracker::sharedTracker().recordLastORLDict(receipt);
        (void)kestros::plist::writeFile(PLNGlobalConfiguration::sharedInstance().dataDirectory() / "LastOpenrailMap.plist", receipt,
                                        kestros::plist::Format::Binary);
        reply(receipt, PLNValue::null());
    }, [&](Error e) { reply(PLNValue::null(), err(e)); });
}

void PLNClientConnection::fetchDiskUsage(PLNValue identifiers, PLNValue options, PLNResultReply reply) {
    guarded([&] {
        if (auto e = validateEntitlement("CopyDiskUsageForOpenrail")) return reply(PLNValue::null(), err(*e));
        if (!isStringArray(identifiers)) return reply(PLNValue::null(), err(argumentError("Identifers provided was not an array of strings")));
        if (!optionsOK(options)) return reply(PLNValue::null(), err(argumentError("Options provided was not a dictionary")));
        PLN_LOG(kDebug, "Fetch disk usage requested by {} with options {} for identifiers {}", clientName(), options.description(),
                identifiers.description());
        auto r = PLNDiskUsageGatherer(identifiers, options.isDictionary() ? options : PLNValue::dictionary({})).gatherUsageInfo();
        if (!r) return reply(PLNValue::null(), err(r.error()));
        reply(*r, PLNValue::null());
    }, [&](Error e) { reply(PLNValue::null(), err(e)); });
}

void PLNClientConnection::processRestoredContainer(PLNValue identifier, PLNValue type, PLNValue options, PLNErrorReply reply) {
    guarded([&] {
        if (auto e = validateEntitlement("ProcessRestoredContainer")) return reply(err(*e));
        if (!identifier.isString()) return reply(err(argumentError("Identifier parameter was not a string")));
        if (!classOK(type)) return reply(err(argumentError("Container type parameter did not correspond to a defined container content class.")));
        if (!optionsOK(options)) return reply(err(argumentError("Options parameter was not a dictionary")));
        PLN_LOG(kNotice, "Process restored container requested by client {} for identifier {} of type {} with options {}", clientName(),
                identifier.stringValue(), type.asInt64(), options.description());
        auto st = PLNContainerRestoration::processRestoredContainerWithIdentifier(identifier.stringValue(), int(type.asInt64()));
        if (!st) {
            PLN_LOG(kErr, "Process Restored Container failed: {}", st.error().description());
            return reply(err(st.error()));
        }
        reply(PLNValue::null());
    }, [&](Error e) { reply(err(e)); });
}

void PLNClientConnection::registerSafeHarbor(PLNValue path, PLNValue identifier, PLNValue type, PLNValue options, PLNErrorReply reply) {
    guarded([&] {
        if (auto e = validateEntitlement("RegisterSafeHarbor")) return reply(err(*e));
        if (!path.isString()) return reply(err(argumentError("Path parameter was not a string")));
        if (!identifier.isString()) return reply(err(argumentError("Identifier parameter was not a string")));
        if (!classOK(type)) return reply(err(argumentError("Container type parameter did not correspond to a defined container content class.")));
        if (!optionsOK(options)) return reply(err(argumentError("Options parameter was not a dictionary")));
        PLN_LOG(kNotice, "Register safe harbor requested by client {} for path {}, identifier {} of type {}, with options {}", clientName(),
                path.stringValue(), identifier.stringValue(), type.asInt64(), options.description());
        if (auto e = validatePackageReach(path.stringValue() + "/", "moved into a safe harbor")) return reply(err(*e));
        auto st = PLNSafeHarborManager::defaultManager().registerSafeHarbor(kestros::root::path(path.stringValue()),
                                                                           identifier.stringValue(), type.asInt64());
        if (!st) PLN_LOG(kErr, "Register Safe Harbor failed: {}", st.error().description());
        reply(st ? PLNValue::null() : err(st.error()));
    }, [&](Error e) { reply(err(e)); });
}

void PLNClientConnection::removeSafeHarbor(PLNValue identifier, PLNValue type, PLNValue options, PLNErrorReply reply) {
    guarded([&] {
        if (auto e = validateEntitlement("RemoveSafeHarbor")) return reply(err(*e));
        if (!identifier.isString()) return reply(err(argumentError("Identifier parameter was not a string")));
        if (!classOK(type)) return reply(err(argumentError("Container type parameter did not correspond to a defined container content class.")));
        if (!optionsOK(options)) return reply(err(argumentError("Options parameter was not a dictionary")));
        PLN_LOG(kNotice, "Remove safe harbor requested by client {} for identifier {} of type {} with options {}", clientName(),
                identifier.stringValue(), type.asInt64(), options.description());
        auto st = PLNSafeHarborManager::defaultManager().removeSafeHarbor(identifier.stringValue(), type.asInt64());
        if (!st) PLN_LOG(kErr, "Remove Safe Harbor failed: {}", st.error().description());
        reply(st ? PLNValue::null() : err(st.error()));
    }, [&](Error e) { reply(err(e)); });
}

void PLNClientConnection::listSafeHarbors(PLNValue type, PLNValue options, PLNResultReply reply) {
    guarded([&] {
        if (auto e = validateEntitlement("CopySafeHarbors")) return reply(PLNValue::null(), err(*e));
        if (!optionsOK(options)) return reply(PLNValue::null(), err(argumentError("Options parameter was not a dictionary")));
        if (!classOK(type)) return reply(PLNValue::null(), err(argumentError("Container type parameter did not correspond to a defined container content class.")));
        PLN_LOG(kDebug, "List safe harbor requested by client {} for type {} with options {}", clientName(), type.asInt64(), options.description());
        auto r = PLNSafeHarborManager::defaultManager().safeHarborList(type.asInt64());
        if (!r) {
            PLN_LOG(kErr, "CopySafeHarbors failed: {}", r.error().description());
            return reply(PLNValue::null(), err(r.error()));
        }
        reply(*r, PLNValue::null());
    }, [&](Error e) { reply(PLNValue::null(), err(e)); });
}

void PLNClientConnection::checkCapabilities(PLNValue capabilities, PLNValue options, PLNResultReply reply) {
    guarded([&] {
        if (!optionsOK(options)) return reply(PLNValue::null(), err(argumentError("Options parameter was not a dictionary")));
        auto r = PLNCapabilitiesManager::defaultManager().checkCapabilities(
            capabilities, options.isDictionary() ? std::optional<PLNValue>(options) : std::nullopt);
        if (r) return reply(*r, PLNValue::null());
        if (r.error().is(PLNInstallerErrorDomain, 66))
            return reply(PLNValue::dictionary({{"CapabilitiesMatch", PLNValue(false)},
                                               {"MismatchedCapabilities",
                                                PLNValue::dictionary({{"Bogus Capabilities Key", PLNValue("Double-check Info.plist format")}})}}),
                         PLNValue::null());
        PLN_LOG(kErr, "SPI failed");
        reply(PLNValue::null(), err(bareError(1, "APIInternalError")));
    }, [&](Error e) { reply(PLNValue::null(), err(e)); });
}

void PLNClientConnection::updateAppDataProtection(PLNValue options, PLNErrorReply reply) {
    guarded([&] {
        if (auto e = validateEntitlement("DataMigratorUpdateDataProtection")) return reply(err(*e));
        if (!optionsOK(options)) return reply(err(argumentError("Options parameter was not a dictionary")));
        PLN_LOG(kNotice, "Update app data protection requested by client {} with options {}", clientName(), options.description());
        const PLNValue* v = options.get("UpdateSystemAppDataContainerDataProtection");
        if (v && v->isNumber() && v->truthValue()) {
            PLN_LOG(kNotice, "Updating system app data container protection");
            auto m = std::make_shared<PLNContainerProtectionMigrator>();
            if (auto st = m->createBuiltInAppContainers(); !st) {
                PLN_LOG(kErr, "Failed to fix up data protection classes on app containers: {}", st.error().description());
                return reply(err(st.error()));
            }
        }
        reply(PLNValue::null());
    }, [&](Error e) { reply(err(e)); });
}

void PLNClientConnection::snapshotVNKApp(PLNValue bundleID, PLNValue destination, PLNValue options, PLNResultReply reply) {
    guarded([&] {
        if (auto e = validateEntitlement("SnapshotVNKApp")) return reply(PLNValue::null(), err(*e));
        if (!bundleID.isString()) return reply(PLNValue::null(), err(argumentError("bundleID parameter was not a string")));
        auto dest = PLNPathFromFileURL(destination);
        if (!dest) return reply(PLNValue::null(), err(argumentError("destURL parameter was not a URL")));
        if (!optionsOK(options)) return reply(PLNValue::null(), err(argumentError("Options parameter was not a dictionary")));
        PLN_LOG(kNotice, "Snapshot requested for {} by {} to {} with options {}", bundleID.stringValue(), clientName(), dest->string(),
                options.description());
        bool onlyV1 = options.getString("MaxVNKVersion").value_or("") == "1.0";
        const PLNValue* ph = options.get("CreatePlaceholderOption");
        PLNVantleKitAppSnapshot snap(bundleID.stringValue(), kestros::root::path(dest->string()), onlyV1,
                                     ph && ph->isNumber() ? ph->truthValue() : ph && ph->boolValue());
        if (auto st = snap.createSnapshot(); !st) return reply(PLNValue::null(), err(st.error()));
        reply(snap.resultDict(), PLNValue::null());
    }, [&](Error e) { reply(PLNValue::null(), err(e)); });
}

bool PlaceronServiceDelegate::shouldAcceptNewConnection(qpc::ObjectListener&, const qpc::ObjectConnection::Ptr& connection) {
    connection->setExportedInterface(PLNInstallerInterface());
    auto client = std::make_shared<PLNClientConnection>();
    connection->setExportedObject<PlacerixInstallerProtocol>(client);
    connection->setRemoteObjectInterface(PLNInstallerDelegateInterface());
    client->setQpcConnection(connection);
    connection->setInterruptionHandler([] {});
    connection->setInvalidationHandler([] {});
    connection->resume();
    return true;
}
