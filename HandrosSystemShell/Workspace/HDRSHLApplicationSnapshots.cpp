// The application record's snapshots.
//
// Snapshots live in the application's snapshot manifest under its caches; every change is an
// access transaction of the manifest, and the image is written by the manifest from the scene
// snapshot's data provider.

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

#include "HandrosSystemShell/Workspace/HDRSHLApplication.h"
#include "HandrosSystemShell/Workspace/HDRSHLImageFunctions.h"
#include "HandrosSystemShell/Workspace/HDRSHLSceneSnapshot.h"
#include "HandrosSystemShell/Workspace/HDRSHLShellServices.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/plist/KeyedArchive.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/wlx/WLXLogging.h"

namespace fs = std::filesystem;
using kestros::plist::Value;
namespace scene = kestros::scene;

namespace {

// The common starting point for matching stored images; callers add the scene, name, size or scale
// to narrow it.
kestros::scene::SnapshotPredicate imageSnapshots() {
    kestros::scene::SnapshotPredicate p;
    p.contentTypeMask = 1;  // content type 0: stored images
    return p;
}

}  // namespace

fs::path HDRSHLApplication::snapshotDirectory() const {
    return HDRSHLApplicationCachesPath(bundleIdentifier_) / "Snapshots";
}

// Created on first use and kept, so later calls share one manifest object. Code that works in a
// transaction copies the pointer into its block, which then needs nothing from the application
// record.
const scene::SnapshotManifestPtr& HDRSHLApplication::_snapshotManifest() const {
    if (!snapshotManifest_) snapshotManifest_ = scene::SnapshotManifest::forBundleIdentifier(bundleIdentifier_, snapshotDirectory());
    return snapshotManifest_;
}

// Completion receives 0 once the image is generated, 1 for unusable input and 4 when the scene
// cannot be drawn or the image not made. Failures found before the transaction call it directly,
// before this method returns; later results arrive asynchronously on the main queue. Callers have
// to cope with both.
void HDRSHLApplication::saveSnapshotForScene(const scene::ScenePtr& s, const SnapshotRequest& request,
                                             std::function<void(int64_t)> completion) {
    // Captures by reference, so it may be used only while this method is running; the blocks below
    // capture completion by value instead.
    auto done = [&](int64_t code) {
        if (completion) completion(code);
    };
    // The null test has to come first, since the identifier is read from the scene.
    if (!s || s->identifier().empty() || request.frame.isEmpty()) {
        kestros::log::message(kestros::log::kNotice, "Unable to save snapshot due to missing information: {}", request.name);
        return done(1);
    }
    // A scene without a live client has nothing that could draw it.
    if (!s->isValid()) {
        kestros::log::message(kestros::log::kNotice, "Unable to find context host manager for context: {}", request.name);
        return done(4);
    }
    if (request.scale <= 0) {
        kestros::log::message(kestros::log::kNotice, "Invalid scale specified for saving a snapshot: {}", request.scale);
        return done(1);
    }
    HDRSHLSceneSnapshotContext context;
    context.sceneID = s->identifier();
    context.frame = request.frame;
    context.scale = request.scale;
    context.opaque = false;
    context.expirationDate = request.expirationDate;
    // The picture is taken during this call, before the transaction, so the blocks below need only
    // the picture and no longer the scene.
    auto picture = HDRSHLCaptureSceneSnapshot(s, context);
    if (!picture) {
        kestros::log::message(kestros::log::kErr, "[{}] unable to snapshot scene with context: {}", bundleIdentifier_, request.name);
        return done(4);
    }
    // Extended data that is too large or cannot be decoded is dropped with a log line, and the
    // snapshot is saved without it.
    std::optional<Value> extended;
    if (request.archivedExtendedData) {
        // Client data: property-list classes only, and bounded.
        if (request.archivedExtendedData->size() <= kMaxExtendedSnapshotDataBytes) {
            auto u = kestros::plist::Unarchiver::create(*request.archivedExtendedData, {});
            if (u.ok()) extended = u->decodeValue("root");
        }
        if (!extended) kestros::log::message(kestros::log::kNotice, "Dropping extended snapshot data of {}", bundleIdentifier_);
    }
    // Counts only saves that passed the checks and the capture, though the transaction may still
    // fail after this.
    ++snapshotSequence_;
    auto manifest = _snapshotManifest();
    std::string name = request.name;
    manifest->beginSnapshotAccessTransaction([manifest, picture, name, extended, completion] {
        const auto& c = picture->context;
        // A new snapshot replaces the scene's earlier one of its size and the suspend snapshot.
        auto same = imageSnapshots();
        // The deletions have to come before the new entry is created, because that entry could
        // match the same scene and size and be deleted with the old ones. For a frame of 320 by
        // 480 the reference size is (320, 480), so a snapshot of 480 by 320 is not matched.
        same.groupID = c.sceneID;
        same.referenceSize = std::make_pair(c.frame.width, c.frame.height);
        same.interfaceOrientationMask = 2;
        manifest->deleteSnapshotsMatchingPredicate(same);
        auto suspend = imageSnapshots();
        suspend.groupID = c.sceneID;
        // Matched by scene and name without a size, so the suspend snapshot goes whatever size it
        // was taken at.
        suspend.name = kHDRSHLSuspendSnapshotName;
        manifest->deleteSnapshotsMatchingPredicate(suspend);
        auto entry = HDRSHLCreateSnapshotForSceneSnapshot(*manifest, *picture, name);
        // The earlier snapshots have already been deleted when this fails.
        if (!entry) {
            kestros::dispatch::Queue::main()->async([completion] {
                if (completion) completion(4);
            });
            return;
        }
        if (extended) entry->extendedData = *extended;
        if (c.expirationDate) entry->expirationDate = *c.expirationDate;
        // The two callbacks report different steps. The first says whether the image was generated
        // and answers the caller; the second says whether it was saved and only logs. A completion
        // code of 0 is therefore no proof that the file was written.
        manifest->generateImageForSnapshot(
            entry, std::make_shared<LDSceneSnapshotDataProvider>(picture),
            [completion](bool generated) {
                kestros::dispatch::Queue::main()->async([completion, generated] {
                    if (completion) completion(generated ? 0 : 4);
                });
            },
            [manifest, entry](bool saved) {
                if (!saved) return;
                std::string what = entry->name;
                kestros::dispatch::Queue::main()->async([what] {
                    // Written only while the client library's logging types have value 4 on.
                    WLXLOG(4, 2, "whirlex snapshotmanifestlog saving snapshot {}", what);
                });
            });
    });
}

