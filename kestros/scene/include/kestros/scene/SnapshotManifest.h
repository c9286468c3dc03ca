#pragma once

// The snapshot store of one application: snapshots grouped by group identifier (a scene
// identifier), each with a name, content type, reference size, interface orientation, image
// scale, optional extended data and expiration date, and the image file a data provider made.
// Changes happen inside access transactions, which run one at a time, in the order begun, on the
// manifest's own queue; image generation and file writing also run there. The index lives in
// "<directory>/manifest.plist" and the images beside it, so both survive the process; expired
// snapshots are dropped when the index is read and at each transaction. Queries may come from
// any thread.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kestros/dispatch/Queue.h"
#include "kestros/plist/Value.h"

namespace kestros::scene {

struct SnapshotStatusBarSettings {
    bool hidden = false;
    int64_t style = 0;
};

struct ManifestSnapshot {
    std::string identifier;  // unique in the manifest
    std::string groupID;
    std::string name;
    int64_t contentType = 0;
    double referenceWidth = 0, referenceHeight = 0;
    int64_t interfaceOrientation = 1;
    double imageScale = 1;
    bool fullScreen = false;
    std::optional<SnapshotStatusBarSettings> statusBarSettings;
    int64_t compatibilityMode = 0, backgroundStyle = 0;
    std::optional<plist::Value> extendedData;
    std::optional<double> expirationDate;  // wall seconds of the platform clock
    double creationDate = 0;
    std::string fileName;  // relative to the group's folder; empty until the image is saved
};
using ManifestSnapshotPtr = std::shared_ptr<ManifestSnapshot>;

// Which snapshots a deletion or query selects. The content-type and orientation masks have bit
// (1 << value) for each value they select; an absent field selects everything.
struct SnapshotPredicate {
    std::optional<std::string> groupID{};
    std::optional<std::string> name{};
    std::optional<uint64_t> contentTypeMask{};
    std::optional<std::pair<double, double>> referenceSize{};
    std::optional<uint64_t> interfaceOrientationMask{};
    std::optional<double> imageScale{};
    bool matches(const ManifestSnapshot& s) const;
};

// Gives the store the PNG data of one snapshot.
class SnapshotDataProvider {
public:
    virtual ~SnapshotDataProvider() = default;
    virtual std::optional<std::vector<uint8_t>> fetchImageData() = 0;
};

class SnapshotManifest : public std::enable_shared_from_this<SnapshotManifest> {
public:
    // The manifest of an application, under <root>/var/mobile/Library/Caches/<id>/Snapshots
    // unless a directory is given; one object per directory while it is held.
    static std::shared_ptr<SnapshotManifest> forBundleIdentifier(const std::string& bundleIdentifier,
                                                                 std::optional<std::filesystem::path> directory = std::nullopt);
    SnapshotManifest(std::string bundleIdentifier, std::filesystem::path directory);

    const std::string& bundleIdentifier() const { return bundleIdentifier_; }
    const std::filesystem::path& directory() const { return directory_; }

    // The body runs on the manifest's queue after every earlier transaction and its image work;
    // the index is written after it, then the completion runs (on the manifest's queue).
    void beginSnapshotAccessTransaction(std::function<void()> body, std::function<void()> completion = {});
    // Inside a transaction only (and by the deletion of everything outside one).
    ManifestSnapshotPtr createSnapshotWithGroupID(const std::string& groupID);
    void deleteSnapshotsMatchingPredicate(const SnapshotPredicate& predicate);
    // Image work: the provider's data is written to the snapshot's file. didGenerate hears whether
    // data came out, didSave whether the file is there (both on the manifest's queue).
    void generateImageForSnapshot(const ManifestSnapshotPtr& snapshot, std::shared_ptr<SnapshotDataProvider> provider,
                                  std::function<void(bool)> didGenerate, std::function<void(bool)> didSave);

    // Copies, oldest first.
    std::vector<ManifestSnapshot> snapshotsForGroupID(const std::string& groupID) const;
    std::vector<ManifestSnapshot> snapshotsMatchingPredicate(const SnapshotPredicate& predicate) const;
    std::optional<std::filesystem::path> imagePathForSnapshot(const ManifestSnapshot& snapshot) const;

    // Names become file names: characters other than letters, digits, "-" and "_" become "_",
    // and no name becomes "snapshot".
    static std::string normalizeSnapshotName(const std::string& name);
    // Waits until the queued transactions and image work have run (tests, shutdown).
    void flushForTests();

private:
    void load_();
    void save_();
    void dropExpired_();
    std::filesystem::path groupDirectory_(const std::string& groupID) const;

    std::string bundleIdentifier_;
    std::filesystem::path directory_;
    dispatch::QueuePtr queue_;
    mutable std::recursive_mutex mutex_;
    std::vector<ManifestSnapshotPtr> snapshots_;
    uint64_t nextIdentifier_ = 1;
};
using SnapshotManifestPtr = std::shared_ptr<SnapshotManifest>;

}  // namespace kestros::scene
