#pragma once

// The model in front of the map service's category list and category searches.
//
// A BrowseManager is one browsing context: the traits of its requests (where to search), the
// category list, the places of one category, the icons of the rows and the browse usage reports.
// Managers with the same cache key share one BrowseManagerContentCache (the last traits, the
// category list, the per-category results and the refresh flag); the registry of caches lives
// for the process. The category list of each cache is also kept in a file under the caches
// folder ("Maps/cat.dat", "Maps/cat_<key>.dat"), so that a new process shows categories at once.
//
// Main queue, except the file reads and writes, which run on a background global queue; every
// completion reaches its caller on the main queue.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kestros/base/Error.h"
#include "kestros/maps/MapItem.h"
#include "kestros/maps/MapService.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Color.h"
#include "kestros/ui/Image.h"
#include "PeltoMaps/Nearby/BrowseCategory.h"

namespace peltomaps {

class BrowseImageManager;
class BrowseManager;
using BrowseManagerPtr = std::shared_ptr<BrowseManager>;

inline constexpr const char* kBrowseManagerDefaultContentCacheKey = "BrowseManagerDefaultContentCache";
inline constexpr const char* kBrowseMapRegionCacheKey = "Pelto_MapRegion";
inline constexpr int32_t kBrowseTopCategoryDisplayedAction = 244;
// The map mode of transit maps.
inline constexpr int32_t kTransitMapMode = 4;

using kestros::maps::Traits;
using kestros::maps::SearchCategoryPtr;
using kestros::maps::MapItemPtr;

// The caches folder of the app, under the device root; a test may point it elsewhere or make it
// missing (none).
std::filesystem::path browseCachesFolder();
void setBrowseCachesFolderForTesting(std::optional<std::optional<std::filesystem::path>> folder);

// The categories file of a cache key (none: the default cache): "<caches>/Maps/cat.dat" or
// "<caches>/Maps/cat_<key>.dat". The "Maps" folder is made once per process on the first call;
// none when there is no caches folder. A key that is not a plain file-name part (a "/", a leading
// ".", a control character) names no file.
std::optional<std::filesystem::path> categoriesCacheFileURL(const std::optional<std::string>& cacheKey);

// The bytes of a categories file: an XML property list whose root is an array of data values,
// each the stored record of one category, in list order.
std::string encodeCategoriesFile(const std::vector<SearchCategoryPtr>& categories);
// The categories of a file's bytes, in order. Bytes that are no property-list array give an empty
// list; elements that are no data or no category record are skipped (each drop is logged).
std::vector<SearchCategoryPtr> decodeCategoriesFile(std::string_view bytes);

// What several managers with one cache key share.
class BrowseManagerContentCache : public std::enable_shared_from_this<BrowseManagerContentCache> {
public:
    using CategoryTable = std::unordered_map<SearchCategoryPtr, std::vector<MapItemPtr>, kestros::maps::SearchCategoryHash,
                                             kestros::maps::SearchCategoryEqual>;
    using HeaderTable = std::unordered_map<SearchCategoryPtr, std::optional<std::string>,
                                           kestros::maps::SearchCategoryHash, kestros::maps::SearchCategoryEqual>;

    static std::shared_ptr<BrowseManagerContentCache> create(std::optional<std::string> diskCachingKey);
    ~BrowseManagerContentCache();

    bool needsRefresh() const;
    void setNeedsRefresh(bool needsRefresh);
    std::optional<Traits> latestTraits() const;
    // Invalid traits (neither a device location nor a map region) are stored as none. New traits
    // that differ from the last ones in map rectangle or map mode mark the cache for refresh.
    void setLatestTraits(const std::optional<Traits>& traits);
    static bool _traitsAreValid(const std::optional<Traits>& traits);
    const std::optional<std::string>& diskCachingKey() const { return diskCachingKey_; }

    std::optional<std::vector<SearchCategoryPtr>> geoCategories() const;
    std::vector<BrowseCategoryPtr> categories() const;
    // Stores the list and its rows; a list (even an empty one) clears the refresh flag.
    void setGeoCategories(const std::optional<std::vector<SearchCategoryPtr>>& categories);

    // Runs the block at once, holding the cache's lock; the tables below are changed only so.
    void updateCacheWithBlock(const std::function<void(BrowseManagerContentCache&)>& block);
    CategoryTable& nearbyResultsCache() { return nearbyResults_; }
    CategoryTable& categoryResultsCache() { return categoryResults_; }
    CategoryTable& nearbyMapItemCache() { return nearbyMapItems_; }
    HeaderTable& nearbyStringsCache() { return nearbyStrings_; }
    std::optional<std::vector<MapItemPtr>> nearbyResultsFor(const SearchCategoryPtr& category) const;
    std::optional<std::vector<MapItemPtr>> categoryResultsFor(const SearchCategoryPtr& category) const;
    std::optional<std::string> nearbyStringFor(const SearchCategoryPtr& category) const;
    // Drops the nearby and category results and the header strings.
    void dropResultTables();

