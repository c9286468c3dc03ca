#include "placerd/daemon/service/PLNInstaller.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fcntl.h>
#include <set>
#include <string_view>

#include "kestros/log/Log.h"
#include "kestros/time/Clock.h"
#include "placerd/daemon/InstallationLocks.h"
#include "placerd/daemon/PLNDataProtection.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"
#include "placerd/daemon/service/PLNHelperServiceClient.h"
#include "placerd/daemon/service/PLNStartup.h"
#include "placerd/daemon/service/PLNTransactionLog.h"

namespace kb = kestros::bundle;
using kestros::log::kDebug;
using kestros::log::kErr;
using kestros::log::kNotice;

namespace {
// Readings of the platform's absolute clock, in its own units.
uint64_t now() { return kestros::time::ticks(); }
// The ns of a span of clock units, by the time base start-up read (0 when it read none).
uint64_t elapsedNs(uint64_t since) {
    const PLNTimebaseInfo tb = PLNTimebase();
    if (tb.denom == 0) return 0;
    return uint64_t((unsigned __int128)(now() - since) * tb.numer / tb.denom);
}
PLNInstaller::InstallableWrapper& installableWrapper() {
    static auto* w = new PLNInstaller::InstallableWrapper;
    return *w;
}
constexpr const char* kIncompleteAttribute = "user.com.quillon.streamingzip.incomplete_extraction";
}  // namespace

PLNInstaller::PLNInstaller(fs::path url, PLNValue options, Progress progress)
    : path_(std::move(url)), options_(options.isDictionary() ? std::move(options) : PLNValue::dictionary({})),
      progress_(std::move(progress)) {}

PLNInstaller::~PLNInstaller() { cleanUp(); }

void PLNInstaller::setInstallableWrapperForTests(InstallableWrapper wrapper) { installableWrapper() = std::move(wrapper); }

void PLNInstaller::cleanUp() {
    if (cleanedUp_) return;
    cleanedUp_ = true;
    if (locked_) unlock_identifiers(lockedIdentifiers_);
    locked_ = false;
    lockedIdentifiers_.clear();
    for (auto& a : assertions_) a->invalidate();
    assertions_.clear();
    orderedInstallables_.clear();
    if (!stagingRoot_.empty()) {
        std::error_code ec;
        fs::remove_all(stagingRoot_, ec);
    }
}

Status PLNInstaller::takeOwnershipOfInstallable() {
    auto client = PLNHelperServiceClient::create();
    Result<fs::path> staged = client ? client->stageItemAtURL(path_)
                                     : Result<fs::path>(Error(PLNInstallerErrorDomain, 4, "No helper connection"));
    if (!staged)
        return PLN_ERROR(103, staged.error(), nullptr, "Failed to transfer ownership of path {} to placerd : {}", path_.string(),
                         staged.error().description());
    path_ = *staged;
    // The folder the helper made for this request goes at the end, whatever fails from here.
    stagingRoot_ = path_.parent_path();
    return {};
}

