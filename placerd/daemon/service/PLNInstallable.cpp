/*
 * Takes an app, a delta update, a parallel placeholder or a carrier bundle through the stages of
 * an install. For an app, preflight collects the sub-bundles, verification checks signatures and
 * entitlements, installation moves the bundle into a temporary container, postflight obtains the
 * data containers, and finalization makes them live and swaps the bundle in. The stages hand their
 * results on through member fields, so they must run in that order on one object. A stage that
 * fails returns its error at once, and the destructor then destroys containers that are still
 * temporary. The subclasses change single steps: the delta update rebuilds the bundle during
 * preflight, and the parallel placeholder installs into the container that already exists.
 */
#include "placerd/daemon/service/PLNInstallable.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <future>

#include "kestros/device/DeviceInfo.h"
#include "kestros/log/Log.h"
#include "kestros/metrics/Metrics.h"
#include "kestros/net/VpnSessions.h"
#include "kestros/qpc/Api.h"
#include "kestros/telephony/FNKServerConnection.h"
#include "placerd/daemon/DeltaUpdate.h"
#include "placerd/daemon/PLNDataProtection.h"
#include "placerd/daemon/PLNEntitlements.h"
#include "placerd/daemon/PLNFileManager.h"
#include "placerd/daemon/PLNGlobalConfiguration.h"
#include "placerd/daemon/PLNUninstalledAppList.h"
#include "placerd/daemon/service/PLNArchitecture.h"
#include "placerd/daemon/service/PLNHelperServiceClient.h"
#include "placerd/daemon/service/PLNInstalledInfo.h"
#include "placerd/daemon/service/PLNTransactionLog.h"
#include "placerd/daemon/service/PLNUnprotectedFileWriter.h"

namespace kb = kestros::bundle;
using kestros::log::kDebug;
using kestros::log::kErr;
using kestros::log::kNotice;
using kestros::log::kWarning;

namespace {
// Read by finalizeInstallation just after the bundle swap, so that tests can reach the state in
// which the app is live but the install reports an error.
std::atomic<bool> gFailAfterSwap{false};

}  // namespace

