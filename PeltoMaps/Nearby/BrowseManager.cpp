/*
 * Fetches the nearby category list from the map service, keeps it with its search results in
 * content caches, and tracks which category is selected. Managers may be temporary; the caches are
 * shared by key for the whole process and carry the refresh mark. Setting traits can raise the
 * mark, a raised mark hides the cached results and sends the next list request to the service, and
 * a new list clears it and is written to a file. So traits are set first and the list asked for
 * after. Service answers are handled on the main queue, file writes in the background.
 */
#include "PeltoMaps/Nearby/BrowseManager.h"

#include <algorithm>
#include <map>

#include "kestros/base/Singleton.h"
#include "kestros/base/Strings.h"
#include "kestros/dispatch/MainQueue.h"
#include "kestros/dispatch/Queue.h"
#include "kestros/log/Log.h"
#include "kestros/maps/Geometry.h"
#include "kestros/maps/MapsLocationManager.h"
#include "kestros/plist/Serialization.h"
#include "kestros/root/Files.h"
#include "kestros/root/Root.h"
#include "kestros/ui/SystemColors.h"
#include "PeltoMaps/Foundation/MapsNotifications.h"
#include "PeltoMaps/Foundation/MapsSharedExtras.h"
#include "PeltoMaps/Nearby/BrowseImageManager.h"
#include "PeltoMaps/Toolkit/VitraneImageExtras.h"
#include "PeltoMaps/Usage/MapServiceMaps.h"

