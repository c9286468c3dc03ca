/*
 * Serves transit shield images from one cache shared by the whole process. A request is turned
 * into a key, looked up, and on a miss rendered and stored; the image then goes into a new record
 * with the incident flag. The cache is a list ordered by use plus a map of iterators into it, so
 * both have to change together under the lock. Functions reach it through artworkCache(), which
 * takes that non-recursive lock itself and so must be called before locking.
 */
#include "PeltoMaps/Navigation/Artwork.h"

#include <cstdio>
#include <limits>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "PeltoMaps/Foundation/MapsNotifications.h"
#include "kestros/base/Singleton.h"
#include "kestros/maps/ManeuverArtwork.h"
#include "kestros/notify/NotificationCenter.h"
#include "kestros/ui/Screen.h"

namespace peltomaps {

using kestros::maps::GeoArtworkDataSource;
using kestros::ui::ImagePtr;

namespace {

// Least recently used first out: the front is the newest. Made on first use with its watch of
// the app's memory warning, which a test's teardown undoes with the rest of the process state.
struct ArtworkCache {
    std::mutex lock;
    std::list<std::pair<std::string, ImagePtr>> order;
    // List iterators stay valid when nodes are spliced or other nodes erased, which is what lets
    // this map point into order while entries move about.
    std::unordered_map<std::string, std::list<std::pair<std::string, ImagePtr>>::iterator> index;
    PeltoTransitArtworkManager::Renderer renderer;
    bool watching = false;
    kestros::notify::ObserverToken memoryWarning;

