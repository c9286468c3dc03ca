#pragma once

// The app container manager: directories for bundles and data, keyed by opaque ids, with a
// metadata property list per container and a store of code-signing information per identifier.
//
// Layout under the device root:
//   /var/containers/<Kind>/<UUID>/           the container's content
//   /var/containers/.metadata/<UUID>.plist   { Identifier, ContentClass, Temporary, Info{...} }
//   /var/containers/.signing.plist           { identifier: signing information }
// Identifiers are never part of a path: they live only inside the property lists, so an identifier
// with "/", ".." or control characters cannot name another place.
//
// Errors are of kContainerErrorDomain; kNoSuchContainer (21) is the one callers interpret.
// Replacement and destruction report their deletions on a global queue.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/plist/Value.h"

namespace kestros::bundle {

inline constexpr const char* kContainerErrorDomain = "KestrosContainerManagerErrorDomain";
enum ContainerErrorCode : int64_t {
    kContainerInvalidArgument = 11,
    kContainerIOError = 5,
    kNoSuchContainer = 21,
    kContainerDeviceLocked = 55,  // a protection change refused while the device is locked
};

// Content classes 1 to 8, as the installer names them.
enum class ContentClass : int {
    AppBundle = 1,
    AppData = 2,
    PluginBundle = 3,
    PluginData = 4,
    VpnPluginBundle = 5,
    VpnPluginData = 6,
    GroupData = 7,
    Framework = 8,
};
bool isValidContentClass(int contentClass);
bool isDataClass(ContentClass contentClass);

class Container {
public:
    Container(std::string uuid, std::string identifier, ContentClass contentClass, std::filesystem::path path,
              bool temporary);

    const std::string& uuid() const { return uuid_; }
    const std::string& identifier() const { return identifier_; }
    ContentClass contentClass() const { return contentClass_; }
    const std::filesystem::path& path() const { return path_; }
    // Read from the store, so that a replacement made through another object shows.
    bool isTemporary() const;

    // One key of the container's information dictionary; none when absent.
    Result<std::optional<plist::Value>> metadataValue(const std::string& key) const;
    // Sets or (with none) removes one key.
    Status setMetadataValue(const std::string& key, std::optional<plist::Value> value);

    // The standard top-level folders of a data container; nothing for bundle containers.
    Status recreateDefaultStructure();
    // Removes all content, then recreates the standard folders.
    Status wipe();
    Result<uint64_t> diskUsage() const;
    // The same; counted gets the bytes seen so far also when the walk fails.
    Result<uint64_t> diskUsage(uint64_t* counted) const;

private:
    std::string uuid_;
    std::string identifier_;
    ContentClass contentClass_;
    std::filesystem::path path_;
    bool temporaryAtCreation_;
};
using ContainerPtr = std::shared_ptr<Container>;

using DeletionCompletion = std::function<void(std::optional<Error>)>;

// Test hook: lets a test make one operation fail as the platform could (none lets it go on).
// Lookup, Destroy and DeleteAfterReplace see the class and identifier asked for or destroyed;
// the others the container's own.
enum class ContainerOperation {
    MetadataWrite,
    Destroy,             // the metadata stays, the completion gets the error
    Replace,
    DeleteAfterReplace,  // the replacement stands, the completion gets the error
    Wipe,
    RecreateStructure,
    DiskUsage,           // fails after the walk, with what it counted
    Lookup,
    GroupIdentifiers,
};
using ContainerFault =
    std::function<std::optional<Error>(ContainerOperation, ContentClass, const std::string& identifier)>;
void setContainerFaultForTests(ContainerFault fault);
// Test hook: sees each protection request as it is asked for (a retry at unlock asks again).
using DataProtectionRequestObserver = std::function<void(ContentClass, const std::string& identifier, int protectionClass,
                                                         bool userApp, bool retryIfLocked)>;
void setDataProtectionObserverForTests(DataProtectionRequestObserver observer);

class ContainerManager {
public:
    static ContainerManager& shared();

    struct Temporary {
        ContainerPtr container;
        bool existed = false;
    };
    // The temporary container of (class, identifier), made when there is none.
    Result<Temporary> temporaryContainer(ContentClass contentClass, const std::string& identifier);
    // The live container of (class, identifier); kNoSuchContainer when there is none.
    Result<ContainerPtr> lookup(ContentClass contentClass, const std::string& identifier);
    Result<std::vector<ContainerPtr>> containers(ContentClass contentClass);
    // Makes the temporary replacement live in place of existing (or of none); the old container is
    // deleted afterwards and the completion told.
    Status replace(const ContainerPtr& existing, const ContainerPtr& replacement, DeletionCompletion deleted);
    void destroy(const ContainerPtr& container, DeletionCompletion done);
    // Moves the container's content to a directory of a new id; the result names the new place,
    // the identifier, class, metadata and state stay. kNoSuchContainer when it is not in the store.
    Result<ContainerPtr> regenerateDirectoryUUID(const ContainerPtr& container);

    // Code-signing information per identifier; kNoSuchContainer when none is stored,
    // kContainerIOError when the store is there but cannot be read.
    Status setCodeSigningInfo(const std::string& identifier, const plist::Value& info, const plist::Value& options);
    Result<plist::Value> codeSigningInfo(const std::string& identifier);
    Status clearCodeSigningCache();

    // Applies a protection class to a container's tree; completion gets 1 on success, else an
    // error code. While the device is locked the change is refused (kContainerDeviceLocked), or,
    // with retryIfLocked, made when the device is next unlocked.
    void setDataProtection(ContentClass contentClass, const std::string& identifier, int protectionClass,
                           bool userApp, bool retryIfLocked, std::function<void(uint64_t)> completion);

    // The group containers the platform associates with a bundle identifier.
    std::vector<std::string> groupContainerIdentifiers(const std::string& bundleIdentifier);
    void setGroupContainerIdentifiers(const std::string& bundleIdentifier, std::vector<std::string> groups);
    // The same in the platform's own form: the identifier as UTF-8 and an error word. None, with
    // the word set, when the platform cannot answer (no or an empty identifier); otherwise the
    // stored answer as it is (an array of strings unless a test stored something else).
    std::optional<plist::Value> copyGroupContainerIdentifiers(const char* bundleIdentifier, uint64_t* error);
    // Test hook: the raw answer for one identifier, malformed ones included.
    void setGroupContainerIdentifierAnswerForTests(const std::string& bundleIdentifier, plist::Value answer);

    std::filesystem::path baseDirectory() const;

private:
    ContainerManager() = default;
};

}  // namespace kestros::bundle