Status PLNInstaller::setupPackageState() {
    Error::UserInfo pathInfo;
    struct stat st {};
    if (lstat(path_.c_str(), &st) != 0) {
        int err = errno;
        auto info = PLNLegacyInfo(nullptr);
        info["PathArgument"] = path_.string();
        return PLNCreateError(PLN_FUNCTION, __LINE__, PLNInstallerErrorDomain, 3, Error::posix(err), info,
                              fmt::format("Can't stat {}: {}", path_.string(), strerror(err)));
    }
    auto withPath = [&](const char* legacy) {
        auto info = PLNLegacyInfo(legacy);
        info["PathArgument"] = path_.string();
        return info;
    };
    char flag = 0;
    if (lgetxattr(path_.c_str(), kIncompleteAttribute, &flag, 1) >= 0 || errno == ERANGE)
        return PLNCreateError(PLN_FUNCTION, __LINE__, PLNInstallerErrorDomain, 3, std::nullopt, withPath("PackageInspectionFailed"),
                              fmt::format("Archive we've been requested to install at {} is an incomplete download.", path_.string()));
    else if (int e = errno; e != ENODATA && e != ENOTSUP)
        // Named as the downloader names it, without this system's attribute namespace.
        PLN_LOG(kErr, "Got unknown error from getxattr when checking for {} on {} : {}", std::string_view(kIncompleteAttribute).substr(5),
                path_.string(), strerror(e));
    if (S_ISDIR(st.st_mode)) {
        struct stat p {};
        packageFormat_ = lstat((path_ / "Payload").c_str(), &p) == 0 ? PLNPackageDirectory : PLNPackageBareBundle;
    } else if (S_ISREG(st.st_mode)) {
        if (st.st_size == 0)
            return PLNCreateError(PLN_FUNCTION, __LINE__, PLNInstallerErrorDomain, 3, std::nullopt, withPath("PackageExtractionFailed"),
                                  fmt::format("Archive we've been requested to install at {} is 0 bytes. That can't be a valid zqv.",
                                              path_.string()));
        packageFormat_ = PLNPackageZip;
        // Only noted: the extraction decides whether this is an archive.
        bool looksLikeZip = false;
        int fd = open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            PLN_LOG(kErr, "Failed to open {} : {}", path_.string(), strerror(errno));
        } else {
            unsigned char magic[4] = {};
            ssize_t n = read(fd, magic, 4);
            int readErr = errno;
            close(fd);
            if (n != 4) PLN_LOG(kErr, "Failed to read {} bytes (got {}) from start of {} : {}", 4, n, path_.string(), strerror(readErr));
            else if (memcmp(magic, "PK\x03\x04", 4) != 0)
                PLN_LOG(kErr, "File starts with 0x{:02x}{:02x}{:02x}{:02x}; expected 0x504b0304", magic[0], magic[1], magic[2], magic[3]);
            else
                looksLikeZip = true;
        }
        if (!looksLikeZip) PLN_LOG(kErr, "Archive at {} doesn't appear to be a zip archive", path_.string());
    } else {
        return PLNCreateError(PLN_FUNCTION, __LINE__, PLNInstallerErrorDomain, 3, std::nullopt, withPath(nullptr),
                              fmt::format("Unrecognized package file type 0{:o}", st.st_mode));
    }
    // The helper staged into the configured root; without it there is nowhere to unpack.
    fs::path configured = PLNGlobalConfiguration::sharedInstance().stagingRoot();
    std::error_code ec;
    if (configured.empty() || !fs::is_directory(configured, ec))
        return PLN_ERROR(4, std::nullopt, nullptr, "Failed to get staging root path");
    stagingRoot_ = path_.parent_path();
    stagingPath_ = stagingRoot_ / "extracted";
    return {};
}

Status PLNInstaller::extractPackage() {
    auto& fm = PLNFileManager::defaultManager();
    fs::path destination;
    if (packageFormat_ == PLNPackageZip) {
        if (auto st = PLNBOMWrapper::extractZipArchiveAtURL(path_, stagingPath_); !st) {
            PLN_LOG(kErr, "Failed to extract archive: {}", st.error().description());
            return st;
        }
        if (auto st = fm.removeItemAtURL(path_); !st) PLN_LOG(kErr, "Failed to remove input archive {}", path_.string());
        destination = stagingPath_;
    } else {
        if (packageFormat_ == PLNPackageDirectory) {
            destination = stagingPath_;
        } else {
            if (auto st = fm.createDirectoryAtURL(stagingPath_, false, 0755); !st)
                PLN_LOG(kErr, "Failed to make app parent directory {} : {}", stagingPath_.string(), st.error().description());
            std::string name = path_.filename().string();
            if (path_.extension() != ".app") name += ".app";
            destination = stagingPath_ / name;
        }
        PLN_LOG(kDebug, "Moving {} to {}", path_.string(), destination.string());
        if (auto st = fm.moveItemAtURL(path_, destination); !st)
            return PLN_ERROR(5, st.error(), "PackageExtractionFailed", "Failed to move {} to {}", path_.string(), destination.string());
    }
    auto cls = fm.dataProtectionClassOfItemAtURL(destination);
    if (!cls) return cls.error();
    if (*cls <= 3) {
        PLN_LOG(kNotice, "Incoming install at {} had class {}; changing to class {}", destination.string(), *cls, 4);
        auto op = PLNDataProtectionChangeOperation::dataProtectionChangeOperationForURL(destination, 4, 3);
        bool locked = false;
        std::optional<Error> error;
        if (!op->runChangeOperation(&locked, &error) || locked || error) {
            Error cause = locked ? PLN_POSIX_ERROR(35, "Device was locked so changing data protection was not possible.")
                                 : error.value_or(Error(PLNInstallerErrorDomain, 4, "protection change failed"));
            return PLN_ERROR(55, cause, "PackageInspectionFailed", "Failed to change content protection class on {} from {} to {}: {}",
                             path_.string(), *cls, 4, cause.description());
        }
    }
    return {};
}

