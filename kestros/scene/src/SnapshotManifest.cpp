/*
 * Keeps an application's snapshot records in memory, mirrors them to a manifest.plist index and
 * stores their images in one folder per group. Callers change the records inside a transaction,
 * which runs on a serial queue and saves the index at its end. Image generation runs on the same
 * queue, so it follows a transaction that was queued before it. The record list is shared between
 * that queue and direct callers, so methods that touch it after construction hold mutex_. Queries
 * hand out copies, while creation hands out the live record.
 */
#include "kestros/scene/SnapshotManifest.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <map>

#include "kestros/log/Log.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Root.h"
#include "kestros/time/Clock.h"

namespace kestros::scene {

namespace fs = std::filesystem;
using plist::Value;

namespace {

// Rounds to the nearest whole scale, halves away from zero: 2.0 gives "@2x", 1.5 also gives "@2x",
// and 1.0 or less gives no suffix.
std::string scaleSuffix(double scale) {
    long n = std::lround(scale);
    return n > 1 ? "@" + std::to_string(n) + "x" : "";
}

// The keys written here are the ones fromValue reads back, so a renamed key has to change in both.
// Unset optional fields are left out rather than written with a placeholder.
Value toValue(const ManifestSnapshot& s) {
    plist::Dictionary d;
    d.set("identifier", Value(s.identifier));
    d.set("groupID", Value(s.groupID));
    d.set("name", Value(s.name));
    d.set("contentType", Value(s.contentType));
    d.set("referenceWidth", Value(s.referenceWidth));
    d.set("referenceHeight", Value(s.referenceHeight));
    d.set("interfaceOrientation", Value(s.interfaceOrientation));
    d.set("imageScale", Value(s.imageScale));
    d.set("fullScreen", Value(s.fullScreen));
    if (s.statusBarSettings) {
        d.set("statusBarHidden", Value(s.statusBarSettings->hidden));
        d.set("statusBarStyle", Value(s.statusBarSettings->style));
    }
    d.set("compatibilityMode", Value(s.compatibilityMode));
    d.set("backgroundStyle", Value(s.backgroundStyle));
    if (s.extendedData) d.set("extendedData", *s.extendedData);
    if (s.expirationDate) d.set("expirationDate", Value(*s.expirationDate));
    d.set("creationDate", Value(s.creationDate));
    d.set("fileName", Value(s.fileName));
    return Value(std::move(d));
}

// A stored entry; entries that are not dictionaries or lack their identity are dropped.
std::optional<ManifestSnapshot> fromValue(const Value& v) {
    if (!v.isDictionary()) return std::nullopt;
    ManifestSnapshot s;
    // An empty groupID is accepted but an empty identifier is not. The remaining fields fall back
    // to defaults, so an entry that lacks them still loads.
    auto id = v.getString("identifier"), group = v.getString("groupID");
    if (!id || !group || id->empty()) return std::nullopt;
    s.identifier = *id;
    s.groupID = *group;
    s.name = v.getString("name").value_or("");
    s.contentType = v.getInt("contentType").value_or(0);
    s.referenceWidth = v.getDouble("referenceWidth").value_or(0);
    s.referenceHeight = v.getDouble("referenceHeight").value_or(0);
    s.interfaceOrientation = v.getInt("interfaceOrientation").value_or(1);
    s.imageScale = v.getDouble("imageScale").value_or(1);
    s.fullScreen = v.getBool("fullScreen").value_or(false);
    // statusBarHidden decides whether status bar settings exist at all; a stored style without it
    // is ignored.
    if (auto h = v.getBool("statusBarHidden"))
        s.statusBarSettings = SnapshotStatusBarSettings{*h, v.getInt("statusBarStyle").value_or(0)};
    s.compatibilityMode = v.getInt("compatibilityMode").value_or(0);
    s.backgroundStyle = v.getInt("backgroundStyle").value_or(0);
    if (auto* e = v.get("extendedData")) s.extendedData = *e;
    if (auto e = v.getDouble("expirationDate")) s.expirationDate = *e;
    s.creationDate = v.getDouble("creationDate").value_or(0);
    s.fileName = v.getString("fileName").value_or("");
    // A file name from the index stays inside the group's folder.
    if (s.fileName.find('/') != std::string::npos || s.fileName.find("..") != std::string::npos) s.fileName.clear();
    return s;
}

}  // namespace

// Fields that are set must all match and unset fields are skipped, so a default predicate matches
// every snapshot. Sizes and scale are compared exactly, without tolerance.
bool SnapshotPredicate::matches(const ManifestSnapshot& s) const {
    // Bit v of the mask stands for value v: mask 6 (bits 1 and 2) accepts 1 and 2 but not 3. The
    // range check comes first because shifting a 64-bit value by 64 or more, or by a negative
    // count, is undefined.
    auto inMask = [](uint64_t mask, int64_t v) { return v >= 0 && v < 64 && (mask & (uint64_t(1) << v)) != 0; };
    if (groupID && *groupID != s.groupID) return false;
    if (name && *name != s.name) return false;
    if (contentTypeMask && !inMask(*contentTypeMask, s.contentType)) return false;
    if (referenceSize && (referenceSize->first != s.referenceWidth || referenceSize->second != s.referenceHeight)) return false;
    if (interfaceOrientationMask && !inMask(*interfaceOrientationMask, s.interfaceOrientation)) return false;
    if (imageScale && *imageScale != s.imageScale) return false;
    return true;
}

// Returns one shared manifest per directory, so two users of a folder do not overwrite each
// other's index. The table holds weak pointers: a manifest lives as long as its users, and the
// next request after that loads it again from disk. The lock covers lookup and creation together,
// otherwise two threads could each make one.
std::shared_ptr<SnapshotManifest> SnapshotManifest::forBundleIdentifier(const std::string& bundleIdentifier,
                                                                        std::optional<fs::path> directory) {
    static std::mutex m;
    static std::map<fs::path, std::weak_ptr<SnapshotManifest>> manifests;
    fs::path dir = directory ? *directory : root::path("/var/mobile/Library/Caches/" + bundleIdentifier + "/Snapshots");
    std::lock_guard lock(m);
    if (auto existing = manifests[dir].lock()) return existing;
    auto made = std::make_shared<SnapshotManifest>(bundleIdentifier, dir);
    manifests[dir] = made;
    return made;
}

// load_ takes no lock, which is fine here because no other thread can reach the object before its
// constructor returns.
SnapshotManifest::SnapshotManifest(std::string bundleIdentifier, fs::path directory)
    : bundleIdentifier_(std::move(bundleIdentifier)),
      directory_(std::move(directory)),
      queue_(dispatch::Queue::createSerial("snapshot-manifest." + bundleIdentifier_,
                                           dispatch::Queue::global(dispatch::Priority::Background))) {
    load_();
}

// Turns any text into a single path component. Letters, digits, '-' and '_' stay and each other
// byte becomes '_', so "com.example/a" gives "com_example_a"; slashes and dots cannot survive. The
// cast is needed because isalnum is undefined for negative char values.
std::string SnapshotManifest::normalizeSnapshotName(const std::string& name) {
    std::string out;
    for (char c : name) out += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return out.empty() ? "snapshot" : out;
}

fs::path SnapshotManifest::groupDirectory_(const std::string& groupID) const {
    return directory_ / normalizeSnapshotName(groupID);
}

// A missing or unreadable index leaves the manifest empty without a message. Expired entries are
// dropped from memory here, but the file on disk keeps them until the next save_.
void SnapshotManifest::load_() {
    auto index = plist::readFile(directory_ / "manifest.plist");
    if (!index.ok()) return;
    if (!index->isArray()) {
        log::message(log::kNotice, "Ignoring the snapshot index of {}: not a list", bundleIdentifier_);
        return;
    }
    for (auto& e : index->elements()) {
        auto s = fromValue(e);
        if (!s) continue;
        snapshots_.push_back(std::make_shared<ManifestSnapshot>(std::move(*s)));
        nextIdentifier_++;
    }
    dropExpired_();
}

// Rewrites the whole index from snapshots_. Callers hold mutex_ so the list cannot change during
// the walk. A failed write is logged and not reported to the caller.
void SnapshotManifest::save_() {
    std::vector<Value> list;
    for (auto& s : snapshots_) list.push_back(toValue(*s));
    std::error_code ec;
    fs::create_directories(directory_, ec);
    auto st = plist::writeFile(directory_ / "manifest.plist", Value::array(std::move(list)), plist::Format::Binary);
    if (!st.ok()) log::message(log::kErr, "Cannot write the snapshot index of {}", bundleIdentifier_);
}

// Removes records whose expiration is at or before now, together with their image files. A file
// that cannot be removed does not keep its record alive. The caller holds mutex_, except during
// construction, and does the saving.
void SnapshotManifest::dropExpired_() {
    double now = time::wallSeconds();
    SnapshotPredicate none;
    std::vector<ManifestSnapshotPtr> keep;
    for (auto& s : snapshots_) {
        if (s->expirationDate && *s->expirationDate <= now) {
            std::error_code ec;
            if (!s->fileName.empty()) fs::remove(groupDirectory_(s->groupID) / s->fileName, ec);
            continue;
        }
        keep.push_back(s);
    }
    snapshots_.swap(keep);
}

// Queues the body to run with mutex_ held, then saves once. Expired records go first, so the body
// does not see them. The completion runs after the lock is released, so it does not block other
// threads' access to the manifest. Capturing self keeps the manifest alive until the work is done,
// which requires that a shared_ptr owns it.
void SnapshotManifest::beginSnapshotAccessTransaction(std::function<void()> body, std::function<void()> completion) {
    queue_->async([self = shared_from_this(), body = std::move(body), completion = std::move(completion)] {
        {
            std::lock_guard lock(self->mutex_);
            self->dropExpired_();
        }
        {
            // The body calls back into the manifest under the same lock.
            std::lock_guard lock(self->mutex_);
            if (body) body();
            self->save_();
        }
        if (completion) completion();
    });
}

// Returns the live record, so the caller fills in name, scale and the rest on the object the
// manifest holds. Nothing is saved here; the end of the surrounding transaction does that.
ManifestSnapshotPtr SnapshotManifest::createSnapshotWithGroupID(const std::string& groupID) {
    std::lock_guard lock(mutex_);
    auto s = std::make_shared<ManifestSnapshot>();
    s->identifier = std::to_string(nextIdentifier_++);
    s->groupID = groupID;
    s->creationDate = time::wallSeconds();
    snapshots_.push_back(s);
    return s;
}

// Deletes matching records and their images, then saves at once. A default predicate therefore
// empties the manifest.
void SnapshotManifest::deleteSnapshotsMatchingPredicate(const SnapshotPredicate& predicate) {
    std::lock_guard lock(mutex_);
    std::vector<ManifestSnapshotPtr> keep;
    for (auto& s : snapshots_) {
        if (!predicate.matches(*s)) {
            keep.push_back(s);
            continue;
        }
        std::error_code ec;
        if (!s->fileName.empty()) fs::remove(groupDirectory_(s->groupID) / s->fileName, ec);
    }
    snapshots_.swap(keep);
    save_();
}

// Fetches the image without holding mutex_, so a slow provider does not block queries. didGenerate
// reports whether there is data, before anything is written; didSave follows with the result of
// the write, and is also called with false when there is no data.
void SnapshotManifest::generateImageForSnapshot(const ManifestSnapshotPtr& snapshot, std::shared_ptr<SnapshotDataProvider> provider,
                                                std::function<void(bool)> didGenerate, std::function<void(bool)> didSave) {
    queue_->async([self = shared_from_this(), snapshot, provider = std::move(provider), didGenerate = std::move(didGenerate),
                   didSave = std::move(didSave)] {
        std::optional<std::vector<uint8_t>> data;
        if (provider) data = provider->fetchImageData();
        if (didGenerate) didGenerate(data.has_value());
        if (!data) {
            if (didSave) didSave(false);
            return;
        }
        bool saved = false;
        {
            std::lock_guard lock(self->mutex_);
            // A snapshot deleted while its image was made is not written.
            bool present = std::find(self->snapshots_.begin(), self->snapshots_.end(), snapshot) != self->snapshots_.end();
            if (present) {
                fs::path dir = self->groupDirectory_(snapshot->groupID);
                std::string file = normalizeSnapshotName(snapshot->name.empty() ? snapshot->identifier : snapshot->name) +
                                   scaleSuffix(snapshot->imageScale) + ".png";
                // Two live snapshots never share a file.
                for (auto& other : self->snapshots_)
                    if (other != snapshot && other->groupID == snapshot->groupID && other->fileName == file) {
                        file = normalizeSnapshotName(snapshot->identifier) + "-" + file;
                        break;
                    }
                std::error_code ec;
                fs::create_directories(dir, ec);
                std::ofstream out(dir / file, std::ios::binary | std::ios::trunc);
                out.write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
                saved = static_cast<bool>(out);
                if (saved) {
                    // Set only after a successful write, so the index does not name an image that
                    // failed to be written.
                    snapshot->fileName = file;
                    self->save_();
                } else {
                    log::message(log::kErr, "Cannot write the snapshot image of {}", self->bundleIdentifier_);
                }
            }
        }
        if (didSave) didSave(saved);
    });
}

std::vector<ManifestSnapshot> SnapshotManifest::snapshotsForGroupID(const std::string& groupID) const {
    SnapshotPredicate p;
    p.groupID = groupID;
    return snapshotsMatchingPredicate(p);
}

// Filters expired records itself, because they stay in the list until the next dropExpired_. The
// results are copies and do not follow later changes.
std::vector<ManifestSnapshot> SnapshotManifest::snapshotsMatchingPredicate(const SnapshotPredicate& predicate) const {
    std::lock_guard lock(mutex_);
    std::vector<ManifestSnapshot> out;
    double now = time::wallSeconds();
    for (auto& s : snapshots_)
        if (predicate.matches(*s) && !(s->expirationDate && *s->expirationDate <= now)) out.push_back(*s);
    return out;
}

// Gives no path for a snapshot whose image was not saved yet or whose file is gone. It works from
// the copy passed in and does not look at the record list, so it takes no lock.
std::optional<fs::path> SnapshotManifest::imagePathForSnapshot(const ManifestSnapshot& snapshot) const {
    if (snapshot.fileName.empty()) return std::nullopt;
    fs::path p = groupDirectory_(snapshot.groupID) / snapshot.fileName;
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return std::nullopt;
    return p;
}

void SnapshotManifest::flushForTests() {
    // Image work queued by a transaction lands behind it; two rounds cover it.
    queue_->sync([] {});
    queue_->sync([] {});
}

}  // namespace kestros::scene
