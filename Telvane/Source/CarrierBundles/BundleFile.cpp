#include "Telvane/Source/CarrierBundles/BundleFile.h"

#include <sys/stat.h>

#include <sstream>

#include "QRM/Source/Common/QRMLogModule.h"
#include "QRM/Source/PlatformSpecific/QRMPlatform.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleFiles.h"
#include "Telvane/Source/CarrierBundles/CarrierBundleOverlay.h"
#include "kestros/security/FolderSignature.h"

namespace plist = kestros::plist;

namespace {
fku::StaticLogger log() { return makeStaticLogger("cb.bun"); }
void info(const std::string& text) { log().write(fku::level::kInfo, text); }

bool lexistsFileOrLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (S_ISLNK(st.st_mode) || S_ISREG(st.st_mode));
}
bool lexists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string lastComponent(const std::string& path) { return ScopedReleasePool().fileNameOfPath(path); }

// Removes what is below folder, depth first, through the helper; the first helper error.
int removeContents(MobileFileOps& ops, const std::string& folder) {
    std::vector<std::string> entries;
    if (ScopedReleasePool().listDirectory(folder, entries, true) != 0) return 0;
    for (const auto& entry : entries) {
        struct stat st {};
        if (::lstat(entry.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            if (int r = removeContents(ops, entry)) return r;
        if (int r = ops.removePath(entry, "")) return r;
    }
    return 0;
}
}  // namespace

bool verifyCarrierBundleSignature(const std::string& bundlePath, const std::optional<plist::Value>& carrier,
                                  bool validateSimList) {
    if (bundlePath.empty()) return false;
    const auto verdict = kestros::security::folder::verify(bundlePath, kCarrierBundleTrustSet);
    if (verdict != kestros::security::folder::Verdict::Valid) {
        info("Signature check of " + bundlePath + " failed: " + kestros::security::folder::verdictText(verdict));
        return false;
    }
    if (!validateSimList) return true;
    // The carrier file in use must be the bundle's own signed file, not one beside it.
    auto signedCarrier = ScopedReleasePool().copyDictionaryFromFile(bundlePath + "/" + kCarrierFileName);
    if (!carrier || !signedCarrier || !(*carrier == *signedCarrier)) {
        info("The carrier file of " + bundlePath + " is not the signed one");
        return false;
    }
    return true;
}

void BundleFile::setFromLink(const std::string& linkPath, const std::string& preferencesFile) {
    ScopedReleasePool pool;
    linkingPath_ = linkPath;
    matchedPath_ = pool.readSymbolicLink(linkPath);
    resolvedPath_ = pool.resolvedPath(linkPath);
    version_ = copyMatchedBundleVersion();
    preferencesFile_ = preferencesFile;
}

void BundleFile::setMatchedPath(const std::string& path) {
    linkingPath_.clear();
    matchedPath_ = path;
    resolvedPath_ = ScopedReleasePool().resolvedPath(path);
}

std::string BundleFile::getBundleFileName() const {
    return matchedPath_.empty() ? std::string() : lastComponent(matchedPath_);
}

std::optional<std::string> BundleFile::copyMatchedBundleVersion() const {
    if (matchedPath_.empty()) return std::nullopt;
    auto v = CopyBundleVersion(matchedPath_.c_str());
    if (!v || !v->isString()) return std::nullopt;
    return v->stringValue();
}

std::optional<std::string> BundleFile::copyBundleID(const std::string& bundlePath) {
    if (bundlePath.empty()) return std::nullopt;
    return CopyBundleID(bundlePath.c_str());
}

bool BundleFile::isDefaultBundle() const { return !matchedPath_.empty() && getBundleFileName() == kDefaultBundleName; }
bool BundleFile::isUnknownBundle() const { return !matchedPath_.empty() && getBundleFileName() == kUnknownBundleName; }

bool BundleFile::isWithin(const std::string& folder) const {
    if (resolvedPath_.empty()) return false;
    ScopedReleasePool pool;
    const std::string parent = pool.directoryOfPath(resolvedPath_);
    const std::string resolvedFolder = pool.resolvedPath(folder);
    const bool within = !resolvedFolder.empty() && parent == resolvedFolder;
    info(matchedPath_ + " is " + (within ? "" : "not") + " within " + resolvedFolder + ", it's parentDir is " + parent);
    return within;
}

bool BundleFile::linksExist() const {
    ScopedReleasePool pool;
    const bool present = pool.fileExists(linkingPath_) && pool.fileExists(matchedPath_) && pool.fileExists(resolvedPath_);
    const bool match =
        pool.readSymbolicLink(linkingPath_) == matchedPath_ && pool.resolvedPath(matchedPath_) == resolvedPath_;
    const bool prefs = pool.fileExists(preferencesFile_);
    info("Links exist: Bundle links present: " + std::to_string(present) + ", Bundle links match: " +
         std::to_string(match) + ", Bundle preferences link present: " + std::to_string(prefs));
    return present && match && prefs;
}

bool BundleFile::establishLinks(const std::string& linkPath, const std::string& preferencesFile) {
    linkingPath_ = linkPath;
    preferencesFile_ = preferencesFile;
    bool ok = false;
    if (auto ops = getMobileFileOps()) {
        ScopedReleasePool pool;
        info("Establishing bundle " + linkPath + ". Symlink points to " + matchedPath_);
        (void)ops->linkBundle(matchedPath_, linkPath, "");
        const std::string actual = pool.readSymbolicLink(linkPath);
        if (actual != matchedPath_) {
            info("Problem linking the bundle, " + linkPath + " does not link to " + matchedPath_ +
                 ", instead it links to " + actual);
        } else {
            std::string domain;
            for (const char* d : {"com.quillon.carrier.default", "com.quillon.carrier.bootstrap",
                                  "com.quillon.carrier", "com.quillon.operator"})
                if (preferencesFile.find(d) != std::string::npos) {
                    domain = d;
                    break;
                }
            info("Establishing pref " + preferencesFile + ". Symlink points to " + carrierPlist_ +
                 " with domain: " + domain);
            (void)ops->linkBundle(carrierPlist_, preferencesFile, domain);
            ok = !carrierPlist_.empty() && pool.readSymbolicLink(preferencesFile) == carrierPlist_;
            version_.reset();
            if (ok) version_ = copyMatchedBundleVersion();
        }
    }
    info("Dump state of the bundle being linked");
    dump(false, true);
    return ok;
}

bool BundleFile::remove(const std::string& domain) {
    auto ops = getMobileFileOps();
    if (!ops || linkingPath_.empty()) {
        if (linkingPath_.empty()) {
            info("Bundle path is invalid, cannot remove");
            return true;
        }
        return false;
    }
    info("Removing bundle " + linkingPath_ + ". Symlink is " + matchedPath_);
    if (lexistsFileOrLink(linkingPath_)) {
        if (ops->removePath(linkingPath_, domain) != 0) return false;
    } else {
        info("Bundle " + linkingPath_ + " does not exist, nothing to delete");
    }
    info("Removing pref file " + preferencesFile_ + ". Symlink is " + carrierPlist_);
    int status = 0;
    if (lexistsFileOrLink(preferencesFile_)) status = ops->removePath(preferencesFile_, domain);
    else info("Pref file " + preferencesFile_ + " does not exist, nothing to delete");
    if (!lexists(linkingPath_) && !lexists(preferencesFile_) && status == 0) {
        reset();
        return true;
    }
    return false;
}

bool BundleFile::removeFailedBundle() {
    info("Attempting to remove the bundle " + resolvedPath_ + " from the system, this means it failed to verify");
    // remove() resets the record; the bundle's own paths are still needed below.
    const std::string matched = matchedPath_, resolved = resolvedPath_;
    if (!remove("")) return false;
    matchedPath_ = matched;
    resolvedPath_ = resolved;
    auto ops = getMobileFileOps();
    auto clear = [this] {
        matchedPath_.clear();
        resolvedPath_.clear();
        return true;
    };
    if (!ops || resolvedPath_.empty()) return clear();
    ScopedReleasePool pool;
    std::vector<std::string> entries;
    if (pool.listDirectory(pool.directoryOfPath(resolvedPath_), entries, true) != 0) return clear();
    for (const auto& entry : entries) {
        if (entry == resolvedPath_ || pool.resolvedPath(entry) != resolvedPath_) continue;
        struct stat st {};
        if (::lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            info("Deleting Symlink " + entry);
            if (ops->removePath(entry, "") != 0) return false;
        } else {
            info(entry + " was either not a symlink or invalid, not removing");
            return false;
        }
    }
    info("Deleting Bundle " + resolvedPath_);
    if (removeContents(*ops, resolvedPath_) != 0) return false;
    if (ops->removePath(resolvedPath_, "") != 0) return false;
    return clear();
}

bool BundleFile::verify() {
    SynchronizeTelvanePreferences();
    bool validate = false;
    if (isDefaultBundle()) {
        info("Default bundle, not validating the SIMs");
    } else if (overridden_ != 0) {
        info("Overlay active, not validating the SIMs");
    } else {
        validate = !isUnknownBundle();
        info("Validating the SIMs: " + std::to_string(validate));
    }
    auto carrier = ScopedReleasePool().copyDictionaryFromFile(carrierPlist_);
    if (!carrier) info("There was an error getting bundle data at " + carrierPlist_);
    info("Verifying using new signatures");
    const bool valid = verifyCarrierBundleSignature(matchedPath_, carrier, validate);
    info("Validity of the bundle with SIM verification " + std::string(validate ? "ON" : "OFF") + " : " +
         carrierPlist_ + " is " + std::to_string(valid));
    verification_ = valid ? 1 : 0;
    // A generated file of a refused bundle goes; the bundle's own files are the manager's to judge.
    if (!valid && overridden_ != 0 && !carrierPlist_.empty())
        if (auto ops = getMobileFileOps()) {
            const int r = ops->removePath(carrierPlist_, "");
            info("Deletion of overridden file at path: " + carrierPlist_ + " resulted in " +
                 (r == 0 ? "succeeded" : "failed"));
        }
    return valid;
}

BundleChangeType BundleFile::compare(const BundleFile& candidate) const {
    info("---> Bundle Comparison");
    BundleChangeType result = BundleChangeType::kBundleChangeTypeNoChange;
    auto done = [&](BundleChangeType r) {
        info("<--- Bundle Comparison");
        return r;
    };
    if (!linksExist()) {
        info("Original Bundle Links Do Not Exist. Treat as Carrier Change");
        return done(BundleChangeType::kBundleChangeTypeInitialSetUp);
    }
    auto mine = copyBundleID(matchedPath_), theirs = copyBundleID(candidate.matchedPath_);
    if (!mine || !theirs) {
        info("No Bundle ID. Carrier Change");
        return done(BundleChangeType::kBundleChangeTypeCarrierChange);
    }
    if (*mine != *theirs) {
        info("Different Bundle IDs. Carrier Change");
        return done(BundleChangeType::kBundleChangeTypeCarrierChange);
    }
    info("Same Bundle IDs");
    auto candidateVersion = candidate.copyMatchedBundleVersion();
    if (version_ && candidateVersion && CompareBundleVersionStrings(*version_, *candidateVersion) < 0) {
        info("Newer Bundle Version. Bundle Update");
        return done(BundleChangeType::kBundleChangeTypeUpdate);
    }
    const std::string a = lastComponent(carrierPlist_), b = lastComponent(candidate.carrierPlist_);
    if (a != b) {
        info("Carrier path file names (" + carrierPlist_ + ", " + candidate.carrierPlist_ +
             ") are not matching, checking further");
        if (isOverriddenFileVersionNewer(a, b)) {
            info("Newer Bundle Version. Bundle Update");
            return done(BundleChangeType::kBundleChangeTypeUpdate);
        }
    }
    result = compareOverlayMasks(overridden_, candidate.overridden_);
    info("Same bundles, but carrier file comparison result: " + toString(result));
    return done(result);
}

std::string BundleFile::print(bool brief) const {
    std::ostringstream out;
    out << "----------Bundle File----------\n";
    out << "Matched path         : " << matchedPath_ << "\n";
    out << "Resolved path        : " << resolvedPath_ << "\n";
    out << "Carrier plist        : " << carrierPlist_ << "\n";
    out << "Overridden           : " << overlayKindName(overridden_) << "\n";
    out << "Bundle Tech Type     : " << toString(techType_) << "\n";
    if (!brief) {
        out << "Bundle Version       : " << version_.value_or("") << "\n";
        out << "Linking Path         : " << linkingPath_ << "\n";
        out << "Preferences file     : " << preferencesFile_ << "\n";
        out << "Verification Result  : "
            << (verification_ == 1 ? "Success" : verification_ == 0 ? "Failed" : "Don't know") << "\n";
    }
    out << "----------Bundle File----------";
    return out.str();
}

void BundleFile::dump(bool brief, bool loud) const {
    std::istringstream in(print(brief));
    std::string line;
    const auto l = log();
    while (std::getline(in, line)) l.write(loud ? fku::level::kInfo : fku::level::kDebug, line);
}

void BundleFile::reset() {
    info("Resetting bundle object");
    matchedPath_.clear();
    resolvedPath_.clear();
    linkingPath_.clear();
    preferencesFile_.clear();
    carrierPlist_.clear();
    overridden_ = 0;
    version_.reset();
    verification_ = 2;
}

MatchedBundle BundleFile::toMatchedBundle() const {
    MatchedBundle m;
    m.name = getBundleFileName();
    m.identifier = copyBundleID(matchedPath_).value_or("");
    m.matchedPath = matchedPath_;
    m.resolvedPath = resolvedPath_;
    m.version = version_ ? *version_ : copyMatchedBundleVersion().value_or("");
    m.technology = techType_;
    return m;
}
