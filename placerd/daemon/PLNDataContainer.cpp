/*
 * Keeps two facts about data containers in the platform's metadata, the protection class and an
 * extension's parent bundle, and sets up containers for the bundles a scan finds. The getters read
 * the metadata once and then answer from a field, while the setters write the metadata first, so
 * the field doesn't run ahead of what is stored. The migrator is the scanner's delegate: each
 * bundle reported gets its own container, then its extensions get theirs, and data protection is
 * requested for both.
 */
#include "placerd/daemon/PLNDataContainer.h"

#include "kestros/log/Log.h"
#include "placerd/daemon/PLNDataProtection.h"
#include "placerd/daemon/PLNExecutableBundle.h"
#include "placerd/daemon/PLNPluginKitPluginBundle.h"

using kestros::log::kErr;

// Returns an error or, on success, nothing, so a filled result means failure. The content class is
// written in either case, the identifier only on success; a bundle without an identifier passes
// with an empty string.
std::optional<Error> PLNDataContainer::dataContainerClassError(const std::shared_ptr<PLNExecutableBundle>& bundle, int* cls,
                                                              std::string* identifier) {
    *cls = bundle->dataContainerContentClass();
    // Class 0 is the bundle's way of saying that it has no kind of data container.
    if (*cls == 0) return PLN_ERROR(4, std::nullopt, nullptr, "Can't get data container for bundle {}", bundle->description());
    *identifier = bundle->identifier().value_or("");
    return std::nullopt;
}

int32_t PLNDataContainer::contentProtectionClass() {
    std::lock_guard lock(lock_);
    // 0 stands for "not read yet", so a stored class of 0 is looked up again at each call.
    if (contentProtectionClass_ != 0) return contentProtectionClass_;
    auto v = container()->metadataValue(PLNContentProtectionClassKey);
    if (v && *v && (*v)->isNumber()) {
        contentProtectionClass_ = int32_t((*v)->asInt64());
        return contentProtectionClass_;
    }
    // The default for missing, unreadable or non-numeric metadata. It isn't cached, so a value
    // that can be read later is still picked up.
    return 3;
}

// Metadata first, then the field: if the save fails, the getter goes on giving the class it knew
// before.
void PLNDataContainer::setContentProtectionClass(int32_t cls) {
    std::lock_guard lock(lock_);
    if (auto st = container()->setMetadataValue(PLNContentProtectionClassKey, PLNValue(cls)); !st) {
        PLN_LOG(kErr, "Failed to save content protection class value on data container {} : {}", identifier(), st.error().description());
        return;
    }
    contentProtectionClass_ = cls;
}

Result<std::shared_ptr<PLNPluginDataContainer>> PLNPluginDataContainer::pluginDataContainerWithIdentifier(const std::string& id,
                                                                                                       bool create, bool* created) {
    return containerWithIdentifier<PLNPluginDataContainer>(id, 4, create, created);
}

// Answers from the field once a string has been read. A failed lookup is logged and not
// remembered, so the next call asks the metadata again.
std::optional<std::string> PLNPluginDataContainer::parentBundleID() {
    std::lock_guard lock(lock_);
    if (parentBundleID_) return parentBundleID_;
    auto v = container()->metadataValue(PLNParentBundleIDKey);
    if (v && *v && (*v)->isString()) {
        parentBundleID_ = (*v)->stringValue();
        return parentBundleID_;
    }
    PLN_LOG(kErr, "Failed to get parent bundle ID for plugin data container {} : {}", identifier(),
            v ? std::string("(none)") : v.error().description());
    return std::nullopt;
}

void PLNPluginDataContainer::setParentBundleID(const std::string& id) {
    std::lock_guard lock(lock_);
    if (auto st = container()->setMetadataValue(PLNParentBundleIDKey, PLNValue(id)); !st) {
        PLN_LOG(kErr, "Failed to save parent bundle ID on plugin data container {} : {}", identifier(), st.error().description());
        // Forgetting the old value sends the next parentBundleID() back to the metadata, which
        // then decides what the parent is.
        parentBundleID_.reset();
        return;
    }
    parentBundleID_ = id;
}