    void clear() {
        std::lock_guard l(lock);
        order.clear();
        index.clear();
    }
};

// Takes the token out under the lock but removes the observer after releasing it, so the
// notification center is not called with the cache locked. Clearing watching makes the next
// artworkCache() call register again.
void resetArtworkCache(ArtworkCache& cache) {
    kestros::notify::ObserverToken token;
    {
        std::lock_guard l(cache.lock);
        cache.order.clear();
        cache.index.clear();
        cache.renderer = nullptr;
        cache.watching = false;
        token = std::exchange(cache.memoryWarning, {});
    }
    if (token != kestros::notify::ObserverToken()) kestros::notify::NotificationCenter::defaultCenter().removeObserver(token);
}

ArtworkCache& artworkCache() {
    static ArtworkCache* cache = new ArtworkCache;
    static std::once_flag once;
    // Registered once per process, whereas the memory warning observer is registered again after
    // each reset; hence a once_flag here and the watching flag below.
    std::call_once(once, [] { kestros::registerSingletonReset([] { resetArtworkCache(*cache); }); });
    {
        std::lock_guard l(cache->lock);
        if (cache->watching) return *cache;
        // Claimed before the lock is released, so a second caller arriving during registration
        // returns at once and no second observer is added.
        cache->watching = true;
    }
    // The app's memory warning (the app delegate turns the system's memory pressure into it).
    auto token = kestros::notify::NotificationCenter::defaultCenter().addObserver(
        kMapsDidReceiveMemoryWarningNotification, nullptr,
        [](const kestros::notify::Notification&) { PeltoTransitArtworkManager::_emptyArtworkCache(); });
    // The observer was added with the lock released, since its handler locks the cache too. The
    // token is stored afterwards for resetArtworkCache() to remove.
    std::lock_guard l(cache->lock);
    cache->memoryWarning = token;
    return *cache;
}

// "%@" of a number as the key shows it: integers plainly, the scale without trailing zeros.
std::string describe(double v) {
    char buf[64];
    // 2.0 becomes "2" and 1.5 becomes "1.5"; %g keeps at most six significant digits.
    std::snprintf(buf, sizeof buf, "%g", double(float(v)));
    return buf;
}

ImagePtr defaultRender(const GeoArtworkDataSource& source, int64_t size, double scale) {
    // The framework's renderer takes a 32-bit size. One that does not fit gives no image instead
    // of being cut to a different size.
    if (size < std::numeric_limits<int32_t>::min() || size > std::numeric_limits<int32_t>::max()) return nullptr;
    return kestros::maps::renderTransitArtwork(source, int32_t(size), scale);
}

}  // namespace

PeltoTransitArtworkManager& PeltoTransitArtworkManager::sharedInstance() {
    static PeltoTransitArtworkManager* manager = new PeltoTransitArtworkManager;
    return *manager;
}

std::string PeltoTransitArtworkManager::_keyForArtwork(const GeoArtworkDataSource& source, int64_t size, double scale) {
    const std::string null = "(null)";
    const auto& shield = source.shieldDataSource;
    const auto& icon = source.iconDataSource;
    std::string key;
    // For example, source type 1, a shield "M1" with colour "FF0000" and type 2, no icon, scale 2
    // and size 1 give "1_M1_FF0000_2_(null)_(null)_2_1".
    key += std::to_string(source.artworkSourceType) + "_";
    key += (shield ? shield->shieldText : null) + "_";
    key += (shield ? shield->shieldColorString : null) + "_";
    key += (shield ? std::to_string(shield->shieldType) : null) + "_";
    key += (icon ? std::to_string(icon->cartoID) : null) + "_";
    key += (icon ? std::to_string(icon->defaultTransitType) : null) + "_";
    key += describe(scale) + "_";
    key += std::to_string(size);
    return key;
}

ImagePtr PeltoTransitArtworkManager::_lookupArtworkInCacheWithKey(const std::string& key) {
    auto& cache = artworkCache();
    std::lock_guard l(cache.lock);
    auto it = cache.index.find(key);
    if (it == cache.index.end()) return nullptr;
    // A hit counts as use: the node moves to the front without being copied, so the iterator in
    // index stays right.
    cache.order.splice(cache.order.begin(), cache.order, it->second);
    return it->second->second;
}

void PeltoTransitArtworkManager::_setArtworkImageInCache(ImagePtr image, const std::string& key) {
    if (!image) return;
    auto& cache = artworkCache();
    std::lock_guard l(cache.lock);
    if (auto it = cache.index.find(key); it != cache.index.end()) {
        // The key is already present when two callers missed it at the same time and both
        // rendered. The later image replaces the earlier one and the count stays the same.
        it->second->second = std::move(image);
        cache.order.splice(cache.order.begin(), cache.order, it->second);
        return;
    }
    cache.order.emplace_front(key, std::move(image));
    cache.index.emplace(key, cache.order.begin());
    while (cache.order.size() > kArtworkCacheCapacity) {
        // The map entry goes first, because its key is read from the list node that the next line
        // destroys.
        cache.index.erase(cache.order.back().first);
        cache.order.pop_back();
    }
}

void PeltoTransitArtworkManager::_emptyArtworkCache() { artworkCache().clear(); }

size_t PeltoTransitArtworkManager::_artworkCacheCount() {
    auto& cache = artworkCache();
    std::lock_guard l(cache.lock);
    return cache.order.size();
}

void PeltoTransitArtworkManager::setRenderer(Renderer renderer) {
    auto& cache = artworkCache();
    std::lock_guard l(cache.lock);
    cache.renderer = std::move(renderer);
}

PeltoNavTransitShieldArtworkPtr PeltoTransitArtworkManager::loadedArtworkForArtworkDataSource(
    const GeoArtworkDataSource& source, int64_t size) {
    const double scale = kestros::ui::Screen::main().scale();
    const std::string key = _keyForArtwork(source, size, scale);
    ImagePtr image = _lookupArtworkInCacheWithKey(key);
    if (!image) {
        Renderer render;
        {
            auto& cache = artworkCache();
            std::lock_guard l(cache.lock);
            // Copied out so that rendering runs with the cache unlocked; a slow rendering does not
            // block other lookups.
            render = cache.renderer;
        }
        image = render ? render(source, size, scale) : defaultRender(source, size, scale);
        // A failed rendering is not remembered: the next call tries again.
        if (image) _setArtworkImageInCache(image, key);
    }
    return std::make_shared<PeltoNavTransitShieldArtwork>(std::move(image), source.hasRoutingIncidentBadge);
}

}  // namespace peltomaps
