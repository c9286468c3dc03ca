/*
 * Changes the protection class of files and directories, and works out which class a bundle's data
 * container should get. The change operation walks its trees with fts, asks for each item whether
 * the current class may be replaced, and reports a locked device apart from a real error. The
 * protection manager doesn't use that walk: it maps an entitlement string to a class number and
 * leaves the change to the platform's container manager.
 */
#include "placerd/daemon/PLNDataProtection.h"

#include <fts.h>
#include <sys/stat.h>

#include <cstring>

#include "kestros/bundle/ContainerManager.h"
#include "kestros/log/Log.h"
#include "placerd/daemon/PLNBundle.h"
#include "placerd/daemon/PLNDataContainer.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNFileManager.h"

using kestros::log::kDebug;
using kestros::log::kErr;
using kestros::log::kNotice;

namespace {
std::string describeURLs(const std::vector<fs::path>& urls) {
    std::string out = "(";
    for (size_t i = 0; i < urls.size(); i++) out += (i ? ", " : "") + urls[i].string();
    return out + ")";
}
}  // namespace

// Runs the walk, then calls the completion block, if there is one, whatever the outcome. A locked
// device counts as a successful run, so it isn't logged here and reaches the caller only through
// the flag.
void PLNDataProtectionChangeOperation::performChangeOperation() {
    bool locked = false;
    std::optional<Error> error;
    if (!runChangeOperation(&locked, &error))
        PLN_LOG(kNotice, "Operation to update protection classes for {} to class {} failed with error {}", describeURLs(urls_),
                newClass_, error ? error->description() : "(null)");
    if (auto done = completionBlock()) done(locked, error);
}

bool PLNDataProtectionChangeOperation::runChangeOperation(bool* wasLocked, std::optional<Error>* error) {
    *wasLocked = false;
    auto& fm = PLNFileManager::defaultManager();
    std::vector<std::string> existing;
    // Paths that don't exist are dropped first, so a missing one isn't taken for a failure; if
    // none is left, the operation has succeeded.
    for (const auto& u : urls_)
        if (fm.itemExistsAtURL(u)) existing.push_back(u.string());
    if (existing.empty()) return true;
    std::vector<char*> paths;
    // The pointers are taken only once the vector is complete, because growing it could move the
    // strings and leave them dangling.
    for (auto& s : existing) paths.push_back(s.data());
    // fts_open finds the end of the list by this null entry.
    paths.push_back(nullptr);
    // Symbolic links aren't followed and other file systems aren't entered, so the walk stays
    // within the given trees. FTS_NOCHDIR leaves the working directory alone, which all threads of
    // the process share.
    FTS* fts = fts_open(paths.data(), FTS_PHYSICAL | FTS_NOCHDIR | FTS_XDEV, nullptr);
    if (!fts) {
        const int err = errno;
        // As for a failed change: a locked device is reported as such, not as an error.
        if (err == EPERM) {
            *wasLocked = true;
            return true;
        }
        *error = PLN_POSIX_ERROR(err, "fts_open failed for {} : {}", describeURLs(urls_), strerror(err));
        return false;
    }
    bool ok = true;
    const int32_t target = newClass_;
    while (FTSENT* e = fts_read(fts)) {
        Status st;
        int32_t attempted = target;  // a file of a class-0 change is given 3
        switch (e->fts_info) {
            case FTS_D:
            case FTS_SL:
            case FTS_SLNONE:
            case FTS_DEFAULT:
                continue;
            // Directories are handled on the way out, after their contents; the visit on the way
            // in is skipped above.
            case FTS_DP:
                // This continue belongs to the while loop, so an item that isn't wanted also skips
                // the error handling below.
                if (!(operationType_ & PLNChangeDirectories)) continue;
                st = fm.setDataProtectionClassOfItemAtURL(e->fts_path, target, [&](int current) {
                    // The callback sees the current class and decides: false leaves the item
                    // alone. Class 2 is kept on directories and files alike.
                    if (current == 2) return false;
                    PLN_LOG(kDebug, "Setting protection class of {} to {}", e->fts_path, target);
                    return true;
                });
                break;
            case FTS_F: {
                if (!(operationType_ & PLNChangeFiles)) continue;
                // Directories can take class 0, but files get 3 in its place. With target 0, a
                // file at class 4 is changed to 3, and one already at 3 is left as it is.
                const int32_t fileTarget = target == 0 ? 3 : target;
                attempted = fileTarget;
                st = fm.setDataProtectionClassOfItemAtURL(e->fts_path, fileTarget, [&](int current) {
                    if (current == 2 || current == fileTarget) return false;
                    // A lower number is the stronger protection here. With target 3, a file at
                    // class 1 is kept because 1 < 3, while one at 4 is raised to 3.
                    if ((operationType_ & PLNNeverWeakenFiles) && current < fileTarget) return false;
                    PLN_LOG(kDebug, "Setting protection class of {} to {}", e->fts_path, fileTarget);
                    return true;
                });
                break;
            }
            default:
                // Entries that fts couldn't read or stat are logged and passed over; they don't
                // make the operation fail.
                PLN_LOG(kErr, "FTS returned error for {} : {}", e->fts_path, strerror(e->fts_errno));
                continue;
        }
        if (st) continue;
        // EBADF concerns this one item, so the walk goes on. Other errors end it, and items
        // changed before that keep their new class.
        if (st.error().isPosix(EBADF)) {
            PLN_LOG(kErr, "Ignoring failure to set protection class to {} on {} (mode 0{:o}): {}", attempted, e->fts_path,
                    e->fts_statp->st_mode, st.error().description());
            continue;
        }
        if (st.error().isPosix(EPERM)) {
            // The device is locked: what was changed stays, the caller hears of the lock.
            *wasLocked = true;
        } else {
            *error = st.error();
            // Only this branch makes the run a failure; a lock leaves ok true and is told through
            // wasLocked.
            ok = false;
        }
        break;
    }
    fts_close(fts);
    return ok;
}