// Passes null for the created flag, so callers can't tell a new group container from one that was
// already there.
Result<std::shared_ptr<PLNGroupContainer>> PLNGroupContainer::groupContainerWithIdentifier(const std::string& id, bool create) {
    auto c = containerWithIdentifier<PLNGroupContainer>(id, 7, create, nullptr);
    if (!c) return c.error();
    // Done for a found container as well as for a new one; if it fails, the caller gets the error
    // and no container.
    if (auto st = (*c)->makeContainerLive(); !st) return st.error();
    return c;
}

Status PLNContainerProtectionMigrator::createBuiltInAppContainers() {
    PLNFilesystemScanner scanner(124);
    // shared_from_this() requires that a shared_ptr already owns the migrator; on a stack object
    // it would throw.
    scanner.setDelegate(shared_from_this());
    return scanner.performScan();
}

Status PLNContainerProtectionMigrator::scanExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                                            const std::shared_ptr<PLNBundleContainer>&) {
    // The bundle's own container isn't needed here: the data containers are found through the
    // bundle itself.
    return setUpDataContainersForBundle(bundle);
}

// Works through one bundle and then its extensions. Trouble with a single container is logged and
// passed over; only a failure to list the extensions is returned as an error.
Status PLNContainerProtectionMigrator::setUpDataContainersForBundle(const std::shared_ptr<PLNBundle>& bundle) {
    auto& protection = PLNContainerProtectionManager::defaultManager();
    if (bundle->needsDataContainer()) {
        // The type passed in is the general one, but only an executable bundle has the call that
        // makes a data container, hence the cast.
        if (auto executable = std::dynamic_pointer_cast<PLNExecutableBundle>(bundle)) {
            bool created = false;
            auto c = executable->dataContainerCreatingIfNeeded(true, true, &created);
            // A failure here doesn't end the method, so the extensions below still get their
            // containers.
            if (c) protection.setDataProtectionOnDataContainer(*c, executable, false);
            else PLN_LOG(kErr, "Failed to create data container for bundle {} : {}", bundle->description(), c.error().description());
        } else {
            PLN_LOG(kErr, "Bundle {} needs a data container but I don't know how to make one.", bundle->description());
        }
    }
    auto plugins = bundle->pluginKitBundles();
    if (!plugins) {
        PLN_LOG(kErr, "Failed to get plugin bundles for bundle {} : {}", bundle->description(), plugins.error().description());
        return plugins.error();
    }
    for (auto& p : *plugins) {
        // Validation comes first, so an extension with bad metadata gets no container at all.
        if (auto st = p->validateBundleMetadata(); !st) {
            PLN_LOG(kErr, "Ignoring plugin at {} due to validation issue(s). See previous log messages for details.", p->bundleURL().string());
            continue;
        }
        bool created = false;
        auto c = p->dataContainerCreatingIfNeeded(true, true, &created);
        if (!c) {
            PLN_LOG(kErr, "Failed to get plugin data container for plugin {} in bundle {} : {}", p->identifier().value_or(""),
                    bundle->identifier().value_or(""), c.error().description());
            continue;
        }
        // Signing info is obtained before protection is requested, because the class is taken from
        // the entitlements. If that fails, the container stays but no protection is requested for
        // it here.
        auto info = p->codeSigningInfo(true, false);
        if (info) protection.setDataProtectionOnDataContainer(*c, p, false);
        else PLN_LOG(kErr, "Failed to validate code signing for app {} : {}", bundle->bundleURL().string(), info.error().description());
    }
    // Success means only that the extensions could be listed; containers that failed show up in
    // the log alone.
    return {};
}