namespace peltomaps {

namespace {

using kestros::dispatch::Priority;
using kestros::dispatch::Queue;

constexpr const char* kCachesFolder = "/var/mobile/Library/Caches";
constexpr const char* kMapsCacheFolderName = "Maps";
constexpr double kAvailabilityLocationAccuracy = kestros::location::kLocationAccuracyThreeKilometers;
constexpr double kAvailabilityLocationTimeoutSeconds = 30.0;
// A categories file is a short list; anything far larger is not ours.
constexpr size_t kMaxCategoriesFileBytes = 4 * 1024 * 1024;

// What lives for the process: the content caches, the shared manager, the once-made folder.
struct BrowseProcessState {
    // Guards the fields below and is not recursive: code that holds it must not call
    // sharedManager, sharedContentCache or categoriesCacheFileURL, which take it again.
    std::mutex lock;
    std::map<std::string, BrowseManagerContentCachePtr> caches;
    BrowseManagerPtr sharedManager;
    bool mapsFolderLookedUp = false;
    // Unset: the device's caches folder; set to none: there is no caches folder.
    std::optional<std::optional<std::filesystem::path>> cachesFolderOverride;
};

BrowseProcessState& processState() {
    static BrowseProcessState* state = [] {
        auto* s = new BrowseProcessState;
        kestros::registerSingletonReset([s] {
            // Both are moved out under the lock and destroyed after it, because destroying a
            // content cache calls the notification centre. A manager still held elsewhere keeps
            // its own cache alive.
            std::map<std::string, BrowseManagerContentCachePtr> caches;
            BrowseManagerPtr shared;
            {
                std::lock_guard l(s->lock);
                caches.swap(s->caches);
                shared = std::move(s->sharedManager);
                s->mapsFolderLookedUp = false;
                s->cachesFolderOverride.reset();
            }
        });
        return s;
    }();
    return *state;
}

// Service answers are delivered on the main queue; anything that arrives elsewhere hops there
// before it touches a cache.
void onMain(std::function<void()> block) {
    // On the main thread the block runs in place and has finished when onMain returns; from
    // another thread it runs later.
    if (kestros::dispatch::mainqueue::isMainThread())
        block();
    else
        Queue::main()->async(std::move(block));
}

std::string registryKey(const std::optional<std::string>& key) {
    // No key and the default key lead to the same cache; diskKeyFor folds the same two together
    // for the file name.
    return key.value_or(kBrowseManagerDefaultContentCacheKey);
}

// The key as it names a file: the default cache has none.
std::optional<std::string> diskKeyFor(const std::optional<std::string>& key) {
    if (!key || *key == kBrowseManagerDefaultContentCacheKey) return std::nullopt;
    return key;
}

bool isPlainFileNamePart(const std::string& s) {
    // The key becomes part of one file name, so a separator, which would turn it into a path, is
    // refused: "a/b" fails. The cast to unsigned char matters where char is signed, as bytes of
    // 0x80 and above would otherwise be negative and count as control characters.
    if (s.empty() || s.front() == '.' || s.size() > 200) return false;
    return std::none_of(s.begin(), s.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

bool sameRegions(const std::optional<kestros::maps::MapRegion>& a, const std::optional<kestros::maps::MapRegion>& b) {
    // Two missing regions count as the same place, one missing region does not. Present ones are
    // compared by the map rectangles they cover.
    if (!a && !b) return true;
    if (!a || !b) return false;
    return kestros::maps::mapRectForRegion(*a) == kestros::maps::mapRectForRegion(*b);
}

std::vector<SearchCategoryPtr> readCategoriesFile(const std::filesystem::path& path) {
    auto bytes = kestros::root::readFile(path, kMaxCategoriesFileBytes);
    if (!bytes) {
        KESTROS_LOG(kestros::log::kWarning, "Browse categories file unreadable: {}", bytes.error().description());
        // An empty list rather than none. getCategoriesWithCompletion does not serve an empty list
        // from the cache, so the service is still asked after a bad file.
        return {};
    }
    return decodeCategoriesFile(*bytes);
}

}  // namespace

// ---- files ----

std::filesystem::path browseCachesFolder() {
    auto& st = processState();
    {
        std::lock_guard l(st.lock);
        // An override that is set but holds none gives an empty path, which categoriesCacheFileURL
        // reads as having nowhere to store files.
        if (st.cachesFolderOverride) return st.cachesFolderOverride->value_or(std::filesystem::path());
    }
    return kestros::root::path(kCachesFolder);
}

void setBrowseCachesFolderForTesting(std::optional<std::optional<std::filesystem::path>> folder) {
    auto& st = processState();
    std::lock_guard l(st.lock);
    st.cachesFolderOverride = std::move(folder);
    // A new folder has not been looked at yet, so the next path request must check and create it
    // again.
    st.mapsFolderLookedUp = false;
}

std::optional<std::filesystem::path> categoriesCacheFileURL(const std::optional<std::string>& cacheKey) {
    const auto caches = browseCachesFolder();
    if (caches.empty()) return std::nullopt;
    const auto folder = caches / kMapsCacheFolderName;
    auto& st = processState();
    bool lookUp = false;
    {
        std::lock_guard l(st.lock);
        // The exchange lets one caller per process, or per folder override, do the check. The file
        // system work itself runs after the lock is released.
        lookUp = !std::exchange(st.mapsFolderLookedUp, true);
    }
    if (lookUp) {
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            auto made = kestros::root::createDirectories(folder);
            if (!made) KESTROS_LOG(kestros::log::kWarning, "Browse cache folder not made: {}", made.error().description());
        }
    }
    std::string name = "cat";
    // The default cache uses "cat.dat"; a key such as "x" gives "cat_x.dat". A key that cannot be
    // part of a file name yields no path, so that cache lives in memory only.
    if (const auto key = diskKeyFor(cacheKey)) {
        if (!isPlainFileNamePart(*key)) return std::nullopt;
        name += "_" + *key;
    }
    return folder / (name + ".dat");
}

std::string encodeCategoriesFile(const std::vector<SearchCategoryPtr>& categories) {
    std::vector<kestros::plist::Value> elements;
    elements.reserve(categories.size());
    // An element holds the raw bytes of one record, which decodeCategoriesFile turns back into a
    // category. Null entries leave no gap.
    for (const auto& c : categories)
        if (c) elements.push_back(kestros::plist::Value::data(c->storage().data()));
    auto xml = kestros::plist::encodeXml(kestros::plist::Value::array(std::move(elements)));
    // An empty string means that encoding failed, and writeCategories then leaves the file alone.
    return xml ? *xml : std::string();
}

std::vector<SearchCategoryPtr> decodeCategoriesFile(std::string_view bytes) {
    auto decoded = kestros::plist::decode(bytes);
    // Damaged content ends as an empty list instead of an error, the same result as an unreadable
    // file.
    if (!decoded || !decoded->isArray()) {
        KESTROS_LOG(kestros::log::kWarning, "Browse categories file is not a list; dropped");
        return {};
    }
    std::vector<SearchCategoryPtr> result;
    // The cap limits the work and memory a file can ask for: entries past it are not decoded.
    const size_t count = std::min(decoded->size(), kestros::maps::kMaxRecordListCount);
    if (decoded->size() > count)
        KESTROS_LOG(kestros::log::kWarning, "Browse categories file holds {} entries; only {} read", decoded->size(), count);
    result.reserve(count);
    // A bad entry costs only itself. The good ones keep their order but may move up, so a position
    // in the result need not match the position in the file.
    for (size_t i = 0; i < count; ++i) {
        const auto data = decoded->getData(i);
        if (!data) {
            KESTROS_LOG(kestros::log::kWarning, "Browse categories file entry {} is not data; skipped", i);
            continue;
        }
        auto storage = kestros::maps::SearchCategoryStorage::fromData(*data);
        if (!storage) {
            KESTROS_LOG(kestros::log::kWarning, "Browse categories file entry {} is no category record; skipped", i);
            continue;
        }
        auto category = kestros::maps::SearchCategory::fromStorage(*storage);
        if (!category) {
            KESTROS_LOG(kestros::log::kWarning, "Browse categories file entry {} has no name; skipped", i);
            continue;
        }
        result.push_back(*category);
    }
    return result;
}

// ---- the content cache ----

BrowseManagerContentCache::BrowseManagerContentCache(std::optional<std::string> diskCachingKey)
    : diskCachingKey_(diskKeyFor(diskCachingKey)) {}

std::shared_ptr<BrowseManagerContentCache> BrowseManagerContentCache::create(std::optional<std::string> diskCachingKey) {
    // The weak observer needs the finished shared_ptr, so registration happens here and not in the
    // constructor. A cache made without create would not hear memory warnings.
    auto cache = std::make_shared<BrowseManagerContentCache>(std::move(diskCachingKey));
    cache->memoryWarning_ = kestros::notify::NotificationCenter::defaultCenter().addWeakObserver<BrowseManagerContentCache>(
        cache, kMapsDidReceiveMemoryWarningNotification, nullptr,
        [](BrowseManagerContentCache& c, const kestros::notify::Notification&) { c.didReceiveMemoryWarning(); });
    return cache;
}

BrowseManagerContentCache::~BrowseManagerContentCache() {
    // The token is not valid when the cache was constructed without create, and then there is
    // nothing to remove.
    if (memoryWarning_.valid()) kestros::notify::NotificationCenter::defaultCenter().removeObserver(memoryWarning_);
}

bool BrowseManagerContentCache::needsRefresh() const {
    std::lock_guard l(m_);
    return needsRefresh_;
}

void BrowseManagerContentCache::setNeedsRefresh(bool needsRefresh) {
    std::lock_guard l(m_);
    needsRefresh_ = needsRefresh;
}

std::optional<Traits> BrowseManagerContentCache::latestTraits() const {
    std::lock_guard l(m_);
    return latestTraits_;
}

bool BrowseManagerContentCache::_traitsAreValid(const std::optional<Traits>& traits) {
    // Traits are useful here only if they name a place, by device location or by map region; a map
    // mode alone is not enough.
    return traits && (traits->hasDeviceLocation() || traits->hasMapRegion());
}

void BrowseManagerContentCache::setLatestTraits(const std::optional<Traits>& traits) {
    // Traits without a place are stored as none, so latestTraits never returns a set that
    // _traitsAreValid refuses.
    std::optional<Traits> incoming = _traitsAreValid(traits) ? traits : std::nullopt;
    std::lock_guard l(m_);
    // The device location is left out on purpose: the wearer walking about does not make the
    // list of a place stale; a new map region or map mode does.
    const bool same = latestTraits_ && incoming && sameRegions(latestTraits_->mapRegion, incoming->mapRegion) &&
                      latestTraits_->mode == incoming->mode;
    // Also raised when either side is none, so the first traits and the loss of a place both make
    // the list stale. The mark is only ever raised here: going back to the earlier region does not
    // lower it.
    if (!same) needsRefresh_ = true;
    latestTraits_ = std::move(incoming);
    // Done after the comparison and on the stored copy, so a reader of latestTraits sees the count
    // 1 whatever the caller passed.
    if (latestTraits_) latestTraits_->setPhotosCount(1);
}

std::optional<std::vector<SearchCategoryPtr>> BrowseManagerContentCache::geoCategories() const {
    std::lock_guard l(m_);
    return geoCategories_;
}

std::vector<BrowseCategoryPtr> BrowseManagerContentCache::categories() const {
    std::lock_guard l(m_);
    return categories_;
}

void BrowseManagerContentCache::setGeoCategories(const std::optional<std::vector<SearchCategoryPtr>>& categories) {
    // The rows are built before the lock is taken, then stored together with the records they
    // wrap, so the two lists stay in step for readers.
    auto rows = categories ? browseCategoriesForSearchCategories(*categories) : std::vector<BrowseCategoryPtr>{};
    std::lock_guard l(m_);
    geoCategories_ = categories;
    categories_ = std::move(rows);
    // A list, even an empty one, counts as fresh. None clears both lists but leaves the mark as it
    // was.
    if (categories) needsRefresh_ = false;
}

void BrowseManagerContentCache::updateCacheWithBlock(const std::function<void(BrowseManagerContentCache&)>& block) {
    if (!block) return;
    // The lock is held for the whole block, so readers see its changes to several tables as one.
    // Keep blocks short and do not wait for other work inside them.
    std::lock_guard l(m_);
    block(*this);
}

std::optional<std::vector<MapItemPtr>> BrowseManagerContentCache::nearbyResultsFor(const SearchCategoryPtr& category) const {
    std::lock_guard l(m_);
    // None means that nothing is stored for the category; an empty list means that a stored answer
    // had no places.
    auto it = nearbyResults_.find(category);
    if (it == nearbyResults_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::vector<MapItemPtr>> BrowseManagerContentCache::categoryResultsFor(const SearchCategoryPtr& category) const {
    std::lock_guard l(m_);
    auto it = categoryResults_.find(category);
    if (it == categoryResults_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> BrowseManagerContentCache::nearbyStringFor(const SearchCategoryPtr& category) const {
    std::lock_guard l(m_);
    auto it = nearbyStrings_.find(category);
    if (it == nearbyStrings_.end()) return std::nullopt;
    return it->second;
}

void BrowseManagerContentCache::dropResultTables() {
    // Clears what was found around the old place. The category list and its rows stay, so the
    // screen is not emptied while a new list is on its way.
    std::lock_guard l(m_);
    nearbyResults_.clear();
    categoryResults_.clear();
    nearbyStrings_.clear();
}

void BrowseManagerContentCache::writeCategories() {
    // The snapshot is taken here, on the caller's queue; the background write never sees the
    // list change under it. With no list (a failed fetch) the file keeps the last good list.
    const auto snapshot = geoCategories();
    if (!snapshot) return;
    // The background block takes copies of the list and the key and no pointer to this cache,
    // which may be gone by the time it runs.
    const auto key = diskCachingKey_;
    Queue::global(Priority::Background)->async([snapshot, key] {
        const auto bytes = encodeCategoriesFile(*snapshot);
        const auto path = categoriesCacheFileURL(key);
        if (!path || bytes.empty()) return;
        auto written = kestros::root::writeFileAtomically(*path, bytes);
        if (!written)
            KESTROS_LOG(kestros::log::kWarning, "Browse categories not written: {}", written.error().description());
    });
}

std::optional<std::vector<SearchCategoryPtr>> BrowseManagerContentCache::_diskCachedCategories() const {
    const auto path = categoriesCacheFileURL(diskCachingKey_);
    if (!path) return std::nullopt;
    std::error_code ec;
    // A missing file gives none, unlike an unreadable one, which gives an empty list. With none,
    // setGeoCategories leaves the refresh mark alone.
    if (!std::filesystem::exists(*path, ec)) return std::nullopt;
    return readCategoriesFile(*path);
}

void BrowseManagerContentCache::readCategoriesFromDisk() {
    // A list in memory, even an empty one, wins over the file, which may be older. The file is
    // read on the calling thread.
    if (geoCategories()) return;
    setGeoCategories(_diskCachedCategories());
}

void BrowseManagerContentCache::readCategories(
    std::function<void(std::optional<std::vector<SearchCategoryPtr>>)> completion) {
    if (!completion) return;
    // The list is handed to the completion on the main queue and not stored in this cache. Only
    // the key is captured, so the cache need not outlive the read.
    const auto key = diskCachingKey_;
    Queue::global(Priority::Background)->async([key, completion = std::move(completion)] {
        std::optional<std::vector<SearchCategoryPtr>> list;
        if (const auto path = categoriesCacheFileURL(key)) {
            std::error_code ec;
            if (std::filesystem::exists(*path, ec)) list = readCategoriesFile(*path);
        }
        Queue::main()->async([completion, list = std::move(list)] { completion(list); });
    });
}

void BrowseManagerContentCache::didReceiveMemoryWarning() {
    std::lock_guard l(m_);
    // Only the result lists are dropped, and they can be searched for again. The categories and
    // header strings stay, so the list on screen keeps its rows.
    nearbyResults_.clear();
    categoryResults_.clear();
}

// ---- the manager: class operations ----

BrowseManagerPtr BrowseManager::sharedManager() {
    auto& st = processState();
    {
        std::lock_guard l(st.lock);
        if (st.sharedManager) return st.sharedManager;
    }
    // Made with the lock released, because the constructor goes through sharedContentCache, which
    // takes the same mutex and would deadlock.
    auto made = create();
    // Made now, not on first use: the background pre-rendering asks the shared manager for icons
    // while the main queue may too.
    made->imageManager();
    std::lock_guard l(st.lock);
    // Another thread may have stored its manager in the meantime; then that one is returned and
    // the one made here is dropped.
    if (!st.sharedManager) st.sharedManager = made;
    return st.sharedManager;
}

BrowseManagerContentCachePtr BrowseManager::sharedContentCache(const std::optional<std::string>& key) {
    auto& st = processState();
    const auto name = registryKey(key);
    std::lock_guard l(st.lock);
    // The slot is looked up and filled under one lock, so two callers with the same key cannot end
    // up with separate caches. BrowseManagerContentCache::create must therefore not take this
    // lock.
    auto& slot = st.caches[name];
    if (!slot) slot = BrowseManagerContentCache::create(key);
    return slot;
}

bool BrowseManager::traitsIsForCurrentLocationOnly(const std::optional<Traits>& traits) {
    return !traits || !traits->hasMapRegion();
}

std::optional<std::string> BrowseManager::nearbyCacheKeyForTraits(const std::optional<Traits>& traits) {
    // Lists for a map region live in a cache of their own, so looking at another part of the map
    // does not replace the list for the current location.
    if (traitsIsForCurrentLocationOnly(traits)) return std::nullopt;
    return std::string(kBrowseMapRegionCacheKey);
}

bool BrowseManager::alreadyHasCategoriesForTraits(const std::optional<Traits>& traits) {
    // More than a query: the temporary manager writes the traits into the shared cache, and a
    // change of region or mode there raises the refresh mark.
    auto manager = create(nearbyCacheKeyForTraits(traits));
    auto cached = manager->cachedCategoriesForTraits(traits);
    return cached && !cached->empty();
}

void BrowseManager::checkIfNearbyIsAvailableForTraits(const std::optional<Traits>& traits,
                                                      AvailabilityCompletion completion) {
    auto check = [](const std::optional<Traits>& t, AvailabilityCompletion done) {
        auto manager = create(nearbyCacheKeyForTraits(t));
        auto cached = manager->cachedCategoriesForTraits(t);
        if (cached && !cached->empty()) {
            if (done) done(true, std::nullopt);
            return;
        }
        // The completion holds the temporary manager until it has answered.
        manager->getCategoriesWithCompletion(
            [manager, done](std::vector<BrowseCategoryPtr> categories, std::optional<kestros::Error> error) {
                // A cancelled request ends without a call to the completion, so callers must not
                // wait for one. After other errors the answer depends on the categories alone: a
                // list kept from earlier still counts as available.
                if (error && MapsSharedExtras::_maps_isCancellation(*error)) return;
                if (done) done(!categories.empty(), std::nullopt);
            });
    };
    // Traits that name a place are checked at once. Without one, a single location update runs
    // first and the check waits for it.
    if (traits && (traits->hasMapRegion() || traits->hasDeviceLocation())) {
        check(traits, std::move(completion));
        return;
    }
    auto update = kestros::maps::MapsLocationManager::sharedLocationManager().singleLocationUpdateWithDesiredAccuracy(
        kAvailabilityLocationAccuracy,
        [traits, completion, check](std::optional<kestros::location::Location>, std::optional<kestros::Error> error) {
            if (error) {
                if (completion) completion(alreadyHasCategoriesForTraits(traits), error);
                return;
            }
            check(traits, completion);
        },
        kAvailabilityLocationTimeoutSeconds);
    update->start();
}

// ---- a manager ----

BrowseManager::BrowseManager(std::optional<std::string> cacheKey)
    : cacheKey_(std::move(cacheKey)), contentCache_(sharedContentCache(cacheKey_)) {
    // The cache's last traits are taken over, so a new manager starts at the place the shared list
    // was made for. The initialiser above reads cacheKey_, which must stay declared before
    // contentCache_ in the class.
    traits_ = contentCache_->latestTraits();
}

BrowseManagerPtr BrowseManager::create(std::optional<std::string> cacheKey) {
    return std::make_shared<BrowseManager>(std::move(cacheKey));
}

BrowseManager::~BrowseManager() = default;

void BrowseManager::setCacheKey(std::optional<std::string> key) {
    cacheKey_ = std::move(key);
    // The traits must follow the cache, or the next request would ask for the old cache's place
    // and store the answer in the new one. A request already out keeps writing to the cache it was
    // started with.
    contentCache_ = sharedContentCache(cacheKey_);
    traits_ = contentCache_->latestTraits();
}

void BrowseManager::setTraits(const std::optional<Traits>& traits) {
    contentCache_->setLatestTraits(traits);
    // Read back instead of copied from the argument, because the cache turns traits without a
    // place into none and sets the photo count.
    traits_ = contentCache_->latestTraits();
}

bool BrowseManager::needsRefresh() const { return contentCache_->needsRefresh(); }

std::vector<BrowseCategoryPtr> BrowseManager::cachedCategories() const { return contentCache_->categories(); }

std::optional<std::vector<BrowseCategoryPtr>> BrowseManager::cachedCategoriesForTraits(const std::optional<Traits>& traits) {
    // The traits go in first, since a changed region or mode raises the mark tested next. None
    // then means that the list must be fetched, while an empty list is a fresh answer without
    // categories.
    setTraits(traits);
    if (needsRefresh()) return std::nullopt;
    return cachedCategories();
}

void BrowseManager::getCategoriesWithCompletion(CategoriesCompletion completion) {
    needToSendDisplayedUsage_ = true;
    // The cache answers only when it is both unmarked and not empty. That answer is posted to the
    // main queue, so the completion does not run inside this call, and it does not outdate a
    // request that is still out.
    if (!needsRefresh()) {
        auto cached = cachedCategories();
        if (!cached.empty()) {
            if (completion)
                Queue::main()->async([completion, cached = std::move(cached)] { completion(cached, std::nullopt); });
            return;
        }
    }
    // With two requests in a row, the first holds generation 1 and the second 2. When the first
    // answer arrives requestCount_ is 2, so its caller gets a cancellation and the cache is left
    // untouched; the second answer matches and is stored.
    const uint32_t generation = ++requestCount_;
    auto ticket = kestros::maps::MapService::sharedService().ticketForCategoryListWithTraits(traits_);
    // The handler does not keep the manager alive. Whoever wants the list must hold the manager
    // until the completion, or it receives the cancellation error.
    std::weak_ptr<BrowseManager> weak = weak_from_this();
    // Captured now, so that the list lands in the cache whose traits were sent, even if
    // setCacheKey has switched the manager since.
    auto cache = contentCache_;
    ticket->submitWithHandler([weak, cache, generation, completion](std::optional<std::vector<SearchCategoryPtr>> list,
                                                                   std::optional<kestros::Error> error) {
        onMain([weak, cache, generation, completion, list = std::move(list), error = std::move(error)] {
            auto self = weak.lock();
            if (!self || self->requestCount_ != generation) {
                // A later request of this manager took over; its caller must still hear that
                // this one ended.
                if (completion) completion({}, MapsSharedExtras::_maps_cancellationError());
                return;
            }
            // Results of the place the traits moved away from are stale whether or not the new
            // list came.
            const bool wasStale = cache->needsRefresh();
            if (list) {
                // The flag was read before setGeoCategories, which clears the mark; read after it,
                // old results would survive a change of place.
                if (wasStale) cache->dropResultTables();
                cache->setGeoCategories(list);
                cache->writeCategories();
                self->getBatchNearby();
            } else {
                // A failed fetch keeps the list it had (from the file or an earlier fetch) and
                // the file: the wearer still sees categories while the phone is away. The cache
                // stays marked so that the next request asks the service again.
                if (wasStale) cache->dropResultTables();
            }
            // After a failure both arguments can be filled: the list that was kept, and the error.
            if (completion) completion(self->cachedCategories(), error);
        });
    });
}

void BrowseManager::getShortcutForDirections(const CategoriesCompletion& completion) {
    if (completion) completion({BrowseCategory::createWithType(kBrowseCategoryFavorites)}, std::nullopt);
}

void BrowseManager::readCategoriesFromDisk() { contentCache_->readCategoriesFromDisk(); }

void BrowseManager::preCacheWithTraits(const std::optional<Traits>& traits) {
    contentCache_->readCategoriesFromDisk();
    // Must come after the file is read, because storing that list clears the mark and it would
    // pass for fresh. Rows from the file can be shown now while the next request still goes to the
    // service.
    contentCache_->setNeedsRefresh(true);
    auto render = [](std::vector<BrowseCategoryPtr> rows) {
        Queue::global(Priority::Background)->async([rows = std::move(rows)] {
            // The images are thrown away here; the calls are made to fill the process-wide icon
            // cache with both forms. Sub-categories are not drawn.
            for (const auto& row : rows) {
                row->image();
                row->imageForDashlink(true);
            }
        });
    };
    auto rows = cachedCategories();
    // With rows at hand only their icons are prepared. The service is asked here only if neither
    // memory nor the file had any.
    if (!rows.empty()) {
        render(std::move(rows));
        return;
    }
    setTraits(traits);
    getCategoriesWithCompletion([render](std::vector<BrowseCategoryPtr> categories, std::optional<kestros::Error>) {
        render(std::move(categories));
    });
}

void BrowseManager::getBatchNearby() {
    // Works only on a marked cache: it lowers the mark and drops the results, so a second call
    // right after it changes nothing.
    if (!contentCache_->needsRefresh()) return;
    contentCache_->setNeedsRefresh(false);
    contentCache_->dropResultTables();
}

kestros::maps::MapItemsTicketPtr BrowseManager::searchForCategory(const SearchCategoryPtr& category, int32_t source,
                                                                  SearchCompletion completion) {
    if (!completion || !category) return nullptr;
    // A hit is posted to the main queue and gives no ticket, so null does not mean failure. It
    // passes no header either; nearbyHeaderStringForCategory returns the stored one.
    if (auto cached = categoryResultsForCategory(category)) {
        Queue::main()->async([completion, cached = std::move(*cached)] { completion(cached, std::nullopt, std::nullopt); });
        return nullptr;
    }
    // With no traits there is nothing to mark: the request goes out without any.
    if (traits_) traits_->source = source;
    // The lookup above also misses when the cache is marked, so an old entry may still be there.
    // Removing it keeps it from coming back if this request fails and the mark is lowered later.
    contentCache_->updateCacheWithBlock([&](BrowseManagerContentCache& c) { c.categoryResultsCache().erase(category); });

    auto ticket = kestros::maps::MapService::sharedService().ticketForCategory(category, Maps::searchMaxResults(), traits_);
    // The handler belongs to the ticket, so a strong pointer in it could keep the ticket alive in
    // a cycle. If the ticket is gone when the answer comes, the header is none.
    std::weak_ptr<kestros::maps::MapItemsTicket> weakTicket = ticket;
    auto cache = contentCache_;
    ticket->submitWithRefinedHandler([weakTicket, cache, category, completion](
                                         std::optional<std::vector<MapItemPtr>> refined,
                                         std::optional<std::vector<MapItemPtr>> plain, std::optional<kestros::Error> error) {
        onMain([weakTicket, cache, category, completion, refined = std::move(refined), plain = std::move(plain),
                error = std::move(error)] {
            auto ticket = weakTicket.lock();
            const auto header = ticket ? ticket->sectionHeader() : std::nullopt;
            // Returns before anything is stored, so the next search for this category goes to the
            // service again.
            if (error) {
                completion(std::nullopt, header, error);
                return;
            }
            // The refined list wins over the plain one. With neither and no error, the header is
            // stored alone and the completion gets none.
            auto items = refined ? refined : plain;
            cache->updateCacheWithBlock([&](BrowseManagerContentCache& c) {
                c.nearbyStringsCache()[category] = header;
                if (items) c.categoryResultsCache()[category] = *items;
            });
            completion(items, header, std::nullopt);
        });
    });
    return ticket;
}

std::optional<std::vector<MapItemPtr>> BrowseManager::nearbyResultsForCategory(const SearchCategoryPtr& category) const {
    // A marked cache still holds the results of the former place until a request ends; this test
    // keeps them from being shown for the new one.
    if (needsRefresh()) return std::nullopt;
    return contentCache_->nearbyResultsFor(category);
}

std::optional<std::vector<MapItemPtr>> BrowseManager::categoryResultsForCategory(const SearchCategoryPtr& category) const {
    if (needsRefresh()) return std::nullopt;
    return contentCache_->categoryResultsFor(category);
}

std::optional<std::string> BrowseManager::nearbyHeaderStringForCategory(const SearchCategoryPtr& category) const {
    if (needsRefresh()) return std::nullopt;
    return contentCache_->nearbyStringFor(category);
}

kestros::ui::ImagePtr BrowseManager::imageForCategory(const BrowseCategoryPtr& category, double scale) {
    return imageForCategory(category, scale, false);
}

kestros::ui::ImagePtr BrowseManager::imageForCategory(const BrowseCategoryPtr& category, double scale, bool isDashlink) {
    return imageManager()->imageForCategory(category, scale, traits_, isDashlink);
}

std::shared_ptr<BrowseImageManager> BrowseManager::imageManager() {
    // Made on first use, not in the constructor, where weak_from_this would still be empty. The
    // test is not locked, so the first call must not race with another.
    if (!imageManager_) {
        imageManager_ = BrowseImageManager::create();
        imageManager_->setBrowseManager(weak_from_this());
    }
    return imageManager_;
}

void BrowseManager::setImageManager(std::shared_ptr<BrowseImageManager> manager) {
    if (manager == imageManager_) return;
    // Null is accepted: the next imageManager call then makes a default one.
    imageManager_ = std::move(manager);
    if (imageManager_) imageManager_->setBrowseManager(weak_from_this());
}

void BrowseManager::addObserver(const std::shared_ptr<BrowseManagerObserver>& observer) {
    if (!observer) return;
    // Removes expired entries and an earlier entry of the same observer, so adding twice moves it
    // to the end instead of notifying it twice. Observers are held weakly and their owners must
    // keep them.
    std::erase_if(observers_, [&](const auto& w) {
        auto o = w.lock();
        return !o || o == observer;
    });
    observers_.push_back(observer);
}

void BrowseManager::removeObserver(const std::shared_ptr<BrowseManagerObserver>& observer) {
    std::erase_if(observers_, [&](const auto& w) {
        auto o = w.lock();
        return !o || o == observer;
    });
}

void BrowseManager::needsUpdateObservers() {
    // Several changes before the main queue gets its turn lead to one notification. Selecting a
    // search category can ask twice, once itself and once through setCurrentNearbyCategory, and
    // observers are still called once.
    if (needsUpdate_) return;
    needsUpdate_ = true;
    std::weak_ptr<BrowseManager> weak = weak_from_this();
    Queue::main()->async([weak] {
        if (auto self = weak.lock()) self->updateObservers();
    });
}

void BrowseManager::updateObservers() {
    // A copy, because an observer may add or remove observers in its callback, which would
    // invalidate the iterators of observers_.
    const auto observers = observers_;
    for (const auto& w : observers)
        if (auto o = w.lock()) o->browseManagerStateUpdated(*this);
    // Lowered after the loop, so a change made by an observer during its callback does not post
    // another round.
    needsUpdate_ = false;
}

void BrowseManager::submitBrowseUsageIfNeeded() {
    // Sent at most once per list request. With no rows yet the flag stays up, and a later call can
    // still send the report.
    if (cachedCategories().empty() || !needToSendDisplayedUsage_) return;
    kestros::maps::MapService::sharedService().submitUsageForTraitsWithAction(kBrowseTopCategoryDisplayedAction);
    needToSendDisplayedUsage_ = false;
}

void BrowseManager::submitBrowseUsageForAction(int32_t action, int32_t resultIndex) {
    auto& service = kestros::maps::MapService::sharedService();
    // A copy of the default traits, so the action set below applies to this one report.
    auto traits = service.defaultTraits();
    traits.action = action;
    service.submitUsageForTraits(traits, nullptr, 0.0, resultIndex);
}

void BrowseManager::clearSelectionImages() {
    // These three are derived from the selected category and filled on demand. Code that changes
    // either current category must clear them, or the old icon and colour stay.
    categoryColor_.reset();
    categoryImage_.reset();
    categoryImageForCell_.reset();
}

void BrowseManager::setCurrentSearchCategory(const SearchCategoryPtr& category) {
    if (category == currentSearchCategory_) return;
    currentSearchCategory_ = category;
    // Not left to setCurrentNearbyCategory below, which returns at once when no nearby category is
    // set and would then clear nothing and notify nobody.
    clearSelectionImages();
    filter_.reset();
    currentSearchResults_.reset();
    setCurrentNearbyCategory(nullptr);
    needsUpdateObservers();
}

void BrowseManager::setCurrentNearbyCategory(const SearchCategoryPtr& category) {
    if (category == currentNearbyCategory_) return;
    currentNearbyCategory_ = category;
    parentNearbyCategory_.reset();
    oldSelectedCategory_.reset();
    clearSelectionImages();
    auto results = category ? nearbyResultsForCategory(category) : std::nullopt;
    auto header = category ? contentCache_->nearbyStringFor(category) : std::nullopt;
    // The header was read without regard to the refresh mark, but the results were not. Setting
    // both only when there are results keeps an outdated header from showing alone.
    if (results && !results->empty()) {
        currentNearbyResults_ = std::move(results);
        currentNearbySectionHeader_ = std::move(header);
    } else {
        currentNearbyResults_.reset();
        currentNearbySectionHeader_.reset();
    }
    filter_.reset();
    needsUpdateObservers();
}

void BrowseManager::setOldSelectedCategory(const SearchCategoryPtr& category) {
    if (category == oldSelectedCategory_) return;
    oldSelectedCategory_ = category;
    // Clearing the old selection leaves the parent as it was; setCurrentNearbyCategory is what
    // resets it.
    if (!category) return;
    const auto list = contentCache_->geoCategories();
    if (!list) return;
    // Looks one level down only and takes the first top category that holds the selection. If none
    // does, the parent stays unchanged.
    for (const auto& top : *list) {
        if (!top) continue;
        const auto& subs = top->subcategories();
        if (std::find(subs.begin(), subs.end(), category) != subs.end()) {
            parentNearbyCategory_ = top;
            return;
        }
    }
}

void BrowseManager::setFilter(const std::optional<std::string>& filter) {
    if (!filter) {
        filter_.reset();
        return;
    }
    static constexpr std::string_view kZeroWidthSpace = "\xE2\x80\x8B";
    std::string s = *filter;
    // The search resumes at the same index because the erase moves the following text there. A
    // "Ca" and "Fe" joined by a zero-width space become "CaFe" and are stored as "cafe".
    for (size_t at = s.find(kZeroWidthSpace); at != std::string::npos; at = s.find(kZeroWidthSpace, at))
        s.erase(at, kZeroWidthSpace.size());
    filter_ = kestros::strings::lowercase(s);
}

kestros::ui::ImagePtr BrowseManager::categoryImage() { return categoryImageWithTraits(traits_); }

kestros::ui::ImagePtr BrowseManager::categoryImageWithTraits(const std::optional<Traits>& traits) {
    // Kept until the selection changes, so the traits count only for the call that makes the
    // image. A search category goes before a nearby one, and the magnifying glass stands in
    // without a category or an icon.
    if (!categoryImage_) {
        const auto category = currentSearchCategory_ ? currentSearchCategory_ : currentNearbyCategory_;
        if (category) categoryImage_ = imageManager()->transparentImageForCategory(category, traits);
        if (!categoryImage_)
            categoryImage_ = VitraneExtras::_maps_imageNamed("MagnifyingGlass", float(kestros::ui::Screen::main().scale()));
    }
    return categoryImage_;
}

kestros::ui::ImagePtr BrowseManager::categoryImageForCell() {
    return categoryImageForCellWithColor(kestros::ui::Color::black().withAlpha(0.2));
}

kestros::ui::ImagePtr BrowseManager::categoryImageForCellWithColor(const kestros::ui::Color& color) {
    // Without a selected category the result is null, although categoryImage would give the
    // magnifying glass. Once made, the tinted image is returned until the selection changes,
    // whatever colour is passed.
    if (!categoryImageForCell_ && (currentSearchCategory_ || currentNearbyCategory_)) {
        if (auto image = categoryImage()) categoryImageForCell_ = image->filledWithColor(color);
    }
    return categoryImageForCell_;
}

kestros::ui::Color BrowseManager::categoryColor() {
    if (!categoryColor_) {
        const auto category = currentSearchCategory_ ? currentSearchCategory_ : currentNearbyCategory_;
        if (category) {
            categoryColor_ = _maps_newSignificantColorForScreenScale(*category, kestros::ui::Screen::main().scale());
            // Blue covers a category whose style has no fill colour; the light grey below is for
            // no selection at all. Each branch sets a colour, which the dereference at the end
            // relies on.
            if (!categoryColor_) categoryColor_ = kestros::ui::SystemColors::blue().withAlpha(1.0);
        } else {
            categoryColor_ = kestros::ui::Color::white(0.77, 1.0);
        }
    }
    return *categoryColor_;
}

}  // namespace peltomaps
