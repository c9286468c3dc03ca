#pragma once

// The labels the wearer gave elements, kept by element identity, saved in the screen reader's
// preferences ("LabelCache") and shared with the wearer's other devices through the cloud
// key-value store ("SPTLabelCache"). On this device the shared accessor gives no cache, so
// labels are inert; a cache made with create() is complete and is what the tests drive (two
// caches over two stores of one file are two devices of one account).
//
// The cache itself is touched only on its serial queue "spt-label-access-queue" (look-ups wait
// for it, stores do not); cloud reads and writes run on a serial queue of their own at the
// default background priority ("spt-label-cloud-queue"), so that snapshots reach the cloud in
// the order they were taken, and queue their reconcile step back onto the label queue.
//
// What comes from the preferences or the cloud is taken only as string-to-string entries within
// the bounds below; anything else is logged and dropped. Reconcile finds local labels with the
// same identity comparison as store and lookup, so a local label always wins over a cloud one.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <kestros/dispatch/Queue.h>
#include <kestros/plist/Value.h>

#include "SpokelTouch/Elements/SPTElementUniqueIdentification.h"

namespace kestros::cloudkv {
class KeyValueStore;
}

namespace spokeltouch {

inline constexpr const char* kSPTLabelCachePreferenceKey = "LabelCache";
inline constexpr const char* kSPTLabelCacheCloudKey = "SPTLabelCache";
inline constexpr const char* kSPTLabelCacheQueueLabel = "spt-label-access-queue";
inline constexpr const char* kSPTLabelCacheCloudQueueLabel = "spt-label-cloud-queue";

class SPTElementLabelCache : public std::enable_shared_from_this<SPTElementLabelCache> {
public:
    // Bounds of entries taken from outside (preferences, cloud) and of labels stored.
    static constexpr size_t kMaxEntries = 2000;
    static constexpr size_t kMaxKeyBytes = 4096;
    static constexpr size_t kMaxLabelBytes = 1024;

    // Where "LabelCache" is kept: the screen reader's configuration unless a test gives a device
    // of its own (two devices of one account in one process).
    struct Preferences {
        std::function<std::optional<kestros::plist::Value>()> load;
        std::function<void(const kestros::plist::Value&)> save;
    };

    // The shared cache: none on this device.
    static std::shared_ptr<SPTElementLabelCache> sharedManager();
    // Loads "LabelCache" (entries go in as stores do, so of equal identities only the last one
    // read stays; a cache saved here never holds two equal identities, so none is lost), makes the queue, runs the cloud change handler once and observes the
    // store's external changes. The store is the account's default one when none is given.
    static std::shared_ptr<SPTElementLabelCache> create(std::shared_ptr<kestros::cloudkv::KeyValueStore> store = nullptr,
                                                        std::optional<Preferences> preferences = std::nullopt);
    ~SPTElementLabelCache();

    // Asynchronous: a non-empty label replaces the label of every equal identity; an empty or no
    // label removes it; then the cache is saved and published (even when the removal left it
    // empty, so that the cloud copy loses the label too). Other devices keep a label they already
    // have: their reconcile only adds the labels they lack, it never removes one. A label over
    // kMaxLabelBytes is refused (logged).
    void storeUserLabel(std::optional<std::string> label, const SPTElementUniqueIdentificationPtr& identification);
    // Synchronous: the label of the first stored identity equal to this one.
    std::optional<std::string> userLabelForIdentification(const SPTElementUniqueIdentificationPtr& identification);

    // For tests: the entries, in the order stored.
    std::vector<std::pair<std::string, std::string>> entries();

    SPTElementLabelCache(const SPTElementLabelCache&) = delete;
    SPTElementLabelCache& operator=(const SPTElementLabelCache&) = delete;

private:
    struct Entry {
        SPTElementUniqueIdentificationPtr identification;
        std::string label;
    };
    SPTElementLabelCache() = default;

    // Each runs on the label queue. storeLocked answers whether it removed an entry.
    bool storeLocked(std::optional<std::string> label, const SPTElementUniqueIdentificationPtr& identification);
    const Entry* findLocked(const SPTElementUniqueIdentification& identification) const;
    void reconcileLocked(const kestros::plist::Value& cloud);
    void saveLocked();
    // An empty cache is published only when asked to (a store emptied it): one that was empty and
    // stays so has nothing to tell the cloud.
    void publishLocked(bool evenWhenEmpty = false);

    // Queues the cloud read on the cloud queue.
    void cloudChanged();
    // The string-to-string entries of an outside dictionary, within bounds; what source names is
    // logged for each dropped entry.
    static std::vector<std::pair<std::string, std::string>> validEntries(const kestros::plist::Value& dictionary,
                                                                         const char* source);

    std::vector<Entry> labelCache_;
    kestros::dispatch::QueuePtr labelCacheAccessQueue_;
    kestros::dispatch::QueuePtr cloudQueue_;
    std::shared_ptr<kestros::cloudkv::KeyValueStore> store_;
    Preferences preferences_;
    int observerToken_ = 0;
};

}  // namespace spokeltouch