    // Writes the list to the cache file on a background queue (a snapshot taken now). Nothing is
    // written while there is no list.
    void writeCategories();
    // When there is no list yet, reads the file now and stores what it holds.
    void readCategoriesFromDisk();
    // Reads the file in the background and hands the list to the completion on the main queue.
    void readCategories(std::function<void(std::optional<std::vector<SearchCategoryPtr>>)> completion);
    // The file's list; none when there is no file.
    std::optional<std::vector<SearchCategoryPtr>> _diskCachedCategories() const;

    // Memory pressure: the results go; the headers, the list and the file stay.
    void didReceiveMemoryWarning();

    explicit BrowseManagerContentCache(std::optional<std::string> diskCachingKey);

private:
    mutable std::recursive_mutex m_;
    bool needsRefresh_ = true;
    std::optional<Traits> latestTraits_;
    std::optional<std::string> diskCachingKey_;
    std::optional<std::vector<SearchCategoryPtr>> geoCategories_;
    std::vector<BrowseCategoryPtr> categories_;
    CategoryTable nearbyResults_;
    CategoryTable categoryResults_;
    CategoryTable nearbyMapItems_;
    HeaderTable nearbyStrings_;
    kestros::notify::ObserverToken memoryWarning_;
};
using BrowseManagerContentCachePtr = std::shared_ptr<BrowseManagerContentCache>;

// Hears that a manager's selection state changed (once per main-queue turn).
class BrowseManagerObserver {
public:
    virtual ~BrowseManagerObserver() = default;
    virtual void browseManagerStateUpdated(BrowseManager& manager) = 0;
};

class BrowseManager : public std::enable_shared_from_this<BrowseManager> {
public:
    using CategoriesCompletion = std::function<void(std::vector<BrowseCategoryPtr> categories, std::optional<kestros::Error> error)>;
    using SearchCompletion = std::function<void(std::optional<std::vector<MapItemPtr>> items,
                                                std::optional<std::string> sectionHeader,
                                                std::optional<kestros::Error> error)>;
    using AvailabilityCompletion = std::function<void(bool available, std::optional<kestros::Error> error)>;

    // ---- class operations ----
    static BrowseManagerPtr sharedManager();
    // The registry: the cache of the key (none and "BrowseManagerDefaultContentCache" are one),
    // made and registered on a miss. Entries are never removed.
    static BrowseManagerContentCachePtr sharedContentCache(const std::optional<std::string>& key);
    static bool traitsIsForCurrentLocationOnly(const std::optional<Traits>& traits);
    // None for current-location-only traits, else "Pelto_MapRegion".
    static std::optional<std::string> nearbyCacheKeyForTraits(const std::optional<Traits>& traits);
    // Whether the cache of the traits already lists categories for them (this sets the cache's
    // latest traits).
    static bool alreadyHasCategoriesForTraits(const std::optional<Traits>& traits);
    // Whether nearby categories are available for the traits; without a region or a location it
    // waits (30 s at most) for one location fix first. The completion runs on the main queue.
    static void checkIfNearbyIsAvailableForTraits(const std::optional<Traits>& traits, AvailabilityCompletion completion);

    // ---- a manager ----
    static BrowseManagerPtr create(std::optional<std::string> cacheKey = std::nullopt);
    ~BrowseManager();

    const std::optional<std::string>& cacheKey() const { return cacheKey_; }
    void setCacheKey(std::optional<std::string> key);
    const BrowseManagerContentCachePtr& contentCache() const { return contentCache_; }
    void setContentCache(BrowseManagerContentCachePtr cache) { contentCache_ = std::move(cache); }
    const std::optional<Traits>& traits() const { return traits_; }
    void setTraits(const std::optional<Traits>& traits);

    bool needsRefresh() const;
    std::vector<BrowseCategoryPtr> cachedCategories() const;
    // None while the cache needs a refresh for these traits.
    std::optional<std::vector<BrowseCategoryPtr>> cachedCategoriesForTraits(const std::optional<Traits>& traits);
    // The cached list on the next main-queue turn, or the map service's. A request superseded by
    // a later one of this manager completes with the cancellation error and no rows.
    void getCategoriesWithCompletion(CategoriesCompletion completion);
    void getShortcutForDirections(const CategoriesCompletion& completion);
    void readCategoriesFromDisk();
    void preCacheWithTraits(const std::optional<Traits>& traits);
    void getBatchNearby();
    uint32_t requestCount() const { return requestCount_; }

    // The places of a category: the cached ones on the next main-queue turn (no ticket), or the
    // map service's (the ticket is returned; a cancelled one never completes). Without a
    // completion nothing happens.
    kestros::maps::MapItemsTicketPtr searchForCategory(const SearchCategoryPtr& category, int32_t source,
                                                       SearchCompletion completion);
    // None while the cache needs a refresh.
    std::optional<std::vector<MapItemPtr>> nearbyResultsForCategory(const SearchCategoryPtr& category) const;
    std::optional<std::vector<MapItemPtr>> categoryResultsForCategory(const SearchCategoryPtr& category) const;
    std::optional<std::string> nearbyHeaderStringForCategory(const SearchCategoryPtr& category) const;