// Digit runs compare by their value, everything else character by character, and a string that
// runs out first is the lower: "10.10" is above "10.9", "1a" below "10", "1.0" above "1".
int PLNCompareVersionStrings(const std::string& a, const std::string& b) {
    // Compares against the ASCII range instead of using std::isdigit, which is undefined for
    // negative char values and would need a cast.
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        // Leading zeros are skipped on both sides before the runs are measured, so "1.007" and
        // "1.7" both leave the run "7" and compare as equal. A run of zeros alone becomes an empty
        // run, which is lower than any run with a digit left.
        if (isDigit(a[i]) && isDigit(b[j])) {
            while (i < a.size() && a[i] == '0') ++i;
            while (j < b.size() && b[j] == '0') ++j;
            size_t ei = i, ej = j;
            while (ei < a.size() && isDigit(a[ei])) ++ei;
            while (ej < b.size() && isDigit(b[ej])) ++ej;
            // Without leading zeros the longer run is the larger number: for "10.10" against
            // "10.9" the second runs have lengths 2 and 1, which gives 1. Runs of equal length are
            // then compared as text. No run is converted to an integer, so a very long one cannot
            // overflow.
            if (ei - i != ej - j) return ei - i < ej - j ? -1 : 1;
            if (int c = a.compare(i, ei - i, b, j, ej - j); c != 0) return c < 0 ? -1 : 1;
            i = ei, j = ej;
            continue;
        }
        // The cast makes bytes above 127 sort after ASCII whether or not char is signed on the
        // platform.
        if (a[i] != b[j]) return uint8_t(a[i]) < uint8_t(b[j]) ? -1 : 1;
        ++i, ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

namespace {
// The mode of the item itself: an executable that is a link changes nothing, so that a link in a
// package can never make a file elsewhere executable.
Status chmodExecutable(const fs::path& exe) {
    struct stat st {};
    // When lstat itself fails, for example on a missing file, control goes on to fchmodat, whose
    // error is the one reported. The no-follow flag there covers a file that turns into a link
    // between the two calls.
    if (lstat(exe.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return {};
    if (fchmodat(AT_FDCWD, exe.c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0) {
        // Saved at once, because building the message may make calls that overwrite errno.
        int err = errno;
        return PLN_ERROR(4, Error::posix(err), "ExecutableTwiddleFailed", "Failed to chmod {} : {}", exe.string(),
                         strerror(err));
    }
    return {};
}

// Destroys a container only while its status is temporary; a null pointer, a container in another
// state or one without an underlying handle is left alone. The destructor can therefore call this
// for each container it holds, whatever stage the install reached.
void destroyIfTemporary(const std::shared_ptr<PLNContainer>& c, const char* word, const std::string& id) {
    if (!c || c->status() != PLNContainerTemporary || !c->container()) return;
    std::string what = word;
    // The word and the identifier are captured by value, so the callback does not depend on the
    // installable, which is being destroyed when this is called.
    kb::ContainerManager::shared().destroy(c->container(), [what, id](std::optional<Error> e) {
        if (e) PLN_LOG(kErr, "Failed to destroy temp {} container for {} : {}", what, id, e->description());
        else PLN_LOG(kDebug, "Successfully cleaned up orphaned temp {} container for {}", what, id);
    });
}
}  // namespace

// Accepts 1 to 255 ASCII or locale letters, digits, dots, hyphens and underscores. A leading dot,
// a double dot and a slash are refused, so the result cannot act as a relative path step:
// "com.a-b_1" passes, "a..b" and ".a" do not. A trailing dot is accepted.
bool PLNIsValidBundleIdentifier(const std::string& id) {
    if (id.empty() || id.size() > 255 || id.front() == '.' || id.find("..") != std::string::npos) return false;
    for (unsigned char c : id)
        if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
    return true;
}

// ---- the base -----------------------------------------------------------------------------------

PLNInstallable::PLNInstallable(std::shared_ptr<PLNBundle> bundle, fs::path stagingRoot, int32_t packageFormat,
                               PLNValue options)
    : bundle_(std::move(bundle)), userOptions_(std::move(options)), stagingRootURL_(std::move(stagingRoot)),
      packageFormat_(packageFormat) {}

// Returns a counted copy, so a caller keeps its bundle alive while setBundle puts another in
// place. Code that needs the current bundle after such a change has to call this again.
std::shared_ptr<PLNBundle> PLNInstallable::bundle() {
    std::lock_guard l(m_);
    return bundle_;
}
void PLNInstallable::setBundle(std::shared_ptr<PLNBundle> b) {
    std::lock_guard l(m_);
    bundle_ = std::move(b);
}
void PLNInstallable::setProgressBlock(PLNProgressBlock b) {
    std::lock_guard l(m_);
    progressBlock_ = std::move(b);
}
PLNProgressBlock PLNInstallable::progressBlock() const {
    std::lock_guard l(m_);
    return progressBlock_;
}
void PLNInstallable::progress(const std::string& status, uint32_t percent) {
    // The block is copied out under the lock and run after the lock is released, so it may call
    // back into this object without waiting on m_.
    if (auto b = progressBlock()) b(status, percent);
}

// Ownership is set on the whole staged bundle before applyPatch runs. PLNInstallableBundlePatch
// defines applyPatch to replace the bundle object, so an overriding preflight must call this
// before it reads anything from the bundle.
Status PLNInstallable::performPreflight() {
    auto& config = PLNGlobalConfiguration::sharedInstance();
    if (auto st = PLNFileManager::defaultManager().standardizeOwnershipAtURL(bundle()->bundleURL(), config.uid(),
                                                                             config.gid(), true);
        !st)
        return st;
    return applyPatch();
}

std::string PLNInstallable::description() {
    auto b = bundle();
    auto info = b->infoPlistSubset().value_or(PLNValue::dictionary({}));
    return fmt::format("<{} ID={}; Version={}, ShortVersion={}>", className(), b->identifier().value_or("(null)"),
                       info.getString("CFBundleVersion").value_or("(null)"),
                       info.getString("CFBundleShortVersionString").value_or("(null)"));
}

// ---- the app bundle ---------------------------------------------------------------------------

void PLNInstallableBundle::setFailAfterSwapForTests(bool fail) { gFailAfterSwap = fail; }

PLNInstallableBundle::PLNInstallableBundle(std::shared_ptr<PLNExecutableBundle> bundle, fs::path stagingRoot,
                                           int32_t packageFormat, PLNValue options,
                                           std::shared_ptr<PLNBundleContainer> existing)
    : PLNInstallable(std::move(bundle), std::move(stagingRoot), packageFormat, std::move(options)),
      existingBundleContainer_(std::move(existing)) {
    // Decides in later stages which checks are skipped and which signing state is expected.
    // PLNInstallableParallelPlaceholder sets it to true afterwards, whatever the option says.
    isPlaceholderInstall_ = userOptions().getString("PackageType").value_or("") == "Placeholder";
}

PLNInstallableBundle::~PLNInstallableBundle() {
    std::string id = bundle() ? bundle()->identifier().value_or("") : "";
    destroyIfTemporary(bundleContainer_, "bundle", id);
    destroyIfTemporary(dataContainer_, "data", id);
    for (auto& c : pluginDataContainers_) destroyIfTemporary(c, "plug-in data", id);
}

// The cast is unchecked. It holds because the constructor takes a PLNExecutableBundle; whoever
// calls setBundle on an app installable must keep to that type, or the pointer is used as an
// object it is not.
std::shared_ptr<PLNExecutableBundle> PLNInstallableBundle::executableBundle() {
    return std::static_pointer_cast<PLNExecutableBundle>(bundle());
}

// Applies the rules for identifiers that belong to the OS. Types outside the switch leave through
// its default with success, before the upgrade entitlement is asked for.
Status PLNInstallableBundle::checkCanInstall() {
    auto b = executableBundle();
    std::string id = b->identifier().value_or("");
    auto& config = PLNGlobalConfiguration::sharedInstance();
    if (config.builtInFrameworkBundleIDs().count(id))
        return PLN_ERROR(57, std::nullopt, "ApplicationAlreadyInstalled",
                         "A system framework has the bundle ID {} so an app with the same identifier cannot be installed.", id);
    std::optional<PLNValue> map;
    switch (b->bundleType()) {
        case PLNBundleTypeSystemApp: map = config.systemAppBundleIDToInfoMap(); if (!map) return PLN_ERROR(4, std::nullopt, nullptr, "Failed to get system app map"); break;
        case PLNBundleTypeInternalApp: map = config.internalAppBundleIDToInfoMap(); if (!map) return PLN_ERROR(4, std::nullopt, nullptr, "Failed to get internal app map"); break;
        case PLNBundleTypeDiskImageApp: map = config.diskImageAppBundleIDToInfoMap(); break;
        case PLNBundleTypeBasilaneApp: map = config.basilaneAppBundleIDToInfoMap(); if (!map) return PLN_ERROR(4, std::nullopt, nullptr, "Failed to get basilane app map"); break;
        default: return {};
    }
    const PLNValue* entry = map->get(id);
    if (entry) {
        auto installed = entry->getString("CFBundleVersion");
        if (!installed)
            return PLN_ERROR(4, std::nullopt, nullptr,
                             "Failed to get CFBundleVersion from Info.plist of installed OS app with bundle ID {}", id);
        auto incoming = b->infoPlistSubset().value_or(PLNValue()).getString("CFBundleVersion");
        if (!incoming)
            return PLN_ERROR(33, std::nullopt, nullptr,
                             "Failed to get CFBundleVersion from Info.plist for incoming OS app upgrade for bundle ID {}", id);
        int c = PLNCompareVersionStrings(*incoming, *installed);
        // With "10.9" installed, "10.10" gives 1 and passes, and "10.8" gives -1 and is refused.
        // An equal version is refused for a real app but passes for a placeholder, which is not a
        // replacement of the installed code.
        if (c < 0 || (c == 0 && !isPlaceholderInstall_))
            return PLN_ERROR(34, std::nullopt, "ApplicationAlreadyInstalled",
                             "Rejecting downgrade of system/internal app {}: installed version is {}, proposed version is {}",
                             id, *installed, *incoming);
    }
    // Set even when the map has no entry for the identifier: a bundle of one of these types must
    // show the upgrade entitlement in performVerification whether or not that app is present on
    // the system.
    checkIncomingUpgradeEntitlement_ = true;
    return {};
}

// A placeholder is held to the OS version check alone; device family and thinning are checked for
// a real app.
Status PLNInstallableBundle::verifyBundleMetadata() {
    auto b = executableBundle();
    if (!isPlaceholderInstall_)
        if (auto st = b->isApplicableToCurrentDeviceFamily(); !st) return st;
    if (auto st = b->isApplicableToCurrentOSVersion(); !st) return st;
    if (!isPlaceholderInstall_)
        if (auto st = b->thinningMatchesCurrentDevice(); !st) return st;
    return {};
}

Status PLNInstallableBundle::verifySubBundleMetadata() {
    // Each pointer remembers the first extension of its kind, both to detect a second one and to
    // name the two locations in the error. One extension may count towards both kinds, as the
    // tests are independent.
    std::shared_ptr<PLNPluginKitPluginBundle> fileProvider, wrist;
    for (auto& p : pluginBundles_) {
        if (auto st = p->validateBundleMetadata(); !st) return st;
        if (p->extensionPointIdentifier() == "com.quillon.fileprovider-nonui") {
            if (fileProvider)
                return PLN_ERROR(62, std::nullopt, "MultipleFileProviderAppexBundles",
                                 "Multiple file provider app extensions found in app but only one is allowed (found {} ; already found {})",
                                 p->bundleURL().string(), fileProvider->bundleURL().string());
            fileProvider = p;
        }
        if (p->isVantleKitExtension()) {
            if (wrist)
                return PLN_ERROR(82, std::nullopt, "MultipleVantleKitAppexBundles",
                                 "Multiple VantleKit app extensions found in app but only one is allowed (found {} ; already found {})",
                                 p->bundleURL().string(), wrist->bundleURL().string());
            wrist = p;
        }
    }
    return {};
}

// Prepares the staged bundle and fills the fields that verification depends on: the framework and
// plug-in lists and the map of identifiers. It changes files too, by marking placeholders, storing
// the install type and linking CodeResources, so it has to be finished before signatures are
// checked.
Status PLNInstallableBundle::performPreflight() {
    progress("PreflightingApplication", 30);
    // Must come before the bundle is fetched below. A delta update swaps in the rebuilt bundle
    // here, and a pointer taken earlier would still describe the partial package.
    if (auto st = PLNInstallable::performPreflight(); !st) return st;
    if (auto st = checkCanInstall(); !st) return st;
    auto b = executableBundle();
    b->setStagedForInstallation(true);
    auto frameworks = b->frameworkBundles();
    if (!frameworks) return frameworks.error();
    frameworkBundles_ = *frameworks;
    auto plugins = b->pluginKitBundles();
    if (!plugins) return plugins.error();
    pluginBundles_ = *plugins;
    std::string appID = b->identifier().value_or("");
    // Records where each identifier was first seen and refuses a second use with error 57. A
    // missing identifier is entered as an empty string, so two sub-bundles without one also
    // collide. The map is kept because verifyQPCServices adds its bundles to it later.
    auto add = [&](const std::shared_ptr<PLNBundle>& sub) -> Status {
        std::string id = sub->identifier().value_or("");
        if (auto it = identifiersMap_.find(id); it != identifiersMap_.end())
            return PLN_ERROR(57, std::nullopt, "DuplicateIdentifier", "Found bundle at {} with the same identifier ({}) as bundle at {}",
                             sub->bundleURL().string(), id, it->second.string());
        identifiersMap_[id] = sub->bundleURL();
        return {};
    };
    for (auto& f : frameworkBundles_) if (auto st = add(f); !st) return st;
    for (auto& p : pluginBundles_) if (auto st = add(p); !st) return st;
    // The app's own identifier is looked up rather than added, so that this case gets a message
    // that names the parent bundle.
    if (auto it = identifiersMap_.find(appID); it != identifiersMap_.end())
        return PLN_ERROR(57, std::nullopt, "DuplicateIdentifier", "The parent bundle has the same identifier ({}) as sub-bundle at {}",
                         appID, it->second.string());
    auto& fm = PLNFileManager::defaultManager();
    if (isPlaceholderInstall_) {
        if (auto st = fm.markBundleAsPlaceholder(b->bundleURL()); !st) return st;
        for (auto& f : frameworkBundles_) if (auto st = fm.markBundleAsPlaceholder(f->bundleURL()); !st) return st;
        for (auto& p : pluginBundles_) if (auto st = fm.markBundleAsPlaceholder(p->bundleURL()); !st) return st;
    }
    // A numeric option decides the install type, and failing to store it stops the install.
    // Without the option the type is carried over from the installed bundle, and there a failure
    // to read or store it does not stop the install.
    if (const PLNValue* type = userOptions().get("ORLInstallType"); type && type->isNumber()) {
        if (auto st = b->setORLInstallType(type->asUInt64()); !st) return st;
    } else if (existingBundleContainer_ && existingBundleContainer_->bundle()) {
        auto old = existingBundleContainer_->bundle()->orlInstallType();
        if (old) (void)b->setORLInstallType(*old);
        else PLN_LOG(kErr, "Failed to get installType from existing placeholder bundle {} : {}",
                     existingBundleContainer_->bundle()->bundleURL().string(), old.error().description());
    }
    if (auto st = verifyBundleMetadata(); !st) return st;
    if (auto st = verifySubBundleMetadata(); !st) return st;
    // A top-level "CodeResources" beside the sealed one is replaced by a link to it.
    fs::path top = b->bundleURL() / "CodeResources", sealed = b->bundleURL() / "_CodeSignature/CodeResources";
    // lstat does not follow links, so a "CodeResources" that is already a link is not a regular
    // file and is left alone, which makes a repeated run harmless. The new link has a relative
    // target and still resolves after the bundle is moved into its container. A failure here is
    // only logged.
    struct stat a {}, s {};
    if (lstat(top.c_str(), &a) == 0 && S_ISREG(a.st_mode) && lstat(sealed.c_str(), &s) == 0 && S_ISREG(s.st_mode)) {
        if (unlink(top.c_str()) != 0 || symlink("_CodeSignature/CodeResources", top.c_str()) != 0)
            PLN_LOG(kErr, "Could not fix corrupted Melodel .zqv: {}", b->bundleURL().string());
    }
    return {};
}

// Checks one bundle in three steps: its signing information must be obtainable, the resulting
// state must fit the kind of install, and it must not conflict with other installed entities. The
// last step needs the information from the first. performVerification uses it for the app, its
// frameworks and its plug-ins, and verifyQPCServices for the services.
Result<std::shared_ptr<PLNCodeSigningInfo>> PLNInstallableBundle::validateBundle(const std::shared_ptr<PLNExecutableBundle>& b,
                                                                                 bool validatingResources) {
    b->setStagedForInstallation(true);
    auto info = b->codeSigningInfo(validatingResources, true);
    if (!info) {
        // A migrated app is let through the log, but the failure still stops the install here.
        if (PLNBooleanValue(userOptions().get("VerifyForMigrator"), false))
            PLN_LOG(kNotice, "Allowing app with failed verification for {} to proceed with installation because it's being migrated.",
                    b->identifier().value_or(""));
        return info.error();
    }
    // Exactly one state is accepted: a real install is refused if its bundle counts as a
    // placeholder, and a placeholder install is refused if its bundle counts as verified.
    uint32_t expected = isPlaceholderInstall_ ? PLNSigningPlaceholder : PLNSigningVerified;
    if (b->codeSignatureVerificationState() != expected)
        return PLN_ERROR(4, std::nullopt, nullptr, "Unexpectedly failed to validate code signing (status {}) for {}",
                         b->codeSignatureVerificationState(), b->bundleURL().string());
    if (auto st = b->hasNoConflictsWithOtherInstalledEntities(*info); !st) return st.error();
    return *info;
}

Status PLNInstallableBundle::verifyWristAppRules(const std::shared_ptr<PLNCodeSigningInfo>& info) {
    auto b = executableBundle();
    auto plist = b->infoPlistSubset().value_or(PLNValue::dictionary({}));
    if (!plist.getString("VNKCompanionAppBundleIdentifier"))
        return PLN_ERROR(97, std::nullopt, "InvalidCompanionAppBundleIdentifier",
                         "Missing or invalid value of VNKCompanionAppBundleIdentifier key in app's Info.plist: {}", "(null)");
    // Only an app authorised by a developer's profile must be the platform's stub; a beta build is exempt.
    const bool needsStub = info && info->validatedByProfile() && !PLNHasBetaReportsActiveEntitlement(info->entitlements());
    // The number of extensions selects the rule set: none means the version 1 key list and stub
    // check, one means version 2, and two or more are refused before either is tried.
    size_t n = pluginBundles_.size();
    if (n >= 2)
        return PLN_ERROR(75, std::nullopt, "MultipleAppExtensionsFoundInVNKApp",
                         "{} app extensions were found in VantleKit app but only 1 expected.", n);
    if (n == 1) {
        auto& ext = pluginBundles_[0];
        if (!ext->isVantleKitExtension())
            return PLN_ERROR(83, std::nullopt, "NonVNKAppExtensionFoundInVNKApp",
                             "Found an app extension in VantleKit app that was not a VantleKit extension at {}.",
                             ext->bundleURL().string());
        // The key list for version 2 is checked before the extension's attributes are read, so a
        // plist with a forbidden key fails with that error first.
        if (auto st = b->hasOnlyAllowedVantleKitAppInfoPlistKeysForVantleKitVersion(2); !st) return st;
        auto attrs = ext->extensionAttributes();
        const char* legacy = "VantleKitAppExtensionAttributesInvalidAppBundleID";
        if (!attrs)
            return PLN_ERROR(93, std::nullopt, legacy,
                             "VantleKit app extension's NSExtension.NSExtensionAttributes dictionary is not present. It must "
                             "contain a VNKAppBundleIdentifier key set to the VantleKit app's bundle ID.");
        auto appID = attrs->getString("VNKAppBundleIdentifier");
        if (!appID)
            return PLN_ERROR(93, std::nullopt, legacy,
                             "VantleKit app extension's NSExtension.NSExtensionAttributes.VNKAppBundleIdentifier value is "
                             "missing (should be VantleKit app's bundle ID).");
        // The link between the two bundles is checked from the extension's side: the app
        // identifier it names must equal the enclosing app's, character for character.
        if (*appID != b->identifier().value_or(""))
            return PLN_ERROR(93, std::nullopt, legacy,
                             "VantleKit app extension's NSExtension.NSExtensionAttributes.VNKAppBundleIdentifier value "
                             "does not match VantleKit app's bundle ID (found \"{}\"; expected \"{}\").",
                             *appID, b->identifier().value_or(""));
        // What the extension loads must be signed as firmly as the extension itself.
        auto extFrameworks = ext->frameworkBundles();
        if (!extFrameworks) return extFrameworks.error();
        for (auto& f : *extFrameworks) {
            // The first true asks for resource validation. It is fixed here, while
            // performVerification turns it off for developer packages and migrated apps. A
            // framework must be marked as staged before its signing information is requested, as
            // validateBundle does too.
            f->setStagedForInstallation(true);
            if (auto r = f->codeSigningInfo(true, true); !r) return r.error();
        }
        // The verifier's own error is attached as the underlying cause, and the outer error 72
        // tells which of the two stub versions was expected.
        if (needsStub)
            if (auto st = PLNCodeSigningVerifier::validateVantleKitV2StubExecutableBundle(b); !st)
                return PLN_ERROR(72, st.error(), "InvalidStubExecutable",
                                 "The VantleKit 2.0 app being installed contains an invalid application executable.");
    } else {
        if (auto st = b->hasOnlyAllowedVantleKitAppInfoPlistKeysForVantleKitVersion(1); !st) return st;
        if (needsStub)
            if (auto st = PLNCodeSigningVerifier::validateVantleKitV1StubExecutableBundle(b); !st)
                return PLN_ERROR(72, st.error(), "InvalidStubExecutable",
                                 "The VantleKit 1.0 app being installed contains an invalid application executable.");
    }
    // Concerns frameworks directly in the app. Those inside the extension are permitted and were
    // checked with it above.
    if (!frameworkBundles_.empty())
        return PLN_ERROR(94, std::nullopt, "VantleKitAppHasFrameworks", "VantleKit app has frameworks; that's not allowed.");
    return {};
}

// Collects and checks the service bundles, which preflight does not look at because they count
// only for an app with the matching entitlement. Their identifiers go into the map that preflight
// filled, so a clash with a framework, a plug-in or another service is found.
Status PLNInstallableBundle::verifyQPCServices() {
    auto b = executableBundle();
    auto services = b->qpcServiceBundles();
    if (!services) return services.error();
    qpcServiceBundles_ = *services;
    for (auto& q : qpcServiceBundles_) {
        std::string id = q->identifier().value_or("");
        if (auto it = identifiersMap_.find(id); it != identifiersMap_.end())
            return PLN_ERROR(57, std::nullopt, "DuplicateIdentifier", "Found bundle at {} with the same identifier ({}) as bundle at {}",
                             q->bundleURL().string(), id, it->second.string());
        identifiersMap_[id] = q->bundleURL();
    }
    auto& fm = PLNFileManager::defaultManager();
    // Comes before the validation loop, since validateBundle accepts only the placeholder signing
    // state in a placeholder install.
    if (isPlaceholderInstall_)
        for (auto& q : qpcServiceBundles_)
            if (auto st = fm.markBundleAsPlaceholder(q->bundleURL()); !st) return st;
    const bool migrator = PLNBooleanValue(userOptions().get("VerifyForMigrator"), false);
    // Resource validation is left out when PackageType is "Developer" or the migrator option is
    // set; with neither option present this is true.
    const bool resources = !(userOptions().getString("PackageType").value_or("") == "Developer" || migrator);
    for (auto& q : qpcServiceBundles_)
        if (auto r = validateBundle(q, resources); !r) return r.error();
    for (auto& q : qpcServiceBundles_) {
        auto plist = q->infoPlistSubset().value_or(PLNValue::dictionary({}));
        const PLNValue* service = plist.get("QPCService");
        // An absent QPCService dictionary, or one without ServiceType, is accepted. Only a value
        // that is present and has the wrong type or is not "Application" stops the install.
        if (!service) continue;
        if (!service->isDictionary())
            return PLN_ERROR(113, std::nullopt, nullptr, "QPCService key in Info.plist of QPC service at {} has illegal value type: {}",
                             q->bundleURL().string(), kestros::plist::typeName(service->type()));
        const PLNValue* type = service->get("ServiceType");
        if (!type) continue;
        if (!type->isString())
            return PLN_ERROR(51, std::nullopt, nullptr,
                             "QPCService's ServiceType key in Info.plist of service at {} has illegal value type: {}",
                             q->bundleURL().string(), kestros::plist::typeName(type->type()));
        if (type->stringValue() != "Application")
            return PLN_ERROR(51, std::nullopt, nullptr,
                             "QPCService's ServiceType key in Info.plist of service at {} has illegal value: {} (must be \"Application\")",
                             q->bundleURL().string(), type->stringValue());
    }
    PLN_LOG(kNotice, "Enabling QPC services in {}", b->identifier().value_or(""));
    // Set only after each service has passed. postFlightInstallation reads it to decide whether
    // the service executables are made executable.
    qpcServiceBundlesEnabled_ = true;
    return {};
}

// Runs from signatures to meaning: the signing checks come first because the later rules rely on
// entitlements, which say something only once the signature that carries them has been accepted. A
// placeholder leaves about halfway; a real app goes on to the entitlement and architecture checks.
Status PLNInstallableBundle::performVerification() {
    if (auto st = PLNInstallable::performVerification(); !st) return st;
    progress("VerifyingApplication", 40);
    auto b = executableBundle();
    bool migrator = PLNBooleanValue(userOptions().get("VerifyForMigrator"), false);
    bool resources = !(userOptions().getString("PackageType").value_or("") == "Developer" || migrator);
    auto info = validateBundle(b, resources);
    if (!info) return info.error();
    // Kept in a field for the rules that follow. Only the app's own information is stored; for
    // frameworks and plug-ins just the outcome matters.
    signingInfo_ = *info;
    for (auto& f : frameworkBundles_) if (auto r = validateBundle(f, resources); !r) return r.error();
    for (auto& p : pluginBundles_) if (auto r = validateBundle(p, resources); !r) return r.error();
    const auto& ents = signingInfo_->entitlements();
    std::string appID = b->identifier().value_or("");
    if (PLNHasQPCServicesEnabledEntitlement(ents))
        if (auto st = verifyQPCServices(); !st) return st;
    for (auto& p : pluginBundles_) {
        auto c = p->dataContainer();
        if (!c) {
            // No container means that the plug-in has not been installed before, so nobody can own
            // its identifier. Other lookup errors stop the install, because ownership could not be
            // established.
            if (c.error().is(kb::kContainerErrorDomain, kb::kNoSuchContainer)) continue;
            return PLN_ERROR(4, c.error(), nullptr, "Failed to look up data container for plugin {}", p->identifier().value_or(""));
        }
        auto plugin = std::dynamic_pointer_cast<PLNPluginDataContainer>(*c);
        auto parent = plugin ? plugin->parentBundleID() : std::nullopt;
        // A plug-in's data container remembers the app it belongs to. If the container for plug-in
        // "x.ext" names app "x" and the incoming app is "y", the install ends with error 88, so
        // "y" does not get the data of "x".
        if (parent && *parent != appID)
            return PLN_ERROR(88, std::nullopt, "AppexBundleIDConflictWithOtherIdentifier",
                             "An app extension with the identifier {} is already installed as part of the bundle with identifier {}",
                             p->identifier().value_or(""), *parent);
        // A container in safe harbor is expected to lack a parent; finalizeInstallation writes the
        // parent when it takes the container over.
        if (!parent && (*c)->status() != PLNContainerSafeHarbor)
            PLN_LOG(kNotice, "No parent bundle ID set for plugin container {}", (*c)->description());
    }
    // A placeholder stops here, after its signing state, conflicts and plug-in ownership have been
    // checked. The remaining rules concern the entitlements and the executable of a real app.
    if (isPlaceholderInstall_) return {};
    if (PLNGlobalConfiguration::sharedInstance().codeSigningEnforcementIsDisabled()) {
        PLN_LOG(kNotice, "Boot-args disabled code signing enforcement so not validating app as VantleKit app.");
    } else if (auto st = verifyWristAppRules(signingInfo_); !st) {
        return st;
    }
    // The one widening of acceptance, only for an ad-hoc signed app on an internal build.
    auto applicationIdentifier = PLNCopyApplicationIdentifierEntitlement(ents);
    if (!applicationIdentifier) {
        // Both conditions have to hold for the missing entitlement to be tolerated: an internal
        // build and an ad-hoc signature. Later code must allow for applicationIdentifier being
        // empty.
        if (!kestros::device::isInternalBuild() || !signingInfo_->isAdHocSigned())
            return PLN_ERROR(63, std::nullopt, "ApplicationVerificationFailed",
                             "Application is missing the application-identifier entitlement.");
        PLN_LOG(kNotice, "INTERNAL-ONLY BEHAVIOR: allowing app {} to have missing application-identifier entitlement.", appID);
    }
    // Guards the identity of an app across an upgrade. It applies when a profile-validated app
    // replaces a real installed app; a placeholder has no earlier identity to keep, and a build
    // with the beta entitlement is exempt.
    if (signingInfo_->validatedByProfile() && applicationIdentifier && existingBundleContainer_ && existingBundleContainer_->bundle() &&
        !existingBundleContainer_->bundle()->isPlaceholder() && !PLNHasBetaReportsActiveEntitlement(ents)) {
        auto old = existingBundleContainer_->bundle()->codeSigningInfo(false, false);
        auto oldID = old ? PLNCopyApplicationIdentifierEntitlement((*old)->entitlements()) : std::nullopt;
        // If the old identifier is "A.com.x" and the new one "B.com.x", the upgrade passes only
        // when "A.com.x" is an element of the new app's list of previous identifiers. Elements
        // that are not strings are passed over. Equal identifiers need no further check.
        if (oldID && *oldID != *applicationIdentifier) {
            PLN_LOG(kDebug, "Application identifiers (old:\"{}\", new:\"{}\") did not match; trying previous-application-identifiers.",
                    *oldID, *applicationIdentifier);
            bool listed = false;
            auto prev = PLNCopyPreviousApplicationIdentifiersEntitlement(ents);
            if (prev)
                for (const auto& e : prev->elements()) listed |= e.isString() && e.stringValue() == *oldID;
            if (!listed) {
                PLN_LOG(kErr, "Application identifier \"{}\" not found in previous-application-identifiers {}", *oldID,
                        prev ? prev->description() : std::string("(null)"));
                return PLN_ERROR(64, std::nullopt, "MismatchedApplicationIdentifierEntitlement",
                                 "Upgrade's application-identifier entitlement string ({}) does not match installed application's "
                                 "application-identifier string ({}); rejecting upgrade.",
                                 *applicationIdentifier, *oldID);
            }
        } else if (!oldID) {
            PLN_LOG(kNotice, "Allowing update to app {} even though the older version does not have the application-identifier entitlement.",
                    appID);
            // An old bundle whose signing information could not be read is counted as validated by
            // a profile. The value picks the metric name and has no effect on whether the upgrade
            // goes on.
            bool byProfile = !old || (*old)->validatedByProfile();
            kestros::metrics::addValueForScalarKey(
                (byProfile ? "com.quillon.Placeron.InstalledMissingApplicationIdentifier."
                           : "com.quillon.Placeron.InstalledQuillonSignedMissingApplicationIdentifier.") + appID,
                1);
        }
    }
    if (b->bundleType() == PLNBundleTypeVPNPlugin && !PLNHasVPNEntitlement(ents))
        return PLN_ERROR(65, std::nullopt, "ApplicationVerificationFailed",
                         "VPN plugins must have either the \"com.quillon.networking.vpn.configuration\" or "
                         "\"com.quillon.networking.filtering.configuration\" entitlements, and this has neither. Rejecting installation.");
    // The flag comes from checkCanInstall in preflight, so these rules apply to OS app types only.
    // An internal build may lack the upgrade entitlement but must still meet the container rule
    // below.
    if (checkIncomingUpgradeEntitlement_) {
        if (!kestros::device::isInternalBuild() && !PLNHasUpgradeEnabledEntitlement(ents))
            return PLN_ERROR(16, std::nullopt, "ApplicationVerificationFailed", "System app upgrade is missing upgrade entitlement");
        // An upgrade that does not say otherwise keeps its container.
        const bool containerRequired =
            !(ents && ents->get("com.quillon.private.security.container-required")) || PLNHasContainerRequiredEntitlement(ents);
        // An absent container-required entitlement counts as required and passes. If it is present
        // but not granted, both the no-container and the platform-application entitlement are
        // needed; either one alone gives error 58.
        if (!containerRequired && !(PLNHasNoContainerEntitlement(ents) && PLNHasPlatformApplicationEntitlement(ents)))
            return PLN_ERROR(58, std::nullopt, "ApplicationVerificationFailed",
                             "System app upgrades must have either the com.quillon.private.security.container-required "
                             "entitlement or the com.quillon.private.security.no-container and platform-application entitlements.");
    }
    // The result is returned as it is, so a wrong architecture fails verification with the error
    // of that function.
    return PLNMachOFileMatchesMyArchitecture(b->executableURL().c_str());
}

// Builds the new version in a temporary container next to the installed one, which stays untouched
// until finalizeInstallation swaps them. The store data and the files from the options are added
// to the same container, so they go live together with the app.
Status PLNInstallableBundle::performInstallation() {
    if (auto st = PLNInstallable::performInstallation(); !st) return st;
    progress("CreatingContainer", 50);
    auto b = executableBundle();
    std::string id = b->identifier().value_or("");
    // Starts as an error because a Result needs some content; the cases below replace it and the
    // default returns.
    Result<std::shared_ptr<PLNBundleContainer>> c = Error(PLNInstallerErrorDomain, 4, "");
    switch (b->bundleType()) {
        case PLNBundleTypeSystemApp: case PLNBundleTypeInternalApp: case PLNBundleTypeUserApp: case PLNBundleTypeBasilaneApp:
            c = PLNBundleContainer::tempAppBundleContainerWithIdentifier(id);
            break;
        case PLNBundleTypeVPNPlugin: c = PLNBundleContainer::tempVPNPluginBundleContainerWithIdentifier(id); break;
        default:
            return PLN_ERROR(4, std::nullopt, nullptr, "Don't know how to create bundle container for installable type {}",
                             b->bundleType());
    }
    // Recorded before the result is tested, so that the transaction log also shows failed
    // attempts.
    PLNTransactionLog::record("CreateContainer", 0, bool(c), id, "");
    if (!c) return PLN_ERROR(21, c.error(), "ContainerCreationFailed", "Failed to create container: {}", c.error().description());
    // Stored in the field before anything is put into the container: if a later step fails, the
    // destructor finds it there, still temporary, and destroys it.
    bundleContainer_ = *c;
    progress("InstallingApplication", 60);
    // The bundle leaves the staging directory here. Later stages take it from bundleContainer_,
    // whose bundle lies at the new place.
    if (auto st = bundleContainer_->captureBundleByMoving(b); !st) return st;
    if (auto st = bundleContainer_->captureStoreDataFromDirectory(stagingRootURL(), false, true); !st) return st;
    if (packageFormat() == PLNPackageBareBundle)
        if (auto st = bundleContainer_->captureStoreDataFromDirectory(b->bundleURL(), true, true); !st) return st;
    // Each row holds the option key, the file name in the container and the error name. They
    // differ where needed: the key "MelodelMetadata" is written to "MelodelMetadata.plist". A key
    // without data is skipped, and because the loop follows the capture of store data, data given
    // in the options is written last.
    static const std::pair<const char*, std::pair<const char*, const char*>> kFiles[] = {
        {"GeoJSON", {"GeoJSON", "GeoJSONCaptureFailed"}},
        {"MelodelArtwork", {"MelodelArtwork", "MelodelArtworkCaptureFailed"}},
        {"MelodelMetadata", {"MelodelMetadata.plist", "MelodelMetadataCaptureFailed"}}};
    for (const auto& [key, file] : kFiles) {
        auto data = userOptions().getData(key);
        if (!data) continue;
        fs::path to = bundleContainer_->containerURL() / file.first;
        if (auto st = PLNWriteUnprotectedFileAtomically(to, *data); !st)
            return PLN_ERROR(24, st.error(), file.second, "Failed to write {} data to {} : {}", key, to.string(),
                             st.error().description());
        PLN_LOG(kDebug, "Wrote {} bytes of data from options key {} to {}", data->size(), key, to.string());
    }
    return {};
}

// Completes the new container and obtains the data containers, still without making anything live.
// It works on the bundle inside the container, so the paths it uses are those the app will have
// after installation moved it.
Status PLNInstallableBundle::postFlightInstallation() {
    if (auto st = PLNInstallable::postFlightInstallation(); !st) return st;
    progress("PostflightingApplication", 70);
    auto b = bundleContainer_ ? bundleContainer_->bundle() : executableBundle();
    // Plug-ins named by the app are copied next to it in its container. One that is not installed
    // is logged and passed over, while a failed copy ends the install with error 29.
    if (auto ids = b->vpnPluginIdentifiers()) {
        for (const auto& vpn : *ids) {
            auto c = PLNBundleContainer::vpnPluginBundleContainerWithIdentifier(vpn, false, nullptr);
            if (!c || !(*c)->bundle()) {
                PLN_LOG(kErr, "No VPN plugin container found with ID {} for app {}", vpn, b->identifier().value_or(""));
                continue;
            }
            fs::path from = (*c)->bundle()->bundleURL();
            fs::path to = bundleContainer_->containerURL() / from.filename();
            if (auto st = PLNFileManager::defaultManager().copyItemIfExistsAtURL(from, to); !st)
                return PLN_ERROR(29, st.error(), "PluginCopyFailed", "Failed to copy plugin from {} to {}", from.string(), to.string());
        }
    }
    // May return a container that already exists or a new one. The field gives it to
    // finalizeInstallation and, for a temporary one, to the cleanup in the destructor.
    if (b->needsDataContainer()) {
        auto d = b->dataContainerCreatingIfNeeded(true, false, nullptr);
        if (!d) return d.error();
        dataContainer_ = *d;
    }
    // Read again because the bundle has moved: the executable paths used for chmod below have to
    // lie in the container and not in the staging directory.
    auto plugins = b->pluginKitBundles();
    if (plugins) pluginBundles_ = *plugins;
    for (auto& p : pluginBundles_) {
        if (!b->isPlaceholder())
            if (auto st = chmodExecutable(p->executableURL()); !st) return st;
        auto d = p->dataContainerCreatingIfNeeded(true, false, nullptr);
        if (!d)
            return PLN_ERROR(21, d.error(), "ContainerCreationFailed", "Failed to create plugin data container for plugin {}",
                             p->identifier().value_or(""));
        // One container is added per plug-in in the order of pluginBundles_, so index i means the
        // same plug-in in both vectors. finalizeInstallation and openrailDictionaries pair them by
        // that index, so neither list may be reordered or filtered alone.
        pluginDataContainers_.push_back(*d);
    }
    // A placeholder has its data containers by now but gets no file modes changed, neither for
    // itself nor for its plug-ins above.
    if (b->isPlaceholder()) return {};
    if (auto st = chmodExecutable(b->executableURL()); !st) return st;
    if (qpcServiceBundlesEnabled_) {
        // The services moved with the app: their executables are found at the new place.
        auto services = b->qpcServiceBundles();
        if (!services) return services.error();
        qpcServiceBundles_ = *services;
        for (auto& q : qpcServiceBundles_)
            if (auto st = chmodExecutable(q->executableURL()); !st) return st;
    }
    return {};
}

// Turns the prepared containers into the installed app. Ordinary data containers go live first,
// then the bundle is swapped, and containers in safe harbor follow after the swap. Data of dropped
// plug-ins is removed at the end, so an error before the swap leaves both the old version's bundle
// and that data in place.
Status PLNInstallableBundle::finalizeInstallation() {
    if (auto st = PLNInstallable::finalizeInstallation(); !st) return st;
    progress("SandboxingApplication", 80);
    auto b = bundleContainer_->bundle();
    std::string id = b->identifier().value_or("");
    auto existing = existingBundleContainer_ ? existingBundleContainer_->bundle() : nullptr;
    // Replacing a placeholder counts as an install and not as an update, since no real version was
    // there before.
    if (!isPlaceholderInstall_)
        kestros::metrics::addValueForScalarKey(
            fmt::format("{}.{}", existing && !existing->isPlaceholder() ? "UpdateCount" : "InstallCount", id), 1);
    // Filled while the old bundle can still be read and emptied only after the swap. If the old
    // app had plug-ins A and B and the new one has B and C, the container of A ends up here.
    std::vector<kb::ContainerPtr> unused;
    if (existing && !isPlaceholderInstall_) {
        // A failure to list the old plug-ins is logged and the install goes on; their containers
        // then stay on disk.
        auto old = existing->pluginKitBundles(true);
        if (!old) {
            PLN_LOG(kErr, "Failed to discover bundle identifiers of plugins in previously installed app at {} : {}",
                    existing->bundleURL().string(), old.error().description());
        } else {
            for (auto& op : *old) {
                std::string pid = op->identifier().value_or("");
                bool kept = false;
                for (auto& np : pluginBundles_) kept |= np->identifier().value_or("") == pid;
                if (kept) continue;
                auto c = op->dataContainer();
                if (c) {
                    PLN_LOG(kNotice, "App no longer needs data container for plugin with id {}; removing it", pid);
                    unused.push_back((*c)->container());
                } else {
                    PLN_LOG(kErr, "Failed to fetch data container for no longer present plugin with id {} : {}", pid,
                            c.error().description());
                }
            }
        }
    }
    if (existing && existing->bundleType() == PLNBundleTypeVPNPlugin) {
        // Sessions still running the old plug-in must end before its bundle is replaced.
        const std::string vpnID = existing->identifier().value_or("");
        PLN_LOG(kNotice, "Asking networking stack to unload VPN plugin with identifier {}", vpnID);
        // The callback refers to this local promise, which is valid because the wait below keeps
        // the frame alive until the callback has run. The wait has no time limit: the install
        // thread stands still until the sessions have stopped.
        std::promise<void> unloaded;
        kestros::net::vpn::stopAllSessions(vpnID, kestros::dispatch::Queue::global(kestros::dispatch::Priority::UserInitiated),
                                           [&unloaded] { unloaded.set_value(); });
        unloaded.get_future().wait();
        PLN_LOG(kNotice, "Plugin {} was unloaded", vpnID);
    }
    // An existing live data container moves to a directory of a new name, so that nothing still
    // holding the old path reaches the new version's data.
    auto refreshUUID = [this](const std::shared_ptr<PLNDataContainer>& c) -> Status {
        // A container that is not live has no old path in use, so it keeps its directory. The
        // parallel placeholder turns modifyExistingContainers off, so the running app's data stays
        // where it is.
        if (!modifyExistingContainers() || c->status() != PLNContainerLive) return {};
        if (auto st = c->regenerateDirectoryUUID(); !st)
            return PLN_ERROR(4, st.error(), nullptr, "Failed to regenerate data container UUID for {}", c->identifier());
        PLN_LOG(kNotice, "Data container for {} is now at {}", c->identifier(), c->containerURL().string());
        return {};
    };
    // Containers in safe harbor are left out here and in the loop below. If the swap then fails,
    // their data is still in safe harbor for a later attempt.
    if (dataContainer_ && dataContainer_->status() != PLNContainerSafeHarbor) {
        if (auto st = refreshUUID(dataContainer_); !st) return st;
        if (auto st = dataContainer_->makeContainerLive(); !st) return st;
    }
    for (auto& c : pluginDataContainers_) {
        if (auto st = refreshUUID(c); !st) return st;
        if (c->status() != PLNContainerSafeHarbor)
            if (auto st = c->makeContainerLive(); !st) return st;
    }
    // The absence of an earlier container is tested first, so a new install is reported as such
    // even if the downgrade option is set. Otherwise that option separates a placeholder
    // replacement from an ordinary update.
    int reason = !existingBundleContainer_ ? PLNReplaceNewContainer
                 : PLNBooleanValue(userOptions().get("DowngradeToPlaceholder"), false) ? PLNReplaceForPlaceholder
                                                                                        : PLNReplaceForUpdate;
    // The two pointers are equal after the parallel placeholder's installation step, which reuses
    // the existing container. There is nothing to replace then, and the container is only made
    // live.
    Status swapped = bundleContainer_ == existingBundleContainer_ ? bundleContainer_->makeContainerLive()
                     : bundleContainer_->makeContainerLiveReplacingContainer(existingBundleContainer_, reason);
    if (!swapped) return swapped;
    // The new version is live from here on. A kept container that cannot be taken over still fails
    // the install: the app is in place but without its data, and nobody is told it succeeded.
    if (gFailAfterSwap) return PLN_ERROR(4, std::nullopt, nullptr, "Injected failure after the bundle swap for {}", id);
    if (dataContainer_ && dataContainer_->status() == PLNContainerSafeHarbor)
        if (auto st = dataContainer_->makeContainerLive(); !st) return st;
    for (auto& c : pluginDataContainers_) {
        if (c->status() != PLNContainerSafeHarbor) continue;
        // The parent is written before the container goes live; a later install reads it in
        // performVerification to find out whether another app claims the same plug-in.
        if (auto p = std::dynamic_pointer_cast<PLNPluginDataContainer>(c)) p->setParentBundleID(id);
        if (auto st = c->makeContainerLive(); !st) return st;
    }
    // Only reached once the new version and its data are live. A failed removal is logged and does
    // not turn the finished install into an error.
    for (auto& c : unused)
        kb::ContainerManager::shared().destroy(c, [](std::optional<Error> e) {
            if (e) PLN_LOG(kErr, "Failed to remove unused plugin data containers: {}", e->description());
        });
    if (modifyExistingContainers()) {
        auto& pm = PLNContainerProtectionManager::defaultManager();
        if (dataContainer_) pm.setDataProtectionOnDataContainer(dataContainer_, b, true);
        // Pairs the vectors by index, and the double bound stops at the shorter one should their
        // lengths differ.
        for (size_t i = 0; i < pluginDataContainers_.size() && i < pluginBundles_.size(); ++i)
            pm.setDataProtectionOnDataContainer(pluginDataContainers_[i], pluginBundles_[i], true);
    }
    // Placed last, so that an install that failed on the way leaves the identifier on the list of
    // uninstalled apps.
    PLNUninstalledAppList::sharedList().removeIdentifiers({id});
    return {};
}

// Returns the base class's entries, then one for the app and one per plug-in. It needs the live
// containers and is therefore called after finalizeInstallation. One failing entry discards the
// whole result.
Result<std::vector<PLNValue>> PLNInstallableBundle::openrailDictionaries() {
    progress("GeneratingApplicationMap", 90);
    auto base = PLNInstallable::openrailDictionaries();
    if (!base) return base.error();
    std::vector<PLNValue> out = std::move(*base);
    auto app = PLNInstalledInfoGatherer(bundleContainer_->bundle(), bundleContainer_, dataContainer_).openrailDictionary();
    if (!app) return app.error();
    out.push_back(*app);
    // The loop below uses one index for both vectors; with 2 plug-ins and 1 container it would
    // read past the end of the second.
    if (pluginBundles_.size() != pluginDataContainers_.size())
        return PLN_ERROR(4, std::nullopt, nullptr, "Have {} plugins and {} plugin data containers; they should be equal.",
                         pluginBundles_.size(), pluginDataContainers_.size());
    std::string id = bundleContainer_->bundle()->identifier().value_or("");
    for (size_t i = 0; i < pluginBundles_.size(); ++i) {
        // A plug-in has no bundle container of its own, hence the null pointer; the app's
        // identifier is passed to tie the entry to its parent.
        auto r = PLNInstalledInfoGatherer(pluginBundles_[i], nullptr, pluginDataContainers_[i], id).openrailDictionary();
        if (!r) return r.error();
        out.push_back(*r);
    }
    return out;
}

// ---- delta updates ------------------------------------------------------------------------------


Result<std::shared_ptr<PLNInstallableBundlePatch>> PLNInstallableBundlePatch::create(
    std::shared_ptr<PLNExecutableBundle> bundle, fs::path stagingRoot, int32_t packageFormat, PLNValue options,
    fs::path manifestURL, std::shared_ptr<PLNBundleContainer> existing) {
    // The constructor uses the existing container without a test, so a null pointer has to be
    // turned away here.
    if (!existing) return PLN_ERROR(4, std::nullopt, nullptr, "No installed app container supplied for patch update.");
    // applyPatch takes an empty manifest path to mean that there is nothing to do, and an update
    // without one would go on with the unpatched package.
    if (manifestURL.empty()) return PLN_ERROR(4, std::nullopt, nullptr, "No manifest supplied for patch update.");
    return std::make_shared<PLNInstallableBundlePatch>(std::move(bundle), std::move(stagingRoot), packageFormat,
                                                       std::move(options), std::move(manifestURL), std::move(existing));
}

PLNInstallableBundlePatch::PLNInstallableBundlePatch(std::shared_ptr<PLNExecutableBundle> bundle, fs::path stagingRoot,
                                                     int32_t packageFormat, PLNValue options, fs::path manifestURL,
                                                     std::shared_ptr<PLNBundleContainer> existing)
    : PLNInstallableBundle(std::move(bundle), std::move(stagingRoot), packageFormat, std::move(options), std::move(existing)),
      manifestURL_(std::move(manifestURL)) {
    // Gives no value for a missing bundle, an unreadable Info.plist or an unusable key, so the
    // constructor cannot fail on them. The log and metrics then print "(null)".
    auto version = [](const std::shared_ptr<PLNBundle>& b, const char* key) -> std::optional<std::string> {
        if (!b) return std::nullopt;
        auto info = b->infoPlistSubset();
        return info ? PLNStringValue(info->get(key)) : std::nullopt;
    };
    auto old = existingBundleContainer()->bundle();
    oldVersion_ = version(old, "CFBundleVersion");
    oldShortVersion_ = version(old, "CFBundleShortVersionString");
    // Needs "this->" because the parameter of the same name hides the method and has already been
    // moved from. The new versions are read before patching, so they are known even when the patch
    // fails.
    newVersion_ = version(this->bundle(), "CFBundleVersion");
    newShortVersion_ = version(this->bundle(), "CFBundleShortVersionString");
}

// Rebuilds the full new app at the staged location from the installed bundle, the package's files
// and the manifest. It runs inside the base class's preflight, so the later stages meet an
// ordinary complete app.
Status PLNInstallableBundlePatch::applyPatch() {
    if (manifestURL_.empty()) return {};
    progress("PatchingApplication", 35);
    auto old = existingBundleContainer()->bundle();
    auto b = bundle();
    std::string id = b->identifier().value_or("");
    if (!old) return PLN_ERROR(8, std::nullopt, "PackagePatchFailed", "No installed bundle to patch for {}", id);
    PLN_LOG(kNotice, "Attempting patch update of {} from {} ({}) to {} ({})", id, oldVersion_.value_or("(null)"),
            oldShortVersion_.value_or("(null)"), newVersion_.value_or("(null)"), newShortVersion_.value_or("(null)"));
    fs::path infoURL = old->bundleURL() / "Info.plist";
    // Taken from the installed bundle and passed on together with its versions and device list, so
    // the patch routine is told exactly which app it starts from.
    auto digest = PLNCreateSHA256Digest(infoURL);
    if (!digest) return PLN_ERROR(8, std::nullopt, "PackagePatchFailed", "Failed to get Info.plist hash for {}", infoURL.string());
    // Keeps two cases apart: no value means the installed app has no supported-device entry, while
    // an empty vector means the entry exists without elements.
    std::optional<std::vector<std::string>> devices;
    if (auto sd = old->supportedDevices()) {
        devices.emplace();
        for (const auto& e : sd->elements()) {
            if (!e.isString())
                return PLN_ERROR(87, std::nullopt, "InvalidSupportedDevices",
                                 "Existing app's SupportedDevices Info.plist key does not contain only string values.");
            devices->push_back(e.stringValue());
        }
    }
    // The monitor is off only for the copy. It is restored before the result is tested, so the
    // failure path below cannot leave it disabled.
    PLNDisableCPUMonitor();
    bool ok = delta_update::hardlink_copy_hierarchy(old->bundleURL().string(), b->bundleURL().string(), manifestURL_.string(), oldVersion_,
                                      oldShortVersion_, digest, devices);
    PLNRestoreCPUMonitor();
    if (!ok) {
        auto e = PLN_ERROR(8, std::nullopt, "PackagePatchFailed", "Could not hardlink copy {} to {} with manifest {}",
                           old->bundleURL().string(), b->bundleURL().string(), manifestURL_.string());
        kestros::metrics::addValueForScalarKey(
            fmt::format("com.quillon.Placeron.PatchFailCount.{}_[{}]_[{}]", id, oldVersion_.value_or("(null)"),
                        newVersion_.value_or("(null)")),
            1);
        return e;
    }
    // The bundle object read the package's partial Info.plist; the rebuilt bundle is read anew.
    auto rebuilt = PLNExecutableBundle::bundleForURL<PLNExecutableBundle>(b->bundleURL());
    if (!rebuilt) return rebuilt.error();
    // From here on bundle() and executableBundle() give the rebuilt app; pointers fetched earlier
    // still refer to the old object.
    setBundle(*rebuilt);
    return {};
}

// Adds nothing to the checks: it counts failed verifications of patched apps, leaves out developer
// packages, and passes the status on unchanged.
Status PLNInstallableBundlePatch::performVerification() {
    auto st = PLNInstallableBundle::performVerification();
    if (!st && userOptions().getString("PackageType").value_or("") != "Developer")
        kestros::metrics::addValueForScalarKey(fmt::format("com.quillon.Placeron.PatchVerifyFailCount.{}_[{}]_[{}]",
                                                           bundle()->identifier().value_or("(null)"),
                                                           oldVersion_.value_or("(null)"), newVersion_.value_or("(null)")),
                                               1);
    return st;
}

// ---- parallel placeholders ----------------------------------------------------------------------

PLNInstallableParallelPlaceholder::PLNInstallableParallelPlaceholder(std::shared_ptr<PLNExecutableBundle> bundle, fs::path stagingRoot,
                                                                     int32_t packageFormat, PLNValue options,
                                                                     std::shared_ptr<PLNBundleContainer> existing)
    : PLNInstallableBundle(std::move(bundle), std::move(stagingRoot), packageFormat, std::move(options), std::move(existing)) {
    // Set in the constructor body, after the base class has derived a value from the options, so
    // this one holds.
    isPlaceholderInstall_ = true;
    // Makes finalizeInstallation keep the directories of live data containers and leave their data
    // protection as it is.
    modifyExistingContainers_ = false;
}

// Puts the placeholder inside the installed app's container instead of creating a new one. The
// base class's installation step is not called, so no temporary container and no store data arise
// from it.
Status PLNInstallableParallelPlaceholder::performInstallation() {
    PLN_LOG(kNotice, "Installing parallel placeholder");
    progress("InstallingApplication", 60);
    auto incoming = bundle();
    if (!existingBundleContainer_ || existingBundleContainer_->containerURL().empty())
        return PLN_ERROR(20, std::nullopt, "ApplicationMoveFailed", "Could not create placeholder URL for {}", incoming->bundleURL().string());
    // A directory left at this fixed name by an earlier install is removed before the move. The
    // result of the removal is ignored, because usually there may be nothing there.
    fs::path dest = existingBundleContainer_->containerURL() / "com.quillon.placerixation.placeholder";
    auto& fm = PLNFileManager::defaultManager();
    (void)fm.removeItemAtURL(dest);
    if (auto st = fm.moveItemAtURL(incoming->bundleURL(), dest); !st)
        return PLN_ERROR(20, st.error(), "ApplicationMoveFailed", "Could not move {} to {}", incoming->bundleURL().string(), dest.string());
    auto app = existingBundleContainer_->bundle();
    // From here the object stands for the installed app and not for the incoming placeholder. The
    // framework and plug-in lists are read again below to match, so that postflight works with the
    // plug-ins that are really installed.
    setBundle(app);
    // Sharing the pointer is what finalizeInstallation tests for to skip the replacement.
    bundleContainer_ = existingBundleContainer_;
    auto frameworks = app->frameworkBundles();
    if (!frameworks) return frameworks.error();
    frameworkBundles_ = *frameworks;
    auto plugins = app->pluginKitBundles();
    if (!plugins) return plugins.error();
    pluginBundles_ = *plugins;
    return {};
}

// ---- carrier bundles ----------------------------------------------------------------------------


namespace {
std::mutex gTelephonyMutex;
std::function<bool()>& telephonyHook() {
    static auto* h = new std::function<bool()>;
    return *h;
}

// Asks the telephony daemon to reload its carrier bundles; false when it cannot be reached.
bool resetCarrierBundle() {
    {
        std::lock_guard l(gTelephonyMutex);
        // The hook runs with the mutex held, so it must not call setTelephonyForTests, which would
        // lock the same mutex again on this thread.
        if (telephonyHook()) return telephonyHook()();
    }
    auto server = FNKServerConnection::create("placerd", [](const kestros::qpc::qpc_object_t&) { PLN_LOG(kErr, "_fnkserver_callback?"); });
    if (!server) return false;
    server->resetCarrierBundle();
    // Says that the connection was made and the request issued; no outcome of the reload is
    // examined.
    return true;
}
}  // namespace

void PLNInstallableCarrierBundle::setTelephonyForTests(std::function<bool()> reset) {
    std::lock_guard l(gTelephonyMutex);
    telephonyHook() = std::move(reset);
}

// Leaves the file work to the privileged helper and needs no container of its own. Each install
// creates a new client, because a client object serves one call.
Status PLNInstallableCarrierBundle::performInstallation() {
    progress("CreatingCarrierBundleDirectory", 0);
    progress("CopyingCarrierBundleDirectory", 0);
    auto client = PLNHelperServiceClient::create();
    Status st = client ? client->installCarrierBundleAtURL(bundle()->bundleURL())
                       : Status(Error(PLNInstallerErrorDomain, 4, "No helper connection"));
    if (!st) {
        PLN_LOG(kErr, "Failure from helper service when trying to install carrier bundle: {}", st.error().description());
        return st;
    }
    progress("NotifyingTelvane", 0);
    // The helper has already installed the bundle at this point, and it is not taken back. Error
    // 19 therefore means that the files are in place but the telephony daemon was not told.
    if (!resetCarrierBundle())
        return PLN_ERROR(19, std::nullopt, "TelvaneNotificationFailed", "Could not establish connection to Telvane");
    return {};
}