Result<std::vector<std::shared_ptr<PLNBundle>>> PLNInstaller::bundlesAtURL(const fs::path& dir) {
    auto items = PLNFileManager::defaultManager().urlsForItemsInDirectoryAtURL(dir, true);
    if (!items) return PLN_ERROR(6, items.error(), "PackageInspectionFailed", "Failed to inspect package at {}", dir.string());
    std::vector<std::shared_ptr<PLNBundle>> out;
    for (const auto& item : *items) {
        auto ext = item.extension();
        if (ext == ".app" || ext == ".vpnplugin") {
            auto b = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(item);
            if (!b) {
                PLN_LOG(kErr, "Failed to create bundle for {} : {}", item.string(), b.error().description());
                return b.error();
            }
            out.push_back(*b);
        } else if (ext == ".bundle") {
            auto b = PLNBundle::bundleForURL<PLNCarrierBundle>(item);
            if (!b) return b.error();
            out.push_back(*b);
        }
    }
    // The identifier names staging paths, containers and locks: it is checked once, here.
    for (auto& b : out) {
        auto id = b->identifier();
        if (id && !PLNIsValidBundleIdentifier(*id))
            return PLN_ERROR(6, std::nullopt, "PackageInspectionFailed", "Bundle at {} has an invalid identifier \"{}\"",
                             b->bundleURL().string(), *id);
    }
    return out;
}

void PLNInstaller::acquireTerminationAssertions(const std::vector<std::shared_ptr<PLNBundle>>& bundles) {
    for (auto& b : bundles) {
        if (!std::dynamic_pointer_cast<PLNExecutableBundle>(b) || !b->identifier()) continue;
        if (auto a = PLNApplicationTerminationAssertion::initWithBundleIdentifier(*b->identifier(), PLNTerminationAssertionReasonCritical))
            assertions_.push_back(a);
    }
}

void PLNInstaller::writeLockBundles(const std::vector<std::shared_ptr<PLNBundle>>& bundles) {
    for (auto& b : bundles)
        if (auto id = b->identifier()) lockedIdentifiers_.push_back(*id);
    fire("TakingInstallLock", std::nullopt);
    uint64_t start = now();
    lock_identifiers_for_writing(lockedIdentifiers_);
    locked_ = true;
    waitingTime_ = elapsedNs(start);
}

