/*
 * Gives each kind of data container, for bundles, extensions and groups, its own class over one
 * shared lookup. A typed entry point calls the protected template with its own class; the template
 * asks the bundle for its content class and identifier, then goes to the temporary or the
 * find-or-create factory of the base. The migrator at the end uses these containers while it
 * serves as a scanner's delegate.
 */
#pragma once

// Data containers of executable bundles, app extensions and groups, and the set-up of the
// built-in bundles' containers.

#include "placerd/daemon/PLNContainer.h"
#include "placerd/daemon/PLNFilesystemScanner.h"

class PLNBundle;

inline constexpr const char* PLNContentProtectionClassKey = "com.quillon.Placeron.ContentProtectionClass";
inline constexpr const char* PLNParentBundleIDKey = "com.quillon.Placeron.ParentBundleID";

// The typed functions are static and hide one another rather than override, so the class named in
// the call decides which kind of object comes back.
class PLNDataContainer : public PLNContainer {
public:
    explicit PLNDataContainer(ContainerPtr c) : PLNContainer(std::move(c)) {}
    // Hides the base's wrap, so that the factories called with this class build a data container
    // and not a plain one.
    static std::shared_ptr<PLNDataContainer> wrap(const ContainerPtr& c) { return std::make_shared<PLNDataContainer>(c); }
    static Result<std::shared_ptr<PLNDataContainer>> dataContainerForExecutableBundle(
        const std::shared_ptr<PLNExecutableBundle>& bundle, bool createIfNeeded, bool temporary, bool* created) {
        return dataContainerOfClassForExecutableBundle<PLNDataContainer>(bundle, createIfNeeded, temporary, created);
    }
    // Gives 3 when no class can be read from the metadata.
    int32_t contentProtectionClass();
    void setContentProtectionClass(int32_t cls);

protected:
    // The data container of the bundle as an instance of T, so that each subclass gets its own kind.
    template <class T>
    static Result<std::shared_ptr<T>> dataContainerOfClassForExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                                                             bool createIfNeeded, bool temporary, bool* created);
    // Kept outside the template because nothing in it depends on T; one copy serves all the
    // subclasses.
    static std::optional<Error> dataContainerClassError(const std::shared_ptr<PLNExecutableBundle>& bundle, int* cls,
                                                        std::string* identifier);

private:
    // Guarded by lock_. 0 means not read yet, so the first call of the getter goes to the
    // metadata.
    int32_t contentProtectionClass_ = 0;
};

template <class T>
Result<std::shared_ptr<T>> PLNDataContainer::dataContainerOfClassForExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                                                                   bool create, bool temporary, bool* created) {
    int cls = 0;
    std::string id;
    // Stops before any container is looked up or made if the bundle has no content class for its
    // data.
    if (auto e = dataContainerClassError(bundle, &cls, &id)) return *e;
    // A temporary container is a fresh one, so the create flag plays no part on this path. The
    // created flag is set before the attempt; callers must check the result before they rely on
    // it.
    if (temporary) {
        if (created) *created = true;
        return tempContainerWithIdentifier<T>(id, cls);
    }
    // Here the create flag counts: without it, only a container that already exists can be
    // returned.
    return containerWithIdentifier<T>(id, cls, create, created);
}

// Adds the link from an extension's data back to the bundle that contains the extension, kept in
// the metadata and cached here.
class PLNPluginDataContainer : public PLNDataContainer {
public:
    explicit PLNPluginDataContainer(ContainerPtr c) : PLNDataContainer(std::move(c)) {}
    static std::shared_ptr<PLNPluginDataContainer> wrap(const ContainerPtr& c) {
        return std::make_shared<PLNPluginDataContainer>(c);
    }
    static Result<std::shared_ptr<PLNPluginDataContainer>> pluginDataContainerWithIdentifier(const std::string& id,
                                                                                           bool create, bool* created);
    // Hides the function of the same name in the base, which would return the container as a plain
    // data container without the parent bundle calls.
    static Result<std::shared_ptr<PLNPluginDataContainer>> dataContainerForExecutableBundle(
        const std::shared_ptr<PLNExecutableBundle>& bundle, bool createIfNeeded, bool temporary, bool* created) {
        return dataContainerOfClassForExecutableBundle<PLNPluginDataContainer>(bundle, createIfNeeded, temporary, created);
    }
    std::optional<std::string> parentBundleID();
    void setParentBundleID(const std::string& id);

private:
    // Guarded by lock_. Empty means unknown, either not read yet or dropped after a failed save,
    // and makes the getter ask the metadata.
    std::optional<std::string> parentBundleID_;
};

class PLNGroupContainer : public PLNDataContainer {
public:
    explicit PLNGroupContainer(ContainerPtr c) : PLNDataContainer(std::move(c)) {}
    static std::shared_ptr<PLNGroupContainer> wrap(const ContainerPtr& c) { return std::make_shared<PLNGroupContainer>(c); }
    // The container is made live before it is returned, even if it already existed.
    static Result<std::shared_ptr<PLNGroupContainer>> groupContainerWithIdentifier(const std::string& id, bool create);
    static Result<std::shared_ptr<PLNGroupContainer>> dataContainerForExecutableBundle(
        const std::shared_ptr<PLNExecutableBundle>& bundle, bool createIfNeeded, bool temporary, bool* created) {
        return dataContainerOfClassForExecutableBundle<PLNGroupContainer>(bundle, createIfNeeded, temporary, created);
    }
};

// Must be owned by a shared_ptr before createBuiltInAppContainers() is called, since it hands
// itself to the scanner as a shared delegate.
class PLNContainerProtectionMigrator : public PLNFilesystemScannerDelegate,
                                       public std::enable_shared_from_this<PLNContainerProtectionMigrator> {
public:
    Status createBuiltInAppContainers();
    Status scanExecutableBundle(const std::shared_ptr<PLNExecutableBundle>& bundle,
                                const std::shared_ptr<PLNBundleContainer>& container) override;
    // Takes any bundle: only an executable one can be given a data container.
    Status setUpDataContainersForBundle(const std::shared_ptr<PLNBundle>& bundle);
};