// The two queues are function statics, shared by all application records. Each is serial, so work
// within one keeps its order, while main-scene work does not queue up behind the alternate work.
const kestros::dispatch::QueuePtr& HDRSHLApplication::snapshotQueue(bool mainScene) {
    static const auto mainQueue = kestros::dispatch::Queue::createSerial(
        "mainSnapshotQueue", kestros::dispatch::Queue::global(kestros::dispatch::Priority::Background));
    static const auto alternate = kestros::dispatch::Queue::createSerial(
        "alternateSnapshotQueue", kestros::dispatch::Queue::global(kestros::dispatch::Priority::Background));
    return mainScene ? mainQueue : alternate;
}

// Unlike a save, this calls completion before it returns, on the caller's thread, for both
// outcomes: 1 for an empty scene identifier or a scale of 0, otherwise 0.
void HDRSHLApplication::deleteSnapshotForContext(const std::string& sceneIdentifier, const SnapshotRequest& request,
                                                 std::function<void(int64_t)> completion) {
    if (sceneIdentifier.empty() || request.scale == 0) {
        kestros::log::message(kestros::log::kNotice, "Unable to delete snapshot due to incomplete context: {}", request.name);
        if (completion) completion(1);
        return;
    }
    auto manifest = _snapshotManifest();
    auto p = imageSnapshots();
    p.groupID = sceneIdentifier;
    // The name is normalised by the manifest's own function before it is matched. Name, size and
    // scale are all set, so a snapshot of the same scene at another scale is left alone.
    p.name = scene::SnapshotManifest::normalizeSnapshotName(request.name);
    p.referenceSize = std::make_pair(request.frame.width, request.frame.height);
    p.imageScale = request.scale;
    manifest->beginSnapshotAccessTransaction([manifest, p] { manifest->deleteSnapshotsMatchingPredicate(p); });
    // Only the start of the deletion is confirmed.
    if (completion) completion(0);
}