Status PLNInstaller::discoverOrderedInstallables() {
    fs::path search = packageFormat_ == PLNPackageBareBundle ? stagingPath_ : stagingPath_ / "Payload";
    std::string packageType = options_.getString("PackageType").value_or("Customer");
    bool downgrade = PLNBooleanValue(options_.get("DowngradeToPlaceholder"), false);
    if (downgrade && packageType != "Placeholder")
        return PLN_ERROR(25, std::nullopt, nullptr,
                         "kInstallOptionDowngradeToPlaceholder doesn't make sense if the value of kPackageTypeKey is not "
                         "kPackageTypePlaceholder (was {})",
                         packageType);
    auto bundles = bundlesAtURL(search);
    if (!bundles) return bundles.error();
    acquireTerminationAssertions(*bundles);
    writeLockBundles(*bundles);
    std::vector<std::shared_ptr<PLNInstallable>> made;
    std::optional<Error> last;
    for (auto& b : *bundles) {
        int32_t type = b->bundleType();
        std::string id = b->identifier().value_or("");
        if (type == PLNBundleTypeSystemApp || type == PLNBundleTypeInternalApp || type == PLNBundleTypeUserApp ||
            type == PLNBundleTypeVPNPlugin) {
            auto eb = std::dynamic_pointer_cast<PLNExecutableBundle>(b);
            if (!eb) {
                PLN_LOG(kErr, "Expected PLNExecutableBundle class for type {} (bundle at {})", type, b->bundleURL().string());
                abort();
            }
            auto found = type == PLNBundleTypeVPNPlugin ? PLNBundleContainer::vpnPluginBundleContainerWithIdentifier(id, false, nullptr)
                                                        : PLNBundleContainer::appBundleContainerWithIdentifier(id, false, nullptr);
            std::shared_ptr<PLNBundleContainer> existing = found ? *found : nullptr;
            if (existing && !existing->bundle()) {
                PLN_LOG(kErr, "Found existing bundle container for {} but it didn't contain a bundle. That's odd, but we'll remove it to allow a fresh install.", id);
                kb::ContainerManager::shared().destroy(existing->container(), [id](std::optional<Error> e) {
                    if (e) PLN_LOG(kErr, "Failed to destroy zombie bundle container for {} : {}", id, e->description());
                });
                existing.reset();
            }
            bool installedApp = existing && !existing->bundle()->isPlaceholder();
            if (installedApp && !downgrade && packageType == "Placeholder") {
                made.push_back(std::make_shared<PLNInstallableParallelPlaceholder>(eb, stagingPath_, packageFormat_, options_, existing));
                continue;
            }
            if (downgrade && !existing)
                return PLN_ERROR(26, std::nullopt, nullptr, "Application {} not found to downgrade to placeholder.", id);
            if (downgrade && installedApp) PLN_LOG(kNotice, "Downgrading {} to a placeholder.", id);
            fs::path manifest = stagingPath_ / ("com.quillon.deltainstallcommands." + id);
            struct stat st {};
            if (lstat(manifest.c_str(), &st) != 0) {
                if (errno != ENOENT) {
                    int err = errno;
                    PLN_LOG(kErr, "Failed to determine if manifest exists at path {} : {}", manifest.string(), strerror(err));
                    last = Error::posix(err);
                    continue;
                }
                made.push_back(std::make_shared<PLNInstallableBundle>(eb, stagingPath_, packageFormat_, options_, existing));
            } else if (S_ISREG(st.st_mode)) {
                if (!existing)
                    return PLN_ERROR(8, std::nullopt, "PackagePatchFailed",
                                     "Delta patch submitted for application {} that's not installed. Failing.", id);
                if (existing->bundle()->isPlaceholder())
                    return PLN_ERROR(8, std::nullopt, "PackagePatchFailed",
                                     "Delta patch submitted for application {} that's just a placeholder. Failing.", id);
                if (packageType == "Placeholder")
                    return PLN_ERROR(25, std::nullopt, nullptr,
                                     "Delta patch supplied with kPackageTypeKey = kPackageTypePlaceholder. This doesn't make sense.");
                auto patch = PLNInstallableBundlePatch::create(eb, stagingPath_, packageFormat_, options_, manifest, existing);
                if (!patch) return patch.error();
                made.push_back(*patch);
            } else {
                return PLN_ERROR(8, std::nullopt, "PackagePatchFailed",
                                 "Delta patch submitted for application {} was not a file (was 0{:o}hu). Failing.", id, st.st_mode);
            }
        } else if (type == PLNBundleTypeCarrierBundle) {
            made.push_back(std::make_shared<PLNInstallableCarrierBundle>(b, stagingPath_, packageFormat_, options_));
        } else {
            return PLN_ERROR(4, std::nullopt, nullptr, "Got unexpected bundle type {} at {}", type, b->bundleURL().string());
        }
    }
    if (made.empty())
        return PLN_ERROR(6, last, "PackageInspectionFailed", "No installable items found at {}", search.string());
    if (installableWrapper())
        for (auto& i : made) i = installableWrapper()(i);
    for (auto& i : made)
        if (i->bundle()->bundleType() == PLNBundleTypeVPNPlugin) orderedInstallables_.push_back(i);
    for (auto& i : made)
        if (i->bundle()->bundleType() != PLNBundleTypeVPNPlugin) orderedInstallables_.push_back(i);
    return {};
}

std::string PLNInstaller::scenarioFor(PLNInstallable& installable) {
    if (dynamic_cast<PLNInstallableBundlePatch*>(&installable)) return "Install (Patch Upgrade)";
    if (dynamic_cast<PLNInstallableParallelPlaceholder*>(&installable)) return "Install (Parallel Placeholder)";
    if (dynamic_cast<PLNInstallableCarrierBundle*>(&installable)) return "Install (Carrier Bundle)";
    auto* b = dynamic_cast<PLNInstallableBundle*>(&installable);
    if (!b) return "Install (Unknown)";
    auto& existing = b->existingBundleContainer();
    bool placeholderInstalled = existing && existing->bundle() && existing->bundle()->isPlaceholder();
    if (b->isPlaceholderInstall()) return placeholderInstalled ? "Install (Placeholder Upgrade)" : "Install (Placeholder)";
    if (!existing || placeholderInstalled) return "Install (New)";
    return "Install (Upgrade)";
}

