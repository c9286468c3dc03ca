#pragma once
// File, property-list and preference helpers of the carrier-bundle machinery, and the mobile
// user's file operations (links, removals, copies) through which bundle links are made.
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kestros/plist/Value.h"

// The scope of the file operations; it holds no state (there is no release pool here).
class ScopedReleasePool {
public:
    bool fileExists(const std::string& path) const;
    // Removes the item, a folder with everything in it; 0 or the errno.
    int removeFileAtPath(const std::string& path) const;
    // Copies or moves source to destination and gives the copy the owner; never follows links
    // and never changes the source. 0, 17 (a folder onto a file) or the errno of the first
    // failure, also of a failed item of a merge.
    int moveOrCopyItem(const std::string& source, const std::string& destination, uid_t uid, gid_t gid,
                       bool copy) const;
    int copyItemAsCurrentUser(const std::string& source, const std::string& destination) const;
    int createDirectory(const std::string& path, mode_t mode, bool intermediate) const;
    // The directory with the permissions and, when the names are not empty, that owner and group
    // (names of the device's accounts); 0 or the errno (EINVAL for an unknown name).
    int createDirectoryWithAttributes(const std::string& path, mode_t mode, const std::string& owner,
                                      const std::string& group, bool intermediate) const;
    // Sets the attributes (the keys below) on a file, or on everything below a folder and then the
    // folder: 5 when nothing is at the path, else the folder's own error, else the last one, else 0.
    int setAttributesRecursively(const std::string& path, const kestros::plist::Value& attributes) const;
    int setOwnerOfPath(const std::string& path, uid_t uid, gid_t gid, bool recursive) const;
    // basename and dirname, cut to 1023 bytes.
    std::string fileNameOfPath(const std::string& path) const;
    std::string directoryOfPath(const std::string& path) const;
    std::string resolvedPath(const std::string& path) const;
    std::string readSymbolicLink(const std::string& path) const;
    int listDirectory(const std::string& path, std::vector<std::string>& out, bool fullPaths) const;
    std::optional<kestros::plist::Value> copyDictionaryFromFile(const std::string& path) const;
    std::optional<std::vector<uint8_t>> copyDataFromFile(const std::string& path) const;
    bool writeDictionaryToFile(const std::string& path, const kestros::plist::Value* dictionary) const;
    bool writeDataToFile(const std::string& path, const std::vector<uint8_t>* data) const;
    bool createEmptyFile(const std::string& path) const;
};

// Keys of an attribute dictionary: numbers; links keep their permissions.
inline constexpr const char* kFileOwnerAccountID = "FileOwnerAccountID";
inline constexpr const char* kFileGroupOwnerAccountID = "FileGroupOwnerAccountID";
inline constexpr const char* kFilePosixPermissions = "FilePosixPermissions";

// Placing source at target in one step, else item by item; false when any item failed.
bool mergeItemInto(const std::string& source, const std::string& target, bool copy, uid_t uid, gid_t gid);

// A dictionary from a property-list file; logs "Failed to load the file: " when there is none.
std::optional<kestros::plist::Value> copyDictionaryAtPath(const std::string& path);

// Carrier files reach the daemon through links and folders of the mobile user, which any mobile
// process can swap. A carrier file is taken only when the final file (links followed) lies in the
// device root, belongs to root, the root's owner or this process's user, is writable by nobody
// else, and no folder from the root down to it is writable by another user. The reason a file is
// refused, empty when it is taken; a missing file gives "missing".
// One exception: the overlay files this daemon generates are moved into the mobile user's overlay
// folder by the mobile helper, so they are mobile's. A file directly in that folder that fails
// only the owner or mode tests is taken when the SHA-256 of its bytes is the one recorded for its
// path when this daemon wrote it (recordOverlayCarrierFile); any other file there stays refused.
std::string carrierFileRefusal(const std::string& path);
// The dictionary of such a file, read from the checked file itself; a refusal is logged with the
// file and the reason, a file taken by its recorded digest is logged too.
std::optional<kestros::plist::Value> copyTrustedCarrierDictionary(const std::string& path);
// Such dictionaries for a reader that asks for the same few files again and again. Each file is
// opened and judged on every call; its bytes are read and parsed again only when the file opened
// differs from the one taken last time by device, inode, size, modification or change time. A
// file changed within the last second is not kept. Not thread-safe: one owner's queue.
class TrustedCarrierFileCache {
public:
    std::optional<kestros::plist::Value> copy(const std::string& path);
    // Files read and parsed so far.
    size_t parses() const { return parses_; }