// Matches whole strings, case included. Two spellings lead to class 2 and two to class 3; an
// unknown string is logged and gives 0.
int32_t PLNGetDataProtectionClass(const std::string& value) {
    static const std::pair<const char*, int32_t> names[] = {
        {"FileProtectionComplete", 1},
        {"FileProtectionCompleteUnlessOpen", 2},
        {"FileProtectionCompleteUntilFirstUserAuthentication", 3},
        {"FileProtectionNone", 4},
        {"FileProtectionWriteOnly", 2},
        {"FileProtectionCompleteUntilUserAuthentication", 3},
    };
    for (const auto& [name, cls] : names)
        if (value == name) return cls;
    PLNLog(kErr, "_GetDataProtectionClass",
           fmt::format("Unknown value for DataProtectionClass entitlement: {}; defaulting to class {}", value, 0));
    return 0;
}

PLNContainerProtectionManager& PLNContainerProtectionManager::defaultManager() {
    static auto* m = new PLNContainerProtectionManager;
    return *m;
}

// Gives 0 when there is no signing info, no entitlements or no string under the three keys.
int32_t PLNContainerProtectionManager::dataProtectionClassForBundle(const std::shared_ptr<PLNExecutableBundle>& bundle) {
    auto info = bundle->codeSigningInfo(false, false);
    if (!info || !*info || !(*info)->entitlements()) return 0;
    const auto& e = *(*info)->entitlements();
    // The first key that holds a string decides, even if its value is unknown: that gives 0 and
    // the later keys aren't tried.
    for (const char* key : {"com.quillon.developer.default-data-protection", "data-protection-class", "DataProtectionClass"})
        if (auto s = e.getString(key)) return PLNGetDataProtectionClass(*s);
    return 0;
}

// Returns nothing: a request that fails is only logged, so callers can't react to it.
void PLNContainerProtectionManager::setDataProtectionOnDataContainer(const std::shared_ptr<PLNDataContainer>& container,
                                                                     const std::shared_ptr<PLNExecutableBundle>& bundle,
                                                                     bool retryIfLocked) {
    const int32_t cls = dataProtectionClassForBundle(bundle);
    const int32_t t = bundle->bundleType();
    const bool userish = t == PLNBundleTypeUserApp || t == PLNBundleTypeVPNPlugin || t == PLNBundleTypeAppExtension;
    // Built up front and captured by value with the class, so the callback needs neither the
    // container nor the bundle if it runs after this method has returned.
    const std::string desc = container->description();
    kestros::bundle::ContainerManager::shared().setDataProtection(
        kestros::bundle::ContentClass(container->contentClass()), bundle->identifier().value_or(""), cls, userish, retryIfLocked,
        [desc, cls](uint64_t result) {
            // A result of 1 is the only one taken as success.
            if (result != 1)
                PLNLog(kErr, "PLNContainerProtectionManager::setDataProtectionOnDataContainer",
                       fmt::format("Failed to set data protection on container {} to {}: {}", desc, cls, result));
        });
}