Status PLNInstaller::performInstallation() {
    uint64_t start = now();
    const auto& blacklist = PLNGlobalConfiguration::installationBlacklist();
    std::vector<PLNValue> records;
    std::string scenario, identifier;
    auto fail = [&](Error e) -> Status {
        cleanUp();
        if (!scenario.empty()) PLNTransactionLog::record(scenario, 0, false, identifier, "End");
        return e;
    };
    PLN_LOG(kDebug, "_path = {}", path_.string());
    if (auto st = takeOwnershipOfInstallable(); !st) return fail(st.error());
    PLN_LOG(kDebug, "_path after ownership change = {}", path_.string());
    if (auto st = setupPackageState(); !st) return fail(st.error());
    uint64_t stagingStart = now();
    fire("CreatingStagingDirectory", 5);
    fire("ExtractingPackage", 15);
    if (auto st = extractPackage(); !st) return fail(st.error());
    fire("InspectingPackage", 20);
    stagingTime_ = elapsedNs(stagingStart);
    if (auto st = discoverOrderedInstallables(); !st) return fail(st.error());
    if (!PLNBooleanValue(options_.get("SkipBlacklist"), false)) {
        std::set<std::string> ids(lockedIdentifiers_.begin(), lockedIdentifiers_.end());
        for (const auto& id : ids)
            if (blacklist.count(id))
                return fail(PLN_ERROR(7, std::nullopt, "AppBlacklisted", "Found blacklisted app in identifiers to be installed: {}",
                                      fmt::join(ids, ", ")));
    }
    for (auto& inst : orderedInstallables_) {
        inst->setProgressBlock([this](const std::string& s, uint32_t p) { fire(s, p); });
        PLN_LOG(kNotice, "Installing {}", inst->description());
        scenario = scenarioFor(*inst);
        identifier = inst->bundle()->identifier().value_or("");
        PLNTransactionLog::record(scenario, 0, true, identifier, "Begin");
        uint64_t t = now();
        if (auto st = inst->performPreflight(); !st) {
            PLN_LOG(kErr, "Preflight stage failed");
            return fail(st.error());
        }
        preflightAndPatchTime_ = elapsedNs(t);
        t = now();
        if (auto st = inst->performVerification(); !st) {
            PLN_LOG(kErr, "Verification stage failed");
            return fail(st.error());
        }
        verificationTime_ = elapsedNs(t);
        if (auto st = inst->performInstallation(); !st) {
            PLN_LOG(kErr, "Installation stage failed");
            return fail(st.error());
        }
        if (auto st = inst->postFlightInstallation(); !st) {
            PLN_LOG(kErr, "Postflight stage failed");
            return fail(st.error());
        }
        if (auto st = inst->finalizeInstallation(); !st) {
            PLN_LOG(kErr, "Finalize stage failed");
            return fail(st.error());
        }
        if (inst->warning()) warnings_.push_back(inst->warning()->description());
        auto r = inst->openrailDictionaries();
        if (!r) {
            PLN_LOG(kErr, "Failed to get app-registration records for {} : {}", identifier, r.error().description());
            return fail(r.error());
        }
        for (auto& d : *r) records.push_back(d);
        PLNTransactionLog::record(scenario, 0, true, identifier, "End");
    }
    auto secs = [](uint64_t ns) { return double(ns) / 1e9; };
    PLN_LOG(kNotice, "Install Successful; Staging: {:.2f}s; Waiting: {:.2f}s; Preflight/Patch: {:.2f}s, Verifying: {:.2f}s; Overall: {:.2f}s",
            secs(stagingTime_), secs(waitingTime_), secs(preflightAndPatchTime_), secs(verificationTime_), secs(elapsedNs(start)));
    kestros::plist::Dictionary receipt;
    if (!records.empty()) receipt.set("InstalledAppInfoArray", PLNValue::array(records));
    if (!warnings_.empty()) {
        std::vector<PLNValue> w;
        for (auto& s : warnings_) w.push_back(PLNValue(s));
        receipt.set("Warnings", PLNValue::array(w));
    }
    receipt_ = receipt.freeze();
    cleanUp();
    return {};
}