    static constexpr int64_t kSettleNanoseconds = 1000000000;

private:
    struct Stamp {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtimeNs = 0;
        int64_t ctimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Entry {
        Stamp stamp;
        std::string resolved;
        bool byDigest = false;
        kestros::plist::Value dict;
    };
    // The paths asked are a handful per domain; more means roots that came and went (tests).
    static constexpr size_t kMaxEntries = 32;
    std::map<std::string, Entry> entries_;
    size_t parses_ = 0;
};
// Records the digest of the bytes this daemon wrote to the overlay file at path (links
// resolved), in a preference domain of the daemon's own user, so it holds across restarts.
bool recordOverlayCarrierFile(const std::string& path, std::span<const uint8_t> bytes);

// Preference helpers (current user, any host); a missing value removes the key.
std::optional<kestros::plist::Value> copyPreferenceValue(const std::string& domain, const std::string& key,
                                                         const std::optional<kestros::plist::Value>& fallback);
void setPreferenceValue(const std::string& domain, const std::string& key,
                        const std::optional<kestros::plist::Value>& value);
inline constexpr const char* kDeviceSpecificDomain = "com.quillon.telvane.device_specific_nobackup";
inline constexpr const char* kCarrierBundlePreferenceDomain = "com.quillon.telvane.carrier_bundle";
std::optional<kestros::plist::Value> copyDeviceSpecificPreference(const std::string& key,
                                                                  const std::optional<kestros::plist::Value>& fallback);
void setDeviceSpecificPreference(const std::string& key, const std::optional<kestros::plist::Value>& value);
// The same domain and behaviour, for callers that hold the values by reference.
std::optional<kestros::plist::Value> copyDeviceSpecificPreferenceNoBackup(
    const std::string& key, const std::optional<kestros::plist::Value>& fallback);
void setDeviceSpecificPreferenceNoBackup(const std::string& key, const std::optional<kestros::plist::Value>& value);
std::optional<kestros::plist::Value> copyCarrierBundlePreference(const std::string& key,
                                                                 const std::optional<kestros::plist::Value>& fallback);
void setCarrierBundlePreference(const std::string& key, const std::optional<kestros::plist::Value>& value);
void setCarrierBundlePreferenceWithPlaceholder(const std::string& key,
                                               const std::optional<kestros::plist::Value>& value);

// What the mobile user's helper does for the bundle machinery. 0 or an errno.
class MobileFileOps {
public:
    virtual ~MobileFileOps() = default;
    // Makes linkPath a symbolic link to target (replacing a link or file there).
    virtual int linkBundle(const std::string& target, const std::string& linkPath, const std::string& domain) = 0;
    // Removes a file, a link or an empty folder.
    virtual int removePath(const std::string& path, const std::string& domain) = 0;
    // Copies sourceDirectory/name to destinationDirectory/name, readable by others.
    virtual int copyFile(const std::string& sourceDirectory, const std::string& destinationDirectory,
                         const std::string& name) = 0;
};

// Paths sent to the helper are cut at this many bytes, as the helper's own limit.
inline constexpr size_t kMaxHelperPathBytes = 1023;

// The mobile helper, or none when it cannot be reached (asked again on the next call); a test may
// put other operations in its place, or none.
std::shared_ptr<MobileFileOps> getMobileFileOps();
void setMobileFileOpsForTesting(std::shared_ptr<MobileFileOps> ops, bool none = false);
// The operations acting directly in the device root.
std::shared_ptr<MobileFileOps> makeDeviceRootFileOps();

// Caps of a download: the bytes received and, for gzip, the bytes after decoding.
inline constexpr size_t kMaxFetchBytes = size_t(16) << 20;
inline constexpr size_t kMaxDecodedBytes = size_t(32) << 20;
// An https GET (status 200 only, redirects within https, the caps above); gzip bodies are
// decoded. False, with no data, for any other content encoding or a failed decoding.
bool fetchURLData(const std::string& url, std::vector<uint8_t>& data);
// A property list from a file (fromFile) or from an https URL; logs "Failed to load the file: ".
std::optional<kestros::plist::Value> loadFileData(const std::string& url, bool fromFile);