    // Icons through the image manager, with this manager's traits.
    kestros::ui::ImagePtr imageForCategory(const BrowseCategoryPtr& category, double scale);
    kestros::ui::ImagePtr imageForCategory(const BrowseCategoryPtr& category, double scale, bool isDashlink);
    std::shared_ptr<BrowseImageManager> imageManager();
    void setImageManager(std::shared_ptr<BrowseImageManager> manager);

    // Observers are held weakly.
    void addObserver(const std::shared_ptr<BrowseManagerObserver>& observer);
    void removeObserver(const std::shared_ptr<BrowseManagerObserver>& observer);
    void needsUpdateObservers();
    void updateObservers();

    void submitBrowseUsageIfNeeded();
    void submitBrowseUsageForAction(int32_t action, int32_t resultIndex);
    bool needToSendDisplayedUsage() const { return needToSendDisplayedUsage_; }
    void setNeedToSendDisplayedUsage(bool v) { needToSendDisplayedUsage_ = v; }

    // ---- selection state of a one-category list screen ----
    const SearchCategoryPtr& currentSearchCategory() const { return currentSearchCategory_; }
    void setCurrentSearchCategory(const SearchCategoryPtr& category);
    const SearchCategoryPtr& currentNearbyCategory() const { return currentNearbyCategory_; }
    void setCurrentNearbyCategory(const SearchCategoryPtr& category);
    const SearchCategoryPtr& oldSelectedCategory() const { return oldSelectedCategory_; }
    void setOldSelectedCategory(const SearchCategoryPtr& category);
    const SearchCategoryPtr& parentNearbyCategory() const { return parentNearbyCategory_; }
    void setParentNearbyCategory(SearchCategoryPtr c) { parentNearbyCategory_ = std::move(c); }
    const SearchCategoryPtr& lastSelectedCategory() const { return lastSelectedCategory_; }
    void setLastSelectedCategory(SearchCategoryPtr c) { lastSelectedCategory_ = std::move(c); }
    bool showsCategoryResults() const { return currentSearchCategory_ != nullptr; }
    bool showsNearby() const { return !showsCategoryResults() && currentNearbyCategory_ != nullptr; }
    const std::optional<std::string>& filter() const { return filter_; }
    // Drops every zero width space and lower-cases the rest.
    void setFilter(const std::optional<std::string>& filter);

    using Items = std::optional<std::vector<MapItemPtr>>;
    const Items& originalSearchResults() const { return originalSearchResults_; }
    void setOriginalSearchResults(Items v) { originalSearchResults_ = std::move(v); }
    const Items& currentSearchResults() const { return currentSearchResults_; }
    void setCurrentSearchResults(Items v) { currentSearchResults_ = std::move(v); }
    const Items& currentNearbyResults() const { return currentNearbyResults_; }
    void setCurrentNearbyResults(Items v) { currentNearbyResults_ = std::move(v); }
    const std::optional<std::string>& currentNearbySectionHeader() const { return currentNearbySectionHeader_; }
    void setCurrentNearbySectionHeader(std::optional<std::string> v) { currentNearbySectionHeader_ = std::move(v); }

    // Icons and colour of the selection.
    kestros::ui::ImagePtr categoryImage();
    kestros::ui::ImagePtr categoryImageWithTraits(const std::optional<Traits>& traits);
    kestros::ui::ImagePtr categoryImageForCell();
    kestros::ui::ImagePtr categoryImageForCellWithColor(const kestros::ui::Color& color);
    void invalidateCategoryImageForCell() { categoryImageForCell_.reset(); }
    kestros::ui::Color categoryColor();

    explicit BrowseManager(std::optional<std::string> cacheKey);

private:
    void clearSelectionImages();

    bool needsUpdate_ = false;
    uint32_t requestCount_ = 0;
    bool needToSendDisplayedUsage_ = false;
    std::shared_ptr<BrowseImageManager> imageManager_;
    std::optional<std::string> cacheKey_;
    std::optional<std::string> filter_;
    Items originalSearchResults_, currentSearchResults_, currentNearbyResults_;
    SearchCategoryPtr currentSearchCategory_, currentNearbyCategory_;
    std::optional<std::string> currentNearbySectionHeader_;
    std::optional<Traits> traits_;
    std::vector<std::weak_ptr<BrowseManagerObserver>> observers_;
    kestros::ui::ImagePtr categoryImage_, categoryImageForCell_;
    std::optional<kestros::ui::Color> categoryColor_;
    SearchCategoryPtr parentNearbyCategory_, oldSelectedCategory_, lastSelectedCategory_;
    BrowseManagerContentCachePtr contentCache_;

    // The waiting caller of the running category-list request.
    CategoriesCompletion pendingCategories_;
};

}  // namespace peltomaps