void HDRSHLApplication::deleteAllSnapshots() {
    auto manifest = _snapshotManifest();
    manifest->beginSnapshotAccessTransaction([manifest] { manifest->deleteSnapshotsMatchingPredicate(imageSnapshots()); });
}

// Unlike deleteAllSnapshots, the two flush methods call the manifest directly, without wrapping
// the deletion in a transaction block.
void HDRSHLApplication::flushSnapshots() { _snapshotManifest()->deleteSnapshotsMatchingPredicate(imageSnapshots()); }

void HDRSHLApplication::flushSnapshotsForSceneID(const std::string& sceneIdentifier) {
    auto p = imageSnapshots();
    p.groupID = sceneIdentifier;
    _snapshotManifest()->deleteSnapshotsMatchingPredicate(p);
}

// The surface goes only into the in-memory cache, where the removal timer drops it after five
// seconds; nothing is written to the manifest here. Snapshots filed under the bundle identifier
// are deleted first, and the predicate does not start from imageSnapshots(), so it sets no content
// type.
void HDRSHLApplication::saveSuspendSnapshotForSceneSnapshot(kestros::ui::Surface surface) {
    scene::SnapshotPredicate all;
    all.groupID = bundleIdentifier_;
    if (!_snapshotManifest()->snapshotsForGroupID(bundleIdentifier_).empty()) _snapshotManifest()->deleteSnapshotsMatchingPredicate(all);
    setCachedSnapshotSurface(std::move(surface));
}

void HDRSHLApplication::setCachedSnapshotSurface(std::optional<kestros::ui::Surface> surface) {
    auto same = [](const kestros::ui::Surface& a, const kestros::ui::Surface& b) {
        return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
    };
    // An equal surface returns before setRemovalTimer and does not extend the cache time. Set at 0
    // s and again unchanged at 3 s, the surface still goes at 5 s; a different one set at 3 s
    // stays until 8 s.
    if (cachedSurface_ && surface && same(*cachedSurface_, *surface)) return;
    if (!cachedSurface_ && !surface) return;
    cachedSurface_ = std::move(surface);
    setRemovalTimer();
}

void HDRSHLApplication::setRemovalTimer() {
    // Moving the fire date: an earlier arming that fires finds a newer generation and does nothing.
    uint64_t gen = ++cachedSurfaceGeneration_;
    // The weak pointer lets the record be destroyed while a timer is pending. If generation 1 is
    // armed and then generation 2, the first block finds 2 instead of 1 and leaves the cache to
    // the second.
    kestros::dispatch::Queue::main()->after(std::chrono::seconds(5), [weak = weak_from_this(), gen] {
        auto self = weak.lock();
        if (self && self->cachedSurfaceGeneration_ == gen) self->removalTimerFired();
    });
}

void HDRSHLApplication::removalTimerFired() {
    // Raising the generation also disarms a block still pending when this is called by other means
    // than the timer.
    ++cachedSurfaceGeneration_;
    cachedSurface_.reset();
}

// Looks under the bundle identifier as group and takes the first snapshot the manifest has an
// image path for, skipping entries without one.
std::optional<fs::path> HDRSHLApplication::snapshotImagePath() const {
    for (auto& s : _snapshotManifest()->snapshotsForGroupID(bundleIdentifier_))
        if (auto p = _snapshotManifest()->imagePathForSnapshot(s)) return p;
    return std::nullopt;
}

// Reads and decodes the file on every call and does not consult the cached surface. No snapshot
// and an unreadable file both give nullopt.
std::optional<kestros::ui::Surface> HDRSHLApplication::snapshotImage() const {
    auto p = snapshotImagePath();
    if (!p) return std::nullopt;
    auto image = kestros::ui::readPNG(*p);
    if (!image.ok()) return std::nullopt;
    return std::move(*image);
}

// Picks its snapshot by the same test as snapshotImagePath, so with an unchanged manifest data and
// image belong to the same entry. It stops at that entry even when no extended data was set on it.
std::optional<Value> HDRSHLApplication::extendedSnapshotData() const {
    for (auto& s : _snapshotManifest()->snapshotsForGroupID(bundleIdentifier_))
        if (_snapshotManifest()->imagePathForSnapshot(s)) return s.extendedData;
    return std::nullopt;
}
