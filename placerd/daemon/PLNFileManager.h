#pragma once

// The installer's only door to the file system, and the archive extraction of packages.
//
// Paths that come from outside (package contents, links inside them) never lead out of the tree
// they belong to: realPathForURL() compares path components of resolved paths, and checks the
// resolved target of every link.

#include <fts.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "placerd/daemon/PLNErrors.h"

// Extended attributes that mark bundles (in the "user." namespace on this system).
inline constexpr const char* PLNPlaceholderAttribute = "user.com.quillon.placerd.placeholder";
inline constexpr const char* PLNInstallTypeAttribute = "user.com.quillon.placerd.installType";
inline constexpr const char* PLNContainerBundleIDAttribute = "user.com.quillon.placerd.container_bundle_id";
// The prefix of every attribute the installer itself owns; an archive never brings one in.
inline constexpr const char* PLNOwnAttributePrefix = "com.quillon.placerd.";

class PLNFileManager {
public:
    static PLNFileManager& defaultManager();

    // An empty path stands for a null URL.
    Status removeItemAtURL(const fs::path& url);
    Status createDirectoryAtURL(const fs::path& url, bool withIntermediateDirectories, mode_t mode,
                                int protectionClass = -1);
    Status copyItemAtURL(const fs::path& from, const fs::path& to);
    Status copyItemIfExistsAtURL(const fs::path& from, const fs::path& to);
    Status moveItemAtURL(const fs::path& from, const fs::path& to);
    Status moveItemIfExistsAtURL(const fs::path& from, const fs::path& to);
    Result<fs::path> createTemporaryDirectoryInDirectoryURL(const fs::path& dir);
    Result<std::vector<fs::path>> urlsForItemsInDirectoryAtURL(const fs::path& dir, bool ignoringSymlinks);
    Status createSymbolicLinkAtURL(const fs::path& link, const fs::path& destination);
    // The link's target; a relative content is taken relative to the link's own folder.
    Result<fs::path> destinationOfSymbolicLinkAtURL(const fs::path& link);
    bool itemExistsAtURL(const fs::path& url);
    bool itemDoesNotExistAtURL(const fs::path& url);
    Result<int> dataProtectionClassOfItemAtURL(const fs::path& url);
    Status setDataProtectionClassOfItemAtURL(const fs::path& url, int protectionClass,
                                             const std::function<bool(int currentClass)>& predicate = {});
    // A physical walk; the block answers false (with an error or none) to stop.
    Status traverseDirectory(const fs::path& url, const std::function<bool(FTSENT*, std::optional<Error>&)>& block);
    Status captureStoreDataFromDirectory(const fs::path& from, const fs::path& to, bool doCopy, bool failureIsFatal);
    Status markBundleAsPlaceholder(const fs::path& bundle);
    bool bundleAtURLIsPlaceholder(const fs::path& bundle);
    Status setInstallType(uint64_t installType, const fs::path& bundle);
    Result<uint64_t> installTypeForBundle(const fs::path& bundle);

    // Owner and modes of an installed tree, refusing links that lead out of it.
    Status standardizeOwnershipAtURL(const fs::path& url, uid_t uid, gid_t gid, bool validateSymlinks);
    // The real path of suspicious when it stays inside base; none (logged) otherwise.
    std::optional<fs::path> realPathForURL(const fs::path& suspicious, const fs::path& base);
    std::optional<fs::path> realPathAllowingNonExistentPathComponents(const fs::path& url, bool allow);
    std::optional<fs::path> realPathWhatExistsInPath(const fs::path& url);
    bool validateSymlink(const std::string& path, int startingDepth, int* endingDepth);

    // Test hooks: the rename and removal calls of moves, to stand for other file systems.
    std::function<int(const char*, const char*)> renameForTests;
    std::function<Status(const fs::path&)> removeAfterCopyForTests;
    // The unlink of single items during removal, to stand for items that vanish or resist.
    std::function<int(const char*)> unlinkForTests;

private:
    Status copyTree(const fs::path& from, const fs::path& to);
};

class PLNBOMWrapper {
public:
    // Whether an extended attribute an archive carries (name without the "user." namespace) is restored.
    static bool extractedAttributeIsKept(std::string_view name);
    static Status extractZipArchiveAtURL(const fs::path& archive, const fs::path& destination);
};
